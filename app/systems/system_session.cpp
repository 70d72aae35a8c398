/*
 * Builds the providers that turn the system registry into values the screens can watch: the active
 * address, the viewed address, their stores and the profile. A registry notification reaches the
 * three counters through listeners; providers watch a counter and then read the registry, so a
 * changed count is what makes them build again. Stores come from the registry first and from the
 * legacy holder only when the registry yields none. Setting the legacy holder also pushes the
 * store into the registry, which closes the loop between the two.
 */
#include "systems/system_session.h"

#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "graph/willow_keystore_interface.h"
#include "systems/clock_provider.h"

namespace tambrel::systems {

// ---- Registry -----------------------------------------------------------------------------

std::shared_ptr<SystemRegistry> buildSystemRegistry(state::Ref& ref) {
    PreferenceStore* preferences = nullptr;
    // Only StateError means "no preferences" here; an exception of another type still leaves this
    // function. The pointer then stays null and is handed to SystemSessionPrefs as it is.
    try {
        preferences = ref.read(preferenceStoreProvider);
    } catch (const StateError&) {
        // No preferences in this container (a test, the wearable entry point before start-up
        // opened them): the stored settings read as none and writes are logged as failed.
    }
    auto registry =
        std::make_shared<SystemRegistry>(SystemSessionPrefs(preferences), *ref.read(clockProvider));
    // The callback holds a weak pointer so that it does not itself keep the registry alive. If the
    // registry is already gone at disposal, nothing is done.
    std::weak_ptr<SystemRegistry> weak = registry;
    ref.onDispose([weak] {
        if (auto r = weak.lock()) r->dispose();
    });
    return registry;
}

// ---- Counters -------------------------------------------------------------------------------

int64_t NotificationCounter::build(state::Ref& ref) {
    // A rebuild starts the notification count again at 0, while the two version counters resume
    // from the registry's own numbers.
    m_notifications = 0;
    auto registry = ref.read(systemRegistryProvider);
    // Must be set before the target() call at the end, which reads the version through it.
    m_registry = registry;
    // The two counters hear of a change before anything else does, so a provider woken by the
    // notification counter never reads them stale.
    const bool first = m_follows != Follows::RegistryNotifications;
    const auto id = registry->addListener([this] { onNotified(); }, first);
    std::weak_ptr<SystemRegistry> weak = registry;
    // The listener captures a raw this, so it has to be removed before this counter goes away. The
    // id identifies exactly the listener added by this build, so a rebuild does not leave two
    // behind.
    ref.onDispose([weak, id] {
        if (auto r = weak.lock()) r->removeListener(id);
    });
    return target();
}

int64_t NotificationCounter::target() const {
    switch (m_follows) {
        case Follows::RegistryContentVersion:
            // With the registry gone, the counter keeps its present value instead of falling to 0,
            // so its dependants see no change.
            if (auto r = m_registry.lock()) return r->contentVersion();
            return state();
        case Follows::RegistryAddressVersion:
            if (auto r = m_registry.lock()) return r->addressVersion();
            return state();
        case Follows::RegistryNotifications:
            return m_notifications;
    }
    return state();
}

void NotificationCounter::onNotified() {
    // Counted before catchUp(), because target() returns this number. The version counters skip
    // the step: a notification that leaves their version alone gives the same target as before.
    if (m_follows == Follows::RegistryNotifications) ++m_notifications;
    catchUp();
}

// ---- Stores ---------------------------------------------------------------------------------

QCoro::Task<bool> ActiveStoreNotifier::setStore(StoreRef store) {
    // The holder is updated first, whatever happens in the registry afterwards. Passing null
    // therefore clears the holder, leaves the registry untouched and answers false.
    setState(store);
    if (!store) co_return false;
    // Everything needed after the mint is taken now: this notifier may be gone by then.
    std::shared_ptr<SystemRegistry> registry = ref().read(systemRegistryProvider);
    // An active system keeps its address and gets the new store. Its existing entry is passed
    // along when the entry is rebuilt.
    if (const auto& active = registry->activeAddress()) {
        registry->replaceStore(
            *active, store, buildSystemRegistryEntry(*active, *store, registry->entryFor(*active)));
        co_return true;
    }
    // A store the registry already knows is activated under its own address, so no second address
    // is minted for it.
    if (auto registered = registry->addressForStore(store.get())) {
        registry->setActive(*registered);
        co_return true;
    }
    const auto keystore = graph::installedWillowKeystore(ref());
    const WillowAddress minted = co_await keystore->mintOwnedAddress();
    // The address is fresh, so there is no earlier entry to pass to the builder.
    const bool loaded =
        registry->load(minted, store, buildSystemRegistryEntry(minted, *store, std::nullopt));
    co_return loaded;
}

StoreRef buildViewStore(state::Ref& ref) {
    ref.watch(registryContentVersionProvider);
    auto view = ref.watch(viewAddressProvider);
    if (view) {
        auto active = ref.watch(activeAddressProvider);
        // A view equal to the active address falls through to activeStoreProvider, and so can
        // still get the legacy store. Any other view gets the registry's answer alone, without
        // that fallback.
        if (view != active) {
            const auto registry = ref.read(systemRegistryProvider);
            // A viewed system not loaded yet is loaded; its registration builds this again.
            if (registry->isUnloaded(view->address)) registry->requestLoad(view->address);
            return registry->storeFor(view->address);
        }
    }
    return ref.watch(activeStoreProvider);
}

std::optional<graph::SystemProfile> buildSystemProfile(state::Ref& ref) {
    // The profile is read out of the store during the build, so a graph change inside the same
    // store object has to arrive through this counter.
    ref.watch(graphVersionProvider);
    StoreRef store = ref.watch(viewStoreProvider);
    const auto avatars = ref.watch(webImportedAvatarsProvider);
    if (!store) return std::nullopt;
    auto node = systemNodeOf(*store);
    if (!node) return std::nullopt;
    std::optional<std::string> imported;
    // Stays empty when no avatar was imported for this node's id.
    if (auto it = avatars.find(node->id); it != avatars.end()) imported = it->second;
    try {
        return graph::systemProfileOf(*node, imported);
    } catch (const Error& e) {
        // A system node with a field of the wrong type: the shell shows no profile rather than
        // failing every screen that reads it.
        logError("system_registry", std::string("system profile unreadable: ") + e.what());
        return std::nullopt;
    }
}

// ---- Orderings --------------------------------------------------------------------------------

std::vector<WillowAddress> orderStoredActiveFirst(
    std::vector<WillowAddress> addresses, const std::optional<WillowAddress>& storedActive) {
    if (!storedActive || addresses.empty()) return addresses;
    auto it = std::find_if(addresses.begin(), addresses.end(), [&](const WillowAddress& a) {
        // Only the namespace is compared, so an entry that differs from the stored address in
        // other parts still matches.
        return a.namespaceId == storedActive->namespaceId;
    });
    if (it == addresses.end() || it == addresses.begin()) return addresses;
    // Rotating, unlike swapping, keeps the others in order: A, B, C with C stored becomes C, A, B.
    std::rotate(addresses.begin(), it, it + 1);
    return addresses;
}

std::vector<SystemRegistryEntry> byLastOpenedDescending(std::vector<SystemRegistryEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SystemRegistryEntry& a, const SystemRegistryEntry& b) {
                         // Times 5, none, 9, 0 come out as 9, 5, none, 0; the last two tie at 0
                         // and keep their incoming order.
                         return a.lastOpenedAtMillis.value_or(0) > b.lastOpenedAtMillis.value_or(0);
                     });
    return entries;
}

const state::Provider<std::shared_ptr<SystemRegistry>> systemRegistryProvider{
    "systemRegistryProvider", buildSystemRegistry};

const state::NotifierProvider<NotificationCounter> registryContentVersionProvider{
    "registryContentVersionProvider", [] {
        return std::make_unique<NotificationCounter>(
            NotificationCounter::Follows::RegistryContentVersion);
    }};

const state::NotifierProvider<NotificationCounter> registryAddressVersionProvider{
    "registryAddressVersionProvider", [] {
        return std::make_unique<NotificationCounter>(
            NotificationCounter::Follows::RegistryAddressVersion);
    }};

const state::NotifierProvider<NotificationCounter> registryVersionProvider{
    "registryVersionProvider", [] {
        return std::make_unique<NotificationCounter>(
            NotificationCounter::Follows::RegistryNotifications);
    }};

const state::Provider<std::optional<SystemId>> activeAddressProvider{
    "activeAddressProvider", [](state::Ref& ref) -> std::optional<SystemId> {
        ref.watch(registryAddressVersionProvider);
        const auto& active = ref.read(systemRegistryProvider)->activeAddress();
        if (!active) return std::nullopt;
        return SystemId{*active};
    }};

const state::Provider<std::optional<SystemId>> viewAddressProvider{
    "viewAddressProvider",
    [](state::Ref& ref) { return ref.watch(activeAddressProvider); },
    {.dependencies = state::dependsOn()}};

const state::Provider<std::optional<WillowAddress>> activeIssuerProvider{
    "activeIssuerProvider", [](state::Ref& ref) -> std::optional<WillowAddress> {
        ref.watch(registryAddressVersionProvider);
        return ref.read(systemRegistryProvider)->activeAddress();
    }};

const state::Provider<StoreRef> activeStoreFromRegistryProvider{
    "activeStoreFromRegistryProvider", [](state::Ref& ref) -> StoreRef {
        // The address alone is not enough to watch: replaceStore puts another store under an
        // unchanged address.
        ref.watch(registryContentVersionProvider);
        auto active = ref.watch(activeAddressProvider);
        if (!active) return nullptr;
        return ref.read(systemRegistryProvider)->storeFor(active->address);
    }};

const state::NotifierProvider<ActiveStoreNotifier> legacyActiveStoreProvider{
    "_activeStoreProvider"};

const state::Provider<StoreRef> activeStoreProvider{
    "activeStoreProvider", [](state::Ref& ref) -> StoreRef {
        // An active system whose store is null also falls back to the legacy holder, not only the
        // case of no active system.
        if (StoreRef store = ref.watch(activeStoreFromRegistryProvider)) return store;
        return ref.watch(legacyActiveStoreProvider);
    }};

// The dependencies run from viewAddressProvider through this provider to systemProvider, so a
// child container's address override carries through to the profile.
const state::Provider<StoreRef> viewStoreProvider{
    "viewStoreProvider",
    buildViewStore,
    {.dependencies = state::dependsOn({&viewAddressProvider})}};

const state::NotifierProvider<WebImportedAvatarsNotifier> webImportedAvatarsProvider{
    "_webImportedAvatarsProvider"};

const state::Provider<std::optional<graph::SystemProfile>> systemProvider{
    "systemProvider", buildSystemProfile, {.dependencies = state::dependsOn({&viewStoreProvider})}};

const state::NotifierProvider<state::VersionCounter> portableAppStateChangedProvider{
    "_portableAppStateChangedProvider"};

}  // namespace tambrel::systems
