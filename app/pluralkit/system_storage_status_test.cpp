/*
 * Checks through the bound listeners alone, with no direct call to report, that a system's storage
 * mode appears when it becomes active and follows its cloud sync setting.
 */
#include "pluralkit/system_storage_status.h"

#include <gtest/gtest.h>

#include "history/history_test_support.h"
#include "online/sync_status.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {
namespace {

using online::SyncSystemStorageMode;

class SystemStorageStatusTest : public history::testing::HistoryFixture {
protected:
    // An empty result means no entry at all, which keeps an unreported system apart from a
    // localOnly one.
    std::optional<SyncSystemStorageMode> modeOf(const graph::WillowAddress& address) {
        const auto& systems = container->read(online::syncStatusRegistryProvider).systems;
        const auto it = systems.find(address.key());
        if (it == systems.end()) return std::nullopt;
        return it->second.mode;
    }
};

TEST_F(SystemStorageStatusTest, TheActiveSystemsEntryFollowsItsCloudSync) {
    const auto local = systems::testing::address(1);
    const auto mirrored = systems::testing::address(2);
    const auto subscriptions = SystemStorageStatusBinder::bind(*container);
    // The address listener fires at once on binding, but with no active system it must write
    // nothing.
    EXPECT_TRUE(container->read(online::syncStatusRegistryProvider).systems.empty());

    load(local);
    // The switch of address alone triggers the report; this system was loaded without a cloud sync
    // setting, so localOnly is expected.
    registry().setActive(local);
    EXPECT_EQ(modeOf(local), SyncSystemStorageMode::localOnly);

    systems::SystemRegistryEntry synced;
    synced.cloudSyncEnabled = true;
    load(mirrored, systems::testing::storeWith(), synced);
    registry().setActive(mirrored);
    EXPECT_EQ(modeOf(mirrored), SyncSystemStorageMode::mirrored);
    // The entry of the system left stays as it was; provider rows are not touched.
    EXPECT_EQ(modeOf(local), SyncSystemStorageMode::localOnly);
    EXPECT_TRUE(container->read(online::syncStatusRegistryProvider).statuses.empty());
}

}  // namespace
}  // namespace tambrel::pluralkit
