#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace tambrel::graph {

// One node of a parsed rich-text (MFM) tree: its type name, an optional attribute map (text keys,
// in their order) and an optional list of children. Nodes are plain values.
//
// Two nodes are equal when their types are the same text, their attribute maps are both absent
// or hold the same keys in the same order with equal values, and their child lists are both
// absent or hold equal nodes in order. Attribute values compare texts by content, numbers by
// value (1 equals 1.0, 0.0 equals -0.0), booleans and null by identity, lists and maps element by
// element in order. An absent map is not equal to an empty one, nor an absent list to an empty
// one.
struct MfmNode {
    std::string type;
    std::optional<Json::object_t> props;
    std::optional<std::vector<MfmNode>> children;

    bool operator==(const MfmNode& other) const;

    // The text form used in logs: type + " (props: " + the attribute entries + ", children: " +
    // the children + ")". The entries read "(MapEntry(key: value), ...)" with every line break
    // written as a backslash and "n"; the children read "[child, ...]". An absent map or list
    // writes nothing in its place.
    [[nodiscard]] std::string toString() const;
};

}  // namespace tambrel::graph

// Equal nodes hash alike: the hash covers the types, the attribute keys and the tree's shape.
template <>
struct std::hash<tambrel::graph::MfmNode> {
    size_t operator()(const tambrel::graph::MfmNode& node) const noexcept;
};
