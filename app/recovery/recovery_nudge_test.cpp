/*
 * Checks that the recovery nudge remembers what the user chose, per system. Each test runs the
 * real notifier in a container built over an in-memory preference store and a clock that moves
 * only when told to. A test either writes preference keys and then loads, or calls snooze() and
 * dismiss() and compares both the state and the stored keys. The load completes through the event
 * loop, so the state starts as loading and loaded() must pump events before a decision can be
 * seen.
 */
#include "recovery/recovery_nudge.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <memory>
#include <string>

#include "core/preferences/preference_notifier.h"
#include "keys/test_support.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::recovery {
namespace {

using Kind = RecoveryNudgeState::Kind;
using tambrel::testing::runTask;

// Ends in 123 so that a sum rounded to whole seconds would fail: a snooze from here must end at
// exactly 1'702'592'000'123.
constexpr int64_t kNow = 1'700'000'000'123;

class RecoveryNudgeTest : public ::testing::Test {
protected:
    void SetUp() override { prefs.open(); }
    void TearDown() override { prefs.flush(); }

    // A fresh container over the same preferences, as after a restart.
    void restart() {
        // The container gets raw pointers to `prefs` and `clock`, so it is declared after both and
        // destroyed before them.
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get()),
                                         systems::clockProvider.overrideWithValue(&clock)});
    }

    RecoveryNudgeNotifier& nudge(const willow::WillowAddress& address) {
        return container->notifier(recoveryNudgeProvider(address));
    }

    // The state once the load has applied.
    RecoveryNudgeState loaded(const willow::WillowAddress& address) {
        (void)container->read(recoveryNudgeProvider(address));
        // Bounds the wait: if the load never applies, the loading state is returned after about
        // five seconds and the caller's comparison fails instead of the test hanging.
        QDeadlineTimer deadline(5000);
        while (container->read(recoveryNudgeProvider(address)).kind == Kind::Loading &&
               !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        }
        return container->read(recoveryNudgeProvider(address));
    }

    tambrel::testing::MemoryPreferences prefs;
    tambrel::testing::FakeClock clock{kNow};
    std::unique_ptr<state::Container> container;
    const willow::WillowAddress system = keys::testing::addressOf(0x10);
    const willow::WillowAddress other = keys::testing::addressOf(0x30);
};

TEST_F(RecoveryNudgeTest, KeysCarryTheAddressTextKey) {
    EXPECT_EQ(recoveryNudgeDismissedKey(system), "recovery_nudge_dismissed_" + system.key());
    EXPECT_EQ(recoveryNudgeSnoozeKey(system), "recovery_nudge_snooze_until_" + system.key());
}

TEST_F(RecoveryNudgeTest, LoadReadsTheStoredDecision) {
    struct Case {
        const char* name;
        // An empty optional leaves the key unwritten, which is a different case from a stored
        // false.
        std::optional<bool> dismissed;
        std::optional<int64_t> snoozedUntil;
        RecoveryNudgeState expected;
    };
    // The time 1 lies far before kNow and still comes back as snoozedUntil(1): loading reports the
    // stored time and leaves it to others to compare it with the clock.
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, RecoveryNudgeState::neverDismissed()},
        {"dismissed", true, std::nullopt, RecoveryNudgeState::dismissed()},
        {"dismissed false", false, std::nullopt, RecoveryNudgeState::neverDismissed()},
        {"snoozed", std::nullopt, 42, RecoveryNudgeState::snoozedUntil(42)},
        {"snooze in the past", false, 1, RecoveryNudgeState::snoozedUntil(1)},
        {"both: dismissed wins", true, 42, RecoveryNudgeState::dismissed()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prefs.open();
        if (c.dismissed) runTask(prefs->setBool(recoveryNudgeDismissedKey(system), *c.dismissed));
        if (c.snoozedUntil) runTask(prefs->setInt(recoveryNudgeSnoozeKey(system), *c.snoozedUntil));
        restart();
        // The first read starts the load but cannot see its result, as no event has been processed
        // yet.
        EXPECT_EQ(container->read(recoveryNudgeProvider(system)), RecoveryNudgeState::loading());
        EXPECT_EQ(loaded(system), c.expected);
    }
}

TEST_F(RecoveryNudgeTest, AValueOfAnotherTypeCountsAsAbsent) {
    // Strings sit under the keys that normally hold a bool and an integer; neither may be
    // converted or stop the load.
    runTask(prefs->setString(recoveryNudgeDismissedKey(system), "yes"));
    runTask(prefs->setString(recoveryNudgeSnoozeKey(system), "tomorrow"));
    restart();
    EXPECT_EQ(loaded(system), RecoveryNudgeState::neverDismissed());
}

TEST_F(RecoveryNudgeTest, NotNowPutsTheNudgeOffForThirtyDaysEachTime) {
    restart();
    ASSERT_EQ(loaded(system), RecoveryNudgeState::neverDismissed());
    EXPECT_TRUE(runTask(nudge(system).snooze()));
    EXPECT_EQ(container->read(recoveryNudgeProvider(system)),
              RecoveryNudgeState::snoozedUntil(kNow + 2'592'000'000));
    EXPECT_EQ(prefs->getInt(recoveryNudgeSnoozeKey(system)), kNow + 2'592'000'000);

    // The second period runs from the clock's present time and replaces the first, so the end
    // moves by 5'000 ms and not by another thirty days.
    clock.advance(5'000);
    EXPECT_TRUE(runTask(nudge(system).snooze()));
    EXPECT_EQ(prefs->getInt(recoveryNudgeSnoozeKey(system)), kNow + 5'000 + 2'592'000'000);
    EXPECT_FALSE(prefs->contains(recoveryNudgeDismissedKey(system)));

    restart();
    EXPECT_EQ(loaded(system), RecoveryNudgeState::snoozedUntil(kNow + 5'000 + 2'592'000'000));
}

TEST_F(RecoveryNudgeTest, NeverShowAgainThenNotNowStaysDismissed) {
    restart();
    ASSERT_EQ(loaded(system), RecoveryNudgeState::neverDismissed());
    EXPECT_TRUE(runTask(nudge(system).dismiss()));
    EXPECT_EQ(container->read(recoveryNudgeProvider(system)), RecoveryNudgeState::dismissed());
    EXPECT_EQ(prefs->getBool(recoveryNudgeDismissedKey(system)), true);

    // snooze() still answers true after a dismissal, though it changes no state and writes no key.
    EXPECT_TRUE(runTask(nudge(system).snooze()));
    EXPECT_EQ(container->read(recoveryNudgeProvider(system)), RecoveryNudgeState::dismissed());
    EXPECT_FALSE(prefs->contains(recoveryNudgeSnoozeKey(system)));
}

TEST_F(RecoveryNudgeTest, DismissingKeepsAStoredSnoozeTime) {
    restart();
    ASSERT_EQ(loaded(system), RecoveryNudgeState::neverDismissed());
    runTask(nudge(system).snooze());
    runTask(nudge(system).dismiss());
    // Both keys are now stored, so the reload below depends on dismissed taking precedence.
    EXPECT_EQ(prefs->getInt(recoveryNudgeSnoozeKey(system)), kNow + 2'592'000'000);
    restart();
    EXPECT_EQ(loaded(system), RecoveryNudgeState::dismissed());
}

TEST_F(RecoveryNudgeTest, AnActionBeforeTheLoadWinsOverTheStoredValue) {
    runTask(prefs->setInt(recoveryNudgeSnoozeKey(system), 42));
    restart();
    RecoveryNudgeNotifier& n = nudge(system);
    ASSERT_EQ(n.state(), RecoveryNudgeState::loading());
    (void)n.dismiss();  // before the load has had its turn
    // Lets the pending load and the dismissal both finish; a load applied late would show up here
    // as snoozedUntil(42).
    tambrel::testing::drainEvents();
    EXPECT_EQ(n.state(), RecoveryNudgeState::dismissed());
}

TEST_F(RecoveryNudgeTest, EverySystemHasItsOwnDecision) {
    restart();
    ASSERT_EQ(loaded(system), RecoveryNudgeState::neverDismissed());
    runTask(nudge(system).dismiss());
    // `other` is first loaded after `system` was dismissed, so a shared key would make it come up
    // dismissed.
    EXPECT_EQ(loaded(other), RecoveryNudgeState::neverDismissed());
    runTask(nudge(other).snooze());
    EXPECT_EQ(container->read(recoveryNudgeProvider(system)), RecoveryNudgeState::dismissed());
    EXPECT_FALSE(prefs->contains(recoveryNudgeDismissedKey(other)));
    EXPECT_FALSE(prefs->contains(recoveryNudgeSnoozeKey(system)));
}

}  // namespace
}  // namespace tambrel::recovery
