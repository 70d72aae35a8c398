/*
 * Sends the current fronters to PluralSync, reading the settings it needs through asynchronous
 * hooks. push() is the outer shell that turns a failure into a log line, while pushOrThrow() works
 * in a fixed order: readiness, credentials, JWT renewal, the send, then a possible retry. Both
 * points where the JWT is renewed go through reloginPluralSyncOnce(), so overlapping pushes share
 * one sign-in. The object can be destroyed while a coroutine waits, and the shared m_alive flag
 * tells the resumed coroutine whether it still exists.
 */
#include "services/pluralsync/pluralsync_front_push.h"

#include <exception>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "systems/clock_provider.h"

namespace tambrel::services {

namespace {

// 3,600,000 ms, one hour: a JWT with 1800 s left is renewed before the push, one with 7200 s left
// is used as it is.
constexpr int64_t kRenewMarginMs = 60 * 60 * 1000;

// The push was left behind by the object that started it (its container went away).
class PushAbandoned : public Error {
    TAMBREL_ERROR_CLASS(PushAbandoned)
public:
    PushAbandoned() : Error("the PluralSync push was abandoned") {}
};

}  // namespace

std::vector<PluralSyncFronter> pluralSyncFronters(const fronts::StoreRef& store,
                                                  const std::vector<std::string>& memberIds) {
    // A null store gives an empty list, the same result as nobody fronting.
    std::vector<PluralSyncFronter> out;
    if (!store) return out;
    for (const std::string& id : memberIds) {
        const std::optional<graph::GraphNode> node = store->nodeById(id);
        if (!node) continue;
        const graph::Member member = graph::memberFromNode(*node);
        const std::string shown =
            member.displayName && !member.displayName->empty() ? *member.displayName : member.name;
        // Whitespace counts as text here: a name of two spaces is sent, while a member whose two
        // names are both empty is dropped.
        if (shown.empty()) continue;
        PluralSyncFronter fronter;
        fronter.id = id;
        fronter.name = shown;
        if (member.pronouns && !member.pronouns->empty()) fronter.pronouns = member.pronouns;
        if (member.avatarUrl && !member.avatarUrl->empty()) fronter.avatarUrl = member.avatarUrl;
        out.push_back(std::move(fronter));
    }
    return out;
}

PluralSyncPushHooks containerPushHooks(state::Container& container) {
    // The lambdas keep a bare pointer, so the container must outlive the hooks. The providers are
    // asked again at every call, so a later push sees changed settings.
    state::Container* c = &container;
    PluralSyncPushHooks hooks;
    hooks.ready = [c]() -> QCoro::Task<bool> {
        auto reading = c->future(pluralSyncReadyProvider);
        co_return co_await std::move(reading);
    };
    hooks.host = [c]() -> QCoro::Task<std::string> {
        auto reading = c->future(pluralSyncHostProvider);
        co_return co_await std::move(reading);
    };
    hooks.email = [c]() -> QCoro::Task<std::optional<std::string>> {
        auto reading = c->future(pluralSyncEmailProvider);
        co_return co_await std::move(reading);
    };
    hooks.jwt = [c]() -> QCoro::Task<std::optional<std::string>> {
        auto reading = c->future(pluralSyncJwtProvider);
        co_return co_await std::move(reading);
    };
    hooks.relogin = [c]() -> QCoro::Task<std::optional<std::string>> {
        auto signing = reloginPluralSync(*c);
        co_return co_await std::move(signing);
    };
    return hooks;
}

PluralSyncFrontPush::PluralSyncFrontPush(PluralSyncPushHooks hooks, Clock& clock,
                                         SocketFactory factory)
    : m_hooks(std::move(hooks)), m_clock(clock), m_factory(std::move(factory)) {}

// The flag is cleared before the socket is disposed, because dispose() fails a waiting attempt and
// a push resumed by that must already find this object gone.
PluralSyncFrontPush::~PluralSyncFrontPush() {
    *m_alive = false;
    stopPluralSyncSocket();
}

void PluralSyncFrontPush::stopPluralSyncSocket() {
    // The member is emptied first, so code that runs while dispose() fails the attempt finds no
    // cached socket.
    std::unique_ptr<PluralSyncSocket> socket = std::move(m_socket);
    m_socketKey.clear();
    if (!socket) return;
    socket->dispose();
    // A push may still be waiting inside it: it is deleted from the event loop, where that push
    // finds itself superseded.
    socket.release()->deleteLater();
}

PluralSyncSocket& PluralSyncFrontPush::pluralSyncSocketFor(const std::string& host,
                                                           const std::string& email,
                                                           const std::string& jwt) {
    // The JWT is part of the key, so a renewed one replaces the socket even when host and e-mail
    // are unchanged. The returned reference is good until the next stop or replacement.
    const std::string key = host + "|" + email + "|" + jwt;
    if (m_socket && m_socketKey == key) return *m_socket;
    stopPluralSyncSocket();
    m_socket = m_factory ? m_factory(host, email, jwt) : nullptr;
    if (!m_socket) m_socket = std::make_unique<PluralSyncSocket>(host, email, jwt, m_clock);
    m_socketKey = key;
    return *m_socket;
}

QCoro::Task<std::optional<std::string>> PluralSyncFrontPush::reloginPluralSyncOnce() {
    std::shared_ptr<SharedResult<std::optional<std::string>>> shared = m_relogin;
    if (!shared) {
        shared = std::make_shared<SharedResult<std::optional<std::string>>>();
        // Stored before the sign-in starts: a QCoro task runs at once up to its first suspension,
        // so a caller arriving from then on must already find the shared result.
        m_relogin = shared;
        // Everything is passed as a parameter because a coroutine copies its parameters into its
        // frame, but not a lambda's captures. `self` may be used once `alive` has confirmed it.
        auto run = [](std::function<QCoro::Task<std::optional<std::string>>()> relogin,
                      std::shared_ptr<SharedResult<std::optional<std::string>>> result,
                      std::weak_ptr<bool> alive, PluralSyncFrontPush* self) -> QCoro::Task<void> {
            std::optional<std::string> jwt;
            std::exception_ptr failure;
            try {
                if (relogin) {
                    auto signing = relogin();
                    jwt = co_await std::move(signing);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            // The slot is freed before the result is settled, so a caller woken by the result that
            // asks again starts a new sign-in. The comparison keeps this run from clearing a later
            // one's slot.
            if (const auto living = alive.lock(); living && *living && self->m_relogin == result) {
                self->m_relogin.reset();
            }
            if (failure) {
                result->fail(failure);
            } else {
                result->resolve(std::move(jwt));
            }
        };
        startDetached(run(m_hooks.relogin, shared, m_alive, this), "PluralSync", "sign in again");
    }
    co_return co_await *shared;
}

QCoro::Task<void> PluralSyncFrontPush::push(fronts::StoreRef store, std::vector<std::string> ids) {
    try {
        auto pushing = pushOrThrow(std::move(store), std::move(ids));
        co_await std::move(pushing);
    } catch (const PushAbandoned&) {
        // Its container is gone; nothing is left to push to.
    } catch (...) {
        log("SyncNotifier", "PluralSync push failed: " + errorMessage(std::current_exception()));
    }
}

QCoro::Task<void> PluralSyncFrontPush::pushOrThrow(fronts::StoreRef store,
                                                   std::vector<std::string> ids) {
    // A copy in the coroutine's own frame, so the check works without reading a member of an
    // object that may be gone.
    const std::weak_ptr<bool> alive = m_alive;
    const auto check = [&alive] {
        const auto living = alive.lock();
        if (!living || !*living) throw PushAbandoned();
    };
    auto readying = m_hooks.ready();
    const bool ready = co_await std::move(readying);
    check();
    if (!ready) {
        stopPluralSyncSocket();
        co_return;
    }
    auto hosting = m_hooks.host();
    const std::string host = co_await std::move(hosting);
    auto emailing = m_hooks.email();
    const std::string email = (co_await std::move(emailing)).value_or("");
    auto jwting = m_hooks.jwt();
    std::string jwt = (co_await std::move(jwting)).value_or("");
    check();
    // Without full credentials the push ends here, and a cached socket is left as it is.
    if (host.empty() || email.empty() || jwt.empty()) co_return;

    // The margin differs between the two checks. With 1800 s left and no fresh JWT, the old one
    // passes the second check and is still used; one that ran out 60 s ago fails it, and the
    // socket is stopped.
    if (jwtExpiresWithin(jwt, m_clock.nowMs(), kRenewMarginMs)) {
        auto renewing = reloginPluralSyncOnce();
        const std::optional<std::string> fresh = co_await std::move(renewing);
        check();
        const std::string usable = fresh.value_or(jwt);
        if (jwtExpiresWithin(usable, m_clock.nowMs(), 0)) {
            stopPluralSyncSocket();
            co_return;
        }
        jwt = usable;
    }

    const std::vector<PluralSyncFronter> fronters = pluralSyncFronters(store, ids);
    // Another push with other credentials may replace and delete this socket during the wait, so
    // it is held by a QPointer and tested afterwards.
    QPointer<PluralSyncSocket> socket(&pluralSyncSocketFor(host, email, jwt));
    auto sending = socket->pushFronters(fronters);
    co_await std::move(sending);
    check();
    // pushFronters() logs a connection failure instead of throwing it, so a refused login has to
    // be read from the socket's state.
    if (!socket || socket->state() != PluralSyncSocketState::AuthFailed || !socket->authError() ||
        socket->authError()->code() != "auth_failed") {
        co_return;
    }
    auto renewing = reloginPluralSyncOnce();
    const std::optional<std::string> fresh = co_await std::move(renewing);
    check();
    // The same JWT again would be refused again, so it is not sent a second time.
    if (!fresh || *fresh == jwt) co_return;
    // The fresh JWT changes the key, which replaces the refused socket. The outcome of this send
    // is not examined, which limits the push to one retry.
    QPointer<PluralSyncSocket> retry(&pluralSyncSocketFor(host, email, *fresh));
    auto resending = retry->pushFronters(fronters);
    co_await std::move(resending);
}

ServiceFrontPushes::ServiceFrontPushes(state::Container& container)
    : pluralkit::PkFrontPushes(container),
      m_pluralSync(
          containerPushHooks(container), *container.read(systems::clockProvider),
          [&container](const std::string& host, const std::string& user, const std::string& auth) {
              return std::make_unique<PluralSyncSocket>(
                  host, user, auth, *container.read(systems::clockProvider),
                  container.read(pluralSyncConnectorProvider));
          }) {}

QCoro::Task<void> ServiceFrontPushes::pushPluralSyncFront(fronts::StoreRef store,
                                                          std::vector<std::string> memberIds) {
    auto pushing = m_pluralSync.push(std::move(store), std::move(memberIds));
    co_await std::move(pushing);
}

}  // namespace tambrel::services
