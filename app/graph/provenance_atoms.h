#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json.h"
#include "graph/graph_node.h"

namespace tambrel {
class Clock;
}

namespace tambrel::graph {

class DeviceIdentity;
class InMemoryGraphStore;

// Provenance atoms: small records, stored as ordinary graph nodes of their own kinds, that each
// say that one source showed one fact at one revision. Switch atoms are the source of truth of
// the front history; field and edge atoms record where a value or a link came from.

enum class AtomKind { PkSwitch, SpFront, TambrelSwitch, AmpersandFront };

enum class AtomProvenance {
    PkApi,
    PkExport,
    SpApi,
    SpExport,
    FlorApi,
    TallowQuillApi,
    PluralSpaceApi,
    PluralSpaceExport,
    AmpersandExport,
    TupperboxExport,
    OctoconExport,
    PluralStarExport,
    PortableImport,
    TambrelPhone,
    TambrelWatch,
    ManualEdit,
    LegacyImport,
};

enum class FieldAtomTargetType {
    Member,
    System,
    Tag,
    CustomFront,
    CustomField,
    JournalEntry,
    Space,
    SpaceMessage,
};

enum class CustomFieldType { Text, MemberConnection, Color, Hyperlink };

// Stored (bare member) names and text forms ("AtomKind.pkSwitch").
[[nodiscard]] std::string_view nameOf(AtomKind v);
[[nodiscard]] std::string_view nameOf(AtomProvenance v);
[[nodiscard]] std::string_view nameOf(FieldAtomTargetType v);
[[nodiscard]] std::string_view nameOf(CustomFieldType v);
[[nodiscard]] std::string toText(AtomKind v);
[[nodiscard]] std::string toText(AtomProvenance v);
[[nodiscard]] std::string toText(FieldAtomTargetType v);
[[nodiscard]] std::string toText(CustomFieldType v);

// Exact lookups by member name, first match in declaration order.
[[nodiscard]] std::optional<AtomProvenance> atomProvenanceFromName(
    std::optional<std::string_view> name);
[[nodiscard]] std::optional<FieldAtomTargetType> fieldAtomTargetTypeFromName(
    std::optional<std::string_view> name);
[[nodiscard]] std::optional<CustomFieldType> customFieldTypeFromName(std::string_view name);

// The node kind of a switch atom kind, and back (none for a node kind that holds no switch atom).
[[nodiscard]] NodeType nodeTypeOf(AtomKind kind);
[[nodiscard]] std::optional<AtomKind> atomKindOf(NodeType type);
// "pk_atom_", "sp_atom_", "tb_atom_", "amp_atom_".
[[nodiscard]] std::string_view switchAtomIdPrefix(AtomKind kind);

// One switch or front entry as a source saw it. Equal when the ids are equal.
struct SwitchAtom {
    std::string id;
    AtomKind kind = AtomKind::TambrelSwitch;
    AtomProvenance provenance = AtomProvenance::LegacyImport;
    std::string sourceId;
    int64_t observedAt = 0;
    int64_t sourceRev = 0;
    Json payload = Json::object();
    std::string deviceId;
    std::optional<std::string> supersededBy;
    std::optional<bool> mineLocally;  // PluralKit switch atoms only

    [[nodiscard]] GraphNode toNode() const;
    // "FrontAtom(AtomKind.pkSwitch, id, rev=N)".
    [[nodiscard]] std::string toString() const;
    bool operator==(const SwitchAtom& o) const { return id == o.id; }
};

// One value of one field of one record as one source gave it. Equal when the ids are equal.
struct FieldAtom {
    std::string id;
    std::string targetNodeId;
    FieldAtomTargetType targetType = FieldAtomTargetType::Member;
    std::string field;  // property name, or "customFields." + custom field id
    Json value;         // may be null
    AtomProvenance provenance = AtomProvenance::LegacyImport;
    int64_t sourceRev = 0;
    int64_t observedAt = 0;
    std::string deviceId;
    std::optional<std::string> supersededBy;

    [[nodiscard]] GraphNode toNode() const;
    // "FieldAtom(target.field = value, rev=N, AtomProvenance.x)".
    [[nodiscard]] std::string toString() const;
    bool operator==(const FieldAtom& o) const { return id == o.id; }
};

// That one source showed (present) or no longer showed a link. Equal when the ids are equal.
struct EdgeAtom {
    std::string id;
    std::string edgeType;  // an EdgeType member name
    std::string fromNodeId;
    std::string toNodeId;
    bool present = false;
    AtomProvenance provenance = AtomProvenance::LegacyImport;
    int64_t sourceRev = 0;
    int64_t observedAt = 0;
    std::string deviceId;
    std::optional<std::string> supersededBy;

    [[nodiscard]] GraphNode toNode() const;
    // "EdgeAtom(hasMember, from → to, present=true, rev=N, AtomProvenance.x)".
    [[nodiscard]] std::string toString() const;
    bool operator==(const EdgeAtom& o) const { return id == o.id; }
};

// Readers. A node of the wrong kind throws ArgumentError ("not an atom node: NodeType.member",
// "not a fieldAtom node: …", "not an edgeAtom node: …"); a property of the wrong JSON type
// throws GraphTypeError. Missing texts read as "", missing integers as 0, a provenance that
// names no member as legacyImport, a target type that names none as member.
[[nodiscard]] SwitchAtom readAtomNode(const GraphNode& node);
[[nodiscard]] FieldAtom readFieldAtomNode(const GraphNode& node);
[[nodiscard]] EdgeAtom readEdgeAtomNode(const GraphNode& node);

// "field_atom_" + target + "_" + field + "_" + rev.
[[nodiscard]] std::string fieldAtomId(std::string_view targetNodeId, std::string_view field,
                                      int64_t sourceRev);
// "edge_atom_" + edge type name + "_" + from + "_" + to + "_" + rev.
[[nodiscard]] std::string edgeAtomId(EdgeType edgeType, std::string_view fromNodeId,
                                     std::string_view toNodeId, int64_t sourceRev);

// The tracked fields of a node kind, in table order, with their target type; none for kinds
// without tracked fields. (Members also track each custom field value as "customFields.<id>".)
struct TrackedFields {
    FieldAtomTargetType targetType;
    std::vector<std::string_view> fields;
};
[[nodiscard]] const TrackedFields* trackedAtomFields(NodeType type);

// (targetNodeId, field) of each field atom node; throws as readFieldAtomNode on other kinds.
// Both leave a map held as text as it is (read from a passing copy).
[[nodiscard]] std::set<std::pair<std::string, std::string>> fieldAtomKeySet(
    const std::vector<GraphNode>& nodes);
// (edgeType, fromNodeId, toNodeId) of each edge atom node.
[[nodiscard]] std::set<std::tuple<std::string, std::string, std::string>> edgeAtomKeySet(
    const std::vector<GraphNode>& nodes);

// Records field and edge atoms into a store, stamped with the device id and the current time.
//
// Requires: the device identity, the clock and every store passed in outlive the tasks.
// UI thread only; within one call the atoms are upserted one after another.
class AtomRecorder {
public:
    AtomRecorder(DeviceIdentity& deviceIds, const Clock& clock)
        : m_deviceIds(&deviceIds), m_clock(&clock) {}

    // One atom per entry of `values` (a map of field name to value, in its order); with
    // skipNulls, null values are skipped. Atoms written before a failure stay.
    QCoro::Task<std::vector<FieldAtom>> writeFieldAtoms(
        Json values, AtomProvenance provenance, int64_t sourceRev, InMemoryGraphStore& store,
        std::string targetNodeId, FieldAtomTargetType targetType, bool skipNulls = false);
    // The tracked fields of the node (nulls included), then for a member its custom field
    // values ("customFields." + each non-empty key).
    QCoro::Task<std::vector<FieldAtom>> recordFieldAtoms(GraphNode node, AtomProvenance provenance,
                                                         int64_t sourceRev,
                                                         InMemoryGraphStore& store);
    QCoro::Task<EdgeAtom> recordEdgeAtom(EdgeType edgeType, std::string fromNodeId,
                                         std::string toNodeId, bool present,
                                         AtomProvenance provenance, int64_t sourceRev,
                                         InMemoryGraphStore& store);

private:
    DeviceIdentity* m_deviceIds;
    const Clock* m_clock;
};

}  // namespace tambrel::graph

// Identity records hash by id, as they compare.
template <>
struct std::hash<tambrel::graph::SwitchAtom> {
    size_t operator()(const tambrel::graph::SwitchAtom& r) const noexcept {
        return std::hash<std::string>()(r.id);
    }
};
template <>
struct std::hash<tambrel::graph::FieldAtom> {
    size_t operator()(const tambrel::graph::FieldAtom& r) const noexcept {
        return std::hash<std::string>()(r.id);
    }
};
template <>
struct std::hash<tambrel::graph::EdgeAtom> {
    size_t operator()(const tambrel::graph::EdgeAtom& r) const noexcept {
        return std::hash<std::string>()(r.id);
    }
};
