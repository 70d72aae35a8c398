#pragma once

// The active system session: the providers through which the rest of the app learns which system
// is active, which one a part of the screen views, the store of each, and the counters that wake
// dependants exactly when the registry's contents or its active address change.
//
// Only the three registry counters watch the registry; every other provider reads the registry
// and watches a counter. A panel that shows another system overrides viewAddressProvider in its
// own child container:
//
//   state::Container panel(root, {viewAddressProvider.overrideWithValue(SystemId{other})});
//   StoreRef shown = panel.read(viewStoreProvider);

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/system_address.h"
#include "graph/system_profile.h"
#include "keys/identity_registry.h"
#include "keys/keys_providers.h"
#include "systems/graph_version.h"
#include "systems/system_registry.h"

namespace tambrel::systems {

using graph::SystemId;

// ---- The registry and its counters --------------------------------------------------------

// The registry of the container, over the open preferences (when start-up provided them) and
// the container's clock. Its listeners are dropped when the container is disposed.
[[nodiscard]] std::shared_ptr<SystemRegistry> buildSystemRegistry(state::Ref& ref);
extern const state::Provider<std::shared_ptr<SystemRegistry>> systemRegistryProvider;

// A counter that follows the registry: it listens from its build on and removes its listener
// when rebuilt or disposed.
class NotificationCounter : public state::FollowingCounter {
public:
    enum class Follows {
        RegistryContentVersion,  // the registry's contentVersion when it changed
        RegistryAddressVersion,  // the registry's addressVersion when it changed
        RegistryNotifications,   // +1 per registry notification
    };
    explicit NotificationCounter(Follows follows) : m_follows(follows) {}

protected:
    int64_t build(state::Ref& ref) override;
    [[nodiscard]] int64_t target() const override;

private:
    void onNotified();

    Follows m_follows;
    std::weak_ptr<SystemRegistry> m_registry;
    int64_t m_notifications = 0;
};

extern const state::NotifierProvider<NotificationCounter> registryContentVersionProvider;
extern const state::NotifierProvider<NotificationCounter> registryAddressVersionProvider;
extern const state::NotifierProvider<NotificationCounter> registryVersionProvider;

// The identities of the device and their version counter belong to the keys subsystem; these
// names keep them reachable beside the registry's counters.
using keys::identityRegistryProvider;
using keys::identityVersionProvider;

// ---- Addresses ------------------------------------------------------------------------------

extern const state::Provider<std::optional<SystemId>> activeAddressProvider;

// What one part of the screen views: the active address unless a child container overrides it.
extern const state::Provider<std::optional<SystemId>> viewAddressProvider;

// The plain active address, the issuer of friend grants and privacy buckets.
extern const state::Provider<std::optional<WillowAddress>> activeIssuerProvider;

// ---- Stores ---------------------------------------------------------------------------------

extern const state::Provider<StoreRef> activeStoreFromRegistryProvider;

// The legacy single-store holder that several flows still set. With a store it also brings the
// registry in step: no active system → the store's registered address becomes active, or a
// fresh owned address is minted and the store loaded under it; an active system → its store is
// replaced by this one with a rebuilt entry. Answers whether a store was passed (in the minting
// case, whether the registry accepted it).
class ActiveStoreNotifier : public state::Notifier<StoreRef> {
public:
    QCoro::Task<bool> setStore(StoreRef store);

protected:
    StoreRef build(state::Ref&) override { return nullptr; }
};
extern const state::NotifierProvider<ActiveStoreNotifier> legacyActiveStoreProvider;

// The registry's active store; the legacy holder only while no active system has a store.
extern const state::Provider<StoreRef> activeStoreProvider;

[[nodiscard]] StoreRef buildViewStore(state::Ref& ref);
extern const state::Provider<StoreRef> viewStoreProvider;

// ---- Profile and imported avatars -------------------------------------------------------

// Avatar URLs of members just imported from web exports, by member id; they stand in for the
// member node's "avatarUrl" until the import flow clears the map.
class WebImportedAvatarsNotifier : public state::Notifier<std::map<std::string, std::string>> {
public:
    void put(std::map<std::string, std::string> avatars) { setState(std::move(avatars)); }
    void clearMapState() { setState({}); }

protected:
    std::map<std::string, std::string> build(state::Ref&) override { return {}; }
};
extern const state::NotifierProvider<WebImportedAvatarsNotifier> webImportedAvatarsProvider;

// The viewed system's profile, from its system node; none without a store or system node, and
// none (with a log line) when the node cannot be read as a profile.
[[nodiscard]] std::optional<graph::SystemProfile> buildSystemProfile(state::Ref& ref);
extern const state::Provider<std::optional<graph::SystemProfile>> systemProvider;

// ---- Integration settings -----------------------------------------------------------------

// A counter that views depending on integration tokens and write-back settings watch.
extern const state::NotifierProvider<state::VersionCounter> portableAppStateChangedProvider;

// Adds 1 to that counter: called after a token or write-back setting or a sync pass of an
// integration changed stored state.
inline void bumpIntegrationTokenVersion(state::Container& container) {
    container.notifier(portableAppStateChangedProvider).bump();
}

// ---- Orderings --------------------------------------------------------------------------------

// The list with the entry whose namespace equals the stored address's moved to the front; the
// same list when there is none, it is absent, or it is first already.
[[nodiscard]] std::vector<WillowAddress> orderStoredActiveFirst(
    std::vector<WillowAddress> addresses, const std::optional<WillowAddress>& storedActive);

// Entries by lastOpenedAtMillis, largest first; an entry without it counts as 0. Stable.
[[nodiscard]] std::vector<SystemRegistryEntry> byLastOpenedDescending(
    std::vector<SystemRegistryEntry> entries);

}  // namespace tambrel::systems
