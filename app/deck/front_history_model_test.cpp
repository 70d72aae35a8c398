/*
 * Checks the fixed ranges, the zoom steps and the window arithmetic of the history timeline
 * against tables of worked cases, then runs that arithmetic through the notifiers of a container.
 * Pure functions are called directly, while the tests that need a clock, stores or preferences
 * take them from DeckFixture. The timeline fixture sets the clock to noon on the day summer time
 * begins, so a span counted in calendar days would be an hour off. Notifier state carries over
 * from one step of a test to the next, so the order of steps matters.
 */
#include "deck/front_history_model.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_providers.h"
#include "deck/deck_test_support.h"
#include "fronts/front_queries.h"
#include "fronts/front_time_format.h"
#include "testing/time_zone.h"

#include <chrono>
#include <cstdlib>
#include <functional>

namespace tambrel::deck {
namespace {

using testing::drainEvents;
using testing::runTask;

// The table stands in the order of kTimeRanges and is compared by index, so reordering the array
// fails here as much as a changed length or text does. Month-based lengths are multiples of 30
// days: three months are 90 * 86400 = 7,776,000 seconds.
TEST(TimeRange, UsesFixedLengthsAndStableTexts) {
    struct Case {
        TimeRange range;
        const char* label;
        // Empty only for All, which has no lower bound; that is different from a span of zero
        // seconds.
        std::optional<int64_t> seconds;
        const char* text;
    };
    const Case cases[] = {
        {TimeRange::OneDay, "1D", 86400, "TimeRange.oneDay"},
        {TimeRange::ThreeDays, "3D", 3 * 86400, "TimeRange.threeDays"},
        {TimeRange::OneWeek, "1W", 7 * 86400, "TimeRange.oneWeek"},
        {TimeRange::TwoWeeks, "2W", 14 * 86400, "TimeRange.twoWeeks"},
        {TimeRange::OneMonth, "1M", 30 * 86400, "TimeRange.oneMonth"},
        {TimeRange::ThreeMonths, "3M", 90 * 86400, "TimeRange.threeMonths"},
        {TimeRange::SixMonths, "6M", 180 * 86400, "TimeRange.sixMonths"},
        {TimeRange::OneYear, "1Y", 365 * 86400, "TimeRange.oneYear"},
        {TimeRange::All, "ALL", std::nullopt, "TimeRange.all"},
    };
    // Must stop the test on a mismatch, since the loop runs to the size of kTimeRanges and would
    // otherwise read past the end of the table.
    ASSERT_EQ(std::size(cases), kTimeRanges.size());
    for (size_t i = 0; i < kTimeRanges.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(kTimeRanges[i], c.range);
        EXPECT_EQ(timeRangeLabel(c.range), c.label);
        EXPECT_EQ(timeRangeSeconds(c.range), c.seconds);
        EXPECT_EQ(timeRangeText(c.range), c.text);
    }
}

// A default HistoryRange has no anchor, which is how "follow the clock" is stored. A custom range
// counts only when its start lies strictly before its end, so (t, t) does not and (t, t + 1 s)
// does.
TEST(HistoryRange, StartsFollowingNowAtAWeek) {
    const HistoryRange fresh;
    EXPECT_FALSE(fresh.anchorEnd);
    EXPECT_EQ(fresh.bucket, ZoomBucket::Week);
    EXPECT_FALSE(fresh.hasCustomRange());
    const graph::Instant t = graph::instantFromEpochMs(1'700'000'000'000);
    HistoryRange custom;
    custom.customRange = std::pair(t, t);
    EXPECT_FALSE(custom.hasCustomRange());
    custom.customRange = std::pair(t, t + std::chrono::seconds(1));
    EXPECT_TRUE(custom.hasCustomRange());
}

class FrontHistoryModel : public testing::DeckFixture {};

using graph::Instant;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The fields are wall-clock time, so the instant depends on the zone in force at the call. Call it
// only where a ScopedTimeZone is alive, as in TimelineWindowTest.
Instant local(int y, int mo, int d, int h, int mi) {
    return fronts::instantOfLocal({y, mo, d, h, mi});
}

// The window operations on the container's clock, in a zone that changes to summer time on the
// morning of 2025-03-30 (02:00 -> 03:00).
class TimelineWindowTest : public testing::DeckFixture {
protected:
    // The base is set up first, then the container's clock is put at the same instant as `now`.
    // Pans that start from the clock can therefore be compared exactly with expectations written
    // in terms of `now`. Noon in Berlin on this day is 10:00 UTC.
    void SetUp() override {
        DeckFixture::SetUp();
        now = local(2025, 3, 30, 12, 0);
        clock.setNowMs(graph::epochMsOf(now));
    }
    HistoryRangeNotifier& range() { return container->notifier(historyRangeProvider); }

    // Fixed at set-up; advancing the clock does not move it.
    Instant now;

private:
    // Being a member, it is constructed before SetUp runs, so the local() call there already uses
    // this zone, and it lasts until the fixture is destroyed.
    tambrel::testing::ScopedTimeZone m_zone{"Europe/Berlin"};
};

// Each case sets a start state, applies one operation through the notifier and checks both the
// stored state and the window derived from it. The two can differ in kind: a state without an
// anchor stays free of one after a zoom, but a pan has to store one, because it turns "now" into a
// fixed end.
TEST_F(TimelineWindowTest, OperationsMoveTheWindowAndDropACustomRange) {
    const Instant anchor = local(2025, 3, 20, 18, 0);
    const auto custom = std::pair(local(2025, 3, 1, 0, 0), local(2025, 3, 4, 0, 0));
    struct Case {
        const char* name;
        HistoryRange initial;
        std::function<void(HistoryRangeNotifier&)> op;
        HistoryRange expected;
        TimeWindow window;
    };
    const Case cases[] = {
        {"a fresh window is the week up to now", {}, [](auto&) {}, {}, {now - hours(7 * 24), now}},
        {"month follows now back 30 days",
         {},
         [](auto& r) { r.setZoomBucket(ZoomBucket::Month); },
         {std::nullopt, ZoomBucket::Month, std::nullopt},
         {now - hours(30 * 24), now}},
        // 24 hours back over the change to summer time: 11:00 on the day before, not 12:00.
        {"a day is 24 hours, not a calendar day",
         {},
         [](auto& r) { r.setZoomBucket(ZoomBucket::Day); },
         {std::nullopt, ZoomBucket::Day, std::nullopt},
         {local(2025, 3, 29, 11, 0), now}},
        {"setting a bucket keeps the anchor and drops the custom range",
         {anchor, ZoomBucket::Week, custom},
         [](auto& r) { r.setZoomBucket(ZoomBucket::Hour); },
         {anchor, ZoomBucket::Hour, std::nullopt},
         {anchor - hours(1), anchor}},
        {"a pan back starts from now when following it",
         {},
         [](auto& r) { r.panHistoryRange(-2 * 3'600'000); },
         {now - hours(2), ZoomBucket::Week, std::nullopt},
         {now - hours(2 + 7 * 24), now - hours(2)}},
        {"pans add up and may pass now",
         {anchor, ZoomBucket::Day, std::nullopt},
         [](auto& r) {
             // The first pan moves the anchor back one hour and the second moves that result on by
             // 720 hours, giving anchor + 719 h. The day window then starts 24 hours earlier, at
             // anchor + 695 h.
             r.panHistoryRange(-3'600'000);
             // The LL suffix is needed: the product is 2,592,000,000 ms, more than a 32-bit int
             // holds.
             r.panHistoryRange(30 * 24 * 3'600'000LL);
         },
         {anchor + hours(30 * 24 - 1), ZoomBucket::Day, std::nullopt},
         {anchor + hours(29 * 24 - 1), anchor + hours(30 * 24 - 1)}},
        {"a pan over a custom range drops it",
         {std::nullopt, ZoomBucket::Week, custom},
         [](auto& r) { r.panHistoryRange(-3'600'000); },
         {now - hours(1), ZoomBucket::Week, std::nullopt},
         {now - hours(1 + 7 * 24), now - hours(1)}},
        {"zooming in goes one step finer at the same anchor",
         {anchor, ZoomBucket::Week, std::nullopt},
         [](auto& r) { r.stepZoom(1); },
         {anchor, ZoomBucket::Day, std::nullopt},
         {anchor - hours(24), anchor}},
        {"zooming out goes one step coarser; zero counts as out",
         {std::nullopt, ZoomBucket::Month, std::nullopt},
         [](auto& r) { r.stepZoom(0); },
         {std::nullopt, ZoomBucket::Year, std::nullopt},
         {now - hours(365 * 24), now}},
        {"zooming in at hour stays but drops the custom range",
         {std::nullopt, ZoomBucket::Hour, custom},
         [](auto& r) { r.stepZoom(1); },
         {std::nullopt, ZoomBucket::Hour, std::nullopt},
         {now - hours(1), now}},
        {"zooming out at year stays but drops the custom range",
         {anchor, ZoomBucket::Year, custom},
         [](auto& r) { r.stepZoom(-1); },
         {anchor, ZoomBucket::Year, std::nullopt},
         {anchor - hours(365 * 24), anchor}},
        {"a custom range wins over anchor and bucket",
         {anchor, ZoomBucket::Day, std::nullopt},
         [&](auto& r) { r.set(withCustomRange(r.state(), custom.first, custom.second)); },
         {anchor, ZoomBucket::Day, custom},
         {custom.first, custom.second}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One notifier serves the whole table, so the start state is set again to keep the
        // previous case from leaking in.
        range().set(c.initial);
        c.op(range());
        EXPECT_EQ(range().state(), c.expected);
        EXPECT_EQ(historyWindow(range().state(), now), c.window);
        // For these windows, a millisecond or longer, the plotted window has the same ends as the
        // one the controls use. The 500 pixels affect only the scale: a week gives 604,800,000 /
        // 500 = 1,209,600 ms per pixel.
        const ScaledWindow scaled = scaledHistoryWindow(range().state(), now, 500);
        EXPECT_EQ(scaled.start, c.window.start);
        EXPECT_EQ(scaled.end, c.window.end);
        // Converted to floating-point milliseconds so that the division below keeps its fraction.
        const double spanMs =
            std::chrono::duration<double, std::milli>(c.window.end - c.window.start).count();
        EXPECT_DOUBLE_EQ(scaled.msPerPixel, spanMs / 500);
    }
}

// Follows the scrub time and the window through a clock step, a user's choice, a pan and the jump
// back to now. The bucket is set to Month rather than the default Week, so the final check can
// tell a kept bucket from a reset one.
TEST_F(TimelineWindowTest, NowFollowsTheClockAgainAndMovesTheScrubTime) {
    // The scrub time starts at the clock's time when first read and then stays put.
    EXPECT_EQ(container->read(scrubAtProvider), now);
    // From here the clock is a minute ahead of `now`; the value already held does not follow by
    // itself, since nothing calls followClock.
    clock.advance(60'000);
    EXPECT_EQ(container->read(scrubAtProvider), now);

    const Instant earlier = local(2025, 3, 2, 8, 0);
    container->notifier(scrubAtProvider).set(earlier);
    // The pan that follows drops this custom range and leaves the anchor at 17:59, so jumpToNow
    // has a fixed anchor to clear.
    range().set({local(2025, 3, 20, 18, 0), ZoomBucket::Month,
                 std::pair(local(2025, 3, 1, 0, 0), local(2025, 3, 2, 0, 0))});
    range().panHistoryRange(-60'000);  // a pan never moves the scrub time
    EXPECT_EQ(container->read(scrubAtProvider), earlier);

    jumpToNow(*container);
    // The time jumpToNow must take: the advanced clock, not the `now` of the set-up.
    const Instant later = now + milliseconds(60'000);
    EXPECT_EQ(range().state(), (HistoryRange{std::nullopt, ZoomBucket::Month, std::nullopt}));
    EXPECT_EQ(container->read(scrubAtProvider), later);
    EXPECT_EQ(historyWindow(range().state(), later), (TimeWindow{later - hours(30 * 24), later}));
}

// Needs no container, as it calls only pure functions. `now` lies 100 hours after t0, so a window
// that falls back to the bucket cannot be mistaken for the custom one.
TEST(TimelineWindow, PlotsSkipATooShortCustomRangeAndRoundTimesUnderThePointer) {
    const Instant t0 = graph::instantFromEpochMs(1'700'000'000'000);
    const Instant now = t0 + hours(100);
    // 0.9 ms: the controls still show it, the plot falls back to the bucket.
    HistoryRange tiny{std::nullopt, ZoomBucket::Hour, std::pair(t0, t0 + microseconds(900))};
    EXPECT_EQ(historyWindow(tiny, now), (TimeWindow{t0, t0 + microseconds(900)}));
    // The fallback is the last hour before `now`: 3,600,000 ms over 100 pixels is 36,000 ms per
    // pixel.
    EXPECT_EQ(scaledHistoryWindow(tiny, now, 100), (ScaledWindow{now - hours(1), now, 36'000}));
    // 1.5 ms counts as 1 whole millisecond for the scale, the ends stay exact.
    HistoryRange short_{std::nullopt, ZoomBucket::Hour, std::pair(t0, t0 + microseconds(1500))};
    // One whole millisecond over 4 pixels gives 0.25; the exact 1.5 ms would give 0.375.
    EXPECT_EQ(scaledHistoryWindow(short_, now, 4), (ScaledWindow{t0, t0 + microseconds(1500), 0.25}));

    struct Case {
        double msPerPixel;
        double x;
        int64_t ms;
    };
    // Halves round away from zero: -1.5 becomes -2, while 4.5 becomes 5 and 0.5 becomes 1, which
    // rounding to even would not give. Offsets are not held to the window either: the last case
    // lands 9,018,000 ms after the start of a window one hour long.
    const Case cases[] = {{1.5, 1, 2}, {1.5, -1, -2}, {1.5, 3, 5}, {0.4, 1, 0}, {0.25, 2, 1},
                          {36'000, 250.5, 9'018'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const ScaledWindow window{t0, t0 + hours(1), c.msPerPixel};
        EXPECT_EQ(timeAtPlotOffset(window, c.x), t0 + milliseconds(c.ms));
    }
}

// Stepping past either end returns the same bucket, so Hour is its own finer step and Year its own
// coarser one.
TEST(ZoomBucket, StepsAlongTheOrderWithFixedSpansAndTexts) {
    struct Case {
        ZoomBucket bucket;
        // 64-bit because the check multiplies it by 1000, and a year then comes to 31,536,000,000
        // ms.
        int64_t spanSeconds;
        const char* label;
        const char* text;
        ZoomBucket finer;
        ZoomBucket coarser;
    };
    const Case cases[] = {
        {ZoomBucket::Hour, 3600, "HOUR", "_ZoomBucket.hour", ZoomBucket::Hour, ZoomBucket::Day},
        {ZoomBucket::Day, 86'400, "DAY", "_ZoomBucket.day", ZoomBucket::Hour, ZoomBucket::Week},
        {ZoomBucket::Week, 604'800, "WEEK", "_ZoomBucket.week", ZoomBucket::Day, ZoomBucket::Month},
        {ZoomBucket::Month, 2'592'000, "MONTH", "_ZoomBucket.month", ZoomBucket::Week,
         ZoomBucket::Year},
        {ZoomBucket::Year, 31'536'000, "YEAR", "_ZoomBucket.year", ZoomBucket::Month,
         ZoomBucket::Year},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zoomBucketSpanMs(c.bucket), c.spanSeconds * 1000);
        EXPECT_EQ(zoomBucketLabel(c.bucket), c.label);
        EXPECT_EQ(zoomBucketText(c.bucket), c.text);
        EXPECT_EQ(finerBucket(c.bucket), c.finer);
        EXPECT_EQ(coarserBucket(c.bucket), c.coarser);
    }
}

// Covers two values that load asynchronously: the list of events and the stored collapsed flag.
// Each is read once to start the load and read again after the event queue has drained.
TEST_F(FrontHistoryModel, ListsLiveEventsNewestFirstAndTheFlagLoadsAndStores) {
    storeA->upsertNode(testing::node("f1", graph::NodeType::FrontEvent,
                                     R"({"memberIds":["m1"],"startTime":1000,"endTime":2000})"));
    storeA->upsertNode(testing::node("f2", graph::NodeType::FrontEvent,
                                     R"({"memberIds":["m1"],"startTime":3000,"isLive":true})"));
    container->notifier(systems::graphVersionProvider).bump();
    (void)container->read(fronts::frontHistoryProvider);
    // The read above only starts the query; its result is there once the queued events have run.
    drainEvents();
    const auto history = container->read(fronts::frontHistoryProvider);
    ASSERT_TRUE(history.hasData());
    // Stops the test before the indexing below if an event is missing.
    ASSERT_EQ(history.value().size(), 2u);
    EXPECT_EQ(history.value()[0].id, "f2");  // the live event sorts by its start too

    // Stores true because the first read gives false before loading, so the change to true shows
    // that the stored value arrived.
    runTask(prefs->setBool("front_history_collapsed", true));
    EXPECT_FALSE(container->read(frontHistoryCollapsedProvider));
    drainEvents();
    EXPECT_TRUE(container->read(frontHistoryCollapsedProvider));
    // Goes the other way, through the notifier, and the next line checks that the value reached
    // the preferences.
    EXPECT_TRUE(runTask(container->notifier(frontHistoryCollapsedProvider).set(false)));
    EXPECT_EQ(prefs->getBool("front_history_collapsed"), false);
}

}  // namespace
}  // namespace tambrel::deck
