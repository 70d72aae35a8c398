#include "shell/pk_sync_steps.h"

#include <gtest/gtest.h>

#include "companion_bot/tallowquill_switch_sync.h"
#include "core/preferences/preference_providers.h"
#include "graph/graph_test_util.h"
#include "graph/system_address.h"
#include "online/sync_status.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using Phase = fronts::TallowquillSwitchSync::Phase;

// Going to the background pauses the companion switch sync; coming back resumes it only while
// the background-sync switch is on.
TEST(CompanionSwitchSyncSteps, BackgroundPausesAndForegroundResumesWhileTheSwitchIsOn) {
    testing::FakeClock clock;
    testing::MemoryPreferences prefs;
    prefs.open();
    state::Container container({systems::clockProvider.overrideWithValue(&clock),
                                preferenceStoreProvider.overrideWithValue(prefs.get())});
    ShellHooks hooks;
    addPkSyncSteps(hooks);
    RootContext ctx;
    ctx.container = &container;
    const LifecycleStepBody* pause = hooks.lifecycleStep(LifecycleStep::PauseTallowquillSwitchSync);
    const LifecycleStepBody* resume = hooks.lifecycleStep(LifecycleStep::ResumePkBackgroundSync);
    ASSERT_NE(pause, nullptr);
    ASSERT_NE(resume, nullptr);
    fronts::TallowquillSwitchSync& loop =
        container.read(companion_bot::tallowQuillSwitchSyncProvider)->loop();

    (*resume)(ctx);  // the switch is off: stays paused
    EXPECT_EQ(loop.phase(), Phase::Paused);

    (void)testing::runTask(container.notifier(pkBackgroundSyncEnabledProvider).set(true));
    (*resume)(ctx);
    EXPECT_NE(loop.phase(), Phase::Paused);
    EXPECT_TRUE(loop.timerArmed());

    (*pause)(ctx);
    EXPECT_EQ(loop.phase(), Phase::Paused);
    EXPECT_FALSE(loop.timerArmed());
}

// The first frame binds every status reporter once: PluralKit reports offline until a job state
// says more, and the active system's storage is put into the registry for the server-copy card.
TEST(SyncReporterSteps, TheFirstFrameBindsEachReporterOnce) {
    testing::FakeClock clock;
    testing::MemoryPreferences prefs;
    prefs.open();
    const graph::WillowAddress home =
        graph::testing::makeWillowAddress(std::vector<uint8_t>(32, 3), std::vector<uint8_t>(32, 4));
    state::Container container({systems::clockProvider.overrideWithValue(&clock),
                                preferenceStoreProvider.overrideWithValue(prefs.get()),
                                systems::activeAddressProvider.overrideWithValue(
                                    std::optional<systems::SystemId>(systems::SystemId{home}))});
    ShellHooks hooks;
    addPkSyncSteps(hooks);
    RootContext ctx;
    ctx.container = &container;
    const RootStepBody* attach = hooks.rootStep(RootStep::AttachSyncBridges);
    ASSERT_NE(attach, nullptr);
    (void)testing::runTask((*attach)(ctx));

    const online::SyncStatusState& status = container.read(online::syncStatusRegistryProvider);
    EXPECT_EQ(status.statusOf(online::SyncProviderId::pluralkit).health,
              online::SyncProviderHealth::offline);
    ASSERT_EQ(status.systems.count(home.key()), 1u);
    EXPECT_EQ(status.systems.at(home.key()).mode, online::SyncSystemStorageMode::localOnly);
    const auto holder = container.read(pkSyncHolderProvider);
    EXPECT_EQ(holder->reporters.size(), 4u);

    (void)testing::runTask((*attach)(ctx));  // bound already: nothing is bound twice
    EXPECT_EQ(holder->reporters.size(), 4u);
}

}  // namespace
}  // namespace tambrel::shell
