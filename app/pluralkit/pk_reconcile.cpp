/*
 * Keeps the loaded systems in step with PluralKit. A pass first goes through shared gates
 * (history, pause, throttle, store, token), then opens a client, fetches, merges into the store
 * and saves when something changed. The member pass also sends pending local edits before it
 * fetches. Everything a pass needs from the application comes through PkSyncEnvironment, whose
 * closures reach into the state container; after an await the passes therefore ask whether it is
 * still alive before going on. Failures inside a pass are handed to the failure policy, and the
 * time of a run is kept only when it succeeded.
 */
#include "pluralkit/pk_reconcile.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/net/api_client.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/pk_id.h"
#include "graph/random_id.h"
#include "graph/system_kind.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "members/member_pushes.h"
#include "online/integration_secrets.h"
#include "pluralkit/pk_field_merge.h"
#include "pluralkit/pk_member_fields.h"
#include "systems/clock_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry_entry.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using systems::StoreRef;
using systems::WillowAddress;

namespace {

using namespace std::chrono_literals;

// Members merged between two turns of the event loop.
constexpr size_t kMembersPerTurn = 250;

std::string errorText(const std::exception_ptr& error) { return members::pushFailureText(error); }

// A missing value reads as empty text, so callers test for empty and need no separate case for
// absence.
std::string textOf(const Json& props, std::string_view key) {
    const auto value = graph::textAt(props, key);
    return value ? std::string(*value) : std::string();
}

// A generated showcase system, as its system node says: no pass ever reaches PluralKit for it.
bool isGeneratedStore(const graph::InMemoryGraphStore& store) {
    const std::optional<GraphNode> node = store.systemNode();
    // A store without a system node counts as not generated. It has to: the system pass is what
    // creates that node from PluralKit.
    if (!node) return false;
    const Json& props = node->properties.json();
    const graph::SystemKind kind = graph::parseSystemKind(graph::textAt(props, "kind"));
    return graph::isGeneratedSystem(kind,
                                    graph::parseSystemMode(graph::textAt(props, "mode"), kind));
}

// Strict on purpose of type: a number 1 or the text "true" reads as false, as does a missing key.
bool isTrue(const Json& props, std::string_view key) {
    const Json* value = graph::findKey(props, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// "localEdits" as a set; an unreadable older list reads as none.
std::set<std::string> localEditsOf(const Json& props) {
    try {
        return graph::parseLocalEdits(props);
    } catch (const std::exception&) {
        return {};
    }
}

void addMemberEdge(graph::InMemoryGraphStore& store, const std::string& systemId,
                   const std::string& memberId) {
    // The edge id is built from both ends, for example "edge_hm_system_m1", so adding the same
    // pair again writes the same edge instead of a second one.
    store.upsertEdge(GraphEdge("edge_hm_" + systemId + "_" + memberId, systemId, memberId,
                               EdgeType::HasMember, Json::object()));
}

// Held by the frame, so the reconciler outlives a run nobody waits for.
QCoro::Task<void> runMemberSync(std::shared_ptr<PkReconciler> reconciler, WillowAddress address) {
    auto running = reconciler->memberSync(address);
    (void)co_await std::move(running);
}

}  // namespace

// ---- Write-back ------------------------------------------------------------------------------

QCoro::Task<void> flushPendingWriteback(StoreRef store, PkApiClient& client, const Clock& clock) {
    for (const GraphNode& node : store->nodesOfType(NodeType::Member)) {
        const Json& props = node.properties.json();
        // Members linked for fronting only are passed over even when they have edits pending.
        if (!isTrue(props, "pending_writeback") || isTrue(props, "frontOnlyLink")) continue;
        const std::string pkId = textOf(props, "pkId");
        if (pkId.empty()) continue;
        std::set<std::string> edits = localEditsOf(props);
        if (edits.empty()) continue;
        // Which description PluralKit gets depends on both fields, so an edit of one brings the
        // other along. With edits {"desc"}, desc "long" and pkDesc "short", sending desc alone
        // would put "long" where the member wants "short".
        if (edits.contains("desc") || edits.contains("pkDesc")) {
            edits.insert("desc");
            edits.insert("pkDesc");
        }
        Json source = Json::object();
        for (const std::string& field : edits) {
            // An edited field that the member no longer has is left out of the source, so it adds
            // nothing to the body.
            if (const Json* value = graph::findKey(props, field)) source[field] = *value;
        }
        try {
            const Json body = buildPkMemberBody(source);
            // Edits of fields PluralKit does not know give an empty body; no request is made and
            // the member gets no stamp.
            if (body.empty()) continue;
            auto patching = client.updateMember(pkId, body);
            (void)co_await std::move(patching);
            // Read again: the store may have moved on while the request was out.
            const auto now = store->nodeById(node.id);
            // Writing the node back now would revive a member that was deleted while the request
            // was out.
            if (!now || now->isTombstoned()) continue;
            Json stamped = now->properties.json();
            stamped["last_synced_at_millis"] = clock.nowMs();
            store->upsertNode(GraphNode(node.id, NodeType::Member, std::move(stamped)));
        } catch (...) {
            // Caught for the single member: the others are still tried, and the failure stays out
            // of the caller's failure handling, so it neither pauses the system nor ends the pass.
            log("MemberSync", "writeback flush failed for " + node.id + ": " +
                                  errorText(std::current_exception()));
        }
    }
}

// ---- System node -----------------------------------------------------------------------------

void createSystemNodeFromPk(graph::InMemoryGraphStore& store, const PkSystem& system) {
    Json props = Json::object();
    props["localAvatarPath"] = "";
    props["pkSystemId"] = system.id.compact();
    const Json fields = pkSystemLocalFields(system);
    // Copied after the two defaults, so a value PluralKit gives for the same key wins.
    for (auto it = fields.begin(); it != fields.end(); ++it) props[it.key()] = it.value();
    store.upsertNode(GraphNode("system", NodeType::System, std::move(props)));
    // Members stored before there was a system node have no edge yet, since the member pass links
    // new members only when it finds a system node. They are linked here, whichever pass ran
    // first.
    for (const std::string& memberId : store.nodeIdsOfType(NodeType::Member)) {
        addMemberEdge(store, "system", memberId);
    }
}

// ---- PkReconciler ----------------------------------------------------------------------------

PkReconciler::PkReconciler(PkSyncEnvironment environment) : m_env(std::move(environment)) {}

// No recorded run means not throttled. The window is open at its end: with a run at 100000 and a
// window of 60000, 159999 is still throttled and 160000 is not.
bool PkReconciler::throttled(const std::map<WillowAddress, int64_t>& runs,
                             const WillowAddress& address, int64_t windowMs) const {
    const auto it = runs.find(address);
    return it != runs.end() && m_env.clock->nowMs() - it->second < windowMs;
}

void PkReconciler::forgetMemberSyncRun(const WillowAddress& address) {
    m_memberSyncLastRun.erase(address);
}

// The gates both passes share; none means the pass ends without a request and without counting as
// a failure. The checks that need no waiting come first, so a throttled or paused system does not
// even cause the tokens to be read.
QCoro::Task<std::optional<PkReconciler::PassTarget>> PkReconciler::passTarget(
    WillowAddress address, const std::map<WillowAddress, int64_t>& runs, int64_t windowMs) {
    if (m_env.historySteppedBack() || m_env.policy.isPaused(address) ||
        throttled(runs, address, windowMs)) {
        co_return std::nullopt;
    }
    StoreRef store = m_env.storeFor(address);
    if (!store || isGeneratedStore(*store)) co_return std::nullopt;
    auto reading = m_env.tokens();
    const PkTokenMap tokens = co_await std::move(reading);
    // Reading the tokens suspends, and the container may have gone in the meantime. The caller
    // would go on to use closures that reach into it.
    if (!m_env.alive()) co_return std::nullopt;
    const auto token = tokens.find(address.key());
    // An entry with an empty token is treated like no entry.
    if (token == tokens.end() || token->second.empty()) co_return std::nullopt;
    std::optional<PassTarget> target = PassTarget{std::move(store), token->second};
    co_return target;
}

// True only for a pass that ran to its end; a closed gate, a failure and a vanished container all
// give false. Local members are indexed once before the merge loop, but each is read from the
// store again before it is changed.
QCoro::Task<bool> PkReconciler::memberSync(WillowAddress address) {
    auto finding = passTarget(address, m_memberSyncLastRun, kMemberSyncThrottleMs);
    const std::optional<PassTarget> target = co_await std::move(finding);
    if (!target) co_return false;
    const StoreRef store = target->store;
    const std::string label = address.short_label();

    // The exception is carried out of the catch block because C++ allows no co_await inside a
    // handler, and handling the failure has to wait. It also lets the client's scope end first.
    std::exception_ptr failure;
    {
        ClosingApiClient<PkApiClient> run{m_env.openClient(target->token)};
        try {
            // Pending edits go out before the list is fetched, so the list already contains the
            // ones PluralKit accepted. Fetched first, it would bring the old values back to the
            // merge.
            if (m_env.writebackOn(address)) {
                auto flushing = flushPendingWriteback(store, *run.client, *m_env.clock);
                co_await std::move(flushing);
                if (!m_env.alive()) co_return false;
            }
            auto listing = run.client->listMembers();
            const std::vector<PkMember> remote = co_await std::move(listing);
            if (!m_env.alive()) co_return false;
            // An answered list shows that the token works, so the count of refused logins starts
            // over here, even if a later step fails. The rest of the failure state is cleared only
            // at the end.
            m_env.policy.resetAuthFailures(address);

            // The local members by UUID and by compact id; a shared key goes to the canonical
            // member of the two.
            std::unordered_map<std::string, GraphNode> byUuid;
            std::unordered_map<std::string, GraphNode> byPkId;
            const auto index = [](std::unordered_map<std::string, GraphNode>& map,
                                  const std::string& key, const GraphNode& node) {
                // Without this, the members that have no UUID would meet under the empty key and
                // be taken for duplicates of one another.
                if (key.empty()) return;
                const auto [it, fresh] = map.try_emplace(key, node);
                if (!fresh) it->second = graph::pickCanonicalPkMember(it->second, node);
            };
            for (const GraphNode& node : store->nodesOfType(NodeType::Member)) {
                const Json& props = node.properties.json();
                index(byUuid, textOf(props, "pkUuid"), node);
                index(byPkId, graph::compactPkId(textOf(props, "pkId")), node);
            }
            // The UUID decides before the short id, which can change. If A holds UUID u1 and B
            // holds the id "fghij", a remote member with u1 and "fghij" is A. The pointer leads
            // into the maps, which stay unchanged after the indexing above.
            const auto findLocal = [&](const PkMember& pk) -> const GraphNode* {
                if (!pk.uuid.empty()) {
                    if (const auto it = byUuid.find(pk.uuid); it != byUuid.end()) {
                        return &it->second;
                    }
                }
                const std::string compact = pk.id.compact();
                if (!compact.empty()) {
                    if (const auto it = byPkId.find(compact); it != byPkId.end()) {
                        return &it->second;
                    }
                }
                return nullptr;
            };

            std::optional<bool> defaultPrivate;
            bool anyUnmatched = false;
            // The settings cost a request of their own and matter only for members about to be
            // created, so they are fetched only when at least one remote member has no local
            // match.
            for (const PkMember& pk : remote) anyUnmatched = anyUnmatched || !findLocal(pk);
            if (anyUnmatched) {
                // A failure here does not end the pass: the default stays unset, and
                // newMemberFieldsFromPk has to cope with none.
                try {
                    auto settings = run.client->getSystemSettings();
                    defaultPrivate = (co_await std::move(settings)).memberDefaultPrivate;
                    if (!m_env.alive()) co_return false;
                } catch (...) {
                    log("MemberSync", "addr=" + label + " getSystemSettings failed: " +
                                          errorText(std::current_exception()) +
                                          ", falling back to archived=true for new "
                                          "auto-created members");
                }
            }

            // Looked up once for the run. Without a system node new members get no edge here;
            // createSystemNodeFromPk links them when it makes the node.
            const auto systemNode = systems::systemNodeOf(*store);
            const bool mergeDetails = m_env.syncMemberDetails();
            const std::shared_ptr<systems::PkEchoGuard> echoes =
                m_env.echoGuardFor ? m_env.echoGuardFor(address) : nullptr;
            int changed = 0;
            size_t handled = 0;
            for (const PkMember& pk : remote) {
                // Long lists give the event loop a turn now and then, so the window stays live.
                if (++handled % kMembersPerTurn == 0) {
                    // With 600 members the loop yields at the 250th and the 500th. Other code may
                    // change the store during the yield, which is one more reason why each member
                    // is read again below.
                    co_await QCoro::sleepFor(0ms);
                    if (!m_env.alive()) co_return false;
                }
                const GraphNode* local = findLocal(pk);
                if (local == nullptr) {
                    // The id follows from the UUID, so the same remote member gets the same local
                    // id in every store and on every run. Without a UUID there is nothing stable
                    // to build on and the id is random.
                    const std::string id =
                        pk.uuid.empty() ? "member_" + graph::newUuidV4() : "member_pk_" + pk.uuid;
                    store->upsertNode(
                        GraphNode(id, NodeType::Member, newMemberFieldsFromPk(pk, defaultPrivate)));
                    if (systemNode) addMemberEdge(*store, systemNode->id, id);
                    ++changed;
                    continue;
                }
                // The member as it is now: an edit may have landed while PluralKit answered.
                const auto current = store->nodeById(local->id);
                // A member deleted since the indexing is skipped, not created anew.
                if (!current || current->isTombstoned()) continue;
                const Json& props = current->properties.json();
                // Most members of a run change nothing: they are tested before anything is
                // copied.
                std::optional<Json> candidate;
                // Our own recent write to this member holds back the merge of its details in this
                // run. The linking of UUID and id further down still takes place.
                const bool ourEcho =
                    echoes && !pk.uuid.empty() &&
                    echoes->recentWrite(systems::PkWriteKind::Member, pk.uuid).has_value();
                if (mergeDetails && !ourEcho) {
                    // The remote description lands in the field the member sends from: "pkDesc"
                    // when that has text, otherwise "desc". Put into the other one, PluralKit's
                    // short text would overwrite a long local description.
                    const bool toPkDesc = !textOf(props, "pkDesc").empty();
                    const Json incoming = pkMemberLocalFields(pk, toPkDesc);
                    const char* other = toPkDesc ? "desc" : "pkDesc";
                    const Json* parked = graph::findKey(props, "pkFieldConflicts");
                    // A conflict may be parked under the description field that was in use before,
                    // for instance under "desc" when "pkDesc" has since been filled. It no longer
                    // concerns the current field, so it is dropped.
                    const bool otherParked =
                        parked != nullptr && parked->is_object() && parked->contains(other);
                    // A parked leftover forces the slower path even when the incoming values
                    // change nothing, because dropping it is itself a change.
                    if (otherParked || !pkMergeChangesNothing(props, incoming)) {
                        candidate = mergePkFields(dropPkFieldConflict(props, other), incoming);
                    }
                }
                const std::string localUuid = textOf(props, "pkUuid");
                // A member found by short id but holding a different UUID is another PluralKit
                // member, so its link is left alone. A blank local UUID is filled in.
                if (!pk.uuid.empty() && (localUuid.empty() || localUuid == pk.uuid)) {
                    const std::string localId = textOf(props, "pkId");
                    // PluralKit can give a member a new short id. With the same UUID, a local
                    // "abcde" and a remote "vwxyz", the local id becomes "vwxyz", unless the user
                    // edited "pkId" here. The stored text is compared as it is, so a different
                    // spelling of the same id is rewritten to the compact form too.
                    const bool relink = !localId.empty() && !localEditsOf(props).contains("pkId") &&
                                        localId != pk.id.compact();
                    if (localUuid != pk.uuid || relink || candidate) {
                        // When the merge produced nothing, the copy is made only now, and the link
                        // is written on top of it.
                        if (!candidate) candidate = props;
                        (*candidate)["pkUuid"] = pk.uuid;
                        if (!localId.empty() && !localEditsOf(props).contains("pkId")) {
                            (*candidate)["pkId"] = pk.id.compact();
                        }
                    }
                }
                // A candidate may still equal what is stored. Writing it would count as a change
                // and cause a save for nothing.
                if (!candidate || jsonDeepEquals(*candidate, props)) continue;
                store->upsertNode(GraphNode(local->id, NodeType::Member, std::move(*candidate)));
                ++changed;
            }
            // One save covers the whole run, flush stamps included; a run that changed no member
            // here does not save.
            if (changed > 0) {
                auto saving = m_env.saveSystem(store, address);
                co_await std::move(saving);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Checked before the policy is touched, as its handlers reach into the container.
    if (!m_env.alive()) co_return false;
    if (failure) {
        log("MemberSync", "addr=" + label + " failed: " + errorText(failure));
        auto handling = m_env.policy.handleFailure(address, failure);
        co_await std::move(handling);
        co_return false;
    }
    // Set only on success, so a failed pass is not held back by the throttle; whether it may run
    // again soon is up to the policy's pause.
    m_memberSyncLastRun[address] = m_env.clock->nowMs();
    m_env.policy.clearFailureState(address);
    co_return true;
}

// Runs like the member pass, with its own throttle times, but on the single system node: creates
// it when the store has none, otherwise merges the remote fields into it.
QCoro::Task<bool> PkReconciler::systemSync(WillowAddress address) {
    auto finding = passTarget(address, m_systemSyncLastRun, kSystemSyncThrottleMs);
    const std::optional<PassTarget> target = co_await std::move(finding);
    if (!target) co_return false;
    const StoreRef store = target->store;

    std::exception_ptr failure;
    {
        ClosingApiClient<PkApiClient> run{m_env.openClient(target->token)};
        try {
            auto fetching = run.client->getSystem();
            const PkSystem remote = co_await std::move(fetching);
            if (!m_env.alive()) co_return false;
            m_env.policy.resetAuthFailures(address);
            // A remote system's UUID never unlocks developer mode: whoever controls the
            // PluralKit account would control that switch.
            const auto node = systems::systemNodeOf(*store);
            // A missing node is created even when the syncing of details is switched off, since
            // that option guards only the merge into an existing one.
            if (!node) {
                createSystemNodeFromPk(*store, remote);
                auto saving = m_env.saveSystem(store, address);
                co_await std::move(saving);
            } else if (m_env.syncMemberDetails() &&
                       !(m_env.echoGuardFor && m_env.echoGuardFor(address) &&
                         m_env.echoGuardFor(address)->recentWrite(systems::PkWriteKind::System,
                                                                  std::nullopt))) {
                // The merge is reached only with detail syncing on and no recent system write of
                // our own. The guard is asked without a UUID here, unlike for members.
                const Json props = node->properties.json();
                Json merged = mergePkFields(props, pkSystemLocalFields(remote));
                if (!jsonDeepEquals(merged, props)) {
                    store->upsertNode(GraphNode(node->id, NodeType::System, std::move(merged)));
                    auto saving = m_env.saveSystem(store, address);
                    co_await std::move(saving);
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!m_env.alive()) co_return false;
    if (failure) {
        log("SystemSync", "addr=" + address.short_label() + " failed: " + errorText(failure));
        auto handling = m_env.policy.handleFailure(address, failure);
        co_await std::move(handling);
        co_return false;
    }
    m_systemSyncLastRun[address] = m_env.clock->nowMs();
    m_env.policy.clearFailureState(address);
    co_return true;
}

// Takes the systems one after another, and for each the front, member and system passes in that
// order. Each pass has its own try block, so a failing one costs neither the passes after it nor
// the systems after it.
QCoro::Task<void> PkReconciler::reconcileAllSystemsOnce() {
    if (m_env.historySteppedBack()) co_return;
    auto reading = m_env.tokens();
    const PkTokenMap tokens = co_await std::move(reading);
    for (const auto& [key, token] : tokens) {
        if (!m_env.alive()) co_return;
        const auto address = WillowAddress::parseKey(key);
        if (!address) continue;
        const StoreRef store = m_env.storeFor(*address);
        // The member and system passes repeat this test in passTarget, but the front pass does not
        // go through there and needs it here.
        if (!store || isGeneratedStore(*store)) continue;
        const std::string label = address->short_label();
        try {
            auto front = m_env.policy.frontSyncPass(*address);
            co_await std::move(front);
        } catch (...) {
            log("reconcileAllSystemsOnce",
                label + " failed: " + errorText(std::current_exception()));
        }
        if (!m_env.alive()) co_return;
        try {
            // The pass handles request failures itself; what arrives in this catch comes from
            // outside its inner try, such as reading the tokens or the failure handling.
            auto members = memberSync(*address);
            (void)co_await std::move(members);
        } catch (...) {
            log("reconcileAllSystemsOnce",
                "members " + label + " failed: " + errorText(std::current_exception()));
        }
        if (!m_env.alive()) co_return;
        try {
            auto system = systemSync(*address);
            (void)co_await std::move(system);
        } catch (...) {
            log("reconcileAllSystemsOnce",
                "system " + label + " failed: " + errorText(std::current_exception()));
        }
    }
}

// ---- The application's reconciler ------------------------------------------------------------

PkSyncEnvironment pkSyncEnvironmentFor(state::Ref ref) {
    // Most closures read their provider when called, so they see the registry, history and options
    // of that moment. The clock, the client maker and the policy are read once, now.
    PkSyncEnvironment env;
    env.clock = ref.read(systems::clockProvider);
    // Holds the liveness alone, so the question can be put without going through the reference
    // that the other closures use.
    env.alive = [live = ref.liveness()] { return live.isAlive(); };
    env.historySteppedBack = [ref]() mutable {
        const auto history = ref.read(history::historyStackProvider);
        return history && history->syncPaused();
    };
    env.storeFor = [ref](const WillowAddress& address) mutable -> StoreRef {
        const auto registry = ref.read(systems::systemRegistryProvider);
        return registry ? registry->storeFor(address) : nullptr;
    };
    // A plain pointer that keeps nothing alive, so the tokens may be asked for only while the
    // container exists.
    state::Container* container = &ref.container();
    env.tokens = [container]() { return detail::pkTokens(*container); };
    env.writebackOn = [ref](const WillowAddress& address) mutable {
        return isPkWritebackEnabled(*ref.read(preferenceStoreProvider), address.key());
    };
    env.syncMemberDetails = [ref]() mutable {
        return ref.read(pkImportOptionsProvider).syncMemberDetails;
    };
    env.openClient = ref.read(pkClientMakerProvider);
    env.saveSystem = [ref](StoreRef store, WillowAddress address) mutable -> QCoro::Task<void> {
        // The registry entry is rebuilt from the store before saving, with the existing entry
        // passed along, so listeners see the new state without waiting for the save. Without a
        // registry the save still runs.
        if (const auto registry = ref.read(systems::systemRegistryProvider)) {
            registry->putEntryAndNotify(
                systems::buildSystemRegistryEntry(address, *store, registry->entryFor(address)));
        }
        auto saving = ref.notifier(systems::syncNotifierProvider).saveWithKeys(store, address);
        co_await std::move(saving);
    };
    env.echoGuardFor = [ref](const WillowAddress& address) mutable {
        return ref.notifier(systems::syncNotifierProvider).echoGuardFor(address);
    };
    env.policy = ref.read(pkSyncFailurePolicyProvider);
    return env;
}

const state::Provider<PkSyncFailurePolicy> pkSyncFailurePolicyProvider{
    "pkSyncFailurePolicyProvider", [](state::Ref& ref) {
        // The policy's closures share one failure state, keyed by the address, so a pause set off
        // by one kind of pass holds for the others too.
        state::Container* container = &ref.container();
        const std::shared_ptr<PkSyncFailureState> failures = ref.read(pkSyncFailureStateProvider);
        const Clock* clock = ref.read(systems::clockProvider);
        PkSyncFailurePolicy policy;
        policy.isPaused = [failures, clock](const WillowAddress& address) {
            return failures->isPaused(address.key(), clock->nowMs());
        };
        policy.handleFailure = [container](WillowAddress address, std::exception_ptr error) {
            return handlePkSyncFailure(*container, address, error);
        };
        policy.clearFailureState = [failures](const WillowAddress& address) {
            failures->clear(address.key());
        };
        policy.resetAuthFailures = [failures](const WillowAddress& address) {
            failures->resetAuthFailures(address.key());
        };
        // The front pass gets a liveness check of its own to use between its steps, since it works
        // on the container directly.
        policy.frontSyncPass = [container,
                                live = ref.liveness()](WillowAddress address) -> QCoro::Task<void> {
            auto running = runFrontSyncPass(*container, address, [live] { return live.isAlive(); });
            (void)co_await std::move(running);
        };
        return policy;
    }};

// The throttle times live inside the reconciler, so callers have to go through this provider; a
// separately built one would know nothing of earlier runs.
const state::Provider<std::shared_ptr<PkReconciler>> pkReconcilerProvider{
    "pkReconcilerProvider",
    [](state::Ref& ref) { return std::make_shared<PkReconciler>(pkSyncEnvironmentFor(ref)); }};

const state::AsyncProvider<bool> activePkWritebackEnabledProvider{
    "activePkWritebackEnabledProvider", [](state::Ref ref) -> QCoro::Task<bool> {
        // The preferences below are read, not watched, so a flipped switch shows only through this
        // version. A change of the active system is picked up by the watch after it.
        ref.watch(pkWritebackVersionProvider);
        const auto active = ref.watch(systems::activeAddressProvider);
        const PreferenceStore* preferences = ref.read(preferenceStoreProvider);
        // Without an active system or a preference store the answer is off.
        const bool on = active && preferences != nullptr &&
                        isPkWritebackEnabled(*preferences, active->address.key());
        co_return on;
    }};

QCoro::Task<bool> setPkWritebackEnabledAndSync(state::Container& container, WillowAddress address,
                                               bool on) {
    auto storing = setPkWritebackEnabled(container, address.key(), on);
    // The setting must be stored before the run starts: the member pass asks for it again through
    // writebackOn and would otherwise skip the flush.
    const bool stored = co_await std::move(storing);
    if (!on) co_return stored;
    const std::shared_ptr<PkReconciler> reconciler = container.read(pkReconcilerProvider);
    // A member pass from a moment ago would throttle the one started below, and the edits waiting
    // to be sent would stay behind until the window ends.
    reconciler->forgetMemberSyncRun(address);
    // Started, not waited for: the switch answers at once and the run reports through its log.
    startDetached(runMemberSync(reconciler, address), "MemberSync", "write-back switch sync");
    co_return stored;
}

}  // namespace tambrel::pluralkit
