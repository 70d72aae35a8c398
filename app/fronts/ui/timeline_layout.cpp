#include "fronts/ui/timeline_layout.h"

#include <QtCore/QDate>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "fronts/front_time_format.h"

namespace tambrel::fronts::ui {

namespace {

double msBetween(Instant from, Instant to) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

Instant effectiveEnd(const FrontEvent& e, Instant now) { return e.end ? *e.end : now; }

QDate localDate(Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    return QDate(l.year, l.month, l.day);
}

}  // namespace

FrontTimelineIndex::FrontTimelineIndex(std::vector<FrontEvent> events)
    : m_events(std::move(events)) {
    std::stable_sort(m_events.begin(), m_events.end(),
                     [](const FrontEvent& a, const FrontEvent& b) { return a.start < b.start; });
    m_latestEnd.reserve(m_events.size());
    std::optional<Instant> latest;
    bool open = false;
    for (const FrontEvent& e : m_events) {
        if (!e.end) open = true;
        if (!open && (!latest || *e.end > *latest)) latest = e.end;
        m_latestEnd.push_back(open ? std::nullopt : latest);
    }
    std::unordered_map<std::string, uint32_t> slotOf;
    m_slotStart.reserve(m_events.size() + 1);
    m_slotStart.push_back(0);
    for (const FrontEvent& e : m_events) {
        for (const std::string& id : e.memberIds) {
            auto [it, added] = slotOf.try_emplace(id, static_cast<uint32_t>(m_slotIds.size()));
            if (added) m_slotIds.push_back(id);
            m_slots.push_back(it->second);
        }
        m_slotStart.push_back(static_cast<uint32_t>(m_slots.size()));
    }
}

std::vector<const FrontEvent*> FrontTimelineIndex::overlapping(Instant start, Instant end,
                                                               Instant now) const {
    std::vector<const FrontEvent*> out;
    for (const uint32_t i : overlappingAt(start, end, now)) out.push_back(&m_events[i]);
    return out;
}

std::vector<uint32_t> FrontTimelineIndex::overlappingAt(Instant start, Instant end,
                                                        Instant now) const {
    // The running latest end only grows, so the events before the first one past `start`
    // all end at or before it.
    const auto first = std::partition_point(
        m_latestEnd.begin(), m_latestEnd.end(), [&](const std::optional<Instant>& latest) {
            return latest && *latest <= start;
        });
    const auto last = std::partition_point(
        m_events.begin(), m_events.end(), [&](const FrontEvent& e) { return e.start < end; });
    std::vector<uint32_t> out;
    for (auto it = m_events.begin() + (first - m_latestEnd.begin()); it < last; ++it) {
        if (effectiveEnd(*it, now) > start) out.push_back(static_cast<uint32_t>(it - m_events.begin()));
    }
    return out;
}

std::vector<GraphRowData> graphRows(const FrontTimelineIndex& index, Instant start, Instant end,
                                    Instant now) {
    std::vector<GraphRowData> rows;
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> rowOf(index.memberSlotCount(), kNone);
    for (const uint32_t position : index.overlappingAt(start, end, now)) {
        const FrontEvent& e = index.events()[position];
        const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(
                                effectiveEnd(e, now) - e.start)
                                .count();
        const auto [from, to] = index.slotsOf(position);
        for (const uint32_t* slot = from; slot != to; ++slot) {
            if (rowOf[*slot] == kNone) {
                rowOf[*slot] = static_cast<uint32_t>(rows.size());
                rows.push_back(GraphRowData{index.memberIdOfSlot(*slot), {}, 0});
            }
            GraphRowData& row = rows[rowOf[*slot]];
            row.events.push_back(&e);
            row.totalMs += length;
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const GraphRowData& a, const GraphRowData& b) {
        return a.totalMs > b.totalMs;
    });
    return rows;
}

std::optional<GraphBarPlace> placeGraphBar(const FrontEvent& event, Instant start, Instant end,
                                           double msPerPixel, double plotWidth, Instant now) {
    const Instant until = effectiveEnd(event, now);
    if (until < start || event.start > end || msPerPixel <= 0) return std::nullopt;
    const double left = std::clamp(msBetween(start, event.start) / msPerPixel, -2.0, plotWidth);
    const double right = std::clamp(msBetween(start, until) / msPerPixel, 0.0, plotWidth + 2);
    GraphBarPlace place{left, std::max(right - left, 2.0), std::nullopt};
    if (event.isLive) {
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
        if (days.empty() || days.back().day != day) days.push_back({day, {}});
        days.back().events.push_back(e);
    }
    return days;
}

QString frontHistoryDayLabel(Instant day, Instant now) {
    static const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = localDate(day);
    const QDate today = localDate(now);
    if (date == today) return QStringLiteral("Today");
    if (date == today.addDays(-1)) return QStringLiteral("Yesterday");
    QString label = QStringLiteral("%1, %2 %3")
                        .arg(QLatin1String(kWeekdays[date.dayOfWeek() - 1]),
                             QLatin1String(kMonths[date.month() - 1]))
                        .arg(date.day());
    if (date.year() != today.year()) label += QStringLiteral(" %1").arg(date.year());
    return label;
}

}  // namespace tambrel::fronts::ui
