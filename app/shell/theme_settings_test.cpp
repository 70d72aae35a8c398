/*
 * Runs the look settings, the start-up steps around them and the wizmode overrides against a
 * preferences store kept in memory. Apart from the origin checks, a test opens the store with
 * chosen JSON, drives a migration, a setter or boot steps to their end through runTask, then
 * compares two sides: what the state container reads and what the store holds. Boot-step tests
 * move the store into a BootContext and from then on reach it there; the others lend the container
 * a raw pointer through preferenceStoreProvider.
 */
#include "shell/theme_settings.h"

#include <gtest/gtest.h>

#include "base/file_system.h"
#include "core/perf_spans.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "devmode/perf_hud.h"
#include "images/image_store_providers.h"
#include "pluralkit/pk_tokens.h"
#include "shell/shell_boot_steps.h"
#include "shell/subsystem_steps.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using testing::runTask;

// An open preferences file in memory, with the given keys already stored.
class PreferencesFixture : public ::testing::Test {
protected:
    // The default "{}" writes no file, so the store then opens on a path that was never filled. A
    // later call replaces the store, which lets one test run through several JSON texts; passing
    // "{}" then would leave the earlier file in place.
    void open(const std::string& json = "{}") {
        const QString path = QStringLiteral("/prefs/preferences.json");
        if (json != "{}")
            fs.set_contents(path.toStdString(), base::Bytes(json.begin(), json.end()));
        store = runTask(PreferenceStore::open(path, &fs));
    }
    // Reads the fixture's own store, so it must not be called once a test has moved that store
    // into a BootContext.
    std::optional<std::string> text(const std::string& key) { return store->getString(key); }

    // The store is given a raw pointer to this file system. Members are destroyed in reverse order
    // of declaration, so fs has to stay above store to outlive it.
    tambrel::testing::MemoryFileSystem fs;
    std::unique_ptr<PreferenceStore> store;
};

// One row of the migration table. The name becomes part of the test's name, so it must be unique
// and hold only letters, digits or underscores.
struct MigrationCase {
    const char* name;
    const char* stored;
    std::optional<std::string> profilesAfter;  // none: "theme_profiles" stays absent
    // Only the key's absence afterwards is compared, so a row that never had the key also says
    // true.
    bool oldKeyRemoved;
};

class HighContrastMigration : public PreferencesFixture,
                              public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(HighContrastMigration, MovesTheOlderAccentIntoTheProfiles) {
    const MigrationCase& c = GetParam();
    open(c.stored);
    const auto unsaved = runTask(migrateHighContrastAccentPreference(*store));
    // A value here would mean that the profiles could not be written; it is also none when there
    // was nothing to migrate.
    EXPECT_FALSE(unsaved);
    EXPECT_EQ(text("theme_profiles"), c.profilesAfter);
    EXPECT_EQ(!store->contains("high_contrast_accent"), c.oldKeyRemoved);
}

// In the eight-digit row "80123456" loses its leading pair 80, and both high-contrast slots get
// "#123456". An unreadable colour still writes a profiles text, an empty one, whereas the last row
// leaves the key absent. Where profiles exist already, their text "{}" must stay as it is,
// character for character, while the older key goes all the same.
INSTANTIATE_TEST_SUITE_P(
    Table, HighContrastMigration,
    ::testing::Values(
        MigrationCase{
            "HashAndSixDigits", R"({"high_contrast_accent":"#123456"})",
            R"({"version":1,"profiles":{"hc_light":{"colors":{"accent":"#123456"}},"hc_dark":{"colors":{"accent":"#123456"}}}})",
            true},
        MigrationCase{
            "EightDigitsDropTheAlpha", R"({"high_contrast_accent":"80123456"})",
            R"({"version":1,"profiles":{"hc_light":{"colors":{"accent":"#123456"}},"hc_dark":{"colors":{"accent":"#123456"}}}})",
            true},
        MigrationCase{"ColourNameGivesEmptyProfiles", R"({"high_contrast_accent":"gold"})",
                      R"({"version":1,"profiles":{}})", true},
        MigrationCase{"ExistingProfilesWin",
                      R"({"high_contrast_accent":"#123456","theme_profiles":"{}"})", "{}", true},
        MigrationCase{"NothingToMigrate", R"({"theme_mode":"dark"})", std::nullopt, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(PreferencesFixture, LookSettingsLoadBeforeTheFirstFrame) {
    open(R"({"dark_look":"oled","theme_mode":"dark","high_contrast_accent":"#123456",)"
         R"("front_confirmation":false})");
    ShellHooks hooks;
    addShellBootSteps(hooks);
    BootContext ctx;
    // From here the fixture's store is null; later checks go through ctx.preferences.
    ctx.preferences = std::move(store);
    // The order matters: this step makes ctx.container, which is dereferenced below, and the next
    // one loads the settings that are then read without waiting.
    runTask((*hooks.bootStep(BootStep::CreateStateContainer))(ctx));
    runTask((*hooks.bootStep(BootStep::LoadLookSettings))(ctx));
    state::Container& c = *ctx.container;
    // Read at once, without waiting: the loads have ended.
    EXPECT_EQ(c.read(darkLookProvider), DarkLook::Oled);
    EXPECT_FALSE(c.read(frontConfirmationProvider));
    const ThemeSettings settings = readThemeSettings(c);
    EXPECT_EQ(settings.darkLook, DarkLook::Oled);
    // The file held only the older accent key, so finding its colour in a profile shows that the
    // migration ran during these steps and that the profiles holder saw its result.
    EXPECT_EQ(
        settings.profiles.profileFor(ThemeSlot::HighContrastDark).color(ThemeColorRole::Accent),
        0xFF123456u);
    EXPECT_FALSE(ctx.preferences->contains("high_contrast_accent"));
}

// The container start-up makes feeds the performance recorder: every provider update is
// counted by name while it runs, and the rooms below it find it to time their work.
TEST_F(PreferencesFixture, TheContainerFeedsThePerformanceRecorder) {
    open();
    ShellHooks hooks;
    addShellBootSteps(hooks);
    BootContext ctx;
    ctx.preferences = std::move(store);
    // The recorder must be in the context before the container is created, because the container
    // is expected to hand out this same object. Its pointer comes from ctx.preferences since store
    // was emptied by the move.
    ctx.perfHud = std::make_shared<devmode::PerfHud>(ctx.preferences.get());
    runTask(ctx.perfHud->setEnabled(true, false));
    runTask((*hooks.bootStep(BootStep::CreateStateContainer))(ctx));
    state::Container& c = *ctx.container;
    EXPECT_EQ(c.read(spanRecorderProvider).get(), ctx.perfHud.get());
    (void)c.read(pluralkit::pkTokenMapVersionProvider);
    c.notifier(pluralkit::pkTokenMapVersionProvider).bump();
    c.notifier(pluralkit::pkTokenMapVersionProvider).bump();
    // Only the provider's name is looked for, so the layout of the report may change freely; the
    // report is printed when the name is missing.
    EXPECT_NE(ctx.perfHud->report().find("pkTokenMapVersionProvider"), std::string::npos)
        << ctx.perfHud->report();
    runTask(ctx.perfHud->setEnabled(false, false));
}

// The pictures the warm-up step began loading are the ones the container's screens read: one
// set of stores, owned by start-up, not a second copy of the same folder.
TEST_F(PreferencesFixture, TheContainerReadsThePictureStoresStartUpWarmed) {
    open();
    ShellHooks hooks;
    addShellBootSteps(hooks);
    addSubsystemSteps(hooks);
    BootContext ctx;
    ctx.preferences = std::move(store);
    // Warming comes first here, so the stores already exist when the container is created and can
    // be passed on to it.
    runTask((*hooks.bootStep(BootStep::WarmImageStore))(ctx));
    // Stops the test at once, as two empty values could otherwise compare equal below.
    ASSERT_TRUE(ctx.imageStores);
    runTask((*hooks.bootStep(BootStep::CreateStateContainer))(ctx));
    EXPECT_EQ(ctx.container->read(images::imageStoreRegistryProvider), ctx.imageStores);
}

TEST_F(PreferencesFixture, UpdatingASlotWritesOnlyRealChanges) {
    open();
    // The container borrows the store. Being a local, it is destroyed before the fixture's
    // members, so the pointer stays valid for its whole life.
    state::Container c({preferenceStoreProvider.overrideWithValue(store.get())});
    // Builds a change that keeps the rest of the slot's profile and replaces only the accent.
    const auto setAccent = [](Argb color) {
        return
            [color](const ThemeProfile& p) { return p.withColor(ThemeColorRole::Accent, color); };
    };
    runTask(updateThemeSlot(c, ThemeSlot::Dark, setAccent(0xFFCDA84C)));
    EXPECT_EQ(text("theme_profiles"),
              R"({"version":1,"profiles":{"dark":{"colors":{"accent":"#cda84c"}}}})");
    // The same colour again writes nothing (the file is changed behind the holder's back to see).
    ASSERT_TRUE(runTask(store->setString("theme_profiles", "sentinel")));
    runTask(updateThemeSlot(c, ThemeSlot::Dark, setAccent(0xFFCDA84C)));
    EXPECT_EQ(text("theme_profiles"), "sentinel");
    // Resetting the slot removes it.
    runTask(
        updateThemeSlot(c, ThemeSlot::Dark, [](const ThemeProfile&) { return ThemeProfile(); }));
    // The change starts from the profiles in the holder's state, not from the file. There the dark
    // slot still had its accent, so the empty result is a real difference and the write replaces
    // the sentinel text.
    EXPECT_EQ(text("theme_profiles"), R"({"version":1,"profiles":{}})");
}

TEST_F(PreferencesFixture, LookSettersChangeTheStateAndTheirKeys) {
    open(R"({"font_family":"Inter","emoji_font_family":"noto"})");
    state::Container c({preferenceStoreProvider.overrideWithValue(store.get())});
    // Both loads must end before the plain read below, which does not wait and is meant to see the
    // stored family.
    runTask(c.notifier(fontFamilyProvider).waitLoaded());
    runTask(c.notifier(emojiFontFamilyProvider).waitLoaded());
    EXPECT_EQ(c.read(fontFamilyProvider), std::optional<std::string>("Inter"));

    runTask(setThemeMode(c, ThemeMode::Light));
    runTask(setDarkLook(c, DarkLook::Navy));
    runTask(setHighContrastEnabled(c, true));
    runTask(setFontFamily(c, "OpenDyslexic"));
    EXPECT_EQ(c.read(themeModeProvider), ThemeMode::Light);
    EXPECT_EQ(c.read(darkLookProvider), DarkLook::Navy);
    EXPECT_TRUE(c.read(highContrastEnabledProvider));
    EXPECT_EQ(c.read(fontFamilyProvider), std::optional<std::string>("OpenDyslexic"));
    EXPECT_EQ(text("theme_mode"), "light");
    EXPECT_EQ(text("dark_look"), "navy");
    // This setting is stored as a JSON boolean, unlike the mode and the dark look, which are
    // stored as words.
    EXPECT_EQ(store->getBool("high_contrast_enabled"), true);
    EXPECT_EQ(text("font_family"), "OpenDyslexic");

    // The platform font is no stored choice: the keys go.
    runTask(setFontFamily(c, std::nullopt));
    // No emoji family was set in this test, so this removes the one that came from the file.
    runTask(setEmojiFontFamily(c, std::nullopt));
    EXPECT_EQ(c.read(fontFamilyProvider), std::nullopt);
    EXPECT_EQ(c.read(emojiFontFamilyProvider), std::nullopt);
    EXPECT_FALSE(store->contains("font_family"));
    EXPECT_FALSE(store->contains("emoji_font_family"));
}

TEST_F(PreferencesFixture, EachStartOfTheRootViewIsCounted) {
    open();
    runTask(countAppSession(*store));
    // A missing counter counts as zero: the first call stores 1 and the next one 2.
    EXPECT_EQ(store->getInt("app_session_count"), 1);
    runTask(countAppSession(*store));
    EXPECT_EQ(store->getInt("app_session_count"), 2);
}

TEST(OwnOrigins, MatchOnlyOurDomainsOverHttps) {
    EXPECT_TRUE(isOwnOrigin("https://tambrel.app/v1/sync"));
    // Several subdomain labels and a port are allowed: "sync." and "eu." each match the repeated
    // group of the pattern, ":8443" the optional port.
    EXPECT_TRUE(isOwnOrigin("https://sync.eu.tambrel.app:8443/x"));
    EXPECT_TRUE(isOwnOrigin("https://img.mossvane.app/a.png"));
    EXPECT_FALSE(isOwnOrigin("http://tambrel.app/v1"));
    // The dot of the domain is escaped in the pattern, so another character in its place does not
    // match.
    EXPECT_FALSE(isOwnOrigin("https://tambrelxapp/v1"));
    // After the domain only a port or the slash may follow; a longer host name that merely begins
    // with ours is refused.
    EXPECT_FALSE(isOwnOrigin("https://tambrel.app.evil.example/"));
    EXPECT_EQ(ownOriginPatterns().front(), "^https://([a-z0-9-]+\\.)*tambrel\\.app(:\\d+)?/");
}

TEST_F(PreferencesFixture, WizmodeOverridesAreReadOnceAndWearablePublishingGoesOn) {
    open(
        R"({"wizmode_unlocked":true,)"
        R"("wizmode.pk_base_url_override":" https://pk.test/ ","wizmode.vault_base_url_override":"  ",)"
        R"("wizmode.wake_base_url_override":5})");
    bool publishing = false;
    // The callback has already run when the call returns, so the flag can be checked at once.
    const WizmodeOverrides overrides =
        loadWizmodeOverrides(*store, [&](bool on) { publishing = on; });
    EXPECT_TRUE(publishing);
    // Spaces around the address and the slash at its end are cut off. A text of spaces only, a
    // number and an absent key each give no override.
    EXPECT_EQ(overrides.pluralKitBaseUrl, "https://pk.test");
    EXPECT_FALSE(overrides.vaultBaseUrl);
    EXPECT_FALSE(overrides.wakeBaseUrl);
    EXPECT_FALSE(overrides.mossvaneBaseUrl);
}

TEST_F(PreferencesFixture, WizmodeOverridesNeedTheUnlockAndASecureAddress) {
    struct Case {
        const char* prefs;
        std::optional<std::string> pk;
    };
    const Case cases[] = {
        {R"({"wizmode.pk_base_url_override":"https://pk.test/v2"})", std::nullopt},
        {R"({"wizmode_unlocked":false,"wizmode.pk_base_url_override":"https://pk.test/v2"})",
         std::nullopt},
        {R"({"wizmode_unlocked":true,"wizmode.pk_base_url_override":"http://pk.test/v2"})",
         std::nullopt},
        {R"({"wizmode_unlocked":true,"wizmode.pk_base_url_override":"http://127.0.0.1:8085/v2/"})",
         "http://127.0.0.1:8085/v2"},
    };
    for (const Case& c : cases) {
        // Each row gets a freshly opened store, so no key carries over from the row before.
        open(c.prefs);
        EXPECT_EQ(loadWizmodeOverrides(*store).pluralKitBaseUrl, c.pk) << c.prefs;
    }
}

}  // namespace
}  // namespace tambrel::shell
