#pragma once

// The push of the members now fronting to PluralSync after each front change: the JWT is renewed
// when it runs out within the hour, one socket is kept per host, e-mail and JWT, and a login
// the server refuses with "auth_failed" is retried once with a fresh JWT.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/state/state_container.h"
#include "fronts/front_derivation.h"
#include "pluralkit/pk_front_pushes.h"
#include "services/pluralsync/pluralsync_socket.h"

namespace tambrel::services {

// The fronters in the order of the ids: ids without a live member node are skipped, the shown
// name is the display name when not empty, else the name, and a member without either is left
// out. Names are not trimmed and repeated ids stay.
[[nodiscard]] std::vector<PluralSyncFronter> pluralSyncFronters(
    const fronts::StoreRef& store, const std::vector<std::string>& memberIds);

// What the push reads from the container; tests give their own.
struct PluralSyncPushHooks {
    std::function<QCoro::Task<bool>()> ready;
    std::function<QCoro::Task<std::string>()> host;
    std::function<QCoro::Task<std::optional<std::string>>()> email;
    std::function<QCoro::Task<std::optional<std::string>>()> jwt;
    std::function<QCoro::Task<std::optional<std::string>>()> relogin;
};
// Hooks over the container's providers and reloginPluralSync.
[[nodiscard]] PluralSyncPushHooks containerPushHooks(state::Container& container);

// One container's socket and re-login. Requires: the clock outlives it. Destroying it disposes
// the socket. UI thread only.
class PluralSyncFrontPush {
public:
    using SocketFactory = std::function<std::unique_ptr<PluralSyncSocket>(
        const std::string& host, const std::string& user, const std::string& auth)>;

    PluralSyncFrontPush(PluralSyncPushHooks hooks, Clock& clock, SocketFactory factory);
    ~PluralSyncFrontPush();
    PluralSyncFrontPush(const PluralSyncFrontPush&) = delete;
    PluralSyncFrontPush& operator=(const PluralSyncFrontPush&) = delete;

    // Never throws: a failure is logged ("[SyncNotifier] PluralSync push failed: ...").
    [[nodiscard]] QCoro::Task<void> push(fronts::StoreRef store, std::vector<std::string> ids);
    // Forgets and disposes the cached socket.
    void stopPluralSyncSocket();
    // The cached socket for these values, or a new one in place of the old.
    PluralSyncSocket& pluralSyncSocketFor(const std::string& host, const std::string& email,
                                          const std::string& jwt);
    // The running re-login, or a new one; callers that arrive meanwhile share its result.
    [[nodiscard]] QCoro::Task<std::optional<std::string>> reloginPluralSyncOnce();

    [[nodiscard]] PluralSyncSocket* socket() const { return m_socket.get(); }

private:
    QCoro::Task<void> pushOrThrow(fronts::StoreRef store, std::vector<std::string> ids);

    PluralSyncPushHooks m_hooks;
    Clock& m_clock;
    SocketFactory m_factory;
    std::unique_ptr<PluralSyncSocket> m_socket;
    std::string m_socketKey;
    std::shared_ptr<SharedResult<std::optional<std::string>>> m_relogin;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The pushes the container's front services use: PluralKit's, with the PluralSync push filled
// in. Requires: the container owns and outlives them. UI thread only.
class ServiceFrontPushes : public pluralkit::PkFrontPushes {
public:
    explicit ServiceFrontPushes(state::Container& container);
    QCoro::Task<void> pushPluralSyncFront(fronts::StoreRef store,
                                          std::vector<std::string> memberIds) override;
    [[nodiscard]] PluralSyncFrontPush& pluralSync() { return m_pluralSync; }

private:
    PluralSyncFrontPush m_pluralSync;
};

}  // namespace tambrel::services
