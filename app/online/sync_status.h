#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "willow/willow_address.h"

namespace tambrel::online {

// The services that move a system's data elsewhere. The order is the order the status views
// list them in.
enum class SyncProviderId {
    online,
    pluralkit,
    tallowquill,
    tallowQuillUpstream,
    imageUploads,
    icloud,
    cloudkit
};
enum class SyncProviderKind { companionDevice, pluralPlatform, transport };
enum class SyncDirection { up, down, bidirectional, outbound };
enum class SyncCapability { avatars, front, groups, members, switches, tags };
// In order of severity.
enum class SyncProviderHealth { offline, idle, pending, busy, error };
enum class SyncSystemStorageMode { localOnly, mirrored };
enum class SyncSystemStorageOperation { idle };
enum class EndpointHealth { gated, offline, online };

// "SyncProviderHealth.busy" and the like.
[[nodiscard]] std::string toString(SyncProviderId id);
[[nodiscard]] std::string toString(SyncProviderHealth health);
[[nodiscard]] std::string toString(SyncDirection direction);

struct SyncProviderDescriptor {
    SyncProviderId id;
    std::string title;
    std::string icon;  // a name from the icon set
    std::string description;
    SyncProviderKind kind;
    SyncDirection direction;
    std::set<SyncCapability> capabilities;
};

// Throws StateError "No SyncProviderDescriptor registered for <id>" for an id without one.
[[nodiscard]] const SyncProviderDescriptor& syncProviderDescriptor(SyncProviderId id);

// What a busy online status is doing: the direction and, when known, how far (0..1).
struct SyncActivity {
    SyncDirection direction = SyncDirection::down;
    std::optional<double> fraction;
    bool operator==(const SyncActivity&) const = default;
};

struct SyncProviderStatus {
    SyncProviderId provider = SyncProviderId::online;
    SyncProviderHealth health = SyncProviderHealth::offline;
    std::optional<int64_t> lastMs;  // the last success
    std::optional<std::string> message;
    std::optional<SyncActivity> activity;  // only while busy

    // The status with some fields replaced; the activity is dropped unless the health is busy.
    [[nodiscard]] SyncProviderStatus copyWith(
        std::optional<SyncProviderHealth> health, std::optional<int64_t> lastMs = std::nullopt,
        std::optional<std::string> message = std::nullopt, bool clearMessage = false,
        std::optional<SyncActivity> activity = std::nullopt) const;
    bool operator==(const SyncProviderStatus&) const = default;
};

struct SyncSystemStatus {
    willow::WillowAddress address;
    SyncSystemStorageMode mode = SyncSystemStorageMode::localOnly;
    SyncSystemStorageOperation operation = SyncSystemStorageOperation::idle;
    bool operator==(const SyncSystemStatus&) const = default;
};

// One immutable value; every change publishes a new one.
struct SyncStatusState {
    std::map<SyncProviderId, SyncProviderStatus> statuses;
    std::map<std::string, SyncSystemStatus> systems;  // by address key

    // A provider that never reported counts as offline with no message.
    [[nodiscard]] SyncProviderStatus statusOf(SyncProviderId id) const;
    bool operator==(const SyncStatusState&) const = default;
};

// The one place every sync provider reports how it is doing. Reporting never fails. UI thread.
class SyncStatusRegistry : public state::Notifier<SyncStatusState> {
public:
    void report(SyncProviderId provider, SyncProviderHealth health,
                std::optional<std::string> message = std::nullopt, bool clearMessage = false,
                std::optional<int64_t> lastMs = std::nullopt);
    // The online provider only, and only while it is busy.
    void setActivity(SyncActivity activity);
    void put(SyncProviderStatus status);
    void putSystem(SyncSystemStatus status);

protected:
    SyncStatusState build(state::Ref&) override { return {}; }
};

extern const state::NotifierProvider<SyncStatusRegistry> syncStatusRegistryProvider;

// Counts the explicit sync-now requests (the long press of the sync status button); each change
// asks the scheduler for an immediate forced pass. The value means nothing else.
extern const state::NotifierProvider<state::VersionCounter> syncNowRequestsProvider;

// Connects one provider's own events to the status registry.
class SyncBridge {
public:
    virtual ~SyncBridge() = default;
    [[nodiscard]] virtual SyncProviderId provider() const = 0;
};

// The sync bridges of a container, one per provider. On disposal every subscription is
// cancelled once, in the order it was added.
class SyncBridgeRegistry {
public:
    SyncBridgeRegistry() = default;
    SyncBridgeRegistry(const SyncBridgeRegistry&) = delete;
    SyncBridgeRegistry& operator=(const SyncBridgeRegistry&) = delete;
    ~SyncBridgeRegistry() { dispose(); }

    // Throws StateError "A sync bridge is already registered for <id>" for a second one.
    void add(std::shared_ptr<SyncBridge> bridge);
    // A cancel callback of the bridge's subscriptions, run on disposal.
    void onDispose(SyncProviderId provider, std::function<void()> cancel);
    void dispose();

    [[nodiscard]] const std::vector<std::shared_ptr<SyncBridge>>& bridges() const {
        return m_bridges;
    }

private:
    struct Subscriptions {
        std::vector<std::function<void()>> cancels;
        bool disposed = false;
    };
    std::vector<std::shared_ptr<SyncBridge>> m_bridges;
    std::map<SyncProviderId, Subscriptions> m_subscriptions;
};

}  // namespace tambrel::online
