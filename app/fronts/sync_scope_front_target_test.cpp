/*
 * Runs the front service through a real container and notifier, with fake clock, keystore and file
 * operations. It checks that one service is built per notifier, that it follows the active system,
 * and that a switch ends up in both the store and the saved files.
 */
#include "fronts/sync_scope_front_target.h"

#include <gtest/gtest.h>

#include <memory>

#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::fronts {
namespace {

using namespace systems::testing;

class NotifierFrontServiceTest : public ::testing::Test {
protected:
    // The overrides take the address of `clock` and the operations of `files`, so both are
    // declared before `root`, which is destroyed ahead of them.
    NotifierFrontServiceTest()
        : keystore(std::make_shared<FakeKeystore>()),
          root(std::make_unique<state::Container>(std::vector<state::Override>{
              graph::willowKeystoreOverride(keystore),
              systems::clockProvider.overrideWithValue(&clock),
              systems::graphFileOpsProvider.overrideWithValue(files.ops()),
              frontServiceFactoryOverride()})) {}
    systems::SyncNotifier& notifier() { return root->notifier(systems::syncNotifierProvider); }

    tambrel::testing::FakeClock clock{5'000'000};
    RecordingFiles files;
    std::shared_ptr<FakeKeystore> keystore;
    std::unique_ptr<state::Container> root;
};

TEST_F(NotifierFrontServiceTest, EachNotifierBuildsOneServiceOverTheActiveSystem) {
    const auto service = notifier().frontService();
    ASSERT_TRUE(service);
    EXPECT_EQ(notifier().frontService(), service);

    // No system loaded: the switch does nothing.
    tambrel::testing::runTask(service->setFront({"m1"}));

    const systems::WillowAddress a = address(0x10);
    StoreRef store = storeWith();
    root->read(systems::systemRegistryProvider)
        ->load(a, store, systems::SystemRegistryEntry{.address = a});
    keystore->withKeys.insert(a);
    // The service was created before this system was loaded, so reaching `store` shows that the
    // target resolves the system at call time.
    tambrel::testing::runTask(service->setFront({"m1"}));
    tambrel::testing::runTask(service->pendingPushes());
    const auto live = FrontService::currentLiveEvent(*store);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->memberIds, std::vector<std::string>{"m1"});
    // The start equals the fake clock's 5'000'000, which shows that the overridden clock reached
    // the service.
    EXPECT_EQ(graph::epochMsOf(live->start), 5'000'000);
    EXPECT_FALSE(files.saves.empty());  // saved through the notifier's scope
}

}  // namespace
}  // namespace tambrel::fronts
