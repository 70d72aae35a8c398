#include "import/import_sources.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "online/integration_secrets.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using tambrel::testing::runTask;

class ImportSourceTimes : public ::testing::Test {
protected:
    ImportSourceTimes() {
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
    runTask(prefs->setString("amp_last_import", "not a time"));
    runTask(prefs->setString("portable_last_import_pluralstar", "2024-05-01T10:00:00Z"));
    EXPECT_EQ(runTask(container->future(ampLastImportTimeProvider)), std::nullopt);
    EXPECT_EQ(runTask(container->future(portableLastImportTimeProvider("pluralstar"))),
              1714557600000);
    EXPECT_EQ(runTask(container->future(portableLastImportTimeProvider("octocon"))), std::nullopt);
}

TEST_F(ImportSourceTimes, TheFloralityKeyComesFromTheTokenStore) {
    EXPECT_EQ(runTask(container->future(florApiTokenProvider)), std::nullopt);  // not open yet
    runTask(keyring.write("flor_api_token", "flor-key"));
    container->notifier(online::integrationSecretsProvider)
        .set(std::make_shared<online::IntegrationSecrets>(keyring, *prefs, clock,
                                                          "https://sync.test/projection"));
    container->invalidate(florApiTokenProvider);
    EXPECT_EQ(runTask(container->future(florApiTokenProvider)), "flor-key");
    keyring.setUnreadable("flor_api_token", true);
    container->notifier(online::integrationSecretsProvider)
        .set(std::make_shared<online::IntegrationSecrets>(keyring, *prefs, clock,
                                                          "https://sync.test/projection"));
    container->invalidate(florApiTokenProvider);
    EXPECT_EQ(runTask(container->future(florApiTokenProvider)), std::nullopt);
}

}  // namespace
}  // namespace tambrel::importing
