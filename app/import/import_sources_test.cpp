/*
 * Checks the time and token providers through a real container over in-memory preferences and an
 * in-memory keyring. The tests write values, then run a provider's future to its end with runTask
 * and compare the result. Token tests must first put an IntegrationSecrets into
 * integrationSecretsProvider, as the fixture does not. Expected times are one instant throughout:
 * 2024-05-01T10:00:00Z is 1714557600000 milliseconds since the epoch.
 */
#include "import/import_sources.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "export/preferences_restore.h"
#include "import/service_imports.h"
#include "online/integration_secrets.h"
#include "pluralkit/pk_tokens.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using tambrel::testing::runTask;

// Members are destroyed in reverse order, so the container goes first, while the preferences,
// keyring and clock that its secrets were built from still exist. Keep it declared last.
class ImportSourceTimes : public ::testing::Test {
protected:
    ImportSourceTimes() {
        // The preferences are opened before prefs.get() hands their store to the container's
        // override.
        prefs.open();
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get())});
    }
    ~ImportSourceTimes() override { prefs.flush(); }

    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage keyring;
    std::unique_ptr<state::Container> container;
};

TEST_F(ImportSourceTimes, LastImportsReadOnlyTheirOwnKeyAndOnlyDateTimes) {
    // The key is present but holds no date-time, which must read as none and not fail the future.
    runTask(prefs->setString("amp_last_import", "not a time"));
    runTask(prefs->setString("portable_last_import_pluralstar", "2024-05-01T10:00:00Z"));
    EXPECT_EQ(runTask(container->future(ampLastImportTimeProvider)), std::nullopt);
    EXPECT_EQ(runTask(container->future(portableLastImportTimeProvider("pluralstar"))),
              1714557600000);
    // Only the pluralstar key was written, so a value here would mean the family mixes up its
    // keys.
    EXPECT_EQ(runTask(container->future(portableLastImportTimeProvider("octocon"))), std::nullopt);
}

TEST_F(ImportSourceTimes, TheFloralityKeyComesFromTheTokenStore) {
    EXPECT_EQ(runTask(container->future(florApiTokenProvider)), std::nullopt);  // not open yet
    runTask(keyring.write("flor_api_token", "flor-key"));
    container->notifier(online::integrationSecretsProvider)
        .set(std::make_shared<online::IntegrationSecrets>(keyring, *prefs, clock,
                                                          "https://sync.test/projection"));
    // The first read already ended in none, and storedToken does not watch the secrets, so the
    // provider has to be told to run again.
    container->invalidate(florApiTokenProvider);
    EXPECT_EQ(runTask(container->future(florApiTokenProvider)), "flor-key");
    keyring.setUnreadable("flor_api_token", true);
    // A new instance over the same keyring, so the answer cannot come from anything the first one
    // had already read.
    container->notifier(online::integrationSecretsProvider)
        .set(std::make_shared<online::IntegrationSecrets>(keyring, *prefs, clock,
                                                          "https://sync.test/projection"));
    container->invalidate(florApiTokenProvider);
    EXPECT_EQ(runTask(container->future(florApiTokenProvider)), std::nullopt);
}

TEST_F(ImportSourceTimes, EachDisconnectForgetsItsOwnTokenAndTimeOnly) {
    container->notifier(online::integrationSecretsProvider)
        .set(std::make_shared<online::IntegrationSecrets>(keyring, *prefs, clock,
                                                          "https://sync.test/projection"));
    // These lambdas ask the container again on each call, so the checks after a disconnect see
    // what the providers give then and not a value saved earlier.
    const auto sp = [&] { return runTask(container->future(spApiTokenProvider)); };
    const auto flor = [&] { return runTask(container->future(florApiTokenProvider)); };
    const auto spTime = [&] { return runTask(container->future(lastSyncTimeProvider)); };
    const auto florTime = [&] { return runTask(container->future(florLastSyncTimeProvider)); };
    const auto star = [&] {
        return runTask(container->future(portableLastImportTimeProvider("pluralstar")));
    };
    const auto secrets = container->read(online::integrationSecretsProvider);
    runTask(secrets->tokens.write("sp_api_token", "sp-key"));
    runTask(secrets->tokens.write("flor_api_token", "flor-key"));
    for (const char* key : {"sp_last_sync", "flor_last_sync", "portable_last_import_pluralstar"}) {
        runTask(prefs->setString(key, "2024-05-01T10:00:00Z"));
    }
    // The later checks for none mean something only if values were there before, so a mismatch
    // ends the test. Reading them now also lets a stale value show up after the disconnect.
    ASSERT_EQ(sp(), "sp-key");
    ASSERT_EQ(florTime(), 1714557600000);

    runTask(disconnectSimplyPlural(*container));
    EXPECT_EQ(sp(), std::nullopt);
    EXPECT_EQ(spTime(), std::nullopt);
    EXPECT_EQ(flor(), "flor-key");
    EXPECT_EQ(florTime(), 1714557600000);

    runTask(disconnectFlorality(*container));
    EXPECT_EQ(flor(), std::nullopt);
    EXPECT_EQ(florTime(), std::nullopt);
    // The portable time has outlasted both disconnects; only forgetPortableImport below removes
    // it.
    EXPECT_EQ(star(), 1714557600000);

    runTask(forgetPortableImport(*container, "pluralstar"));
    EXPECT_EQ(star(), std::nullopt);
}

// A backup's last pull times replace the ones read before it was restored.
TEST_F(ImportSourceTimes, RestoredPullTimesAreReadAgain) {
    const struct {
        const char* name;
        const state::AsyncProvider<std::optional<int64_t>>* provider;
    } cases[] = {{"Simply Plural", &lastSyncTimeProvider},
                 {"PluralKit", &pluralkit::pkLastSyncTimeProvider}};
    // Reading before the restore makes the providers hold none, so the second loop shows that they
    // were read again and did not merely run for the first time.
    for (const auto& c : cases) {
        EXPECT_EQ(runTask(container->future(*c.provider)), std::nullopt) << c.name;
    }
    // The adjacent raw strings join into one JSON text. The envelope calls the time spLastSyncAt
    // while lastSyncTimeProvider reads sp_last_sync, so the restore has to carry one over to the
    // other.
    const Json envelope = Json::parse(
        R"({"format":"tambrel","appState":{"version":1,"preferences":{)"
        R"("spLastSyncAt":"2024-05-01T10:00:00Z","pkLastSyncAt":"2024-05-01T10:00:00Z"}}})");
    (void)runTask(exporting::restoreAppState(*container, envelope));
    for (const auto& c : cases) {
        // Nothing is invalidated by hand in this test; lastSyncTimeProvider runs again through its
        // watch on preferencesRestoredProvider.
        EXPECT_EQ(runTask(container->future(*c.provider)), 1714557600000) << c.name;
    }
}

}  // namespace
}  // namespace tambrel::importing
