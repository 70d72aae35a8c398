/*
 * Tracks each system as loaded (m_stores plus an entry), stored but unloaded (m_unloaded plus an
 * entry) or announced at start (m_loading, no entry yet). Mutators settle these containers and the
 * two version counters first and notify afterwards, so listeners read a finished state. On-demand
 * loading goes from setActive, requestLoad or loadEveryStore into loadStore, whose loader is
 * expected to call back into load or replaceStore, which move the system to the loaded state. The
 * loading coroutines hold a copy of m_alive, since the registry may be gone when they resume.
 */
#include "systems/system_registry.h"

#include <QtCore/QString>
#include <algorithm>

#include "core/async/next_turn.h"
#include "core/async/shared_result.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "graph/json_value.h"

namespace tambrel::systems {

namespace {

// The id of one source on the system node: trimmed (Unicode blanks) and lower-cased; "" when
// absent or not a text.
std::string sourceId(const Json& props, std::string_view key) {
    auto text = graph::textAt(props, key);
    if (!text) return {};
    // Both steps make ids comparable: "  AbC " and "abc" give the same identity. A text of blanks
    // alone trims to "" and so counts as absent, letting the next source be tried.
    return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()))
        .trimmed()
        .toLower()
        .toStdString();
}

}  // namespace

std::string computeStoreIdentity(const graph::InMemoryGraphStore& store) {
    auto node = systemNodeOf(store);
    if (!node) return {};
    const Json& props = node->properties.json();
    // The order is the priority. A store with both a pk and an sp id is known by "pk:..." alone,
    // so it does not match a store that has only the same sp id. The prefix keeps equal ids of
    // different sources apart.
    static constexpr std::pair<std::string_view, std::string_view> kSources[] = {
        {"pkSystemId", "pk:"}, {"spSystemId", "sp:"}, {"tambrelSystemId", "tambrel:"}};
    for (const auto& [key, prefix] : kSources) {
        std::string id = sourceId(props, key);
        if (!id.empty()) return std::string(prefix) + id;
    }
    return {};
}

SystemRegistry::SystemRegistry(SystemSessionPrefs prefs, const Clock& clock)
    : m_prefs(prefs), m_clock(clock) {}

// Coroutines share ownership of this flag, so they can still read it after the registry is
// destroyed.
SystemRegistry::~SystemRegistry() { *m_alive = false; }

// Linear search, because m_stores is a vector kept in insertion order; remove() relies on that
// order to pick the next active system.
int SystemRegistry::indexOf(const WillowAddress& address) const {
    for (size_t i = 0; i < m_stores.size(); ++i) {
        if (m_stores[i].first == address) return static_cast<int>(i);
    }
    return -1;
}

StoreRef SystemRegistry::storeFor(const WillowAddress& address) const {
    const int i = indexOf(address);
    return i < 0 ? nullptr : m_stores[static_cast<size_t>(i)].second;
}

bool SystemRegistry::hasStore(const WillowAddress& address) const { return indexOf(address) >= 0; }

std::optional<SystemRegistryEntry> SystemRegistry::entryFor(const WillowAddress& address) const {
    auto it = m_entries.find(address);
    if (it == m_entries.end()) return std::nullopt;
    return it->second;
}

std::optional<WillowAddress> SystemRegistry::addressForStore(
    const graph::InMemoryGraphStore* store) const {
    if (store == nullptr) return std::nullopt;
    for (const auto& [address, held] : m_stores) {
        if (held.get() == store) return address;
    }
    return std::nullopt;
}

std::vector<WillowAddress> SystemRegistry::addresses() const {
    std::vector<WillowAddress> out;
    out.reserve(m_stores.size());
    for (const auto& [address, store] : m_stores) out.push_back(address);
    return out;
}

std::vector<SystemRegistryEntry> SystemRegistry::entries() const {
    std::vector<SystemRegistryEntry> out;
    for (const auto& [address, entry] : m_entries) out.push_back(entry);
    return out;
}

std::string SystemRegistry::identityOf(const StoreRef& store) const {
    if (!store) return {};
    const graph::InMemoryGraphStore* key = store.get();
    auto it = m_identities.find(key);
    // Both tests are needed: the weak pointer shows that the key still means the same object, the
    // version that it was not written since. An expired pointer locks to null and cannot equal the
    // non-null store.
    if (it != m_identities.end() && it->second.store.lock() == store &&
        it->second.version == store->version()) {
        return it->second.identity;
    }
    // Forget entries of stores that are gone, so a freed address reused by a new store never
    // hands out the old identity and the cache stays as small as the set of live stores.
    for (auto e = m_identities.begin(); e != m_identities.end();) {
        e = e->second.store.expired() ? m_identities.erase(e) : std::next(e);
    }
    std::string identity = computeStoreIdentity(*store);
    m_identities[key] = IdentityCache{store, store->version(), identity};
    return identity;
}

std::optional<WillowAddress> SystemRegistry::findIdentityCollision(
    const StoreRef& store, const WillowAddress& address) const {
    const std::string identity = identityOf(store);
    // Without this, all stores lacking an id would count as copies of one another and only one of
    // them could load.
    if (identity.empty()) return std::nullopt;
    for (const auto& [other, otherStore] : m_stores) {
        // The system's own address is skipped, so loading it again under the same address is not a
        // collision.
        if (other == address) continue;
        if (identityOf(otherStore) == identity) return other;
    }
    return std::nullopt;
}

// Reads m_unloaded and m_loading, so callers must run it before dropUnloaded() and dropLoading();
// afterwards a stored system would look new and be stamped with the current time.
void SystemRegistry::storeEntryWithOpenTime(const SystemRegistryEntry& entry) {
    // A stored system that loads keeps the time it was last opened, so that loading one only
    // because something needs its store does not move it in the switcher; it is opened (and
    // stamped) when it becomes active.
    SystemRegistryEntry opened = entry;
    if (isUnloaded(entry.address)) {
        // Its summary's time, or none when an older summary did not keep one.
        const auto listed = m_entries.find(entry.address);
        opened.lastOpenedAtMillis =
            listed != m_entries.end() ? listed->second.lastOpenedAtMillis : std::nullopt;
    } else {
        // Empty both for an address that is not on the loading list and for one listed without a
        // time; either way the entry gets the current time.
        const std::optional<int64_t> stored = loadingOpenTime(entry.address);
        opened.lastOpenedAtMillis = stored ? *stored : m_clock.nowMs();
    }
    // The preference is applied first because putEntry() writes the entry's setting back. If the
    // namespace is stored as enabled and the entry arrives disabled, putting it directly would
    // store "disabled"; applied first, it stays enabled.
    putEntry(applyCloudSyncPreference(opened));
}

std::optional<int64_t> SystemRegistry::loadingOpenTime(const WillowAddress& address) const {
    const auto loading =
        std::find_if(m_loading.begin(), m_loading.end(),
                     [&](const SystemRegistryEntry& e) { return e.address == address; });
    return loading != m_loading.end() ? loading->lastOpenedAtMillis : std::nullopt;
}

void SystemRegistry::stampOpened(const WillowAddress& address) {
    const int64_t now = m_clock.nowMs();
    auto it = m_entries.find(address);
    // Changes the entry in place rather than through putEntry(), as the open time plays no part in
    // the cloud-sync setting.
    if (it != m_entries.end()) it->second = it->second.copyWith({.lastOpenedAtMillis = now});
    if (m_openedRecorder) m_openedRecorder(address, now);
}

void SystemRegistry::setOpenedRecorder(OpenedRecorder recorder) {
    m_openedRecorder = std::move(recorder);
}

bool SystemRegistry::load(const WillowAddress& address, StoreRef store,
                          const SystemRegistryEntry& entry) {
    // Tested before anything is changed, so a refusal leaves the store list, the entries and the
    // counters as they were. The log text also still needs `store`, which is moved from further
    // down.
    if (auto collision = findIdentityCollision(store, address)) {
        logError("system_registry", "SystemRegistry.load skipped duplicate identity \"" +
                                        identityOf(store) + "\": incoming addr=" + address.key() +
                                        " collides with existing addr=" + collision->key());
        return false;
    }
    const int i = indexOf(address);
    if (i >= 0) {
        // Replaced in place, so a reloaded system keeps its position in the insertion order.
        m_stores[static_cast<size_t>(i)].second = std::move(store);
    } else {
        m_stores.emplace_back(address, std::move(store));
    }
    SystemRegistryEntry addressed = entry;
    // The address argument wins over the one in the entry, because putEntry() files the entry
    // under its own address field.
    addressed.address = address;
    storeEntryWithOpenTime(addressed);
    (void)dropLoading(address);
    // A system loaded because something needed its store is not thereby opened.
    const bool wasUnloaded = dropUnloaded(address);
    ++m_contentVersion;
    // A system loaded on demand stays inactive even when none is active. The stamp must come after
    // storeEntryWithOpenTime(), which would overwrite it. The stored active address is not written
    // here, unlike in setActive().
    if (!m_active && !wasUnloaded) {
        markActive(address);
        stampOpened(address);
        ++m_addressVersion;
    }
    notifyListeners();
    return true;
}

void SystemRegistry::replaceStore(const WillowAddress& address, StoreRef store,
                                  const SystemRegistryEntry& entry) {
    const int i = indexOf(address);
    if (i >= 0) {
        m_stores[static_cast<size_t>(i)].second = std::move(store);
    } else {
        m_stores.emplace_back(address, std::move(store));
    }
    SystemRegistryEntry addressed = entry;
    addressed.address = address;
    storeEntryWithOpenTime(addressed);
    (void)dropLoading(address);
    (void)dropUnloaded(address);
    ++m_contentVersion;
    notifyListeners();
}

void SystemRegistry::remove(const WillowAddress& address) {
    const int i = indexOf(address);
    if (i >= 0) m_stores.erase(m_stores.begin() + i);
    m_entries.erase(address);
    m_counted.erase(address);
    (void)dropLoading(address);
    (void)dropUnloaded(address);
    // Cancels a waiting activation: activateWhenLoaded() finds no match when it resumes and stops.
    if (m_pendingActive == address) m_pendingActive.reset();
    ++m_contentVersion;
    // Needed separately because markActive() with no address leaves m_lastActive alone, as happens
    // when the last store is removed.
    if (m_lastActive == address) m_lastActive.reset();
    if (m_active == address) {
        std::optional<WillowAddress> next;
        // With stores A, B, C and A active, removing A makes B active; with none left, the active
        // address becomes empty.
        if (!m_stores.empty()) next = m_stores.front().first;
        markActive(next);
        ++m_addressVersion;
    }
    notifyListeners();
}

void SystemRegistry::setActive(const std::optional<WillowAddress>& address) {
    if (address && isUnloaded(*address)) {
        if (m_pendingActive == address) return;
        // Set before the task starts, since activateWhenLoaded() goes ahead only while this still
        // names its address. Nothing is notified yet; the active address changes once the store is
        // there.
        m_pendingActive = address;
        startDetached(activateWhenLoaded(*address), "system_registry", "opening a system");
        return;
    }
    if (address && !hasStore(*address)) return;
    // A later choice wins over a system still loading to be opened.
    m_pendingActive.reset();
    // Comes after the reset so that choosing the current system again cancels a pending one: with
    // A active and B loading, choosing A leaves A active when B arrives.
    if (address == m_active) return;
    markActive(address);
    ++m_addressVersion;
    // Clearing the active system leaves the stored address as it was, so only a real choice is
    // persisted.
    if (address) {
        m_storedActive = address;
        m_prefs.writeActive(*address);
        stampOpened(*address);
    }
    notifyListeners();
}

void SystemRegistry::markActive(const std::optional<WillowAddress>& address) {
    m_active = address;
    if (address) m_lastActive = address;
}

void SystemRegistry::putEntry(const SystemRegistryEntry& entry) {
    m_entries.insert_or_assign(entry.address, entry);
    const std::string hex = entry.address.namespace_hex();
    const CloudSyncSetting next{entry.cloudSyncEnabled, entry.lastCloudSyncMillis};
    auto old = m_cloudSync.find(hex);
    // Skips the preference write when neither the switch nor the last-sync time changed.
    if (old != m_cloudSync.end() && old->second == next) return;
    // Switching off is therefore written only where a setting exists: with {on, 500} stored, an
    // entry that is off replaces it; with nothing stored, it leaves no trace.
    if (old == m_cloudSync.end() && !next.enabled) return;
    CloudSyncMap copy = m_cloudSync;
    copy[hex] = next;
    m_cloudSync = std::move(copy);
    m_prefs.writeCloudSync(hex, next);
}

void SystemRegistry::putEntryAndNotify(const SystemRegistryEntry& entry) {
    putEntry(entry);
    notifyListeners();
}

void SystemRegistry::addUnloaded(const std::vector<SystemRegistryEntry>& entries) {
    for (const SystemRegistryEntry& entry : entries) {
        (void)dropLoading(entry.address);
        // Also covers duplicates within the list: the first adds an entry, and the second finds it
        // and is skipped.
        if (hasStore(entry.address) || m_entries.contains(entry.address)) continue;
        putEntry(applyCloudSyncPreference(entry));
        m_unloaded.push_back(entry.address);
        ++m_contentVersion;
    }
}

bool SystemRegistry::isUnloaded(const WillowAddress& address) const {
    return std::find(m_unloaded.begin(), m_unloaded.end(), address) != m_unloaded.end();
}

bool SystemRegistry::dropUnloaded(const WillowAddress& address) {
    const auto it = std::find(m_unloaded.begin(), m_unloaded.end(), address);
    if (it == m_unloaded.end()) return false;
    m_unloaded.erase(it);
    return true;
}

void SystemRegistry::setStoreLoader(StoreLoader loader) { m_loader = std::move(loader); }

// The address is taken by value because the coroutine still uses it after suspending, when a
// caller's reference may be gone.
QCoro::Task<StoreRef> SystemRegistry::loadStore(WillowAddress address) {
    if (StoreRef store = storeFor(address)) co_return store;
    if (!isUnloaded(address) || !m_loader) co_return StoreRef();
    const std::shared_ptr<bool> alive = m_alive;
    if (auto it = m_loadsInFlight.find(address); it != m_loadsInFlight.end()) {
        // Holding the shared pointer keeps the result alive after the loading call erases its map
        // entry.
        const std::shared_ptr<SharedResult<StoreRef>> pending = it->second;
        StoreRef shared = co_await *pending;
        co_return shared;
    }
    auto pending = std::make_shared<SharedResult<StoreRef>>();
    // Entered before the loader runs, so a request made during the load joins it instead of
    // starting another.
    m_loadsInFlight.emplace(address, pending);
    StoreRef store;
    try {
        auto loading = m_loader(address);
        store = co_await std::move(loading);
    } catch (...) {
        logError("system_registry", "could not load the system at " + address.key() + ": " +
                                        errorMessage(std::current_exception()));
        store = nullptr;
    }
    // The members are gone here, but waiting callers must still be resolved or they would never
    // resume.
    if (!*alive) {
        pending->resolve(nullptr);
        co_return StoreRef();
    }
    m_loadsInFlight.erase(address);
    // The loader may answer null although the address has meanwhile been registered; that store
    // then counts as the result.
    if (!store) store = storeFor(address);
    // dropUnloaded() answers false when remove() already took the system off during the load,
    // which avoids a second version step and notification.
    if (!store && dropUnloaded(address)) {
        // Not loadable (or merged into another system as a copy of it): listed no longer.
        m_entries.erase(address);
        if (m_pendingActive == address) m_pendingActive.reset();
        ++m_contentVersion;
        notifyListeners();
    }
    pending->resolve(store);
    co_return store;
}

QCoro::Task<void> SystemRegistry::loadEveryStore() {
    const std::shared_ptr<bool> alive = m_alive;
    // A copy, because each load takes its address off m_unloaded while the loop runs. A system
    // that fails to load does not stop the rest.
    const std::vector<WillowAddress> unloaded = m_unloaded;
    for (const WillowAddress& address : unloaded) {
        auto loading = loadStore(address);
        (void)co_await std::move(loading);
        if (!*alive) co_return;
    }
}

void SystemRegistry::requestLoad(const WillowAddress& address) {
    // Two requests within one turn both pass this test; the later one then finds the store or
    // joins the running load in loadStore().
    if (!isUnloaded(address) || m_loadsInFlight.contains(address)) return;
    startDetached(loadOnNextTurn(address), "system_registry", "loading a system");
}

QCoro::Task<void> SystemRegistry::loadOnNextTurn(WillowAddress address) {
    const std::shared_ptr<bool> alive = m_alive;
    co_await NextTurn{};
    if (!*alive) co_return;
    auto loading = loadStore(address);
    (void)co_await std::move(loading);
}

QCoro::Task<void> SystemRegistry::activateWhenLoaded(WillowAddress address) {
    const std::shared_ptr<bool> alive = m_alive;
    auto loading = loadStore(address);
    const StoreRef store = co_await std::move(loading);
    // Choosing A, then B, then A again leaves two tasks waiting for A. The first to resume clears
    // the pending address, and the second stops here.
    if (!*alive || m_pendingActive != address) co_return;
    m_pendingActive.reset();
    if (store) setActive(address);
}

void SystemRegistry::announceLoading(const std::vector<SystemRegistryEntry>& entries) {
    for (const SystemRegistryEntry& entry : entries) {
        if (hasStore(entry.address)) continue;
        const auto known =
            std::find_if(m_loading.begin(), m_loading.end(),
                         [&](const SystemRegistryEntry& e) { return e.address == entry.address; });
        if (known != m_loading.end()) continue;
        m_loading.push_back(entry);
    }
}

void SystemRegistry::settleLoading(const WillowAddress& address, bool notify) {
    // dropLoading() stands first so that the entry is taken off even when `notify` is false.
    if (dropLoading(address) && notify) notifyListeners();
}

bool SystemRegistry::dropLoading(const WillowAddress& address) {
    const auto it =
        std::find_if(m_loading.begin(), m_loading.end(),
                     [&](const SystemRegistryEntry& e) { return e.address == address; });
    if (it == m_loading.end()) return false;
    m_loading.erase(it);
    return true;
}

void SystemRegistry::recountMembers() {
    bool changed = false;
    for (const auto& [address, store] : m_stores) {
        if (!store) continue;
        MemberCountCache& seen = m_counted[address];
        // A new cache slot holds an empty weak pointer, so a store seen for the first time is
        // always counted.
        if (seen.store.lock() == store && seen.version == store->version()) continue;
        seen.store = store;
        seen.version = store->version();
        const auto entry = m_entries.find(address);
        if (entry == m_entries.end()) continue;
        const int64_t members = liveMemberCount(*store);
        if (entry->second.memberCount == members) continue;
        entry->second.memberCount = members;
        changed = true;
    }
    // One notification covers the whole pass, however many counts changed.
    if (changed) notifyListeners();
}

SystemRegistryEntry SystemRegistry::applyCloudSyncPreference(
    const SystemRegistryEntry& entry) const {
    if (entry.cloudSyncEnabled) return entry;
    auto stored = m_cloudSync.find(entry.address.namespace_hex());
    if (stored == m_cloudSync.end() || !stored->second.enabled) return entry;
    SystemRegistryEntry next = entry;
    next.cloudSyncEnabled = true;
    // With {on, 500} stored, an entry without a sync time gets 500, while one with its own 800
    // keeps 800.
    if (!next.lastCloudSyncMillis) next.lastCloudSyncMillis = stored->second.lastMillis;
    return next;
}

void SystemRegistry::moveSystem(const WillowAddress& from, const WillowAddress& to) {
    const int i = indexOf(from);
    // Refusing a registered target keeps addresses unique in m_stores, which indexOf() depends on.
    if (i < 0 || from == to || hasStore(to)) return;
    m_stores[static_cast<size_t>(i)].first = to;
    auto it = m_entries.find(from);
    if (it != m_entries.end()) {
        // Copied out before the erase, which invalidates the iterator. putEntry() then files the
        // cloud-sync setting under the new address's namespace.
        SystemRegistryEntry moved = it->second;
        m_entries.erase(it);
        moved.address = to;
        putEntry(moved);
    }
    ++m_contentVersion;
    if (m_lastActive == from) m_lastActive = to;
    if (m_active == from) {
        markActive(to);
        ++m_addressVersion;
    }
    if (m_storedActive == from) {
        m_storedActive = to;
        m_prefs.writeActive(to);
    }
    notifyListeners();
}

QCoro::Task<void> SystemRegistry::loadSessionPrefs() {
    if (m_storedSettingsLoaded) co_return;
    // Set before the first suspension, so a second call during the reads does not repeat them. It
    // therefore tells that reading has begun, not that it has finished.
    m_storedSettingsLoaded = true;
    std::optional<WillowAddress> active = co_await m_prefs.readActive();
    m_storedActive = active;
    CloudSyncMap settings = co_await m_prefs.readCloudSync();
    m_cloudSync = std::move(settings);
    bool changed = false;
    for (auto& [address, entry] : m_entries) {
        SystemRegistryEntry next = applyCloudSyncPreference(entry);
        if (next != entry) {
            // Assigned directly rather than through putEntry(), as the setting came from the
            // preferences and need not be written back.
            entry = std::move(next);
            changed = true;
        }
    }
    if (changed) notifyListeners();
}

SystemRegistry::ListenerId SystemRegistry::addListener(Listener listener, bool first) {
    // Ids only grow, and both containers sort by id, which is what gives the calling order its "in
    // the order added".
    const ListenerId id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    if (first) m_firstListeners.insert(id);
    return id;
}

void SystemRegistry::removeListener(ListenerId id) {
    m_listeners.erase(id);
    m_firstListeners.erase(id);
}

void SystemRegistry::notifyListeners() {
    // Calls go by a snapshot of ids, so a listener added during the round is first called in the
    // next one.
    std::vector<ListenerId> ids;
    ids.reserve(m_listeners.size());
    for (ListenerId id : m_firstListeners) ids.push_back(id);
    for (const auto& [id, fn] : m_listeners) {
        if (!m_firstListeners.contains(id)) ids.push_back(id);
    }
    for (ListenerId id : ids) {
        // A listener may remove others (or itself) while we call them.
        auto it = m_listeners.find(id);
        if (it == m_listeners.end()) continue;
        // Calls a copy, because a listener that removes itself would otherwise destroy the
        // function while it is running.
        Listener fn = it->second;
        fn();
    }
}

void SystemRegistry::dispose() {
    m_listeners.clear();
    m_firstListeners.clear();
    // Without a loader, loadStore() answers none for an unloaded system and leaves it registered.
    m_loader = nullptr;
    m_openedRecorder = nullptr;
}

}  // namespace tambrel::systems
