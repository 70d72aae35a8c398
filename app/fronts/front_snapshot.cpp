/*
 * Turns the live front events of the chosen systems into a JSON list and hands it to the display
 * surface. A refresh loads the snapshots through their provider, which reads the preferences,
 * loads stores, drafts one snapshot per system and fills in its portraits, then passes them to the
 * publisher. The publisher encodes them at once, and its serial queue runs the sends one by one.
 * Those sends share the last text sent and the error text. Failures end up as an error text and a
 * log entry, so the display keeps its last good list.
 */
#include "fronts/front_snapshot.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <unordered_set>

#include "core/errors.h"
#include "core/log.h"
#include "fronts/front_portraits.h"
#include "fronts/live_front_events.h"
#include "graph/front_event.h"
#include "graph/member.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::fronts {

using graph::GraphNode;
using graph::NodeType;

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte: "a é" gives "a%20%C3%A9".
std::string percentEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Plain char may be signed: byte 0xC3 would be -61, and shifting it would give a negative
        // index into kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// A null store leaves `live` empty, so names, portraits, status and since stay unset while the
// entry itself is still produced. The draft keeps one empty portrait text for each entry in
// portraitMembers.
FrontSnapshotDraft snapshotOf(const systems::SystemRegistryEntry& entry,
                              const graph::InMemoryGraphStore* store,
                              const NotificationPreferences& prefs) {
    FrontSnapshotDraft draft{entry.address, {}, {}};
    FrontSnapshot& snapshot = draft.snapshot;
    snapshot.systemId = entry.address.key();
    snapshot.systemName = entry.name;
    snapshot.lockScreenDetails = prefs.lockScreenDetails;
    snapshot.available = store != nullptr;

    std::vector<graph::FrontEvent> live;
    if (store) {
        // A long history holds hundreds of thousands of events and few live ones, kept beside the
        // store with who fronts.
        for (const GraphNode* node : liveFrontEventNodes(*store)) {
            live.push_back(graph::frontEventFromNode(*node));
        }
    }
    // Earliest first; equal starts keep store order so the result does not depend on the sort.
    std::stable_sort(live.begin(), live.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });

    // Members in order of first appearance, each once: events with [A, B] and then [B, C] give A,
    // B, C. The set only answers whether an id was seen; the vector holds the order.
    std::vector<std::string> order;
    std::unordered_set<std::string> seen;
    for (const auto& event : live) {
        for (const auto& id : event.memberIds) {
            if (seen.insert(id).second) order.push_back(id);
        }
    }
    if (store && !order.empty()) {
        for (const auto& id : order) {
            const GraphNode* node = store->findNode(id);
            // A skipped id takes no portrait slot, so the next shown member gets it.
            if (node == nullptr || node->type != NodeType::Member || node->isTombstoned()) {
                continue;  // no member node: nothing to show for it
            }
            graph::Member member = graph::memberFromNode(*node);
            snapshot.names.push_back(member.shownName());
            // The "no picture" text until the portrait is made; the display answers it with
            // initials.
            if (prefs.artwork && snapshot.portraits.size() < kMaxFrontPortraits) {
                // These two pushes belong together: buildOwnFrontSnapshots writes the picture of
                // portraitMembers[i] to portraits[i]. Slots are filled from the first shown name
                // without gaps, so portraits[i] also belongs to names[i].
                snapshot.portraits.emplace_back();
                draft.portraitMembers.push_back(std::move(member));
            }
        }
    }

    if (!live.empty()) {
        // The status comes from the earliest event alone; one set on a later event is not used,
        // even when the earliest has none. The start counts even if none of the event's members
        // could be shown.
        const graph::FrontEvent& earliest = live.front();
        if (prefs.status) snapshot.status = earliest.customStatus;
        snapshot.since = graph::epochMsOf(earliest.start);
    }
    // With no cloud sync and a front since 5000, this gives 5000; with neither, 0.
    snapshot.updatedAt = entry.lastCloudSyncMillis.value_or(snapshot.since.value_or(0));
    return draft;
}

}  // namespace

// ---- Snapshot -------------------------------------------------------------------------------

std::string FrontSnapshot::route() const {
    // Encoding keeps a character such as & or = in the id from ending or splitting the query
    // value.
    return "/notifications/front?sys=" + percentEncode(systemId);
}

Json FrontSnapshot::toJson() const {
    Json out = Json::object();
    out["systemId"] = systemId;
    out["systemName"] = systemName;
    out["names"] = names;
    out["portraits"] = portraits;
    // A missing status and an empty one look the same to the reader. A missing since stays null
    // below, because 0 is a valid time.
    out["status"] = status.value_or(std::string());
    out["since"] = since ? Json(*since) : Json(nullptr);
    // Part of the text that the publisher compares, so a newer sync time causes a send even when
    // the fronters are unchanged.
    out["updatedAt"] = updatedAt;
    out["lockScreenDetails"] = lockScreenDetails;
    out["available"] = available;
    out["route"] = route();
    return out;
}

std::vector<FrontSnapshotDraft> buildFrontSnapshots(
    const std::vector<std::pair<systems::SystemRegistryEntry, systems::StoreRef>>& registered,
    const std::optional<willow::WillowAddress>& activeAddress,
    const NotificationPreferences& prefs) {
    // A set, so an active system that is also listed in the preferences is still shown once.
    // Adding the active address does not bypass the kind check below.
    std::set<std::string> chosen = prefs.systemIds;
    if (prefs.followActive && activeAddress) chosen.insert(activeAddress->key());

    std::vector<FrontSnapshotDraft> out;
    for (const auto& [entry, store] : registered) {
        if (entry.kind != graph::SystemKind::UserOwned) continue;
        if (!chosen.contains(entry.address.key())) continue;
        out.push_back(snapshotOf(entry, store.get(), prefs));
    }
    return out;
}

// Each wait is followed by an isAlive check before `ref` or the registry is used again; keep that
// pairing when adding a wait.
QCoro::Task<std::vector<FrontSnapshot>> buildOwnFrontSnapshots(state::Ref ref) {
    ref.watch(systems::graphPersistenceVersionProvider);
    ref.watch(systems::registryVersionProvider);
    const std::shared_ptr<FrontPortraitMaker> portraits = ref.read(frontPortraitMakerProvider);
    portraits->watchSources(ref);
    auto prefsTask = ref.future(notificationPreferencesProvider);
    const NotificationPreferences prefs = co_await std::move(prefsTask);
    // Superseded or disposed while the preferences loaded: nobody reads this result.
    if (!ref.isAlive()) co_return std::vector<FrontSnapshot>{};

    const std::optional<systems::SystemId> active = ref.watch(systems::activeAddressProvider);
    const std::shared_ptr<systems::SystemRegistry> registry =
        ref.read(systems::systemRegistryProvider);
    // A system shown outside the window whose store is not loaded is loaded: who fronts there,
    // and since when, is read from its front events.
    for (const willow::WillowAddress& address : std::vector(registry->unloadedAddresses())) {
        // The loop runs over its own copy of the addresses, since it suspends during each load and
        // the registry may change meanwhile. Only systems named in the preferences are loaded
        // here; one shown through followActive alone is taken with whatever store the registry
        // has.
        const auto entry = registry->entryFor(address);
        if (!entry || entry->kind != graph::SystemKind::UserOwned ||
            !prefs.systemIds.contains(address.key())) {
            continue;
        }
        // The result is dropped because storeFor fetches the store below; a store that is null
        // there yields a snapshot with available false.
        auto loading = registry->loadStore(address);
        (void)co_await std::move(loading);
        if (!ref.isAlive()) co_return std::vector<FrontSnapshot>{};
    }
    std::vector<std::pair<systems::SystemRegistryEntry, systems::StoreRef>> registered;
    for (auto& entry : registry->entries()) {
        // Looked up before the next line moves the entry, and its address with it.
        systems::StoreRef store = registry->storeFor(entry.address);
        registered.emplace_back(std::move(entry), std::move(store));
    }
    std::optional<willow::WillowAddress> activeAddress;
    if (active) activeAddress = active->address;
    std::vector<FrontSnapshotDraft> drafts = buildFrontSnapshots(registered, activeAddress, prefs);
    registered.clear();  // the stores are not needed while the portraits are made

    std::vector<FrontSnapshot> out;
    out.reserve(drafts.size());
    for (FrontSnapshotDraft& draft : drafts) {
        for (size_t i = 0; i < draft.portraitMembers.size(); ++i) {
            std::string picture;
            try {
                auto making = portraits->portrait(draft.address, draft.portraitMembers[i]);
                picture = co_await std::move(making);
            } catch (...) {
                // A portrait never fails the list: the display shows the initial instead.
                log(LogLevel::Warning, "front-notifications",
                    "portrait failed: " + errorMessage(std::current_exception()));
            }
            // Stands after the handler so that it also runs when a portrait failed; a superseded
            // build then stops instead of making the remaining portraits.
            if (!ref.isAlive()) co_return std::vector<FrontSnapshot>{};
            draft.snapshot.portraits[i] = std::move(picture);
        }
        out.push_back(std::move(draft.snapshot));
    }
    co_return out;
}

// ---- Channel --------------------------------------------------------------------------------

QCoro::Task<void> AcceptingFrontDisplayChannel::invoke(std::string /*method*/, Json /*arguments*/) {
    // Completes at once without an error, so the publisher records the list as sent.
    co_return;
}

// ---- Publisher ------------------------------------------------------------------------------

struct FrontSnapshotPublisher::Subscription::Listeners {
    // Starts at 1, leaving 0 for a subscription that holds no registration.
    uint64_t nextId = 1;
    // Ordered by id, so listeners are called in the order they registered.
    std::map<uint64_t, ErrorListener> byId;
};

// The registration held so far is cancelled first; overwriting it would leave its listener in the
// map with nothing to remove it.
FrontSnapshotPublisher::Subscription& FrontSnapshotPublisher::Subscription::operator=(
    Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        m_listeners = std::move(other.m_listeners);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

// The weak pointer no longer locks once the publisher is gone, or after a move or an earlier
// cancel, so calling this late or twice does nothing.
void FrontSnapshotPublisher::Subscription::cancel() {
    if (auto listeners = m_listeners.lock()) listeners->byId.erase(m_id);
    m_listeners.reset();
}

FrontSnapshotPublisher::FrontSnapshotPublisher()
    : FrontSnapshotPublisher(std::make_shared<AcceptingFrontDisplayChannel>()) {}

// The channel must not be null: it is stored as given, and send calls it without a check.
FrontSnapshotPublisher::FrontSnapshotPublisher(std::shared_ptr<FrontDisplayChannel> channel)
    : m_channel(std::move(channel)), m_listeners(std::make_shared<Subscription::Listeners>()) {}

FrontSnapshotPublisher::~FrontSnapshotPublisher() = default;

// Null puts the accepting channel back. The last sent text is kept, so an unchanged list reaches
// the new channel only through a forced publish.
void FrontSnapshotPublisher::setChannel(std::shared_ptr<FrontDisplayChannel> channel) {
    m_channel = channel ? std::move(channel) : std::make_shared<AcceptingFrontDisplayChannel>();
}

void FrontSnapshotPublisher::setErrorText(ErrorText text) {
    if (text == m_errorText) return;
    m_errorText = std::move(text);
    // A listener may cancel itself or others while it runs: call a copy.
    const auto listeners = m_listeners->byId;
    // Copied because a listener may call setErrorText itself, which would change the member behind
    // the reference passed to the others.
    const ErrorText current = m_errorText;
    for (const auto& [id, listener] : listeners) {
        // Caught per listener, so one that throws neither silences the rest nor breaks the send
        // that set the text.
        try {
            listener(current);
        } catch (...) {
            logError("front_notifications",
                     "error text listener failed: " + errorMessage(std::current_exception()));
        }
    }
}

// The listener is not called with the current text, only with later changes; read errorText() for
// the present state. The result must be kept, since destroying it ends the registration.
FrontSnapshotPublisher::Subscription FrontSnapshotPublisher::listenErrorText(
    ErrorListener listener) {
    const uint64_t id = m_listeners->nextId++;
    m_listeners->byId.emplace(id, std::move(listener));
    return Subscription(m_listeners, id);
}

QCoro::Task<void> FrontSnapshotPublisher::publish(std::vector<FrontSnapshot> snapshots,
                                                  bool force) {
    // Encoded at once, so a snapshot changed after this call does not change what is sent.
    Json fronts = Json::array();
    for (const auto& snapshot : snapshots) fronts.push_back(snapshot.toJson());
    // send takes the array by value, so its coroutine frame owns a copy and does not depend on
    // this lambda. The captured `this` is why the publisher must outlive the publish.
    auto step = [this, encoded = std::move(fronts), force]() { return send(encoded, force); };
    auto queued = m_tail.run(std::move(step));
    co_await std::move(queued);
}

// Leaves "[]" as the last text sent, so when the display is switched on again, the same fronters
// differ from it and are sent.
QCoro::Task<void> FrontSnapshotPublisher::clear() {
    auto task = publish({}, true);
    co_await std::move(task);
}

QCoro::Task<void> FrontSnapshotPublisher::send(Json fronts, bool force) {
    std::exception_ptr failure;
    try {
        // dump() refuses text that is not UTF-8: that fails this send like a refused call.
        std::string text = toJsonText(fronts);
        // Compared when the send gets its turn, not when it was queued, so the outcome of the
        // previous send is known. With the same new list queued twice, the second is skipped if
        // the first succeeded and sent if it failed.
        if (!force && m_lastSent == text) co_return;
        // Held for the whole call, so a channel replaced meanwhile stays alive until it answers.
        std::shared_ptr<FrontDisplayChannel> channel = m_channel;
        Json arguments = Json::object();
        // The array can be moved away here because its text was already taken above.
        arguments["fronts"] = std::move(fronts);
        auto call = channel->invoke(kSyncFrontsMethod, std::move(arguments));
        co_await std::move(call);
        m_lastSent = std::move(text);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The last list sent stays as it was, so the next refresh sends again.
        setErrorText(std::string(kFrontDisplayUpdateFailed));
        log(LogLevel::Error, "front-notifications", "update failed: " + errorMessage(failure));
        co_return;
    }
    setErrorText(std::nullopt);
}

// ---- Refresh --------------------------------------------------------------------------------

QCoro::Task<void> refreshFrontDisplayNotification(state::Container& container, bool force) {
    // Held for the whole refresh: the publisher outlives the publish it starts.
    const std::shared_ptr<FrontSnapshotPublisher> held =
        container.read(frontSnapshotPublisherProvider);
    FrontSnapshotPublisher& publisher = *held;
    try {
        if (!container.read(frontActivityEnabledProvider)) {
            auto clearing = publisher.clear();
            co_await std::move(clearing);
            co_return;
        }
        auto loading = container.future(ownFrontSnapshotsProvider);
        std::vector<FrontSnapshot> snapshots = co_await std::move(loading);
        // Switched off while the snapshots loaded: the refresh that switch started clears.
        if (!container.read(frontActivityEnabledProvider)) co_return;
        auto publishing = publisher.publish(std::move(snapshots), force);
        co_await std::move(publishing);
    } catch (...) {
        log(LogLevel::Error, "front-notifications",
            "front snapshots failed: " + errorMessage(std::current_exception()));
        // If the snapshots failed to load, nothing was published and the surface keeps the list it
        // last took. Failed channel calls do not arrive here; send handles them with its own error
        // text.
        publisher.setErrorText(std::string(kFrontNotLoaded));
    }
}

const state::AsyncProvider<std::vector<FrontSnapshot>> ownFrontSnapshotsProvider{
    "ownFrontSnapshotsProvider", buildOwnFrontSnapshots};

// Refreshes in one container must share this object: the queue order, the duplicate check and the
// error text all live in it.
const state::Provider<std::shared_ptr<FrontSnapshotPublisher>> frontSnapshotPublisherProvider{
    "frontSnapshotPublisherProvider",
    [](state::Ref&) { return std::make_shared<FrontSnapshotPublisher>(); }};

}  // namespace tambrel::fronts
