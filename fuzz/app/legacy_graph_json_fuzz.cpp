// The older graph document (graph.json) as a store: readLegacyGraphJson over any parsed text,
// in either form. It refuses with FormatError, GraphTypeError or ArgumentError only. The store it
// gives, written again as a version-1 document (every record in store order, tombstones
// included), reads back to the same records.

#include <string>
#include <vector>

#include "app_fuzz.h"
#include "core/errors.h"
#include "graph/graph_errors.h"
#include "persistence/graph_index.h"
#include "persistence/legacy_graph_json.h"

using namespace tambrel;

namespace {

struct Records {
    std::vector<std::string> nodes;  // id, type name and property text of each, in order
    std::vector<std::string> edges;
    bool operator==(const Records&) const = default;
};

Records recordsOf(const graph::InMemoryGraphStore& store) {
    Records out;
    store.forEachNode([&](const graph::GraphNode& n) { out.nodes.push_back(n.toJson().dump()); });
    store.forEachEdge([&](const graph::GraphEdge& e) { out.edges.push_back(e.toJson().dump()); });
    return out;
}

Json versionOneDocument(const graph::InMemoryGraphStore& store) {
    Json nodes = Json::array();
    Json edges = Json::array();
    store.forEachNode([&](const graph::GraphNode& n) { nodes.push_back(n.toJson()); });
    store.forEachEdge([&](const graph::GraphEdge& e) { edges.push_back(e.toJson()); });
    Json document = Json::object();
    document["version"] = 1;
    document["nodes"] = std::move(nodes);
    document["edges"] = std::move(edges);
    return document;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json document;
    try {
        document = parseJson(fuzz::textOf(data, size));
    } catch (const FormatError&) {
        return 0;
    }
    std::shared_ptr<graph::InMemoryGraphStore> store;
    try {
        store = persistence::readLegacyGraphJson(document);
    } catch (const FormatError&) {
        return 0;
    } catch (const graph::GraphTypeError&) {
        return 0;
    } catch (const ArgumentError&) {
        return 0;
    }
    FUZZ_CHECK(store != nullptr);
    (void)store->liveNodes();
    (void)store->liveEdges();
    (void)store->toString();
    (void)persistence::summaryOf(*store);

    const Records records = recordsOf(*store);
    // Printed and parsed again, as a file would be.
    const Json again = parseJson(versionOneDocument(*store).dump());
    const auto back = persistence::readLegacyGraphJson(again);
    const Records reread = recordsOf(*back);
    FUZZ_CHECK(reread == records);
    return 0;
}
