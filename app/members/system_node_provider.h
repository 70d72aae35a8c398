#pragma once

#include <optional>

#include "core/state/state_container.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::members {

// The first live node of kind system in the store's order of live nodes; none without one.
[[nodiscard]] std::optional<graph::GraphNode> firstSystemNode(
    const graph::InMemoryGraphStore& store);

// The viewed system's system node (none without a viewed store); computed again after every
// saved change and whenever the viewed store changes.
[[nodiscard]] std::optional<graph::GraphNode> buildSystemNode(state::Ref& ref);
extern const state::Provider<std::optional<graph::GraphNode>> systemNodeProvider;

}  // namespace tambrel::members
