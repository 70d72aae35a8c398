#include "shell/online_sync_steps.h"

#include <gtest/gtest.h>

#include <QtCore/QThread>

#include "core/async/pending_work.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "keys/willow_keystore.h"
#include "online/device_online_sync.h"
#include "online/online_setup.h"
#include "online/online_sync_service.h"
#include "online/sync_endpoints.h"
#include "online/sync_status.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using tambrel::testing::runTask;

willow::WillowAddress addressOf(uint8_t ns) {
    willow::WillowAddress address;
    address.namespaceId.fill(ns);
    address.subspaceId.fill(ns);
    return address;
}

PreferenceStore* opened(tambrel::testing::MemoryPreferences& prefs) {
    prefs.open();
    return prefs.get();
}

// A device with three systems on memory preferences and an installed keystore: one owned with
// cloud sync on, one owned with it off, one that is not the user's own.
class OnlineSyncSteps : public ::testing::Test {
protected:
    OnlineSyncSteps()
        : registry(std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock)),
          keystore(std::make_shared<keys::WillowKeystore>(secrets)),
          container({preferenceStoreProvider.overrideWithValue(opened(prefs)),
                     systems::clockProvider.overrideWithValue(&clock),
                     systems::systemRegistryProvider.overrideWithValue(registry),
                     graph::willowKeystoreOverride(keystore)}) {
        const struct {
            uint8_t ns;
            graph::SystemKind kind;
            bool cloudSync;
        } systems[] = {{1, graph::SystemKind::UserOwned, true},
                       {2, graph::SystemKind::UserOwned, false},
                       {3, graph::SystemKind::RemoteSocial, true}};
        for (const auto& s : systems) {
            systems::SystemRegistryEntry entry;
            entry.address = addressOf(s.ns);
            entry.kind = s.kind;
            entry.cloudSyncEnabled = s.cloudSync;
            registry->load(entry.address, std::make_shared<graph::InMemoryGraphStore>(), entry);
        }
    }

    // A save still running on a worker would write into the memory file after it is gone.
    void TearDown() override { prefs.flush(); }

    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage secrets;
    std::shared_ptr<systems::SystemRegistry> registry;
    std::shared_ptr<keys::WillowKeystore> keystore;
    state::Container container;
};

TEST_F(OnlineSyncSteps, TheDriverSeesTheRegistrysSystemsAndRecordsTheirSync) {
    online::DeviceOnlineSync device(container);
    const online::EntryPassSystems systems = device.systems();
    const auto candidates = systems.candidates();
    ASSERT_EQ(candidates.size(), 3u);
    for (const auto& c : candidates) {
        const uint8_t ns = c.address.namespaceId[0];
        EXPECT_TRUE(c.storeLoaded) << int(ns);
        EXPECT_EQ(c.syncableKind, ns != 3) << int(ns);
        EXPECT_EQ(c.cloudSyncEnabled, ns != 2) << int(ns);
    }
    EXPECT_EQ(systems.storeFor(addressOf(2)), registry->storeFor(addressOf(2)));
    EXPECT_EQ(systems.endpointUrl(), online::loadSyncServerUrl(*prefs.get()));

    systems.recordSynced(addressOf(1), 1234);
    EXPECT_EQ(registry->entryFor(addressOf(1))->lastCloudSyncMillis, 1234);
    // Recording a sync never switches cloud sync on: only the user does.
    systems.recordSynced(addressOf(2), 99);
    EXPECT_FALSE(registry->entryFor(addressOf(2))->cloudSyncEnabled);
}

// An 8 s back-off through `nap`; `out` becomes 1 when it was waited out, 2 when it was stopped.
QCoro::Task<void> backOff(std::function<QCoro::Task<void>(int64_t)> nap, std::shared_ptr<int> out) {
    try {
        co_await nap(8000);
        *out = 1;
    } catch (const StateError&) {
        *out = 2;
    }
}

// A pass that outlives its window (a detached backup retrying against a server that has gone)
// stops waiting out its back-off when the window's container goes: it would otherwise hold
// itself and the stores it reads until its budget runs out, or for ever when the program ends.
TEST_F(OnlineSyncSteps, ARetryBackOffEndsWhenTheContainerGoes) {
    auto own = std::make_unique<state::Container>(
        std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get()),
                                     systems::clockProvider.overrideWithValue(&clock),
                                     systems::systemRegistryProvider.overrideWithValue(registry),
                                     graph::willowKeystoreOverride(keystore)});
    auto device = std::make_shared<online::DeviceOnlineSync>(*own);
    const auto sleep = device->context().session.retryPolicy.sleep;
    ASSERT_TRUE(sleep);
    auto outcome = std::make_shared<int>(0);
    QCoro::Task<void> waiting = backOff(sleep, outcome);
    clock.advance(7999);
    EXPECT_EQ(*outcome, 0);
    own.reset();
    settlePendingWork();
    EXPECT_EQ(*outcome, 2);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // While the container lives, the back-off is waited out.
    auto again = std::make_unique<state::Container>(
        std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get()),
                                     systems::clockProvider.overrideWithValue(&clock),
                                     systems::systemRegistryProvider.overrideWithValue(registry),
                                     graph::willowKeystoreOverride(keystore)});
    online::DeviceOnlineSync living(*again);
    auto second = std::make_shared<int>(0);
    QCoro::Task<void> waited = backOff(living.context().session.retryPolicy.sleep, second);
    clock.advance(8000);
    EXPECT_EQ(*second, 1);
}

TEST_F(OnlineSyncSteps, TheFirstFrameStartsOneServiceThatTheLifecycleStepsReach) {
    // Nobody listens on this port: the start-up pass fails at once, and nothing leaves the
    // machine.
    ASSERT_TRUE(runTask(online::storeSyncEndpoints(*prefs.get(), {{"ws://127.0.0.1:1/wtp", {}}})));
    ShellHooks hooks;
    addOnlineSyncSteps(hooks);
    const RootStepBody* start = hooks.rootStep(RootStep::ImmediateSyncPass);
    ASSERT_NE(start, nullptr);
    RootContext withoutContainer;
    EXPECT_NO_THROW(runTask((*start)(withoutContainer)));

    RootContext ctx;
    ctx.container = &container;
    runTask((*start)(ctx));
    const auto holder = container.read(onlineSyncHolderProvider);
    ASSERT_TRUE(holder->service);
    EXPECT_TRUE(holder->service->started());
    const online::OnlineSyncService* first = holder->service.get();
    runTask((*start)(ctx));
    EXPECT_EQ(holder->service.get(), first);

    auto online = [this] {
        return container.read(online::syncStatusRegistryProvider)
            .statusOf(online::SyncProviderId::online);
    };
    clock.advance(0);
    for (int i = 0; i < 200 && online().health != online::SyncProviderHealth::error; ++i) {
        tambrel::testing::drainEvents();
        QThread::msleep(10);
    }
    EXPECT_EQ(online().health, online::SyncProviderHealth::error);
    EXPECT_EQ(online().message, "Will retry automatically");

    // The window goes away and comes back: the way back runs a pass at once.
    const std::optional<int64_t> firstEnd = holder->service->scheduler().lastPassEndMs();
    ASSERT_TRUE(firstEnd);
    clock.advance(1000);
    const LifecycleStepBody* pause = hooks.lifecycleStep(LifecycleStep::StopWakeSocket);
    const LifecycleStepBody* resume = hooks.lifecycleStep(LifecycleStep::RequestImmediateSyncPass);
    ASSERT_NE(pause, nullptr);
    ASSERT_NE(resume, nullptr);
    (*pause)(ctx);
    (*resume)(ctx);
    clock.advance(0);
    for (int i = 0; i < 200 && holder->service->scheduler().lastPassEndMs() == firstEnd; ++i) {
        tambrel::testing::drainEvents();
        QThread::msleep(10);
    }
    EXPECT_EQ(holder->service->scheduler().lastPassEndMs(), *firstEnd + 1000);
}

TEST(OnlineSyncStepsWithoutPreferences, StartNothing) {
    state::Container container({preferenceStoreProvider.overrideWithValue(nullptr)});
    startOnlineSync(container);
    EXPECT_FALSE(container.read(onlineSyncHolderProvider)->service);
}

// The first frame fills the container's sign-in slots with its follow-ups; a sign-in before
// that finds them empty and refreshes nothing.
TEST_F(OnlineSyncSteps, TheFirstFrameInstallsTheSignInFollowUps) {
    const auto hookSlots = container.read(online::signInHooksProvider);
    EXPECT_FALSE(hookSlots->afterSignIn);
    EXPECT_FALSE(hookSlots->afterUpstreamSignIn);
    ShellHooks hooks;
    addOnlineSyncSteps(hooks);
    const RootStepBody* install = hooks.rootStep(RootStep::SignInFollowUps);
    ASSERT_NE(install, nullptr);
    RootContext ctx;
    ctx.container = &container;
    runTask((*install)(ctx));
    ASSERT_TRUE(hookSlots->afterSignIn);
    ASSERT_TRUE(hookSlots->afterUpstreamSignIn);
    // No system is open: the follow-ups end without a link and without failing.
    EXPECT_NO_THROW(hookSlots->afterSignIn());
    EXPECT_NO_THROW(hookSlots->afterUpstreamSignIn("mossVane"));
    tambrel::testing::drainEvents();
    EXPECT_EQ(container.read(online::signInFollowUpsProvider)->inFlight(), 0);
}

}  // namespace
}  // namespace tambrel::shell
