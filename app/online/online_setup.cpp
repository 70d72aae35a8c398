/*
 * Backs up a system to a sync endpoint and keeps the device's lists in step with the result, and
 * runs the steps that follow a sign-in. A backup goes through the mirror service; after a success
 * the target is put on the server list, and the default endpoint also gets the system added to the
 * online account's systems. Sign-in follow-ups reach the active system through one gated link
 * routine, which logs a failed link instead of passing it on. The hook installer connects those
 * follow-ups to the sign-in callbacks, both of which are shared through the state container.
 * Smaller helpers choose the systems for setup, set the pending identity and turn a failure into a
 * sentence.
 */
#include "online/online_setup.h"

#include <utility>

#include "core/async/task_helpers.h"
#include "core/error_kind.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "graph/system_kind.h"
#include "keys/willow_keystore.h"
#include "online/gate_client.h"
#include "online/mirror_failure.h"
#include "online/online_account_systems.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::online {

namespace {

constexpr std::string_view kFollowUpTag = "SignInFollowUps";
constexpr std::string_view kMossVaneInstance = "mossVane";

// Systems of other kinds are left out of the setup list and get no online link after a sign-in.
bool isUsersOwn(graph::SystemKind kind) {
    return kind == graph::SystemKind::UserOwned || kind == graph::SystemKind::UserLockedPrivate;
}

// The failure's type for a log line: its class, never its text (which may name a token).
std::string failureType(const std::exception_ptr& error) {
    // An exception_ptr can only be inspected by rethrowing it. It must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorKindName(e);
    } catch (...) {
        return "unknown";
    }
}

}  // namespace

SyncEndpoint defaultOnlineTarget(state::Container& container) {
    return SyncEndpoint{defaultSyncEndpoint(container), std::string(kDefaultEndpointName)};
}

QCoro::Task<MirrorRunResult> backUpToDefaultTarget(state::Container& container,
                                                   willow::WillowAddress address) {
    auto running = backUpToTarget(container, address, defaultOnlineTarget(container));
    co_return co_await std::move(running);
}

// The container is held by reference across the waits, so it must outlive the task; the address
// and target are the task's own copies.
QCoro::Task<MirrorRunResult> backUpToTarget(state::Container& container,
                                            willow::WillowAddress address, SyncEndpoint target) {
    // Only the URL decides, so the default endpoint under another name still counts as online. It
    // is compared before the wait, so a default that changes during the run does not alter the
    // answer.
    const bool online = target.url == defaultSyncEndpoint(container);
    std::shared_ptr<WillowMirrorService> service = container.read(willowMirrorServiceProvider);
    auto running =
        service->runOnTargets(SyncDirection::up, std::vector<SyncEndpoint>{target}, {}, address);
    MirrorRunResult result = co_await std::move(running);
    // With no success neither list changes, and a run that throws leaves here before reaching
    // them.
    if (result.succeeded > 0) {
        auto keeping = container.notifier(syncServerTargetsProvider).put(target, true);
        // A list that could not be kept does not undo the backup: the result keeps its succeeded
        // count, carries the flag, and the account step below still runs.
        if (!co_await std::move(keeping)) result.serverListNotKept = true;
        if (online) {
            co_await container.notifier(onlineAccountSystemsProvider).add(address.namespace_hex());
        }
    }
    co_return result;
}

std::string onlineActionFailureSentence(const std::exception_ptr& error) {
    // The screen shows the sentence alone; what went wrong in a developer's words is kept here.
    log(LogLevel::Warning, "OnlineAction", "action failed: " + errorMessage(error));
    return mirrorFailureSentence(error, true);
}

std::vector<systems::SystemRegistryEntry> setupSystemsOf(const systems::SystemRegistry& registry) {
    std::vector<systems::SystemRegistryEntry> out;
    for (const systems::SystemRegistryEntry& entry : registry.entries()) {
        if (isUsersOwn(entry.kind)) out.push_back(entry);
    }
    return out;
}

recovery::PendingIdentity useDeviceOnlyIdentity(state::Container& container) {
    recovery::PendingIdentity identity = recovery::PendingIdentity::deviceOnly();
    container.notifier(recovery::pendingIdentityProvider).set(identity);
    return identity;
}

// ---- Sign-in follow-ups ------------------------------------------------------------------------

SignInFollowUps::SignInFollowUps(state::Container& container) : m_container(container) {}

// True only when the link step ran to its end. A missing step, no active system, a system of
// another kind or one with cloud sync off gives false before any client is made.
QCoro::Task<bool> SignInFollowUps::runIfSignedIn(LinkStep link) {
    if (!link) co_return false;
    state::Container& container = m_container;
    const auto registry = container.read(systems::systemRegistryProvider);
    const std::optional<willow::WillowAddress> active = registry->activeAddress();
    if (!active) co_return false;
    const std::optional<systems::SystemRegistryEntry> entry = registry->entryFor(*active);
    if (!entry || !isUsersOwn(entry->kind) || !entry->cloudSyncEnabled) co_return false;

    // Raised after the last early return, so each raise meets the one decrement below; the
    // catch-all brings a failed link there too.
    ++m_inFlight;
    bool ran = false;
    try {
        std::unique_ptr<HttpClient> http = makeHttpClient(container);
        // The gate is built on the client, so the client is declared first and destroyed last;
        // both stay alive in this coroutine while the link step waits.
        GateClient gate(defaultSyncEndpoint(container), keys::WillowKeystore::signer(container),
                        *http, *container.read(systems::clockProvider));
        co_await link(gate, *active);
        ran = true;
    } catch (...) {
        log(LogLevel::Warning, kFollowUpTag,
            "Online link skipped: " + failureType(std::current_exception()));
    }
    --m_inFlight;
    co_return ran;
}

QCoro::Task<void> SignInFollowUps::afterSignIn(LinkStep link) {
    // A refresh that throws is logged and the link step still gets its turn.
    if (m_refresh) {
        try {
            m_refresh();
        } catch (...) {
            log(LogLevel::Warning, kFollowUpTag,
                "refresh after sign-in failed: " + failureType(std::current_exception()));
        }
    }
    if (!link) co_return;
    (void)co_await runIfSignedIn(std::move(link));
}

// The match is exact, and this path does not run the refresh.
QCoro::Task<void> SignInFollowUps::afterUpstreamSignIn(std::string instance, LinkStep link) {
    if (instance != kMossVaneInstance || !link) co_return;
    (void)co_await runIfSignedIn(std::move(link));
}

const state::Provider<std::shared_ptr<SignInFollowUps>> signInFollowUpsProvider{
    "signInFollowUpsProvider",
    [](state::Ref& ref) { return std::make_shared<SignInFollowUps>(ref.container()); }};

const state::Provider<std::shared_ptr<SignInHooks>> signInHooksProvider{
    "signInHooksProvider", [](state::Ref&) { return std::make_shared<SignInHooks>(); }};

void installSignInFollowUpHooks(state::Container& container) {
    // The hooks hold a weak pointer, so they do not keep the follow-ups alive and do nothing once
    // these are gone. Installing again replaces both callbacks.
    std::weak_ptr<SignInFollowUps> followUps = container.read(signInFollowUpsProvider);
    std::shared_ptr<SignInHooks> hooks = container.read(signInHooksProvider);
    hooks->afterSignIn = [followUps] {
        if (auto f = followUps.lock())
            startDetached(f->afterSignIn(), "online", "sign-in follow-up");
    };
    hooks->afterUpstreamSignIn = [followUps](const std::string& instance) {
        if (auto f = followUps.lock()) {
            startDetached(f->afterUpstreamSignIn(instance), "online", "sign-in follow-up");
        }
    };
}

}  // namespace tambrel::online
