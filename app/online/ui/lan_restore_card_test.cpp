#include "online/ui/lan_restore_card.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_envelope_vault.h"
#include "core/testing/fake_online_server.h"
#include "fronts/front_queries.h"
#include "fronts/front_service.h"
#include "fronts/staged_front_changes.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/willow_keystore_interface.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/keys_providers.h"
#include "keys/willow_keystore.h"
#include "online/auto_backup.h"
#include "online/device_online_sync.h"
#include "online/sync_endpoints.h"
#include "recovery/identity_flows.h"
#include "recovery/pending_identity.h"
#include "sync/entry_sync_test_support.h"
#include "sync/lan_server_fixture.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/run_task.h"

namespace tambrel::online::ui {
namespace {

using tambrel::testing::runTask;

const std::string kEmail = "sky@example.org";
const std::string kPassword = "correct horse";

template <typename F>
bool spinUntil(F done) {
    // Bounded, and woken by the events the restore waits for.
    for (int i = 0; i < 3000 && !done(); ++i) QTest::qWait(10);
    return done();
}

// Two devices and our LAN server between them: device A makes a system with an email and
// password, adds members and backs up to the LAN server; device B, with its own folder and
// keyring, signs in with the same credentials and copies the system through the card.
class LanRestoreCardTest : public sync::testpeer::LanServerTest<int> {
protected:
    LanRestoreCardTest() : LanServerTest(50) {}
    struct DeviceState {
        QTemporaryDir home;
        MemorySecureStorage secure;
        std::unique_ptr<PreferenceStore> prefs;
        std::unique_ptr<state::Container> container;
    };
    void SetUp() override {
        LanServerTest::SetUp();
        m_savedHome = qgetenv("XDG_DATA_HOME");
        vault.install(server);
    }
    void TearDown() override {
        b.reset();
        a.reset();
        qputenv("XDG_DATA_HOME", m_savedHome);
        LanServerTest::TearDown();
    }
    std::unique_ptr<DeviceState> device() {
        auto d = std::make_unique<DeviceState>();
        qputenv("XDG_DATA_HOME", d->home.path().toUtf8());
        d->prefs = runTask(PreferenceStore::open(d->home.filePath("prefs.json")));
        auto keystore = std::make_shared<keys::WillowKeystore>(d->secure);
        keys::EnvelopeCloudVaultFactory factory = [this, keystore] {
            return std::make_unique<keys::EnvelopeCloudVault>(
                std::make_unique<PlatformHttpClient>(), vault.baseUrl(server),
                [keystore](willow::WillowAddress address, base::Bytes message) {
                    return keystore->sign(address, std::move(message));
                });
        };
        d->container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(d->prefs.get()),
            graph::willowKeystoreOverride(keystore),
            keys::envelopeCloudVaultFactoryProvider.overrideWithValue(factory),
            fronts::frontServiceFactoryOverride()});
        return d;
    }
    [[nodiscard]] std::string lanEndpoint() const {
        return "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp";
    }

    tambrel::testing::FakeOnlineServer server;
    tambrel::testing::FakeEnvelopeVault vault;
    std::unique_ptr<DeviceState> a;
    std::unique_ptr<DeviceState> b;
    QByteArray m_savedHome;
};

TEST_F(LanRestoreCardTest, ASecondDeviceCopiesTheSystemWithTheSameCredentials) {
    a = device();
    const willow::WillowAddress original = runTask(
        recovery::passwordIdentityFlow(*a->container, true, kEmail, kPassword, "Moonlit Choir"));
    auto registryA = a->container->read(systems::systemRegistryProvider);
    sync::testpeer::addMembers(*registryA->storeFor(original), 3);
    // The second member fronts, written as the app writes a switch.
    runTask(fronts::writeFront(*a->container, [](fronts::FrontService& service) {
        return service.setFront({"m1"});
    }));
    registryA->putEntry(registryA->entryFor(original)->copyWith({.cloudSyncEnabled = true}));
    {
        DeviceOnlineSync online(*a->container);
        const AutoBackupResult backedUp = runTask(runAutoBackupPass(
            {SyncEndpoint{lanEndpoint(), std::nullopt}}, {}, registryA, online.context()));
        ASSERT_TRUE(backedUp.failed.empty());
    }

    b = device();
    b->container->notifier(recovery::pendingIdentityProvider)
        .set(recovery::PendingIdentity::passwordSignIn(kEmail, kPassword));
    std::vector<bool> busy;
    std::optional<willow::WillowAddress> restored;
    std::string from;
    LanRestoreCard::Hooks hooks;
    hooks.busy = [&](bool value) { busy.push_back(value); };
    hooks.restored = [&](const willow::WillowAddress& address, const std::string& name) {
        restored = address;
        from = name;
    };
    QWidget window;
    window.resize(480, 300);
    bridge::LanPeer peer;
    peer.deviceName = "Kitchen laptop";
    peer.urls = {lanEndpoint()};
    auto* card = new LanRestoreCard(*b->container, peer, hooks, &window);
    window.show();
    QTest::mouseClick(card->copyButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return busy.size() >= 2; }));

    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    // The same system (namespace), written by this device's own subspace.
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->namespace_hex(), original.namespace_hex());
    EXPECT_EQ(from, "Kitchen laptop");
    auto registryB = b->container->read(systems::systemRegistryProvider);
    EXPECT_EQ(registryB->activeAddress(), restored);
    EXPECT_EQ(registryB->storeFor(*restored)->nodesOfType(graph::NodeType::Member).size(), 3u);
    EXPECT_EQ(registryB->entryFor(*restored)->memberCount, 3);
    EXPECT_EQ(registryB->entryFor(*restored)->name, "Moonlit Choir");
    const auto fronting = [&] {
        std::vector<std::string> ids;
        const auto fronters = b->container->read(fronts::currentFrontersProvider);
        if (fronters.hasData()) {
            for (const auto& m : fronters.value()) ids.push_back(m.id);
        }
        return ids;
    };
    EXPECT_TRUE(spinUntil([&] { return fronting() == std::vector<std::string>{"m1"}; }));
    const std::vector<SyncEndpoint> servers = b->container->read(syncServerTargetsProvider);
    ASSERT_FALSE(servers.empty());
    EXPECT_EQ(servers.back(), (SyncEndpoint{lanEndpoint(), "Kitchen laptop"}));
    EXPECT_NE(servers.front().url, lanEndpoint());  // saved behind the others
}

}  // namespace
}  // namespace tambrel::online::ui
