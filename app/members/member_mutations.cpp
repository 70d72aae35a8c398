/*
 * Changes a member together with the records that refer to it, as undoable steps on one system's
 * store. The store work of a step runs inside the task given to runUndoable, which edits copies of
 * node properties, writes them back and ends with the scope's save. Checks made before the step
 * keep an impossible request from recording anything. Unfusing from a profile chains two
 * operations, the unfuse and then a front switch, so it needs what it reads from the lineage
 * before the first one runs.
 */
#include "members/member_mutations.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "fronts/front_pushes.h"
#include "fronts/front_queries.h"
#include "fronts/front_service.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/json_value.h"
#include "graph/member_lineage.h"
#include "history/member_transfer.h"
#include "history/undo_recording.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"

namespace tambrel::members {

namespace {

using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;

// The list without every occurrence of the id; false when it held none. Non-text elements stay.
bool dropId(Json& list, const std::string& memberId) {
    // A value that is no list counts as not naming the member, so the callers leave the record as
    // it is.
    if (!list.is_array()) return false;
    const auto before = list.size();
    Json kept = Json::array();
    for (const Json& element : list) {
        // The type is tested first because get_ref may only be asked for a string where the
        // element holds one.
        if (element.is_string() && element.get_ref<const std::string&>() == memberId) continue;
        kept.push_back(element);
    }
    if (kept.size() == before) return false;
    list = std::move(kept);
    return true;
}

// What detaching does to one node: nothing, rewrite it with new properties, or delete it.
struct Detach {
    enum class Kind { Keep, Rewrite, Delete } kind = Kind::Keep;
    Json properties;
};

// Works on a copy of the list and answers what to do, leaving the store alone. For "gone",
// ["gone","stay"] becomes ["stay"] with "isCoFront" false, while ["gone"] becomes a deletion.
Detach detachFrontEvent(const GraphNode& node, const std::string& memberId) {
    const Json* ids = node.properties.find("memberIds");
    if (ids == nullptr) return {};
    Json list = *ids;
    if (!dropId(list, memberId)) return {};
    if (list.empty()) return {Detach::Kind::Delete, {}};
    Json props = node.properties.copy();
    // The co-front mark follows the members that are left.
    if (props.contains("isCoFront")) graph::setKey(props, "isCoFront", list.size() > 1);
    // The list is moved from here, so its size has to be read for the co-front mark before this
    // line.
    graph::setKey(props, "memberIds", std::move(list));
    return {Detach::Kind::Rewrite, std::move(props)};
}

// Runs on nodes of other types than front events, whatever their type, and goes by the shape of
// "payload" alone. A "member" that matches decides first: the node is deleted without a look at
// "memberIds".
Detach detachPayload(const GraphNode& node, const std::string& memberId) {
    const Json* payload = node.properties.find("payload");
    if (payload == nullptr || !payload->is_object()) return {};
    if (const Json* member = graph::findKey(*payload, "member");
        member != nullptr && member->is_string() &&
        member->get_ref<const std::string&>() == memberId) {
        return {Detach::Kind::Delete, {}};
    }
    const Json* ids = graph::findKey(*payload, "memberIds");
    if (ids == nullptr) return {};
    Json list = *ids;
    if (!dropId(list, memberId)) return {};
    if (list.empty()) return {Detach::Kind::Delete, {}};
    Json props = node.properties.copy();
    // The payload is nested in the properties, so both levels are copied: the shorter list goes
    // into the new payload, and that into the new properties.
    Json newPayload = *payload;
    graph::setKey(newPayload, "memberIds", std::move(list));
    graph::setKey(props, "payload", std::move(newPayload));
    return {Detach::Kind::Rewrite, std::move(props)};
}

// The front service that switches the scope's system: the notifier's own for the active system
// (it carries the pushes to the outside services), else one over the scope kept for one switch.
struct ScopedFronts {
    // Members are built in the order they are declared, not in the order written here, so target,
    // pushes and deviceIds exist before the service is given them. Keep service last; it is then
    // also destroyed first.
    ScopedFronts(systems::SyncScope scope, const Clock& clock,
                 std::shared_ptr<graph::DeviceIdentity> ids)
        : target(std::move(scope)),
          deviceIds(std::move(ids)),
          service(target, pushes, clock, deviceIds.get()) {}
    fronts::SyncScopeFrontTarget target;
    fronts::NoOpFrontPushes pushes;
    // Holds the identity that the service is given as a bare pointer.
    std::shared_ptr<graph::DeviceIdentity> deviceIds;
    fronts::FrontService service;
};

}  // namespace

// Works in two passes: the walk only collects a copy of each affected node with its change, and
// the loop after it writes. The store is therefore not modified while forEachNode is going over
// it.
void detachMemberFromRecords(InMemoryGraphStore& store, const std::string& memberId) {
    std::vector<std::pair<GraphNode, Detach>> changes;
    store.forEachNode([&](const GraphNode& node) {
        if (node.isTombstoned()) return;
        Detach change = node.type == NodeType::FrontEvent ? detachFrontEvent(node, memberId)
                                                          : detachPayload(node, memberId);
        // A custom front names its lead directly in its properties and not in a payload, so it is
        // looked at only when the payload check found nothing to do.
        if (change.kind == Detach::Kind::Keep && node.type == NodeType::Member) {
            const Json& props = node.properties.json();
            const auto primary = graph::textAt(props, "primaryMemberId");
            if (graph::memberKindOf(props) == graph::MemberKind::CustomFront && primary &&
                *primary == memberId) {
                Json rewritten = node.properties.copy();
                // The key stays with an empty text, so the custom front itself survives the loss
                // of its lead.
                graph::setKey(rewritten, "primaryMemberId", "");
                change = {Detach::Kind::Rewrite, std::move(rewritten)};
            }
        }
        if (change.kind != Detach::Kind::Keep) changes.emplace_back(node, std::move(change));
    });
    for (auto& [node, change] : changes) {
        if (change.kind == Detach::Kind::Delete) {
            store.deleteNode(node.id);
        } else {
            store.upsertNode(node.withData(std::move(change.properties)));
        }
    }
}

QCoro::Task<void> deleteMember(systems::SyncScope scope, std::string memberId) {
    // Tested before runUndoable so that no empty step is recorded; the step fetches the store
    // again for itself when it runs.
    if (!scope.activeStore()) co_return;
    auto step = history::runUndoable<void>(
        [scope, memberId]() -> QCoro::Task<void> {
            systems::StoreRef store = scope.activeStore();
            if (!store) co_return;
            // Detaching comes before the deletion and inside the same step, so one undo brings
            // back the member and the records that named it.
            detachMemberFromRecords(*store, memberId);
            store->deleteNode(memberId);
            auto save = scope.saveStore(store);
            co_await std::move(save);
        },
        "delete member", scope);
    co_await std::move(step);
}

QCoro::Task<void> setMemberArchived(systems::SyncScope scope, std::string memberId, bool archived) {
    systems::StoreRef store = scope.activeStore();
    if (!store) co_return;
    // Looked up outside the step, since a missing id or a node of another type, such as a tag,
    // must not leave a step on the undo stack.
    const auto found = store->nodeById(memberId);
    if (!found || found->type != NodeType::Member) co_return;
    auto step = history::runUndoable<void>(
        [scope, store, memberId, archived]() -> QCoro::Task<void> {
            // Read again inside the step, so the flag is set on the properties as they are then
            // and not on the earlier copy.
            const auto node = store->nodeById(memberId);
            if (!node) co_return;
            Json props = node->properties.copy();
            graph::setKey(props, "archived", archived);
            store->upsertNode(node->withData(std::move(props)));
            auto save = scope.saveStore(store);
            co_await std::move(save);
        },
        archived ? "archive member" : "unarchive member", scope);
    co_await std::move(step);
}

QCoro::Task<void> unfuseMember(systems::SyncScope scope, std::string memberId) {
    if (!scope.activeStore()) co_return;
    // Read once, so that all links ended by this unfuse carry the same instant.
    const int64_t nowMs = scope.ref().read(systems::clockProvider)->nowMs();
    auto step = history::runUndoable<void>(
        [scope, memberId, nowMs]() -> QCoro::Task<void> {
            systems::StoreRef store = scope.activeStore();
            if (!store) co_return;
            const auto parts = graph::buildLineageEdgeIndex(*store).related(
                memberId, graph::LineageRelation::FusedFrom);
            for (const std::string& part : parts) {
                const std::string edgeId =
                    graph::lineageEdgeId(graph::LineageRelation::FusedFrom, memberId, part);
                const graph::GraphEdge* edge = store->findEdge(edgeId);
                if (edge == nullptr || edge->properties.isTombstoned()) continue;
                auto link = graph::LineageLink::fromEdge(*edge);
                // A link that has already ended is skipped, which keeps its earlier endedAt.
                if (!link || !link->active) continue;
                link->active = false;
                link->endedAt = graph::instantFromEpochMs(nowMs);
                store->upsertEdge(link->toEdge());
            }
            // A fusion without a live node still has its links ended and saved; only the archiving
            // is left out.
            if (const auto fusion = store->nodeById(memberId)) {
                Json props = fusion->properties.copy();
                graph::setKey(props, "archived", true);
                store->upsertNode(fusion->withData(std::move(props)));
            }
            auto save = scope.saveStore(store);
            co_await std::move(save);
        },
        "unfuse", scope);
    co_await std::move(step);
}

QCoro::Task<void> unfuseFromProfile(systems::SyncNotifier& notifier, systems::SyncScope scope,
                                    std::string memberId) {
    // The parts have to be collected before the unfuse: it ends the fusedFrom links, and related()
    // then no longer gives them.
    const systems::StoreRef store = scope.activeStore();
    std::vector<std::string> parts;
    if (store) {
        parts = graph::buildLineageEdgeIndex(*store).related(memberId,
                                                             graph::LineageRelation::FusedFrom);
    }
    auto unfuse = unfuseMember(scope, memberId);
    co_await std::move(unfuse);
    if (!store) co_return;
    const std::vector<std::string> fronters = fronts::liveFrontMemberIds(*store);
    // A fusion that is not fronting leaves the front alone, so only the "unfuse" step is recorded.
    if (std::find(fronters.begin(), fronters.end(), memberId) == fronters.end()) co_return;
    std::vector<std::string> next;
    for (const std::string& id : fronters) {
        if (id != memberId) next.push_back(id);
    }
    // With fronters [f, p2] and parts [p1, p2], next starts as [p2]; p1 is appended and p2 is not
    // repeated, giving [p2, p1].
    for (const std::string& part : parts) {
        if (std::find(next.begin(), next.end(), part) == next.end()) next.push_back(part);
    }
    if (!scope.isForeignAddress()) {
        auto frontService = notifier.frontService();
        auto change = frontService->setFront(std::move(next));
        co_await std::move(change);
        co_return;
    }
    const Clock* clock = scope.ref().read(systems::clockProvider);
    // Held by this coroutine across both waits below, so the service and the target it was given
    // outlive the switch.
    auto own = std::make_shared<ScopedFronts>(scope, *clock,
                                              scope.ref().read(systems::deviceIdentityProvider));
    auto change = own->service.setFront(std::move(next));
    co_await std::move(change);
    // Waited for before own is released, since the pushes belong to its service.
    auto pushed = own->service.pendingPushes();
    co_await std::move(pushed);
}

QCoro::Task<std::optional<std::string>> copyMemberIntoSystemFromCard(
    std::shared_ptr<systems::MemberService> service, std::string memberId,
    systems::WillowAddress target) {
    // The source address is resolved at the time of the call, so a service whose system is no
    // longer there answers none before any copying starts.
    const std::optional<systems::WillowAddress> source = service->scope().address();
    if (!source) co_return std::nullopt;
    auto copy =
        history::copyMemberToSystem(service, std::move(memberId), *source, std::move(target));
    co_return co_await std::move(copy);
}

}  // namespace tambrel::members
