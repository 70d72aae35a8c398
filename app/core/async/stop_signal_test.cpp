/*
 * Drives sleeps with a clock moved by hand and checks the three orders of events: time runs out
 * first, stop comes during the wait, stop comes before the sleep. Results go through shared
 * pointers, so a dropped task can still write them. settlePendingWork() gives queued resumes their
 * turn.
 */
#include "core/async/stop_signal.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/async/pending_work.h"
#include "core/errors.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel {
namespace {

using testing::FakeClock;

// Records how the sleep ended: 1 ran out, 2 stopped.
QCoro::Task<void> napThenMark(std::shared_ptr<StopSignal> stop, FakeClock& clock, int64_t ms,
                              std::shared_ptr<int> how, std::shared_ptr<QString> why) {
    try {
        co_await stop->sleep(clock, ms);
        *how = 1;
    } catch (const StateError& e) {
        *how = 2;
        *why = e.reason();
    }
}

TEST(StopSignal, ASleepRunsItsTimeWhenNothingStopsIt) {
    FakeClock clock;
    auto stop = std::make_shared<StopSignal>(QStringLiteral("the owner went"));
    auto how = std::make_shared<int>(0);
    auto why = std::make_shared<QString>();
    QCoro::Task<void> napping = napThenMark(stop, clock, 8000, how, why);
    // One millisecond short of 8000 must leave the sleep waiting; the next one ends it inside
    // advance(), with no event loop turn needed.
    clock.advance(7999);
    EXPECT_EQ(*how, 0);
    clock.advance(1);
    EXPECT_EQ(*how, 1);
    // The finished sleep has left the list, so this stop finds nobody to resume; settling would
    // expose a stray queued resume.
    stop->stop();
    settlePendingWork();
    EXPECT_EQ(*how, 1) << "a finished sleep is not ended twice";
}

TEST(StopSignal, StoppingEndsTheWaitingSleepOnTheNextTurnAndLetsGoOfItsTimer) {
    FakeClock clock;
    auto stop = std::make_shared<StopSignal>(QStringLiteral("the owner went"));
    auto how = std::make_shared<int>(0);
    auto why = std::make_shared<QString>();
    // Dropped at once, as a detached pass is: only the signal ends it.
    (void)napThenMark(stop, clock, 8000, how, why);
    // The task ran up to its first suspension during the call, so its timer exists already.
    ASSERT_EQ(clock.pendingTimers(), 1u);
    stop->stop();
    EXPECT_EQ(*how, 0) << "the sleeper never runs inside stop()";
    EXPECT_EQ(clock.pendingTimers(), 0u);
    settlePendingWork();
    EXPECT_EQ(*how, 2);
    // StateError puts "Bad state: " in front of the reason the signal was given.
    EXPECT_EQ(*why, QStringLiteral("Bad state: the owner went"));
    // Moves past the original deadline to show that the cancelled timer does not resume the
    // sleeper again.
    clock.advance(8000);
    EXPECT_EQ(*how, 2);
}

TEST(StopSignal, ASleepAfterTheStopEndsAtOnce) {
    FakeClock clock;
    auto stop = std::make_shared<StopSignal>(QStringLiteral("the owner went"));
    stop->stop();
    EXPECT_TRUE(stop->stopped());
    // The throw comes without the clock being advanced.
    EXPECT_THROW(testing::runTask(stop->sleep(clock, 8000)), StateError);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace tambrel
