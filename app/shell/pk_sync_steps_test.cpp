#include "shell/pk_sync_steps.h"

#include <gtest/gtest.h>

#include "companion_bot/tallowquill_switch_sync.h"
#include "core/preferences/preference_providers.h"
#include "systems/clock_provider.h"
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

}  // namespace
}  // namespace tambrel::shell
