#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "graph/graph_node.h"
#include "graph/json_value.h"
#include "willow/willow_address.h"

namespace tambrel::graph::testing {

// JSON from text, for readable fixtures.
inline Json J(std::string_view text) { return parseJson(text); }

inline GraphNode node(std::string id, NodeType type, std::string_view props = "{}") {
    return GraphNode(std::move(id), type, J(props));
}

inline GraphEdge edge(std::string id, std::string from, std::string to, EdgeType type,
                      std::string_view props = "{}") {
    return GraphEdge(std::move(id), std::move(from), std::move(to), type, J(props));
}

// A property as text ("" when missing or not text).
inline std::string textProp(const GraphNode& n, std::string_view key) {
    auto t = textAt(n.properties.json(), key);
    return t ? std::string(*t) : std::string();
}
inline std::string textProp(const GraphEdge& e, std::string_view key) {
    auto t = textAt(e.properties.json(), key);
    return t ? std::string(*t) : std::string();
}

// The address of these ids; throws ArgumentError with the reason when one is not 32 bytes.
inline willow::WillowAddress makeWillowAddress(const std::vector<uint8_t>& namespaceId,
                                               const std::vector<uint8_t>& subspaceId) {
    auto result =
        willow::WillowAddress::create(base::ByteView(namespaceId), base::ByteView(subspaceId));
    if (!result.ok()) throw ArgumentError(result.error().text);
    return result.value();
}

}  // namespace tambrel::graph::testing
