#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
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

// Pushes the directory to the wearable; whether it was taken is not used.
QCoro::Task<void> pushWatchDirectory(state::Container& container);

}  // namespace tambrel::sharing
