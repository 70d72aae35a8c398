#pragma once

// What a reader of every front event keeps beside its answer to know whether the answer still
// holds: most writes touch no front event (a member saved, a tag edited), and a long history
// holds hundreds of thousands of events to walk again.

#include <cstddef>
#include <cstdint>

#include "graph/in_memory_graph_store.h"

namespace tambrel::fronts {

struct FrontEventsMark {
    uint64_t version = 0;
    size_t records = 0;  // front-event records, tombstones included
};

[[nodiscard]] FrontEventsMark frontEventsMark(const graph::InMemoryGraphStore& store);

// Whether every front event of the store is as it was at the mark: no record written since is a
// front event now, and as many records are front events as then (so none written since stopped
// being one). False when the store's change log does not reach back to the mark.
[[nodiscard]] bool frontEventsUnchangedSince(const graph::InMemoryGraphStore& store,
                                             const FrontEventsMark& mark);

}  // namespace tambrel::fronts
