/*
 * Drives the ticker with a fake clock, so ticks are counted in simulated time, and checks
 * memberFrontTotals at a fixed now. Both tests build events through one helper that takes the end
 * and the live flag apart, which lets a case be open without being live.
 */
#include "fronts/live_ticker.h"

#include <gtest/gtest.h>

#include "fronts/front_totals.h"
#include "testing/fake_clock.h"

namespace tambrel::fronts {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

graph::FrontEvent event(const char* id, Instant start, std::optional<Instant> end, bool live) {
    graph::FrontEvent e;
    e.id = id;
    e.memberIds = {"m"};
    e.start = start;
    e.end = end;
    e.isLive = live;
    return e;
}

TEST(LiveTicker, TicksOnlyWhileSomethingIsLive) {
    testing::FakeClock clock;
    int ticks = 0;
    const Instant t0 = graph::instantFromEpochMs(clock.nowMs());
    const std::vector<graph::FrontEvent> live = {event("a", t0, std::nullopt, true)};
    const std::vector<graph::FrontEvent> past = {event("b", t0 - hours(2), t0 - hours(1), false)};
    {
        LiveTicker ticker(clock, [&] { ++ticks; });
        ticker.sync(past);
        EXPECT_FALSE(ticker.running());
        ticker.sync(live);
        ticker.sync(live);  // a second sync keeps the one timer
        EXPECT_EQ(clock.pendingTimers(), 1u);
        // Ticks fall at 1000, 2000 and 3000 ms; the half second left over adds none.
        clock.advance(3500);
        EXPECT_EQ(ticks, 3);
        ticker.sync(past);
        EXPECT_FALSE(ticker.running());
        clock.advance(5000);
        EXPECT_EQ(ticks, 3);
        // Armed again so that the ticker is destroyed with a timer running; after the sync above
        // there would be none for the destructor to stop.
        ticker.sync(live);
    }
    // Gone with its view: no timer left behind.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(MemberFrontTotals, SumsEveryEventAndReadsTheLatest) {
    const Instant now = graph::instantFromEpochMs(1'780'000'000'000);
    struct Case {
        const char* what;
        std::vector<graph::FrontEvent> events;
        // Minutes over the whole list: in the first case 30 from the open event and 60 from the
        // ended one make 90.
        int64_t totalMinutes;
        // Follows the live flag, not the end: the third case has no end and still expects true.
        bool switchedOut;
        Instant shown;
    } cases[] = {
        {"live latest",
         {event("a", now - minutes(30), std::nullopt, true),
          event("b", now - hours(3), now - hours(2), false)},
         90, false, now - minutes(30)},
        {"ended latest",
         {event("a", now - minutes(30), now - minutes(10), false)}, 20, true, now - minutes(10)},
        {"open but not flagged live counts up to now",
         {event("a", now - minutes(45), std::nullopt, false)}, 45, true, now - minutes(45)},
    };
    for (const auto& c : cases) {
        const MemberFrontTotals t = memberFrontTotals(c.events, now);
        EXPECT_EQ(t.total, minutes(c.totalMinutes)) << c.what;
        EXPECT_EQ(t.count, c.events.size()) << c.what;
        EXPECT_EQ(t.switchedOut, c.switchedOut) << c.what;
        EXPECT_EQ(t.shownTime, c.shown) << c.what;
    }
}

}  // namespace
}  // namespace tambrel::fronts
