#pragma once

// The small model every front history view reads besides the events themselves (those are
// fronts::frontHistoryProvider, newest first, and the section flag frontHistoryCollapsedProvider
// with the other stored settings): the fixed time ranges and the zoom state of the history
// timeline. UI thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/state/state_container.h"
#include "graph/instant.h"

namespace tambrel::deck {

// Fixed ranges; months and years are 30 and 365 days, never calendar lengths.
enum class TimeRange {
    OneDay,
    ThreeDays,
    OneWeek,
    TwoWeeks,
    OneMonth,
    ThreeMonths,
    SixMonths,
    OneYear,
    All
};
inline constexpr std::array<TimeRange, 9> kTimeRanges = {
    TimeRange::OneDay,    TimeRange::ThreeDays, TimeRange::OneWeek,
    TimeRange::TwoWeeks,  TimeRange::OneMonth,  TimeRange::ThreeMonths,
    TimeRange::SixMonths, TimeRange::OneYear,   TimeRange::All};

// "1D", "3D", "1W", "2W", "1M", "3M", "6M", "1Y", "ALL".
[[nodiscard]] std::string_view timeRangeLabel(TimeRange range);
// The span in seconds; none for All (no lower bound).
[[nodiscard]] std::optional<int64_t> timeRangeSeconds(TimeRange range);
// "TimeRange." + the member name ("TimeRange.oneMonth").
[[nodiscard]] std::string timeRangeText(TimeRange range);

// The timeline's zoom levels, finest first; each spans a fixed duration: 1 h, 24 h, 7 d, 30 d,
// 365 d.
enum class ZoomBucket { Hour, Day, Week, Month, Year };
inline constexpr std::array<ZoomBucket, 5> kZoomBuckets = {
    ZoomBucket::Hour, ZoomBucket::Day, ZoomBucket::Week, ZoomBucket::Month, ZoomBucket::Year};

[[nodiscard]] int64_t zoomBucketSpanMs(ZoomBucket bucket);
// "HOUR", "DAY", "WEEK", "MONTH", "YEAR".
[[nodiscard]] std::string_view zoomBucketLabel(ZoomBucket bucket);
// "_ZoomBucket." + the member name ("_ZoomBucket.week").
[[nodiscard]] std::string zoomBucketText(ZoomBucket bucket);
// One step finer (hour stays hour) and one step coarser (year stays year).
[[nodiscard]] ZoomBucket finerBucket(ZoomBucket bucket);
[[nodiscard]] ZoomBucket coarserBucket(ZoomBucket bucket);

// The history timeline's window. Immutable: every operation makes a new one and sets it.
struct HistoryRange {
    // The end of the visible window; none follows the clock.
    std::optional<graph::Instant> anchorEnd;
    ZoomBucket bucket = ZoomBucket::Week;
    // A user-chosen window (start, end); while set it wins over anchor and bucket.
    std::optional<std::pair<graph::Instant, graph::Instant>> customRange;
    bool operator==(const HistoryRange&) const = default;

    [[nodiscard]] bool hasCustomRange() const {
        return customRange && customRange->first < customRange->second;
    }
};

struct TimeWindow {
    graph::Instant start;
    graph::Instant end;
    bool operator==(const TimeWindow&) const = default;
};

// A window laid over a plot `extent` pixels long.
struct ScaledWindow {
    graph::Instant start;
    graph::Instant end;
    double msPerPixel = 1;
    bool operator==(const ScaledWindow&) const = default;
};

// The window the controls work on: the custom range whatever its length, else the bucket's span
// ending at the anchor (or `now`).
[[nodiscard]] TimeWindow historyWindow(const HistoryRange& range, graph::Instant now);
// The window a view plots over `extent` pixels (> 0): a custom range of at least one whole
// millisecond, else the bucket's span ending at the anchor (or `now`).
[[nodiscard]] ScaledWindow scaledHistoryWindow(const HistoryRange& range, graph::Instant now,
                                               double extent);
// The time `x` pixels after the window's start, to the nearest whole millisecond.
[[nodiscard]] graph::Instant timeAtPlotOffset(const ScaledWindow& window, double x);
// How many pixels after the window's start `t` lies (whole milliseconds / scale); may be
// outside the plot.
[[nodiscard]] double plotOffsetOf(const ScaledWindow& window, graph::Instant t);

// The operations, as pure functions: each drops a custom range.
[[nodiscard]] HistoryRange withZoomBucket(const HistoryRange& range, ZoomBucket bucket);
// The anchor (or `now`) moved by `ms` (negative: back in time); no bound.
[[nodiscard]] HistoryRange pannedHistoryRange(const HistoryRange& range, int64_t ms,
                                              graph::Instant now);
// sign >= 1: one step finer, else one step coarser.
[[nodiscard]] HistoryRange zoomStepped(const HistoryRange& range, int sign);
// Only the bucket kept: the window follows the clock again.
[[nodiscard]] HistoryRange followingNow(const HistoryRange& range);
// Anchor and bucket kept, (start, end) as the custom range.
[[nodiscard]] HistoryRange withCustomRange(const HistoryRange& range, graph::Instant start,
                                           graph::Instant end);

// Holds the timeline's window; "now" is the container's clock.
class HistoryRangeNotifier : public state::Notifier<HistoryRange> {
public:
    void set(HistoryRange range) { setState(std::move(range)); }
    void setZoomBucket(ZoomBucket bucket) { setState(withZoomBucket(state(), bucket)); }
    void panHistoryRange(int64_t ms);
    void stepZoom(int sign) { setState(zoomStepped(state(), sign)); }

protected:
    HistoryRange build(state::Ref&) override { return HistoryRange{}; }
};

// Holds the scrub time: the clock's time when first read. Until the user scrubs it follows the
// clock (`followsNow`: a view showing it moves it on with `followClock`); a scrub stops that,
// and "now" (`jumpToNow`) starts it again.
class ScrubAtNotifier : public state::Notifier<graph::Instant> {
public:
    // A time the user chose.
    void set(graph::Instant t) {
        m_followsNow = false;
        setState(t);
    }
    // The clock's time, while the scrub time follows it.
    void followClock(graph::Instant now) {
        if (m_followsNow) setState(now);
    }
    void resumeFollowing(graph::Instant now) {
        m_followsNow = true;
        setState(now);
    }
    [[nodiscard]] bool followsNow() const { return m_followsNow; }

private:
    bool m_followsNow = true;

protected:
    graph::Instant build(state::Ref& ref) override;
};

extern const state::NotifierProvider<HistoryRangeNotifier> historyRangeProvider;
extern const state::NotifierProvider<ScrubAtNotifier> scrubAtProvider;

// "Now": the window follows the clock again at its bucket, and the scrub time is the clock's.
void jumpToNow(state::Container& container);
// The legacy timeline's selected range.
extern const state::NotifierProvider<state::SimpleValueNotifier<TimeRange>> legacyTimeRangeProvider;

}  // namespace tambrel::deck
