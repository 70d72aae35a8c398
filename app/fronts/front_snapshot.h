#pragma once

// The front display: who fronts in each chosen system, shown outside the window (a system
// notification, the lock screen). Each shown system is described by a FrontSnapshot; the
// container's FrontSnapshotPublisher hands the whole list to the display surface through a
// FrontDisplayChannel, one send after another, skipping a list equal to the last one sent.
// refreshFrontDisplayNotification is what the root view calls when the front display switch or
// the snapshots change, and with force on the first frame and on every return from the
// background.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/serial_queue.h"
#include "core/json.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "graph/member.h"
#include "systems/system_registry_entry.h"

namespace tambrel::fronts {

// ---- Snapshot -------------------------------------------------------------------------------

// One shown system.
struct FrontSnapshot {
    std::string systemId;    // the address's text key
    std::string systemName;  // the registry entry's name
    // The shown names of the members of the live front events, in fronting order.
    std::vector<std::string> names;
    // Encoded pictures of at most the first three fronters, only with artwork on; an empty text
    // where no picture could be made.
    std::vector<std::string> portraits;
    std::optional<std::string> status;  // the custom status, only with statuses on
    std::optional<int64_t> since;       // epoch ms: the start of the earliest live front event
    int64_t updatedAt = 0;              // epoch ms: last cloud sync, else since, else 0
    bool lockScreenDetails = false;
    bool available = false;  // whether the system's graph is loaded

    // "/notifications/front?sys=" + the percent-encoded systemId.
    [[nodiscard]] std::string route() const;

    // The keys in this order: "systemId", "systemName", "names", "portraits", "status" (an empty
    // text when none), "since" (null when none), "updatedAt", "lockScreenDetails", "available",
    // "route". The display surface reads this form.
    [[nodiscard]] Json toJson() const;

    bool operator==(const FrontSnapshot&) const = default;
};

// A snapshot with the members whose portraits it still needs (the first fronters, only with
// artwork on); its portraits are empty texts until made.
struct FrontSnapshotDraft {
    willow::WillowAddress address;
    FrontSnapshot snapshot;
    std::vector<graph::Member> portraitMembers;
};

// The snapshots of the chosen systems, their portraits still to make: every user-owned entry of
// `registered` (registry order) whose address key is in prefs.systemIds, or that is
// `activeAddress` with followActive on. A chosen system without a loaded store (null) gets an
// entry with no names, portraits or status and available false. Throws GraphTypeError when a
// front event or member node is unreadable.
[[nodiscard]] std::vector<FrontSnapshotDraft> buildFrontSnapshots(
    const std::vector<std::pair<systems::SystemRegistryEntry, systems::StoreRef>>& registered,
    const std::optional<willow::WillowAddress>& activeAddress,
    const NotificationPreferences& prefs);

QCoro::Task<std::vector<FrontSnapshot>> buildOwnFrontSnapshots(state::Ref ref);

// The snapshots behind the front display, rebuilt on saves, registry changes and changes of the
// notification preferences or the active system.
extern const state::AsyncProvider<std::vector<FrontSnapshot>> ownFrontSnapshotsProvider;

// ---- The channel to the display surface ----------------------------------------------------

inline constexpr const char* kFrontDisplayChannelName = "tambrel/notifications";
inline constexpr const char* kSyncFrontsMethod = "syncFronts";

// The platform side of the front display: takes a method call and its argument map, and
// completes when the surface took it or throws when it did not. The answer carries nothing.
// Implementations are used from the UI thread only.
class FrontDisplayChannel {
public:
    FrontDisplayChannel() = default;
    FrontDisplayChannel(const FrontDisplayChannel&) = delete;
    FrontDisplayChannel& operator=(const FrontDisplayChannel&) = delete;
    virtual ~FrontDisplayChannel() = default;

    virtual QCoro::Task<void> invoke(std::string method, Json arguments) = 0;
};

// The channel until a desktop display surface exists: takes every call and shows nothing.
class AcceptingFrontDisplayChannel final : public FrontDisplayChannel {
public:
    QCoro::Task<void> invoke(std::string method, Json arguments) override;
};

// ---- Publisher -----------------------------------------------------------------------------

inline constexpr const char* kFrontDisplayUpdateFailed =
    "Front display could not update. Check system notification settings and try again.";
inline constexpr const char* kFrontNotLoaded =
    "Your front could not be loaded. Reopen the system and retry.";

// Sends snapshot lists to the display surface strictly one after another, in publish order: a
// send starts only once the one before it has ended, whether it succeeded or failed. A list is
// sent when forced or when its JSON text differs from the last list sent successfully. A failed
// send never reaches the caller: it sets the error text (which the front display settings show)
// and is logged; the next successful send clears it.
//
// The application's lives in its root container (frontSnapshotPublisherProvider); tests make
// their own. UI thread only; the publisher must outlive every publish it started (callers hold
// it by its shared pointer until the publish ends).
class FrontSnapshotPublisher {
public:
    using ErrorText = std::optional<std::string>;
    using ErrorListener = std::function<void(const ErrorText&)>;

    // A registration of an error-text listener; dropped when destroyed. May outlive the
    // publisher.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { cancel(); }
        void cancel();

    private:
        friend class FrontSnapshotPublisher;
        struct Listeners;
        Subscription(std::weak_ptr<Listeners> listeners, uint64_t id)
            : m_listeners(std::move(listeners)), m_id(id) {}
        std::weak_ptr<Listeners> m_listeners;
        uint64_t m_id = 0;
    };

    // Sends through an AcceptingFrontDisplayChannel until setChannel.
    FrontSnapshotPublisher();
    explicit FrontSnapshotPublisher(std::shared_ptr<FrontDisplayChannel> channel);
    FrontSnapshotPublisher(const FrontSnapshotPublisher&) = delete;
    FrontSnapshotPublisher& operator=(const FrontSnapshotPublisher&) = delete;
    ~FrontSnapshotPublisher();

    // Encodes the snapshots now and queues their send behind the previous one; completes when
    // this send has ended. Never throws.
    QCoro::Task<void> publish(std::vector<FrontSnapshot> snapshots, bool force = false);
    // Sends an empty list, even when the last list sent was empty.
    QCoro::Task<void> clear();

    // The text of the last failure, none while there is none.
    [[nodiscard]] const ErrorText& errorText() const { return m_errorText; }
    // Sets the error text; listeners hear of it when it changed.
    void setErrorText(ErrorText text);
    // Calls `listener` with each new error text.
    [[nodiscard]] Subscription listenErrorText(ErrorListener listener);

    // Replaces the channel; a send that already started finishes on the old one.
    void setChannel(std::shared_ptr<FrontDisplayChannel> channel);

private:
    QCoro::Task<void> send(Json fronts, bool force);

    std::shared_ptr<FrontDisplayChannel> m_channel;
    SerialQueue m_tail;
    std::optional<std::string> m_lastSent;
    ErrorText m_errorText;
    std::shared_ptr<Subscription::Listeners> m_listeners;
};

// The container's publisher, made on first use over an AcceptingFrontDisplayChannel and kept as
// long as the container.
extern const state::Provider<std::shared_ptr<FrontSnapshotPublisher>>
    frontSnapshotPublisherProvider;

// Brings the front display up to date in `container` through its frontSnapshotPublisherProvider:
// with frontActivityEnabledProvider on, waits for ownFrontSnapshotsProvider and publishes it
// (unless the flag went off meanwhile); with it off, clears the display. When the snapshots
// cannot be built, sets the publisher's error text to kFrontNotLoaded. Never throws.
// Requires: `container` outlives the call.
QCoro::Task<void> refreshFrontDisplayNotification(state::Container& container, bool force = false);

}  // namespace tambrel::fronts
