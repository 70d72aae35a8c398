#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "graph/color_hex.h"
#include "graph/graph_node.h"

namespace tambrel::graph {

// A tag as read from a node of kind tag. Equal when the ids are equal.
struct TagRecord {
    std::string id;
    std::string label;
    Argb color = kFallbackColor;
    std::optional<std::string> symbol;
    std::optional<std::string> parentId;  // none: a root tag
    int64_t order = 0;
    std::optional<std::string> importSource;
    std::optional<std::string> description;
    bool subsystem = false;

    // "Tag(" + (symbol + " " when there is one) + label + ")".
    [[nodiscard]] std::string toString() const;
    bool operator==(const TagRecord& other) const { return id == other.id; }
};

// Reads a tag node; a property that is missing or of another type takes its default.
[[nodiscard]] TagRecord tagRecordFromNode(const GraphNode& node);

}  // namespace tambrel::graph

template <>
struct std::hash<tambrel::graph::TagRecord> {
    size_t operator()(const tambrel::graph::TagRecord& r) const noexcept {
        return std::hash<std::string>()(r.id);
    }
};
