#include "online/integration_token_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/preferences/wizmode_gate.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using tambrel::testing::runTask;

constexpr const char* kAddress = "ab:cd:o";
constexpr const char* kOther = "ef:01:o";

class IntegrationTokenStoreTest : public ::testing::Test {
protected:
    void SetUp() override { prefs.open(); }
    void TearDown() override { prefs.flush(); }

    IntegrationTokenStore& store() {
        if (!m_store) m_store = std::make_unique<IntegrationTokenStore>(secure, prefs.get());
        return *m_store;
    }
    void putSecure(const std::string& key, const std::string& value) {
        runTask(secure.write(key, value));
    }
    std::optional<std::string> secureValue(const std::string& key) {
        const auto it = secure.items().find(key);
        if (it == secure.items().end()) return std::nullopt;
        return it->second.value;
    }
    std::optional<std::string> slot(const std::string& name,
                                    std::optional<std::string> address = std::nullopt) {
        return runTask(store().readSlotValue(name, std::move(address)));
    }
    void apply(const std::string& name, const std::string& value,
               std::optional<std::string> address = std::nullopt) {
        runTask(store().applySlotValue(name, value, std::move(address)));
    }

    MemorySecureStorage secure;
    tambrel::testing::MemoryPreferences prefs;

private:
    std::unique_ptr<IntegrationTokenStore> m_store;
};

TEST_F(IntegrationTokenStoreTest, LegacyPreferencesMoveIntoSecureStorageOnce) {
    runTask(prefs->setString("sp_api_token", "old-sp"));
    runTask(prefs->setString("flor_api_token", "old-flor"));
    putSecure("sp_api_token", "kept-sp");

    EXPECT_EQ(runTask(store().read("sp_api_token")), "kept-sp");
    EXPECT_EQ(secureValue("flor_api_token"), "old-flor");
    EXPECT_FALSE(prefs->contains("sp_api_token"));
    EXPECT_FALSE(prefs->contains("flor_api_token"));
    // The moved value is served from memory: the keyring is not asked again.
    secure.setUnreadable("flor_api_token", true);
    EXPECT_EQ(runTask(store().readOrThrow("flor_api_token")), "old-flor");
    EXPECT_FALSE(store().unreadable());
}

TEST_F(IntegrationTokenStoreTest, AnUnreadableKeyringSetsTheFlagUntilAReadSucceeds) {
    putSecure("sp_api_token", "token");
    secure.setUnreadable("sp_api_token", true);
    EXPECT_THROW(runTask(store().readOrThrow("sp_api_token")), TokenStoreUnreadable);
    EXPECT_TRUE(store().unreadable());
    EXPECT_EQ(runTask(store().read("sp_api_token")), std::nullopt);
    // Nothing was overwritten.
    EXPECT_EQ(secureValue("sp_api_token"), "token");
    EXPECT_THROW(runTask(store().readSlotValue("sp", std::nullopt)), TokenStoreUnreadable);

    secure.setUnreadable("sp_api_token", false);
    EXPECT_EQ(runTask(store().readOrThrow("sp_api_token")), "token");
    EXPECT_FALSE(store().unreadable());
}

TEST_F(IntegrationTokenStoreTest, PluralKitTokensPerAddress) {
    // An empty value for an address without a token writes nothing.
    const int writes = secure.writeCount();
    apply("pk", "", kAddress);
    EXPECT_EQ(secure.writeCount(), writes);
    EXPECT_FALSE(secureValue("pk_tokens_by_address"));

    // A token for an address without a write-back choice stores "off" for it; a stored "on" stays.
    runTask(prefs->setString("pk_writeback_enabled_by_address", R"({"ef:01:o":true})"));
    apply("pk", "tok-a", kAddress);
    apply("pk", "tok-b", kOther);
    EXPECT_EQ(parseJson(*prefs->getString("pk_writeback_enabled_by_address")),
              parseJson(R"({"ef:01:o":true,"ab:cd:o":false})"));
    EXPECT_EQ(slot("pk", kAddress), "tok-a");
    EXPECT_EQ(slot("pk", kOther), "tok-b");
    EXPECT_EQ(slot("pk", "99:99:o"), std::nullopt);

    apply("pk", "", kAddress);
    EXPECT_EQ(parseJson(*secureValue("pk_tokens_by_address")), parseJson(R"({"ef:01:o":"tok-b"})"));
    // The last address's token gone: the key goes, not "{}".
    apply("pk", "", kOther);
    EXPECT_FALSE(secureValue("pk_tokens_by_address"));
    EXPECT_EQ(slot("pk", kOther), std::nullopt);
}

// PluralKit's clients talk to one host per process; only that host's tokens reach them, and
// the shared slot carries the built-in host's tokens whatever the clients use.
TEST_F(IntegrationTokenStoreTest, PluralKitTokensStayWithTheHostThatGaveThem) {
    const std::string builtIn = "https://api.pk.test/v2";
    const std::string developer = "http://127.0.0.1:8085/v2";
    apply("pk", "built-in-token", kAddress);  // from before any override, or another device
    const auto clientMap = [this] { return runTask(store().readPkTokenMap()); };

    store().setPkClientHost(builtIn, builtIn);
    EXPECT_TRUE(store().pkClientsUseBuiltInHost());
    EXPECT_EQ(clientMap(), parseJson(R"({"ab:cd:o":"built-in-token"})"));

    // An override: the clients find nothing, while the slot still carries the built-in token.
    store().setPkClientHost(developer, builtIn);
    EXPECT_FALSE(store().pkClientsUseBuiltInHost());
    EXPECT_EQ(clientMap(), Json::object());
    EXPECT_EQ(slot("pk", kAddress), "built-in-token");
    // A token entered under the override is kept for that host only.
    runTask(store().write(store().pkTokenMapKey(), R"({"ab:cd:o":"developer-token"})"));
    EXPECT_EQ(clientMap(), parseJson(R"({"ab:cd:o":"developer-token"})"));
    EXPECT_EQ(slot("pk", kAddress), "built-in-token");
    // A token arriving from another device belongs to the built-in host.
    apply("pk", "renewed-built-in", kAddress);
    EXPECT_EQ(clientMap(), parseJson(R"({"ab:cd:o":"developer-token"})"));

    // The override cleared (the next start): the built-in token is back.
    store().setPkClientHost(builtIn, builtIn);
    EXPECT_EQ(clientMap(), parseJson(R"({"ab:cd:o":"renewed-built-in"})"));
    EXPECT_EQ(parseJson(*secureValue(hostBoundKey("pk_tokens_by_address", developer, builtIn))),
              parseJson(R"({"ab:cd:o":"developer-token"})"));
}

TEST_F(IntegrationTokenStoreTest, OAuthSlots) {
    // Only an expiry: not connected.
    putSecure("discord.oauth.access_token_expires_at", "123");
    EXPECT_EQ(slot("discord"), std::nullopt);

    putSecure("discord.oauth.refresh_token", "r1");
    putSecure("discord.oauth.username", "ash");
    putSecure("discord.oauth.user_id", "42");
    EXPECT_EQ(slot("discord"), R"({"expiresAt":"123","refresh":"r1"})");
    // The same sign-in again: the names stay; the missing field goes.
    apply("discord", R"({"refresh":"r1","access":"a2"})");
    EXPECT_EQ(secureValue("discord.oauth.username"), "ash");
    EXPECT_EQ(secureValue("discord.oauth.access_token"), "a2");
    EXPECT_FALSE(secureValue("discord.oauth.access_token_expires_at"));
    // Another sign-in: the names of the old one go.
    apply("discord", R"({"refresh":"r2","access":"a3"})");
    EXPECT_FALSE(secureValue("discord.oauth.username"));
    EXPECT_FALSE(secureValue("discord.oauth.user_id"));
    apply("discord", "");
    EXPECT_EQ(slot("discord"), std::nullopt);

    // A companion-bot instance keeps its keys under its lower-case name.
    apply("tallowquill.mossVane", R"({"access":"t","scope":"read","account":"Choir"})");
    EXPECT_EQ(secureValue("tallowquill.mossvane.oauth.granted_scope"), "read");
    EXPECT_EQ(secure.items().at("tallowquill.mossvane.oauth.access_token").access.accessClass,
              SecureAccessClass::AfterFirstUnlockThisDevice);
    EXPECT_EQ(slot("tallowquill.mossVane"), R"({"access":"t","account":"Choir","scope":"read"})");
    EXPECT_EQ(slot("tallowquill.upstream"), std::nullopt);
    EXPECT_EQ(slot("tallowquill.MossVane"), std::nullopt);
}

TEST_F(IntegrationTokenStoreTest, PluralSyncSlot) {
    // Without a token nothing changes.
    runTask(prefs->setString("pluralsync_host", "old.example"));
    apply("pluralsync", R"({"jwt":"","host":"new.example"})");
    EXPECT_EQ(prefs->getString("pluralsync_host"), "old.example");

    putSecure("pluralsync_password", "pw");
    apply("pluralsync", R"({"jwt":"j1","host":"new.example","email":"a@b.c"})");
    // Another server: the password of the old one goes; the first token switches it on.
    EXPECT_FALSE(secureValue("pluralsync_password"));
    EXPECT_EQ(prefs->getBool("pluralsync_enabled"), true);
    EXPECT_EQ(slot("pluralsync"), R"({"email":"a@b.c","host":"new.example","jwt":"j1"})");

    // A later token does not switch it on again once the user switched it off.
    runTask(prefs->setBool("pluralsync_enabled", false));
    putSecure("pluralsync_password", "pw2");
    apply("pluralsync", R"({"jwt":"j2","host":"new.example","email":"a@b.c"})");
    EXPECT_EQ(prefs->getBool("pluralsync_enabled"), false);
    EXPECT_EQ(secureValue("pluralsync_password"), "pw2");

    apply("pluralsync", "");
    EXPECT_EQ(prefs->getBool("pluralsync_enabled"), false);
    EXPECT_FALSE(prefs->contains("pluralsync_email"));
    EXPECT_EQ(prefs->getString("pluralsync_host"), "new.example");
    EXPECT_FALSE(secureValue("pluralsync_jwt"));
    EXPECT_FALSE(secureValue("pluralsync_password"));
}

// A value received from another device is what the next read answers, also for a key that was
// read (and so kept in memory) before it came.
TEST_F(IntegrationTokenStoreTest, ReceivedValuesReplaceWhatWasReadBefore) {
    struct Case {
        const char* slot;
        const char* before;  // applied first, then each key read
        const char* after;
        std::vector<std::pair<std::string, std::optional<std::string>>> reads;
    };
    const Case cases[] = {
        {"pluralsync",
         "",
         R"({"jwt":"j1","host":"new.example","email":"a@b.c"})",
         {{"pluralsync_jwt", "j1"}}},
        {"pluralsync",
         R"({"jwt":"j1","host":"old.example","email":"a@b.c"})",
         R"({"jwt":"j2","host":"new.example","email":"a@b.c"})",
         {{"pluralsync_jwt", "j2"}, {"pluralsync_password", std::nullopt}}},
        {"pluralsync",
         R"({"jwt":"j1","host":"old.example","email":"a@b.c"})",
         "",
         {{"pluralsync_jwt", std::nullopt}}},
        {"discord",
         "",
         R"({"refresh":"r1","access":"a1"})",
         {{"discord.oauth.access_token", "a1"}, {"discord.oauth.refresh_token", "r1"}}},
        {"discord",
         R"({"refresh":"r1","access":"a1"})",
         R"({"refresh":"r2","access":"a2"})",
         {{"discord.oauth.access_token", "a2"}, {"discord.oauth.username", std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.slot) + " after " + c.before);
        apply(c.slot, c.before);
        putSecure("pluralsync_password", "pw");
        putSecure("discord.oauth.username", "ash");
        for (const auto& [key, expected] : c.reads) (void)runTask(store().read(key));
        apply(c.slot, c.after);
        for (const auto& [key, expected] : c.reads) {
            EXPECT_EQ(runTask(store().read(key)), expected) << key;
        }
    }
}

TEST_F(IntegrationTokenStoreTest, EqualContentGivesEqualSlotTextsWhateverTheStoredOrder) {
    EXPECT_EQ(canonicalJsonText(parseJson(R"({"b":{"y":1,"x":[2,{"d":0,"c":1}]},"a":"t"})")),
              R"({"a":"t","b":{"x":[2,{"c":1,"d":0}],"y":1}})");
    apply("sp", "sp-token");
    EXPECT_EQ(slot("sp"), "sp-token");
    apply("sp", "");
    EXPECT_EQ(slot("sp"), std::nullopt);
    EXPECT_EQ(slot("unknown"), std::nullopt);
}

}  // namespace
}  // namespace tambrel::online
