/*
 * Answers cheaply whether front events changed: a mark pairs the store's version with its
 * front-event record count, and the later check tries the version, then the count, then the ids
 * written since.
 */
#include "fronts/front_events_mark.h"

namespace tambrel::fronts {

using graph::NodeType;

FrontEventsMark frontEventsMark(const graph::InMemoryGraphStore& store) {
    return {store.version(), store.nodeIndicesOfType(NodeType::FrontEvent).size()};
}

bool frontEventsUnchangedSince(const graph::InMemoryGraphStore& store,
                               const FrontEventsMark& mark) {
    if (mark.version == store.version()) return true;
    // Catches a record that stopped being a front event, whose new type would pass the walk below.
    if (store.nodeIndicesOfType(NodeType::FrontEvent).size() != mark.records) return false;
    const auto changed = store.changedIdsSince(mark.version);
    if (!changed) return false;
    for (const std::string& id : changed->nodeIds) {
        const graph::GraphNode* node = store.findNode(id);
        if (node == nullptr || node->type == NodeType::FrontEvent) return false;
    }
    return true;
}

}  // namespace tambrel::fronts
