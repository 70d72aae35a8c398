#pragma once

// The live front events of a store without walking its whole history: kept beside the store with
// the answer of who fronts and brought up to date from the records written since.

#include <vector>

#include "graph/in_memory_graph_store.h"

namespace tambrel::fronts {

// The store's live front events (not tombstoned, marked live), in the store's order of front
// events. The records are the store's own: valid until its next write. Throws as reading a
// damaged event does.
[[nodiscard]] std::vector<const graph::GraphNode*> liveFrontEventNodes(
    const graph::InMemoryGraphStore& store);

}  // namespace tambrel::fronts
