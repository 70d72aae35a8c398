#pragma once

// Where a system's store is freed. Freeing a large system's records (hundreds of thousands of
// nodes, edges and property maps) takes seconds, and the last holder of a system's store is
// often the UI thread: a window that closes, a system that is replaced or removed. A store made
// here frees itself on a thread of its own once it holds kBackgroundReleaseRecords records or
// more; a smaller one goes at once on the thread that lets it go.

#include <cstddef>
#include <functional>
#include <memory>

#include "graph/in_memory_graph_store.h"

namespace tambrel::graph {

inline constexpr size_t kBackgroundReleaseRecords = size_t{1} << 15;

// A new empty store (on the process-wide device clock) freed as above. The thread is detached:
// the process may end before it is done, and the system takes the memory back then. Whatever
// lives beside the store (its side values) must be safe to destroy on another thread.
[[nodiscard]] std::shared_ptr<InMemoryGraphStore> makeSystemStore();

// Calls `done` with the store's count of records (nodes and edges) once its records are freed, on
// the thread that frees them; every call left for a store runs once. Answers false, and leaves
// nothing, for a store not made by makeSystemStore. Requires: `done` is safe on any thread, also
// after the process's window is gone; the caller holds `store` (one of its holders).
bool whenReleased(const std::shared_ptr<InMemoryGraphStore>& store,
                  std::function<void(size_t records)> done);

}  // namespace tambrel::graph
