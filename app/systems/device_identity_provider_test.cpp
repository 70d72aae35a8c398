/*
 * Checks that two containers sharing one preference store see the same device id, and that a
 * container without preferences reports "unknown".
 */
#include "systems/device_identity_provider.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <memory>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "testing/run_task.h"

namespace tambrel::systems {
namespace {

using tambrel::testing::runTask;

TEST(DeviceIdentityProvider, TheIdIsKeptInThePreferencesAndReadBackByTheNextRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::unique_ptr<PreferenceStore> preferences =
        runTask(PreferenceStore::open(dir.path() + "/prefs.json"));
    std::string first;
    {
        // The inner scope ends the first container, so the second one has to build its own
        // identity and can find the id only in the store, which stays open throughout.
        state::Container container({preferenceStoreProvider.overrideWithValue(preferences.get())});
        first = runTask(container.read(deviceIdentityProvider)->currentDeviceId());
    }
    EXPECT_EQ(first.size(), 12u);
    EXPECT_EQ(preferences->getString(graph::kDeviceIdPreferenceKey), first);

    state::Container next({preferenceStoreProvider.overrideWithValue(preferences.get())});
    EXPECT_EQ(runTask(next.read(deviceIdentityProvider)->currentDeviceId()), first);
}

TEST(DeviceIdentityProvider, WithoutPreferencesTheDeviceIsUnknown) {
    // Without a store override buildDeviceIdentity works with a null store, so no id can be read
    // or kept.
    state::Container container;
    auto identity = container.read(deviceIdentityProvider);
    EXPECT_EQ(runTask(identity->deviceIdOrUnknown()), "unknown");
    // The "unknown" fallback must not be cached as though it were a real id.
    EXPECT_FALSE(identity->cached().has_value());
}

}  // namespace
}  // namespace tambrel::systems
