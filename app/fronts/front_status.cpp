/*
 * Reads and writes the status text of live front events. Reading goes through the cached front
 * history and falls back to an empty text; writing normalizes the text and runs the front service
 * inside the edit gate.
 */
#include "fronts/front_status.h"

#include <QtCore/QString>

#include "core/text.h"
#include "fronts/front_queries.h"
#include "fronts/front_service.h"
#include "fronts/staged_front_changes.h"
#include "history/edit_gate.h"

namespace tambrel::fronts {

// QString's trimming also removes Unicode white space.
std::optional<std::string> normalizedFrontStatus(std::string_view text) {
    const QString trimmed =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toStdString();
}

std::string liveFrontStatus(const std::vector<graph::FrontEvent>& newestFirst) {
    // Stops at the first live event even if it has no status; older live events are not asked.
    for (const auto& event : newestFirst) {
        if (event.isLive) return event.customStatus.value_or(std::string());
    }
    return {};
}

std::string currentLiveFrontStatus(state::Container& container) {
    try {
        const auto history = container.read(frontHistoryProvider);
        if (history.hasData()) return liveFrontStatus(history.value());
        // While a new history is read, the last one answers.
        if (history.isLoading() && history.previous()) return liveFrontStatus(*history.previous());
    } catch (const std::exception&) {
        // An unreadable history opens the sheet empty, as a missing one does.
    }
    return {};
}

QCoro::Task<void> setLiveFrontStatus(state::Container& container, std::string text) {
    const std::optional<std::string> status = normalizedFrontStatus(text);
    auto written = history::writeGraph<bool>(
        container,
        [status](systems::SyncNotifier& notifier, systems::SyncScope scope) -> QCoro::Task<bool> {
            auto run = runOnFrontService(notifier, std::move(scope), [status](FrontService& s) {
                return s.setLiveStatus(status);
            });
            co_await std::move(run);
            co_return true;
        });
    // The callback returns only true, so false comes from the gate itself and reaches the caller
    // as the read-only error.
    if (!co_await std::move(written)) throw readOnlyFrontError();
}

}  // namespace tambrel::fronts
