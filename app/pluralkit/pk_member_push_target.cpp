/*
 * Carries local member changes out to PluralKit and to the companion instances, and links local
 * members that PluralKit does not have yet. The push target is bound to one system address, or to
 * none, and looks up token and store afresh on each call. An update or creation builds its body
 * from local fields, awaits the request, and then notes the write with the echo guard. The bulk
 * push selects unlinked members, creates them one by one through a target, writes the returned ids
 * into the store and saves once at the end. Because requests suspend, nodes are read again before
 * they are written.
 */
#include "pluralkit/pk_member_push_target.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/net/api_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/member.h"
#include "graph/pk_id.h"
#include "pluralkit/pk_member_fields.h"
#include "pluralkit/pk_reconcile.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/tallowquill_member_push.h"
#include "systems/clock_provider.h"
#include "systems/member_service.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

using graph::GraphNode;
using graph::NodeType;

namespace {

// The live member node linked to the PluralKit id, none when no member carries it.
std::optional<GraphNode> memberWithPkId(const graph::InMemoryGraphStore& store,
                                        const std::string& pkId) {
    // Both ids are compacted before comparing, so differences in spelling that compacting removes
    // do not hide a match. The first match wins and is returned as a copy.
    const std::string wanted = graph::compactPkId(pkId);
    for (const GraphNode& node : store.nodesOfType(NodeType::Member)) {
        const auto id = graph::textAt(node.properties.json(), "pkId");
        if (id && graph::compactPkId(*id) == wanted) return node;
    }
    return std::nullopt;
}

}  // namespace

PkMemberPushTarget::PkMemberPushTarget(state::Ref ref,
                                       std::optional<systems::WillowAddress> address)
    : m_ref(std::move(ref)), m_address(std::move(address)) {}

// A missing lookup, a lookup without a function and an empty token all come back as none, so
// callers need a single check.
std::optional<std::string> PkMemberPushTarget::token() {
    const auto lookup = m_ref.read(systems::pkConnectionLookupProvider);
    if (!lookup || !lookup->tokenFor) return std::nullopt;
    auto found = lookup->tokenFor(m_address);
    if (found && found->empty()) return std::nullopt;
    return found;
}

systems::StoreRef PkMemberPushTarget::store() {
    return m_ref.notifier(systems::syncNotifierProvider).scopeFor(m_address).activeStore();
}

std::shared_ptr<systems::PkEchoGuard> PkMemberPushTarget::echoGuard() {
    const std::optional<systems::WillowAddress> address =
        m_ref.notifier(systems::syncNotifierProvider).scopeFor(m_address).address();
    // No address means no guard; callers must test for null.
    if (!address) return nullptr;
    return m_ref.notifier(systems::syncNotifierProvider).echoGuardFor(*address);
}

QCoro::Task<void> PkMemberPushTarget::updatePkMember(std::string pkId, Json patch) {
    const auto key = token();
    if (!key) co_return;
    const systems::StoreRef members = store();
    // A patch is still sent when no local member carries the id; only the echo note and the sync
    // stamp are then skipped.
    const std::optional<GraphNode> member = members ? memberWithPkId(*members, pkId) : std::nullopt;
    // Either description changed: the body takes the one the member sends, as the store holds
    // it after the save.
    Json source = patch;
    // Both descriptions are taken from the store because a patch with one of them can't show which
    // one wins. For {"pkDesc":""} on a member whose "desc" is "Hi", the body must carry "Hi"; from
    // the patch alone it would have no description.
    if (member && (patch.contains("desc") || patch.contains("pkDesc"))) {
        const Json& props = member->properties.json();
        for (const char* field : {"desc", "pkDesc"}) {
            if (const Json* value = graph::findKey(props, field)) source[field] = *value;
        }
    }
    const Json body = buildPkMemberBody(source);
    // A patch holding only local keys, such as "archived", maps to nothing, so no request is made.
    if (body.empty()) co_return;
    ClosingApiClient<PkApiClient> push{m_ref.read(pkClientMakerProvider)(*key)};
    auto patching = push.client->updateMember(pkId, body);
    (void)co_await std::move(patching);
    // Reached only when the update did not throw, so a failed request leaves neither an echo note
    // nor a stamp.
    if (member) {
        if (const auto uuid = graph::textAt(member->properties.json(), "pkUuid");
            uuid && !uuid->empty()) {
            if (const auto guard = echoGuard()) {
                guard->noteWriteWithFields(systems::PkWriteKind::Member, std::string(*uuid), body);
            }
        }
    }
    if (!members || !member) co_return;
    // The member may have been edited or deleted during the request. Stamping the earlier copy
    // would undo such edits or bring a deleted member back.
    const auto now = members->nodeById(member->id);
    if (!now || now->isTombstoned()) co_return;
    Json stamped = now->properties.json();
    stamped["last_synced_at_millis"] = m_ref.read(systems::clockProvider)->nowMs();
    members->upsertNode(GraphNode(member->id, NodeType::Member, std::move(stamped)));
}

// Needs no PluralKit token, only a stored member; without one it does nothing.
QCoro::Task<void> PkMemberPushTarget::writeCompanionAlter(std::string memberId, Json patch,
                                                          Json instanceValues) {
    const systems::StoreRef members = store();
    const auto member = members ? members->nodeById(memberId) : std::nullopt;
    if (!member) co_return;
    std::map<TallowquillInstanceId, Json> values;
    for (const TallowquillInstanceId kind :
         {TallowquillInstanceId::MossVane, TallowquillInstanceId::Upstream}) {
        // Values are keyed by the instance's name. An instance with no entry, or one that is not
        // an object, is left out of the map.
        const Json* found = graph::findKey(instanceValues, fronts::nameOf(kind));
        if (found != nullptr && found->is_object()) values[kind] = *found;
    }
    auto pushing = pushMemberToTallowquillInstances(
        m_ref.read(tallowQuillInstancesProvider), m_ref.notifier(tallowQuillAlterWriteLogProvider),
        patch, member->properties.json(), std::move(values));
    (void)co_await std::move(pushing);
}

QCoro::Task<std::string> PkMemberPushTarget::createPkMember(Json fields) {
    const auto key = token();
    // Throws where `updatePkMember` returns quietly, since the caller expects an id back.
    if (!key) throw StateError(QStringLiteral("No PluralKit token for this system."));
    ClosingApiClient<PkApiClient> push{m_ref.read(pkClientMakerProvider)(*key)};
    auto creating = push.client->createMember(buildPkMemberBody(fields));
    const PkMember created = co_await std::move(creating);
    // The uuid is known only from PluralKit's answer, so the write can't be noted before the
    // request.
    if (!created.uuid.empty()) {
        if (const auto guard = echoGuard())
            guard->noteWrite(systems::PkWriteKind::Member, created.uuid);
    }
    // The local node is not touched here; storing the id is left to the caller.
    std::string id = created.id.compact();
    co_return id;
}

std::shared_ptr<members::MemberPushTarget> PkMemberPushTarget::forSystem(
    const std::optional<systems::WillowAddress>& address) {
    // Gives a new target with the same ref and leaves this one's address as it was.
    return std::make_shared<PkMemberPushTarget>(m_ref, address);
}

QCoro::Task<PkMemberPushResult> pushLocalOnlyMembersToPk(
    state::Container& container, std::optional<systems::WillowAddress> address) {
    PkMemberPushResult result;
    // The address is settled before the first suspension, so a change of active system midway does
    // not redirect the rest of the push.
    if (!address) address = container.read(systems::systemRegistryProvider)->activeAddress();
    if (!address) co_return result;
    const systems::StoreRef store =
        container.read(systems::systemRegistryProvider)->storeFor(*address);
    const auto lookup = container.read(systems::pkConnectionLookupProvider);
    const auto token = lookup && lookup->tokenFor ? lookup->tokenFor(address) : std::nullopt;
    const PreferenceStore* preferences = container.read(preferenceStoreProvider);
    // These exits leave `connected` false; every return below has it true.
    if (!store || !token || token->empty() || preferences == nullptr ||
        !isPkWritebackEnabled(*preferences, address->key())) {
        co_return result;
    }
    result.connected = true;
    // Candidates are copied out first, because the loop that handles them suspends and writes to
    // the same store.
    std::vector<GraphNode> candidates;
    for (const GraphNode& node : store->nodesOfType(NodeType::Member)) {
        const Json& props = node.properties.json();
        const auto pkId = graph::textAt(props, "pkId");
        const Json* archived = graph::findKey(props, "archived");
        // Only a literal true counts as archived; a member without the key stays a candidate.
        if ((pkId && !pkId->empty()) || (archived != nullptr && *archived == Json(true))) continue;
        if (graph::memberKindOf(props) != graph::MemberKind::Alter) continue;
        candidates.push_back(node);
    }
    result.candidates = static_cast<int>(candidates.size());
    if (candidates.empty()) co_return result;
    std::shared_ptr<members::MemberPushTarget> target =
        container.read(members::memberPushTargetProvider);
    if (target) {
        // Binds the target to the chosen system, which need not be the active one. If `forSystem`
        // gives nothing, the original target is kept.
        if (auto bound = target->forSystem(address)) target = std::move(bound);
    }
    // Without a target the candidates are reported, but pushed and failed both stay 0.
    if (!target) co_return result;
    for (const GraphNode& candidate : candidates) {
        auto creating = members::createPkMemberLogged(*target, candidate.properties.json());
        const std::string id = co_await std::move(creating);
        const auto now = store->nodeById(candidate.id);
        // An empty id stands for a creation that failed, and the loop goes on: of two candidates
        // with one refused, the result is 1 pushed and 1 failed. A member deleted during the
        // request counts as failed too.
        if (id.empty() || !now || now->isTombstoned()) {
            ++result.failed;
            continue;
        }
        // Starts from the node as it is now, not from the candidate copy, so edits made during the
        // request survive the linking.
        Json linked = now->properties.json();
        linked["pkId"] = id;
        store->upsertNode(GraphNode(candidate.id, NodeType::Member, std::move(linked)));
        ++result.pushed;
    }
    // One save covers all new links; when nothing was linked, nothing is written.
    if (result.pushed > 0) {
        auto saving = container.notifier(systems::syncNotifierProvider).saveStore(store, address);
        co_await std::move(saving);
    }
    co_return result;
}

// The default target has no address of its own; `pushLocalOnlyMembersToPk` binds it through
// `forSystem` before use.
state::Override pkMemberPushTargetOverride() {
    return members::memberPushTargetProvider.overrideWith([](state::Ref& ref) {
        return std::shared_ptr<members::MemberPushTarget>(
            std::make_shared<PkMemberPushTarget>(ref, std::nullopt));
    });
}

}  // namespace tambrel::pluralkit
