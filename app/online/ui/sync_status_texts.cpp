/*
 * Turns the sync registry into a summary and into the sentences the status views show. summarize()
 * drops the offline providers and works out the overall health, and the sentence functions choose
 * words from its result or from a single status. Nothing here keeps state or reads a clock: the
 * caller passes the time in, so the same input gives the same words in the same language.
 */
#include "online/ui/sync_status_texts.h"

#include <QtCore/QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tambrel::online::ui {

namespace {

// Looks words up in the same context that kReportedMessages is marked with; under another one the
// reported messages would lose their translations.
QString tr(const char* text) { return QCoreApplication::translate("SyncStatus", text); }

// The fixed words a sync reports beside its health, for the translators; a message made at run
// time finds no translation and reads as it came.
[[maybe_unused]] constexpr const char* kReportedMessages[] = {
    QT_TRANSLATE_NOOP("SyncStatus", "Will retry automatically"),
};

// The numeric value of the enumerator is the ranking. Changing those values changes both the
// overall health and the order of the rows.
int severity(SyncProviderHealth health) { return static_cast<int>(health); }

}  // namespace

SyncStatusSummary summarize(const SyncStatusState& state) {
    SyncStatusSummary summary;
    for (const auto& [id, status] : state.statuses) {
        if (status.health == SyncProviderHealth::offline) continue;
        summary.listed.push_back(status);
    }
    if (summary.listed.empty()) return summary;
    // Offline ones are already dropped, so the search for the worst starts at idle. An empty list
    // has returned above with the default, offline.
    summary.overall = SyncProviderHealth::idle;
    for (const auto& status : summary.listed) {
        if (severity(status.health) > severity(summary.overall)) summary.overall = status.health;
        if (status.health == SyncProviderHealth::error) ++summary.errorCount;
        if (status.lastMs && (!summary.latestLastMs || *status.lastMs > *summary.latestLastMs)) {
            summary.latestLastMs = status.lastMs;
        }
        if (status.health == SyncProviderHealth::busy && status.activity) {
            // The online provider replaces what was found before it, and others only fill an empty
            // place, so the result does not depend on which comes first.
            if (status.provider == SyncProviderId::online || !summary.busyActivity) {
                summary.busyActivity = status.activity;
            }
        }
    }
    return summary;
}

QString syncStatusSentence(SyncProviderHealth health, int errorCount,
                           const std::optional<SyncActivity>& activity) {
    switch (health) {
        case SyncProviderHealth::offline:
            return tr("Nothing is syncing yet");
        case SyncProviderHealth::idle:
            return tr("Everything's up to date");
        case SyncProviderHealth::pending:
            return tr("Changes queued");
        case SyncProviderHealth::busy: {
            if (!activity) return tr("Syncing now");
            const bool down = activity->direction != SyncDirection::up;
            if (!activity->fraction) return down ? tr("Downloading") : tr("Uploading");
            // Rounds to the nearest whole: 0.426 gives 43, and 0.996 already reads as 100.
            const int percent = static_cast<int>(std::lround(*activity->fraction * 100.0));
            return (down ? tr("Downloading, %1%") : tr("Uploading, %1%")).arg(percent);
        }
        case SyncProviderHealth::error:
            if (errorCount == 1) return tr("1 thing needs attention");
            return tr("%1 things need attention").arg(errorCount);
    }
    return {};
}

// Each division rounds down, so 90 minutes read "1h ago". Days are spans of 24 hours, not calendar
// days: 25 and 47 hours both give "yesterday", 49 give "2d ago". A time ahead of now has a
// negative elapsed and reads "just now".
QString relativeTimeText(int64_t thenMs, int64_t nowMs) {
    const int64_t elapsed = nowMs - thenMs;
    if (elapsed < 60'000) return tr("just now");
    const int64_t minutes = elapsed / 60'000;
    if (minutes < 60) return tr("%1m ago").arg(minutes);
    const int64_t hours = minutes / 60;
    if (hours < 24) return tr("%1h ago").arg(hours);
    const int64_t days = hours / 24;
    if (days == 1) return tr("yesterday");
    return tr("%1d ago").arg(days);
}

QString sheetSubtitle(const SyncStatusSummary& summary, int64_t nowMs) {
    if (summary.overall == SyncProviderHealth::offline) {
        return tr("Nothing is wired up on this device yet.");
    }
    if (summary.overall == SyncProviderHealth::error) {
        return tr("Everything else is fine. Only the flagged rows need you.");
    }
    const int count = static_cast<int>(summary.listed.size());
    QString text = QString::number(count) + QStringLiteral(" ") +
                   (count == 1 ? tr("place") : tr("places")) + tr(" connected");
    // Without any reported time the line ends after the count, as in "1 place connected".
    if (summary.latestLastMs) {
        text += tr(" · last change ") + relativeTimeText(*summary.latestLastMs, nowMs);
    }
    return text;
}

QString providerStatusLine(const SyncProviderStatus& status, int64_t nowMs) {
    // A message wins over the health, even over the time of an idle row. An empty one counts as
    // none.
    if (status.message && !status.message->empty()) return tr(status.message->c_str());
    switch (status.health) {
        case SyncProviderHealth::offline:
            return tr("Not connected");
        case SyncProviderHealth::idle:
            if (!status.lastMs) return tr("Up to date");
            return tr("Up to date · ") + relativeTimeText(*status.lastMs, nowMs);
        case SyncProviderHealth::pending:
            return tr("Changes queued");
        case SyncProviderHealth::busy:
            return tr("Working…");
        case SyncProviderHealth::error:
            return tr("Needs attention");
    }
    return {};
}

std::vector<SyncProviderStatus> sheetOrder(std::vector<SyncProviderStatus> listed) {
    std::stable_sort(listed.begin(), listed.end(),
                     [](const SyncProviderStatus& a, const SyncProviderStatus& b) {
                         // Strictly greater, as the sort requires: equal healths must compare
                         // false both ways, and the stable sort then keeps their order.
                         return severity(a.health) > severity(b.health);
                     });
    return listed;
}

QString connectionsStorageText(bool syncedThroughOnline) {
    return syncedThroughOnline ? tr("Connections sync to your other devices through Tambrel "
                                    "Online, end-to-end encrypted.")
                               : tr("Connections stay on this device until Tambrel Online is "
                                    "set up.");
}

}  // namespace tambrel::online::ui
