#pragma once

// Who fronts now and when each member last began to front, kept beside a store: a long history
// holds hundreds of thousands of events, and the member roster is asked again after every write,
// most of which touch no front event and the rest only one or two.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fronts/front_events_mark.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "graph/store_records.h"

namespace tambrel::fronts {

struct RosterFronts {
    FrontEventsMark mark;
    // Changes whenever what the facts say may have changed: a reader built on them keeps its
    // result while this stays.
    uint64_t revision = 0;
    std::unordered_set<std::string> fronting;
    std::unordered_map<std::string, graph::Instant> lastFronted;
    // For each member, the event its latest start comes from (the first such event read), and
    // the other way round: what a write of that event may take away.
    std::unordered_map<std::string, std::string> latestEventOf;
    std::unordered_map<std::string, std::vector<std::string>> latestOfEvent;

    // Takes in one event that is not tombstoned, read in the store's order of events.
    void add(std::string_view eventId, const graph::FrontEventTimes& times,
             std::vector<std::string>& memberIds);
};

// Builds the facts from every event, in the store's order: each member's latest start is kept
// with where its event's id is, and the ids are copied once at the end.
class RosterFrontsReader {
public:
    // `eventId` must stay where it is until take().
    void add(const std::string& eventId, const graph::FrontEventTimes& times,
             const std::vector<std::string>& memberIds);
    [[nodiscard]] RosterFronts take(const FrontEventsMark& mark);

private:
    struct Latest {
        graph::Instant start;
        const std::string* eventId;
    };
    std::unordered_set<std::string> m_fronting;
    std::unordered_map<std::string, Latest> m_latest;
};

// A revision no other value kept beside `store` has had: counted by the store itself, so the
// revisions of one store never depend on what was read of another (UI thread only).
[[nodiscard]] uint64_t nextRosterRevision(const graph::InMemoryGraphStore& store);

// Reads the events at `positions` (record positions of front events, tombstones included) of a
// snapshot of a store's records taken at `mark`, in that order, as readRosterFronts reads the
// store's: on any thread. Throws as readRosterFronts does.
[[nodiscard]] RosterFronts readRosterFrontsOf(const graph::StoreRecords& records,
                                              const std::vector<uint32_t>& positions,
                                              const FrontEventsMark& mark);

// Reads every front event of the store, in place. Throws as frontEventFromNode does for an event
// that cannot be read.
[[nodiscard]] RosterFronts readRosterFronts(const graph::InMemoryGraphStore& store);

// The facts kept beside the store, brought up to it: unchanged when no front event was written
// since their mark, or caught up from the events written since. Read again from every event when
// none are kept or catching up is not enough (a write took away a member's latest start, the
// store's change log does not reach back). Kept only once read: an unreadable event throws on
// every ask.
[[nodiscard]] const RosterFronts& rosterFronts(const graph::InMemoryGraphStore& store);

// Whether facts are kept beside the store and brought up to it (as the next rosterFronts would
// bring them); facts that cannot be are dropped, to be read again. Facts an unreadable event
// keeps from being brought up count as kept: rosterFronts says what is wrong with them.
[[nodiscard]] bool rosterFrontsKept(const graph::InMemoryGraphStore& store);

// Keeps facts read elsewhere (on a worker, from a snapshot of the store's records at
// `facts.mark`) unless newer ones are kept already; the next ask catches up from the mark.
// Answers the revision the kept facts were given, 0 when they were not kept.
uint64_t keepRosterFronts(const graph::InMemoryGraphStore& store, RosterFronts facts);

}  // namespace tambrel::fronts
