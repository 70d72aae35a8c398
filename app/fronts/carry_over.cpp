/*
 * Carries local data from an old graph store into the one that takes its place. Steps first
 * capture what they need from the old store and later apply it to the new one, translating ids
 * through an optional remap where their kind of data calls for it. LocalDataCarryOverPlan runs
 * both phases in list order, either as coroutines or, when its steps allow it, as direct calls.
 * The order matters, because several steps drop an edge whose ends are not yet live in the new
 * store. A separate function merges the system node itself.
 */
#include "fronts/carry_over.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <utility>

#include "fronts/front_service.h"
#include "graph/json_value.h"
#include "graph/member.h"
#include "graph/member_copy.h"
#include "graph/member_lineage.h"
#include "graph/pk_id.h"

namespace tambrel::fronts {

using graph::EdgeType;
using graph::NodeType;

namespace {

// The remap's entry for an id, else the id.
std::string remapped(const std::optional<IdRemap>& remap, const std::string& id) {
    // With a remap of a → b, "a" gives "b" and "c" stays "c". The steps for archived flags and
    // custom field values do not use this: they skip a member that the remap does not list.
    if (!remap) return id;
    auto it = remap->find(id);
    return it == remap->end() ? id : it->second;
}

// Steps that test the ends of an edge with this do so after writing their own nodes, so that edges
// between those nodes pass.
bool isLiveIn(const InMemoryGraphStore& store, const std::string& id) {
    return store.nodeById(id).has_value();
}

bool isLineageEdge(EdgeType type) { return graph::lineageRelationOf(type).has_value(); }

// Calls fn, in store order, with each live edge that passes `wanted` (which sees every stored
// edge first, so the liveness test and any copy are spent on the few a step wants out of a whole
// front history's edges).
void forEachLiveEdgeWhere(const InMemoryGraphStore& store,
                          const std::function<bool(const GraphEdge&)>& wanted,
                          const std::function<void(const GraphEdge&)>& fn) {
    store.forEachEdge([&](const GraphEdge& e) {
        if (e.isTombstoned() || !wanted(e)) return;
        // An edge that carries no tombstone can still lead to a deleted node, so both ends are
        // tested as well.
        if (store.isNodeTombstoned(e.from) || store.isNodeTombstoned(e.to)) return;
        fn(e);
    });
}

// The same edge between other ends.
GraphEdge withEnds(const GraphEdge& e, std::string id, std::string from, std::string to) {
    return GraphEdge(std::move(id), std::move(from), std::move(to), e.type, e.properties);
}

}  // namespace

// Judges by the id alone: "tag_group_7" counts as generated, "tag_7" does not. An id shorter than
// a prefix is compared whole and simply fails to match.
bool isImportGeneratedTag(std::string_view tagId) {
    for (std::string_view prefix : {"tag_default_", "tag_group_", "tag_flor_"}) {
        if (tagId.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

QCoro::Task<void> InPlaceCarryOver::capture(StoreRef oldStore) {
    // Finishes without suspending. Subclasses write only the Now pair, which then serves both the
    // coroutine path and the direct path of the plan.
    captureNow(oldStore);
    co_return;
}

QCoro::Task<void> InPlaceCarryOver::apply(StoreRef newStore, std::optional<IdRemap> remap,
                                          CarryOverSelection selection) {
    // The new store must not be null here, whereas the captures accept a null old store.
    applyNow(*newStore, remap, selection);
    co_return;
}

// ---- Deleted records
// -----------------------------------------------------------------------------

void DeletedRecordsCarryOver::captureNow(const StoreRef& old) {
    // Clearing first makes a step reusable: a second capture does not add to the first, and a null
    // store leaves nothing to carry.
    m_nodes.clear();
    m_edges.clear();
    if (!old) return;
    old->forEachNode([&](const GraphNode& n) {
        if (old->isNodeTombstoned(n.id)) m_nodes.push_back(n);
    });
    old->forEachEdge([&](const GraphEdge& e) {
        if (e.isTombstoned()) m_edges.push_back(e);
    });
}

void DeletedRecordsCarryOver::applyNow(InMemoryGraphStore& store, const std::optional<IdRemap>&,
                                       const CarryOverSelection&) {
    // A record the new store already has under that id wins, so an old deletion does not displace
    // what the import brought. Ids are not remapped, since tombstones are kept under the ids they
    // were deleted with.
    for (const GraphNode& n : m_nodes) {
        if (!store.findNode(n.id)) store.putNodeOp(n);
    }
    for (const GraphEdge& e : m_edges) {
        if (!store.findEdge(e.id)) store.putEdgeOp(e);
    }
}

// ---- Local-only records
// --------------------------------------------------------------------------------

namespace {

// A FieldAtom aimed at a journal entry, space or message is also captured by
// JournalAndSpacesCarryOver. If both steps are in a plan, this one leaves a node that is already
// there, while the journal step upserts over it.
bool hasNoOtherStep(NodeType type) {
    return type == NodeType::SideSystem || type == NodeType::PrivacyBucket ||
           type == NodeType::FieldAtom || type == NodeType::EdgeAtom;
}

}  // namespace

void LocalOnlyRecordsCarryOver::captureNow(const StoreRef& old) {
    m_nodes.clear();
    m_edges.clear();
    if (!old) return;
    std::set<std::string, std::less<>> ids;
    old->forEachNode([&](const GraphNode& n) {
        if (!hasNoOtherStep(n.type) || old->isNodeTombstoned(n.id)) return;
        m_nodes.push_back(n);
        ids.insert(n.id);
    });
    // Without captured nodes no edge can qualify, so the scan of the whole edge set is spared.
    if (ids.empty()) return;
    old->forEachEdge([&](const GraphEdge& e) {
        // One captured end is enough. The other may be a node of any type, such as one whose id
        // the import changes, which is why applyNow translates both ends.
        if (!e.isTombstoned() && (ids.contains(e.from) || ids.contains(e.to))) m_edges.push_back(e);
    });
}

void LocalOnlyRecordsCarryOver::applyNow(InMemoryGraphStore& store,
                                         const std::optional<IdRemap>& remap,
                                         const CarryOverSelection&) {
    // Holds only the nodes this call wrote. A node already present keeps the edges the new store
    // has for it, so captured edges travel only if at least one end is in this set.
    std::set<std::string, std::less<>> carried;
    for (const GraphNode& n : m_nodes) {
        if (store.findNode(n.id)) continue;
        store.putNodeOp(n);
        carried.insert(n.id);
    }
    const auto moved = [&](const std::string& id) {
        if (!remap) return id;
        const auto it = remap->find(id);
        return it == remap->end() ? id : it->second;
    };
    for (const GraphEdge& e : m_edges) {
        // Compared by old ids, because the nodes above were put in under their old ids; the
        // translation comes after.
        if (!carried.contains(e.from) && !carried.contains(e.to)) continue;
        const std::string from = moved(e.from);
        const std::string to = moved(e.to);
        if (!isLiveIn(store, from) || !isLiveIn(store, to)) continue;
        if (from == e.from && to == e.to) {
            if (!store.findEdge(e.id)) store.putEdgeOp(e);
            continue;
        }
        // An edge with a moved end gets an id of its own: "e1" from a to m1, with m1 → m9, becomes
        // "e1_m9". If both ends moved, the new source is used. The id is the same on every run, so
        // applying again finds the edge and adds no second one.
        const std::string id = e.id + "_" + (from != e.from ? from : to);
        if (!store.findEdge(id))
            store.upsertEdge(GraphEdge(id, from, to, e.type, e.properties.copy()));
    }
}

// ---- Member nodes
// --------------------------------------------------------------------------------

void MemberNodesCarryOver::captureNow(const StoreRef& old) {
    m_members.clear();
    if (!old) return;
    for (GraphNode& n : old->nodesOfType(NodeType::Member)) m_members.emplace(n.id, std::move(n));
}

void MemberNodesCarryOver::applyNow(InMemoryGraphStore& store, const std::optional<IdRemap>&,
                                    const CarryOverSelection& selection) {
    for (const auto& [id, node] : m_members) {
        // Member ids are matched as captured, without the remap. In selected-only mode an empty
        // selection therefore restores no member.
        if (m_selectedOnly && !selection.selectedMemberIds.count(id)) continue;
        // A member the import already brought is left alone, and the edge from the system is then
        // not written either.
        if (isLiveIn(store, id)) continue;
        store.upsertNode(node);
        if (selection.systemNodeId && !selection.systemNodeId->empty()) {
            // The id is built from both ends, for example "edge_sys_s1_m4" for system s1 and
            // member m4, so a repeated run upserts the same edge.
            store.upsertEdge(GraphEdge("edge_sys_" + *selection.systemNodeId + "_" + id,
                                       *selection.systemNodeId, id, EdgeType::HasMember,
                                       graph::PropertyMap()));
        }
    }
}

// ---- Archived flags and custom field values
// --------------------------------------------------------

void ArchivedFlagsCarryOver::captureNow(const StoreRef& old) {
    m_archived.clear();
    if (!old) return;
    for (const GraphNode& n : old->nodesOfType(NodeType::Member)) {
        const Json& v = graph::valueOrNull(n.properties.json(), "archived");
        // Only a JSON boolean true counts; a missing value, the text "true" or the number 1 does
        // not.
        if (v.is_boolean() && v.get<bool>()) m_archived.insert(n.id);
    }
}

void ArchivedFlagsCarryOver::applyNow(InMemoryGraphStore& store,
                                      const std::optional<IdRemap>& remap,
                                      const CarryOverSelection&) {
    for (const std::string& id : m_archived) {
        std::string target = id;
        if (remap) {
            auto it = remap->find(id);
            // With a remap, a member it does not list has no counterpart to mark and is skipped.
            // Without one, the member is looked up under its old id.
            if (it == remap->end()) continue;
            target = it->second;
        }
        auto node = store.nodeById(target);
        if (!node || node->type != NodeType::Member) continue;
        // The changed copy replaces the node's data as a whole, so it has to start from the new
        // node's own properties to keep what the import set. The flag is only ever set here; a
        // member that was not archived before keeps what the new store says.
        Json props = node->properties.copy();
        props["archived"] = true;
        store.upsertNode(node->withData(std::move(props)));
    }
}

void CustomFieldValuesCarryOver::captureNow(const StoreRef& old) {
    m_values.clear();
    if (!old) return;
    for (const GraphNode& n : old->nodesOfType(NodeType::Member)) {
        const Json& v = graph::valueOrNull(n.properties.json(), "customFields");
        // Empty objects are left out, so a member without values does not later overwrite the new
        // store's values with nothing.
        if (v.is_object() && !v.empty()) m_values.emplace(n.id, v);
    }
}

void CustomFieldValuesCarryOver::applyNow(InMemoryGraphStore& store,
                                          const std::optional<IdRemap>& remap,
                                          const CarryOverSelection&) {
    for (const auto& [id, values] : m_values) {
        std::string target = id;
        if (remap) {
            auto it = remap->find(id);
            if (it == remap->end()) continue;
            target = it->second;
        }
        auto node = store.nodeById(target);
        if (!node || node->type != NodeType::Member) continue;
        Json props = node->properties.copy();
        // Captured values are the base. With a remap, the new member's own values win key by key:
        // captured {a:1, b:2} and own {b:9} give {a:1, b:9}. Without a remap the captured set
        // replaces the other whole, giving {a:1, b:2}.
        Json merged = values;
        if (remap) {
            // This may refer into props, so the merge has to be done before customFields is
            // assigned below.
            const Json& own = graph::valueOrNull(props, "customFields");
            if (own.is_object()) {
                for (auto it = own.begin(); it != own.end(); ++it) merged[it.key()] = *it;
            }
        }
        props["customFields"] = std::move(merged);
        store.upsertNode(node->withData(std::move(props)));
    }
}

void CustomFieldDefinitionsCarryOver::captureNow(const StoreRef& old) {
    m_definitions.clear();
    if (!old) return;
    m_definitions = old->nodesOfType(NodeType::CustomField);
}

void CustomFieldDefinitionsCarryOver::applyNow(InMemoryGraphStore& store,
                                               const std::optional<IdRemap>&,
                                               const CarryOverSelection&) {
    for (const GraphNode& n : m_definitions) {
        // FillMissing keeps a definition that is live in the new store; otherwise the captured one
        // is written over it.
        if (m_mode == CustomFieldDefinitionRestore::FillMissing && isLiveIn(store, n.id)) continue;
        store.upsertNode(n);
    }
}

// ---- Journal and spaces
// --------------------------------------------------------------------------

void JournalAndSpacesCarryOver::captureNow(const StoreRef& old) {
    m_nodes.clear();
    m_edges.clear();
    if (!old) return;
    std::unordered_set<std::string> owners;
    for (NodeType type : {NodeType::JournalEntry, NodeType::Space, NodeType::SpaceMessage}) {
        for (GraphNode& n : old->nodesOfType(type)) {
            owners.insert(n.id);
            m_nodes.push_back(std::move(n));
        }
    }
    // Needs the full set of owners, so it runs after the loop above. Field atoms aimed at any
    // other node are not taken by this step.
    for (GraphNode& n : old->nodesOfType(NodeType::FieldAtom)) {
        auto target = graph::textAt(n.properties.json(), "targetNodeId");
        if (target && owners.count(std::string(*target))) m_nodes.push_back(std::move(n));
    }
    if (owners.empty()) return;
    forEachLiveEdgeWhere(
        *old, [&](const GraphEdge& e) { return owners.count(e.from) || owners.count(e.to); },
        [&](const GraphEdge& e) { m_edges.push_back(e); });
}

void JournalAndSpacesCarryOver::applyNow(InMemoryGraphStore& store,
                                         const std::optional<IdRemap>& remap,
                                         const CarryOverSelection&) {
    for (const GraphNode& n : m_nodes) {
        // The content is rewritten only when there is both a remap and a function to do it;
        // otherwise the node goes in as captured, with any member ids inside it unchanged.
        store.upsertNode(remap && m_remapContent ? m_remapContent(n, *remap) : n);
    }
    for (const GraphEdge& e : m_edges) {
        const std::string from = remapped(remap, e.from);
        const std::string to = remapped(remap, e.to);
        if (!isLiveIn(store, from) || !isLiveIn(store, to)) continue;
        // A translated edge keeps its id here, so a repeated run upserts the same edge, and an
        // edge of that id in the new store is replaced.
        store.upsertEdge(from == e.from && to == e.to ? e : withEnds(e, e.id, from, to));
    }
}

// ---- Front history
// -------------------------------------------------------------------------------

namespace {

bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// The node closed at `atMs` when it is a live front event or a live own switch atom that nothing
// superseded, as a switch closes them; any other node as it is.
GraphNode endedAt(const GraphNode& node, int64_t atMs) {
    const Json& props = node.properties.json();
    if (node.type == NodeType::FrontEvent) {
        if (!isTrue(graph::valueOrNull(props, "isLive"))) return node;
        Json ended = node.properties.copy();
        ended["isLive"] = false;
        const auto start = graph::intAt(ended, "startTime");
        // The end is never put before the start: a start of 500 closed at 300 ends at 500. Without
        // a start time the closing time is used as it is.
        ended["endTime"] = start ? std::max(*start, atMs) : atMs;
        return node.withData(std::move(ended));
    }
    if (node.type != NodeType::TambrelSwitchAtom) return node;
    // An atom that another one superseded no longer describes the current state, so it is left
    // untouched, even if its payload still says live.
    if (!graph::valueOrNull(props, "supersededBy").is_null()) return node;
    if (!isTrue(graph::valueOrNull(graph::valueOrNull(props, "payload"), "isLive"))) return node;
    Json ended = node.properties.copy();
    // The payload is known to be an object by now, since isLive was read from it as true, so this
    // finds the existing value.
    Json& payload = ended["payload"];
    payload["isLive"] = false;
    payload["endTime"] = atMs;
    return node.withData(std::move(ended));
}

}  // namespace

void FrontEventCarryOver::captureNow(const StoreRef& old) {
    m_sources.clear();
    if (!old) return;
    m_sources = loadFrontSources(*old);
    // Without a closing time, live fronts are captured still live. With one, they are closed in
    // the captured copies only; the old store is not changed.
    if (!m_endLiveAt) return;
    for (GraphNode& node : m_sources) node = endedAt(node, *m_endLiveAt);
}

void FrontEventCarryOver::applyNow(InMemoryGraphStore& store, const std::optional<IdRemap>& remap,
                                   const CarryOverSelection&) {
    // A missing remap is passed on as nullopt, not as an empty map, so the callee can tell "no
    // translation" from "nothing listed".
    graph::rewriteFrontMemberIds(
        m_sources, store, m_dropLive,
        remap ? std::optional<std::map<std::string, std::string>>(*remap) : std::nullopt);
}

// ---- Tags
// ----------------------------------------------------------------------------------------

void TagTreeCarryOver::captureNow(const StoreRef& old) {
    m_tags.clear();
    m_edges.clear();
    if (!old) return;
    m_tags = old->nodesOfType(NodeType::Tag);
    std::unordered_set<std::string> tagIds;
    for (const GraphNode& t : m_tags) tagIds.insert(t.id);
    for (GraphEdge& e : old->liveEdges()) {
        // Takes assignments and parent links by type, and any other live edge by having a tag at
        // either end, whatever its type.
        const bool tagKind = e.type == EdgeType::TaggedWith || e.type == EdgeType::PrimaryTag ||
                             e.type == EdgeType::ChildOf;
        if (tagKind || tagIds.count(e.from) || tagIds.count(e.to)) m_edges.push_back(std::move(e));
    }
}

void TagTreeCarryOver::applyNow(InMemoryGraphStore& store, const std::optional<IdRemap>&,
                                const CarryOverSelection&) {
    // Tags go in before the edges so that the liveness test below sees them. No remap is applied:
    // an assignment survives only if its member is live in the new store under the same id.
    for (const GraphNode& t : m_tags) store.upsertNode(t);
    for (const GraphEdge& e : m_edges) {
        if (isLiveIn(store, e.from) && isLiveIn(store, e.to)) store.upsertEdge(e);
    }
}

// Keeps the store itself instead of copies. The tags and edges are read when the step is applied,
// so the old store must still hold them then.
void TagAssignmentsCarryOver::captureNow(const StoreRef& old) { m_old = old; }

void TagAssignmentsCarryOver::applyNow(InMemoryGraphStore& store,
                                       const std::optional<IdRemap>& remapArg,
                                       const CarryOverSelection& selection) {
    if (!m_old) return;
    const InMemoryGraphStore& old = *m_old;
    // Without a remap the map is empty and no assignment moves; the user's own tags, their parents
    // and the links between them are still carried.
    const IdRemap remap = remapArg.value_or(IdRemap{});
    auto tagOf = [&](const std::string& id) -> std::optional<GraphNode> {
        auto n = old.nodeById(id);
        if (!n || n->type != NodeType::Tag) return std::nullopt;
        return n;
    };
    auto carries = [&](const GraphEdge& e) {
        // An assignment to an import-generated tag counts only for a selected member, matched by
        // its old id. Assignments to the user's own tags pass regardless of the selection.
        return !isImportGeneratedTag(e.to) || selection.selectedMemberIds.count(e.from) > 0;
    };
    // The tags to carry: the user's own, those assigned to members that have a new id, and
    // every parent of those.
    std::set<std::string> carried;
    std::deque<std::string> work;
    auto add = [&](const std::string& id) {
        // Only the first insertion queues an id, so shared parents are visited once and a loop of
        // parents still ends.
        if (carried.insert(id).second) work.push_back(id);
    };
    for (const GraphNode& t : old.nodesOfType(NodeType::Tag)) {
        if (!isImportGeneratedTag(t.id)) add(t.id);
    }
    std::vector<GraphEdge> edges;
    forEachLiveEdgeWhere(
        old,
        [](const GraphEdge& e) {
            return e.type == EdgeType::TaggedWith || e.type == EdgeType::PrimaryTag ||
                   e.type == EdgeType::ChildOf;
        },
        [&](const GraphEdge& e) { edges.push_back(e); });
    for (const GraphEdge& e : edges) {
        if (e.type != EdgeType::TaggedWith && e.type != EdgeType::PrimaryTag) continue;
        // Brings in generated tags that a remapped, selected member uses. The user's own tags are
        // in the set already.
        if (remap.count(e.from) && carries(e)) add(e.to);
    }
    // Climbs the parent chain: if only C was added, with parent B, whose parent is A, then B and A
    // follow. An id that is missing or is not a tag ends its chain here and is passed over again
    // when the tags are written.
    while (!work.empty()) {
        const std::string id = work.front();
        work.pop_front();
        auto tag = tagOf(id);
        if (!tag) continue;
        auto parent = graph::textAt(tag->properties.json(), "parentId");
        if (parent) add(std::string(*parent));
    }
    for (const std::string& id : carried) {
        auto tag = tagOf(id);
        // A tag the new store already has live under that id is kept as it is there.
        if (tag && !isLiveIn(store, id)) store.upsertNode(*tag);
    }
    for (const GraphEdge& e : edges) {
        if (e.type == EdgeType::ChildOf) {
            // Both ends are tags, whose ids do not change, so the link is written as captured.
            if (carried.count(e.from) && carried.count(e.to)) store.upsertEdge(e);
            continue;
        }
        if (e.type != EdgeType::TaggedWith && e.type != EdgeType::PrimaryTag) continue;
        auto m = remap.find(e.from);
        if (!carried.count(e.to) || m == remap.end() || !carries(e)) continue;
        const std::string& member = m->second;
        if (e.type == EdgeType::PrimaryTag) {
            // The captured choice replaces the member's primary tag in the new store. The old
            // edges must go before the upsert, since the same test would also delete the new one.
            store.deleteEdgesWhere([&](const GraphEdge& x) {
                return x.type == EdgeType::PrimaryTag && x.from == member;
            });
        }
        // Built from type, member and tag, so if two old members map to the same new one, their
        // equal assignments meet in one edge.
        const std::string id = std::string(graph::edgeTypeName(e.type)) + "_" + member + "_" + e.to;
        store.upsertEdge(GraphEdge(id, member, e.to, e.type, graph::PropertyMap()));
    }
}

// ---- Groups, custom fronts and lineage
// -----------------------------------------------------------

void GroupsAndLineageCarryOver::captureNow(const StoreRef& old) {
    m_nodes.clear();
    m_edges.clear();
    if (!old) return;
    std::unordered_set<std::string> ids;
    for (NodeType type : {NodeType::CustomFront, NodeType::Group}) {
        for (GraphNode& n : old->nodesOfType(type)) {
            ids.insert(n.id);
            m_nodes.push_back(std::move(n));
        }
    }
    forEachLiveEdgeWhere(
        *old,
        [&](const GraphEdge& e) {
            // Group edges count only if they touch a captured node. Lineage edges are taken
            // wherever they lead, as they may join members that this step does not capture.
            const bool group =
                e.type == EdgeType::InGroup && (ids.count(e.from) || ids.count(e.to));
            return group || isLineageEdge(e.type);
        },
        [&](const GraphEdge& e) { m_edges.push_back(e); });
}

void GroupsAndLineageCarryOver::applyNow(InMemoryGraphStore& store,
                                         const std::optional<IdRemap>& remap,
                                         const CarryOverSelection&) {
    for (const GraphNode& n : m_nodes) {
        // A group or custom front that is live in the new store wins over the captured one.
        if (isLiveIn(store, n.id)) continue;
        const Json& props = n.properties.json();
        const Json& list = graph::valueOrNull(props, "memberIds");
        if (n.type == NodeType::CustomFront && list.is_array()) {
            Json copy = n.properties.copy();
            Json ids = Json::array();
            // The list is rebuilt in order, and entries that are not strings are dropped: ["a", 5,
            // "b"] with a → x becomes ["x", "b"].
            for (const Json& v : list) {
                if (v.is_string()) ids.push_back(remapped(remap, v.get<std::string>()));
            }
            copy["memberIds"] = std::move(ids);
            if (auto primary = graph::textAt(props, "primaryMemberId")) {
                copy["primaryMemberId"] = remapped(remap, std::string(*primary));
            }
            store.upsertNode(n.withData(std::move(copy)));
        } else {
            store.upsertNode(n);
        }
    }
    for (const GraphEdge& e : m_edges) {
        const std::string from = remapped(remap, e.from);
        const std::string to = remapped(remap, e.to);
        if (!isLiveIn(store, from) || !isLiveIn(store, to)) continue;
        // Compared by type and ends rather than by id, because the new store may hold the same
        // relation under another id.
        bool duplicate = false;
        for (const GraphEdge& x : store.liveEdgesFrom(from, e.type)) {
            if (x.to == to) duplicate = true;
        }
        if (duplicate) continue;
        std::string id;
        // A lineage id is derived from the relation and both ends, so it has to be made anew from
        // the translated ones. Other edges keep their id while their ends are unchanged; otherwise
        // the source is appended, as in "g1" → "g1_m7" for source m7.
        if (auto relation = graph::lineageRelationOf(e.type)) {
            id = graph::lineageEdgeId(*relation, from, to);
        } else if (from == e.from && to == e.to) {
            id = e.id;
        } else {
            id = e.id + "_" + from;
        }
        store.upsertEdge(withEnds(e, std::move(id), from, to));
    }
}

// ---- Avatars
// -------------------------------------------------------------------------------------

QCoro::Task<void> AvatarChangeTracker::capture(StoreRef old) {
    m_urls.clear();
    // Without a collecting function the list stays empty, as it does for a null store; apply then
    // still runs if m_forget is set.
    if (old && m_collect) m_urls = m_collect(*old);
    co_return;
}

QCoro::Task<void> AvatarChangeTracker::apply(StoreRef store, std::optional<IdRemap>,
                                             CarryOverSelection) {
    if (!m_forget) co_return;
    auto forgetting = m_forget(m_urls, std::move(store), m_skipWhenEmpty);
    co_await std::move(forgetting);
}

// ---- The plan
// -----------------------------------------------------------------------------------

QCoro::Task<void> LocalDataCarryOverPlan::capture(StoreRef oldStore) {
    // Each step finishes before the next begins.
    for (const auto& step : m_steps) co_await step->capture(oldStore);
}

QCoro::Task<void> LocalDataCarryOverPlan::restoreInto(StoreRef newStore,
                                                      std::optional<IdRemap> remap,
                                                      CarryOverRestoreOptions options) {
    // The steps run one after another, so nodes placed by an earlier step are there when a later
    // one tests the ends of its edges. Store, remap and options are passed anew to each step, as
    // apply takes them by value.
    for (const auto& step : m_steps) co_await step->apply(newStore, remap, options);
}

bool LocalDataCarryOverPlan::runsInPlace() const {
    // A plan without steps passes too, and its direct calls then do nothing.
    return std::all_of(m_steps.begin(), m_steps.end(),
                       [](const auto& step) { return step->inPlace() != nullptr; });
}

void LocalDataCarryOverPlan::captureNow(const StoreRef& oldStore) {
    // Call this and restoreIntoNow only if runsInPlace() is true: inPlace() is used here without a
    // null test.
    for (const auto& step : m_steps) step->inPlace()->captureNow(oldStore);
}

void LocalDataCarryOverPlan::restoreIntoNow(InMemoryGraphStore& newStore,
                                            const std::optional<IdRemap>& remap,
                                            const CarryOverRestoreOptions& options) {
    for (const auto& step : m_steps) step->inPlace()->applyNow(newStore, remap, options);
}

QCoro::Task<LocalDataCarryOverPlan> captureLocalDataCarryOver(StoreRef oldStore,
                                                              CarryOverSteps steps) {
    LocalDataCarryOverPlan plan(std::move(steps));
    // The capture is awaited before the plan is handed over, so the caller receives one that is
    // ready to restore.
    co_await plan.capture(std::move(oldStore));
    co_return plan;
}

// ---- The system node across a PluralKit re-import -----------------------------------------------

GraphNode carrySystemNodeIntoImport(const GraphNode& imported, const GraphNode& previous,
                                    bool preserveLocalEdits, bool applyImportedProfile,
                                    const PkFieldMerge& merge) {
    // The previous properties are the base and the imported node supplies the rest, so properties
    // the import does not mention survive.
    const Json& w = imported.properties.json();
    Json props = previous.properties.copy();
    if (applyImportedProfile && merge.applyPkFields) {
        Json values = Json::object();
        for (const char* key :
             {"username", "desc", "avatarUrl", "avatarUuid", "localAvatarPath", "color"}) {
            const Json& v = graph::valueOrNull(w, key);
            // A field the import lacks is handed to the merge as an empty text, so all six keys
            // are present in values.
            values[key] = v.is_null() ? Json("") : v;
        }
        props = merge.applyPkFields(props, values);
    }
    auto pkText = graph::textAt(w, "pkSystemId");
    // Runs whatever the two flags say. An imported id that is missing or cannot be parsed leaves
    // the previous one in place.
    if (auto parsed =
            graph::pkIdParse(pkText ? std::optional<std::string_view>(*pkText) : std::nullopt)) {
        props["pkSystemId"] = parsed->value;
    }
    // Comes last, so that the merge sees the properties after the profile fields and the id have
    // been written, next to the untouched previous ones.
    if (preserveLocalEdits && merge.keepLocallyEditedFields) {
        props = merge.keepLocallyEditedFields({"pkSystemId"}, previous.properties.json(), props);
    }
    return imported.withData(std::move(props));
}

}  // namespace tambrel::fronts
