#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "keys/willow_keystore.h"
#include "online/integration_secret_sync.h"
#include "online/integration_secrets.h"
#include "online/online_entry_pass.h"
#include "online/online_pass_test_support.h"
#include "pluralkit/pk_tokens.h"
#include "services/pluralsync/pluralsync_account.h"
#include "shell/first_frame_steps.h"
#include "shell/shell_boot_steps.h"
#include "shell/shell_hooks.h"
#include "sync/dripdrop_listing.h"
#include "sync/entry_sync_test_support.h"
#include "sync/payload_transfer.h"
#include "sync/wtp_peer_test_support.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using tambrel::testing::runTask;

// Records what the relay would be sent and answers 200: nothing leaves the process.
class RecordingHttp final : public HttpClient {
public:
    explicit RecordingHttp(std::vector<std::string>& sent) : m_sent(sent) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        m_sent.push_back(request.method + " " + request.url + " " + request.body);
        HttpResponse response;
        response.status = 200;
        co_return response;
    }

private:
    std::vector<std::string>& m_sent;
};

willow::WillowAddress addressOf(uint8_t ns) {
    willow::WillowAddress address;
    address.namespaceId.fill(ns);
    address.subspaceId.fill(ns);
    return address;
}

PreferenceStore* opened(tambrel::testing::MemoryPreferences& prefs) {
    prefs.open();
    return prefs.get();
}

// A device with an owned system that syncs online, an owned one that does not and one that is
// someone else's, and the process's integration secrets over a memory keyring.
class IntegrationSecretSteps : public ::testing::Test {
protected:
    IntegrationSecretSteps()
        : registry(std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock)),
          container({preferenceStoreProvider.overrideWithValue(opened(prefs)),
                     systems::clockProvider.overrideWithValue(&clock),
                     systems::systemRegistryProvider.overrideWithValue(registry),
                     httpClientMakerOverride(
                         [this] { return std::make_unique<RecordingHttp>(relaySent); })}) {
        const struct {
            uint8_t ns;
            graph::SystemKind kind;
            bool cloudSync;
        } systems[] = {{1, graph::SystemKind::UserOwned, true},
                       {3, graph::SystemKind::UserLockedPrivate, false},
                       {5, graph::SystemKind::RemoteSocial, true}};
        for (const auto& s : systems) {
            systems::SystemRegistryEntry entry;
            entry.address = addressOf(s.ns);
            entry.kind = s.kind;
            entry.cloudSyncEnabled = s.cloudSync;
            registry->load(entry.address, std::make_shared<graph::InMemoryGraphStore>(), entry);
        }
        registry->setActive(addressOf(1));
        secrets = online::installIntegrationSecrets(container, keyring);
        addShellBootSteps(hooks);
        ctx.container = &container;
    }
    void TearDown() override { prefs.flush(); }

    void runRootStep(RootStep step) {
        const RootStepBody* body = hooks.rootStep(step);
        ASSERT_NE(body, nullptr);
        runTask((*body)(ctx));
    }

    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::vector<std::string> relaySent;
    MemorySecureStorage keyring;
    std::shared_ptr<systems::SystemRegistry> registry;
    state::Container container;
    std::shared_ptr<online::IntegrationSecrets> secrets;
    ShellHooks hooks;
    RootContext ctx;
};

TEST_F(IntegrationSecretSteps, ConnectionsTravelOnlyForOwnedSystemsThatSyncOnline) {
    EXPECT_TRUE(container.read(online::integrationSecretsSyncedProvider));
    registry->setActive(addressOf(3));
    EXPECT_FALSE(container.read(online::integrationSecretsSyncedProvider));
    registry->setActive(addressOf(5));
    EXPECT_FALSE(container.read(online::integrationSecretsSyncedProvider));
    registry->setActive(std::nullopt);
    EXPECT_FALSE(container.read(online::integrationSecretsSyncedProvider));
}

// Received secrets reload what uses them (the version moves) and bring the legacy PluralKit
// token in step with the active system's.
TEST_F(IntegrationSecretSteps, ReceivedSecretsRefreshAndMirrorThePluralKitToken) {
    runRootStep(RootStep::ActiveSystemTokenMirror);
    // A root view that starts again wires the refresh once, not twice.
    runRootStep(RootStep::IntegrationSecretSync);
    runRootStep(RootStep::IntegrationSecretSync);
    const std::string key = addressOf(1).key();
    const std::set<std::string> applied =
        runTask(secrets->ledger.mergeRemote(key, {{"pk", {clock.nowMs(), "pk-token"}}}));
    ASSERT_EQ(applied, std::set<std::string>{"pk"});
    (void)tambrel::testing::waitUntil(
        [&] { return container.read(online::integrationSecretsVersionProvider) != 0; });
    for (int i = 0; i < 10; ++i) tambrel::testing::drainEvents();
    EXPECT_EQ(container.read(online::integrationSecretsVersionProvider), 1);
    (void)tambrel::testing::waitUntil([&] { return keyring.items().count("pk_api_token") != 0; });
    ASSERT_TRUE(keyring.items().count("pk_api_token"));
    EXPECT_EQ(keyring.items().at("pk_api_token").value, "pk-token");

    // Another system without a token becomes active: the legacy token goes.
    registry->setActive(addressOf(3));
    (void)tambrel::testing::waitUntil([&] { return keyring.items().count("pk_api_token") == 0; });
    EXPECT_FALSE(keyring.items().count("pk_api_token"));
}

// Two devices of one system over our LAN server on loopback: this process's container is the
// device that receives; the other device has only its keys, its keyring and its secrets.
class PluralKitTokenFromAnotherDevice : public IntegrationSecretSteps {
protected:
    struct OtherDevice {
        OtherDevice() : device(sync::testpeer::makeDevice(41, 60)), clock(nowMs() - 60'000) {
            prefs.open();
            secrets = std::make_unique<online::IntegrationSecrets>(secure, *prefs, clock,
                                                                   "https://sync.test/projection");
        }
        ~OtherDevice() { prefs.flush(); }
        static int64_t nowMs() { return systemClock().nowMs(); }

        sync::testpeer::Device device;
        tambrel::testing::FakeClock clock;
        MemorySecureStorage secure;
        tambrel::testing::MemoryPreferences prefs;
        std::unique_ptr<online::IntegrationSecrets> secrets;
        online::IntegrationSecretCaches caches;
    };

    void SetUp() override {
        // Both devices' clocks near the server's, as on two real devices.
        clock.setNowMs(systemClock().nowMs());
        serverPrefs = runTask(PreferenceStore::open(serverDir.filePath("prefs.json")));
        diagnostics = std::make_unique<sync::wtp::TransportDiagnostics>(*serverPrefs);
        runTask(native.ensureNativeReady());
        // Port 0: the server takes a free port itself and says which.
        const bridge::LanServerInfo info =
            runTask(native.nativeStartLanServer({serverStore.path().toStdString(), 0, "Test device",
                                                 /*advertise=*/false}));
        port = info.port;
        ASSERT_NE(port, 0);
        // This device: the same system in a subspace of its own, owned and synced online.
        systems::SystemRegistryEntry entry;
        entry.address = here.address();
        entry.kind = graph::SystemKind::UserOwned;
        entry.cloudSyncEnabled = true;
        registry->load(entry.address, here.store, entry);
        registry->setActive(entry.address);
    }
    void TearDown() override {
        runTask(native.nativeStopLanServer());
        IntegrationSecretSteps::TearDown();
    }

    // One full online pass of `device`, exchanging the secrets of `ledger` and `caches`.
    void pass(sync::testpeer::Device& device, online::IntegrationSecretLedger& ledger,
              online::IntegrationSecretCaches& caches) {
        online::OnlinePassContext c =
            online::testing::passContextFor(device, http, native, *diagnostics);
        c.secrets = [&device, &ledger, &caches, c](std::shared_ptr<sync::wtp::WtpSession> session)
            -> std::shared_ptr<sync::PassSideSync> {
            online::IntegrationSecretSync::Parts parts;
            parts.session = std::move(session);
            parts.keystore = device.keystore.get();
            parts.ledger = &ledger;
            parts.signNamespace = c.namespaceSigner;
            parts.verification = c.verification;
            parts.listing = c.listing;
            parts.caches = &caches;
            return std::make_shared<online::IntegrationSecretSync>(std::move(parts));
        };
        const std::string endpoint = "ws://127.0.0.1:" + std::to_string(port) + "/wtp";
        const online::SyncPassResult result =
            runTask(online::runOnlineEntryPass(device.address(), device.store, endpoint, c));
        EXPECT_TRUE(result.isComplete());
    }

    QTemporaryDir serverDir;
    QTemporaryDir serverStore;
    std::unique_ptr<PreferenceStore> serverPrefs;
    std::unique_ptr<sync::wtp::TransportDiagnostics> diagnostics;
    bridge::NativeClient native;
    uint16_t port = 0;
    PlatformHttpClient http;
    sync::testpeer::Device here = sync::testpeer::makeDevice(41, 61);
    online::IntegrationSecretCaches hereCaches;
};

// A PluralKit token connected on another device of the system reaches this one with one sync
// each: what this device had read before (no token) gives the token, the system's write-back
// starts off, and background sync is switched on, so its pulls begin.
TEST_F(PluralKitTokenFromAnotherDevice, IsUsedAfterOneSync) {
    runRootStep(RootStep::IntegrationSecretSync);
    PreferenceStore& preferences = *container.read(preferenceStoreProvider);
    (void)runTask(container.notifier(pkBackgroundSyncEnabledProvider).waitLoaded());
    EXPECT_EQ(runTask(container.future(pluralkit::pkApiTokenProvider)), std::nullopt);
    EXPECT_FALSE(container.read(pkBackgroundSyncEnabledProvider));

    // The user connects PluralKit on the other device, which syncs; then this one syncs.
    OtherDevice other;
    runTask(
        other.secrets->tokens.applySlotValue("pk", "token-from-a", other.device.address().key()));
    pass(other.device, other.secrets->ledger, other.caches);
    pass(here, secrets->ledger, hereCaches);

    (void)tambrel::testing::waitUntil(
        [&] { return container.read(pkBackgroundSyncEnabledProvider); });
    EXPECT_TRUE(container.read(pkBackgroundSyncEnabledProvider));
    EXPECT_EQ(runTask(container.future(pluralkit::pkApiTokenProvider)), "token-from-a");
    EXPECT_EQ(pluralkit::parseWritebackFlagsByAddress(
                  preferences.getString(pluralkit::kPkWritebackByAddressKey)),
              (std::map<std::string, bool>{{here.address().key(), false}}));
}

// A PluralSync sign-in from another device: what the card and the front push read takes it at
// once, although they had read the old one before.
TEST_F(IntegrationSecretSteps, AReceivedPluralSyncSignInReachesItsReaders) {
    runRootStep(RootStep::IntegrationSecretSync);
    EXPECT_EQ(runTask(container.future(services::pluralSyncJwtProvider)), std::nullopt);
    EXPECT_FALSE(runTask(container.future(services::pluralSyncReadyProvider)));
    const Json sent{{"email", "b@example.org"}, {"host", "hub.example"}, {"jwt", "j2"}};
    (void)runTask(secrets->ledger.mergeRemote(addressOf(1).key(),
                                              {{"pluralsync", {clock.nowMs(), sent.dump()}}}));
    (void)tambrel::testing::waitUntil(
        [&] { return runTask(container.future(services::pluralSyncReadyProvider)); });
    EXPECT_TRUE(runTask(container.future(services::pluralSyncReadyProvider)));
    EXPECT_EQ(runTask(container.future(services::pluralSyncHostProvider)), "hub.example");
    EXPECT_EQ(runTask(container.future(services::pluralSyncEmailProvider)), "b@example.org");
    EXPECT_EQ(runTask(container.future(services::pluralSyncJwtProvider)), "j2");
}

TEST_F(IntegrationSecretSteps, TheReconnectMarkOfAKindFollowsItsStore) {
    EXPECT_FALSE(container.read(online::integrationNeedsReconnectProvider("discord")));
    runTask(secrets->reconnect.setFlag("discord", true));
    EXPECT_TRUE(container.read(online::integrationNeedsReconnectProvider("discord")));
    EXPECT_FALSE(container.read(online::integrationNeedsReconnectProvider("sp")));
    // A received Discord sign-in clears the mark.
    (void)runTask(secrets->ledger.mergeRemote(
        addressOf(1).key(), {{"discord", {clock.nowMs(), R"({"access":"a","refresh":"r"})"}}}));
    EXPECT_FALSE(container.read(online::integrationNeedsReconnectProvider("discord")));
}

TEST_F(IntegrationSecretSteps, TheWakeCleanUpCancelsAndForgetsRetiredSubscriptions) {
    const std::string key = addressOf(1).key();
    const Json stored{{key,
                       {{"subscriberId", "s1"},
                        {"wakeToken", "w1"},
                        {"dispatchUrl", "wss://sync.tambrel.app/pk/dispatch"},
                        {"confirmed", true}}}};
    ASSERT_TRUE(runTask(prefs->setString("pk_dispatch_subscription_by_address", stored.dump())));
    runRootStep(RootStep::PkWakeSocketBoot);
    EXPECT_FALSE(prefs->contains("pk_dispatch_subscription_by_address"));
    EXPECT_EQ(prefs->getStringList("pk_dispatch_retired_notice_addresses"),
              std::vector<std::string>{key});
    ASSERT_EQ(relaySent.size(), 1u);
    EXPECT_EQ(relaySent[0],
              "POST https://sync.tambrel.app/pk/unsubscribe "
              R"({"subscriberId":"s1","wakeToken":"w1"})");
}

// The pull for the active system goes to the server only for an owned system that syncs online
// and a server that is set; the pass context here cannot open a session, so a pull that tried
// fails.
TEST_F(IntegrationSecretSteps, APullForTheActiveSystemOpensASessionOnlyWhenItShould) {
    const online::OnlinePassContext cannotConnect;
    ASSERT_TRUE(runTask(prefs->setString("willow_sync_server_url", "ws://127.0.0.1:1/wtp")));
    graph::installWillowKeystore(container, std::make_shared<keys::WillowKeystore>(keyring));
    registry->setActive(addressOf(3));  // cloud sync off
    EXPECT_NO_THROW(runTask(online::pullActiveSystemSecrets(container, cannotConnect, "sp")));
    registry->setActive(addressOf(5));  // not the user's own
    EXPECT_NO_THROW(runTask(online::pullActiveSystemSecrets(container, cannotConnect, "sp")));
    registry->setActive(addressOf(1));
    EXPECT_THROW(runTask(online::pullActiveSystemSecrets(container, cannotConnect, "sp")),
                 ArgumentError);

    // The first frame publishes the hook; before the online sync started it pulls nothing.
    EXPECT_FALSE(container.read(online::integrationSecretPullHookProvider));
    runRootStep(RootStep::IntegrationSecretSync);
    const online::IntegrationSecretPullHook hook =
        container.read(online::integrationSecretPullHookProvider);
    ASSERT_TRUE(hook);
    EXPECT_NO_THROW(runTask(hook(std::nullopt)));
}

}  // namespace
}  // namespace tambrel::shell

namespace tambrel::shell {
namespace {

// A device from before systems had tokens of their own: its one PluralKit token, its last pull
// and last known switch, and a write-back switch stored for another system only.
class OlderPkTokenAtStartUp : public IntegrationSecretSteps {
protected:
    OlderPkTokenAtStartUp() {
        runTask(keyring.write("pk_api_token", "older-token"));
        EXPECT_TRUE(runTask(prefs->setString("pk_last_sync", "2024-05-01T10:00:00.000Z")));
        EXPECT_TRUE(
            runTask(prefs->setString("pk_last_known_switch_at", "2024-05-01T09:30:00.000Z")));
        const Json flags{{addressOf(3).key(), false}};
        EXPECT_TRUE(runTask(prefs->setString("pk_writeback_enabled_by_address", flags.dump())));
    }

    // Runs the root view's first-frame steps and waits for the bookkeeping, which they only
    // start.
    void startUp() {
        const int64_t before = container.read(pluralkit::pkWritebackVersionProvider);
        runTask(runFirstFrameSteps(hooks, ctx));
        waitForBookkeeping(before);
    }
    // Bounded by time, not by turns: on a busy machine the keyring's answers can take longer
    // than any number of idle turns.
    void waitForBookkeeping(int64_t before) {
        (void)tambrel::testing::waitUntil(
            [&] { return container.read(pluralkit::pkWritebackVersionProvider) != before; });
    }
    Json storedJson(const std::string& key) {
        const auto text = prefs->getString(key);
        return text ? Json::parse(*text) : Json();
    }
};

TEST_F(OlderPkTokenAtStartUp, TheOlderTokenMovesToTheActiveSystemWithItsTimes) {
    startUp();
    const std::string key = addressOf(1).key();
    ASSERT_TRUE(keyring.items().count("pk_tokens_by_address"));
    EXPECT_EQ(Json::parse(keyring.items().at("pk_tokens_by_address").value),
              (Json{{key, "older-token"}}));
    EXPECT_EQ(storedJson("pk_last_sync_by_address")[key], "2024-05-01T10:00:00.000Z");
    EXPECT_EQ(storedJson("pk_front_sync_bookkeeping_by_address")[key]["lastKnownPkSwitchAt"],
              "2024-05-01T09:30:00.000Z");
    // The system with the token gets write-back on; the other keeps its stored switch.
    EXPECT_EQ(storedJson("pk_writeback_enabled_by_address"),
              (Json{{addressOf(1).key(), true}, {addressOf(3).key(), false}}));
    EXPECT_GE(container.read(pluralkit::pkTokenMapVersionProvider), 1);
    EXPECT_EQ(runTask(container.future(pluralkit::pkApiTokenProvider)), "older-token");
}

// Secure storage that takes no writes: the older token stays where it was.
TEST_F(OlderPkTokenAtStartUp, AMapThatCannotBeWrittenLeavesTheOlderToken) {
    keyring.setReadOnly(true);
    startUp();
    EXPECT_FALSE(keyring.items().count("pk_tokens_by_address"));
    ASSERT_TRUE(keyring.items().count("pk_api_token"));
    EXPECT_EQ(keyring.items().at("pk_api_token").value, "older-token");
    EXPECT_FALSE(prefs->contains("pk_last_sync_by_address"));
}

// A first start with no system yet: the bookkeeping runs once the first system is active, once.
TEST_F(OlderPkTokenAtStartUp, WithNoActiveSystemItWaitsForTheFirstOne) {
    registry->setActive(std::nullopt);
    runTask(runFirstFrameSteps(hooks, ctx));
    for (int i = 0; i < 20; ++i) tambrel::testing::drainEvents();
    EXPECT_FALSE(keyring.items().count("pk_tokens_by_address"));
    const int64_t before = container.read(pluralkit::pkWritebackVersionProvider);
    registry->setActive(addressOf(3));
    waitForBookkeeping(before);
    ASSERT_TRUE(keyring.items().count("pk_tokens_by_address"));
    EXPECT_EQ(Json::parse(keyring.items().at("pk_tokens_by_address").value),
              (Json{{addressOf(3).key(), "older-token"}}));
    const int64_t after = container.read(pluralkit::pkWritebackVersionProvider);
    registry->setActive(addressOf(1));
    for (int i = 0; i < 20; ++i) tambrel::testing::drainEvents();
    EXPECT_EQ(container.read(pluralkit::pkWritebackVersionProvider), after);
}

}  // namespace
}  // namespace tambrel::shell
