#pragma once

// The front history's timeline index, one per history and shared by every timeline view of a
// container: a deck rebuilt or a second timeline opened reads the index already made. A long
// history is indexed on a worker; meanwhile the provider is loading with the last index as
// previous(), and an index finished for a history that was replaced since is dropped (the
// newest history always wins).
//
// UI thread only (the worker reads the shared history, which nobody changes).

#include <cstddef>
#include <memory>

#include "core/state/state_container.h"
#include "fronts/ui/timeline_layout.h"

namespace tambrel::fronts::ui {

// From this many events on, the history is indexed on a worker.
inline constexpr size_t kTimelineIndexWorkerThreshold = 1000;

extern const state::AsyncProvider<FrontTimelineIndex> frontTimelineIndexProvider;

}  // namespace tambrel::fronts::ui
