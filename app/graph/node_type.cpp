/*
 * Maps node and edge types to their stored names and back through two tables indexed by the enum
 * value. Lookup by name returns the position of the match as the enum value, so both directions
 * rest on the tables keeping the enum's order.
 */
#include "graph/node_type.h"

namespace tambrel::graph {
namespace {

// A list with too few names still compiles and leaves empty ones at the end, so a new type needs
// its name added here too.
constexpr std::array<std::string_view, kNodeTypeCount> kNodeNames = {
    "system",
    "member",
    "frontEvent",
    "tag",
    "journalEntry",
    "customField",
    "customFront",
    "space",
    "spaceMessage",
    "pkSwitchAtom",
    "spFrontAtom",
    "tambrelSwitchAtom",
    "ampersandSwitchAtom",
    "fieldAtom",
    "edgeAtom",
    "sideSystem",
    "group",
    "privacyBucket",
};

constexpr std::array<std::string_view, kEdgeTypeCount> kEdgeNames = {
    "hasMember", "frontedBy",  "occurredAfter", "taggedWith", "primaryTag",
    "childOf",   "hasMessage", "replyTo",       "authoredBy", "votedBy",
    "inGroup",   "contains",   "fusedFrom",     "formOf",     "splitFrom",
};

}  // namespace

// The value serves directly as the index, so it must be one of the enumerators.
std::string_view nodeTypeName(NodeType type) { return kNodeNames[static_cast<size_t>(type)]; }
std::string_view edgeTypeName(EdgeType type) { return kEdgeNames[static_cast<size_t>(type)]; }

std::optional<NodeType> nodeTypeFromName(std::string_view name) {
    for (size_t i = 0; i < kNodeNames.size(); ++i) {
        if (kNodeNames[i] == name) return static_cast<NodeType>(i);
    }
    return std::nullopt;
}

std::optional<EdgeType> edgeTypeFromName(std::string_view name) {
    for (size_t i = 0; i < kEdgeNames.size(); ++i) {
        if (kEdgeNames[i] == name) return static_cast<EdgeType>(i);
    }
    return std::nullopt;
}

std::string toText(NodeType type) { return "NodeType." + std::string(nodeTypeName(type)); }
std::string toText(EdgeType type) { return "EdgeType." + std::string(edgeTypeName(type)); }

}  // namespace tambrel::graph
