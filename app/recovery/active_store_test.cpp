// The legacy active-store holder as the boot hydration and the restore flows use it to make a
// loaded store the active system.

#include <gtest/gtest.h>

#include <memory>

#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::recovery {
namespace {

using tambrel::testing::runTask;

class ActiveStoreTest : public ::testing::Test {
protected:
    tambrel::testing::FakeClock clock;
    keys::testing::TestSecureStorage storage;
    std::shared_ptr<keys::WillowKeystore> keystore =
        std::make_shared<keys::WillowKeystore>(storage);
    // Holds the address of `clock` and is declared after it for that reason: members are destroyed
    // in reverse order, so the container goes before the clock it points to.
    state::Container container{std::vector<state::Override>{
        graph::willowKeystoreOverride(keystore), systems::clockProvider.overrideWithValue(&clock)}};

    systems::ActiveStoreNotifier& holder() {
        return container.notifier(systems::legacyActiveStoreProvider);
    }
    std::shared_ptr<systems::SystemRegistry> registry() {
        return container.read(systems::systemRegistryProvider);
    }
};

TEST_F(ActiveStoreTest, NoStoreGivesFalseAndClearsTheValue) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    // A store is made active first, so that the null below has a value to clear.
    ASSERT_TRUE(runTask(holder().setStore(store)));
    EXPECT_EQ(container.read(systems::legacyActiveStoreProvider), store);

    EXPECT_FALSE(runTask(holder().setStore(nullptr)));
    EXPECT_EQ(container.read(systems::legacyActiveStoreProvider), nullptr);
}

TEST_F(ActiveStoreTest, UnregisteredStoreWithNothingActiveIsRegisteredUnderAFreshOwnedAddress) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    // Counted before the call, so the checks below measure only what setStore adds, whatever the
    // storage held at the start.
    const int blobs = static_cast<int>(storage.items().size());
    ASSERT_TRUE(runTask(holder().setStore(store)));

    const auto active = registry()->activeAddress();
    ASSERT_TRUE(active);
    EXPECT_EQ(registry()->storeFor(*active), store);
    // The lowest bit of the last namespace byte tells the kind: a final byte of 0x3B gives 1 and
    // passes, 0x3A gives 0 and fails.
    EXPECT_EQ(active->namespaceId[31] & 1, 1) << "an owned namespace";
    EXPECT_TRUE(runTask(keystore->hasKeyMaterial(*active)));
    EXPECT_EQ(static_cast<int>(storage.items().size()), blobs + 1);

    // Set again: the same store is registered and active, nothing new is minted.
    ASSERT_TRUE(runTask(holder().setStore(store)));
    // One address and an unchanged blob count show that the second call recognised the store;
    // another mint would leave two addresses and blobs + 2.
    EXPECT_EQ(registry()->addresses().size(), 1u);
    EXPECT_EQ(static_cast<int>(storage.items().size()), blobs + 1);
}

}  // namespace
}  // namespace tambrel::recovery
