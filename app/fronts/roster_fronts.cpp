/*
 * Keeps roster facts beside each store and brings them up to date at the cost of the recent writes
 * rather than of the whole history. rosterFronts first compares the kept mark with the store, then
 * tries catchUp, and reads every front event only when neither is enough. A full read goes through
 * RosterFrontsReader, a catch-up through RosterFronts::add, and both leave the recorded event in
 * place on equal starts. Facts read elsewhere come in through keepRosterFronts. New revisions come
 * from a second table that outlives dropped facts.
 */
#include "fronts/roster_fronts.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/async/release_on_worker.h"
#include "fronts/front_queries.h"
#include "graph/drop_store_table.h"

namespace tambrel::fronts {

using graph::GraphNode;
using graph::NodeType;

namespace {

const drop::StoreTable<RosterFronts>& rosterFrontsOfStore() {
    static const drop::StoreTable<RosterFronts> table("roster fronts");
    return table;
}

// The last revision handed out for a store's kept roster values.
const drop::StoreTable<uint64_t>& rosterRevisionsOfStore() {
    // Kept apart from the facts so that the count goes on after they are erased: facts dropped at
    // revision 7 come back with a higher number, and a reader holding 7 notices.
    static const drop::StoreTable<uint64_t> table("roster revisions");
    return table;
}

// At most this many records written since the mark are read one by one.
constexpr size_t kCatchUpLimit = 4096;

// One changed record, read before anything is taken in. `id` points into the list of changed ids
// and is valid only as long as that list. For a record that is gone, tombstoned or of another
// type, isEvent stays false and memberIds empty.
struct WrittenEvent {
    const std::string* id = nullptr;
    bool isEvent = false;
    graph::FrontEventTimes times;
    std::vector<std::string> memberIds;
};

// Brings `known` up to the store from the records written since its mark; false when the log
// does not reach back, when more was written than the limit, or when a write took away what a
// member's latest start came from. Throws, leaving `known` as it was, for an unreadable event.
bool catchUp(const graph::InMemoryGraphStore& store, RosterFronts& known) {
    const auto changed = store.changedIdsSince(known.mark.version);
    // Changed nodes of other types count toward the limit too.
    if (!changed || changed->nodeIds.size() > kCatchUpLimit) return false;
    // Everything written is read first: a damaged event throws before anything changed.
    std::vector<WrittenEvent> written;
    for (const std::string& id : changed->nodeIds) {
        const GraphNode* node = store.findNode(id);
        WrittenEvent w;
        w.id = &id;
        // A record that is no longer a readable event still goes through the check below, because
        // a member's latest start may rest on it.
        w.isEvent = node != nullptr && node->type == NodeType::FrontEvent && !node->isTombstoned();
        if (w.isEvent) {
            w.times = graph::readFrontEventMembers(
                *node, [&w](std::string_view member) { w.memberIds.emplace_back(member); });
        }
        const auto held = known.latestOfEvent.find(id);
        if (held != known.latestOfEvent.end()) {
            // The event still gives each of its members that start, or the latest has to be
            // found among all the others.
            for (const std::string& member : held->second) {
                // Say the kept latest start is 100 and came from this event. A rewrite to 120 can
                // be taken in; a rewrite to 90 cannot, since another event at 95 may now be the
                // latest and these facts do not remember it.
                if (!w.isEvent || w.times.start < known.lastFronted.at(member) ||
                    std::find(w.memberIds.begin(), w.memberIds.end(), member) ==
                        w.memberIds.end()) {
                    return false;
                }
            }
        }
        if (w.isEvent) written.push_back(std::move(w));
    }
    for (WrittenEvent& w : written) known.add(*w.id, w.times, w.memberIds);
    known.revision = nextRosterRevision(store);
    const std::vector<std::string> live = liveFrontMemberIds(store);
    // Replaced whole because add only inserts: a member whose front has just ended would otherwise
    // stay in the set.
    known.fronting = std::unordered_set<std::string>(live.begin(), live.end());
    known.mark = frontEventsMark(store);
    return true;
}

}  // namespace

// Keeps the three maps in step: a member is listed in latestOfEvent under the one event that
// latestEventOf names. When e2 at 120 overtakes e1 at 100, the member leaves e1's list and joins
// e2's. Ids may be moved out of memberIds, so the caller must not read them afterwards.
void RosterFronts::add(std::string_view eventId, const graph::FrontEventTimes& times,
                       std::vector<std::string>& memberIds) {
    for (std::string& id : memberIds) {
        if (times.isLive) fronting.insert(id);
        auto [it, added] = lastFronted.try_emplace(id, times.start);
        if (!added) {
            // An equal start keeps the event already recorded, which also skips a member named
            // twice in one event.
            if (it->second >= times.start) continue;
            it->second = times.start;
        }
        std::string& from = latestEventOf[id];
        // The same event now starts later: the time is updated and the links already agree.
        if (from == eventId) continue;
        if (!from.empty()) {
            const auto old = latestOfEvent.find(from);
            if (old != latestOfEvent.end()) {
                std::erase(old->second, id);
                // Empty lists are erased so that finding an event here means some member's latest
                // start rests on it.
                if (old->second.empty()) latestOfEvent.erase(old);
            }
        }
        from = std::string(eventId);
        latestOfEvent[from].push_back(std::move(id));
    }
}

void RosterFrontsReader::add(const std::string& eventId, const graph::FrontEventTimes& times,
                             const std::vector<std::string>& memberIds) {
    for (const std::string& id : memberIds) {
        if (times.isLive) m_fronting.insert(id);
        auto [it, added] = m_latest.try_emplace(id, Latest{times.start, &eventId});
        // The strict comparison keeps the first event read on equal starts. Only the address of
        // the id is stored, so a temporary passed as eventId would leave take with a dangling
        // pointer.
        if (!added && it->second.start < times.start) it->second = Latest{times.start, &eventId};
    }
}

uint64_t nextRosterRevision(const graph::InMemoryGraphStore& store) {
    const drop::StoreTable<uint64_t>& table = rosterRevisionsOfStore();
    if (uint64_t* last = table.find(store)) return ++*last;
    table.set(store, uint64_t{1});
    // Counting starts at 1, which leaves 0 free for keepRosterFronts to mean "not kept".
    return 1;
}

RosterFronts RosterFrontsReader::take(const FrontEventsMark& mark) {
    RosterFronts out;
    out.mark = mark;
    out.fronting = std::move(m_fronting);
    out.lastFronted.reserve(m_latest.size());
    out.latestEventOf.reserve(m_latest.size());
    for (auto& [member, latest] : m_latest) {
        out.lastFronted.emplace(member, latest.start);
        out.latestEventOf.emplace(member, *latest.eventId);
        out.latestOfEvent[*latest.eventId].push_back(member);
    }
    m_latest.clear();
    return out;
}

RosterFronts readRosterFrontsOf(const graph::StoreRecords& records,
                                const std::vector<uint32_t>& positions,
                                const FrontEventsMark& mark) {
    RosterFrontsReader reader;
    std::vector<std::string> ids;
    for (const uint32_t at : positions) {
        const GraphNode& node = records.node(at);
        // As forEachNodeOfType gives them: tombstones left out.
        if (node.isTombstoned()) continue;
        // One buffer serves all events; the reader copies the ids it keeps.
        ids.clear();
        const graph::FrontEventTimes times = graph::readFrontEventMembers(
            node, [&ids](std::string_view id) { ids.emplace_back(id); });
        reader.add(node.id, times, ids);
    }
    return reader.take(mark);
}

RosterFronts readRosterFronts(const graph::InMemoryGraphStore& store) {
    RosterFrontsReader reader;
    const FrontEventsMark mark = frontEventsMark(store);
    std::vector<std::string> ids;
    store.forEachNodeOfType(NodeType::FrontEvent, [&](const GraphNode& node) {
        ids.clear();
        const graph::FrontEventTimes times = graph::readFrontEventMembers(
            node, [&ids](std::string_view id) { ids.emplace_back(id); });
        reader.add(node.id, times, ids);
    });
    return reader.take(mark);
}

const RosterFronts& rosterFronts(const graph::InMemoryGraphStore& store) {
    const drop::StoreTable<RosterFronts>& table = rosterFrontsOfStore();
    if (RosterFronts* known = table.find(store)) {
        if (frontEventsUnchangedSince(store, known->mark)) {
            // The facts hold at the current version as well, so only the mark moves. The revision
            // stays, and results built on it remain valid.
            known->mark.version = store.version();
            return *known;
        }
        if (catchUp(store, *known)) return *known;
    }
    // If this throws, nothing has been stored yet: older facts keep their old mark, and the next
    // ask meets the same event again.
    RosterFronts read = readRosterFronts(store);
    read.revision = nextRosterRevision(store);
    table.set(store, std::move(read));
    return *table.find(store);
}

bool rosterFrontsKept(const graph::InMemoryGraphStore& store) {
    const drop::StoreTable<RosterFronts>& table = rosterFrontsOfStore();
    RosterFronts* known = table.find(store);
    if (known == nullptr) return false;
    try {
        if (frontEventsUnchangedSince(store, known->mark)) {
            known->mark.version = store.version();
            return true;
        }
        if (catchUp(store, *known)) return true;
    } catch (const std::exception&) {
        return true;
    }
    // A long history's facts take longer than a frame to free.
    releaseOnWorker(std::move(*known));
    // The entry holds moved-from facts by now and must go before another ask finds it.
    table.erase(store);
    return false;
}

uint64_t keepRosterFronts(const graph::InMemoryGraphStore& store, RosterFronts facts) {
    const drop::StoreTable<RosterFronts>& table = rosterFrontsOfStore();
    const RosterFronts* kept = table.find(store);
    // Equal versions are refused too: facts read at version 40 are turned away when the kept mark
    // is at 40 or 55, and taken when it is at 39.
    if (kept != nullptr && kept->mark.version >= facts.mark.version) return 0;
    facts.revision = nextRosterRevision(store);
    const uint64_t revision = facts.revision;
    table.set(store, std::move(facts));
    return revision;
}

}  // namespace tambrel::fronts
