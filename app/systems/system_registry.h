#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "systems/system_registry_entry.h"
#include "systems/system_session_prefs.h"

namespace tambrel {
class Clock;
template <typename T>
class SharedResult;
}

namespace tambrel::systems {

// The one in-memory directory of the systems on the device: for each address its loaded store
// and its summary entry, which system is active, and the cloud-sync setting per namespace. It
// refuses to load a second copy of a system that is already registered under another address
// with the same identity.
//
// A change notifier: every change others must see ends in exactly one synchronous call of the
// listeners. Two counters record what changed: contentVersion (a store added, replaced or
// removed) and addressVersion (the active address changed). The version providers of the session
// turn notifications into those counters.
//
// The systems stored on the device whose stores are not loaded are registered too, by the entry
// their stored summary gives: entries() and entryFor() list them, storeFor() and stores() do not.
// loadStore() loads one when something needs its store (switching to it, a merge, an export, a
// reader of every system's members), through the loader the start installs.
//
// Owned by systemRegistryProvider for the life of its container. Holds the stores it is given
// (shared) and the clock by reference (it must outlive the registry). UI thread only; no lock.
class SystemRegistry {
public:
    using Listener = std::function<void()>;
    using ListenerId = uint64_t;

    SystemRegistry(SystemSessionPrefs prefs, const Clock& clock);
    SystemRegistry(const SystemRegistry&) = delete;
    SystemRegistry& operator=(const SystemRegistry&) = delete;
    ~SystemRegistry();

    // ---- Queries (none notifies) -----------------------------------------------------------
    [[nodiscard]] StoreRef storeFor(const WillowAddress& address) const;
    [[nodiscard]] bool hasStore(const WillowAddress& address) const;
    [[nodiscard]] std::optional<SystemRegistryEntry> entryFor(const WillowAddress& address) const;
    // The address under which this very store object is registered (first in insertion order).
    [[nodiscard]] std::optional<WillowAddress> addressForStore(
        const graph::InMemoryGraphStore* store) const;
    // The addresses and stores of the loaded systems in insertion order.
    [[nodiscard]] std::vector<WillowAddress> addresses() const;
    [[nodiscard]] const std::vector<std::pair<WillowAddress, StoreRef>>& stores() const {
        return m_stores;
    }
    // Every registered system's entry, loaded or not, in address order.
    [[nodiscard]] std::vector<SystemRegistryEntry> entries() const;

    // "pk:", "sp:" or "tambrel:" + the system node's id of that source, trimmed and lower-cased
    // (the first of the three that is a non-empty text), or "". Cached per store object while
    // its version is unchanged; the cache does not keep stores alive.
    [[nodiscard]] std::string identityOf(const StoreRef& store) const;
    // The first registered address other than `address` whose store has the same non-empty
    // identity as `store`.
    [[nodiscard]] std::optional<WillowAddress> findIdentityCollision(
        const StoreRef& store, const WillowAddress& address) const;

    [[nodiscard]] const std::optional<WillowAddress>& activeAddress() const { return m_active; }
    [[nodiscard]] const std::optional<WillowAddress>& lastActiveAddress() const {
        return m_lastActive;
    }
    [[nodiscard]] const std::optional<WillowAddress>& storedActiveAddress() const {
        return m_storedActive;
    }
    [[nodiscard]] bool storedSettingsLoaded() const { return m_storedSettingsLoaded; }
    [[nodiscard]] const CloudSyncMap& cloudSyncByNamespace() const { return m_cloudSync; }
    [[nodiscard]] int64_t contentVersion() const { return m_contentVersion; }
    [[nodiscard]] int64_t addressVersion() const { return m_addressVersion; }
    [[nodiscard]] const SystemSessionPrefs& sessionPrefs() const { return m_prefs; }

    // ---- Mutations ----------------------------------------------------------------------------

    // Registers a newly loaded system unless its identity collides with another registered
    // address (then logs the collision under "system_registry", changes nothing and answers
    // false). The entry gets lastOpenedAtMillis = now (a stored system keeps the time its
    // summary gave, as one registered not loaded does) and the stored cloud-sync preference;
    // the first system loaded at start becomes active, stamped as opened. Notifies on success.
    bool load(const WillowAddress& address, StoreRef store, const SystemRegistryEntry& entry);
    // Puts a store under an address without the identity test (reloads, merges, re-imports);
    // the active address is not touched. Notifies.
    void replaceStore(const WillowAddress& address, StoreRef store,
                      const SystemRegistryEntry& entry);
    // Forgets a system; when it was active the first remaining one becomes active. The stored
    // settings are not changed. Notifies.
    void remove(const WillowAddress& address);
    // Makes a registered system active (and stores it as the active address), or clears the
    // active system. The same address, or one not registered, changes nothing. A system whose
    // store is not loaded is loaded first and made active once loaded, unless another system
    // was made active (or the active one cleared) meanwhile.
    void setActive(const std::optional<WillowAddress>& address);
    // The low-level setter behind the others: no notification, no counter.
    void markActive(const std::optional<WillowAddress>& address);
    // Stores an entry and keeps the namespace's stored cloud-sync setting in step (a disabled
    // setting is never written for a namespace that has none). No notification.
    void putEntry(const SystemRegistryEntry& entry);
    void putEntryAndNotify(const SystemRegistryEntry& entry);
    // The entry with cloud sync switched on when the stored setting of its namespace is enabled
    // (keeping its own last-sync time, else the stored one); never switches it off.
    [[nodiscard]] SystemRegistryEntry applyCloudSyncPreference(
        const SystemRegistryEntry& entry) const;

    // Moves a registered system to another address: its store keeps its place in the order, its
    // entry is re-addressed, and the active, last active and stored active addresses follow it.
    // Used when a system has to be re-keyed because its key material is gone. Notifies; does
    // nothing for an address without a store or when `to` is registered already.
    void moveSystem(const WillowAddress& from, const WillowAddress& to);

    // ---- Systems stored on this device whose stores are not loaded ----------------------------
    // Registers each entry (as entryFromStoredSummary gives it) of a system that is not loaded,
    // taking it off the loading list; an address already registered is skipped. No notification
    // (the start calls it before its registration of the primary notifies).
    void addUnloaded(const std::vector<SystemRegistryEntry>& entries);
    [[nodiscard]] bool isUnloaded(const WillowAddress& address) const;
    // The registered systems whose stores are not loaded, in the order they were added.
    [[nodiscard]] const std::vector<WillowAddress>& unloadedAddresses() const { return m_unloaded; }

    // Loads the store of one system and registers it (load() or replaceStore()); answers the
    // store it registered, or none when it could not.
    using StoreLoader = std::function<QCoro::Task<StoreRef>(WillowAddress)>;
    void setStoreLoader(StoreLoader loader);
    // The store of a registered system, its store loaded first when it is not: one load per
    // address however many ask meanwhile. A system loaded this way is not made active. None for
    // an address not registered, without a loader, or whose load failed or threw (it is then
    // taken off the registry, as a system that fails at start is, and listeners are notified).
    // Requires: the registry outlives the call.
    [[nodiscard]] QCoro::Task<StoreRef> loadStore(WillowAddress address);
    // loadStore for every system not loaded, one after another.
    [[nodiscard]] QCoro::Task<void> loadEveryStore();
    // Told the address and time each time a system is opened (made active, or registered as the
    // first, active system), for the stored summaries to keep. The start installs it.
    using OpenedRecorder = std::function<void(const WillowAddress&, int64_t)>;
    void setOpenedRecorder(OpenedRecorder recorder);
    // loadStore from the next turn of the event loop, for a reader that cannot wait (a provider's
    // build): the registration notifies, and the reader reads again. Nothing for a system that is
    // loaded or not registered.
    void requestLoad(const WillowAddress& address);

    // ---- Systems stored on this device and not loaded yet ------------------------------------
    // The start loads the stored systems one after another; until each has loaded, the entry
    // its stored summary gives (name, member count, kind) is listed here, so that the switcher
    // lists every stored system from the start, marked as loading. load() and replaceStore()
    // take a system off this list, as does settleLoading() for one that did not load. Entries
    // of systems already loaded are left out. Neither notifies: the start calls them before its
    // first system is registered, and a notification then would start the start's loading over
    // (it watches the registry); the next registration notifies. settleLoading() notifies with
    // `notify` (once the start has registered a system).
    void announceLoading(const std::vector<SystemRegistryEntry>& entries);
    void settleLoading(const WillowAddress& address, bool notify);
    [[nodiscard]] const std::vector<SystemRegistryEntry>& loadingEntries() const {
        return m_loading;
    }

    // Brings each registered system's member count to what its store holds now, for every store
    // written since it was last counted (whatever wrote it: an edit's save, an undo, a sync).
    // Notifies when any count changed.
    void recountMembers();

    // Reads the stored active address and cloud-sync settings, once per registry (later calls do
    // nothing), and applies the cloud-sync preference to every entry; notifies when any entry
    // changed.
    QCoro::Task<void> loadSessionPrefs();

    // ---- Listeners ------------------------------------------------------------------------------
    // With `first`, the listener is called before every ordinary one: the content and address
    // counters take it, so that whoever a notification wakes already sees both counters moved.
    ListenerId addListener(Listener listener, bool first = false);
    void removeListener(ListenerId id);
    // Calls every listener once: the first ones, then the others, each in the order added.
    void notifyListeners();
    // Drops every listener (the container disposes the registry).
    void dispose();

private:
    struct IdentityCache {
        std::weak_ptr<graph::InMemoryGraphStore> store;
        uint64_t version = 0;
        std::string identity;
    };

    struct MemberCountCache {
        std::weak_ptr<graph::InMemoryGraphStore> store;
        uint64_t version = 0;
    };

    [[nodiscard]] int indexOf(const WillowAddress& address) const;
    void storeEntryWithOpenTime(const SystemRegistryEntry& entry);

    SystemSessionPrefs m_prefs;
    const Clock& m_clock;
    CloudSyncMap m_cloudSync;
    bool m_storedSettingsLoaded = false;
    std::optional<WillowAddress> m_storedActive;
    std::vector<std::pair<WillowAddress, StoreRef>> m_stores;
    std::map<WillowAddress, SystemRegistryEntry> m_entries;
    std::optional<WillowAddress> m_active;
    std::optional<WillowAddress> m_lastActive;
    int64_t m_contentVersion = 0;
    int64_t m_addressVersion = 0;
    std::map<ListenerId, Listener> m_listeners;
    std::set<ListenerId> m_firstListeners;
    ListenerId m_nextListener = 1;
    mutable std::unordered_map<const graph::InMemoryGraphStore*, IdentityCache> m_identities;
    std::map<WillowAddress, MemberCountCache> m_counted;
    std::vector<SystemRegistryEntry> m_loading;
    std::vector<WillowAddress> m_unloaded;
    StoreLoader m_loader;
    std::map<WillowAddress, std::shared_ptr<SharedResult<StoreRef>>> m_loadsInFlight;
    // The address setActive() waits to make active while its store loads.
    std::optional<WillowAddress> m_pendingActive;
    // Cleared when the registry goes: a load that resumes after it touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    OpenedRecorder m_openedRecorder;
    // The last-opened time the stored summary gave a system still loading at start.
    [[nodiscard]] std::optional<int64_t> loadingOpenTime(const WillowAddress& address) const;
    // Sets the entry's last-opened time to now and tells the recorder.
    void stampOpened(const WillowAddress& address);
    // Takes the address off m_unloaded; true when it was there.
    bool dropUnloaded(const WillowAddress& address);
    QCoro::Task<void> activateWhenLoaded(WillowAddress address);
    QCoro::Task<void> loadOnNextTurn(WillowAddress address);
    // Takes the address off m_loading; true when it was there.
    bool dropLoading(const WillowAddress& address);
};

// The identity text of a store without a cache (the rule identityOf caches).
[[nodiscard]] std::string computeStoreIdentity(const graph::InMemoryGraphStore& store);

}  // namespace tambrel::systems
