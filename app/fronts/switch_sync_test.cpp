/*
 * Drives two switch-sync loops on a fake clock and counts the passes they start. A case hands the
 * clock, pass and hold of a Loops fixture to a loop, then moves time with advance() and reads the
 * pass count, the phase or the timer. The companion cases fix a 7000 ms period and a pass at once
 * on resume when one is due. The background cases fix a 5000 ms debounce that works only after
 * start(). The last case checks the pending-conflict provider alone.
 */
#include "fronts/switch_sync.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "core/async/shared_result.h"
#include "core/state/state_container.h"
#include "fronts/pending_front_conflict.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::fronts {
namespace {

using tambrel::testing::FakeClock;
using Phase = TallowquillSwitchSync::Phase;

// Both callbacks capture this, so a Loops must stay where it was built; a copy's callbacks would
// still count on the original. Tests declare it before the loop, so it is destroyed after it.
struct Loops {
    FakeClock clock{1'000'000};
    int passes = 0;
    bool held = false;
    bool fail = false;
    SwitchPass pass = [this]() -> QCoro::Task<void> {
        // Counted before the throw, so a failing pass still shows up as one that started.
        ++passes;
        if (fail) throw std::runtime_error("inbox unreachable");
        co_return;
    };
    SwitchPassHold hold = [this] { return held; };
};

// Brings a companion loop to paused with a last pass `ago` ms back (none: never ran).
void pausedWithLastPass(Loops& l, TallowquillSwitchSync& sync, std::optional<int64_t> ago) {
    if (ago) {
        sync.resume();  // first resume: no pass yet, so one runs now
        sync.pause();
        // Forgets the set-up pass, so the case counts only what its own resume starts.
        l.passes = 0;
        // Time moves while the loop is paused, so no tick runs and the last pass is exactly this
        // old.
        l.clock.advance(*ago);
    }
}

struct ResumeCase {
    const char* name;
    std::optional<int64_t> lastPassAgoMs;
    bool passAtOnce;
};

class CompanionResume : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(CompanionResume, RunsAPassOnlyWhenOneIsDue) {
    Loops l;
    TallowquillSwitchSync sync(l.clock, l.pass, l.hold);
    pausedWithLastPass(l, sync, GetParam().lastPassAgoMs);
    ASSERT_EQ(sync.phase(), Phase::Paused);
    sync.resume();
    EXPECT_EQ(sync.phase(), Phase::Running) << GetParam().name;
    EXPECT_TRUE(sync.timerArmed());
    EXPECT_EQ(l.passes, GetParam().passAtOnce ? 1 : 0) << GetParam().name;
}

// 6999 and 7000 pin the boundary: a pass is due once the last one is at least 7000 ms old.
INSTANTIATE_TEST_SUITE_P(Cases, CompanionResume,
                         ::testing::Values(ResumeCase{"never ran", std::nullopt, true},
                                           ResumeCase{"3 s ago", 3000, false},
                                           ResumeCase{"just under 7 s", 6999, false},
                                           ResumeCase{"7 s ago", 7000, true}),
                         tambrel::testing::ByCaseName());

TEST(CompanionSwitchSync, TicksEverySevenSecondsUntilPaused) {
    Loops l;
    TallowquillSwitchSync sync(l.clock, l.pass, l.hold);
    sync.resume();
    EXPECT_EQ(l.passes, 1);
    l.clock.advance(7000 * 3);
    // Passes at 0, 7, 14 and 21 s.
    EXPECT_EQ(l.passes, 4);
    sync.pause();
    EXPECT_FALSE(sync.timerArmed());
    l.clock.advance(7000 * 3);
    EXPECT_EQ(l.passes, 4);
    sync.resume();  // the last pass is 21 s old
    EXPECT_EQ(l.passes, 5);
}

TEST(CompanionSwitchSync, ResumeOutsidePausedDoesNothing) {
    Loops l;
    TallowquillSwitchSync sync(l.clock, l.pass, l.hold);
    sync.resume();
    l.clock.advance(1000);
    sync.resume();
    EXPECT_EQ(l.passes, 1);
    // Still the clock's starting value although 1000 ms went by: the second resume did not restamp
    // the pass.
    EXPECT_EQ(sync.lastPassMs(), 1'000'000);
}

TEST(CompanionSwitchSync, HeldBackPassesWaitForTheHoldToLift) {
    Loops l;
    l.held = true;
    TallowquillSwitchSync sync(l.clock, l.pass, l.hold);
    sync.resume();
    // The timer runs even while passes are held back, so lifting the hold needs no further call;
    // the next tick finds it lifted.
    EXPECT_TRUE(sync.timerArmed());
    EXPECT_EQ(l.passes, 0);
    l.clock.advance(7000);
    EXPECT_EQ(l.passes, 0);
    l.held = false;
    l.clock.advance(7000);
    EXPECT_EQ(l.passes, 1);
}

TEST(CompanionSwitchSync, APassRequestedDuringAPassRunsOnceMore) {
    Loops l;
    int started = 0;
    std::optional<SharedResult<bool>> gate;
    gate.emplace();
    // The first pass parks on the gate and keeps the loop in InPass while more requests come in;
    // later passes finish at once.
    SwitchPass slow = [&]() -> QCoro::Task<void> {
        ++started;
        if (started == 1) (void)co_await *gate;
    };
    TallowquillSwitchSync sync(l.clock, slow, l.hold);
    sync.resume();
    EXPECT_EQ(sync.phase(), Phase::InPass);
    sync.runPass();
    // Two requests during one pass merge into a single follow-up: started ends at 2, not 3.
    sync.runPass();
    EXPECT_EQ(started, 1);
    gate->resolve(true);
    tambrel::testing::drainEvents();
    EXPECT_EQ(started, 2);
    EXPECT_EQ(sync.phase(), Phase::Running);
}

TEST(CompanionSwitchSync, AFailingPassIsLoggedAndTheLoopGoesOn) {
    Loops l;
    l.fail = true;
    TallowquillSwitchSync sync(l.clock, l.pass, l.hold);
    sync.resume();
    EXPECT_EQ(sync.phase(), Phase::Running);
    l.clock.advance(7000);
    // The failures at 0 and 7 s both count, so an exception neither stops the timer nor leaves the
    // phase at InPass.
    EXPECT_EQ(l.passes, 2);
}

TEST(PkBackgroundSync, ResumeBeforeStartDoesNothing) {
    Loops l;
    PkBackgroundSync sync(l.clock, l.pass, l.hold);
    sync.resume();
    sync.kick();
    EXPECT_EQ(l.passes, 0);
    EXPECT_FALSE(sync.timerArmed());
    EXPECT_EQ(sync.pendingPasses(), 0);
}

TEST(PkBackgroundSync, ResumeRunsADuePassAndTheDebounceRunsBothPendingOnes) {
    Loops l;
    PkBackgroundSync sync(l.clock, l.pass, l.hold);
    sync.start();
    sync.resume();
    EXPECT_EQ(l.passes, 1);
    EXPECT_TRUE(sync.timerArmed());
    l.clock.advance(5000);
    EXPECT_EQ(l.passes, 2);
    // The resume left two passes pending; the one at 5 s used the first, and the timer is armed
    // again for the other.
    EXPECT_EQ(sync.pendingPasses(), 1);
    EXPECT_TRUE(sync.timerArmed());
    l.clock.advance(5000);
    EXPECT_EQ(l.passes, 3);  // passes at 0, 5 and 10 s
    EXPECT_EQ(sync.pendingPasses(), 0);
    EXPECT_FALSE(sync.timerArmed());
    l.clock.advance(2000);
    sync.resume();  // the last pass is 2 s old: only the debounce
    EXPECT_EQ(l.passes, 3);
    EXPECT_TRUE(sync.timerArmed());
    l.clock.advance(5000);
    EXPECT_EQ(l.passes, 4);
}

TEST(PkBackgroundSync, HeldBackUntilTheConflictIsCleared) {
    Loops l;
    l.held = true;
    PkBackgroundSync sync(l.clock, l.pass, l.hold);
    sync.start();
    sync.resume();
    EXPECT_TRUE(sync.timerArmed());
    // Four held debounce periods start nothing, yet the pending work survives them: one period
    // after the hold lifts, a pass runs.
    l.clock.advance(5000 * 4);
    EXPECT_EQ(l.passes, 0);
    l.held = false;
    l.clock.advance(5000);
    EXPECT_EQ(l.passes, 1);
}

TEST(PkBackgroundSync, StopCancelsTheDebounce) {
    Loops l;
    PkBackgroundSync sync(l.clock, l.pass, l.hold);
    sync.start();
    sync.kick();
    sync.stop();
    l.clock.advance(10000);
    // The one pass ran before stop(); the 10 s that follow add none.
    EXPECT_EQ(l.passes, 1);
    EXPECT_FALSE(sync.timerArmed());
}

TEST(PendingFrontConflict, StartsEmptyAndIsSetAndCleared) {
    state::Container container;
    EXPECT_EQ(container.read(pendingFrontConflictProvider), std::nullopt);
    PendingFrontConflict c{{"abcde"}, {"fghij"}, 1000, 2000};
    container.notifier(pendingFrontConflictProvider).set(c);
    EXPECT_EQ(container.read(pendingFrontConflictProvider), c);
    container.notifier(pendingFrontConflictProvider).clear();
    EXPECT_EQ(container.read(pendingFrontConflictProvider), std::nullopt);
}

}  // namespace
}  // namespace tambrel::fronts
