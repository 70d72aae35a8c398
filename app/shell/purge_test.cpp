/*
 * Tests the purge that clears leftover tokens from secure storage when the preferences show a
 * fresh install. The fixture fills an in-memory keyring, opens a preference store on an in-memory
 * file system, runs the purge and records the forgotten keys and the log lines. The tests then
 * check three things together: what is left in the keyring, whether "keychain_install_stamp" was
 * set, and where a failing purge stopped. Each test must call open() before purge(), which uses
 * the store.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/log.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/wizmode_gate.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "shell/shell_boot_steps.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using testing::runTask;

// Joins the three key lists the purge covers by name. Keys bound to another host are not among
// them and have a test of their own.
std::vector<std::string> allPurgedKeys() {
    std::vector<std::string> keys(kIntegrationTokenKeys.begin(), kIntegrationTokenKeys.end());
    for (const auto& k : tallowquillSecureStorageKeys()) keys.push_back(k);
    keys.insert(keys.end(), kDiscordTokenKeys.begin(), kDiscordTokenKeys.end());
    return keys;
}

// Each test starts with 27 stored items: the 26 purged keys and one "willow.kp." entry that has to
// survive. A count of 1 therefore means a full purge, and 27 means nothing was deleted.
class FreshInstallPurge : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is global, so the earlier one is kept and put back in TearDown; otherwise later
        // log lines would go to a fixture that no longer exists.
        m_previous = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
        for (const auto& key : allPurgedKeys()) runTask(storage.write(key, "secret"));
        runTask(storage.write("willow.kp.abc", "kept"));
    }
    void TearDown() override { setConsoleSink(m_previous); }

    // An empty text writes no file at all, so the store opens on a missing path, which stands for
    // a fresh install. Any other text becomes the file's content.
    void open(const std::string& json) {
        if (!json.empty()) {
            fs.set_contents("/p/preferences.json", base::Bytes(json.begin(), json.end()));
        }
        store = runTask(PreferenceStore::open(QStringLiteral("/p/preferences.json"), &fs));
    }

    void purge() {
        runTask(purgeIntegrationTokensOnFreshInstall(
            *store, storage, [this](const std::string& key) { forgotten.push_back(key); },
            furtherPurgeSteps(storage)));
    }

    tambrel::testing::MemoryFileSystem fs;
    std::unique_ptr<PreferenceStore> store;
    MemorySecureStorage storage;
    std::vector<std::string> forgotten;
    std::vector<std::string> lines;

private:
    ConsoleSink m_previous;
};

TEST_F(FreshInstallPurge, AnEmptyPreferenceFileDeletesEveryTokenThenStamps) {
    // Pins the size of the joined lists. Adding a key to one of them changes this number and the
    // 27 expected in the tests below.
    EXPECT_EQ(allPurgedKeys().size(), 26u);
    open("");
    purge();
    EXPECT_EQ(storage.items().size(), 1u);  // only the key blob stays
    EXPECT_TRUE(storage.items().count("willow.kp.abc"));
    // Only the integration token keys reach the forget callback, in list order; the tallowquill
    // and Discord keys are deleted without it.
    EXPECT_EQ(forgotten,
              std::vector<std::string>(kIntegrationTokenKeys.begin(), kIntegrationTokenKeys.end()));
    EXPECT_EQ(store->getBool("keychain_install_stamp"), true);

    // A second start deletes nothing.
    runTask(storage.write("pk_api_token", "new"));
    purge();
    EXPECT_TRUE(storage.items().count("pk_api_token"));
}

TEST_F(FreshInstallPurge, TokensDeveloperServersGaveGoWithTheRest) {
    // These two come on top of the 27 items, so the purge has to bring 29 down to 1.
    const std::vector<std::string> bound = {
        hostBoundKey("pk_tokens_by_address", "http://127.0.0.1:8085/v2", "https://pk.test/v2"),
        hostBoundKey("tallowquill.mossvane.oauth.access_token", "http://127.0.0.1:18120/mossvane",
                     "https://api.mossvane.test")};
    for (const auto& key : bound) runTask(storage.write(key, "secret"));
    open("");
    purge();
    EXPECT_EQ(storage.items().size(), 1u);
    EXPECT_TRUE(storage.items().count("willow.kp.abc"));
}

// Each deletion asks the keyring on its own, so the keys that are not stored are passed over;
// the in-memory copies are still forgotten, all of them.
TEST_F(FreshInstallPurge, OnlyTheStoredKeysAreDeleted) {
    // The loop below removes the other 23 of the 26 keys, leaving three to delete.
    const std::vector<std::string> left = {
        "sp_api_token", "tallowquill.upstream.oauth.granted_scope", "discord.oauth.user_id"};
    for (const auto& key : allPurgedKeys()) {
        if (std::ranges::find(left, key) == left.end()) runTask(storage.remove(key));
    }
    // Taken after the removals above, so the difference counts the purge alone: three deletions,
    // and none for the 23 absent keys.
    const int writesBefore = storage.writeCount();
    open("");
    purge();
    EXPECT_EQ(storage.writeCount() - writesBefore, 3);
    EXPECT_EQ(storage.items().size(), 1u);
    EXPECT_TRUE(storage.items().count("willow.kp.abc"));
    EXPECT_EQ(forgotten,
              std::vector<std::string>(kIntegrationTokenKeys.begin(), kIntegrationTokenKeys.end()));
    EXPECT_EQ(store->getBool("keychain_install_stamp"), true);
}

// A store that cannot even list its keys fails at the first deletion, as a store that lists
// them and refuses the deletion does.
TEST_F(FreshInstallPurge, AStoreThatCannotBeReachedStopsAtTheFirstKey) {
    open("");
    storage.setAvailable(false);
    purge();
    EXPECT_FALSE(store->contains("keychain_install_stamp"));
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 is a prefix check: the tag and the key are pinned, the error text
    // after them is not.
    EXPECT_EQ(
        lines.front().rfind("[IntegrationTokenStore] fresh-install purge pk_api_token failed: ", 0),
        0u)
        << lines.front();
    // A key whose deletion failed is not forgotten in memory either.
    EXPECT_TRUE(forgotten.empty());
    storage.setAvailable(true);
    EXPECT_EQ(storage.items().size(), 27u);
}

TEST_F(FreshInstallPurge, AFileWithKeysButNoStampIsStampedWithoutPurging) {
    // One unrelated key is enough to mark the install as already in use: the tokens stay, and the
    // stamp is set so that later starts find it.
    open(R"({"theme_mode":"dark"})");
    purge();
    EXPECT_EQ(storage.items().size(), 27u);
    EXPECT_EQ(store->getBool("keychain_install_stamp"), true);
}

TEST_F(FreshInstallPurge, AFailedDeletionStopsAndLeavesTheStampUnset) {
    open("");
    // The keys can still be read here but not deleted, which is the other way to fail at the first
    // key.
    storage.setReadOnly(true);
    purge();
    EXPECT_FALSE(store->contains("keychain_install_stamp"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(
        lines.front().rfind("[IntegrationTokenStore] fresh-install purge pk_api_token failed: ", 0),
        0u)
        << lines.front();
    EXPECT_EQ(lines.size(), 1u);  // it stopped at the first key
}

TEST_F(FreshInstallPurge, AFailedFurtherStepLeavesTheStampUnset) {
    open("");
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // error surfaces when the step is awaited and not when it is called.
    std::vector<PurgeStep> steps = {[](const StoredKeys&) -> QCoro::Task<void> {
        throw std::runtime_error("keyring locked");
        co_return;
    }};
    runTask(purgeIntegrationTokensOnFreshInstall(*store, storage, {}, steps));
    EXPECT_FALSE(store->contains("keychain_install_stamp"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(
        lines.back(),
        "[IntegrationTokenStore] fresh-install purge failed: std::runtime_error: keyring locked");
}

}  // namespace
}  // namespace tambrel::shell
