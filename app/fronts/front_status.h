#pragma once

// The custom status of the current front: a short free text kept on every live front event,
// set from the deck's inline status field and from the status sheet of the member menu. Nothing
// here keeps a status of its own; it is read back from the front events. UI thread only.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "graph/front_event.h"

namespace tambrel::fronts {

// The status a text stands for: trimmed, and none when nothing is left.
[[nodiscard]] std::optional<std::string> normalizedFrontStatus(std::string_view text);

// The status of the first live event of a history listed newest first; empty when none is live
// or it has no status.
[[nodiscard]] std::string liveFrontStatus(const std::vector<graph::FrontEvent>& newestFirst);

// liveFrontStatus of the viewed system's front history; empty while it loads or when it failed.
[[nodiscard]] std::string currentLiveFrontStatus(state::Container& container);

// Sets the normalized status of `text` on every live front event of the viewed system through
// the edit gate (one "edit front event" step per live event); nothing without a live event or
// in a read-only view. A failed write passes on.
//
// Requires: `container` outlives the task.
QCoro::Task<void> setLiveFrontStatus(state::Container& container, std::string text);

}  // namespace tambrel::fronts
