#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "online/sync_status.h"

namespace tambrel::online::ui {

// What the status views show of the registry: the providers that report anything but offline,
// in the order of their ids, and what they add up to.
struct SyncStatusSummary {
    std::vector<SyncProviderStatus> listed;
    SyncProviderHealth overall = SyncProviderHealth::offline;
    int errorCount = 0;
    // The online provider's activity when it is busy with one, else the first busy one's.
    std::optional<SyncActivity> busyActivity;
    std::optional<int64_t> latestLastMs;
};

[[nodiscard]] SyncStatusSummary summarize(const SyncStatusState& state);

// "Everything's up to date", "Downloading, 43%", "2 things need attention", …
[[nodiscard]] QString syncStatusSentence(SyncProviderHealth health, int errorCount,
                                         const std::optional<SyncActivity>& activity);
// "just now", "5m ago", "3h ago", "yesterday", "4d ago".
[[nodiscard]] QString relativeTimeText(int64_t thenMs, int64_t nowMs);
// The sheet's line under its title.
[[nodiscard]] QString sheetSubtitle(const SyncStatusSummary& summary, int64_t nowMs);
// One provider row's status line.
[[nodiscard]] QString providerStatusLine(const SyncProviderStatus& status, int64_t nowMs);
// The listed statuses as the sheet orders them: the most severe health first, then the listing
// order within one health.
[[nodiscard]] std::vector<SyncProviderStatus> sheetOrder(std::vector<SyncProviderStatus> listed);

// Where the integration connections are kept, as the line under them says.
[[nodiscard]] QString connectionsStorageText(bool syncedThroughOnline);

}  // namespace tambrel::online::ui
