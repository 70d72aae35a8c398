#pragma once

// What the vertical lanes view works out apart from its widgets: the member order by total
// front time, the lanes of a window, the lane width, the tick step, the add points with their
// boxes and labels, and which bar a tap lands on. Local calendar arithmetic for the midnights.
// An open event ends at the view's `now` throughout.

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fronts/ui/timeline_layout.h"
#include "fronts/ui/vertical_timeline_painter.h"
#include "graph/member.h"

namespace tambrel::fronts::ui {

// Geometry of the view, in pixels.
inline constexpr double kLaneHeaderHeight = 56;
inline constexpr double kLaneBottomMargin = 12;
inline constexpr double kLaneGutter = 58;
inline constexpr double kLaneRightColumn = 44;
inline constexpr double kLaneBarWidth = 16;
inline constexpr double kMinLaneWidth = 44;
inline constexpr double kMaxLaneWidth = 64;
inline constexpr double kAddBoxWidth = 44;
inline constexpr double kAddBoxHeight = 36;
// A tick or a day must span this many pixels to be drawn / offered.
inline constexpr double kMinTickSpacing = 56;
// Unranked members sort after every ranked one.
inline constexpr int kUnrankedLane = 1 << 30;

// The step's length: count × 1 minute, 1 hour, 1 day or 30 days.
[[nodiscard]] int64_t tickStepMs(const TickStep& step);
// The sixteen candidates, finest first.
[[nodiscard]] const std::array<TickStep, 16>& tickStepCandidates();
// The first candidate at least 56 px long; the last (12 months) when none is.
[[nodiscard]] TickStep chooseTickStep(double msPerPixel);

// Each member id's place when ordered by its whole front time over `events` (larger first, then
// id), open events counted up to `now`.
using MemberRanks = std::unordered_map<std::string, int>;
[[nodiscard]] MemberRanks rankMembersByFrontTime(const std::vector<FrontEvent>& events,
                                                 Instant now);

// One lane per member id with an event overlapping [start, end), ordered by rank (then id; the
// unranked last); its events newest first; live since the earliest open start not after now.
// Made from the history's index in two steps so that a window of thousands of lanes does the
// work of the lanes in view only: `laneSkeleton` orders the lanes (the members with an event in
// the window, by rank) without gathering anything, and `fillLanes` gives lanes first … last
// their events, live-since time and member (lanes already filled are left alone).
struct LaneSkeleton {
    std::vector<TimelineLane> lanes;    // keys only until filled
    std::vector<uint32_t> memberSlots;  // each lane's member slot in the index
    std::vector<bool> filled;
};
[[nodiscard]] LaneSkeleton laneSkeleton(const FrontTimelineIndex& index, const MemberRanks& ranks,
                                        Instant start, Instant end, Instant now);
void fillLanes(LaneSkeleton& skeleton, int first, int last, const FrontTimelineIndex& index,
               const MembersById& members, Instant start, Instant end, Instant now);

// clamp(area / lanes, 44, 64); 64 without lanes.
[[nodiscard]] double laneWidthFor(double area, size_t lanes);

// "Open Ash, fronting now" or "Open Ash".
[[nodiscard]] QString laneHeaderLabel(const TimelineLane& lane);

struct AddPoint {
    Instant time;
    bool isNow = false;
    QRectF box;  // in view coordinates
    bool operator==(const AddPoint&) const = default;
};
// "Add at now", or "Add at Mar 5, 00:00" (local time).
[[nodiscard]] QString addPointLabel(const AddPoint& point);

// The whole layout of a view `width` × `height` over a window; `valid` is false when the view
// is too small to show anything.
struct VerticalLayout {
    bool valid = false;
    VerticalTimeScale scale;
    double laneWidth = kMaxLaneWidth;
    double maxScroll = 0;
    double scroll = 0;  // the stored offset clamped to [0, maxScroll]
    int firstLane = 0;
    int lastLane = -1;
    TickStep tickStep;
    bool nowInWindow = false;
    double nowMarkY = 0;
    std::vector<AddPoint> addPoints;

    [[nodiscard]] double laneAreaWidth(double width) const {
        return width - kLaneGutter - kLaneRightColumn;
    }
};
[[nodiscard]] VerticalLayout layoutVerticalTimeline(double width, double height, Instant start,
                                                    Instant end, Instant now, size_t laneCount,
                                                    double storedScroll);

// The event a tap at (x, y) opens: of the lane's events within 6 px of the tapped time, the one
// that starts latest (the first of equals); none outside the lanes.
[[nodiscard]] const FrontEvent* hitTestLaneEvent(const VerticalLayout& layout,
                                                 const std::vector<TimelineLane>& lanes,
                                                 double width, double x, double y, Instant now);

}  // namespace tambrel::fronts::ui
