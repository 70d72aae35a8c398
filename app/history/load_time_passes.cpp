/*
 * Brings older record shapes in a loaded graph store up to date and fills in absent system ids and
 * provenance atoms. Work is recognised from the data itself, not from a version mark, and what a
 * pass has converted no longer meets its own test, so a repeat run finds it done. The passes share
 * no state but the store. The journal and provenance passes are coroutines, because one awaits the
 * atom recorder and the other yields during long work; the rest finish within the call.
 */
#include "history/load_time_passes.h"

#include <QtCore/QString>
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>

#include "core/clock.h"
#include "graph/graph_normalizers.h"
#include "graph/headspace_document.h"
#include "graph/json_value.h"
#include "graph/property_readers.h"
#include "graph/system_address.h"
#include "graph/system_kind.h"
#include "persistence/store_tables.h"
#include "persistence/yield_budget.h"

namespace tambrel::history {

using graph::AtomProvenance;
using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;

namespace {

// Going through QString makes Unicode spaces count as blanks, not just ASCII ones. Text made only
// of blanks comes back empty.
std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .trimmed()
        .toStdString();
}

std::string withoutPrefix(const std::string& id, std::string_view prefix) {
    // "jrn_7" with prefix "jrn_" gives "7"; an id without the prefix is returned whole.
    return id.starts_with(prefix) ? id.substr(prefix.size()) : id;
}

// A map with a zones list: a layout, whatever version it names.
bool looksLikeLayout(const Json& value) {
    const Json* zones = graph::findKey(value, "zones");
    return zones != nullptr && zones->is_array();
}

constexpr std::array<EdgeType, 2> kTagEdgeKinds = {EdgeType::TaggedWith, EdgeType::PrimaryTag};

bool hasIdentityText(const Json& props, std::string_view key) {
    // Text made only of blanks counts as no identity.
    auto text = graph::textAt(props, key);
    return text && !trimmed(*text).empty();
}

}  // namespace

// Both references are used after suspensions, so the caller must keep the store and the recorder
// alive until the task has finished.
QCoro::Task<bool> migrateJournalEntriesToSpaces(InMemoryGraphStore& store,
                                                graph::AtomRecorder& recorder) {
    const auto entries = store.nodesOfType(NodeType::JournalEntry);
    if (entries.empty()) co_return false;
    for (const auto& entry : entries) {
        const Json& props = entry.properties.json();
        // The times fall back in a chain: an entry holding only createdAt 500 gets 500 for all
        // three, and one holding none gets 0.
        const int64_t createdAt = graph::readOptionalInt(props, "createdAt").value_or(0);
        const int64_t updatedAt = graph::readOptionalInt(props, "updatedAt").value_or(createdAt);
        const int64_t entryDate = graph::readOptionalInt(props, "entryDate").value_or(createdAt);
        const std::string title = trimmed(graph::readOptionalText(props, "title").value_or(""));
        const auto content = graph::readOptionalText(props, "content");
        const auto tagIds = graph::readOptionalText(props, "tagIds");
        const auto memberIds = graph::readOptionalText(props, "memberIds");

        const std::string base = withoutPrefix(entry.id, "jrn_");
        // New ids are derived from the entry's id: "jrn_a1" gives space "spc_a1" and message
        // "smsg_a1_0". Converting the same entry again therefore writes to the same records
        // instead of adding more.
        const std::string spaceId = "spc_" + base;
        Json spaceProps = Json::object();
        spaceProps["title"] = "Journal";
        // Each migrated space is titled "Journal"; the entry's own title survives only here, and a
        // blank one is dropped.
        if (!title.empty()) spaceProps["legacyTitle"] = title;
        spaceProps["kind"] = "journalLike";
        // The space takes the date the entry is about, while the message below keeps the time it
        // was created.
        spaceProps["createdAt"] = entryDate;
        spaceProps["updatedAt"] = updatedAt;
        spaceProps["tagIds"] = tagIds.value_or("");
        spaceProps["memberIds"] = memberIds.value_or("");
        spaceProps["pinnedMessageIds"] = "";
        spaceProps["migratedFromJournalEntry"] = entry.id;
        const GraphNode space(spaceId, NodeType::Space, std::move(spaceProps));
        store.upsertNode(space);
        auto spaceAtoms = recorder.recordFieldAtoms(space, AtomProvenance::LegacyImport, 0, store);
        (void)co_await std::move(spaceAtoms);

        const std::string messageId = "smsg_" + base + "_0";
        Json body = Json::object();
        body["kind"] = "text";
        body["markdown"] = content.value_or("");
        Json messageProps = Json::object();
        messageProps["spaceId"] = spaceId;
        // The body is stored as JSON text inside a string property, not as a nested object. An
        // entry without content still gets a message, with empty markdown.
        messageProps["body"] = body.dump();
        messageProps["createdAt"] = createdAt;
        messageProps["updatedAt"] = updatedAt;
        messageProps["attachments"] = "";
        messageProps["pinned"] = false;
        const GraphNode message(messageId, NodeType::SpaceMessage, std::move(messageProps));
        store.upsertNode(message);
        auto messageAtoms =
            recorder.recordFieldAtoms(message, AtomProvenance::LegacyImport, 0, store);
        (void)co_await std::move(messageAtoms);

        Json edgeProps = Json::object();
        edgeProps["seq"] = 0;
        store.upsertEdge(GraphEdge("edge_hasmsg_" + spaceId + "_" + messageId, spaceId, messageId,
                                   EdgeType::HasMessage, std::move(edgeProps)));
        // Deleted last: if a step above throws, the entry is still in the store next to whatever
        // was already written.
        store.deleteNode(entry.id);
    }
    co_return true;
}

bool migrateCardArrangementToHeadspace(InMemoryGraphStore& store) {
    bool any = false;
    for (const auto& node : store.nodesOfType(NodeType::System)) {
        const Json& props = node.properties.json();
        const Json* arrangementValue = graph::findKey(props, "cardArrangement");
        if (arrangementValue == nullptr) continue;
        const graph::HeadspaceDocument arrangement =
            graph::readHeadspaceDocument(*arrangementValue);
        // Both tests are needed. An unwritable value with a zones list is a layout to preserve,
        // while a value without such a list is not kept on this ground and may be dropped below.
        if (!arrangement.writable() && looksLikeLayout(*arrangementValue)) continue;
        // Edits go to a copy, so leaving the loop early further down keeps the stored node
        // unchanged.
        Json next = node.properties.copy();
        graph::eraseKey(next, "cardArrangement");
        // The document is const here, so this lookup cannot add an absent key: the normaliser has
        // to supply "zones" whatever it was given.
        const Json& zones = arrangement.document["zones"];
        if (!zones.empty()) {
            // An absent headspace is passed on as null, and the zones are added to the document
            // the normaliser makes of it.
            graph::HeadspaceDocument layout =
                graph::readHeadspaceDocument(graph::valueOrNull(props, "headspace"));
            if (!layout.writable()) continue;
            // Existing zones keep their places: headspace [A, B] with arrangement [C] becomes [A,
            // B, C]. Nothing here compares zones, so equal ones are both kept.
            for (const auto& zone : zones) layout.document["zones"].push_back(zone);
            graph::setKey(next, "headspace", std::move(layout.document));
        }
        // Also reached when the arrangement has no zones; then the write only removes the old key
        // and leaves the headspace as it was.
        store.upsertNode(node.withData(std::move(next)));
        any = true;
    }
    return any;
}

bool migrateCustomFrontsToMembers(InMemoryGraphStore& store) {
    const auto customFronts = store.nodesOfType(NodeType::CustomFront);
    if (customFronts.empty()) return false;
    for (const auto& front : customFronts) {
        // The list is read from the old node, before conversion. Here anything but an array counts
        // as an empty list instead of raising an error, and entries that are not strings or are
        // empty are passed over.
        const Json* memberIds = graph::findKey(front.properties.json(), "memberIds");
        std::vector<std::string> members;
        if (memberIds != nullptr && memberIds->is_array()) {
            for (const auto& id : *memberIds) {
                if (id.is_string() && !id.get_ref<const std::string&>().empty()) {
                    members.push_back(id.get<std::string>());
                }
            }
        }
        store.upsertNode(graph::convertCustomFrontToMember(front));
        for (const auto& member : members) {
            const std::string edgeId = "edge_contains_" + front.id + "_" + member;
            // An edge already there keeps its properties, so an "active" value on it is not
            // overwritten. This also covers repeats in the list: with ["a", "a"] the second finds
            // the edge written for the first.
            if (store.findEdge(edgeId) != nullptr) continue;
            Json edgeProps = Json::object();
            edgeProps["active"] = true;
            store.upsertEdge(
                GraphEdge(edgeId, front.id, member, EdgeType::Contains, std::move(edgeProps)));
        }
    }
    return true;
}

bool foldDuplicateTagEdges(InMemoryGraphStore& store) {
    using Relation = std::tuple<EdgeType, std::string, std::string>;
    // Keyed by kind and both ends in order, so a TaggedWith and a PrimaryTag edge between the same
    // ends are separate relations and neither removes the other.
    std::map<Relation, std::vector<std::string>> ids;
    // Only ids are collected during the walk. Deleting from inside the callback would change the
    // edges while they are being visited.
    store.forEachLiveEdgeOfTypes(kTagEdgeKinds, [&ids](const GraphEdge& edge) {
        ids[Relation(edge.type, edge.from, edge.to)].push_back(edge.id);
    });
    std::vector<std::string> folded;
    for (auto& [relation, edgeIds] : ids) {
        if (edgeIds.size() < 2) continue;
        const auto& [type, from, to] = relation;
        const std::string current =
            (type == EdgeType::TaggedWith ? "edge_tag_" : "edge_primary_tag_") + from + "_" + to;
        // Sorting makes the choice independent of the order in which the store visits edges. The
        // order is textual: of "e9" and "e10", with no current id present, "e10" stays and "e9" is
        // removed.
        std::sort(edgeIds.begin(), edgeIds.end());
        const auto found = std::find(edgeIds.begin(), edgeIds.end(), current);
        // This refers to an element of edgeIds, so the list must not change until the loop below
        // is done.
        const std::string& kept = found != edgeIds.end() ? *found : edgeIds.front();
        for (const std::string& id : edgeIds) {
            if (id != kept) folded.push_back(id);
        }
    }
    for (const std::string& id : folded) store.deleteEdge(id);
    return !folded.empty();
}

bool backfillTambrelSystemId(InMemoryGraphStore& store, const WillowAddress& address) {
    bool wrote = false;
    for (const auto& node : store.nodesOfType(NodeType::System)) {
        const Json& props = node.properties.json();
        const auto kind = graph::parseSystemKind(graph::textAt(props, "kind"));
        // Systems of other kinds are skipped, even when they have no identity id.
        if (kind != graph::SystemKind::UserOwned && kind != graph::SystemKind::UserLockedPrivate) {
            continue;
        }
        // One usable id of the three is enough; the pass neither replaces it nor adds a second
        // beside it.
        if (hasIdentityText(props, "pkSystemId") || hasIdentityText(props, "spSystemId") ||
            hasIdentityText(props, "tambrelSystemId")) {
            continue;
        }
        Json next = node.properties.copy();
        graph::setKey(next, "tambrelSystemId", graph::systemUuidFor(address));
        store.upsertNode(node.withData(std::move(next)));
        wrote = true;
    }
    return wrote;
}

bool backfillLegacySwitchAtoms(InMemoryGraphStore& store, const std::string& deviceId,
                               int64_t nowMs) {
    // A single atom of any of these kinds stops the whole pass, so a store in which only some
    // front events have atoms is left alone.
    for (NodeType type :
         {NodeType::PkSwitchAtom, NodeType::SpFrontAtom, NodeType::TambrelSwitchAtom}) {
        // Asked of every store as it opens, which may hold thousands of atoms: none is copied.
        bool any = false;
        store.forEachNodeOfType(type, [&any](const GraphNode&) { any = true; });
        if (any) return false;
    }
    const auto fronts = store.nodesOfType(NodeType::FrontEvent);
    if (fronts.empty()) return false;
    for (const auto& front : fronts) {
        graph::SwitchAtom atom;
        // Front event "fe_12" gives "atom_legacy_12", while sourceId keeps the full "fe_12".
        atom.id = "atom_legacy_" + withoutPrefix(front.id, "fe_");
        atom.kind = graph::AtomKind::TambrelSwitch;
        atom.provenance = AtomProvenance::LegacyImport;
        atom.sourceId = front.id;
        atom.observedAt = nowMs;
        // The revision is the event's start time, or 0 without one. observedAt, by contrast, is
        // the caller's time and is the same for all atoms of the run.
        atom.sourceRev = graph::readOptionalInt(front.properties.json(), "startTime").value_or(0);
        atom.payload = front.properties.copy();
        atom.deviceId = deviceId;
        store.upsertNode(atom.toNode());
    }
    return true;
}

// The store pointer and device id are taken by value so that they live as long as the coroutine.
// The clock is a reference and must outlive the task.
QCoro::Task<bool> backfillProvenanceAtoms(std::shared_ptr<InMemoryGraphStore> store,
                                          std::string deviceId, const Clock& clock) {
    if (auto* verdict = persistence::legacyAtomBackfillVerdict().find(*store)) {
        if (!verdict->verdict && verdict->storeVersion == store->version()) co_return false;
    }
    persistence::YieldBudget budget;
    // Taken once, before anything is written: each record's test is then a set lookup.
    auto fieldKeys = graph::fieldAtomKeySet(store->nodesOfType(NodeType::FieldAtom));
    auto edgeKeys = graph::edgeAtomKeySet(store->nodesOfType(NodeType::EdgeAtom));
    bool wrote = false;

    auto writeField = [&](const GraphNode& node, graph::FieldAtomTargetType targetType,
                          const std::string& field, const Json& value) {
        // Yielding is left to the loops that call this: a co_await in here would turn the lambda
        // itself into a coroutine that each caller had to await.
        graph::FieldAtom atom;
        atom.id = graph::fieldAtomId(node.id, field, 0);
        atom.targetNodeId = node.id;
        atom.targetType = targetType;
        atom.field = field;
        atom.value = value;
        atom.provenance = AtomProvenance::LegacyImport;
        atom.sourceRev = 0;
        atom.observedAt = clock.nowMs();
        atom.deviceId = deviceId;
        store->upsertNode(atom.toNode());
        wrote = true;
    };

    for (NodeType type :
         {NodeType::Member, NodeType::System, NodeType::Tag, NodeType::CustomFront}) {
        const graph::TrackedFields* tracked = graph::trackedAtomFields(type);
        if (tracked == nullptr) continue;
        for (const auto& node : store->nodesOfType(type)) {
            bool hasAny = false;
            for (auto field : tracked->fields) {
                if (fieldKeys.contains({node.id, std::string(field)})) {
                    hasAny = true;
                    break;
                }
            }
            // A record with any atom already has its provenance: its custom fields too.
            if (hasAny) continue;
            const Json& props = node.properties.json();
            for (auto field : tracked->fields) {
                // A tracked field the node lacks gets an atom with a null value. A node with one
                // of three tracked fields set thus receives three atoms, two of them null.
                writeField(node, tracked->targetType, std::string(field),
                           graph::valueOrNull(props, field));
                // Checked after each atom, not after each node, so a record with many fields
                // cannot hold the event loop for long.
                if (budget.exhausted()) co_await budget.yieldNow();
            }
            if (type != NodeType::Member) continue;
            const Json* custom = graph::findKey(props, "customFields");
            if (custom == nullptr || !custom->is_object()) continue;
            // Each custom field is tracked by its own atom, under a prefixed name: key "mood"
            // becomes "customFields.mood".
            for (const auto& [key, value] : custom->items()) {
                // An empty key would leave the bare name "customFields.", which identifies no
                // field.
                if (key.empty()) continue;
                const std::string field = "customFields." + key;
                // The test above looked at the tracked fields only, so a custom field may already
                // have an atom, which must not be replaced by a legacy one.
                if (fieldKeys.contains({node.id, field})) continue;
                writeField(node, tracked->targetType, field, value);
                if (budget.exhausted()) co_await budget.yieldNow();
            }
        }
    }

    for (const auto& edge : store->liveEdges()) {
        // Live edges of other kinds, such as the Contains edges written for custom fronts, get no
        // atom here.
        if (edge.type != EdgeType::TaggedWith && edge.type != EdgeType::PrimaryTag &&
            edge.type != EdgeType::HasMember && edge.type != EdgeType::ChildOf) {
            continue;
        }
        // Built from the same three parts as edgeKeys, with the kind as its name, so the lookup
        // matches atoms read from the store. The edge's own id plays no part.
        auto key = std::make_tuple(std::string(graph::edgeTypeName(edge.type)), edge.from, edge.to);
        if (edgeKeys.contains(key)) continue;
        graph::EdgeAtom atom;
        atom.id = graph::edgeAtomId(edge.type, edge.from, edge.to, 0);
        atom.edgeType = std::get<0>(key);
        atom.fromNodeId = edge.from;
        atom.toNodeId = edge.to;
        // Only live edges are walked, so each atom states that the relation exists; a removed edge
        // gets none from this pass.
        atom.present = true;
        atom.provenance = AtomProvenance::LegacyImport;
        atom.sourceRev = 0;
        atom.observedAt = clock.nowMs();
        atom.deviceId = deviceId;
        store->upsertNode(atom.toNode());
        // Two edges of one kind between the same ends share one atom.
        edgeKeys.insert(std::move(key));
        wrote = true;
        if (budget.exhausted()) co_await budget.yieldNow();
    }
    co_return wrote;
}

}  // namespace tambrel::history
