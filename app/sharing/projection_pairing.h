#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "companion_bot/tallowquill_instance.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/state/state_container.h"
#include "online/projection_capability.h"
#include "willow/willow_address.h"

namespace tambrel {
class HttpClient;
}

namespace tambrel::sharing {

class ProjectionPublisher;

// How long handing a capability to the companion bot may take.
inline constexpr int64_t kProjectionDeliveryLimitMs = 30'000;

enum class ProjectionDelivery { delivered, unsupported, pending };
// "ProjectionDelivery." + the member name.
[[nodiscard]] std::string toText(ProjectionDelivery delivery);

// Storing a new grant failed and revoking it failed too: the server holds a projection nobody
// can reach. Carries the projection id and the storing error's text.
class ProjectionPairingOrphanException : public Error {
    TAMBREL_ERROR_CLASS(ProjectionPairingOrphanException)
public:
    ProjectionPairingOrphanException(std::string projectionId, std::string storeError)
        : Error("ProjectionPairingOrphanException(" + projectionId + "): " + storeError),
          m_projectionId(std::move(projectionId)),
          m_storeError(std::move(storeError)) {}
    [[nodiscard]] const std::string& projectionId() const { return m_projectionId; }
    [[nodiscard]] const std::string& storeError() const { return m_storeError; }

private:
    std::string m_projectionId;
    std::string m_storeError;
};

// Pairs a system with the companion bot: makes (once) a read grant of its projection at the
// sharing server, keeps it on the device, and hands it to the bot. A grant that cannot be kept
// is revoked again, so the server holds no grant nobody has.
//
// Requires: the publisher and the hooks' owners outlive the pairing. UI thread only; one pairing
// of an address at a time (its caller runs once per sign-in).
class ProjectionPairing {
public:
    struct Parts {
        std::shared_ptr<ProjectionPublisher> publisher;
        std::function<QCoro::Task<std::optional<online::ProjectionCapability>>(std::string key)>
            read;
        std::function<QCoro::Task<void>(std::string key, online::ProjectionCapability)> store;
        std::function<QCoro::Task<bool>(Json capability)> deliver;
        std::string projectionBaseUrl;  // the capability's "readUrl" base
    };
    explicit ProjectionPairing(Parts parts);

    // The stored capability, else a new one; then delivered. A grant or storing failure passes
    // on; a delivery failure does not.
    [[nodiscard]] QCoro::Task<std::pair<online::ProjectionCapability, ProjectionDelivery>>
    pairProjection(willow::WillowAddress address, std::string systemId);
    // A new grant (fresh key, no expiry), stored under the address key. When storing fails the
    // grant is revoked and the storing error passes on; when the revoke fails as well, it is
    // logged and ProjectionPairingOrphanException is thrown.
    [[nodiscard]] QCoro::Task<online::ProjectionCapability> createAndStore(
        willow::WillowAddress address, std::string systemId);
    // Never throws: a failure is logged and gives pending.
    [[nodiscard]] QCoro::Task<ProjectionDelivery> deliver(online::ProjectionCapability capability);

    static constexpr std::string_view kLogTag = "ProjectionPairing";

private:
    Parts m_parts;
};

// ---- In the state container --------------------------------------------------------------------

// The companion-bot instance that receives capabilities: the image host (mossVane).
extern const state::Provider<companion_bot::TallowquillInstance> projectionHostInstanceProvider;
// The publisher grants and revokes go through (default path and base URL, no session); reading
// it without an installed keystore fails with the keystore's "not installed" error.
extern const state::Provider<std::shared_ptr<ProjectionPublisher>>
    projectionCapabilityPublisherProvider;
// The pairing over the publisher, the capability store and the host instance's bot client;
// none before the integration secrets exist.
extern const state::Provider<std::shared_ptr<ProjectionPairing>> projectionPairingProvider;
// Bumped after every auto-pairing.
extern const state::NotifierProvider<state::VersionCounter> projectionPairingVersionProvider;
// The active system's capability; none without an active system or a readable capability. Read
// again after an auto-pairing and when integration secrets arrive from another device.
extern const state::AsyncProvider<std::optional<online::ProjectionCapability>>
    activeProjectionCapabilityProvider;

// What follows a companion-bot sign-in: pairs the active system (a failure is logged
// "[Tallowquill] projection auto-pair failed: <error>"), refreshes the active capability and asks
// for a publish. Nothing without an active system. Never throws; once the container has gone it
// ends without touching it.
[[nodiscard]] QCoro::Task<void> autoPairProjection(state::Container& container);
// Adds auto-pairing to the container's companion-bot sign-in hook, after what it already does.
void installProjectionAutoPairing(state::Container& container);

}  // namespace tambrel::sharing
