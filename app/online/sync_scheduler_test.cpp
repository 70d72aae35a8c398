/*
 * Checks when SyncScheduler starts a pass, which calls the pass makes and what status it reports,
 * without real time or a network. A test requests a pass or signals a change, then moves the fake
 * clock; timers that fall due start passes as coroutines, so the event loop is drained before the
 * driver's call log or the online status is read. The fixture's scheduler shares its clock,
 * container, lock and driver with the test. Waits that stop 1 ms short and then go on, such as 199
 * and 1, pin a delay from both sides.
 */
#include "online/sync_scheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "online/online_sync_lock.h"
#include "online/sync_scheduler_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using testing_support::addressOf;
using testing_support::FakeDriver;

class SyncSchedulerTest : public ::testing::Test {
protected:
    SyncSchedulerTest()
        : driver(clock),
          scheduler(driver, container.notifier(syncStatusRegistryProvider), lock, clock) {}

    // statusOf returns a copy that does not follow later reports, so the status is read afresh for
    // each check.
    SyncProviderStatus online() {
        return container.read(syncStatusRegistryProvider).statusOf(SyncProviderId::online);
    }
    // Lets the event loop run the detached passes the clock's timers started.
    void settle() { testing::drainEvents(); }
    // The drain must follow the clock, or passes started by due timers may not have reached the
    // driver yet. advance(0) moves no time and runs what is due now, which is how an immediate
    // request gets started.
    void advance(int64_t ms) {
        clock.advance(ms);
        settle();
    }

    // The order matters: the scheduler is built from the four members above it, and the driver
    // from the clock. Destruction runs in reverse, so the scheduler goes while everything it was
    // given still exists.
    testing::FakeClock clock;
    state::Container container;
    OnlineSyncLock lock;
    FakeDriver driver;
    SyncScheduler scheduler;
};

// Requests come at 0, 100 and 200 ms and each restarts the 300 ms local delay, so the pass is due
// at 500. The loop ends at 300; 199 more gives 499 and no call, 1 more gives the push.
TEST_F(SyncSchedulerTest, QuickEditsFoldIntoOnePassAfterTheLast) {
    driver.add(1);
    for (int i = 0; i < 3; ++i) {
        scheduler.requestPass({.localChange = true});
        advance(100);
    }
    EXPECT_TRUE(driver.calls.empty());
    EXPECT_EQ(online().health, SyncProviderHealth::pending);
    advance(199);
    EXPECT_TRUE(driver.calls.empty());
    advance(1);
    EXPECT_EQ(driver.calls, std::vector<std::string>{"push"});
    EXPECT_EQ(online().health, SyncProviderHealth::idle);
    // add() set the store to revision 1, and the quick push alone is enough to mark it as synced.
    EXPECT_EQ(scheduler.lastSyncedRevision(addressOf(1)), 1);
    // The follow-up full pass comes 20 s later.
    advance(20'000);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"push", "full:1"}));
}

// The local change alone would be due at 300 ms, but the remote one after it moves the pass to
// 750, so 749 is still quiet. The immediate request brings the pass forward and keeps the change
// flags of the earlier two.
TEST_F(SyncSchedulerTest, TheDelayIsTheOneOfTheLastRequest) {
    driver.add(1);
    scheduler.requestPass({.localChange = true});
    scheduler.requestPass({.remoteChange = true});
    advance(749);
    EXPECT_TRUE(driver.calls.empty());
    scheduler.requestPass({.immediate = true});
    advance(0);
    // Both changes were pending: no quick pull, a quick push.
    EXPECT_EQ(driver.calls, std::vector<std::string>{"push"});
}

// The hold keeps the first full pass open for 1000 ms, so the three requests arrive while it runs
// and fold into a single rerun: two calls in all.
TEST_F(SyncSchedulerTest, RequestsDuringAPassGiveExactlyOneRerun) {
    driver.add(1);
    driver.holdMs = 1000;
    scheduler.requestPass({.immediate = true});
    advance(0);
    EXPECT_EQ(scheduler.passState(), OnlinePass::running);
    for (int i = 0; i < 3; ++i) scheduler.requestPass({.immediate = true});
    EXPECT_EQ(driver.calls.size(), 1u);
    EXPECT_EQ(scheduler.passState(), OnlinePass::runningAgain);
    advance(1000);  // the pass ends; the rerun starts at once and holds again
    EXPECT_EQ(driver.calls.size(), 2u);
    advance(1000);
    EXPECT_EQ(driver.calls.size(), 2u);
    EXPECT_EQ(scheduler.passState(), OnlinePass::idle);
}

// add(1, false) turns cloud sync off for the system. Neither a local change waited out for 2000 ms
// nor a forced pass may reach the driver, and the pass state must still return to idle.
TEST_F(SyncSchedulerTest, WithCloudSyncOffNothingSyncsAndTheStatusIsOffline) {
    driver.add(1, false);
    driver.revisions[addressOf(1).key()] = 7;
    scheduler.onLocalChange();
    advance(2000);
    EXPECT_EQ(online().health, SyncProviderHealth::offline);
    scheduler.onSyncNow();  // forced: the pass looks, finds nothing it may sync
    advance(0);
    EXPECT_TRUE(driver.calls.empty());
    EXPECT_EQ(online().health, SyncProviderHealth::offline);
    EXPECT_EQ(scheduler.passState(), OnlinePass::idle);
    EXPECT_TRUE(driver.synced.empty());
}

TEST_F(SyncSchedulerTest, ProgressOnlyGrows) {
    driver.add(1);
    driver.holdMs = 1000;
    // 3 of 4 gives 0.75; 2 of 4 would be 0.5, which is lower and ignored; a total of 0 gives no
    // usable fraction. So 0.75 stays.
    driver.progress = {{3, 4}, {2, 4}, {1, 0}};
    scheduler.requestPass({.immediate = true});
    advance(0);
    ASSERT_EQ(online().health, SyncProviderHealth::busy);
    EXPECT_EQ(online().activity, (SyncActivity{SyncDirection::down, 0.75}));
    advance(1000);
    EXPECT_FALSE(online().activity);
}

// System 1 throws, 2 succeeds and 3 ends incomplete. The three are tried in order, 2 alone is
// recorded as synced, and the pass as a whole ends idle, not in error.
TEST_F(SyncSchedulerTest, OneFailingSystemDoesNotStopTheOthers) {
    driver.add(1);
    driver.add(2);
    driver.add(3);
    driver.failing = {addressOf(1).namespace_hex()};
    driver.incomplete = {addressOf(3).namespace_hex()};
    scheduler.requestPass({.immediate = true});
    advance(0);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"full:1", "full:2", "full:3"}));
    EXPECT_EQ(driver.synced, std::vector<willow::WillowAddress>{addressOf(2)});
    EXPECT_EQ(online().health, SyncProviderHealth::idle);
    EXPECT_TRUE(scheduler.periodicCheckArmed());
}

// Here no system gets through, so the health is error. The pass still counts as ended: its state
// is idle again and it has an end time.
TEST_F(SyncSchedulerTest, AllFailingWithCloudSyncOnSaysItWillRetry) {
    driver.add(1);
    driver.failing = {addressOf(1).namespace_hex()};
    scheduler.requestPass({.immediate = true});
    advance(0);
    EXPECT_EQ(online().health, SyncProviderHealth::error);
    EXPECT_EQ(online().message, "Will retry automatically");
    EXPECT_EQ(scheduler.passState(), OnlinePass::idle);
    EXPECT_TRUE(scheduler.lastPassEndMs());
}

TEST_F(SyncSchedulerTest, ASystemBeingRestoredIsLeftAlone) {
    driver.add(1);
    driver.add(2);
    lock.beginRestoring(addressOf(1));
    scheduler.requestPass({.immediate = true});
    advance(0);
    lock.endRestoring(addressOf(1));
    EXPECT_EQ(driver.calls, std::vector<std::string>{"full:2"});
}

TEST_F(SyncSchedulerTest, ARestoreUnderAnotherContainersLockHoldsNothingBackHere) {
    driver.add(1);
    state::Container elsewhere;
    // Marks the same address in a separate container's lock, while the scheduler under test was
    // given the fixture's own lock; the two must share no state.
    elsewhere.read(onlineSyncLockProvider)->beginRestoring(addressOf(1));
    scheduler.requestPass({.immediate = true});
    advance(0);
    EXPECT_EQ(driver.calls, std::vector<std::string>{"full:1"});
}

// After onSyncNow, the full pass follows the answered pull with no wait. After a wake change, the
// pull comes at 750 ms and the full pass 20 s behind it: 19,999 ms still shows one call, 1 more
// gives two.
TEST_F(SyncSchedulerTest, ACleanQuickPullAfterSyncNowIsFollowedAtOnceAWakeChangeLater) {
    driver.add(1);
    driver.pullAnswer = true;
    scheduler.onSyncNow();
    advance(0);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"pull", "full:1"}));

    driver.calls.clear();
    scheduler.onWakeChange();
    advance(750);
    EXPECT_EQ(driver.calls, std::vector<std::string>{"pull"});
    advance(19'999);
    EXPECT_EQ(driver.calls.size(), 1u);
    advance(1);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"pull", "full:1"}));
}

// A quick pass the service answered tells the driver so at once (work that waited for the
// service goes then, not only after the full pass that follows); one that did not answer does
// not.
TEST_F(SyncSchedulerTest, AQuickPassThatWentThroughSaysTheServiceAnswered) {
    const struct {
        const char* name;
        PassRequest request;
        bool answer;
        std::string call;
    } cases[] = {
        {"pull", {.remoteChange = true, .immediate = true}, true, "pull"},
        {"push", {.localChange = true, .immediate = true}, true, "push"},
        {"unanswered pull", {.remoteChange = true, .immediate = true}, false, "pull"},
        {"unanswered push", {.localChange = true, .immediate = true}, false, "push"},
    };
    driver.add(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver.pullAnswer = c.answer;
        driver.pushAnswer = c.answer;
        // The cases share one scheduler and driver, so what the last case logged has to go first.
        driver.calls.clear();
        driver.answered.clear();
        driver.synced.clear();
        scheduler.requestPass(c.request);
        advance(0);
        ASSERT_FALSE(driver.calls.empty());
        // Only the first call is compared, because an unanswered pull goes on to a full pass
        // within the same advance.
        EXPECT_EQ(driver.calls.front(), c.call);
        if (c.answer) {
            EXPECT_EQ(driver.answered, std::vector<willow::WillowAddress>{addressOf(1)});
            EXPECT_TRUE(driver.synced.empty());  // the pass's time is the full pass's to record
        } else {
            EXPECT_TRUE(driver.answered.empty());
        }
        advance(20'000);  // the follow-up full pass, if any, ends the case
    }
}

TEST_F(SyncSchedulerTest, AQuickPullWithoutHiddenRootsFallsThroughToTheFullPass) {
    driver.add(1);
    driver.pullAnswer = false;
    scheduler.requestPass({.remoteChange = true, .immediate = true});
    advance(0);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"pull", "full:1"}));
    EXPECT_TRUE(scheduler.hiddenRootsWanted());
}

// The full pass starts at 0 and is held until 2000 ms. The wake change falls due at 750, and its
// pull must not wait for the held pass to end.
TEST_F(SyncSchedulerTest, APullDuringAPassRunsBesideIt) {
    driver.add(1);
    driver.holdMs = 2000;
    scheduler.requestPass({.immediate = true});
    advance(0);
    scheduler.onWakeChange();
    advance(750);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"full:1", "pull"}));
    // The held pass and its rerun end on the fake clock, which goes with the test.
    driver.holdMs = 0;
    // The running pass has already read 2000 as its hold; the new 0 applies to a rerun, which
    // therefore ends within this advance.
    advance(2000);
    EXPECT_EQ(scheduler.passState(), OnlinePass::idle);
}

// Without a ready wake socket the check gives a pass about every 30 s.
TEST_F(SyncSchedulerTest, ThePeriodicCheckRunsAPassAfterThirtyQuietSeconds) {
    driver.add(1);
    scheduler.requestPass({.immediate = true});
    advance(0);
    ASSERT_EQ(driver.calls.size(), 1u);
    ASSERT_TRUE(scheduler.periodicCheckArmed());
    advance(29'999);
    EXPECT_EQ(driver.calls.size(), 1u);
    advance(1);
    EXPECT_EQ(driver.calls.size(), 2u);
    advance(10'000);
    scheduler.requestPass({.immediate = true});
    advance(0);
    EXPECT_EQ(driver.calls.size(), 3u);
    advance(20'000);  // the check at 60 s finds a pass 20 s ago
    EXPECT_EQ(driver.calls.size(), 3u);
}

// The first pass syncs revision 1, so a signal with the store still at 1 asks for nothing. Once
// the store is at 2, the same signal gives a push after 300 ms.
TEST_F(SyncSchedulerTest, OnlyChangedStoresRequestALocalPass) {
    driver.add(1);
    scheduler.requestPass({.immediate = true});
    advance(0);
    driver.calls.clear();
    scheduler.onLocalChange();  // nothing changed since that pass
    advance(300);
    EXPECT_TRUE(driver.calls.empty());
    driver.revisions[addressOf(1).key()] = 2;
    scheduler.onLocalChange();
    advance(300);
    EXPECT_EQ(driver.calls, std::vector<std::string>{"push"});
}

// A pass that waits in the system's line (the manual sync holds it) and whose scheduler goes
// meanwhile leaves the device alone when the line frees.
TEST_F(SyncSchedulerTest, APassWaitingInLineIsDroppedWhenItsSchedulerGoes) {
    FakeDriver device(clock);
    device.add(1);
    // Takes the line for address 1 until 1000 ms. This must come before the request below, or the
    // pass would find the line free.
    auto holding =
        lock.run(addressOf(1), [this]() -> QCoro::Task<void> { co_await clock.delay(1000); });
    auto gone = std::make_unique<SyncScheduler>(
        device, container.notifier(syncStatusRegistryProvider), lock, clock);
    gone->requestPass({.immediate = true});
    advance(0);
    EXPECT_TRUE(device.calls.empty());  // waiting for the line
    // The scheduler goes while its pass is suspended. When the line frees at 1000 ms, that pass
    // must not call the device and must leave no work behind in the lock.
    gone.reset();
    advance(1000);
    EXPECT_TRUE(device.calls.empty());
    EXPECT_FALSE(lock.hasWork(addressOf(1)));
}

}  // namespace
}  // namespace tambrel::online
