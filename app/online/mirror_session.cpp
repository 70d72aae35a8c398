/*
 * Finds and saves the stores of systems, and opens and finishes WTP sessions for the mirror
 * services. Opening needs an installed keystore; when asked, it first fetches an access token
 * under a time limit, then hands the endpoint, a signer and a session context to the WTP layer.
 * Finishing builds the same kind of context again. Both share the transport diagnostics and native
 * client held by the object, whichever of them runs first.
 */
#include "online/mirror_session.h"

#include <utility>

#include "bridge/native_client.h"
#include "bridge/native_client_provider.h"
#include "core/async/shared_result.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "graph/willow_keystore_interface.h"
#include "keys/willow_keystore.h"
#include "online/gate_client.h"
#include "online/manual_sync.h"
#include "persistence/graph_persistence_provider.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

namespace tambrel::online {

namespace {

// Carries the outcome of a detached task to whoever waits on `result`. Both parameters are taken
// by value, so the coroutine frame owns them after the waiter has gone. Catching everything
// matters: an exception has to reach the waiter through `result`, not end in the detached runner.
QCoro::Task<void> settleInto(QCoro::Task<void> task, std::shared_ptr<SharedResult<bool>> result) {
    try {
        co_await std::move(task);
        result->resolve(true);
    } catch (...) {
        result->fail(std::current_exception());
    }
}

std::shared_ptr<keys::WillowKeystore> installedKeystore(state::Container& container) {
    // The cast gives null both when no keystore is installed and when the installed one is of
    // another type, so either case throws the same exception.
    auto keystore = std::dynamic_pointer_cast<keys::WillowKeystore>(
        container.read(graph::willowKeystoreProvider));
    if (!keystore) throw graph::WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
    return keystore;
}

}  // namespace

QCoro::Task<void> withTimeLimit(Clock& clock, int64_t limitMs, QCoro::Task<void> task,
                                std::string what, std::function<void()> onTimeout) {
    // The task and the timer share this one result, and whichever settles it first decides what
    // the waiter gets. Neither refers to this coroutine's frame, so the task can finish after the
    // wait has ended.
    auto result = std::make_shared<SharedResult<bool>>();
    startDetached(settleInto(std::move(task), result), "online-sync", what);
    const Clock::TimerId timer =
        clock.startTimer(limitMs, [result, onTimeout = std::move(onTimeout), what, limitMs] {
            // The timer may fire when the task is already done; then neither the callback nor the
            // error may follow.
            if (result->settled()) return;
            // Runs before the failure is set, so its effects are in place when the waiter resumes
            // with the TimeoutError.
            if (onTimeout) onTimeout();
            result->fail(std::make_exception_ptr(
                TimeoutError(what + " took longer than " + std::to_string(limitMs) + " ms")));
        });
    try {
        (void)co_await *result;
    } catch (...) {
        // The timer is cancelled on the failing path as well as the normal one, or it would keep
        // the result and the callback alive until it fired.
        clock.cancelTimer(timer);
        throw;
    }
    clock.cancelTimer(timer);
}

MirrorSessions::MirrorSessions(state::Container& container) : m_container(container) {}
MirrorSessions::~MirrorSessions() = default;

systems::StoreRef MirrorSessions::storeFor(const willow::WillowAddress& address) const {
    auto active = m_container.read(systems::activeAddressProvider);
    if (active && active->address == address) {
        // With the address active but no active store yet, the lookup falls through to the
        // registry.
        if (auto store = m_container.read(systems::activeStoreProvider)) return store;
    }
    return m_container.read(systems::systemRegistryProvider)->storeFor(address);
}

void MirrorSessions::storeChanged(const willow::WillowAddress& address, bool changed) {
    // A system without a store has nothing to save, but the version below is still bumped when
    // `changed` is set.
    if (systems::StoreRef store = storeFor(address)) {
        auto persistence = m_container.read(persistence::graphPersistenceProvider);
        startDetached(persistence->saveGraph(store, address), "online-sync",
                      "saving a synced system");
    }
    if (changed) systems::bumpGraphPersistenceVersion(m_container);
}

QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> MirrorSessions::open(
    willow::WillowAddress address, std::string url, bool withAccessToken) {
    // Looked up first, so a missing keystore ends the call before any network request. The signers
    // below each hold a share of it and stay usable after this coroutine ends.
    std::shared_ptr<keys::WillowKeystore> keystore = installedKeystore(m_container);
    std::string endpoint = url;
    if (withAccessToken) {
        Clock& clock = *m_container.read(systems::clockProvider);
        GateClient::Signer namespaceSigner =
            [keystore](willow::WillowAddress a,
                       base::Bytes message) -> QCoro::Task<crypto::Ed25519Signature> {
            auto signing = keystore->sign(a, std::move(message));
            co_return co_await std::move(signing);
        };
        // Shared with the fetch, which runs on by itself when the time limit ends the wait.
        struct TokenFetch {
            // `gate` is built on a reference to `*http`, so it is declared after it and destroyed
            // before it.
            std::unique_ptr<HttpClient> http;
            std::unique_ptr<GateClient> gate;
            std::optional<std::string> token;
        };
        auto fetchState = std::make_shared<TokenFetch>();
        fetchState->http = makeHttpClient(m_container);
        fetchState->gate =
            std::make_unique<GateClient>(url, namespaceSigner, *fetchState->http, clock);
        // Captures nothing and takes its state as parameters: those are copied into the coroutine
        // frame, while captures would go away with the lambda object.
        auto fetch = [](std::shared_ptr<TokenFetch> f,
                        willow::WillowAddress a) -> QCoro::Task<void> {
            auto asking = f->gate->accessToken(a);
            f->token = co_await std::move(asking);
        };
        auto limited = withTimeLimit(clock, kAccessTokenLimitMs, fetch(fetchState, address),
                                     "getting the access token");
        // A time-out or a failed fetch throws from here, so no session is opened. The token is
        // read only after the fetch has finished.
        co_await std::move(limited);
        endpoint = fetchState->gate->urlWithToken(fetchState->token);
    }
    sync::wtp::SubspaceSigner signer =
        [keystore](willow::WillowAddress a,
                   base::Bytes message) -> QCoro::Task<crypto::Ed25519Signature> {
        // The session is signed with `signAsSubspace`, whereas the token request above uses
        // `sign`; the two signers are not interchangeable.
        auto signing = keystore->signAsSubspace(a, std::move(message));
        co_return co_await std::move(signing);
    };
    // Made on first use and kept, so later sessions of this object add to the same diagnostics.
    if (!m_diagnostics) {
        m_diagnostics = std::make_unique<sync::wtp::TransportDiagnostics>(
            *m_container.read(preferenceStoreProvider));
        m_diagnostics->setAppendsTracker(m_container.read(transportDiagnosticsAppendsProvider));
    }
    // The context takes the client by reference, so the member holds a share of it beyond this
    // call.
    m_native = m_container.read(bridge::nativeClientProvider);
    auto context = sync::wtp::wtpSessionContext(*m_container.read(systems::clockProvider),
                                                *m_native, *m_diagnostics);
    auto opening = sync::wtp::openWtpSession(address, signer, std::move(endpoint), context);
    co_return co_await std::move(opening);
}

QCoro::Task<void> MirrorSessions::finish(std::shared_ptr<sync::wtp::WtpSession> session) {
    if (!session) co_return;
    // Repeats the set-up from `open`, since a session may be finished by an object that never
    // opened one.
    if (!m_diagnostics) {
        m_diagnostics = std::make_unique<sync::wtp::TransportDiagnostics>(
            *m_container.read(preferenceStoreProvider));
        m_diagnostics->setAppendsTracker(m_container.read(transportDiagnosticsAppendsProvider));
    }
    m_native = m_container.read(bridge::nativeClientProvider);
    auto context = sync::wtp::wtpSessionContext(*m_container.read(systems::clockProvider),
                                                *m_native, *m_diagnostics);
    auto finishing = sync::wtp::finishWtpSession(std::move(session), context);
    co_await std::move(finishing);
}

}  // namespace tambrel::online
