/*
 * Works out what the history timeline draws from a shared event list and a window of time.
 * Building the index does the heavy work once: it sorts positions by start, numbers the member ids
 * as slots, and stores running latest ends and length sums, so that queries can find their range
 * by binary search. Graph totals take one of two paths, a walk over the events or sums per slot,
 * and both must give the same rows in the same order. Event pointers and slot numbers in the
 * results mean something only beside the index they came from.
 */
#include "fronts/ui/timeline_layout.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "core/date_words.h"
#include "fronts/front_time_format.h"

namespace tambrel::fronts::ui {

namespace {

// Signed: negative when `to` is before `from`, which placeGraphBar relies on for events that start
// left of the window.
double msBetween(Instant from, Instant to) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

Instant effectiveEnd(const FrontEvent& e, Instant now) { return e.end ? *e.end : now; }

// Whole milliseconds as integers, so that a length added to a total in rowTotalsBySlot and later
// taken off cancels exactly.
int64_t lengthMs(Instant from, Instant to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

QDate localDate(Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    return QDate(l.year, l.month, l.day);
}

}  // namespace

MembersById::MembersById(std::vector<Member> members)
    : MembersById(std::make_shared<const graph::SharedMembers>(std::move(members))) {}

MembersById::MembersById(std::shared_ptr<const graph::SharedMembers> members)
    : m_source(std::move(members)) {
    if (!m_source) return;
    m_byId.reserve(m_source->size());
    // The keys are views into the ids of the list itself, so m_source must stay alive and
    // unchanged as long as the map. A copied lookup shares the same list, which keeps its views
    // and pointers valid.
    for (const Member& m : *m_source) m_byId.insert_or_assign(std::string_view(m.id), &m);
}

const Member* MembersById::find(std::string_view id) const {
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

FrontTimelineIndex::FrontTimelineIndex(std::vector<FrontEvent> events)
    : FrontTimelineIndex(std::make_shared<const std::vector<FrontEvent>>(std::move(events))) {}

FrontTimelineIndex::FrontTimelineIndex(std::shared_ptr<const std::vector<FrontEvent>> events)
    : m_source(std::move(events)) {
    // Without a history every table stays empty; the queries then find an empty range and never
    // read m_source.
    if (!m_source) return;
    const std::vector<FrontEvent>& source = *m_source;
    m_order.resize(source.size());
    for (uint32_t i = 0; i < m_order.size(); ++i) m_order[i] = i;
    // Stable, so events with equal starts stay in history order; the order of rows with equal
    // totals depends on this.
    std::stable_sort(m_order.begin(), m_order.end(), [&source](uint32_t a, uint32_t b) {
        return source[a].start < source[b].start;
    });
    // Running latest end in start order, none from the first open event on. Ends of 10:00, 12:00,
    // 11:00, open, 13:00 give 10:00, 12:00, 12:00, none, none. Setting `open` before the next test
    // is what keeps *e.end from being read on an open event.
    m_latestEnd.reserve(m_order.size());
    std::optional<Instant> latest;
    bool open = false;
    for (const uint32_t i : m_order) {
        const FrontEvent& e = source[i];
        if (!e.end) open = true;
        if (!open && (!latest || *e.end > *latest)) latest = e.end;
        m_latestEnd.push_back(open ? std::nullopt : latest);
    }
    // Keyed by views into the history's strings, which stay put, and not into m_slotIds, whose
    // strings may move as it grows.
    std::unordered_map<std::string_view, uint32_t> slotOf;
    m_slotStart.reserve(m_order.size() + 1);
    m_slotStart.push_back(0);
    for (const uint32_t i : m_order) {
        for (const std::string& id : source[i].memberIds) {
            auto [it, added] = slotOf.try_emplace(id, static_cast<uint32_t>(m_slotIds.size()));
            if (added) m_slotIds.push_back(id);
            // The slots of all events lie end to end in m_slots; m_slotStart has one entry more
            // than there are events, so slotsOf can read position + 1 even for the last one.
            m_slots.push_back(it->second);
        }
        m_slotStart.push_back(static_cast<uint32_t>(m_slots.size()));
    }
    // Turns the event-to-slots table round into slot-to-events by counting. With m_slots {0, 1, 0}
    // the counts, kept one place up, are {0, 2, 1} and their running sum {0, 2, 3}: slot 0 owns
    // entries 0 and 1, slot 1 owns entry 2.
    m_slotEventStart.assign(m_slotIds.size() + 1, 0);
    for (const uint32_t slot : m_slots) ++m_slotEventStart[slot + 1];
    for (size_t i = 1; i < m_slotEventStart.size(); ++i)
        m_slotEventStart[i] += m_slotEventStart[i - 1];
    m_slotEvents.resize(m_slots.size());
    // `fill` is the next free entry of each slot. Positions are visited in ascending order, so
    // each slot's list comes out ascending, as the binary searches over it require.
    std::vector<uint32_t> fill(m_slotEventStart.begin(), m_slotEventStart.end() - 1);
    for (uint32_t position = 0; position < m_order.size(); ++position) {
        for (uint32_t k = m_slotStart[position]; k < m_slotStart[position + 1]; ++k) {
            m_slotEvents[fill[m_slots[k]]++] = position;
        }
    }
    // A slot with n events needs n + 1 sums, the first being 0, so each slot's block is shifted by
    // one more entry per slot before it. With two events in slot 0 and one in slot 1, slot 0 uses
    // entries 0 to 2 and slot 1 starts at 2 + 1 = 3. Open events add 0 here because their length
    // depends on `now`.
    m_slotClosedMs.resize(m_slotEvents.size() + m_slotIds.size());
    for (uint32_t slot = 0; slot < m_slotIds.size(); ++slot) {
        const uint32_t begin = m_slotEventStart[slot];
        int64_t* sums = m_slotClosedMs.data() + begin + slot;
        sums[0] = 0;
        for (uint32_t k = begin; k < m_slotEventStart[slot + 1]; ++k) {
            const FrontEvent& e = at(m_slotEvents[k]);
            sums[k - begin + 1] = sums[k - begin] + (e.end ? lengthMs(e.start, *e.end) : 0);
        }
    }
    // Both lists are filled in ascending position, which rowTotalsBySlot needs to search them. An
    // event of zero length counts as backward too.
    for (uint32_t position = 0; position < m_order.size(); ++position) {
        const FrontEvent& e = at(position);
        if (!e.end) {
            m_openPositions.push_back(position);
        } else if (*e.end <= e.start) {
            m_backwardPositions.push_back(position);
        }
    }
}

// A superset of the overlapping events: some in the range may still have ended by `start`, so
// callers must test the ends. The max keeps stop from falling below first, so the unsigned stop -
// first cannot wrap.
std::pair<uint32_t, uint32_t> FrontTimelineIndex::overlapRange(Instant start, Instant end) const {
    const uint32_t first = firstPossible(start);
    const auto last = std::partition_point(m_order.begin(), m_order.end(),
                                           [&](uint32_t i) { return (*m_source)[i].start < end; });
    return {first, std::max(first, static_cast<uint32_t>(last - m_order.begin()))};
}

std::vector<GraphRowTotal> FrontTimelineIndex::rowTotalsBySlot(Instant start, Instant end,
                                                               Instant now) const {
    const auto [first, stop] = overlapRange(start, end);
    // Of the events in [first, stop), those that start before the window may have ended before
    // it starts; of the others only those that end before they start, or open ones while now is
    // before the window. Those are looked at one by one; the rest all overlap the window.
    const auto inside = static_cast<uint32_t>(
        std::partition_point(m_order.begin() + first, m_order.begin() + stop,
                             [&](uint32_t i) { return (*m_source)[i].start < start; }) -
        m_order.begin());
    std::vector<uint32_t> left;  // positions in [first, stop) that do not overlap
    // These three steps gather disjoint groups: events starting before the window, then backward
    // and open ones starting inside it. No position may enter `left` twice, or its length would be
    // taken off twice.
    for (uint32_t p = first; p < inside; ++p) {
        if (effectiveEnd(at(p), now) <= start) left.push_back(p);
    }
    const auto inRange = [&](const std::vector<uint32_t>& positions) {
        return std::pair(std::lower_bound(positions.begin(), positions.end(), inside),
                         std::lower_bound(positions.begin(), positions.end(), stop));
    };
    for (auto [it, to] = inRange(m_backwardPositions); it != to; ++it) {
        if (effectiveEnd(at(*it), now) <= start) left.push_back(*it);
    }
    const auto [openFrom, openTo] = inRange(m_openPositions);
    // Open events all end at `now`, so one test settles it for the whole group.
    if (now <= start) left.insert(left.end(), openFrom, openTo);
    // isLeft searches by halves and needs the positions sorted; the groups were appended one after
    // another.
    std::sort(left.begin(), left.end());
    const auto isLeft = [&left](uint32_t p) {
        return std::binary_search(left.begin(), left.end(), p);
    };

    // Per slot: the closed events' lengths in [first, stop), then the open events' (to now)
    // added and the lengths and counts of those that do not overlap taken off.
    const size_t slotCount = m_slotIds.size();
    std::vector<int64_t> total(slotCount, 0);
    std::vector<int64_t> count(slotCount, 0);
    std::vector<uint32_t> from(slotCount, 0);
    for (uint32_t slot = 0; slot < slotCount; ++slot) {
        const auto begin = m_slotEvents.begin() + m_slotEventStart[slot];
        const auto finish = m_slotEvents.begin() + m_slotEventStart[slot + 1];
        // For a slot with events at positions {2, 5, 9} and a range of [3, 9), lo is index 1 and
        // hi index 2, so the total is sums[2] - sums[1], the length of the event at 5, and the
        // count is 1.
        const auto lo = std::lower_bound(begin, finish, first);
        const auto hi = std::lower_bound(lo, finish, stop);
        const int64_t* sums = m_slotClosedMs.data() + m_slotEventStart[slot] + slot;
        total[slot] = sums[hi - begin] - sums[lo - begin];
        count[slot] = hi - lo;
        from[slot] = static_cast<uint32_t>(lo - m_slotEvents.begin());
    }
    // Every open event from `first` on runs to now (those that do not overlap are taken off
    // below, as the others).
    const auto openEnd = std::lower_bound(m_openPositions.begin(), m_openPositions.end(), stop);
    for (auto it = std::lower_bound(m_openPositions.begin(), openEnd, first); it != openEnd; ++it) {
        const FrontEvent& e = at(*it);
        for (auto [slot, to] = slotsOf(*it); slot != to; ++slot) {
            total[*slot] += lengthMs(e.start, now);
        }
    }
    // Takes off exactly what was added above: the stored length for a closed event, the length up
    // to the same `now` for an open one.
    for (const uint32_t p : left) {
        const FrontEvent& e = at(p);
        const int64_t length = lengthMs(e.start, effectiveEnd(e, now));
        for (auto [slot, to] = slotsOf(p); slot != to; ++slot) {
            total[*slot] -= length;
            count[*slot] -= 1;
        }
    }

    // Rows in the order of their members' first overlapping event (and of the members within
    // it), then longest total first: as the rows come when the events are walked in order.
    struct Row {
        GraphRowTotal total;
        uint32_t firstPosition;
        uint32_t memberIndex;
    };
    std::vector<Row> rows;
    for (uint32_t slot = 0; slot < slotCount; ++slot) {
        if (count[slot] <= 0) continue;
        // A count above zero means at least one of the slot's events in the range overlaps, so
        // this search stops before leaving the range.
        uint32_t k = from[slot];
        while (isLeft(m_slotEvents[k])) ++k;
        const uint32_t position = m_slotEvents[k];
        const auto [members, membersEnd] = slotsOf(position);
        const auto index = static_cast<uint32_t>(std::find(members, membersEnd, slot) - members);
        rows.push_back(Row{GraphRowTotal{slot, total[slot]}, position, index});
    }
    // Two slots first seen in the same event differ in memberIndex, so no two rows tie on all
    // three keys and an unstable sort still gives one fixed order.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.total.totalMs != b.total.totalMs) return a.total.totalMs > b.total.totalMs;
        if (a.firstPosition != b.firstPosition) return a.firstPosition < b.firstPosition;
        return a.memberIndex < b.memberIndex;
    });
    std::vector<GraphRowTotal> out;
    out.reserve(rows.size());
    for (const Row& row : rows) out.push_back(row.total);
    return out;
}

// None counts as past `start`, since an open event may reach any window. With latest ends of
// 10:00, 12:00, 12:00, none and a start of 12:00, the answer is position 3.
uint32_t FrontTimelineIndex::firstPossible(Instant start) const {
    // The running latest end only grows, so the events before the first one past `start`
    // all end at or before it.
    const auto first = std::partition_point(
        m_latestEnd.begin(), m_latestEnd.end(),
        [&](const std::optional<Instant>& latest) { return latest && *latest <= start; });
    return static_cast<uint32_t>(first - m_latestEnd.begin());
}

std::vector<const FrontEvent*> FrontTimelineIndex::slotEventsIn(uint32_t slot, Instant start,
                                                                Instant end, Instant now) const {
    std::vector<const FrontEvent*> out;
    const auto from = m_slotEvents.begin() + m_slotEventStart[slot];
    const auto to = m_slotEvents.begin() + m_slotEventStart[slot + 1];
    const uint32_t firstPosition = firstPossible(start);
    // The slot's events ascend by start, so the first one starting at or after `end` finishes the
    // search; ends follow no such order and are tested one by one.
    for (auto it = std::lower_bound(from, to, firstPosition); it != to; ++it) {
        const FrontEvent& e = at(*it);
        if (!(e.start < end)) break;
        if (effectiveEnd(e, now) > start) out.push_back(&e);
    }
    return out;
}

std::vector<const FrontEvent*> FrontTimelineIndex::overlapping(Instant start, Instant end,
                                                               Instant now) const {
    std::vector<const FrontEvent*> out;
    for (const uint32_t i : overlappingAt(start, end, now)) out.push_back(&at(i));
    return out;
}

std::vector<uint32_t> FrontTimelineIndex::overlappingAt(Instant start, Instant end,
                                                        Instant now) const {
    const auto [first, stop] = overlapRange(start, end);
    std::vector<uint32_t> out;
    for (uint32_t position = first; position < stop; ++position) {
        // Only the end needs testing, as overlapRange already stops before events that start at or
        // after `end`.
        if (effectiveEnd(at(position), now) > start) out.push_back(position);
    }
    return out;
}

std::vector<GraphRowTotal> graphRowTotals(const FrontTimelineIndex& index, Instant start,
                                          Instant end, Instant now) {
    // A window holding many events per member (a long history zoomed out) is added up member by
    // member; a few events are walked.
    const auto [first, stop] = index.overlapRange(start, end);
    // The path by slot visits every slot however few events the window holds, so it must be worth
    // it: 2000 events with 300 slots take it (2000 >= 1200), with 600 slots they are walked (2000
    // < 2400).
    if (stop - first >= 1024 && stop - first >= 4 * index.memberSlotCount()) {
        return index.rowTotalsBySlot(start, end, now);
    }
    // Marks a slot without a row yet; 0 would not do, being the index of the first row.
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> rowOf(index.memberSlotCount(), kNone);
    std::vector<GraphRowTotal> rows;
    for (const uint32_t position : index.overlappingAt(start, end, now)) {
        const FrontEvent& e = index.at(position);
        // The event's whole length, not cut to the window, as in the sums of rowTotalsBySlot.
        const auto length =
            std::chrono::duration_cast<std::chrono::milliseconds>(effectiveEnd(e, now) - e.start)
                .count();
        const auto [from, to] = index.slotsOf(position);
        for (const uint32_t* slot = from; slot != to; ++slot) {
            if (rowOf[*slot] == kNone) {
                rowOf[*slot] = static_cast<uint32_t>(rows.size());
                rows.push_back(GraphRowTotal{*slot, 0});
            }
            rows[rowOf[*slot]].totalMs += length;
        }
    }
    // Stable, so equal totals keep the order in which members first appeared; rowTotalsBySlot
    // rebuilds that order with its tie-breaks.
    std::stable_sort(rows.begin(), rows.end(), [](const GraphRowTotal& a, const GraphRowTotal& b) {
        return a.totalMs > b.totalMs;
    });
    return rows;
}

std::optional<GraphBarPlace> placeGraphBar(const FrontEvent& event, Instant start, Instant end,
                                           double msPerPixel, double plotWidth, Instant now) {
    const Instant until = effectiveEnd(event, now);
    // Touching the window's edge is enough here, unlike in the index's queries, which leave out an
    // event ending exactly at `start`. The test of msPerPixel must come before the divisions.
    if (until < start || event.start > end || msPerPixel <= 0) return std::nullopt;
    // At 1000 ms per pixel on a 100 px plot, an event from 5 s before the window to 50 s into it
    // gets left -5, clamped to -2, right 50 and width 52. The clamps need a plotWidth of at least
    // -2.
    const double left = std::clamp(msBetween(start, event.start) / msPerPixel, -2.0, plotWidth);
    const double right = std::clamp(msBetween(start, until) / msPerPixel, 0.0, plotWidth + 2);
    GraphBarPlace place{left, std::max(right - left, 2.0), std::nullopt};
    if (event.isLive) {
        // Measured along the bar as drawn, after clamping: with left -2, width 52 and now 24 s
        // into the window at 1000 ms per pixel, it is (24 + 2) / 52 = 0.5. The width is at least
        // 2, so the division is sound. A live open event with a bar wider than 2 px gives 1.
        place.liveFraction =
            std::clamp((msBetween(start, now) / msPerPixel - left) / place.width, 0.0, 1.0);
    }
    return place;
}

std::vector<FrontHistoryDay> frontHistoryDays(const FrontTimelineIndex& index, Instant start,
                                              Instant end, Instant now) {
    std::vector<const FrontEvent*> events = index.overlapping(start, end, now);
    // Latest start first; equal starts keep the history's order.
    std::reverse(events.begin(), events.end());
    std::stable_sort(events.begin(), events.end(),
                     [](const FrontEvent* a, const FrontEvent* b) { return a->start > b->start; });
    std::vector<FrontHistoryDay> days;
    for (const FrontEvent* e : events) {
        const Instant day = startOfLocalDay(e->start);
        // Comparing with the last section alone is enough because events of one day are adjacent
        // after the sort. An event that began before the window is listed under its own start day,
        // which may lie before the window's first day.
        if (days.empty() || days.back().day != day) days.push_back({day, {}});
        days.back().events.push_back(e);
    }
    return days;
}

// Compares calendar days, not spans of 24 hours. The relative names are tried first, so on 1
// January the day before is "Yesterday" with no year, while 30 December gets its date and year.
QString frontHistoryDayLabel(Instant day, Instant now) {
    const QDate date = localDate(day);
    const QDate today = localDate(now);
    if (date == today) return QCoreApplication::translate("FrontHistory", "Today");
    if (date == today.addDays(-1)) return QCoreApplication::translate("FrontHistory", "Yesterday");
    QString label = QStringLiteral("%1, %2 %3")
                        .arg(shortWeekdayName(date.dayOfWeek()), shortMonthName(date.month()))
                        .arg(date.day());
    if (date.year() != today.year()) label += QStringLiteral(" %1").arg(date.year());
    return label;
}

}  // namespace tambrel::fronts::ui
