/*
 * Checks the backup access against in-memory preferences: an empty store, migration from the old
 * accent, and a restore that is read back.
 */
#include "shell/theme_profiles_backup.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_store.h"
#include "shell/theme_profiles.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using tambrel::testing::MemoryPreferences;
using tambrel::testing::runTask;

TEST(ThemeProfilesBackup, ReadsStoredOrMigratedProfilesAndRestoresThem) {
    const exporting::ThemeProfilesAccess access = themeProfilesBackupAccess();
    MemoryPreferences prefs;
    prefs.open();
    EXPECT_TRUE(ThemeProfiles::fromJson(access.read(*prefs)).isEmpty());

    prefs.open(R"({"high_contrast_accent":"#FF0000"})");
    const Json migrated = access.read(*prefs);
    EXPECT_FALSE(ThemeProfiles::fromJson(migrated).isEmpty());

    // A restored block is stored as the device's profiles, which a later read gives back.
    MemoryPreferences other;
    // Starts with undecodable profiles, so the final checks pass only if restore replaces them.
    other.open(R"({"theme_profiles":"not json"})");
    runTask(access.restore(*other, migrated));
    EXPECT_EQ(other->getString("theme_profiles"),
              encodeThemeProfiles(ThemeProfiles::fromJson(migrated)));
    // Holds because the migrated JSON is already normalised, so encoding and decoding it changes
    // nothing.
    EXPECT_EQ(access.read(*other), migrated);
}

}  // namespace
}  // namespace tambrel::shell
