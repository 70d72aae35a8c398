#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tambrel::graph {

// The closed set of node kinds. The order is the enum's index order, which the merge uses as its
// last tie-break; never reorder or insert.
enum class NodeType : uint8_t {
    System,
    Member,
    FrontEvent,
    Tag,
    JournalEntry,
    CustomField,
    CustomFront,
    Space,
    SpaceMessage,
    PkSwitchAtom,
    SpFrontAtom,
    TambrelSwitchAtom,
    AmpersandSwitchAtom,
    FieldAtom,
    EdgeAtom,
    SideSystem,
    Group,
    PrivacyBucket,
};
inline constexpr size_t kNodeTypeCount = 18;

// The closed set of edge kinds, in index order.
enum class EdgeType : uint8_t {
    HasMember,
    FrontedBy,
    OccurredAfter,
    TaggedWith,
    PrimaryTag,
    ChildOf,
    HasMessage,
    ReplyTo,
    AuthoredBy,
    VotedBy,
    InGroup,
    Contains,
    FusedFrom,
    FormOf,
    SplitFrom,
};
inline constexpr size_t kEdgeTypeCount = 15;

// The stored (JSON) names: "member", "hasMember", ...
[[nodiscard]] std::string_view nodeTypeName(NodeType type);
[[nodiscard]] std::string_view edgeTypeName(EdgeType type);

// Exact, case-sensitive lookup by stored name.
[[nodiscard]] std::optional<NodeType> nodeTypeFromName(std::string_view name);
[[nodiscard]] std::optional<EdgeType> edgeTypeFromName(std::string_view name);

// Text forms for logs: "NodeType.member", "EdgeType.hasMember".
[[nodiscard]] std::string toText(NodeType type);
[[nodiscard]] std::string toText(EdgeType type);

[[nodiscard]] inline size_t indexOf(NodeType type) { return static_cast<size_t>(type); }

}  // namespace tambrel::graph
