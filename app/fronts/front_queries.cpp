#include "fronts/front_queries.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/async/on_worker.h"
#include "fronts/front_events_mark.h"
#include "fronts/live_front_events.h"
#include "fronts/roster_fronts.h"
#include "graph/drop_store_table.h"
#include "graph/member_lineage.h"
#include "graph/store_records.h"

namespace tambrel::fronts {

using graph::EdgeType;
using graph::NodeType;

namespace {

// Appends each id not seen yet.
void joinIds(std::vector<std::string>& out, std::unordered_set<std::string>& seen,
             const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        if (seen.insert(id).second) out.push_back(id);
    }
}

// The answer of liveFrontMemberIds, kept beside the store while its front events stay as they
// were, or brought up to date from the few written since: the providers that ask who fronts all
// ask while a system opens and again after every write, and each answer read from scratch is a
// walk over every front event.
struct LiveFronters {
    FrontEventsMark mark;
    std::vector<std::string> ids;
    // The live events the ids come from, in the order of the store's front events.
    std::vector<std::string> events;
};

const drop::StoreTable<LiveFronters>& liveFrontersOfStore() {
    static const drop::StoreTable<LiveFronters> table("live fronters");
    return table;
}

// Several screens ask at once, and a long history holds hundreds of thousands of events: the
// events are read in place, from their stored text, without building their values. `mark` is
// left to the caller.
// `alsoRead` is given each event as it is read, with its times and members.
template <typename ForEachEvent, typename AlsoRead>
LiveFronters readLiveFrontersOf(const ForEachEvent& forEachEvent, const AlsoRead& alsoRead) {
    LiveFronters out;
    std::unordered_set<std::string> seen;
    std::vector<std::string> ids;
    forEachEvent([&](const GraphNode& node) {
        ids.clear();
        const graph::FrontEventTimes times =
            graph::readFrontEventMembers(node, [&](std::string_view id) { ids.emplace_back(id); });
        alsoRead(node, times, ids);
        if (!times.isLive) return;
        out.events.push_back(node.id);
        joinIds(out.ids, seen, ids);
    });
    return out;
}

template <typename ForEachEvent>
LiveFronters readLiveFrontersOf(const ForEachEvent& forEachEvent) {
    return readLiveFrontersOf(forEachEvent, [](const GraphNode&, const graph::FrontEventTimes&,
                                               const std::vector<std::string>&) {});
}

// At most this many records written since the mark are read one by one; past it the events are
// read again from the start.
constexpr size_t kLiveFrontersCatchUpLimit = 4096;

// Brings `known` up to the store from the records written since its mark: the live events kept
// that were not written since are still live, and each written one is live or not as it reads
// now. The live events then go in the order of the store's front events. False, leaving `known`
// as it was, when the store's change log does not reach back to the mark, when more was written
// than the limit, or when the order cannot be found. Throws as the whole read does for a damaged
// event written since.
bool catchUpLiveFronters(const InMemoryGraphStore& store, LiveFronters& known) {
    const auto changed = store.changedIdsSince(known.mark.version);
    if (!changed || changed->nodeIds.size() > kLiveFrontersCatchUpLimit) return false;
    const std::unordered_set<std::string_view> written(changed->nodeIds.begin(),
                                                       changed->nodeIds.end());
    std::vector<const GraphNode*> live;
    for (const std::string& id : known.events) {
        if (written.contains(id)) continue;
        const GraphNode* node = store.findNode(id);
        if (node == nullptr || node->type != NodeType::FrontEvent || node->isTombstoned()) {
            return false;  // changed without a word in the log: read everything again
        }
        live.push_back(node);
    }
    for (const std::string& id : changed->nodeIds) {
        const GraphNode* node = store.findNode(id);
        if (node == nullptr || node->type != NodeType::FrontEvent || node->isTombstoned()) continue;
        if (graph::readFrontEventMembers(*node, [](std::string_view) {}).isLive) {
            live.push_back(node);
        }
    }
    if (live.size() > 1) {
        // The store's order of front events, found by where each record sits in a snapshot of
        // the records (which shares them with the store): no record is read.
        std::unordered_map<const GraphNode*, size_t> rank;
        for (const GraphNode* node : live) rank.emplace(node, 0);
        const graph::StoreRecords records = store.records();
        size_t found = 0;
        size_t place = 0;
        for (const uint32_t at : store.nodeIndicesOfType(NodeType::FrontEvent)) {
            ++place;
            const auto it = rank.find(&records.node(at));
            if (it == rank.end() || it->second != 0) continue;
            it->second = place;
            if (++found == rank.size()) break;
        }
        if (found != rank.size()) return false;
        std::sort(live.begin(), live.end(),
                  [&rank](const GraphNode* a, const GraphNode* b) { return rank[a] < rank[b]; });
    }
    LiveFronters next = readLiveFrontersOf([&live](const auto& fn) {
        for (const GraphNode* node : live) fn(*node);
    });
    next.mark = frontEventsMark(store);
    known = std::move(next);
    return true;
}

// The kept answer when it still holds or could be brought up to date, or null.
const LiveFronters* keptLiveFronters(const InMemoryGraphStore& store) {
    LiveFronters* known = liveFrontersOfStore().find(store);
    if (known == nullptr) return nullptr;
    if (frontEventsUnchangedSince(store, known->mark)) {
        known->mark.version = store.version();
        return known;
    }
    return catchUpLiveFronters(store, *known) ? known : nullptr;
}

LiveFronters readLiveFronters(const InMemoryGraphStore& store) {
    return readLiveFrontersOf(
        [&store](const auto& fn) { store.forEachNodeOfType(NodeType::FrontEvent, fn); });
}

// The live front events of a snapshot, by their positions in it (nodeIndicesOfType, which lists
// tombstoned records too).
template <typename Fn>
void forEachLiveEventOf(const graph::StoreRecords& records, const std::vector<uint32_t>& events,
                        const Fn& fn) {
    for (const uint32_t at : events) {
        const GraphNode& node = records.node(at);
        if (!node.isTombstoned()) fn(node);
    }
}

// A history this long is read on a worker, from a snapshot of the store's records: reading it
// holds a thread for longer than a frame.
constexpr size_t kHistoryWorkerThreshold = 2000;

std::vector<FrontEvent> frontHistoryOf(const graph::StoreRecords& records,
                                       const std::vector<uint32_t>& positions) {
    std::vector<FrontEvent> events;
    events.reserve(positions.size());
    forEachLiveEventOf(records, positions, [&events](const GraphNode& node) {
        events.push_back(graph::frontEventFromNode(node));
    });
    std::stable_sort(events.begin(), events.end(),
                     [](const FrontEvent& a, const FrontEvent& b) { return a.start > b.start; });
    return events;
}

// frontHistory, off the calling thread when the history is long.
QCoro::Task<std::vector<FrontEvent>> frontHistoryOffThread(systems::StoreRef store) {
    std::vector<uint32_t> positions = store->nodeIndicesOfType(NodeType::FrontEvent);
    if (positions.size() < kHistoryWorkerThreshold) co_return frontHistory(*store);
    auto read = [records = store->records(), positions = std::move(positions)] {
        return frontHistoryOf(records, positions);
    };
    auto task = onWorker<std::vector<FrontEvent>>(std::move(read));
    std::vector<FrontEvent> history = co_await std::move(task);
    co_return history;
}

// The events of one member, newest first, as frontHistoryOf(...) would list them filtered:
// every event's members are read in place, and only the member's own events are built.
std::vector<FrontEvent> memberFrontHistoryOf(const graph::StoreRecords& records,
                                             const std::vector<uint32_t>& positions,
                                             std::string_view memberId) {
    std::vector<FrontEvent> events;
    forEachLiveEventOf(records, positions, [&](const GraphNode& node) {
        bool lists = false;
        (void)graph::readFrontEventMembers(
            node, [&](std::string_view id) { lists = lists || id == memberId; });
        if (lists) events.push_back(graph::frontEventFromNode(node));
    });
    std::stable_sort(events.begin(), events.end(),
                     [](const FrontEvent& a, const FrontEvent& b) { return a.start > b.start; });
    return events;
}

}  // namespace

std::vector<std::string> liveFrontMemberIds(const InMemoryGraphStore& store) {
    if (const LiveFronters* known = keptLiveFronters(store)) return known->ids;
    // Kept only once read: an unreadable event throws on every ask.
    const FrontEventsMark mark = frontEventsMark(store);
    LiveFronters read = readLiveFronters(store);
    read.mark = mark;
    std::vector<std::string> ids = read.ids;
    liveFrontersOfStore().set(store, std::move(read));
    return ids;
}

namespace {

std::vector<Member> membersOfIds(const InMemoryGraphStore& store,
                                 const std::vector<std::string>& ids,
                                 const ImportedAvatars& avatars) {
    std::vector<Member> out;
    for (const std::string& id : ids) {
        const GraphNode* node = store.findNode(id);
        if (node != nullptr && node->type == NodeType::Member && !node->isTombstoned()) {
            out.push_back(memberWithImportedAvatar(*node, avatars));
        }
    }
    return out;
}

// One walk of a long history on a worker, for who fronts and the member roster's front facts.
struct FrontsRead {
    std::vector<std::string> ids;
    LiveFronters fronters;
    RosterFronts roster;
    bool kept = false;  // fronters and roster moved into the store's tables (UI thread only)
};
struct SharedFrontsRead {
    std::shared_ptr<FrontsRead> value;
    std::exception_ptr error;
};

// The walk under way for one store, joined by every ask of the same version meanwhile: as a
// system opens or takes a new store, each screen's providers ask at once, and a walk for each of
// them would take every core the machine has, the frames' own painting included.
struct FrontsReadInFlight {
    uint64_t version = 0;
    std::shared_ptr<const int> walk;  // tells one walk from a later one
    QFuture<SharedFrontsRead> future;
};

const drop::StoreTable<FrontsReadInFlight>& frontsReadsInFlight() {
    static const drop::StoreTable<FrontsReadInFlight> table("front reads in flight");
    return table;
}

// liveFrontMemberIds, read on a worker when the history is long and the store has no answer kept
// yet (as a system opens). Once it has one, later versions are read on this thread as before: who
// fronts then never goes back to loading after a change, which the screens and the front actions
// that ask meanwhile would read as nobody fronting.
QCoro::Task<std::vector<std::string>> liveFrontMemberIdsOffThread(systems::StoreRef store) {
    const drop::StoreTable<LiveFronters>& table = liveFrontersOfStore();
    if (const LiveFronters* known = keptLiveFronters(*store)) co_return known->ids;
    if (table.find(*store) != nullptr) co_return liveFrontMemberIds(*store);
    const uint64_t version = store->version();
    const drop::StoreTable<FrontsReadInFlight>& inFlight = frontsReadsInFlight();
    FrontsReadInFlight reading;
    // An ask of the version a walk is under way for joins it without listing the events again.
    if (const FrontsReadInFlight* under = inFlight.find(*store);
        under != nullptr && under->version == version) {
        reading = *under;
    } else {
        std::vector<uint32_t> positions = store->nodeIndicesOfType(NodeType::FrontEvent);
        if (positions.size() < kHistoryWorkerThreshold) co_return liveFrontMemberIds(*store);
        const FrontEventsMark mark{version, positions.size()};
        // The same walk gives the member roster's front facts, asked for as soon as a profile or
        // the member list by fronting opens.
        auto read = [records = store->records(), positions = std::move(positions), mark] {
            SharedFrontsRead out;
            try {
                RosterFrontsReader roster;
                auto done = std::make_shared<FrontsRead>();
                done->fronters = readLiveFrontersOf(
                    [&](const auto& fn) { forEachLiveEventOf(records, positions, fn); },
                    [&roster](const GraphNode& node, const graph::FrontEventTimes& times,
                              const std::vector<std::string>& ids) {
                        roster.add(node.id, times, ids);
                    });
                done->roster = roster.take(mark);
                // Marked at the version it was read at: the records written meanwhile are read
                // on the next ask.
                done->fronters.mark = mark;
                done->ids = done->fronters.ids;
                out.value = std::move(done);
            } catch (...) {
                out.error = std::current_exception();
            }
            return out;
        };
        reading = FrontsReadInFlight{version, std::make_shared<const int>(0),
                                     QtConcurrent::run(std::move(read))};
        inFlight.set(*store, reading);
    }
    QFuture<SharedFrontsRead> future = reading.future;
    SharedFrontsRead done = co_await std::move(future);
    if (const FrontsReadInFlight* under = inFlight.find(*store);
        under != nullptr && under->walk == reading.walk) {
        inFlight.erase(*store);
    }
    if (done.error) std::rethrow_exception(done.error);
    FrontsRead& read = *done.value;
    // The first ask to resume keeps what was read; the others answer with the same ids.
    if (!read.kept) {
        read.kept = true;
        keepRosterFronts(*store, std::move(read.roster));
        // Kept unless another ask kept a newer answer first.
        const LiveFronters* kept = table.find(*store);
        if (kept == nullptr || kept->mark.version < version) {
            table.set(*store, std::move(read.fronters));
        }
    }
    // A copy of its own: co_return moves from what it is given.
    std::vector<std::string> ids = read.ids;
    co_return ids;
}

}  // namespace

std::vector<Member> onlineFronters(const InMemoryGraphStore& store,
                                   const std::vector<TagRecord>& tags,
                                   const std::vector<Member>& liveFronters,
                                   const ImportedAvatars& avatars) {
    const auto shared = std::find_if(tags.begin(), tags.end(),
                                     [](const TagRecord& t) { return t.label == "shared"; });
    if (shared == tags.end() || liveFronters.empty()) return {};
    std::unordered_set<std::string> live;
    for (const Member& m : liveFronters) live.insert(m.id);
    std::vector<Member> out;
    std::unordered_set<std::string> taken;
    for (const GraphNode& node : incomingSources(store, shared->id, EdgeType::TaggedWith)) {
        if (node.type != NodeType::Member || !live.contains(node.id)) continue;
        // Two taggedWith edges from one member name it once.
        if (!taken.insert(node.id).second) continue;
        out.push_back(memberWithImportedAvatar(node, avatars));
    }
    return out;
}

std::vector<Member> globalFronters(
    const std::vector<std::pair<graph::WillowAddress, systems::StoreRef>>& stores,
    const ImportedAvatars& avatars, const std::vector<Json>& storedFronters) {
    std::vector<Member> out;
    std::unordered_map<std::string, size_t> position;
    auto add = [&](const GraphNode& node) {
        Member member = memberWithImportedAvatar(node, avatars);
        if (auto it = position.find(node.id); it != position.end()) {
            out[it->second] = std::move(member);
        } else {
            position.emplace(node.id, out.size());
            out.push_back(std::move(member));
        }
    };
    for (const auto& [address, store] : stores) {
        if (!store) continue;
        const std::vector<std::string> ids = liveFrontMemberIds(*store);
        if (ids.empty()) continue;
        const std::unordered_set<std::string> live(ids.begin(), ids.end());
        store->forEachNodeOfType(NodeType::Member, [&](const GraphNode& node) {
            if (live.contains(node.id)) add(node);
        });
    }
    for (const Json& fronters : storedFronters) {
        if (!fronters.is_array()) continue;
        for (const Json& fronter : fronters) {
            if (!fronter.is_object()) continue;
            const auto id = fronter.find("id");
            const auto properties = fronter.find("properties");
            if (id == fronter.end() || !id->is_string() || id->get<std::string>().empty() ||
                properties == fronter.end() || !properties->is_object()) {
                continue;
            }
            try {
                add(GraphNode(id->get<std::string>(), NodeType::Member, *properties));
            } catch (...) {
                // A record this version does not read: the system shows it once it is loaded.
            }
        }
    }
    return out;
}

namespace {

std::vector<CustomFront> customFrontsOfIds(const InMemoryGraphStore& store,
                                           const std::vector<std::string>& ids) {
    std::vector<CustomFront> out;
    if (ids.empty()) return out;
    const graph::MemberLineageResolver resolver(store);
    for (const std::string& id : ids) {
        if (auto front = resolver.customFrontFor(id)) out.push_back(std::move(*front));
    }
    return out;
}

}  // namespace

std::vector<const GraphNode*> liveFrontEventNodes(const InMemoryGraphStore& store) {
    (void)liveFrontMemberIds(store);  // keeps the answer, current, beside the store
    std::vector<const GraphNode*> out;
    if (const LiveFronters* known = liveFrontersOfStore().find(store)) {
        for (const std::string& id : known->events) {
            if (const GraphNode* node = store.findNode(id)) out.push_back(node);
        }
    }
    return out;
}

std::optional<FrontEvent> liveFrontEvent(const InMemoryGraphStore& store) {
    std::optional<FrontEvent> earliest;
    for (const GraphNode* node : liveFrontEventNodes(store)) {
        FrontEvent event = graph::frontEventFromNode(*node);
        if (!earliest || event.start < earliest->start) earliest = std::move(event);
    }
    return earliest;
}

std::optional<FrontEvent> frontEventById(const InMemoryGraphStore& store, std::string_view id) {
    const auto node = store.nodeById(id);
    if (!node || node->type != NodeType::FrontEvent) return std::nullopt;
    return graph::frontEventFromNode(*node);
}

std::vector<FrontEvent> frontHistory(const InMemoryGraphStore& store) {
    std::vector<FrontEvent> events;
    for (const GraphNode& node : store.nodesOfType(NodeType::FrontEvent)) {
        events.push_back(graph::frontEventFromNode(node));
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const FrontEvent& a, const FrontEvent& b) { return a.start > b.start; });
    return events;
}

std::map<std::string, Instant> lastFrontedMap(const std::vector<FrontEvent>& history) {
    // The newest first: a member's first event is its last front. The ids are gathered by a
    // hash of views into the history and sorted into the map once: a look-up in the sorted map
    // for each of a long history's events took longer than a frame.
    std::unordered_map<std::string_view, Instant> seen;
    for (const FrontEvent& event : history) {
        for (const std::string& id : event.memberIds) seen.try_emplace(id, event.start);
    }
    std::vector<std::pair<std::string_view, Instant>> sorted(seen.begin(), seen.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<std::string, Instant> last;
    for (const auto& [id, start] : sorted) last.emplace_hint(last.end(), std::string(id), start);
    return last;
}

std::vector<std::string> fronterIdsAt(const std::vector<FrontEvent>& history, Instant time) {
    std::vector<const FrontEvent*> covering;
    for (const FrontEvent& event : history) {
        if (event.start <= time && (!event.end || *event.end > time)) covering.push_back(&event);
    }
    std::stable_sort(covering.begin(), covering.end(),
                     [](const FrontEvent* a, const FrontEvent* b) { return a->start < b->start; });
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const FrontEvent* event : covering) joinIds(out, seen, event->memberIds);
    return out;
}

namespace {

// The members of the ids, in their order; ids of no live member are skipped.
std::vector<Member> liveMembersOfIds(const InMemoryGraphStore& store,
                                     const std::vector<std::string>& ids,
                                     const ImportedAvatars& avatars) {
    std::vector<Member> out;
    for (const std::string& id : ids) {
        const auto node = store.nodeById(id);
        if (node && node->type == NodeType::Member) {
            out.push_back(memberWithImportedAvatar(*node, avatars));
        }
    }
    return out;
}

}  // namespace

std::vector<Member> frontersAt(const InMemoryGraphStore& store,
                               const std::vector<FrontEvent>& history, Instant time,
                               const ImportedAvatars& avatars) {
    return liveMembersOfIds(store, fronterIdsAt(history, time), avatars);
}

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::vector<Member>> buildCurrentFronters(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = storeForTheWait(ref);
    const ImportedAvatars avatars = ref.watch(systems::webImportedAvatarsProvider);
    if (!store) co_return std::vector<Member>{};
    auto idsTask = liveFrontMemberIdsOffThread(store);
    const std::vector<std::string> ids = co_await std::move(idsTask);
    co_return membersOfIds(*store, ids, avatars);
}

QCoro::Task<std::vector<Member>> buildOnlineFronters(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = storeForTheWait(ref);
    const ImportedAvatars avatars = ref.watch(systems::webImportedAvatarsProvider);
    auto tagsTask = ref.future(allTagsProvider);
    const std::vector<TagRecord> tags = co_await std::move(tagsTask);
    auto liveTask = ref.future(liveFrontingMembersProvider);
    const std::vector<Member> live = co_await std::move(liveTask);
    if (!store) co_return std::vector<Member>{};
    co_return onlineFronters(*store, tags, live, avatars);
}

QCoro::Task<std::vector<Member>> buildGlobalFronters(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    ref.watch(systems::registryContentVersionProvider);
    const ImportedAvatars avatars = ref.watch(systems::webImportedAvatarsProvider);
    const auto registry = ref.read(systems::systemRegistryProvider);
    // A system not loaded shows the fronters its summary lists; one whose summary does not list
    // them (written by an older version) is loaded to know.
    std::vector<Json> storedFronters;
    for (const systems::WillowAddress& address : std::vector(registry->unloadedAddresses())) {
        const auto entry = registry->entryFor(address);
        if (entry && entry->storedFronters) {
            storedFronters.push_back(*entry->storedFronters);
            continue;
        }
        auto loading = registry->loadStore(address);
        (void)co_await std::move(loading);
        if (!ref.isAlive()) co_return std::vector<Member>{};
    }
    const auto stores = registry->stores();
    // A long history is read on a worker first (as a system opens); the read below then finds
    // each store's fronters kept.
    for (const auto& entry : stores) {
        if (!entry.second) continue;
        auto idsTask = liveFrontMemberIdsOffThread(entry.second);
        (void)co_await std::move(idsTask);
    }
    co_return globalFronters(stores, avatars, storedFronters);
}

QCoro::Task<std::vector<CustomFront>> buildLiveCustomFronts(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = storeForTheWait(ref);
    if (!store) co_return std::vector<CustomFront>{};
    auto idsTask = liveFrontMemberIdsOffThread(store);
    const std::vector<std::string> ids = co_await std::move(idsTask);
    co_return customFrontsOfIds(*store, ids);
}

QCoro::Task<std::optional<FrontEvent>> buildLiveFrontEvent(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::optional<FrontEvent>{};
    co_return liveFrontEvent(*store);
}

QCoro::Task<std::optional<Instant>> buildLiveFrontStartedAt(state::Ref ref) {
    auto liveTask = ref.future(liveFrontEventProvider);
    const std::optional<FrontEvent> live = co_await std::move(liveTask);
    if (!live) co_return std::optional<Instant>{};
    co_return std::optional<Instant>(live->start);
}

QCoro::Task<std::optional<FrontEvent>> buildFrontEventById(state::Ref ref, std::string id) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::optional<FrontEvent>{};
    co_return frontEventById(*store, id);
}

QCoro::Task<std::vector<FrontEvent>> buildFrontHistory(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = storeForTheWait(ref);
    if (!store) co_return std::vector<FrontEvent>{};
    auto historyTask = frontHistoryOffThread(store);
    std::vector<FrontEvent> history = co_await std::move(historyTask);
    co_return history;
}

QCoro::Task<std::vector<FrontEvent>> buildMemberFrontHistory(state::Ref ref, std::string id) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = storeForTheWait(ref);
    if (!store) co_return std::vector<FrontEvent>{};
    std::vector<uint32_t> positions = store->nodeIndicesOfType(NodeType::FrontEvent);
    if (positions.size() < kHistoryWorkerThreshold) {
        co_return memberFrontHistoryOf(store->records(), positions, id);
    }
    auto read = [records = store->records(), positions = std::move(positions), id = std::move(id)] {
        return memberFrontHistoryOf(records, positions, id);
    };
    auto task = onWorker<std::vector<FrontEvent>>(std::move(read));
    std::vector<FrontEvent> history = co_await std::move(task);
    co_return history;
}

std::map<std::string, Instant> buildLastFrontedMap(state::Ref& ref) {
    const auto history = ref.watch(frontHistoryProvider);
    if (!history.hasData()) return {};
    return lastFrontedMap(history.value());
}

QCoro::Task<std::vector<Member>> buildFronterAt(state::Ref ref, Instant time) {
    ref.watch(systems::graphVersionProvider);
    // Taken before the wait: whichever changes rebuilds this provider anyway.
    const systems::StoreRef store = storeForTheWait(ref);
    const ImportedAvatars avatars = ref.watch(systems::webImportedAvatarsProvider);
    auto historyTask = ref.sharedFuture(frontHistoryProvider);
    const std::shared_ptr<const std::vector<FrontEvent>> history = co_await std::move(historyTask);
    if (!store) co_return std::vector<Member>{};
    if (history->size() < kHistoryWorkerThreshold) {
        co_return frontersAt(*store, *history, time, avatars);
    }
    // The history is shared, never copied, and nobody changes it: the worker reads it as it is.
    auto read = [history, time] { return fronterIdsAt(*history, time); };
    auto idsTask = onWorker<std::vector<std::string>>(std::move(read));
    const std::vector<std::string> ids = co_await std::move(idsTask);
    co_return liveMembersOfIds(*store, ids, avatars);
}

QCoro::Task<std::set<std::string>> buildTagSubtreeIds(state::Ref ref, std::string tagId) {
    auto tagsTask = ref.future(allTagsProvider);
    const std::vector<TagRecord> tags = co_await std::move(tagsTask);
    const std::vector<std::string> ids = tagSubtreeIds(tags, tagId);
    co_return std::set<std::string>(ids.begin(), ids.end());
}

ScopeFilterState buildSubsystemScopeFilter(state::Ref& ref) {
    using Value = state::AsyncValue<SubsystemScopeFilter>;
    const std::optional<std::string> scope = ref.watch(subsystemScopeProvider);
    if (!scope) return std::nullopt;
    if (!ref.watch(systems::viewStoreProvider)) return Value::loading();
    const auto subtree = ref.watch(tagSubtreeIdsProvider(*scope));
    const auto members = ref.watch(tagDescendantMembersProvider(*scope));
    if (subtree.hasError()) return Value::error(subtree.error());
    if (members.hasError()) return Value::error(members.error());
    if (!subtree.hasData() || !members.hasData()) return Value::loading();
    SubsystemScopeFilter filter;
    filter.tagIds = subtree.value();
    for (const Member& m : members.value()) filter.memberIds.insert(m.id);
    return Value::data(std::move(filter));
}

const state::NotifierProvider<state::SimpleValueNotifier<std::optional<std::string>>>
    subsystemScopeProvider = state::simpleValueProvider<std::optional<std::string>>(
        "subsystemScopeProvider", std::nullopt, {.dependencies = state::dependsOn()});

const state::AsyncProvider<std::vector<Member>> currentFrontersProvider{
    "currentFrontersProvider",
    buildCurrentFronters,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProvider<std::vector<Member>> liveFrontingMembersProvider{
    "liveFrontingMembersProvider",
    buildCurrentFronters,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProvider<std::vector<Member>> onlineFrontersProvider{
    "onlineFrontersProvider",
    buildOnlineFronters,
    {.dependencies = state::dependsOn(
         {&systems::viewStoreProvider, &allTagsProvider, &liveFrontingMembersProvider})}};

const state::AsyncProvider<std::vector<Member>> globalFrontersProvider{"globalFrontersProvider",
                                                                       buildGlobalFronters};

const state::AsyncProvider<std::vector<CustomFront>> liveCustomFrontsProvider{
    "liveCustomFrontsProvider",
    buildLiveCustomFronts,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProvider<std::optional<FrontEvent>> liveFrontEventProvider{
    "liveFrontEventProvider",
    buildLiveFrontEvent,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProvider<std::optional<Instant>> liveFrontStartedAtProvider{
    "liveFrontStartedAtProvider",
    buildLiveFrontStartedAt,
    {.dependencies = state::dependsOn({&liveFrontEventProvider})}};

const state::AsyncProviderFamily<std::optional<FrontEvent>, std::string> frontEventByIdProvider{
    "frontEventByIdProvider",
    buildFrontEventById,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProvider<std::vector<FrontEvent>> frontHistoryProvider{
    "frontHistoryProvider",
    buildFrontHistory,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider}), .freeDataOnWorker = true}};

const state::AsyncProviderFamily<std::vector<FrontEvent>, std::string> memberFrontHistoryProvider{
    "memberFrontHistoryProvider",
    buildMemberFrontHistory,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::Provider<std::map<std::string, Instant>> lastFrontedMapProvider{
    "lastFrontedMapProvider",
    buildLastFrontedMap,
    {.dependencies = state::dependsOn({&frontHistoryProvider})}};

const state::AsyncProviderFamily<std::vector<Member>, Instant> fronterAtProvider{
    "fronterAtProvider",
    buildFronterAt,
    {.autoDispose = true,
     .dependencies = state::dependsOn({&systems::viewStoreProvider, &frontHistoryProvider})}};

const state::AsyncProviderFamily<std::set<std::string>, std::string> tagSubtreeIdsProvider{
    "tagSubtreeIdsProvider",
    buildTagSubtreeIds,
    {.dependencies = state::dependsOn({&allTagsProvider})}};

const state::Provider<ScopeFilterState> subsystemScopeFilterProvider{
    "subsystemScopeFilterProvider",
    buildSubsystemScopeFilter,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider, &subsystemScopeProvider,
                                       &tagSubtreeIdsProvider, &tagDescendantMembersProvider})}};

}  // namespace tambrel::fronts
