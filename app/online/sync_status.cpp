/*
 * Keeps a status for each sync provider and system, and supplies the providers' text forms and
 * descriptors. A report takes the provider's current status, lets copyWith merge in the new fields
 * and hands the result to put, which copies the whole state, replaces one entry and publishes the
 * copy. Activity has its own entry point, setActivity, which also ends in put. The bridge registry
 * stands apart: it holds one bridge per provider and the callbacks that cancel subscriptions on
 * disposal.
 */
#include "online/sync_status.h"

#include <QtCore/QString>
#include <array>

#include "core/errors.h"

namespace tambrel::online {

namespace {

// There is no default case, so a compiler can warn when a new enumerator is missing here.
const char* nameOf(SyncProviderId id) {
    switch (id) {
        case SyncProviderId::online:
            return "online";
        case SyncProviderId::pluralkit:
            return "pluralkit";
        case SyncProviderId::tallowquill:
            return "tallowquill";
        case SyncProviderId::tallowQuillUpstream:
            return "tallowQuillUpstream";
        case SyncProviderId::imageUploads:
            return "imageUploads";
        case SyncProviderId::icloud:
            return "icloud";
        case SyncProviderId::cloudkit:
            return "cloudkit";
    }
    // Reached only by a value outside the enumerators, for example from a cast.
    return "unknown";
}

}  // namespace

std::string toString(SyncProviderId id) { return std::string("SyncProviderId.") + nameOf(id); }

std::string toString(SyncProviderHealth health) {
    // Indexed by the enum's value, so the names must keep the enum's order: busy is 3 and picks
    // the fourth. at() throws std::out_of_range for a value past the end.
    static constexpr std::array<const char*, 5> names = {"offline", "idle", "pending", "busy",
                                                         "error"};
    return std::string("SyncProviderHealth.") + names.at(static_cast<size_t>(health));
}

std::string toString(SyncDirection direction) {
    // The same order rule holds here: outbound is 3, the last entry.
    static constexpr std::array<const char*, 4> names = {"up", "down", "bidirectional", "outbound"};
    return std::string("SyncDirection.") + names.at(static_cast<size_t>(direction));
}

// The table is built on the first call and lives until the program ends, so the returned reference
// may be kept. Lookup goes by id, so the order of the entries does not matter, but a new provider
// needs one or the call throws.
const SyncProviderDescriptor& syncProviderDescriptor(SyncProviderId id) {
    using C = SyncCapability;
    using K = SyncProviderKind;
    using D = SyncDirection;
    // Titles and descriptions are English here; the sheet reads them through the
    // "SyncProviders" translation context.
    static const std::vector<SyncProviderDescriptor> descriptors = {
        {SyncProviderId::icloud,
         "iCloud",
         "cloud",
         "Your data across your own devices",
         K::transport,
         D::bidirectional,
         {}},
        {SyncProviderId::pluralkit,
         "PluralKit",
         "sync",
         "Members and front, both directions",
         K::pluralPlatform,
         D::bidirectional,
         {C::members, C::groups, C::front, C::switches}},
        {SyncProviderId::cloudkit,
         "Watch (iCloud)",
         "watch",
         "Front and roster to your watch",
         K::companionDevice,
         D::bidirectional,
         {C::members, C::front, C::switches}},
        {SyncProviderId::imageUploads,
         "Image uploads",
         "image",
         "Avatars and gallery images",
         K::transport,
         D::outbound,
         {C::avatars}},
        {SyncProviderId::online,
         "Tambrel Online",
         "cloud_sync",
         "Shared systems and friends",
         K::transport,
         D::bidirectional,
         {}},
        {SyncProviderId::tallowquill,
         "Mossvane",
         "chat",
         "Front to Discord auto-proxy",
         K::pluralPlatform,
         D::bidirectional,
         {C::members, C::tags, C::front}},
        {SyncProviderId::tallowQuillUpstream,
         "Tallowquill",
         "sparkles",
         "Front to Discord auto-proxy",
         K::pluralPlatform,
         D::bidirectional,
         {C::members, C::tags, C::front}},
    };
    for (const auto& descriptor : descriptors) {
        if (descriptor.id == id) return descriptor;
    }
    throw StateError(
        QString::fromStdString("No SyncProviderDescriptor registered for " + toString(id)));
}

// An empty argument keeps the old value. A message therefore needs clearMessage to go away, and
// lastMs can be replaced but not cleared.
SyncProviderStatus SyncProviderStatus::copyWith(std::optional<SyncProviderHealth> nextHealth,
                                                std::optional<int64_t> nextLastMs,
                                                std::optional<std::string> nextMessage,
                                                bool clearMessage,
                                                std::optional<SyncActivity> nextActivity) const {
    SyncProviderStatus next = *this;
    if (nextHealth) next.health = *nextHealth;
    if (nextLastMs) next.lastMs = nextLastMs;
    // Clearing wins when a new message is given in the same call.
    if (clearMessage) {
        next.message.reset();
    } else if (nextMessage) {
        next.message = std::move(nextMessage);
    }
    // Tests the new health, so it must come after the health is set. Busy to busy without a new
    // activity keeps the old one; busy to idle drops it, even if one was passed.
    if (next.health != SyncProviderHealth::busy) {
        next.activity.reset();
    } else if (nextActivity) {
        next.activity = nextActivity;
    }
    return next;
}

SyncProviderStatus SyncStatusState::statusOf(SyncProviderId id) const {
    const auto it = statuses.find(id);
    if (it != statuses.end()) return it->second;
    SyncProviderStatus status;
    // The default provider is online. Without this line a first report for pluralkit would be
    // filed by put under online.
    status.provider = id;
    return status;
}

// An empty lastMs keeps the time of the earlier success, so an error report does not wipe it.
void SyncStatusRegistry::report(SyncProviderId provider, SyncProviderHealth health,
                                std::optional<std::string> message, bool clearMessage,
                                std::optional<int64_t> lastMs) {
    put(state().statusOf(provider).copyWith(health, lastMs, std::move(message), clearMessage));
}

void SyncStatusRegistry::setActivity(SyncActivity activity) {
    const auto it = state().statuses.find(SyncProviderId::online);
    if (it == state().statuses.end() || it->second.health != SyncProviderHealth::busy) return;
    // A repeated value publishes nothing, so listeners are not woken for progress that did not
    // move.
    if (it->second.activity == activity) return;
    SyncProviderStatus next = it->second;
    next.activity = activity;
    put(std::move(next));
}

// Stores the status as given, under the provider it names; copyWith's rule about activity is not
// applied here, so the caller has to keep it.
void SyncStatusRegistry::put(SyncProviderStatus status) {
    SyncStatusState next = state();
    next.statuses[status.provider] = std::move(status);
    setState(std::move(next));
}

// Filed by address key, so a second status for the same address replaces the first.
void SyncStatusRegistry::putSystem(SyncSystemStatus status) {
    SyncStatusState next = state();
    next.systems[status.address.key()] = std::move(status);
    setState(std::move(next));
}

// The check comes before the insert, so a refused bridge leaves the list as it was. The bridge
// must not be null, since later calls ask it for its provider.
void SyncBridgeRegistry::add(std::shared_ptr<SyncBridge> bridge) {
    for (const auto& known : m_bridges) {
        if (known->provider() == bridge->provider()) {
            throw StateError(QString::fromStdString("A sync bridge is already registered for " +
                                                    toString(bridge->provider())));
        }
    }
    m_bridges.push_back(std::move(bridge));
}

// Needs no bridge for the provider: the entry is created on first use.
void SyncBridgeRegistry::onDispose(SyncProviderId provider, std::function<void()> cancel) {
    m_subscriptions[provider].cancels.push_back(std::move(cancel));
}

// Providers are taken in enum order and each one's callbacks in the order added: pluralkit 1,
// online 2, pluralkit 3 runs as 2, 1, 3. The destructor calls this too, so a callback must not
// throw there, or the program terminates. The bridges themselves stay in the list.
void SyncBridgeRegistry::dispose() {
    for (auto& [provider, subscriptions] : m_subscriptions) {
        if (subscriptions.disposed) continue;
        subscriptions.disposed = true;
        std::vector<std::function<void()>> cancels = std::move(subscriptions.cancels);
        subscriptions.cancels.clear();
        for (auto& cancel : cancels) cancel();
    }
    // With the entries gone, a second call, such as the destructor's after an explicit one, finds
    // nothing to run.
    m_subscriptions.clear();
}

// A const at namespace scope is normally private to its file; the extern declaration in the header
// is what makes this one object shared.
const state::NotifierProvider<SyncStatusRegistry> syncStatusRegistryProvider{
    "syncStatusRegistryProvider"};

const state::NotifierProvider<state::VersionCounter> syncNowRequestsProvider{
    "syncNowRequestsProvider"};

}  // namespace tambrel::online
