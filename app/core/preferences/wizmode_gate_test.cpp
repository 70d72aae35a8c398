/*
 * Checks the override gate at three levels: address rules as a table of inputs, the unlock flag
 * together with a stored address in a preference store on an in-memory file system, and the secure
 * keys derived from base URLs. The address and key tests call pure functions; only the
 * UnlockedOverride tests need the fixture's store.
 */
#include "core/preferences/wizmode_gate.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_store.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel {
namespace {

using tambrel::testing::runTask;

struct UrlCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and must be unique in the table.
    const char* name;
    const char* text;
    // Expected even for a refused address, since checkOverrideUrl fills url before it judges the
    // scheme or host; only a blank text has none.
    std::optional<std::string> url;
    OverrideUrlProblem problem;
};

class OverrideUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OverrideUrls, AreNormalisedAndRefusedUnlessSecureOrLoopback) {
    const UrlCase& c = GetParam();
    const OverrideUrlCheck check = checkOverrideUrl(c.text);
    // Both fields are compared because neither is enough alone: a blank text and a good https
    // address share the problem None, and a refused address still has a url.
    EXPECT_EQ(check.url, c.url);
    EXPECT_EQ(check.problem, c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverrideUrls,
    ::testing::Values(
        UrlCase{"Blank", "   ", std::nullopt, OverrideUrlProblem::None},
        UrlCase{"HttpsTrimmedOneSlash", " https://pk.test/v2/ ", "https://pk.test/v2",
                OverrideUrlProblem::None},
        UrlCase{"TwoSlashesKeepOne", "https://pk.test//", "https://pk.test/",
                OverrideUrlProblem::None},
        UrlCase{"Wss", "wss://sync.test/wtp", "wss://sync.test/wtp", OverrideUrlProblem::None},
        UrlCase{"HttpLoopbackV4", "http://127.0.0.1:8085/v2", "http://127.0.0.1:8085/v2",
                OverrideUrlProblem::None},
        UrlCase{"HttpLocalhost", "http://localhost:18120/upstream",
                "http://localhost:18120/upstream", OverrideUrlProblem::None},
        UrlCase{"HttpLoopbackV6", "http://[::1]:9/x", "http://[::1]:9/x",
                OverrideUrlProblem::None},
        UrlCase{"WsLoopback", "ws://127.0.0.1:4242/wtp", "ws://127.0.0.1:4242/wtp",
                OverrideUrlProblem::None},
        UrlCase{"HttpElsewhere", "http://pk.test/v2", "http://pk.test/v2",
                OverrideUrlProblem::NotSecure},
        UrlCase{"HttpLoopbackLookalike", "http://127.0.0.1.evil.test/", "http://127.0.0.1.evil.test",
                OverrideUrlProblem::NotSecure},
        UrlCase{"HttpPrivateLan", "http://192.168.1.4:8085", "http://192.168.1.4:8085",
                OverrideUrlProblem::NotSecure},
        UrlCase{"NoScheme", "pk.test/v2", "pk.test/v2", OverrideUrlProblem::NotAUrl},
        UrlCase{"FileScheme", "file:///etc/passwd", "file:///etc/passwd",
                OverrideUrlProblem::NotAUrl},
        UrlCase{"FtpScheme", "ftp://pk.test", "ftp://pk.test", OverrideUrlProblem::WrongScheme},
        UrlCase{"Credentials", "https://me:pw@pk.test", "https://me:pw@pk.test",
                OverrideUrlProblem::HasCredentials}),
    [](const auto& row) { return std::string(row.param.name); });

class UnlockedOverride : public ::testing::Test {
protected:
    void SetUp() override {
        store = runTask(PreferenceStore::open(QStringLiteral("/support/preferences.json"), &fs));
    }
    // Declared before the store, which is given a pointer to it: members are destroyed in reverse
    // order, so the store goes first.
    tambrel::testing::MemoryFileSystem fs;
    std::unique_ptr<PreferenceStore> store;
};

// The address is stored once and stays the same; only the flag changes between the three reads, so
// the last result shows that the flag alone held it back.
TEST_F(UnlockedOverride, IsReadOnlyWhileDeveloperModeIsUnlocked) {
    const std::string key = "wizmode.pk_base_url_override";
    ASSERT_TRUE(runTask(store->setString(key, " https://pk.test/v2/ ")));
    EXPECT_EQ(unlockedOverride(*store, key), std::nullopt);
    // Puts a text under the flag's key, so the bool read meets the wrong type and must count as
    // locked.
    ASSERT_TRUE(runTask(store->setString(kWizmodeUnlockedKey, "yes")));
    EXPECT_EQ(unlockedOverride(*store, key), std::nullopt) << "a text is no unlock";
    ASSERT_TRUE(runTask(store->setBool(kWizmodeUnlockedKey, true)));
    EXPECT_EQ(unlockedOverride(*store, key), "https://pk.test/v2");
}

TEST_F(UnlockedOverride, AStoredPlainHttpAddressIsNeverUsed) {
    const std::string key = "wizmode.pk_base_url_override";
    ASSERT_TRUE(runTask(store->setBool(kWizmodeUnlockedKey, true)));
    // Goes straight into the store without checkOverrideUrl, so the refusal has to come from the
    // check made on reading.
    ASSERT_TRUE(runTask(store->setString(key, "http://pk.test/v2")));
    EXPECT_EQ(unlockedOverride(*store, key), std::nullopt);
    // Replaces the address under the same key with a bool while the gate stays unlocked, so only
    // the type of the value can be the cause.
    ASSERT_TRUE(runTask(store->setBool(key, true)));
    EXPECT_EQ(unlockedOverride(*store, key), std::nullopt) << "another type is no override";
}

// The comparison covers the whole base URL, not the host name alone: another path or scheme on the
// same host gets a bound key, and one trailing "/" makes no difference.
TEST(HostBoundKey, OnlyTheBuiltInHostKeepsTheKeyItself) {
    const std::string builtIn = "https://api.pk.test/v2";
    struct Case {
        const char* name;
        const char* baseUrl;
        std::string key;
    } cases[] = {
        {"the built-in host", "https://api.pk.test/v2", "pk_tokens_by_address"},
        {"the built-in host with a trailing slash", "https://api.pk.test/v2/",
         "pk_tokens_by_address"},
        {"a loopback test server", "http://127.0.0.1:8085/v2",
         "wizmode.host[http://127.0.0.1:8085/v2].pk_tokens_by_address"},
        {"the same host, another path", "https://api.pk.test/v3",
         "wizmode.host[https://api.pk.test/v3].pk_tokens_by_address"},
        {"the same host over plain http", "http://api.pk.test/v2",
         "wizmode.host[http://api.pk.test/v2].pk_tokens_by_address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hostBoundKey("pk_tokens_by_address", c.baseUrl, builtIn), c.key);
        // Ties the two functions together: the key stays bare exactly when isOtherHost says false.
        EXPECT_EQ(isOtherHost(c.baseUrl, builtIn), c.key != "pk_tokens_by_address");
    }
    // Every bound key shares the prefix, so one sweep finds them all.
    EXPECT_EQ(hostBoundKey("k", "https://other.test", builtIn).rfind(kHostBoundKeyPrefix, 0), 0U);
    // The base URL is part of the key, so two override servers cannot find each other's tokens.
    EXPECT_NE(hostBoundKey("k", "https://a.test", builtIn), hostBoundKey("k", "https://b.test", builtIn));
}

}  // namespace
}  // namespace tambrel
