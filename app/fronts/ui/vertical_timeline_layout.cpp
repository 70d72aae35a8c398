/*
 * Turns a time window, a view size and front events into the numbers the vertical lanes view draws
 * and taps with. Members are ranked over the events, laneSkeleton orders one window's lanes by
 * those ranks, layoutVerticalTimeline uses the lane count to find the lanes in view, and fillLanes
 * gathers events for such a range. hitTestLaneEvent goes the other way, from a pixel to a lane and
 * a time, so it needs the same layout and lanes that were drawn. Nothing is kept between calls;
 * the skeleton carries the state.
 */
#include "fronts/ui/vertical_timeline_layout.h"

#include <QtCore/QObject>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string_view>

#include "core/date_words.h"
#include "core/text.h"
#include "fronts/front_time_format.h"

namespace tambrel::fronts::ui {

namespace {

int64_t wholeMs(Instant from, Instant to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

Instant endOr(const FrontEvent& e, Instant now) { return e.end ? *e.end : now; }

// The inverse of VerticalTimeScale::offsetOf, to the nearest millisecond; y counts from the top of
// the plot, below the lane header. With a day over 720 px a pixel is 120,000 ms, so y = 10.5 gives
// start + 21 minutes.
Instant timeAtOffset(const VerticalTimeScale& scale, double y) {
    return scale.start +
           std::chrono::milliseconds(static_cast<int64_t>(std::llround(y * scale.msPerPixel())));
}

}  // namespace

// The flat 30-day month is enough to compare steps by size; the ticks themselves are walked on the
// calendar by tickFloor and tickNext. Twelve months come to 31,104,000,000 ms, more than 32 bits
// hold, hence the 64-bit minute.
int64_t tickStepMs(const TickStep& step) {
    constexpr int64_t kMinute = 60'000;
    switch (step.unit) {
        case TickUnit::Minute:
            return step.count * kMinute;
        case TickUnit::Hour:
            return step.count * 60 * kMinute;
        case TickUnit::Day:
            return step.count * 24 * 60 * kMinute;
        case TickUnit::Month:
            break;
    }
    return step.count * 30 * 24 * 60 * kMinute;
}

namespace {
// The order matters: chooseTickStep takes the first entry that is long enough, so a coarser step
// placed before a finer one would hide it.
constexpr std::array<TickStep, 16> kTickSteps = {{{TickUnit::Minute, 1},
                                                  {TickUnit::Minute, 5},
                                                  {TickUnit::Minute, 10},
                                                  {TickUnit::Minute, 15},
                                                  {TickUnit::Minute, 30},
                                                  {TickUnit::Hour, 1},
                                                  {TickUnit::Hour, 2},
                                                  {TickUnit::Hour, 3},
                                                  {TickUnit::Hour, 4},
                                                  {TickUnit::Hour, 6},
                                                  {TickUnit::Hour, 12},
                                                  {TickUnit::Day, 1},
                                                  {TickUnit::Day, 7},
                                                  {TickUnit::Month, 1},
                                                  {TickUnit::Month, 3},
                                                  {TickUnit::Month, 12}}};
}  // namespace

const std::array<TickStep, 16>& tickStepCandidates() { return kTickSteps; }

// At 120,000 ms per pixel an hour is 30 px, too tight, and two hours are 60 px, so the two-hour
// step is chosen. msPerPixel must be above zero, which layoutVerticalTimeline checks through its
// inputs before calling.
TickStep chooseTickStep(double msPerPixel) {
    for (const TickStep& step : tickStepCandidates()) {
        if (static_cast<double>(tickStepMs(step)) / msPerPixel >= kMinTickSpacing) return step;
    }
    return tickStepCandidates().back();
}

MemberRanks rankMembersByFrontTime(const std::vector<FrontEvent>& events, Instant now) {
    // The keys are views into the events' own id strings, so no id is copied while summing; the
    // result owns its strings and may outlive the events.
    std::unordered_map<std::string_view, int64_t> totals;
    for (const FrontEvent& e : events) {
        const int64_t ms = wholeMs(e.start, endOr(e, now));
        // An open event that starts after now has a negative length and adds nothing. A member
        // with only such events gets no rank, while a total of zero still earns one.
        if (ms < 0) continue;
        for (const std::string& id : e.memberIds) totals[id] += ms;
    }
    std::vector<std::pair<int64_t, std::string_view>> order;
    order.reserve(totals.size());
    for (const auto& [id, total] : totals) order.emplace_back(total, id);
    // An unordered map has no fixed order, so without the id as tie-break, members with equal
    // totals could swap lanes.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second < b.second;
    });
    MemberRanks ranks;
    ranks.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        ranks.emplace(std::string(order[i].second), static_cast<int>(i));
    }
    return ranks;
}

LaneSkeleton laneSkeleton(const FrontTimelineIndex& index, const MemberRanks& ranks, Instant start,
                          Instant end, Instant now) {
    std::vector<bool> seen(index.memberSlotCount(), false);
    std::vector<uint32_t> present;
    for (const uint32_t position : index.overlappingAt(start, end, now)) {
        const FrontEvent& e = index.at(position);
        // Both comparisons are strict: an event that ends exactly at start, or begins exactly at
        // end, brings no lane.
        if (!(endOr(e, now) > start && e.start < end)) continue;
        const auto [from, to] = index.slotsOf(position);
        for (const uint32_t* slot = from; slot != to; ++slot) {
            if (seen[*slot]) continue;
            seen[*slot] = true;
            present.push_back(*slot);
        }
    }
    std::vector<std::pair<int, uint32_t>> order;
    order.reserve(present.size());
    for (const uint32_t slot : present) {
        const auto it = ranks.find(index.memberIdOfSlot(slot));
        order.emplace_back(it == ranks.end() ? kUnrankedLane : it->second, slot);
    }
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return index.memberIdOfSlot(a.second) < index.memberIdOfSlot(b.second);
    });
    // The three vectors are parallel: entry i of each belongs to the same lane, so they must keep
    // the same length and order.
    LaneSkeleton out;
    out.lanes.resize(order.size());
    out.memberSlots.reserve(order.size());
    out.filled.assign(order.size(), false);
    for (size_t i = 0; i < order.size(); ++i) {
        out.lanes[i].key = index.memberIdOfSlot(order[i].second);
        out.memberSlots.push_back(order[i].second);
    }
    return out;
}

void fillLanes(LaneSkeleton& skeleton, int first, int last, const FrontTimelineIndex& index,
               const MembersById& members, Instant start, Instant end, Instant now) {
    for (int i = std::max(first, 0); i <= last && i < static_cast<int>(skeleton.lanes.size());
         ++i) {
        // A filled lane keeps the events gathered with the window and now of that first call, so a
        // different window or now needs a new skeleton.
        if (skeleton.filled[static_cast<size_t>(i)]) continue;
        skeleton.filled[static_cast<size_t>(i)] = true;
        TimelineLane& lane = skeleton.lanes[static_cast<size_t>(i)];
        lane.events =
            index.slotEventsIn(skeleton.memberSlots[static_cast<size_t>(i)], start, end, now);
        // The history's order, newest first.
        std::reverse(lane.events.begin(), lane.events.end());
        // With open events begun at 08:00 and 09:30 the lane is live since 08:00. Ended events,
        // and open ones still to begin, leave liveSince untouched.
        for (const FrontEvent* e : lane.events) {
            if (e->end || e->start > now) continue;
            if (!lane.liveSince || e->start < *lane.liveSince) lane.liveSince = e->start;
        }
        // The member is copied into the lane. When the lookup finds none the lane stays without
        // one, and its header label shows "?" for the name.
        if (const Member* m = members.find(lane.key)) lane.member = *m;
    }
}

// In 300 px, five lanes get 60 px each, two are held to 64 instead of 150, and ten are raised from
// 30 to 44, which makes 440 px and so 140 px to scroll.
double laneWidthFor(double area, size_t lanes) {
    if (lanes == 0) return kMaxLaneWidth;
    return std::clamp(area / static_cast<double>(lanes), kMinLaneWidth, kMaxLaneWidth);
}

QString laneHeaderLabel(const TimelineLane& lane) {
    const QString name = lane.member ? toQString(lane.member->shownName()) : QStringLiteral("?");
    return lane.liveSince ? QObject::tr("Open %1, fronting now").arg(name)
                          : QObject::tr("Open %1").arg(name);
}

QString addPointLabel(const AddPoint& point) {
    if (point.isNow) return QObject::tr("Add at now");
    const LocalDateTime l = localDateTimeOf(point.time);
    return QObject::tr("Add at %1 %2, %3")
        .arg(shortMonthName(l.month))
        .arg(l.day)
        .arg(toQString(formatClock24(point.time)));
}

VerticalLayout layoutVerticalTimeline(double width, double height, Instant start, Instant end,
                                      Instant now, size_t laneCount, double storedScroll) {
    VerticalLayout out;
    const double plot = height - kLaneHeaderHeight - kLaneBottomMargin;
    const double area = width - kLaneGutter - kLaneRightColumn;
    // The divisions below rely on a plot, an area and a window above zero. Otherwise the default
    // layout goes back, with valid false and an empty lane range.
    if (plot <= 0 || area <= 0 || wholeMs(start, end) <= 0) return out;
    out.valid = true;
    out.scale = {start, end, plot};
    const double msPerPixel = out.scale.msPerPixel();
    out.laneWidth = laneWidthFor(area, laneCount);
    out.maxScroll = std::max(0.0, out.laneWidth * static_cast<double>(laneCount) - area);
    out.scroll = std::clamp(storedScroll, 0.0, out.maxScroll);
    // Both lanes are inclusive and rounded outwards, so partly shown lanes count. With 300 px of
    // area, ten 44 px lanes and a scroll of 50, the range is 1 to 8; without lanes it is 0 to -1.
    out.firstLane = std::max(0, static_cast<int>(std::floor(out.scroll / out.laneWidth)));
    out.lastLane = std::min(static_cast<int>(laneCount) - 1,
                            static_cast<int>(std::ceil((area + out.scroll) / out.laneWidth)));
    out.tickStep = chooseTickStep(msPerPixel);
    out.nowInWindow = !(now < start) && !(now > end);
    out.nowMarkY = std::min(out.scale.offsetOf(now) + kLaneHeaderHeight, height - 18);
    // Centres the box on its time, then keeps it inside the view. A plot above zero means a height
    // over 68, so the upper bound stays above 0, as std::clamp needs.
    const auto box = [&](double y) {
        return QRectF(width - kAddBoxWidth,
                      std::clamp(y + kLaneHeaderHeight - 18, 0.0, height - kAddBoxHeight),
                      kAddBoxWidth, kAddBoxHeight);
    };
    if (86'400'000.0 / msPerPixel >= kMinTickSpacing) {
        for (const Instant m : midnightsBetween(start, end)) {
            const double y = out.scale.offsetOf(m) + kLaneHeaderHeight;
            // With y from 76 to height - 18, the 36 px box lies between 58 and the bottom edge: it
            // clears the 56 px header and the clamp never moves it.
            if (m > now || y < 76 || y > height - 18) continue;
            // Closer than one box height to the now mark, the two boxes would overlap, so the
            // midnight gives way.
            if (out.nowInWindow && std::abs(y - out.nowMarkY) < 36) continue;
            out.addPoints.push_back({m, false, box(out.scale.offsetOf(m))});
        }
    }
    if (out.nowInWindow) out.addPoints.push_back({now, true, box(out.scale.offsetOf(now))});
    return out;
}

const FrontEvent* hitTestLaneEvent(const VerticalLayout& layout,
                                   const std::vector<TimelineLane>& lanes, double width, double x,
                                   double y, Instant now) {
    if (!layout.valid || x < kLaneGutter || x > width - kLaneRightColumn || y < kLaneHeaderHeight) {
        return nullptr;
    }
    // Checked against the lane count while still a double, before the cast to an index. A lane
    // that fillLanes has not reached holds no events, so a tap there hits nothing.
    const double lane = std::floor((x - kLaneGutter + layout.scroll) / layout.laneWidth);
    if (lane < 0 || lane >= static_cast<double>(lanes.size())) return nullptr;
    const Instant t = timeAtOffset(layout.scale, y - kLaneHeaderHeight);
    // At 120,000 ms per pixel this is 12 minutes: a tap at 10:00 still hits an event that ended at
    // 09:50, but not one that ended at 09:45.
    const auto slack = std::chrono::milliseconds(
        static_cast<int64_t>(std::llround(layout.scale.msPerPixel() * 6)));
    const FrontEvent* winner = nullptr;
    for (const FrontEvent* e : lanes[static_cast<size_t>(lane)].events) {
        if (t + slack < e->start || endOr(*e, now) < t - slack) continue;
        if (winner == nullptr || e->start > winner->start) winner = e;
    }
    return winner;
}

}  // namespace tambrel::fronts::ui
