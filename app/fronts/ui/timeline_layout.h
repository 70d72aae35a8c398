#pragma once

// What the history timeline's views show, worked out apart from the widgets: the events a window
// overlaps, the member rows of the graph, where each bar goes, and the day sections of the list.
// An open event (no end) counts as ending at the caller's `now`.

#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/front_event.h"
#include "graph/instant.h"
#include "graph/member.h"
#include "graph/member_list.h"

namespace tambrel::fronts::ui {

using graph::FrontEvent;
using graph::Instant;
using graph::Member;

// The members of a shared member list by id, pointing into the list (never copied) and keeping
// it alive. Of two members with one id the later in the list is found.
class MembersById {
public:
    MembersById() = default;
    explicit MembersById(std::shared_ptr<const graph::SharedMembers> members);
    explicit MembersById(std::vector<Member> members);

    // The list as given, null for none.
    [[nodiscard]] const std::shared_ptr<const graph::SharedMembers>& source() const {
        return m_source;
    }
    // Null when no member has the id; valid while this lookup (or a copy of its source) lives.
    [[nodiscard]] const Member* find(std::string_view id) const;
    [[nodiscard]] size_t size() const { return m_byId.size(); }

private:
    std::shared_ptr<const graph::SharedMembers> m_source;
    std::unordered_map<std::string_view, const Member*> m_byId;
};

// A member's total for the window: its slot in the index and its events' whole lengths.
struct GraphRowTotal {
    uint32_t slot = 0;
    int64_t totalMs = 0;
};

// The front history ordered by start, so that a window's events are found without walking the
// whole history: the events overlapping a window are those from the first whose running
// latest end passes the window's start up to the last that starts before its end.
//
// It keeps the history it was given (shared, never copied) and orders positions into it.
class FrontTimelineIndex {
public:
    FrontTimelineIndex() = default;
    // Any order; equal starts keep the given order.
    explicit FrontTimelineIndex(std::shared_ptr<const std::vector<FrontEvent>> events);
    explicit FrontTimelineIndex(std::vector<FrontEvent> events);

    // Two indexes of one shared history are the same index.
    [[nodiscard]] bool operator==(const FrontTimelineIndex& other) const {
        return m_source == other.m_source;
    }

    // The history as given (in its own order), null for none.
    [[nodiscard]] const std::shared_ptr<const std::vector<FrontEvent>>& source() const {
        return m_source;
    }
    [[nodiscard]] size_t size() const { return m_order.size(); }
    // The event at a position of the start order.
    [[nodiscard]] const FrontEvent& at(uint32_t position) const {
        return (*m_source)[m_order[position]];
    }
    // The events with start < end and (end, or now when open) > start, earliest start first.
    // Valid while the index lives.
    [[nodiscard]] std::vector<const FrontEvent*> overlapping(Instant start, Instant end,
                                                             Instant now) const;
    // The same, as positions in events().
    [[nodiscard]] std::vector<uint32_t> overlappingAt(Instant start, Instant end,
                                                      Instant now) const;

    // Every member id the events name gets a number (a slot), so that grouping by member
    // needs no string look-ups.
    [[nodiscard]] size_t memberSlotCount() const { return m_slotIds.size(); }
    [[nodiscard]] const std::string& memberIdOfSlot(uint32_t slot) const { return m_slotIds[slot]; }
    // The events of one member's slot overlapping the window, earliest start first.
    [[nodiscard]] std::vector<const FrontEvent*> slotEventsIn(uint32_t slot, Instant start,
                                                              Instant end, Instant now) const;
    // The slots of the event at `position`, in its member order.
    [[nodiscard]] std::pair<const uint32_t*, const uint32_t*> slotsOf(uint32_t position) const {
        return {m_slots.data() + m_slotStart[position], m_slots.data() + m_slotStart[position + 1]};
    }
    // graphRowTotals over a window that holds many events per member, member by member: the
    // closed events' lengths are added up once, when the index is made.
    [[nodiscard]] std::vector<GraphRowTotal> rowTotalsBySlot(Instant start, Instant end,
                                                             Instant now) const;
    // Where the events overlapping the window may lie: [first, stop) of the start order.
    [[nodiscard]] std::pair<uint32_t, uint32_t> overlapRange(Instant start, Instant end) const;

private:
    std::shared_ptr<const std::vector<FrontEvent>> m_source;
    // Positions in *m_source, by start.
    std::vector<uint32_t> m_order;
    std::vector<std::string> m_slotIds;
    std::vector<uint32_t> m_slots;
    std::vector<uint32_t> m_slotStart;
    // Per slot, the positions of its events (ascending): m_slotEvents[m_slotEventStart[s] ..].
    std::vector<uint32_t> m_slotEventStart;
    std::vector<uint32_t> m_slotEvents;
    [[nodiscard]] uint32_t firstPossible(Instant start) const;
    // The latest end among the events up to each index; none: an open event among them.
    std::vector<std::optional<Instant>> m_latestEnd;
    // Beside m_slotEvents: the lengths (ms) of the closed events among a slot's first k, added
    // up (m_slotClosedMs[m_slotEventStart[s] + s + k] for slot s); the positions of the open
    // events, and of the closed ones that end at or before they start.
    std::vector<int64_t> m_slotClosedMs;
    std::vector<uint32_t> m_openPositions;
    std::vector<uint32_t> m_backwardPositions;
};

// The graph's rows for the window without their events (the view fetches those only for the
// rows it shows): one per member id with an event overlapping it, longest total first.
[[nodiscard]] std::vector<GraphRowTotal> graphRowTotals(const FrontTimelineIndex& index,
                                                        Instant start, Instant end, Instant now);

// Where one bar sits along a plot `plotWidth` wide, in pixels from the plot's left edge.
struct GraphBarPlace {
    double left = 0;
    double width = 0;
    // For a live event: the part of the bar up to now.
    std::optional<double> liveFraction;
    bool operator==(const GraphBarPlace&) const = default;
};
// None when the event ends before the window or starts after it. A bar is at least 2 px wide and
// starts at most 2 px left of the plot.
[[nodiscard]] std::optional<GraphBarPlace> placeGraphBar(const FrontEvent& event, Instant start,
                                                         Instant end, double msPerPixel,
                                                         double plotWidth, Instant now);

// One section of the list: a local day and the events that start on it, latest first.
struct FrontHistoryDay {
    Instant day;  // local midnight
    std::vector<const FrontEvent*> events;
};
// The window's events grouped by the local day of their start, newest day first.
[[nodiscard]] std::vector<FrontHistoryDay> frontHistoryDays(const FrontTimelineIndex& index,
                                                            Instant start, Instant end,
                                                            Instant now);
// "Today", "Yesterday", "Mon, Jan 5", or "Mon, Jan 5 2024" in another year than now's.
[[nodiscard]] QString frontHistoryDayLabel(Instant day, Instant now);

}  // namespace tambrel::fronts::ui
