/*
 * Exercises the background schedule and the status row through a real state container, with
 * preferences, clock and reconciler replaced. The reconciler's token source counts passes, so the
 * tests compare that count after moving the fake clock by hand. Job states are published through
 * the sync notifier, which feeds both the hold check and the status row. The fixture's gate can
 * keep a pass unfinished to show what happens to requests made meanwhile. The last test builds its
 * own container, with a connection lookup whose token map it changes midway.
 */
#include "pluralkit/pk_background_sync.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "core/async/shared_result.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "bridge/native_client.h"
#include "fronts/pending_front_conflict.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "history/history_test_support.h"
#include "online/sync_status.h"
#include "pluralkit/pk_reconcile.h"
#include "systems/clock_provider.h"
#include "systems/member_service.h"
#include "systems/sync_notifier.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using online::SyncProviderHealth;
using online::SyncProviderId;
using systems::SyncJobKind;
using systems::SyncJobSource;
using systems::SyncJobState;
using tambrel::testing::runTask;

// A container whose reconcile passes only count themselves (each pass reads the token map
// once).
class PkBackgroundSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            pkReconcilerProvider.overrideWithValue(makeCountingReconciler())});
    }
    // Builds a reconciler that goes through the production code but finds no tokens, so a pass has
    // no system to work on. The callbacks capture the fixture and its clock, which must outlive
    // the container using them.
    std::shared_ptr<PkReconciler> makeCountingReconciler() {
        PkSyncEnvironment env;
        env.clock = &clock;
        env.tokens = [this]() -> QCoro::Task<PkTokenMap> {
            // Counted before the wait, so a pass held at the gate already shows in the count.
            ++passes;
            if (gate) {
                // The copy keeps the awaited result alive in the coroutine after a test has
                // cleared the gate.
                const auto waiting = gate;
                (void)co_await *waiting;
            }
            co_return PkTokenMap{};
        };
        return std::make_shared<PkReconciler>(env);
    }
    void TearDown() override {
        // The container goes first, while the store and the clock it was given still exist.
        container.reset();
        prefs.flush();
    }

    // Runs the write to its end, so the switch's listener has acted before the next expectation.
    void setSwitch(bool on) {
        runTask(container->notifier(pkBackgroundSyncEnabledProvider).set(on));
    }
    void publish(SyncJobKind kind, SyncJobSource source, std::string message = "") {
        SyncJobState next;
        next.kind = kind;
        next.source = source;
        next.message = std::move(message);
        container->notifier(systems::syncNotifierProvider).publishJobState(next);
    }
    online::SyncProviderStatus pkStatus() {
        return container->read(online::syncStatusRegistryProvider).statusOf(SyncProviderId::pluralkit);
    }

    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<state::Container> container;
    int passes = 0;
    // While set, each pass waits for it.
    std::shared_ptr<SharedResult<bool>> gate;
};

// Passes fall at 0, 5 and 10 s; the next 30 s add none, since a burst ends and does not repeat.
// The kick at 40 s gives passes at 40, 45 and 50 s, making six.
TEST_F(PkBackgroundSyncTest, SwitchingOnGivesPassesAtZeroFiveAndTenSecondsAndOffStopsThem) {
    state::Subscription follow = followPkBackgroundSyncSwitch(*container);
    runTask(container->notifier(pkBackgroundSyncEnabledProvider).waitLoaded());
    EXPECT_EQ(passes, 0);  // loaded off: nothing starts

    setSwitch(true);
    EXPECT_EQ(passes, 1);
    clock.advance(5'000);
    EXPECT_EQ(passes, 2);
    clock.advance(5'000);
    EXPECT_EQ(passes, 3);
    clock.advance(30'000);
    EXPECT_EQ(passes, 3);

    // Resuming 3 s after a pass arms the burst without a pass now.
    kickPkBackgroundSync(*container);
    EXPECT_EQ(passes, 4);
    clock.advance(10'000);
    EXPECT_EQ(passes, 6);
    clock.advance(3'000);
    // It is now 53 s and the last pass ran at 50 s, inside the 5 s limit, so resuming adds nothing
    // at once. The seventh pass comes from the armed burst by 58 s.
    resumePkBackgroundSync(*container);
    EXPECT_EQ(passes, 6);
    clock.advance(5'000);
    EXPECT_EQ(passes, 7);

    // The resumed burst still has a pass to come here. The unchanged count shows that switching
    // off drops it, and that a kick afterwards does nothing.
    setSwitch(false);
    clock.advance(30'000);
    kickPkBackgroundSync(*container);
    EXPECT_EQ(passes, 7);
}

TEST_F(PkBackgroundSyncTest, ASwitchStoredOnStartsTheFirstBurstWhenItLoads) {
    // Both values are stored before the switch is first followed, so its load finds on.
    runTask(prefs->setBool("pk_background_sync_migrated", true));
    runTask(prefs->setBool("pk_background_sync_enabled", true));
    state::Subscription follow = followPkBackgroundSyncSwitch(*container);
    runTask(container->notifier(pkBackgroundSyncEnabledProvider).waitLoaded());
    QCoreApplication::processEvents();
    // One pass, not two: the immediate call sees the default, off, and starts nothing, and the
    // load then arrives as a single change to on.
    EXPECT_EQ(passes, 1);
    EXPECT_TRUE(container->read(pkBackgroundSyncProvider)->started());
}

TEST_F(PkBackgroundSyncTest, PassesHoldBackWhileAPullRunsOrAFrontConflictWaits) {
    startPkBackgroundSyncOnce(*container);
    startPkBackgroundSyncOnce(*container);  // once only: no second burst
    ASSERT_EQ(passes, 1);
    clock.advance(30'000);
    ASSERT_EQ(passes, 3);

    // A waiting review counts as a running job for the hold check, although nothing is being
    // pulled at that moment.
    publish(SyncJobKind::SyncAwaitingReview, SyncJobSource::PluralKit);
    kickPkBackgroundSync(*container);
    // Thirty seconds cover all three due times of the burst, so none of its passes got through.
    clock.advance(30'000);
    EXPECT_EQ(passes, 3);
    // The review ends: the burst asked for while it waited still runs.
    publish(SyncJobKind::SyncFailed, SyncJobSource::PluralKit, "x");
    kickPkBackgroundSync(*container);
    EXPECT_EQ(passes, 4);
    clock.advance(30'000);
    EXPECT_EQ(passes, 6);

    // An empty conflict is enough, because the hold check asks whether there is one and not what
    // it contains.
    container->notifier(fronts::pendingFrontConflictProvider).set(fronts::PendingFrontConflict{});
    kickPkBackgroundSync(*container);
    clock.advance(30'000);
    EXPECT_EQ(passes, 6);
}

TEST_F(PkBackgroundSyncTest, AnUndoHoldsPassesBackUntilSyncResumes) {
    // An undone edit must not be pushed back out (or pulled over) before the user resumes.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto native = std::make_shared<bridge::NativeClient>();
    auto stack =
        std::make_shared<history::HistoryStack>(history::HistoryArchive(dir.path(), clock, native));
    // The applier changes nothing and reports success, which lets the undo below go through
    // without real data.
    stack->setApplier([](history::HistoryEntryPtr, bool) -> QCoro::Task<bool> { co_return true; });
    // Replaces the container from SetUp so that the hold check finds this stack. The new
    // reconciler adds to the same pass counter, which is still zero.
    container = std::make_unique<state::Container>(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(&clock),
        pkReconcilerProvider.overrideWithValue(makeCountingReconciler()),
        history::historyStackProvider.overrideWithValue(stack)});

    startPkBackgroundSyncOnce(*container);
    clock.advance(30'000);
    ASSERT_EQ(passes, 3);

    stack->push(history::testing::nodeEntry("edit"));
    // The undo itself sets the pause; the test does not set it by hand.
    ASSERT_NE(runTask(stack->undo()), nullptr);
    ASSERT_TRUE(stack->syncPaused());
    kickPkBackgroundSync(*container);
    clock.advance(30'000);
    EXPECT_EQ(passes, 3);

    stack->resumeSync();
    kickPkBackgroundSync(*container);
    EXPECT_EQ(passes, 4);

    // The container lets go of the stack first, then the archive is waited for while its temporary
    // directory still exists, and then the stack is disposed. The reset in TearDown then finds
    // nothing left to do.
    container.reset();
    runTask(stack->archiveSettled());
    stack->dispose();
}

TEST_F(PkBackgroundSyncTest, RequestsDuringAPassCollapseIntoOneRerun) {
    gate = std::make_shared<SharedResult<bool>>();
    // This second pointer lets the test release the first pass after the gate has been cleared.
    const auto first = gate;
    startPkBackgroundSyncOnce(*container);
    for (int i = 0; i < 4; ++i) kickPkBackgroundSync(*container);
    // Four kicks and a resume make five requests during one pass. The clock stands still in this
    // test, so the second pass can come only from them and not from a timed part of the burst.
    resumePkBackgroundSync(*container);
    EXPECT_EQ(passes, 1);
    // Cleared before resolving, so the rerun does not stop at a gate.
    gate.reset();
    first->resolve(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(passes, 2);
}

TEST_F(PkBackgroundSyncTest, ThePluralKitRowFollowsOnlyPluralKitsJobStates) {
    state::Subscription bound = PkStatusBinder::bind(*container);
    EXPECT_EQ(pkStatus().health, SyncProviderHealth::offline);

    // Health, shown and stamped describe the whole row after the step, including what earlier
    // steps left on it, and not just what the step itself reported.
    struct Step {
        SyncJobKind kind;
        SyncJobSource source;
        const char* message;
        SyncProviderHealth health;
        std::optional<std::string> shown;
        bool stamped;
    };
    // The order matters. SyncApplying expects the pairing text because a busy report keeps the
    // message, and the completed job of another source expects the PluralKit failure to stay. A
    // failure shows as an error here because no connection lookup is supplied.
    const std::vector<Step> steps = {
        {SyncJobKind::SyncStarted, SyncJobSource::PluralKit, "", SyncProviderHealth::busy,
         std::nullopt, false},
        {SyncJobKind::SyncAwaitingReview, SyncJobSource::PluralKit, "", SyncProviderHealth::error,
         "PluralKit: member pairing needed", false},
        {SyncJobKind::SyncApplying, SyncJobSource::PluralKit, "", SyncProviderHealth::busy,
         "PluralKit: member pairing needed", false},
        {SyncJobKind::SyncFailed, SyncJobSource::PluralKit, "The token was refused.",
         SyncProviderHealth::error, "PluralKit: The token was refused.", false},
        {SyncJobKind::SyncCompleted, SyncJobSource::Other, "", SyncProviderHealth::error,
         "PluralKit: The token was refused.", false},
        {SyncJobKind::SyncCompleted, SyncJobSource::PluralKit, "", SyncProviderHealth::idle,
         std::nullopt, true},
        {SyncJobKind::SyncIdle, SyncJobSource::PluralKit, "", SyncProviderHealth::idle,
         std::nullopt, true},
    };
    std::optional<int64_t> completedAt;
    for (const Step& step : steps) {
        // Gives each step its own time. A stamp wrongly renewed by the idle step would be 1000 ms
        // later than completedAt and fail the last check.
        clock.advance(1'000);
        publish(step.kind, step.source, step.message);
        const auto status = pkStatus();
        EXPECT_EQ(status.health, step.health) << static_cast<int>(step.kind);
        EXPECT_EQ(status.message, step.shown) << static_cast<int>(step.kind);
        if (step.kind == SyncJobKind::SyncCompleted && step.source == SyncJobSource::PluralKit) {
            completedAt = clock.nowMs();
        }
        EXPECT_EQ(status.lastMs.has_value(), step.stamped);
    }
    EXPECT_EQ(pkStatus().lastMs, completedAt);  // idle keeps the last success time
}

}  // namespace
}  // namespace tambrel::pluralkit

namespace tambrel::pluralkit {
namespace {

// A connect that fails leaves no token: the sheet does not list PluralKit. A system that is
// connected keeps its failure on the row.
TEST(PkStatusRowTest, AFailureWithoutAnyConnectionLeavesPluralKitUnlisted) {
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    std::map<std::string, std::string> tokens;
    auto lookup = std::make_shared<systems::PkConnectionLookup>();
    // Returns the map as it is at the time of the call, so the token added later is seen without
    // rebuilding anything. The map is declared before the container and therefore outlives it.
    lookup->tokensByAddress = [&tokens] { return tokens; };
    // Finds nothing for any address, which leaves the map alone to decide whether PluralKit is
    // connected.
    lookup->tokenFor = [](const std::optional<graph::WillowAddress>&) {
        return std::optional<std::string>();
    };
    state::Container container(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(&clock),
        systems::pkConnectionLookupProvider.overrideWithValue(
            std::shared_ptr<const systems::PkConnectionLookup>(lookup))});
    state::Subscription bound = PkStatusBinder::bind(container);
    // Carries the same message for every kind, so the missing text after the first failure comes
    // from the report and not from the input.
    const auto publish = [&](SyncJobKind kind) {
        SyncJobState next;
        next.kind = kind;
        next.source = SyncJobSource::PluralKit;
        next.message = "PluralKit is having trouble right now.";
        container.notifier(systems::syncNotifierProvider).publishJobState(next);
        return container.read(online::syncStatusRegistryProvider)
            .statusOf(SyncProviderId::pluralkit);
    };
    EXPECT_EQ(publish(SyncJobKind::SyncStarted).health, SyncProviderHealth::busy);
    const online::SyncProviderStatus failed = publish(SyncJobKind::SyncFailed);
    EXPECT_EQ(failed.health, SyncProviderHealth::offline);
    EXPECT_FALSE(failed.message);
    EXPECT_EQ(publish(SyncJobKind::SyncIdle).health, SyncProviderHealth::offline);

    // The same two kinds now give error and idle where they gave offline before; the added token
    // is the only difference.
    tokens["some-address"] = "token";
    EXPECT_EQ(publish(SyncJobKind::SyncFailed).health, SyncProviderHealth::error);
    EXPECT_EQ(publish(SyncJobKind::SyncIdle).health, SyncProviderHealth::idle);
}

}  // namespace
}  // namespace tambrel::pluralkit
