/*
 * Builds an in-memory graph store from a parsed JSON document in one of two layouts. Version 1
 * holds nodes and edges as objects that parse themselves; other versions hold them as array rows
 * whose types are indexes into name tables, which are therefore read first. The small helpers
 * check shape and range and throw on a mismatch, so the caller gets either a store filled from the
 * whole document or an exception.
 */
#include "persistence/legacy_graph_json.h"

#include <string>
#include <vector>

#include "core/errors.h"
#include "graph/node_type.h"

namespace tambrel::persistence {

namespace {

[[noreturn]] void wrongType(const std::string& what) {
    throw FormatError("graph.json: " + what + " has the wrong type");
}

// An absent or null key counts as an empty list, while another non-array value throws. The empty
// list is static because the function returns a reference.
const Json& listAt(const Json& document, const char* key) {
    static const Json kEmpty = Json::array();
    const auto it = document.find(key);
    if (it == document.end() || it->is_null()) return kEmpty;
    if (!it->is_array()) wrongType(key);
    return *it;
}

size_t indexAt(const Json& row, size_t position, size_t limit, const char* what) {
    if (position >= row.size()) throw FormatError(std::string("graph.json: missing ") + what);
    const Json& value = row[position];
    if (!value.is_number_integer() && !value.is_number_unsigned()) wrongType(what);
    const auto index = value.get<int64_t>();
    // The limit is exclusive: with three types, index 2 passes and 3 throws. An unsigned value too
    // large for int64_t turns negative in the conversion and is refused here as well.
    if (index < 0 || static_cast<size_t>(index) >= limit) {
        throw FormatError(std::string("graph.json: missing ") + what + " " + std::to_string(index));
    }
    return static_cast<size_t>(index);
}

// The reference points into the row, so it is valid only while the document is.
const std::string& textAt(const Json& row, size_t position, const char* what) {
    if (position >= row.size() || !row[position].is_string()) wrongType(what);
    return row[position].get_ref<const std::string&>();
}

template <typename T, typename Lookup>
std::vector<T> typeTable(const Json& document, const char* key, Lookup lookup) {
    std::vector<T> types;
    for (const Json& name : listAt(document, key)) {
        if (!name.is_string()) wrongType(key);
        const auto type = lookup(name.get<std::string>());
        // An unknown name throws even if no row uses it. Skipping it would shift the names after
        // it, and rows would then pick the wrong type.
        if (!type) throw ArgumentError("graph.json: unknown type name " + name.get<std::string>());
        types.push_back(*type);
    }
    return types;
}

}  // namespace

std::shared_ptr<graph::InMemoryGraphStore> readLegacyGraphJson(const Json& document) {
    if (!document.is_object()) throw FormatError("graph.json is not an object");
    // A document with no version, or a null one, is read as version 1.
    int64_t version = 1;
    if (const auto it = document.find("version"); it != document.end() && !it->is_null()) {
        if (!it->is_number_integer() && !it->is_number_unsigned()) wrongType("version");
        version = it->get<int64_t>();
    }
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    if (version == 1) {
        for (const Json& node : listAt(document, "nodes")) {
            store->putNodeOp(graph::GraphNode::fromJson(node));
        }
        for (const Json& edge : listAt(document, "edges")) {
            store->putEdgeOp(graph::GraphEdge::fromJson(edge));
        }
        return store;
    }

    const auto nodeTypes =
        typeTable<graph::NodeType>(document, "nodeTypes", graph::nodeTypeFromName);
    const auto edgeTypes =
        typeTable<graph::EdgeType>(document, "edgeTypes", graph::edgeTypeFromName);
    for (const Json& row : listAt(document, "nodes")) {
        if (!row.is_array()) wrongType("node");
        const std::string& id = textAt(row, 0, "node id");
        const graph::NodeType type =
            nodeTypes[indexAt(row, 1, nodeTypes.size(), "node type index")];
        // A row of two elements passes a null value on as its properties, unlike the edges below,
        // where anything but an object becomes an empty object.
        Json props = row.size() > 2 ? row[2] : Json();
        store->putNodeOp(graph::GraphNode(id, type, graph::PropertyMap(std::move(props))));
    }
    // Edge rows carry no id, so one is made from the row's place in the list: the third row
    // becomes e_2. Reading the same document again gives the same ids, but reordering its rows
    // changes them.
    size_t position = 0;
    for (const Json& row : listAt(document, "edges")) {
        if (!row.is_array()) wrongType("edge");
        const std::string& from = textAt(row, 0, "edge from");
        const std::string& to = textAt(row, 1, "edge to");
        const graph::EdgeType type =
            edgeTypes[indexAt(row, 2, edgeTypes.size(), "edge type index")];
        Json props = row.size() > 3 && row[3].is_object() ? row[3] : Json::object();
        store->putEdgeOp(graph::GraphEdge("e_" + std::to_string(position), from, to, type,
                                          graph::PropertyMap(std::move(props))));
        ++position;
    }
    return store;
}

}  // namespace tambrel::persistence
