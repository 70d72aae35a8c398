/*
 * Computes the time window that the front history shows and converts between times and plot
 * positions within it. A range holds an optional anchor, a zoom bucket and an optional custom
 * range; without an anchor its window ends at the `now` passed in. The range functions are pure
 * and return a new range, while the notifiers and jumpToNow supply the clock and store the result.
 * The custom range takes precedence over the bucket, and panning, zooming and following now all
 * clear it.
 */
#include "deck/front_history_model.h"

#include <chrono>

#include "core/clock.h"
#include "fronts/front_time_format.h"
#include "systems/clock_provider.h"

namespace tambrel::deck {

namespace {

constexpr int64_t kDay = 86400;

struct RangeInfo {
    std::string_view label;
    std::string_view name;
    int64_t days;  // 0: no lower bound
};

// Months and years are fixed day counts, not calendar lengths: three months are always 90 days.
// All leaves the switch for the final return, whose zero days mean unbounded.
RangeInfo infoOf(TimeRange range) {
    switch (range) {
        case TimeRange::OneDay:
            return {"1D", "oneDay", 1};
        case TimeRange::ThreeDays:
            return {"3D", "threeDays", 3};
        case TimeRange::OneWeek:
            return {"1W", "oneWeek", 7};
        case TimeRange::TwoWeeks:
            return {"2W", "twoWeeks", 14};
        case TimeRange::OneMonth:
            return {"1M", "oneMonth", 30};
        case TimeRange::ThreeMonths:
            return {"3M", "threeMonths", 90};
        case TimeRange::SixMonths:
            return {"6M", "sixMonths", 180};
        case TimeRange::OneYear:
            return {"1Y", "oneYear", 365};
        case TimeRange::All:
            break;
    }
    return {"ALL", "all", 0};
}

}  // namespace

std::string_view timeRangeLabel(TimeRange range) { return infoOf(range).label; }

// Gives the length in seconds, such as 7 * 86400 = 604800 for one week, or no value for All.
std::optional<int64_t> timeRangeSeconds(TimeRange range) {
    const RangeInfo info = infoOf(range);
    if (info.days == 0) return std::nullopt;
    return info.days * kDay;
}

std::string timeRangeText(TimeRange range) {
    return "TimeRange." + std::string(infoOf(range).name);
}

namespace {

using graph::Instant;
using std::chrono::milliseconds;

// The clock counts microseconds, so the instant keeps a finer part than the milliseconds used for
// windows.
Instant nowOf(state::Ref& ref) {
    return Instant(std::chrono::microseconds(ref.read(systems::clockProvider)->nowMicros()));
}

struct BucketInfo {
    std::string_view label;
    std::string_view name;
    fronts::FixedSpan span;
};

BucketInfo infoOf(ZoomBucket bucket) {
    switch (bucket) {
        case ZoomBucket::Hour:
            return {"HOUR", "hour", fronts::FixedSpan::Hour};
        case ZoomBucket::Day:
            return {"DAY", "day", fronts::FixedSpan::Day};
        case ZoomBucket::Week:
            return {"WEEK", "week", fronts::FixedSpan::Week};
        case ZoomBucket::Month:
            return {"MONTH", "month", fronts::FixedSpan::Month};
        case ZoomBucket::Year:
            break;
    }
    return {"YEAR", "year", fronts::FixedSpan::Year};
}

// Whole milliseconds from a to b, the sub-millisecond rest dropped.
int64_t wholeMsBetween(Instant a, Instant b) {
    // duration_cast truncates toward zero, so 1.9 ms gives 1 and -1.9 ms gives -1.
    return std::chrono::duration_cast<milliseconds>(b - a).count();
}

// The window is laid backwards from its end. With no anchor the end is `now`, so the window moves
// along as time passes.
TimeWindow bucketWindow(const HistoryRange& range, Instant now) {
    const Instant end = range.anchorEnd.value_or(now);
    return {end - milliseconds(zoomBucketSpanMs(range.bucket)), end};
}

}  // namespace

int64_t zoomBucketSpanMs(ZoomBucket bucket) { return fronts::fixedSpanMs(infoOf(bucket).span); }

std::string_view zoomBucketLabel(ZoomBucket bucket) { return infoOf(bucket).label; }

std::string zoomBucketText(ZoomBucket bucket) {
    return "_ZoomBucket." + std::string(infoOf(bucket).name);
}

// Steps through the enumerator values, so the buckets must stay declared without gaps from Hour,
// the finest, to Year, the coarsest. The end check keeps the cast inside the enumeration.
ZoomBucket finerBucket(ZoomBucket bucket) {
    return bucket == ZoomBucket::Hour ? bucket
                                      : static_cast<ZoomBucket>(static_cast<int>(bucket) - 1);
}

ZoomBucket coarserBucket(ZoomBucket bucket) {
    return bucket == ZoomBucket::Year ? bucket
                                      : static_cast<ZoomBucket>(static_cast<int>(bucket) + 1);
}

// A custom range is returned just as it is, whatever its length; scaledHistoryWindow is stricter.
TimeWindow historyWindow(const HistoryRange& range, Instant now) {
    if (range.customRange) return {range.customRange->first, range.customRange->second};
    return bucketWindow(range, now);
}

// `extent` is the plot's length in pixels and must not be zero, as it is the divisor. A custom
// range of 3,600,000 ms over 600 pixels gives 6000 ms per pixel.
ScaledWindow scaledHistoryWindow(const HistoryRange& range, Instant now, double extent) {
    if (range.customRange) {
        const int64_t length = wholeMsBetween(range.customRange->first, range.customRange->second);
        // A custom range that is empty, reversed or shorter than a millisecond falls through to
        // the bucket window, which keeps the scale from becoming zero or negative.
        if (length >= 1) {
            return {range.customRange->first, range.customRange->second,
                    static_cast<double>(length) / extent};
        }
    }
    const TimeWindow window = bucketWindow(range, now);
    return {window.start, window.end, static_cast<double>(zoomBucketSpanMs(range.bucket)) / extent};
}

// At 6000 ms per pixel, offset 10 is 60,000 ms after the start. Offsets outside the plot are not
// clamped and give times outside the window.
Instant timeAtPlotOffset(const ScaledWindow& window, double x) {
    return window.start + milliseconds(fronts::roundToMs(x * window.msPerPixel));
}

// Undoes timeAtPlotOffset up to rounding: 60,000 ms after the start at 6000 ms per pixel is offset
// 10. A time before the start gives a negative offset.
double plotOffsetOf(const ScaledWindow& window, Instant t) {
    return static_cast<double>(wholeMsBetween(window.start, t)) / window.msPerPixel;
}

// Keeps the anchor, so the window's end stays put and only its start moves.
HistoryRange withZoomBucket(const HistoryRange& range, ZoomBucket bucket) {
    return {range.anchorEnd, bucket, std::nullopt};
}

// Panning a range that follows now fixes its end at `now` plus `ms`, and from then on it no longer
// moves with the clock. Negative values go back in time.
HistoryRange pannedHistoryRange(const HistoryRange& range, int64_t ms, Instant now) {
    return {range.anchorEnd.value_or(now) + milliseconds(ms), range.bucket, std::nullopt};
}

// A sign of 1 or more steps to a finer bucket, and zero or less to a coarser one. At either end
// the bucket stays, but a custom range is still cleared.
HistoryRange zoomStepped(const HistoryRange& range, int sign) {
    return withZoomBucket(range,
                          sign >= 1 ? finerBucket(range.bucket) : coarserBucket(range.bucket));
}

HistoryRange followingNow(const HistoryRange& range) {
    return {std::nullopt, range.bucket, std::nullopt};
}

// The anchor and bucket are kept beneath the custom range, so the view has them to return to once
// that range is cleared.
HistoryRange withCustomRange(const HistoryRange& range, Instant start, Instant end) {
    return {range.anchorEnd, range.bucket, std::pair(start, end)};
}

void HistoryRangeNotifier::panHistoryRange(int64_t ms) {
    setState(pannedHistoryRange(state(), ms, nowOf(ref())));
}

// Scrubbing starts at the moment the notifier is built.
Instant ScrubAtNotifier::build(state::Ref& ref) { return nowOf(ref); }

// Both halves are needed: the range drops its anchor so that the window follows the clock again,
// and the scrub position is told to resume following from the current time. The zoom bucket is
// kept.
void jumpToNow(state::Container& container) {
    auto& range = container.notifier(historyRangeProvider);
    range.set(followingNow(range.state()));
    container.notifier(scrubAtProvider)
        .resumeFollowing(Instant(
            std::chrono::microseconds(container.read(systems::clockProvider)->nowMicros())));
}

const state::NotifierProvider<HistoryRangeNotifier> historyRangeProvider{"historyRangeProvider"};

const state::NotifierProvider<ScrubAtNotifier> scrubAtProvider{"scrubAtProvider"};

const state::NotifierProvider<state::SimpleValueNotifier<TimeRange>> legacyTimeRangeProvider =
    state::simpleValueProvider<TimeRange>("legacyTimeRangeProvider", TimeRange::OneMonth);

}  // namespace tambrel::deck
