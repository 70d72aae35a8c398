/*
 * Checks the recovery key rules at two levels. The plain tests feed hand-built credentials to the
 * functions that need no container. The fixture tests share a container wired to a temporary
 * preferences file, a test keystore and a vault client that talks to a fake server; they add and
 * remove credentials for the one address minted in SetUp. Coroutines go through runTask, so a test
 * can check the effect of a step on the next line.
 */
#include "recovery/recovery_keys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/testing/fake_envelope_vault.h"
#include "core/testing/fake_online_server.h"
#include "graph/in_memory_graph_store.h"
#include "graph/system_kind.h"
#include "graph/willow_keystore_interface.h"
#include "keys/byte_text.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "keys/passkey_channel.h"
#include "keys/recovery_kit.h"
#include "keys/root_seed_identity.h"
#include "keys/session_unlock.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "recovery/recovery_credentials.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::recovery {
namespace {

using keys::Credential;
using tambrel::testing::errorOf;
using tambrel::testing::runTask;

// A revoked credential keeps the envelope it was given, so the revoked case shows that revocation
// alone excludes a key.
Credential withRoute(std::string route, bool envelope, bool revoked = false) {
    Credential c = keys::testing::credential(Credential::newId(), std::move(route), "Label");
    if (envelope) c.secret = Json::object({{"rootSeedEnvelope", "AAAA"}});
    if (revoked) c.revokedAt = 5;
    return c;
}

keys::CredentialSet setOf(std::vector<Credential> credentials) {
    keys::CredentialSet set;
    set.credentials = std::move(credentials);
    return set;
}

TEST(RecoveryStatus, CountsOnlyLiveCredentialsThatCarryAnEnvelope) {
    struct Case {
        const char* name;
        std::optional<keys::CredentialSet> set;
        RecoveryStatus status;
        // Expected size of recoveryCredentialsOf, which tells more than the status: two passwords
        // are 2 keys on one route, and a "local.device" credential beside a password and a phrase
        // is not counted, giving 2 and not 3.
        size_t keys;
    };
    const Case cases[] = {
        {"no set", std::nullopt, RecoveryStatus::DeviceOnly, 0},
        {"this device only", setOf({withRoute("local.device", false)}), RecoveryStatus::DeviceOnly,
         0},
        {"a revoked phrase", setOf({withRoute("recovery.phrase", true, true)}),
         RecoveryStatus::DeviceOnly, 0},
        {"a passkey without its envelope", setOf({withRoute("passkey", false)}),
         RecoveryStatus::DeviceOnly, 0},
        {"two passwords",
         setOf({withRoute("login.password", true), withRoute("login.password", true)}),
         RecoveryStatus::PasswordOnly, 2},
        {"a passkey alone", setOf({withRoute("passkey", true)}), RecoveryStatus::Recoverable, 1},
        {"a phrase alone", setOf({withRoute("recovery.phrase", true)}), RecoveryStatus::Recoverable,
         1},
        {"a password and a phrase",
         setOf({withRoute("local.device", false), withRoute("login.password", true),
                withRoute("recovery.phrase", true)}),
         RecoveryStatus::Recoverable, 2},
    };
    for (const Case& c : cases) {
        // Puts the case name into a failure message, since the cases share the same two
        // assertions.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recoveryStatusOf(c.set), c.status);
        EXPECT_EQ(recoveryCredentialsOf(c.set).size(), c.keys);
    }
}

TEST(RecoveryKeyLabel, NamesEachRouteAsTheCardListsIt) {
    Credential passkey = withRoute("passkey", true);
    passkey.label = "";
    EXPECT_EQ(recoveryKeyLabel(passkey), "Passkey");
    passkey.label = "Passkey (Laptop)";
    EXPECT_EQ(recoveryKeyLabel(passkey), "Passkey (Laptop)");
    Credential phrase = withRoute("recovery.phrase", true);
    // A stored label that differs from the fixed text shows that the label of a phrase is ignored,
    // whereas a passkey falls back to the fixed text only when its label is empty.
    phrase.label = "Old words";
    EXPECT_EQ(recoveryKeyLabel(phrase), "Recovery phrase");
    Credential password = withRoute("login.password", true);
    password.label = "sky@example.org";
    EXPECT_EQ(recoveryKeyLabel(password), "sky@example.org");
}

class RecoveryKeysTest : public tambrel::testing::TempHome {
protected:
    // The order matters: the preferences file lies under root(), so TempHome comes first, and
    // minting the address needs the container with its overrides in place.
    void SetUp() override {
        TempHome::SetUp();
        vault.install(server);
        prefs = runTask(PreferenceStore::open(root() + "/prefs.json"));
        // The factory reaches the server and the fake vault through the fixture, so it must not be
        // called after the fixture is gone. The signing callback instead copies the shared_ptr, so
        // a vault client keeps the keystore alive for as long as it needs it.
        keys::EnvelopeCloudVaultFactory factory = [this] {
            return std::make_unique<keys::EnvelopeCloudVault>(
                std::make_unique<PlatformHttpClient>(), vault.baseUrl(server),
                [ks = keystore](willow::WillowAddress a, base::Bytes message) {
                    return ks->sign(a, std::move(message));
                });
        };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            graph::willowKeystoreOverride(keystore),
            keys::envelopeCloudVaultFactoryProvider.overrideWithValue(factory)});
        address = runTask(keys::RootSeedIdentity::init(*container).mint());
    }
    // The container goes before the temporary home is taken down and before prefs is destroyed,
    // because it was given only a raw pointer to that store.
    void TearDown() override {
        container.reset();
        TempHome::TearDown();
    }

    // Returns void because ASSERT_TRUE can only be used in a function that does.
    void registerAs(graph::SystemKind kind) {
        systems::SystemRegistryEntry entry;
        entry.address = address;
        entry.name = "Sky";
        entry.kind = kind;
        auto registry = container->read(systems::systemRegistryProvider);
        ASSERT_TRUE(registry->load(address, std::make_shared<graph::InMemoryGraphStore>(), entry));
    }
    // Reads without waiting, so it gives none until the credential set has loaded; set() waits for
    // the load.
    std::optional<RecoveryStatus> status() {
        return container->read(recoveryStatusProvider(address));
    }
    std::optional<keys::CredentialSet> set() {
        return runTask(container->notifier(keys::credentialSetProvider(address)).current());
    }

    tambrel::testing::FakeOnlineServer server;
    tambrel::testing::FakeEnvelopeVault vault;
    std::unique_ptr<PreferenceStore> prefs;
    // Must be declared before keystore, whose initializer uses it: members are initialized in the
    // order of their declaration.
    keys::testing::TestSecureStorage secure;
    std::shared_ptr<keys::WillowKeystore> keystore = std::make_shared<keys::WillowKeystore>(secure);
    std::unique_ptr<state::Container> container;
    willow::WillowAddress address;
};

TEST_F(RecoveryKeysTest, TheStatusFollowsTheSetAsKeysComeAndGo) {
    // This read has to come before set(), which waits for the load and would leave no loading
    // state to see.
    EXPECT_EQ(status(), std::nullopt) << "none while the set loads";
    (void)set();
    EXPECT_EQ(status(), RecoveryStatus::DeviceOnly);
    const Credential password =
        runTask(addPasswordLogin(*container, "sky@example.org", "pw", address));
    EXPECT_EQ(status(), RecoveryStatus::PasswordOnly);
    const AddedRecoveryPhrase phrase = runTask(addRecoveryPhrase(*container, address));
    EXPECT_EQ(status(), RecoveryStatus::Recoverable);
    runTask(removeCredential(*container, password, address));
    // The phrase is still there, and a phrase alone is enough for Recoverable; only its removal
    // below brings the status back to DeviceOnly.
    EXPECT_EQ(status(), RecoveryStatus::Recoverable);
    runTask(removeCredential(*container, phrase.credential, address));
    EXPECT_EQ(status(), RecoveryStatus::DeviceOnly);
}

TEST_F(RecoveryKeysTest, AFailedServerDeleteIsTellableAndKeepsTheKey) {
    const Credential password =
        runTask(addPasswordLogin(*container, "sky@example.org", "pw", address));
    // Scripted only after the key was added, so that the delete is the request that meets the 500.
    vault.scriptAnswer(500, "down");
    EXPECT_THROW(runTask(removeCredential(*container, password, address)),
                 keys::VaultDeleteException);
    // An ASSERT, because the next line dereferences the optional. The credential is still in the
    // set after the failed delete, so its removal can be tried again.
    ASSERT_TRUE(set());
    EXPECT_EQ(set()->credentials.size(), 1u);
}

TEST_F(RecoveryKeysTest, APhraseCredentialGivesBackTheKitItWasAddedWith) {
    registerAs(graph::SystemKind::UserOwned);
    const AddedRecoveryPhrase added = runTask(addRecoveryPhrase(*container, address));
    // Equality with the kit returned at the time of adding shows that the stored credential,
    // together with the address, holds all that the kit is made of.
    EXPECT_EQ(recoveryKitForCredential(address, added.credential), added.kit);

    struct Case {
        const char* name;
        // Breaks one field of an otherwise valid phrase credential, so that a case can fail only
        // for the reason it names.
        std::function<void(Credential&)> spoil;
    };
    // The cases stop at different steps: "*" is a text and fails in the decoder, while the number
    // 7 is already turned into none by textAt. They must still end in the same message.
    const Case cases[] = {
        {"another route", [](Credential& c) { c.routeId = "login.password"; }},
        {"no envelope", [](Credential& c) { c.secret = Json::object(); }},
        {"an envelope that is not base64",
         [](Credential& c) { c.secret["rootSeedEnvelope"] = "*"; }},
        {"no credential id", [](Credential& c) { c.publicFields.erase("credentialIdB64Url"); }},
        {"a credential id of another type",
         [](Credential& c) { c.publicFields["credentialIdB64Url"] = 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so that the damage of one does not carry over to the next.
        Credential spoilt = added.credential;
        c.spoil(spoilt);
        try {
            (void)recoveryKitForCredential(address, spoilt);
            // Reached only when the call returned normally; without it a case that does not throw
            // would pass unnoticed.
            ADD_FAILURE() << "no failure";
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), "not a recovery-phrase credential");
        }
    }
}

TEST_F(RecoveryKeysTest, OnlyAnAddedPasskeyRefreshesTheGateOfALockedSystem) {
    // The kind matters: refreshAfterRecoveryKeyAdded passes on the result of isLockedPrivate,
    // which is true for this kind only.
    registerAs(graph::SystemKind::UserLockedPrivate);
    tambrel::testing::FakeClock clock;
    keys::testing::ScriptedPasskeyHandler handler;
    keys::PasskeyChannel channel(&handler, clock, "tambrel.example");
    // The refreshes below are not handed this reference; they look the registry up through the
    // container.
    keys::SessionUnlockRegistry& gates =
        keys::SessionUnlockRegistry::attach(*container, channel, clock);

    // Added straight through the notifier, without a refresh, so that the system has a live
    // passkey but no gate yet.
    Credential passkey = withRoute("passkey", true);
    passkey.publicFields = Json::object({{"credentialIdB64Url", "AAAA"}});
    runTask(
        container->notifier(keys::credentialSetProvider(address)).addCredential(passkey, false));

    // Both calls return at the first check, one for no credential and one for another route. As
    // the set already holds a passkey, a gate appearing here would mean that the check had let one
    // of them through.
    runTask(refreshAfterRecoveryKeyAdded(*container, address, std::nullopt));
    runTask(refreshAfterRecoveryKeyAdded(*container, address, withRoute("recovery.phrase", true)));
    EXPECT_FALSE(gates.hasGate(address));
    runTask(refreshAfterRecoveryKeyAdded(*container, address, passkey));
    EXPECT_TRUE(gates.hasGate(address));
}

}  // namespace
}  // namespace tambrel::recovery
