#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/state/state_container.h"

namespace tambrel::sharing {

// The application's calls to the wearable's bridge in `container` (through its watchPlatform).
// Never throw outwards; a failure is logged with the tag "[WatchBridge]".

// Tells the wearable which of its requests were handled (sequence numbers or request ids).
void refreshWatchBridge(state::Container& container, std::vector<int64_t> handled);

// The directory the wearable shows: the user's own systems in registry order, keys in this
// order: {"activeAddress": key or null, "systems": [{"systemAddress", "name"}]}.
[[nodiscard]] Json watchDirectory(state::Container& container);

// How the last directory push went, as the status sheet shows it under the wearable's provider:
// pending while it runs, synced when the wearable took it, offline when no wearable did, failed
// (with kWatchDirectoryPushFailed) when the push threw.
enum class WatchDirectoryPushState { pending, synced, offline, failed };
inline constexpr std::string_view kWatchDirectoryPushFailed = "Watch CloudKit push failed";
void reportWatchDirectoryPush(state::Container& container, WatchDirectoryPushState state);

// Pushes the directory to the wearable, reporting its state as above; a failure of the push is
// reported and passed on.
QCoro::Task<void> pushWatchDirectory(state::Container& container);

}  // namespace tambrel::sharing
