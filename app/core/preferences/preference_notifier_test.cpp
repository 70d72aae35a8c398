#include "core/preferences/preference_notifier.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Marks when the frame that holds it is destroyed, whether it ran to its end or not.
struct FrameProbe {
    bool* destroyed;
    ~FrameProbe() { *destroyed = true; }
};

QCoro::Task<void> waitForTurn(const detail::TurnQueue& turns, bool* resumed, bool* destroyed) {
    FrameProbe probe{destroyed};
    co_await turns.nextTurn();
    *resumed = true;
}

TEST(TurnQueue, ResumesItsCoroutinesOnTheNextTurn) {
    detail::TurnQueue turns;
    bool resumed = false;
    bool destroyed = false;
    auto task = waitForTurn(turns, &resumed, &destroyed);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(turns.waiting(), 1u);
    drainEvents();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(turns.waiting(), 0u);
    EXPECT_TRUE(task.isReady());
}

TEST(TurnQueue, AFrameStillWaitingGoesWithItsOwner) {
    auto turns = std::make_unique<detail::TurnQueue>();
    bool resumed = false;
    bool destroyed = false;
    auto task = std::make_unique<QCoro::Task<void>>(waitForTurn(*turns, &resumed, &destroyed));
    // The owner lets go of the task, then of the queue, before the loop turns again.
    task.reset();
    EXPECT_FALSE(destroyed);
    turns.reset();
    EXPECT_TRUE(destroyed);
    // The call that was posted for the frame finds nothing to resume.
    drainEvents();
    EXPECT_FALSE(resumed);
}

const QString kPath = QStringLiteral("/support/preferences.json");

const state::NotifierProvider<PreferenceNotifier<bool>> flagProvider{
    "flagProvider",
    [] { return std::make_unique<PreferenceNotifier<bool>>(prefs::boolDef("flag", false)); }};

TEST(PreferenceNotifierLifetime, TheStoredValueAppliesOnTheNextTurn) {
    tambrel::testing::MemoryFileSystem fs;
    fs.set_contents(kPath.toStdString(), base::to_bytes(R"({"flag":true})"));
    auto store = runTask(PreferenceStore::open(kPath, &fs));
    state::Container c({preferenceStoreProvider.overrideWithValue(store.get())});
    EXPECT_FALSE(c.read(flagProvider));
    EXPECT_FALSE(c.notifier(flagProvider).isLoaded());
    drainEvents();
    EXPECT_TRUE(c.read(flagProvider));
    EXPECT_TRUE(c.notifier(flagProvider).isLoaded());
}

// A container that goes before its notifiers' loads had their turn takes those loads with it.
// Before, their frames were left to a posted call; when the loop never ran it (the application
// quit first), nothing freed them: LeakSanitizer reports that at exit.
TEST(PreferenceNotifierLifetime, AContainerGoneBeforeTheNextTurnTakesItsLoadsWithIt) {
    tambrel::testing::MemoryFileSystem fs;
    fs.set_contents(kPath.toStdString(), base::to_bytes(R"({"flag":true})"));
    auto store = runTask(PreferenceStore::open(kPath, &fs));
    {
        state::Container c({preferenceStoreProvider.overrideWithValue(store.get())});
        EXPECT_FALSE(c.read(flagProvider));
        // A rebuild before the turn starts a second load; the first one is stale.
        EXPECT_FALSE(c.refresh(flagProvider));
    }
    // As when the application quits: the calls posted for the next turn never run.
    QCoreApplication::removePostedEvents(QThread::currentThread(), QEvent::MetaCall);
    drainEvents();
}

}  // namespace
}  // namespace tambrel
