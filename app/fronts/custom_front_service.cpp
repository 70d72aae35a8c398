/*
 * Creates custom fronts as member nodes, brings their contains links in line with a list of
 * members, and lists them back from the store. A save runs as one undoable step that writes the
 * node, its system edge and its links and then saves the store; the create-and-front action waits
 * for that before it asks the front service to switch. Listing combines each node with the members
 * found through an index of lineage edges.
 */
#include "fronts/custom_front_service.h"

#include <algorithm>
#include <unordered_set>

#include "core/clock.h"
#include "core/errors.h"
#include "fronts/front_service.h"
#include "graph/member_lineage.h"
#include "graph/random_id.h"

namespace tambrel::fronts {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::LineageLink;
using graph::LineageRelation;
using graph::NodeType;

// Works in two passes: the first walks the live contains edges, noting those still wanted and
// ending the others, and the second starts a link for each wanted id not noted. If cf holds a and
// b and is given {b, c, cf}, b stays untouched, a is ended and c is started.
void setContainedMembers(graph::InMemoryGraphStore& store, std::string_view nodeId,
                         const std::vector<std::string>& memberIds, graph::Instant now) {
    std::vector<std::string> wanted;
    std::unordered_set<std::string> wantedSet;
    for (const std::string& id : memberIds) {
        // The vector keeps the caller's order for writing new links, and the set answers lookups
        // and rejects repeats. Without the first test a node could contain itself.
        if (id != nodeId && wantedSet.insert(id).second) wanted.push_back(id);
    }
    std::unordered_set<std::string> linked;
    for (const GraphEdge& edge : store.liveEdgesFrom(nodeId, EdgeType::Contains)) {
        auto link = LineageLink::fromEdge(edge);
        // An ended link is not counted as linked, so a listed member that has only such a link
        // gets a new active one in the second pass.
        if (!link || !link->active) continue;
        if (wantedSet.contains(link->to)) {
            linked.insert(link->to);
            continue;
        }
        link->active = false;
        link->endedAt = now;
        GraphEdge ended = link->toEdge();
        // Rewrite the very edge, whatever form of id an older writer gave it.
        ended.id = edge.id;
        store.upsertEdge(ended);
    }
    for (const std::string& id : wanted) {
        if (linked.contains(id)) continue;
        LineageLink link;
        link.relation = LineageRelation::Contains;
        link.from = std::string(nodeId);
        link.to = id;
        link.startedAt = now;
        link.active = true;
        store.upsertEdge(link.toEdge());
    }
}

QCoro::Task<graph::CustomFront> saveCustomFront(FrontTarget& target, const Clock& clock,
                                                std::string name,
                                                std::optional<std::string> description,
                                                std::vector<std::string> memberIds,
                                                std::optional<std::string> primaryMemberId) {
    const StoreRef store = target.activeStore();
    if (!store)
        throw StateError(QStringLiteral("No active graph store, cannot save custom front."));
    // Read once, so the id and the link starts agree: at 5000 ms the id begins "cf_local_5_" and
    // the links start at 5000.
    const int64_t nowMs = clock.nowMs();
    // The id starts with the creation time in seconds, as ids of other devices do, and ends in
    // a random part: two custom fronts made within one second, here or on another device, must
    // never share an id. A clash with a stored node is redrawn rather than overwritten.
    const std::string stem = "cf_local_" + std::to_string(nowMs / 1000) + "_";
    std::string id = stem + graph::newUuidV4();
    while (store->findNode(id) != nullptr) id = stem + graph::newUuidV4();

    // The lambda refers to this coroutine's parameters, so they must stay intact until runUndoable
    // has been awaited. That is why they are moved into the result only afterwards.
    auto step = [&target, store, id, nowMs, &name, &description, &memberIds,
                 &primaryMemberId]() -> QCoro::Task<void> {
        Json props = Json::object();
        props["name"] = name;
        // customFrontsOf picks nodes by this kind; without it the node would be listed as no
        // custom front.
        props["kind"] = "customFront";
        props["leavesFront"] = true;
        props["desc"] = description.value_or("");
        props["color"] = "";
        props["primaryMemberId"] = primaryMemberId ? Json(*primaryMemberId) : Json();
        props["archived"] = false;
        props["tambrelId"] = graph::newUuidV4();
        store->upsertNode(GraphNode(id, NodeType::Member, std::move(props)));
        if (auto system = store->systemNode()) {
            store->upsertEdge(GraphEdge("edge_hm_" + system->id + "_" + id, system->id, id,
                                        EdgeType::HasMember, Json::object()));
        }
        setContainedMembers(*store, id, memberIds, graph::instantFromEpochMs(nowMs));
        auto save = target.saveStore(store);
        co_await std::move(save);
    };
    auto undoable = target.runUndoable(step, "save custom front");
    co_await std::move(undoable);

    // Built from the arguments, not read back from the store. Given {a, b, a} it returns all three
    // ids although only two links exist, and a missing description stays empty here while the node
    // stores "".
    graph::CustomFront front;
    front.id = id;
    front.name = std::move(name);
    front.memberIds = std::move(memberIds);
    front.primaryMemberId = std::move(primaryMemberId);
    front.description = std::move(description);
    front.leavesFront = true;
    co_return front;
}

QCoro::Task<void> createAndFrontCustomFront(FrontTarget& target, FrontService& service,
                                            const Clock& clock, std::string name,
                                            std::optional<std::string> description,
                                            std::vector<std::string> memberIds,
                                            std::optional<std::string> primaryMemberId) {
    auto save = saveCustomFront(target, clock, std::move(name), std::move(description),
                                std::move(memberIds), std::move(primaryMemberId));
    const graph::CustomFront front = co_await std::move(save);
    // Reached only when the save succeeded, since a failure leaves at the await above. The switch
    // is not part of the save's step: if it fails, the new custom front is already stored.
    auto switchTask = service.setFront({front.id});
    co_await std::move(switchTask);
}

std::vector<graph::CustomFront> customFrontsOf(const graph::InMemoryGraphStore& store) {
    std::vector<graph::CustomFront> out;
    std::optional<graph::LineageEdgeIndex> index;
    for (const GraphNode& node : store.nodesOfType(NodeType::Member)) {
        if (graph::memberKindOf(node.properties.json()) != graph::MemberKind::CustomFront) continue;
        // Built at the first custom front and reused for the rest, so a store without custom
        // fronts never pays for indexing its edges.
        if (!index) index.emplace(graph::buildLineageEdgeIndex(store));
        out.push_back(
            graph::customFrontFromNode(node, index->related(node.id, LineageRelation::Contains)));
    }
    return out;
}

QCoro::Task<std::vector<graph::CustomFront>> buildAllCustomFronts(state::Ref ref) {
    // The value is not used; the watch makes the listing depend on the graph version as well as on
    // the store.
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::vector<graph::CustomFront>{};
    co_return customFrontsOf(*store);
}

const state::AsyncProvider<std::vector<graph::CustomFront>> allCustomFrontsProvider{
    "allCustomFrontsProvider",
    buildAllCustomFronts,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

}  // namespace tambrel::fronts
