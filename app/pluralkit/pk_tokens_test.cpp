/*
 * Checks the PluralKit token, write-back and last-sync helpers against an in-memory keyring and
 * in-memory preferences. Most cases share a fixture with two loaded systems: they store values,
 * call a helper or read a provider through the container, then look at both the answer and what is
 * left in storage. Values written directly into the token store need a bump of the token map's
 * version before providers that were already read show them, while the setters bump for
 * themselves. The host case instead builds a new container for each simulated start and counts the
 * requests that two fake servers receive.
 */
#include "pluralkit/pk_tokens.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/json_value.h"
#include "online/integration_secrets.h"
#include "online/integration_token_store.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "systems/member_service.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using tambrel::testing::runTask;

// Gives the map key of a test address. A key such as `keyOf(5)` is well formed although the
// fixture loads no such system, so an entry under it can be left out only because of its value.
std::string keyOf(uint8_t fill) { return systems::testing::address(fill).key(); }

// A device with systems 1 (active) and 3 and its integration secrets over a memory keyring.
class PkTokensTest : public ::testing::Test {
protected:
    // `registry` is initialised from `clock`, which works because `clock` is declared before it;
    // keep that order when adding fields.
    PkTokensTest()
        : registry(std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock)) {
        // The preferences have to be open before their store is handed to the container below.
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            systems::systemRegistryProvider.overrideWithValue(registry),
            pkConnectionLookupOverride()});
        // Both systems are loaded so that the tests can switch the active one; the cases start
        // with system 1 active and use system 3 as the other one.
        for (uint8_t ns : {1, 3}) {
            systems::SystemRegistryEntry entry;
            entry.address = systems::testing::address(ns);
            registry->load(entry.address, std::make_shared<graph::InMemoryGraphStore>(), entry);
        }
        registry->setActive(systems::testing::address(1));
        secrets = online::installIntegrationSecrets(*container, keyring);
    }
    // The flush runs in the destructor body, while all fields still exist.
    ~PkTokensTest() override { prefs.flush(); }

    // Replaces the whole token map through the token store without bumping the version counter. A
    // test that has already read a provider has to bump `pkTokenMapVersionProvider` afterwards.
    void storeTokens(const Json& map) {
        runTask(secrets->tokens.write(kPkTokensByAddressKey, map.dump()));
    }
    // Looks into the keyring's items directly, past the token store and any copy it holds in
    // memory. A missing item gives none, which keeps a removed key apart from one that holds an
    // empty map.
    std::optional<std::string> secure(const std::string& key) {
        const auto it = keyring.items().find(key);
        return it == keyring.items().end() ? std::nullopt : std::optional(it->second.value);
    }

    // The container is given plain pointers to the clock and the preference store, so both are
    // declared before it: fields are destroyed in reverse order, and the container must go first.
    tambrel::testing::FakeClock clock;
    MemorySecureStorage keyring;
    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<systems::SystemRegistry> registry;
    std::unique_ptr<state::Container> container;
    std::shared_ptr<online::IntegrationSecrets> secrets;
};

TEST_F(PkTokensTest, TheLegacyTokenAnswersOnlyWhileNoSystemHasOne) {
    runTask(secrets->tokens.write(kPkApiTokenKey, "legacy"));
    // With no map stored, even system 3, which is not active, is answered with the older token.
    EXPECT_EQ(runTask(readPkApiToken(secrets->tokens, keyOf(3))), "legacy");
    // Only the first entry survives reading: the second has a key that is no address key, the
    // third a valid key with an empty token.
    storeTokens(Json{{keyOf(1), "tok-1"}, {"not an address", "x"}, {keyOf(5), ""}});
    EXPECT_EQ(runTask(readPkTokensByAddress(secrets->tokens)), (PkTokenMap{{keyOf(1), "tok-1"}}));
    EXPECT_EQ(runTask(readPkApiToken(secrets->tokens, keyOf(1))), "tok-1");
    // The older token is still stored, but system 1 now has one of its own, so system 3 gets none
    // instead of a token that may belong to another account.
    EXPECT_EQ(runTask(readPkApiToken(secrets->tokens, keyOf(3))), std::nullopt);
    EXPECT_EQ(runTask(container->future(pkApiTokenProvider)), "tok-1");
}

// Screens offer PluralKit only once the active system's token has been read and is not empty.
TEST_F(PkTokensTest, ConfiguredFollowsTheActiveSystemsReadToken) {
    EXPECT_FALSE(container->read(pkConfiguredProvider));  // still reading
    (void)runTask(container->future(pkApiTokenProvider));
    EXPECT_FALSE(container->read(pkConfiguredProvider));  // read: none stored
    storeTokens(Json{{keyOf(3), "tok-3"}});
    // The map was written behind the providers' backs; the bump makes them read it again.
    container->notifier(pkTokenMapVersionProvider).bump();
    (void)runTask(container->future(pkApiTokenProvider));
    EXPECT_FALSE(container->read(pkConfiguredProvider));  // another system's token
    storeTokens(Json{{keyOf(1), "tok-1"}, {keyOf(3), "tok-3"}});
    container->notifier(pkTokenMapVersionProvider).bump();
    (void)runTask(container->future(pkApiTokenProvider));
    EXPECT_TRUE(container->read(pkConfiguredProvider));
    // No bump here: changing the active system is enough for the providers to pick the other
    // entry, "tok-3", from the unchanged map.
    registry->setActive(systems::testing::address(3));
    (void)runTask(container->future(pkApiTokenProvider));
    EXPECT_TRUE(container->read(pkConfiguredProvider));
}

// Reading and rewriting treat an unreadable keyring differently. A read may answer with no tokens,
// but a rewrite based on that empty answer would wipe the tokens of every system.
TEST_F(PkTokensTest, AnUnreadableStoreReadsEmptyAndIsNeverRewritten) {
    storeTokens(Json{{keyOf(1), "tok-1"}, {keyOf(3), "tok-3"}});
    keyring.setUnreadable(kPkTokensByAddressKey, true);
    // A fresh store has no memory copy, so it has to read the keyring.
    auto fresh = std::make_shared<online::IntegrationSecrets>(keyring, *prefs, clock, "https://x");
    // `forgetPkToken` and the providers reach the secrets through the container, so the fresh
    // store has to be installed there as well.
    container->notifier(online::integrationSecretsProvider).set(fresh);
    EXPECT_TRUE(runTask(readPkTokensByAddress(fresh->tokens)).empty());
    EXPECT_TRUE(runTask(container->future(pkTokenStoreUnreadableProvider)));
    EXPECT_THROW(runTask(forgetPkToken(*container, keyOf(3))), online::TokenStoreUnreadable);
    keyring.setUnreadable(kPkTokensByAddressKey, false);
    // Even system 3's entry, whose removal was asked for, is still there: the exception came
    // before any change.
    EXPECT_EQ(parseJson(*secure(kPkTokensByAddressKey)),
              (Json{{keyOf(1), "tok-1"}, {keyOf(3), "tok-3"}}));
}

TEST_F(PkTokensTest, ForgettingClearsTheSystemsEntriesAndTheActiveSystemsLegacyValues) {
    storeTokens(Json{{keyOf(1), "tok-1"}, {keyOf(3), "tok-3"}});
    runTask(secrets->tokens.write(kPkApiTokenKey, "tok-1"));
    runTask(prefs->setString(kPkLastSyncKey, "2024-01-01T00:00:00Z"));
    runTask(prefs->setString(kPkLastSyncByAddressKey,
                             Json{{keyOf(1), "2024-01-01T00:00:00Z"}, {keyOf(3), "x"}}.dump()));
    // System 3 has the only entry here, so forgetting it should remove the whole preference and
    // not leave an empty map behind.
    runTask(prefs->setString(kPkFrontSyncBookkeepingKey, Json{{keyOf(3), 1}}.dump()));
    runTask(setPkWritebackEnabled(*container, keyOf(3), true));
    // An explicit false is stored for system 1, so the switch map still has an entry after system
    // 3's is removed; the preference disappears only once system 1 is forgotten too.
    runTask(setPkWritebackEnabled(*container, keyOf(1), false));
    EXPECT_TRUE(isPkWritebackEnabled(*prefs, keyOf(3)));
    EXPECT_FALSE(isPkWritebackEnabled(*prefs, keyOf(1)));
    const int64_t before = container->read(pkTokenMapVersionProvider);

    runTask(forgetPkToken(*container, keyOf(3)));  // not the active system
    EXPECT_EQ(parseJson(*secure(kPkTokensByAddressKey)), (Json{{keyOf(1), "tok-1"}}));
    // The older token and "pk_last_sync" belong to the active system, so forgetting system 3
    // leaves both alone.
    EXPECT_EQ(secure(kPkApiTokenKey), "tok-1");
    EXPECT_TRUE(prefs->getString(kPkLastSyncKey));
    EXPECT_FALSE(prefs->getString(kPkFrontSyncBookkeepingKey));  // nothing left in it
    EXPECT_EQ(parseJson(*prefs->getString(kPkLastSyncByAddressKey)),
              (Json{{keyOf(1), "2024-01-01T00:00:00Z"}}));
    EXPECT_FALSE(isPkWritebackEnabled(*prefs, keyOf(3)));
    EXPECT_GT(container->read(pkTokenMapVersionProvider), before);

    runTask(forgetPkToken(*container, keyOf(1)));  // the active one, and the last token
    // With the last entry gone, the key itself is removed from the keyring, as are the preference
    // maps below.
    EXPECT_FALSE(secure(kPkTokensByAddressKey));
    EXPECT_FALSE(secure(kPkApiTokenKey));
    EXPECT_FALSE(prefs->getString(kPkLastSyncKey));
    EXPECT_FALSE(prefs->getString(kPkLastSyncByAddressKey));
    EXPECT_FALSE(prefs->getString(kPkWritebackByAddressKey));
}

TEST_F(PkTokensTest, StoredMapsThatDoNotReadAreEmpty) {
    // The last text is a valid object with a boolean value; it still yields nothing because "x" is
    // no address key.
    for (const char* text : {"", "not json", "[1]", "{\"x\":true}"}) {
        EXPECT_TRUE(parseWritebackFlagsByAddress(std::string(text)).empty()) << text;
    }
    // The text "true" is not accepted as a switch. Of the two entries only system 3's real boolean
    // remains.
    EXPECT_EQ(parseWritebackFlagsByAddress(Json{{keyOf(1), "true"}, {keyOf(3), true}}.dump()),
              (std::map<std::string, bool>{{keyOf(3), true}}));
    runTask(prefs->setString(kPkLastSyncByAddressKey, Json{{keyOf(1), "yesterday"}}.dump()));
    EXPECT_EQ(readPkLastSyncByAddress(*prefs, keyOf(1)), std::nullopt);
    // With an active system only its own entry counts, never "pk_last_sync".
    runTask(prefs->setString(kPkLastSyncKey, "2024-01-01T00:00:00Z"));
    EXPECT_EQ(runTask(container->future(pkLastSyncTimeProvider)), std::nullopt);
}

TEST_F(PkTokensTest, BackgroundSyncIsSwitchedOnOnceAndNeverOff) {
    runTask(enablePkSyncOnce(*container));
    EXPECT_TRUE(container->read(pkBackgroundSyncEnabledProvider));
    // Stands for the user switching sync off by hand. The second `enablePkSyncOnce` must respect
    // that, which it can because the first call left its mark in the preferences.
    runTask(container->notifier(pkBackgroundSyncEnabledProvider).set(false));
    runTask(enablePkSyncOnce(*container));
    EXPECT_FALSE(container->read(pkBackgroundSyncEnabledProvider));
    EXPECT_EQ(prefs->getBool(kPkSyncAutoEnabledOnceKey), true);
}

TEST_F(PkTokensTest, TheMemberServiceSeesTheLoadedConnections) {
    // The lookup is fetched once and kept for the whole test, so the later expectations also show
    // that it follows changes and is no snapshot.
    const auto lookup = container->read(systems::pkConnectionLookupProvider);
    ASSERT_TRUE(lookup);
    // Stored before the providers are first read, so this write needs no bump.
    runTask(secrets->tokens.write(kPkApiTokenKey, "legacy"));
    (void)runTask(container->future(pkTokenMapProvider));
    (void)runTask(container->future(pkApiTokenProvider));
    // Asking without an address means the active system, here system 1. The older token is
    // answered for it alone; the same question for system 3 gives none.
    EXPECT_EQ(lookup->tokenFor(std::nullopt), "legacy");  // no system has its own yet
    EXPECT_EQ(lookup->tokenFor(systems::testing::address(3)), std::nullopt);

    storeTokens(Json{{keyOf(3), "tok-3"}});
    container->notifier(pkTokenMapVersionProvider).bump();
    (void)runTask(container->future(pkTokenMapProvider));
    EXPECT_EQ(lookup->tokenFor(systems::testing::address(3)), "tok-3");
    // System 3's own token ends the fallback for the active system too, although "legacy" is still
    // stored.
    EXPECT_EQ(lookup->tokenFor(std::nullopt), std::nullopt) << "the active system has none";
    EXPECT_EQ(lookup->tokensByAddress(), (PkTokenMap{{keyOf(3), "tok-3"}}));

    EXPECT_FALSE(lookup->writeBackEnabled());
    runTask(setPkWritebackEnabled(*container, keyOf(1), true));
    EXPECT_TRUE(lookup->writeBackEnabled());
}

TEST_F(PkTokensTest, WriteBackOfTheActiveSystemFollowsItsOwnSwitch) {
    runTask(setPkWritebackEnabled(*container, keyOf(3), true));
    EXPECT_FALSE(runTask(isPkWritebackEnabledForActiveSystem(*container)));
    registry->setActive(systems::testing::address(3));
    EXPECT_TRUE(runTask(isPkWritebackEnabledForActiveSystem(*container)));
}

// A token goes only to the host that gave it. `builtIn` stands for PluralKit's own host and
// `developer` for the server an override points the clients at; each step is one start of the
// application (the clients' host is read at start-up) over the same keyring and preferences.
TEST(PkTokenHosts, EachHostIsHandedOnlyTheTokenItGave) {
    tambrel::testing::FakePluralKitServer builtIn;
    tambrel::testing::FakePluralKitServer developer;
    builtIn.addSystem(Json{{"id", "abcde"}, {"uuid", "u-1"}, {"name", "Built-in"}});
    builtIn.setToken("built-in-token", "abcde");
    developer.addSystem(Json{{"id", "fghij"}, {"uuid", "u-2"}, {"name", "Developer"}});
    developer.setToken("developer-token", "fghij");
    tambrel::testing::FakeClock clock;
    MemorySecureStorage keyring;
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    const std::string key = keyOf(1);
    // Stored before any override (or received from another device): the built-in host's.
    runTask(keyring.write(kPkTokensByAddressKey, Json{{key, "built-in-token"}}.dump()));
    runTask(keyring.write(kPkApiTokenKey, "built-in-token"));

    // One row for each start, run in order over the same storage. The request counts are running
    // totals: a start that is handed a token adds one request to its own server, so the built-in
    // count goes 1, 1, 2, 2, 3, 3 and the developer count 0, 0, 0, 1, 1, 2.
    struct Start {
        const char* name;
        bool overridden;
        bool enterToken;  // the user enters the developer server's token on this start
        std::optional<std::string> token;  // what the clients are handed
        size_t builtInCalls;              // requests each host has seen so far
        size_t developerCalls;
    } starts[] = {
        {"no override", false, false, "built-in-token", 1, 0},
        {"override: nothing to hand", true, false, std::nullopt, 1, 0},
        {"cleared: the built-in token is back", false, false, "built-in-token", 2, 0},
        {"override: a token entered there", true, true, "developer-token", 2, 1},
        {"cleared again", false, false, "built-in-token", 3, 1},
        {"override again: its own token is still there", true, false, "developer-token", 3, 2},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        // Registry, container and secrets are built anew on each pass; only the keyring, the
        // preferences, the clock and the servers carry over, as across a restart.
        auto registry =
            std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
        const std::string base = start.overridden ? developer.baseUrl() : builtIn.baseUrl();
        auto container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            systems::systemRegistryProvider.overrideWithValue(registry),
            pkBaseUrlProvider.overrideWithValue(base), pkConnectionLookupOverride()});
        systems::SystemRegistryEntry entry;
        entry.address = systems::testing::address(1);
        registry->load(entry.address, std::make_shared<graph::InMemoryGraphStore>(), entry);
        registry->setActive(entry.address);
        const auto secrets = online::installIntegrationSecrets(*container, keyring);
        // As start-up binds them, with `builtIn` in the built-in host's place.
        secrets->tokens.setPkClientHost(container->read(pkBaseUrlProvider), builtIn.baseUrl());
        if (start.enterToken) {
            // The key is asked from the store because it depends on the bound host. Under the
            // override it is not the shared map's key, which is why the built-in token can still
            // be read further down.
            runTask(secrets->tokens.write(secrets->tokens.pkTokenMapKey(),
                                          Json{{key, "developer-token"}}.dump()));
            container->notifier(pkTokenMapVersionProvider).bump();
        }
        const std::optional<std::string> token = runTask(container->future(pkApiTokenProvider));
        EXPECT_EQ(token, start.token);
        EXPECT_EQ(container->read(pkConfiguredProvider), start.token.has_value());
        // Without a token no client is made and no request goes out, so the second start leaves
        // both counts at 1 and 0.
        if (token) {
            const std::unique_ptr<PkApiClient> client =
                container->read(pkClientMakerProvider)(*token);
            EXPECT_EQ(client->baseUrl(), base);
            // A real request proves that the token fits the server the client talks to, and gives
            // the header check below something to inspect.
            EXPECT_NO_THROW((void)runTask(client->getSystem()));
        }
        EXPECT_EQ(builtIn.requests().size(), start.builtInCalls);
        EXPECT_EQ(developer.requests().size(), start.developerCalls);
        // Every host saw only its own token; the shared slot and the older key keep the
        // built-in host's.
        for (const auto& request : developer.requests()) {
            // Every header value is searched for the token as a part of it, so it would be found
            // under any header name and behind any prefix.
            for (const auto& [name, value] : request.headers) {
                EXPECT_EQ(value.find("built-in-token"), std::string::npos) << name;
            }
        }
        EXPECT_EQ(runTask(secrets->tokens.readSlotValue("pk", key)), "built-in-token");
        EXPECT_EQ(runTask(keyring.read(kPkApiTokenKey)), "built-in-token");
        // Disconnecting at the developer server forgets its token only.
        if (start.overridden && !start.enterToken && start.token) {
            // The system is active, yet its older token stays, because that one belongs to the
            // built-in host and not to the server being disconnected.
            runTask(forgetPkToken(*container, key));
            EXPECT_EQ(runTask(keyring.read(kPkApiTokenKey)), "built-in-token");
            EXPECT_EQ(runTask(secrets->tokens.readSlotValue("pk", key)), "built-in-token");
            runTask(secrets->tokens.write(secrets->tokens.pkTokenMapKey(),
                                          Json{{key, "developer-token"}}.dump()));
        }
        // This start's store is closed and its container dropped before the next pass builds new
        // ones over the same keyring.
        secrets->tokens.close();
        container.reset();
    }
    prefs.flush();
}

// The registry stays empty and the container gets no preference store, so the answer must come
// from the missing active system alone.
TEST(PkWritebackActiveTest, NoActiveSystemIsOffWithoutReadingPreferences) {
    tambrel::testing::FakeClock clock;
    auto registry = std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
    // No preferences opened: reading them would throw.
    state::Container container({systems::clockProvider.overrideWithValue(&clock),
                                systems::systemRegistryProvider.overrideWithValue(registry)});
    EXPECT_FALSE(runTask(isPkWritebackEnabledForActiveSystem(container)));
}

}  // namespace
}  // namespace tambrel::pluralkit
