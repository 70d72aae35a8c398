#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.h"
#include "graph/node_type.h"

namespace tambrel::graph {

// Reserved property keys. Every other key is a user field.
inline constexpr std::string_view kTombstoneKey = "__tombstone";
inline constexpr std::string_view kVersionVectorKey = "__vv";
inline constexpr std::string_view kStampPrefix = "__hlc.";
inline constexpr std::string_view kConflictPrefix = "__conflict.";
inline constexpr std::string_view kNodeStampKey = "__hlc.node";
inline constexpr std::string_view kEdgeStampKey = "__hlc.edge";
inline constexpr std::string_view kTypeStampKey = "__hlc.__type";
inline constexpr std::string_view kDeletedStampKey = "__hlc.__deleted";

// True unless the key is "__tombstone", "__vv", or begins with "__hlc." or "__conflict.".
[[nodiscard]] bool isUserField(std::string_view key);

[[nodiscard]] inline std::string stampKeyOf(std::string_view field) {
    return std::string(kStampPrefix) + std::string(field);
}
[[nodiscard]] inline std::string conflictKeyOf(std::string_view field) {
    return std::string(kConflictPrefix) + std::string(field);
}

// The frozen property map of a record: a JSON map that nobody can change once it is shared.
// Copying a PropertyMap shares the map; records handed out by a store therefore stay valid and
// unchanged after later writes. To change properties, take copy(), edit it and freeze the result.
//
// A map read from a file may be held as its JSON text until something reads it: the first read
// decodes it (and drops the text), so a load does not build a tree for every record up front.
// Likewise a map less one key (without()) is built on its first read. Whether the map is
// tombstoned is known without either. Every const member may be called from several threads at
// once; the first read builds the map exactly once.
class PropertyMap {
public:
    // The empty map.
    PropertyMap();
    // Takes a map (or null, read as the empty map). Throws GraphTypeError for any other value.
    explicit PropertyMap(Json object);

    // The map whose JSON text is text.substr(offset, length), decoded on the first read. Requires:
    // that text is one well-formed JSON map nested no deeper than kMaxJsonDepth, and
    // `tombstoned` is what isTombstonedProps gives for it (the load's payload scan checks and
    // finds both).
    [[nodiscard]] static PropertyMap fromText(std::string text, size_t offset, size_t length,
                                              bool tombstoned);
    // The same for a text that many maps share (a loader's block of their texts), which is let
    // go once every map of it has been read. Requires as well: the text no longer changes once
    // any of its maps may be read (a loader may still append the texts of later maps before).
    [[nodiscard]] static PropertyMap fromSharedText(std::shared_ptr<const std::string> text,
                                                    size_t offset, size_t length, bool tombstoned);

    // This map less `key`, built on the first read (a merge leaves out a key of many maps that
    // nobody may read again). The map itself when it is built and lacks the key.
    [[nodiscard]] PropertyMap without(std::string_view key) const;

    [[nodiscard]] const Json& json() const { return m_map->get(); }
    // The value under key, or nullptr.
    [[nodiscard]] const Json* find(std::string_view key) const;
    // The value under key; a missing key reads as null.
    [[nodiscard]] const Json& at(std::string_view key) const;
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
    [[nodiscard]] size_t size() const { return json().size(); }
    [[nodiscard]] bool empty() const { return json().empty(); }
    // A mutable deep copy.
    [[nodiscard]] Json copy() const { return json(); }
    // Whether both share one stored map.
    [[nodiscard]] bool sameMap(const PropertyMap& other) const { return m_map == other.m_map; }
    // isTombstonedProps of the map, without decoding it.
    [[nodiscard]] bool isTombstoned() const { return m_map->tombstoned; }
    // Where the map's shared state lies, for a loop that prefetches the records ahead of it.
    [[nodiscard]] const void* storageAddress() const { return m_map.get(); }
    // False only for a map held as text, or as another map less a key, that nobody has read yet.
    [[nodiscard]] bool isDecoded() const { return m_map->decoded.load(std::memory_order_acquire); }
    // Calls fn(std::string_view) with the JSON text of a map held as text that nobody has read
    // yet, and gives true; gives false without calling fn when the map holds no such text (it is
    // decoded, or another map less a key). The map stays as it is. fn may run under the map's
    // decode lock: it must read no PropertyMap.
    template <typename Fn>
    bool readUndecodedText(Fn&& fn) const {
        return readUndecodedText(&fn, [](void* f, std::string_view text) {
            (*static_cast<std::remove_reference_t<Fn>*>(f))(text);
        });
    }

private:
    // The shared state. `value`, `text` and `base` change only once, under a lock, when the map
    // is built; `decoded` publishes the change, so later reads take no lock. An unbuilt map is
    // either text (text.substr(offset, length)) or `base` less the key held in `text`. The
    // thread that first reads it claims the build (`building`) and parses with no lock held, so
    // that a map's parse never holds up the reads of other maps that share its lock; a second
    // reader of the same map waits for that build.
    struct Shared {
        Shared(Json map, bool isTombstone)
            : value(std::move(map)), decoded(true), tombstoned(isTombstone) {}
        Shared(std::string source, size_t at, size_t count, bool isTombstone)
            : text(std::move(source)),
              offset(at),
              length(count),
              decoded(false),
              tombstoned(isTombstone) {}
        Shared(std::shared_ptr<const Shared> from, std::string_view key, bool isTombstone)
            : text(key), base(std::move(from)), decoded(false), tombstoned(isTombstone) {}
        Shared(std::shared_ptr<const std::string> source, size_t at, size_t count, bool isTombstone)
            : sharedText(std::move(source)),
              offset(at),
              length(count),
              decoded(false),
              tombstoned(isTombstone) {}

        [[nodiscard]] const Json& get() const {
            return decoded.load(std::memory_order_acquire) ? value : decode();
        }
        const Json& decode() const;

        mutable Json value;
        // The JSON text, or the omitted key when `base` is set.
        mutable std::string text;
        mutable std::shared_ptr<const Shared> base;
        // The text, when it is shared with other maps (`text` is then empty).
        mutable std::shared_ptr<const std::string> sharedText;
        size_t offset = 0;
        size_t length = 0;
        mutable std::atomic<bool> decoded;
        mutable std::atomic<bool> building{false};
        bool tombstoned = false;
    };

    explicit PropertyMap(std::shared_ptr<const Shared> map) : m_map(std::move(map)) {}
    bool readUndecodedText(void* fn, void (*call)(void*, std::string_view)) const;

    std::shared_ptr<const Shared> m_map;
};

// A frozen copy of a map: nobody can change it once it is shared. (Text keys are all JSON has.)
[[nodiscard]] inline PropertyMap freezeProperties(Json properties) {
    return PropertyMap(std::move(properties));
}

// True exactly when the map's "__tombstone" value is the boolean true.
[[nodiscard]] bool isTombstonedProps(const Json& properties);

// One node of a system's graph: an immutable value. Two nodes are equal when their ids are equal
// and their types are the same kind; properties are not compared.
struct GraphNode {
    std::string id;
    NodeType type = NodeType::System;
    PropertyMap properties;

    GraphNode() = default;
    GraphNode(std::string nodeId, NodeType nodeType, PropertyMap props = {})
        : id(std::move(nodeId)), type(nodeType), properties(std::move(props)) {}
    GraphNode(std::string nodeId, NodeType nodeType, Json props)
        : id(std::move(nodeId)), type(nodeType), properties(std::move(props)) {}

    [[nodiscard]] bool isTombstoned() const { return properties.isTombstoned(); }
    // The same id and type with the given map as properties (shared, not copied).
    [[nodiscard]] GraphNode withData(PropertyMap props) const {
        return {id, type, std::move(props)};
    }
    [[nodiscard]] GraphNode withData(Json props) const {
        return {id, type, PropertyMap(std::move(props))};
    }

    // {"id", "type" (member name), "properties"} in that order.
    [[nodiscard]] Json toJson() const;
    // Throws GraphTypeError when "id" or "type" is missing or not text, or "properties" is
    // present, not null and not a map; ArgumentError when "type" names no NodeType member.
    [[nodiscard]] static GraphNode fromJson(const Json& json);

    // "GraphNode(NodeType.member, id)".
    [[nodiscard]] std::string toString() const;

    bool operator==(const GraphNode& other) const { return id == other.id && type == other.type; }
};

// One edge of a system's graph: an immutable value. Two edges are equal when their ids are equal.
// The ends are ids only; they may name absent or tombstoned nodes.
struct GraphEdge {
    std::string id;
    std::string from;
    std::string to;
    EdgeType type = EdgeType::HasMember;
    PropertyMap properties;

    GraphEdge() = default;
    GraphEdge(std::string edgeId, std::string fromId, std::string toId, EdgeType edgeType,
              PropertyMap props = {})
        : id(std::move(edgeId)),
          from(std::move(fromId)),
          to(std::move(toId)),
          type(edgeType),
          properties(std::move(props)) {}
    GraphEdge(std::string edgeId, std::string fromId, std::string toId, EdgeType edgeType,
              Json props)
        : GraphEdge(std::move(edgeId), std::move(fromId), std::move(toId), edgeType,
                    PropertyMap(std::move(props))) {}

    [[nodiscard]] bool isTombstoned() const { return properties.isTombstoned(); }
    [[nodiscard]] GraphEdge withData(PropertyMap props) const {
        return {id, from, to, type, std::move(props)};
    }

    // {"id", "from", "to", "type", "properties"} in that order.
    [[nodiscard]] Json toJson() const;
    // Fails as GraphNode::fromJson, with "from" and "to" required texts too.
    [[nodiscard]] static GraphEdge fromJson(const Json& json);

    // "GraphEdge(EdgeType.hasMember, from → to)".
    [[nodiscard]] std::string toString() const;

    bool operator==(const GraphEdge& other) const { return id == other.id; }
};

}  // namespace tambrel::graph

// Hashes agree with equality: nodes by id and kind, edges by id.
template <>
struct std::hash<tambrel::graph::GraphNode> {
    size_t operator()(const tambrel::graph::GraphNode& n) const noexcept {
        return std::hash<std::string>()(n.id) * 31 + static_cast<size_t>(n.type);
    }
};
template <>
struct std::hash<tambrel::graph::GraphEdge> {
    size_t operator()(const tambrel::graph::GraphEdge& e) const noexcept {
        return std::hash<std::string>()(e.id);
    }
};
