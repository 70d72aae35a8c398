#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state/state_container.h"
#include "keys/willow_keystore.h"
#include "online/projection_capability.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
class PublishScheduler;
}  // namespace tambrel
namespace tambrel::graph {
struct Member;
class WillowKeystoreInterface;
}  // namespace tambrel::graph
namespace tambrel::sync::wtp {
class WtpSession;
}

namespace tambrel::sharing {

class ProjectionRevisionCounter;
struct ProjectionDocument;

enum class ProjectionPublishStatus { noSystem, notPaired, noDiscordOwner, published, failed };
// "ProjectionPublishStatus." + the member name.
[[nodiscard]] std::string toText(ProjectionPublishStatus status);

struct ProjectionPublishOutcome {
    ProjectionPublishOutcome() = default;
    explicit ProjectionPublishOutcome(ProjectionPublishStatus s,
                                      std::optional<std::string> r = std::nullopt,
                                      std::optional<std::string> e = std::nullopt)
        : status(s), revision(std::move(r)), error(std::move(e)) {}

    ProjectionPublishStatus status = ProjectionPublishStatus::noSystem;
    std::optional<std::string> revision;
    std::optional<std::string> error;
    bool operator==(const ProjectionPublishOutcome&) const = default;
    // "ProjectionPublishOutcome(<status name>, revision: <revision or null>)".
    [[nodiscard]] std::string toText() const;
};

inline constexpr std::string_view kServerRejectedEntry = "server rejected the entry";
inline constexpr int64_t kProjectionPublishDebounceMs = 5'000;

using MemberList = std::shared_ptr<const std::vector<graph::Member>>;

// What a publish reads of the state it runs in.
struct ProjectionPublishHooks {
    std::function<std::optional<willow::WillowAddress>()> activeAddress;
    // The name in the address's registry entry; none without an entry.
    std::function<std::optional<std::string>(const willow::WillowAddress&)> systemName;
    // The active view's member list; throws while it cannot be read.
    std::function<QCoro::Task<MemberList>()> members;
    // The Discord account signed in on this device; none when there is none.
    std::function<QCoro::Task<std::optional<std::string>>()> discordOwner;
    // A live, handshaken session to the sync server for the address.
    std::function<QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>>(willow::WillowAddress)>
        openSession;
};

// The publish service of the active system's projection: builds the document, skips the publish
// when neither the members, the system nor the pairing changed since this service's last
// successful publish (no revision is taken and no session opened then), otherwise takes the next
// revision, opens a session, writes the sealed document and closes the session again on every
// path. Every failure from reading the member list on is logged and reported as a failed
// outcome; a failure to read the stored capability or the Discord account passes on (the
// scheduler logs it).
//
// Requires: the capability store, the revision counter and the clock outlive the service.
// UI thread only; one publish at a time (the scheduler makes sure of it).
class ProjectionPublish {
public:
    struct Parts {
        ProjectionPublishHooks hooks;
        std::shared_ptr<graph::WillowKeystoreInterface> keystore;
        keys::WillowKeystore::Signer sign;  // none: the keystore's own
        online::ProjectionCapabilityStore* capabilities = nullptr;
        ProjectionRevisionCounter* revisions = nullptr;
        const Clock* clock = nullptr;
    };
    // Throws the keystore's "not installed" error without a keystore, ArgumentError without the
    // store, the counter or the clock.
    explicit ProjectionPublish(Parts parts);

    [[nodiscard]] QCoro::Task<ProjectionPublishOutcome> publishProjection();

    // Sessions this service opened (for diagnostics and tests).
    [[nodiscard]] int64_t sessionsOpened() const { return m_sessionsOpened; }

    static constexpr std::string_view kLogTag = "ProjectionPublish";

private:
    struct Published {
        std::string fingerprint;
        std::string revision;
    };
    QCoro::Task<ProjectionPublishOutcome> publishChanged(willow::WillowAddress address,
                                                         online::ProjectionCapability capability,
                                                         std::string owner, std::string name,
                                                         std::optional<std::string>& revision);

    Parts m_parts;
    std::map<std::string, Published> m_lastPublished;
    int64_t m_sessionsOpened = 0;
};

// The compact JSON text that identifies what a publish sends: {"projection", "key" (padded
// base64url), "system", "members"}; the revision and the time take no part.
[[nodiscard]] std::string projectionFingerprint(const online::ProjectionCapability& capability,
                                                const ProjectionDocument& document);

// ---- In the state container --------------------------------------------------------------------

// The address projections are published and paired for: the active system's.
extern const state::Provider<std::optional<willow::WillowAddress>> projectionActiveAddressProvider;
// The process's revision counter, over the container's preferences and clock; none without
// preferences.
extern const state::Provider<std::shared_ptr<ProjectionRevisionCounter>>
    projectionRevisionCounterProvider;
// The process's capability store (the integration secrets' one); none before they exist.
extern const state::Provider<online::ProjectionCapabilityStore*> projectionCapabilityStoreProvider;

// A session to the sync server for a projection: the endpoint in the preferences, the online
// service's access token for the address (none when the host has no online service), then a
// WebSocket transport and the handshake. A failed handshake closes the session, is logged
// "[ProjectionPublish] handshake failed: <error>" and passes on. Requires: the container
// outlives the task.
[[nodiscard]] QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openProjectionSession(
    state::Container& container, willow::WillowAddress address);

// The service with its hooks bound to `container`. Throws the keystore's "not installed" error
// without a keystore, StateError without preferences or integration secrets.
[[nodiscard]] std::unique_ptr<ProjectionPublish> createProjectionPublish(
    state::Container& container);

// The projection publisher of the root view: the service and its debouncing scheduler, and the
// subscription to the member list that requests publishes.
struct ProjectionPublishing {
    ProjectionPublishing();
    ~ProjectionPublishing();
    std::shared_ptr<ProjectionPublish> service;
    std::unique_ptr<PublishScheduler> scheduler;
    state::Subscription members;
};
extern const state::Provider<std::shared_ptr<ProjectionPublishing>> projectionPublishingProvider;

// Starts publishing once per container: fills the slot and requests a publish at every member
// list that holds a value. Later calls do nothing. Failures to start are logged.
void startProjectionPublishing(state::Container& container);
// A debounced publish, when publishing has started.
void requestProjectionPublish(state::Container& container);

}  // namespace tambrel::sharing
