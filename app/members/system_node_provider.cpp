#include "members/system_node_provider.h"

namespace tambrel::members {

std::optional<graph::GraphNode> firstSystemNode(const graph::InMemoryGraphStore& store) {
    // Found in place: a copy of every live node to find one cost a large system tens of
    // milliseconds on each ask.
    return store.systemNode();
}

std::optional<graph::GraphNode> buildSystemNode(state::Ref& ref) {
    (void)ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) return std::nullopt;
    return firstSystemNode(*store);
}

const state::Provider<std::optional<graph::GraphNode>> systemNodeProvider{
    "systemNodeProvider",
    buildSystemNode,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

}  // namespace tambrel::members
