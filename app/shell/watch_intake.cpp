/*
 * Brings the wearable's live requests into the application's state. WatchIntake listens to the
 * request streams and queues switches one behind another; each goes through watchSwitchTarget,
 * which decides whether its system can take it, and applyWatchSwitch, which resolves the member
 * ids and calls the front service. Requests are acknowledged through refreshWatchBridge even when
 * handling them failed. Coroutines outlive the callbacks that start them, so they own their
 * arguments and test the Liveness after waiting, before using the container again. startWatchLink
 * switches publishing on and creates the intake and the follower that keeps upstream credentials
 * current.
 */
#include "shell/watch_intake.h"

#include <exception>
#include <map>
#include <set>

#include "companion_bot/tallowquill_providers.h"
#include "core/async/serial_queue.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "fronts/front_service.h"
#include "graph/graph_normalizers.h"
#include "graph/member.h"
#include "history/boot_migration.h"
#include "persistence/graph_persistence_provider.h"
#include "pluralkit/pk_tokens.h"
#include "sharing/watch_bridge.h"
#include "sharing/watch_upstream_credentials.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"

namespace tambrel::shell {

namespace {

// A request without an id gives an empty list, so the bridge is still refreshed but acknowledges
// nothing; id 42 gives {42}.
std::vector<int64_t> idsOf(const std::optional<int64_t>& requestId) {
    if (!requestId) return {};
    return {*requestId};
}

}  // namespace

QCoro::Task<void> recordSeenBases(state::Container& container, state::Liveness alive,
                                  std::vector<std::string> bases) {
    // A mark made before the stored set is loaded would be overwritten by it.
    QCoro::Task<void> loading = container.notifier(collectionStateProvider).waitLoaded();
    co_await std::move(loading);
    // The container may have gone during the wait, so the notifier is fetched again only after
    // this test.
    if (!alive) co_return;
    auto& seen = container.notifier(collectionStateProvider);
    std::set<std::string> next = seen.state();
    bool added = false;
    // The insert stands left of the || so that it runs for every base; the other way round, the
    // first new base would short-circuit the rest. With {a} stored and {b, a, c} given, the set
    // becomes {a, b, c} and added stays true.
    for (std::string& base : bases) added = next.insert(std::move(base)).second || added;
    // Nothing new means no write.
    if (!added) co_return;
    QCoro::Task<bool> storing = seen.set(std::move(next));
    (void)co_await std::move(storing);
}

// Drop leaves the switch and shares the final return, which also gives the function a result for a
// value outside the enumeration.
std::string_view toText(WatchSwitchTarget target) {
    switch (target) {
        case WatchSwitchTarget::Apply:
            return "WatchSwitchTarget.apply";
        case WatchSwitchTarget::Wait:
            return "WatchSwitchTarget.wait";
        case WatchSwitchTarget::Drop:
            break;
    }
    return "WatchSwitchTarget.drop";
}

// Answers Apply when the system's store is loaded or can be loaded now, Wait when the system is
// stored but has no loaded store, and Drop when there is no usable address, no persistence or no
// stored system at the address. Apply does not promise that the switch will be accepted:
// applyWatchSwitch also requires the system to be the active one.
QCoro::Task<WatchSwitchTarget> watchSwitchTarget(state::Container& container,
                                                 std::optional<std::string> systemAddress) {
    const std::shared_ptr<systems::SystemRegistry> registry =
        container.read(systems::systemRegistryProvider);
    std::optional<willow::WillowAddress> address;
    if (systemAddress) {
        address = willow::WillowAddress::parseKey(*systemAddress);
        // An address that does not parse is dropped rather than replaced by the active system,
        // which could front members in the wrong place.
        if (!address) co_return WatchSwitchTarget::Drop;
    } else {
        address = registry->activeAddress();
        if (!address) co_return WatchSwitchTarget::Drop;
    }
    if (registry->storeFor(*address)) co_return WatchSwitchTarget::Apply;
    // A system a returning start left unloaded loads for the switch rather than waiting for a
    // load that nothing else starts.
    if (registry->isUnloaded(*address)) {
        auto loading = registry->loadStore(*address);
        // A load that yields no store falls through to the listing, so a system that is still
        // stored ends as Wait and not as Drop.
        if (co_await std::move(loading)) co_return WatchSwitchTarget::Apply;
    }
    const std::shared_ptr<persistence::GraphPersistence> stored =
        container.read(persistence::graphPersistenceProvider);
    if (!stored) co_return WatchSwitchTarget::Drop;
    QCoro::Task<std::vector<willow::WillowAddress>> listing = history::listAddresses(*stored);
    const std::vector<willow::WillowAddress> addresses = co_await std::move(listing);
    for (const auto& a : addresses) {
        if (a == *address) co_return WatchSwitchTarget::Wait;
    }
    co_return WatchSwitchTarget::Drop;
}

// Translates the wearable's ids to node ids, all or nothing: one unknown id gives nullopt, so a
// switch is never applied with members missing. An empty list of ids gives an empty result, which
// is not a rejection. The order of the input is kept.
std::optional<std::vector<std::string>> resolveWatchMemberIds(
    const std::vector<graph::GraphNode>& members, const std::vector<std::string>& ids,
    bool graphIds) {
    std::set<std::string> nodeIds;
    for (const auto& node : members) nodeIds.insert(node.id);
    // Holds pointers into `members`, which must stay unchanged during the call; the result holds
    // copied strings, so it may outlive them.
    std::map<std::string, const graph::GraphNode*> external;  // PluralKit id or UUID -> node
    if (!graphIds) {
        // A key two copies of one member claim goes to the copy the duplicate merge keeps, so
        // the wearable fronts the member that survives the next clean-up.
        auto map = [&external](const std::string& key, const graph::GraphNode& node) {
            auto [it, added] = external.emplace(key, &node);
            // The address of the returned reference is stored, so the pick has to be one of the
            // two nodes passed in and not a temporary.
            if (!added) it->second = &graph::pickCanonicalPkMember(*it->second, node);
        };
        for (const auto& node : members) {
            const graph::Member member = graph::memberFromNode(node);
            // Blank ids are not registered, or an empty id from the wearable would match a member
            // that merely lacks one.
            if (member.pkId && !member.pkId->empty()) map(*member.pkId, node);
            if (member.pkUuid && !member.pkUuid->empty()) map(*member.pkUuid, node);
        }
    }
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& id : ids) {
        std::string local;
        // A node id wins over a PluralKit id with the same text, and with `graphIds` set it is the
        // only kind that matches.
        if (nodeIds.contains(id)) {
            local = id;
        } else if (auto it = external.find(id); it != external.end()) {
            local = it->second->id;
        } else {
            return std::nullopt;
        }
        // Different ids can mean one member. If node n1 has the PluralKit id abcde, the input
        // {abcde, n1} gives {n1}, at the place of the first mention. The set takes a copy, which
        // leaves `local` free to be moved.
        if (seen.insert(local).second) out.push_back(std::move(local));
    }
    return out;
}

// False means the switch was refused: no active system, another system's switch, no loaded store
// or an unknown member. A missing front service or a failing setFront throws instead, so callers
// have to handle both. The request is held by reference and must live until the task ends.
QCoro::Task<bool> applyWatchSwitch(state::Container& container,
                                   const sharing::WatchSwitchRequest& request) {
    const std::shared_ptr<systems::SystemRegistry> registry =
        container.read(systems::systemRegistryProvider);
    const auto& active = registry->activeAddress();
    if (!active) co_return false;
    // The wearable names a system by its key. A request without one is taken for the active
    // system.
    if (request.systemAddress && *request.systemAddress != active->key()) {
        log(LogLevel::Warning, "SyncNotifier", "watch switch for another system, not applied");
        co_return false;
    }
    const systems::StoreRef store = registry->storeFor(*active);
    if (!store) co_return false;
    const auto resolved =
        resolveWatchMemberIds(store->nodesOfType(graph::NodeType::Member), request.memberIds,
                              sharing::watchIdsAreGraphIds(request));
    if (!resolved) {
        log(LogLevel::Warning, "SyncNotifier", "rejected watch switch with unknown id");
        co_return false;
    }
    const std::shared_ptr<fronts::FrontService> fronts =
        container.notifier(systems::syncNotifierProvider).frontService();
    if (!fronts) throw StateError(QStringLiteral("no front service"));
    std::optional<std::string> eventId;
    // An empty event id means none was given, so it is passed on as absent and not as an empty id.
    if (!request.eventId.empty()) eventId = request.eventId;
    QCoro::Task<void> setting = fronts->setFront(*resolved, graph::AtomProvenance::TambrelWatch,
                                                 request.timeMs, eventId, request.upstreamTargets);
    // True is answered only after setFront has completed, and drainWatchQueue counts on that
    // before it lists an item as applied.
    co_await std::move(setting);
    co_return true;
}

// Runs to its end without suspending. An address that does not parse leaves the active system
// alone but is still acknowledged, as sending it again would not make it valid.
void handleWatchSystemSwitch(state::Container& container,
                             const sharing::WatchSystemSwitchRequest& request) {
    const auto address = willow::WillowAddress::parseKey(request.address);
    if (!address) {
        log(LogLevel::Warning, "app", "watch system switch, bad address: " + request.address);
    } else {
        log(LogLevel::Info, "app", "watch system switch → " + request.address);
        container.read(systems::systemRegistryProvider)->setActive(*address);
    }
    if (request.requestId) sharing::refreshWatchBridge(container, {*request.requestId});
}

// ---- The intake ------------------------------------------------------------------------------

struct WatchIntake::Impl {
    // The container is borrowed, not owned. `alive` is what tells a resumed coroutine whether the
    // reference may still be used.
    Impl(state::Container& c, state::Liveness a) : container(c), alive(std::move(a)) {}

    // Takes the request by value because it runs after the listener's callback has returned.
    // Failures end here as a log line, so they neither reach the queue nor skip the
    // acknowledgement.
    QCoro::Task<void> handleSwitch(sharing::WatchSwitchRequest request) {
        // Time may have passed in the queue behind earlier switches, so liveness is tested before
        // the first use of the container.
        if (!alive) co_return;
        try {
            QCoro::Task<WatchSwitchTarget> checking =
                watchSwitchTarget(container, request.systemAddress);
            const WatchSwitchTarget target = co_await std::move(checking);
            if (!alive) co_return;
            if (target == WatchSwitchTarget::Apply) {
                QCoro::Task<bool> applying = applyWatchSwitch(container, request);
                (void)co_await std::move(applying);
            } else {
                log(LogLevel::Info, "app",
                    "watch switch not applied: " + std::string(toText(target)));
            }
        } catch (...) {
            log(LogLevel::Error, "app",
                "watch switch failed: " + errorMessage(std::current_exception()));
        }
        // Tested again because the path here may come from any of the waits above, including one
        // that ended in an exception.
        if (!alive) co_return;
        // Handled either way: the wearable may forget it.
        sharing::refreshWatchBridge(container, idsOf(request.requestId));
    }

    state::Container& container;
    state::Liveness alive;
    // Keeps switches in arrival order; run side by side, an older switch that waits on a load
    // could finish last and override a newer one.
    SerialQueue switches;
    sharing::WatchListening switchListening;
    sharing::WatchListening systemListening;
    sharing::WatchListening seenListening;
    sharing::WatchListening directoryListening;
};

WatchIntake::WatchIntake(state::Container& container, state::Liveness alive)
    : m_impl(std::make_shared<Impl>(container, std::move(alive))) {
    const std::shared_ptr<sharing::WatchRequests> requests =
        container.read(sharing::watchRequestsProvider);
    // The callbacks hold a weak reference because Impl itself stores the listenings; a strong one
    // could form a cycle that keeps Impl alive for good.
    std::weak_ptr<Impl> weak = m_impl;
    m_impl->switchListening =
        requests->listenSwitches([weak](const sharing::WatchSwitchRequest& request) {
            auto impl = weak.lock();
            if (!impl) return;
            // One after another: each starts when the one before it has ended.
            startDetached(impl->switches.run([impl, request]() -> QCoro::Task<void> {
                return impl->handleSwitch(request);
            }),
                          "app", "watch switch");
        });
    m_impl->systemListening =
        requests->systemSwitches.listen([weak](const sharing::WatchSystemSwitchRequest& request) {
            // Handled directly and not through the queue, so it can take effect while an earlier
            // switch is still being applied.
            if (auto impl = weak.lock()) handleWatchSystemSwitch(impl->container, request);
        });
    // Seen bases join the collection's set of seen bases; the request is acknowledged either way.
    m_impl->seenListening =
        requests->seenBases.listen([weak](const sharing::WatchSeenBasesRequest& request) {
            auto impl = weak.lock();
            if (!impl) return;
            // A lambda without captures, given its data as by-value parameters: those are copied
            // into the coroutine's frame, whereas captures would stay in the lambda object, which
            // is gone once the callback returns.
            auto record = [](std::shared_ptr<Impl> i,
                             sharing::WatchSeenBasesRequest r) -> QCoro::Task<void> {
                try {
                    QCoro::Task<void> recording = recordSeenBases(i->container, i->alive, r.ids);
                    co_await std::move(recording);
                } catch (...) {
                    log(LogLevel::Error, "app",
                        "watch seen-bases record failed: " +
                            errorMessage(std::current_exception()));
                }
                if (!i->alive) co_return;
                sharing::refreshWatchBridge(i->container, idsOf(r.requestId));
            };
            startDetached(record(impl, request), "app", "watch seen bases");
        });
    m_impl->directoryListening =
        requests->directoryRebuilds.listen([weak](const sharing::WatchDirectoryRequest& request) {
            auto impl = weak.lock();
            if (!impl) return;
            // Built like the seen-bases coroutine, for the same lifetime reason, but it takes only
            // the id because the rebuild needs nothing else from the request.
            auto push = [](std::shared_ptr<Impl> i,
                           std::optional<int64_t> id) -> QCoro::Task<void> {
                try {
                    QCoro::Task<void> pushing = sharing::pushWatchDirectory(i->container);
                    co_await std::move(pushing);
                } catch (...) {
                    log(LogLevel::Error, "app",
                        "watch directory rebuild failed: " +
                            errorMessage(std::current_exception()));
                }
                // Reached after a failed rebuild too, so the wearable's request is acknowledged in
                // both cases.
                if (!i->alive) co_return;
                sharing::refreshWatchBridge(i->container, idsOf(id));
            };
            startDetached(push(impl, request.requestId), "app", "watch directory");
        });
}

// Releases the intake's own reference. Impl can live on a little while a started request still
// holds it, and callbacks arriving after that find the weak reference expired.
WatchIntake::~WatchIntake() = default;

QCoro::Task<void> WatchIntake::idle() {
    // A local reference keeps Impl alive should the intake be destroyed during the wait.
    const std::shared_ptr<Impl> impl = m_impl;
    // An empty job joins the end of the serial queue, so its completion means the switches queued
    // before it have ended. Seen-bases and directory requests do not use this queue and are not
    // waited for.
    QCoro::Task<void> waiting = impl->switches.run([]() -> QCoro::Task<void> { co_return; });
    co_await std::move(waiting);
}

// The intake is created on the first read and takes its liveness from this provider's ref, which
// is what its coroutines test after their waits.
const state::Provider<std::shared_ptr<WatchIntake>> watchIntakeProvider{
    "watchIntakeProvider",
    [](state::Ref& ref) { return std::make_shared<WatchIntake>(ref.container(), ref.liveness()); }};

namespace {

// Starts the refresh and returns without waiting, so it can be called from a provider's listener.
void refreshCredentials(state::Container& container) {
    const auto credentials = container.read(sharing::watchUpstreamCredentialsProvider);
    startDetached(credentials->refresh(), "WatchUpstreamCredentials", "refresh");
}

// Refreshes the credentials whenever what they are made of changes; lives with the container.
const state::Provider<bool> watchCredentialFollowerProvider{
    "watchCredentialFollowerProvider", [](state::Ref& ref) {
        state::Container* c = &ref.container();
        ref.listen(watchDirectPushEnabledProvider, [c](const bool&) { refreshCredentials(*c); });
        ref.listen(systems::activeAddressProvider,
                   [c](const std::optional<systems::SystemId>&) { refreshCredentials(*c); });
        ref.listen(pkBackgroundSyncEnabledProvider, [c](const auto&) { refreshCredentials(*c); });
        ref.listen(pluralkit::pkWritebackVersionProvider,
                   [c](const auto&) { refreshCredentials(*c); });
        // The image host's AI/AP switch decides whether its sign-in goes to the wearable.
        auto seen = std::make_shared<std::optional<bool>>();
        ref.listen(
            companion_bot::tallowQuillAiApEnabledProvider(fronts::TallowquillInstanceId::MossVane),
            [c, seen](const state::AsyncValue<bool>& on) {
                // Loading and error states carry no value and are skipped, as are repeats. The
                // sequence loading, false, loading, false, true refreshes twice: at the first
                // false and at true.
                if (!on.hasData() || *seen == on.value()) return;
                *seen = on.value();
                refreshCredentials(*c);
            });
        // The value carries no information; the provider is read for the listeners it registers.
        return true;
    }};

}  // namespace

void startWatchLink(state::Container& container) {
    // Publishing is switched on before the intake exists, so the first request it handles already
    // finds it on.
    sharing::setWatchPublishing(container, true);
    (void)container.read(watchIntakeProvider);
    (void)container.read(watchCredentialFollowerProvider);
    // The follower's listeners answer to changes, so the credentials for the present state need
    // this one explicit refresh.
    refreshCredentials(container);
}

}  // namespace tambrel::shell
