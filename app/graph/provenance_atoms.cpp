/*
 * Converts provenance atoms between their record form and graph nodes, and writes new field and
 * edge atoms into a store. When recording, AtomRecorder picks the values, builds an id from what
 * the atom is about plus its revision, adds device and time, and upserts the node made by toNode.
 * When reading, the node kind is checked first, then gaps in the properties are filled with
 * defaults. Both directions share property keys and name tables, so a key changed on one side must
 * change on the other. Recording runs in coroutines, so whatever is used after a wait must still
 * be alive then.
 */
#include "graph/provenance_atoms.h"

#include <array>

#include "core/clock.h"
#include "core/errors.h"
#include "graph/device_id.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/property_readers.h"

namespace tambrel::graph {
namespace {

// The enum value is the index into these four tables, so their order must match the enum
// declarations in the header. Inserting an enumerator in the middle without its name here would
// shift every later name. The names are also what nodes store, so renaming one makes existing
// nodes read as an unknown name.
constexpr std::array<std::string_view, 4> kKindNames = {"pkSwitch", "spFront", "tambrelSwitch",
                                                        "ampersandFront"};
constexpr std::array<std::string_view, 17> kProvenanceNames = {
    "pkApi",           "pkExport",        "spApi",          "spExport",
    "florApi",         "tallowQuillApi",  "pluralSpaceApi", "pluralSpaceExport",
    "ampersandExport", "tupperboxExport", "octoconExport",  "pluralStarExport",
    "portableImport",  "tambrelPhone",    "tambrelWatch",   "manualEdit",
    "legacyImport",
};
constexpr std::array<std::string_view, 8> kTargetNames = {
    "member",      "system",       "tag",   "customFront",
    "customField", "journalEntry", "space", "spaceMessage",
};
constexpr std::array<std::string_view, 4> kCustomFieldTypeNames = {"text", "memberConnection",
                                                                   "color", "hyperlink"};

// Reverse of nameOf: the position of the match becomes the enum value, so "tag" at index 2 of
// kTargetNames gives FieldAtomTargetType::Tag. The comparison is case-sensitive, so "Tag" gives
// none.
template <typename E, size_t N>
std::optional<E> fromName(const std::array<std::string_view, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

// Rounds down rather than toward zero, so times before the epoch fall in the right millisecond.
// For -1500 micros the division gives -1 with remainder -500, and the result becomes -2; -2000 has
// no remainder and stays -2.
int64_t millisOf(const Clock& clock) {
    const int64_t micros = clock.nowMicros();
    int64_t ms = micros / 1000;
    if (micros % 1000 < 0) --ms;
    return ms;
}

// A missing name and an unknown one both fall back to LegacyImport, so a node with a provenance
// name this table lacks can still be read. A value that is not text still throws.
AtomProvenance readProvenance(const Json& props) {
    const auto name = readOptionalText(props, "provenance");
    if (!name) return AtomProvenance::LegacyImport;
    return atomProvenanceFromName(*name).value_or(AtomProvenance::LegacyImport);
}

// Leaves the key out when there is no successor, rather than writing null. The readers treat both
// alike.
void putSuperseded(Json& props, const std::optional<std::string>& supersededBy) {
    if (supersededBy) props["supersededBy"] = *supersededBy;
}

}  // namespace

// These lookups do no range check, so the value must be a declared enumerator. The views point at
// string literals and stay valid for the whole run.
std::string_view nameOf(AtomKind v) { return kKindNames[static_cast<size_t>(v)]; }
std::string_view nameOf(AtomProvenance v) { return kProvenanceNames[static_cast<size_t>(v)]; }
std::string_view nameOf(FieldAtomTargetType v) { return kTargetNames[static_cast<size_t>(v)]; }
std::string_view nameOf(CustomFieldType v) { return kCustomFieldTypeNames[static_cast<size_t>(v)]; }
std::string toText(AtomKind v) { return "AtomKind." + std::string(nameOf(v)); }
std::string toText(AtomProvenance v) { return "AtomProvenance." + std::string(nameOf(v)); }
std::string toText(FieldAtomTargetType v) {
    return "FieldAtomTargetType." + std::string(nameOf(v));
}
std::string toText(CustomFieldType v) { return "CustomFieldType." + std::string(nameOf(v)); }

std::optional<AtomProvenance> atomProvenanceFromName(std::optional<std::string_view> name) {
    if (!name) return std::nullopt;
    return fromName<AtomProvenance>(kProvenanceNames, *name);
}

std::optional<FieldAtomTargetType> fieldAtomTargetTypeFromName(
    std::optional<std::string_view> name) {
    if (!name) return std::nullopt;
    return fromName<FieldAtomTargetType>(kTargetNames, *name);
}

std::optional<CustomFieldType> customFieldTypeFromName(std::string_view name) {
    return fromName<CustomFieldType>(kCustomFieldTypeNames, name);
}

// Must stay the exact inverse of atomKindOf. If a kind were mapped here but not there, toNode
// would write nodes that readAtomNode refuses.
NodeType nodeTypeOf(AtomKind kind) {
    switch (kind) {
        case AtomKind::PkSwitch:
            return NodeType::PkSwitchAtom;
        case AtomKind::SpFront:
            return NodeType::SpFrontAtom;
        case AtomKind::TambrelSwitch:
            return NodeType::TambrelSwitchAtom;
        case AtomKind::AmpersandFront:
            return NodeType::AmpersandSwitchAtom;
    }
    // Reached only by a value outside the enum. The switch has no default label, so a compiler
    // that checks enum switches can point out a kind left unhandled.
    return NodeType::TambrelSwitchAtom;
}

std::optional<AtomKind> atomKindOf(NodeType type) {
    switch (type) {
        case NodeType::PkSwitchAtom:
            return AtomKind::PkSwitch;
        case NodeType::SpFrontAtom:
            return AtomKind::SpFront;
        case NodeType::TambrelSwitchAtom:
            return AtomKind::TambrelSwitch;
        case NodeType::AmpersandSwitchAtom:
            return AtomKind::AmpersandFront;
        default:
            return std::nullopt;
    }
}

std::string_view switchAtomIdPrefix(AtomKind kind) {
    switch (kind) {
        case AtomKind::PkSwitch:
            return "pk_atom_";
        case AtomKind::SpFront:
            return "sp_atom_";
        case AtomKind::TambrelSwitch:
            return "tb_atom_";
        case AtomKind::AmpersandFront:
            return "amp_atom_";
    }
    return "";
}

// ---- Node forms -------------------------------------------------------------------------------

GraphNode SwitchAtom::toNode() const {
    Json props = Json::object();
    props["provenance"] = std::string(nameOf(provenance));
    props["sourceId"] = sourceId;
    props["observedAt"] = observedAt;
    props["sourceRev"] = sourceRev;
    // The reader accepts a map, null or nothing under this key and throws on other types, so a
    // payload that is not an object is replaced by an empty one to keep the node readable.
    props["payload"] = payload.is_object() ? payload : Json::object();
    props["deviceId"] = deviceId;
    putSuperseded(props, supersededBy);
    // Written only for PkSwitch and read back only for it; a value set on another kind does not
    // survive the round trip. An unset flag leaves no key, which keeps "unknown" apart from false.
    if (kind == AtomKind::PkSwitch && mineLocally) props["mineLocally"] = *mineLocally;
    return GraphNode(id, nodeTypeOf(kind), std::move(props));
}

std::string SwitchAtom::toString() const {
    return "FrontAtom(" + toText(kind) + ", " + id + ", rev=" + std::to_string(sourceRev) + ")";
}

GraphNode FieldAtom::toNode() const {
    Json props = Json::object();
    props["targetNodeId"] = targetNodeId;
    props["targetType"] = std::string(nameOf(targetType));
    props["field"] = field;
    // Stored whatever its JSON type, null included, so an atom can record that a source showed the
    // field without a value.
    props["value"] = value;
    props["provenance"] = std::string(nameOf(provenance));
    props["sourceRev"] = sourceRev;
    props["observedAt"] = observedAt;
    props["deviceId"] = deviceId;
    putSuperseded(props, supersededBy);
    return GraphNode(id, NodeType::FieldAtom, std::move(props));
}

std::string FieldAtom::toString() const {
    return "FieldAtom(" + targetNodeId + "." + field + " = " + textForm(value) +
           ", rev=" + std::to_string(sourceRev) + ", " + graph::toText(provenance) + ")";
}

GraphNode EdgeAtom::toNode() const {
    Json props = Json::object();
    // The edge type is kept as text and is not checked against EdgeType, here or in
    // readEdgeAtomNode, so an unfamiliar name passes through unchanged.
    props["edgeType"] = edgeType;
    props["fromNodeId"] = fromNodeId;
    props["toNodeId"] = toNodeId;
    props["present"] = present;
    props["provenance"] = std::string(nameOf(provenance));
    props["sourceRev"] = sourceRev;
    props["observedAt"] = observedAt;
    props["deviceId"] = deviceId;
    putSuperseded(props, supersededBy);
    return GraphNode(id, NodeType::EdgeAtom, std::move(props));
}

std::string EdgeAtom::toString() const {
    return "EdgeAtom(" + edgeType + ", " + fromNodeId + " \u2192 " + toNodeId +
           ", present=" + (present ? "true" : "false") + ", rev=" + std::to_string(sourceRev) +
           ", " + graph::toText(provenance) + ")";
}

// ---- Readers ----------------------------------------------------------------------------------

SwitchAtom readAtomNode(const GraphNode& node) {
    // The kind comes from the node type, not from a property, so it has to be settled before
    // anything else is read; it also decides whether mineLocally is looked at below.
    const auto kind = atomKindOf(node.type);
    if (!kind) throw ArgumentError("not an atom node: " + toText(node.type));
    const Json& p = node.properties.json();
    SwitchAtom atom;
    atom.id = node.id;
    atom.kind = *kind;
    atom.provenance = readProvenance(p);
    atom.sourceId = readText(p, "sourceId");
    atom.observedAt = readOptionalInt(p, "observedAt").value_or(0);
    atom.sourceRev = readOptionalInt(p, "sourceRev").value_or(0);
    atom.payload = readOptionalMap(p, "payload").value_or(Json::object());
    atom.deviceId = readText(p, "deviceId");
    atom.supersededBy = readOptionalText(p, "supersededBy");
    if (*kind == AtomKind::PkSwitch) atom.mineLocally = readOptionalBool(p, "mineLocally");
    return atom;
}

FieldAtom readFieldAtomNode(const GraphNode& node) {
    if (node.type != NodeType::FieldAtom) {
        throw ArgumentError("not a fieldAtom node: " + toText(node.type));
    }
    const Json& p = node.properties.json();
    FieldAtom atom;
    atom.id = node.id;
    atom.targetNodeId = readText(p, "targetNodeId");
    const auto target = readOptionalText(p, "targetType");
    // The view handed to the lookup points into the local `target`, which therefore has to be a
    // named variable that outlives the call. Missing and unknown names both end as Member.
    atom.targetType = fieldAtomTargetTypeFromName(target ? std::optional<std::string_view>(*target)
                                                         : std::nullopt)
                          .value_or(FieldAtomTargetType::Member);
    atom.field = readText(p, "field");
    // Taken as raw JSON without a type check, since a field may hold any type; a wrong type cannot
    // throw here as it does for the other properties.
    atom.value = valueOrNull(p, "value");
    atom.provenance = readProvenance(p);
    atom.sourceRev = readOptionalInt(p, "sourceRev").value_or(0);
    atom.observedAt = readOptionalInt(p, "observedAt").value_or(0);
    atom.deviceId = readText(p, "deviceId");
    atom.supersededBy = readOptionalText(p, "supersededBy");
    return atom;
}

EdgeAtom readEdgeAtomNode(const GraphNode& node) {
    if (node.type != NodeType::EdgeAtom) {
        throw ArgumentError("not an edgeAtom node: " + toText(node.type));
    }
    const Json& p = node.properties.json();
    EdgeAtom atom;
    atom.id = node.id;
    atom.edgeType = readText(p, "edgeType");
    atom.fromNodeId = readText(p, "fromNodeId");
    atom.toNodeId = readText(p, "toNodeId");
    // A node without this key reads as a link that is no longer shown, not as one that is.
    atom.present = readOptionalBool(p, "present").value_or(false);
    atom.provenance = readProvenance(p);
    atom.sourceRev = readOptionalInt(p, "sourceRev").value_or(0);
    atom.observedAt = readOptionalInt(p, "observedAt").value_or(0);
    atom.deviceId = readText(p, "deviceId");
    atom.supersededBy = readOptionalText(p, "supersededBy");
    return atom;
}

// ---- Ids and tables ---------------------------------------------------------------------------

std::string fieldAtomId(std::string_view targetNodeId, std::string_view field, int64_t sourceRev) {
    // Target "m1", field "name" and revision 3 give "field_atom_m1_name_3". The id depends on
    // nothing else, so recording the same field at the same revision again addresses the same
    // node, while a new revision makes a new one.
    std::string id = "field_atom_";
    id += targetNodeId;
    id += '_';
    id += field;
    id += '_';
    id += std::to_string(sourceRev);
    return id;
}

std::string edgeAtomId(EdgeType edgeType, std::string_view fromNodeId, std::string_view toNodeId,
                       int64_t sourceRev) {
    // An edge type named hasMember from "s1" to "m1" at revision 2 gives
    // "edge_atom_hasMember_s1_m1_2". Whether the link is present is not part of the id, so a
    // change of presence needs a new revision to get an atom of its own.
    std::string id = "edge_atom_";
    id += edgeTypeName(edgeType);
    id += '_';
    id += fromNodeId;
    id += '_';
    id += toNodeId;
    id += '_';
    id += std::to_string(sourceRev);
    return id;
}

// The tables are function-local statics, built once on the first call, so the returned pointer
// stays valid while recordFieldAtoms waits. These strings serve both as the property keys read
// from the node and as the field part of atom ids; renaming one separates new atoms from those
// already stored.
const TrackedFields* trackedAtomFields(NodeType type) {
    static const TrackedFields kMember{
        FieldAtomTargetType::Member,
        {"name", "displayName", "pronouns", "color", "desc", "avatarUrl", "archived", "birthday"}};
    static const TrackedFields kSystem{FieldAtomTargetType::System,
                                       {"username", "desc", "color", "avatarUrl"}};
    static const TrackedFields kTag{FieldAtomTargetType::Tag,
                                    {"label", "color", "symbol", "parentId"}};
    static const TrackedFields kCustomFront{FieldAtomTargetType::CustomFront,
                                            {"name", "description", "colorHex", "avatarUrl"}};
    static const TrackedFields kSpace{FieldAtomTargetType::Space,
                                      {"title", "kind", "tagIds", "memberIds"}};
    static const TrackedFields kSpaceMessage{FieldAtomTargetType::SpaceMessage,
                                             {"body", "authorMemberId", "pinned", "attachments"}};
    switch (type) {
        case NodeType::Member:
            return &kMember;
        case NodeType::System:
            return &kSystem;
        case NodeType::Tag:
            return &kTag;
        case NodeType::CustomFront:
            return &kCustomFront;
        case NodeType::Space:
            return &kSpace;
        case NodeType::SpaceMessage:
            return &kSpaceMessage;
        default:
            return nullptr;
    }
}

namespace {

// The node as it reads, without decoding a map held as text for good: a pass over every atom
// of a system reads each once, and their trees would stay for as long as the store.
GraphNode readableOnce(const GraphNode& node) {
    // The callback runs only while the map is still held as text, so an empty optional afterwards
    // means it is already decoded and a plain copy of the node will do. Otherwise the text is
    // parsed into a separate node, and the original stays undecoded. Malformed text throws from
    // the parse.
    std::optional<std::string> text;
    (void)node.properties.readUndecodedText([&](std::string_view t) { text.emplace(t); });
    if (!text) return node;
    return GraphNode(node.id, node.type, PropertyMap(Json::parse(*text)));
}

}  // namespace

// Revisions collapse in the set: atoms for "name" of "m1" at revisions 1 and 2 leave one pair.
// Superseded atoms count as well, since supersededBy is not looked at.
std::set<std::pair<std::string, std::string>> fieldAtomKeySet(const std::vector<GraphNode>& nodes) {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& node : nodes) {
        // The temporary node, with any tree parsed for it, is gone at the end of this statement.
        // The atom holds its own strings, so they can be moved into the set.
        auto atom = readFieldAtomNode(readableOnce(node));
        out.emplace(std::move(atom.targetNodeId), std::move(atom.field));
    }
    return out;
}

std::set<std::tuple<std::string, std::string, std::string>> edgeAtomKeySet(
    const std::vector<GraphNode>& nodes) {
    std::set<std::tuple<std::string, std::string, std::string>> out;
    for (const auto& node : nodes) {
        // An atom whose link is no longer present contributes its key too; the set tells which
        // links have been recorded, not which ones exist now.
        auto atom = readEdgeAtomNode(readableOnce(node));
        out.emplace(std::move(atom.edgeType), std::move(atom.fromNodeId), std::move(atom.toNodeId));
    }
    return out;
}

// ---- Recording --------------------------------------------------------------------------------

QCoro::Task<std::vector<FieldAtom>> AtomRecorder::writeFieldAtoms(
    Json values, AtomProvenance provenance, int64_t sourceRev, InMemoryGraphStore& store,
    std::string targetNodeId, FieldAtomTargetType targetType, bool skipNulls) {
    // The only wait in this coroutine. `values` and `targetNodeId` are taken by value so that they
    // live in its frame across the wait; the store is a reference and must be kept alive by the
    // caller.
    const std::string deviceId = co_await m_deviceIds->deviceIdOrUnknown();
    // Read once, after the wait, so that all atoms of one call carry the same observedAt.
    const int64_t now = millisOf(*m_clock);
    std::vector<FieldAtom> written;
    if (!values.is_object()) co_return written;
    for (const auto& [field, value] : values.items()) {
        if (skipNulls && value.is_null()) continue;
        FieldAtom atom;
        atom.id = fieldAtomId(targetNodeId, field, sourceRev);
        atom.targetNodeId = targetNodeId;
        atom.targetType = targetType;
        atom.field = field;
        atom.value = value;
        atom.provenance = provenance;
        atom.sourceRev = sourceRev;
        atom.observedAt = now;
        atom.deviceId = deviceId;
        // The node has to be built before the atom is moved into the result, because the move may
        // empty its strings.
        store.upsertNode(atom.toNode());
        written.push_back(std::move(atom));
    }
    co_return written;
}

QCoro::Task<std::vector<FieldAtom>> AtomRecorder::recordFieldAtoms(GraphNode node,
                                                                   AtomProvenance provenance,
                                                                   int64_t sourceRev,
                                                                   InMemoryGraphStore& store) {
    // Kinds without a table return an empty list before any device id is asked for.
    const TrackedFields* tracked = trackedAtomFields(node.type);
    std::vector<FieldAtom> all;
    if (tracked == nullptr) co_return all;
    // Refers into `node`, which is a by-value parameter and so lives in the coroutine frame. It is
    // used again after the wait below, where a reference to a caller's temporary could dangle.
    const Json& p = node.properties.json();
    Json values = Json::object();
    // Each tracked field gets an entry even when the node lacks it, and nulls are not skipped, so
    // a tag yields four atoms whatever it holds.
    for (auto field : tracked->fields) values[std::string(field)] = valueOrNull(p, field);
    all = co_await writeFieldAtoms(std::move(values), provenance, sourceRev, store, node.id,
                                   tracked->targetType);
    if (node.type == NodeType::Member) {
        const Json* custom = findKey(p, "customFields");
        if (custom != nullptr && custom->is_object()) {
            Json customValues = Json::object();
            for (const auto& [key, value] : custom->items()) {
                // Key "f1" of member "m1" at revision 3 becomes field "customFields.f1" with id
                // "field_atom_m1_customFields.f1_3". The prefix keeps a custom field apart from a
                // tracked field of the same name. The target type stays Member, because the target
                // node is the member.
                if (!key.empty()) customValues["customFields." + key] = value;
            }
            if (!customValues.empty()) {
                // A second, separate call: it reads the clock again, so these atoms may carry a
                // later observedAt than the tracked ones. If it fails, the tracked atoms are
                // already in the store.
                auto more = co_await writeFieldAtoms(std::move(customValues), provenance, sourceRev,
                                                     store, node.id, tracked->targetType);
                for (auto& atom : more) all.push_back(std::move(atom));
            }
        }
    }
    co_return all;
}

QCoro::Task<EdgeAtom> AtomRecorder::recordEdgeAtom(EdgeType edgeType, std::string fromNodeId,
                                                   std::string toNodeId, bool present,
                                                   AtomProvenance provenance, int64_t sourceRev,
                                                   InMemoryGraphStore& store) {
    EdgeAtom atom;
    // Built before the two node ids are moved into the atom further down; after those moves the
    // parameters can no longer be relied on.
    atom.id = edgeAtomId(edgeType, fromNodeId, toNodeId, sourceRev);
    atom.edgeType = std::string(edgeTypeName(edgeType));
    // Taken before the wait for the device id, so the wait does not delay the recorded time.
    atom.observedAt = millisOf(*m_clock);
    atom.deviceId = co_await m_deviceIds->deviceIdOrUnknown();
    atom.fromNodeId = std::move(fromNodeId);
    atom.toNodeId = std::move(toNodeId);
    atom.present = present;
    atom.provenance = provenance;
    atom.sourceRev = sourceRev;
    // A link that is gone is written too, as an atom with present=false; nothing is deleted from
    // the store here.
    store.upsertNode(atom.toNode());
    co_return atom;
}

}  // namespace tambrel::graph
