/*
 * Builds a small JSON report from a route and a store, counting the store's nodes type by type.
 */
#include "devmode/wizmode_diagnostics.h"

#include "graph/in_memory_graph_store.h"
#include "graph/node_type.h"

namespace tambrel::devmode {

Json wizmodeDiagnostics(const std::string& route, const systems::StoreRef& store) {
    Json dump = Json::object();
    dump["signedIntoWizmode"] = true;
    dump["route"] = route;
    if (!store) {
        dump["store"] = "none";
        return dump;
    }
    // A store without nodes still lists each type, with 0.
    Json counts = Json::object();
    for (size_t i = 0; i < graph::kNodeTypeCount; ++i) {
        const auto type = static_cast<graph::NodeType>(i);
        int64_t count = 0;
        try {
            store->forEachNodeOfType(type, [&count](const graph::GraphNode&) { ++count; });
        } catch (...) {
            // Replaces a partial count, so a failure halfway cannot pass for a real number; the
            // remaining types are still counted.
            count = -1;
        }
        counts[std::string(graph::nodeTypeName(type))] = count;
    }
    dump["nodeCounts"] = std::move(counts);
    return dump;
}

}  // namespace tambrel::devmode
