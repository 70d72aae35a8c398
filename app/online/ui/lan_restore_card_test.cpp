#include "online/ui/lan_restore_card.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/closed_port.h"
#include "core/testing/fake_envelope_vault.h"
#include "core/testing/fake_online_server.h"
#include "fronts/front_queries.h"
#include "fronts/front_service.h"
#include "fronts/staged_front_changes.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/willow_keystore_interface.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/key_derivation.h"
#include "keys/keys_providers.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "online/auto_backup.h"
#include "online/device_online_sync.h"
#include "online/lan_mirror.h"
#include "online/mirror_pass.h"
#include "online/server_restore.h"
#include "online/sync_endpoints.h"
#include "online/ui/online_restore_card.h"
#include "recovery/identity_flows.h"
#include "recovery/pending_identity.h"
#include "recovery/recovery_credentials.h"
#include "recovery/ui/restore_method_sheets.h"
#include "sync/entry_sync_test_support.h"
#include "sync/wtp_peer_test_support.h"
#include "systems/fresh_local_system.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/snack_bar.h"
#include "widgets/transfer_progress_strip.h"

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
class LanRestoreCardTest : public sync::testpeer::WtpPeerFixture<int> {
protected:
    LanRestoreCardTest() : WtpPeerFixture(50) {}
    struct DeviceState {
        QTemporaryDir home;
        MemorySecureStorage secure;
        std::unique_ptr<PreferenceStore> prefs;
        std::unique_ptr<state::Container> container;
        // Where the device's vault is: empty for the fake one.
        std::shared_ptr<std::string> vaultUrl = std::make_shared<std::string>();
    };
    void SetUp() override {
        WtpPeerFixture::SetUp();
        m_savedHome = qgetenv("XDG_DATA_HOME");
        vault.install(server);
    }
    void TearDown() override {
        b.reset();
        a.reset();
        qputenv("XDG_DATA_HOME", m_savedHome);
        WtpPeerFixture::TearDown();
    }
    // A device whose vault is the fake one, or `vaultUrl` (a port where nothing listens).
    std::unique_ptr<DeviceState> device(std::string vaultUrl = {},
                                        std::vector<state::Override> extra = {}) {
        auto d = std::make_unique<DeviceState>();
        qputenv("XDG_DATA_HOME", d->home.path().toUtf8());
        d->prefs = runTask(PreferenceStore::open(d->home.filePath("prefs.json")));
        auto keystore = std::make_shared<keys::WillowKeystore>(d->secure);
        *d->vaultUrl = std::move(vaultUrl);
        keys::EnvelopeCloudVaultFactory factory = [this, keystore, where = d->vaultUrl] {
            return std::make_unique<keys::EnvelopeCloudVault>(
                std::make_unique<PlatformHttpClient>(),
                where->empty() ? vault.baseUrl(server) : *where,
                [keystore](willow::WillowAddress address, base::Bytes message) {
                    return keystore->sign(address, std::move(message));
                });
        };
        std::vector<state::Override> overrides{
            preferenceStoreProvider.overrideWithValue(d->prefs.get()),
            graph::willowKeystoreOverride(keystore),
            keys::envelopeCloudVaultFactoryProvider.overrideWithValue(factory),
            fronts::frontServiceFactoryOverride()};
        for (state::Override& o : extra) overrides.push_back(std::move(o));
        d->container = std::make_unique<state::Container>(std::move(overrides));
        return d;
    }
    [[nodiscard]] std::string lanEndpoint() const {
        return "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp";
    }

    [[nodiscard]] std::string deadUrl(const std::string& scheme, const std::string& path) const {
        return m_nothingListens.url(scheme, path);
    }

    // Device A with no vault at all: a fresh system protected by this device, three members, the
    // second fronting, a recovery phrase made on the device (its upload waits) and its data on
    // the LAN server.
    struct Source {
        willow::WillowAddress address;
        recovery::AddedRecoveryPhrase phrase;
    };
    Source offlineSource() {
        a = device(deadUrl("http", "/vault/envelope"));
        Source source;
        source.address = runTask(systems::createFreshLocalSystem(*a->container, "Moonlit Choir"));
        auto registry = a->container->read(systems::systemRegistryProvider);
        sync::testpeer::addMembers(*registry->storeFor(source.address), 3);
        runTask(fronts::writeFront(
            *a->container, [](fronts::FrontService& service) { return service.setFront({"m1"}); }));
        source.phrase = runTask(recovery::addRecoveryPhrase(*a->container, source.address));
        EXPECT_FALSE(source.phrase.uploaded);
        registry->putEntry(
            registry->entryFor(source.address)->copyWith({.cloudSyncEnabled = true}));
        DeviceOnlineSync online(*a->container);
        const AutoBackupResult backedUp = runTask(runAutoBackupPass(
            {SyncEndpoint{lanEndpoint(), std::nullopt}}, {}, registry, online.context()));
        EXPECT_TRUE(backedUp.failed.empty());
        return source;
    }

    // Device B, fresh from onboarding's first stage (a device-only identity), presses COPY on
    // the card of `peerUrl`, picks "Recovery phrase" on the copy's chooser and enters `entry`.
    struct Copy {
        std::vector<bool> busy;
        std::optional<willow::WillowAddress> restored;
        QString failure;
        QString snack;  // the last sentence the window's snack bar showed
    };
    Copy copyWith(recovery::RecoveryPhraseEntry entry, const std::string& peerUrl,
                  const std::function<void(state::Container&)>& prepare = {}) {
        b = device();
        if (prepare) prepare(*b->container);
        b->container->notifier(recovery::pendingIdentityProvider)
            .set(recovery::PendingIdentity::deviceOnly());
        Copy copy;
        LanRestoreCard::Hooks hooks;
        hooks.busy = [&](bool value) { copy.busy.push_back(value); };
        hooks.restored = [&](const willow::WillowAddress& address, const bridge::LanPeer&) {
            copy.restored = address;
        };
        hooks.askPhrase = [entry]() -> QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>> {
            co_return entry;
        };
        tambrel::testing::FakeClock snackClock;  // outlives the window's snack bar
        QWidget window;
        window.resize(480, 500);
        auto* snacks = new widgets::SnackBarHost(&window, snackClock);
        bridge::LanPeer peer;
        peer.deviceName = "Kitchen laptop";
        peer.urls = {peerUrl};
        auto* card = new LanRestoreCard(*b->container, peer, hooks, &window);
        window.show();
        QTest::mouseClick(card->copyButton(), Qt::LeftButton);
        recovery::ui::RestoreChooserSheet* chooser = nullptr;
        EXPECT_TRUE(spinUntil([&] {
            chooser = window.findChild<recovery::ui::RestoreChooserSheet*>();
            return chooser != nullptr && chooser->isVisible();
        }));
        if (chooser == nullptr) return copy;
        // The restore-only form: no passkey, no set-up, no back-up.
        EXPECT_EQ(chooser->findChild<QPushButton*>(QStringLiteral("restorePasskey")), nullptr);
        EXPECT_EQ(chooser->findChild<QPushButton*>(QStringLiteral("restoreSetUp")), nullptr);
        QTest::mouseClick(chooser->findChild<QPushButton*>(QStringLiteral("restorePhrase")),
                          Qt::LeftButton);
        EXPECT_TRUE(spinUntil([&] { return copy.busy.size() >= 2; }));
        EXPECT_FALSE(card->dimmed());
        if (card->failureLabel()->isVisible()) copy.failure = card->failureLabel()->text();
        if (snacks->current() != nullptr) copy.snack = snacks->current()->definition().text;
        return copy;
    }
    size_t vaultRequests() const { return server.httpRequests().size(); }

    tambrel::testing::FakeOnlineServer server;
    tambrel::testing::FakeEnvelopeVault vault;
    tambrel::testing::ClosedPort m_nothingListens;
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
    runTask(fronts::writeFront(
        *a->container, [](fronts::FrontService& service) { return service.setFront({"m1"}); }));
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
    LanRestoreCard* card = nullptr;
    // What the card shows as the copy starts: its bar, and the sentence every transfer uses as
    // what it reads out.
    bool barShown = false;
    QString spoken;
    LanRestoreCard::Hooks hooks;
    hooks.busy = [&](bool value) {
        busy.push_back(value);
        if (!value || card == nullptr) return;
        auto* view = card->findChild<widgets::TransferProgressStrip*>();
        barShown = view != nullptr && view->isVisible() && view->width() == 220 &&
                   view->accessibleName() == card->accessibleName();
        spoken = card->accessibleName();
    };
    hooks.restored = [&](const willow::WillowAddress& address, const bridge::LanPeer& device) {
        restored = address;
        from = device.deviceName;
    };
    QWidget window;
    window.resize(480, 300);
    bridge::LanPeer peer;
    peer.deviceName = "Kitchen laptop";
    peer.urls = {lanEndpoint()};
    card = new LanRestoreCard(*b->container, peer, hooks, &window);
    window.show();
    QTest::mouseClick(card->copyButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return busy.size() >= 2; }));

    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_TRUE(barShown);
    EXPECT_EQ(spoken, QString::fromUtf8("Connecting to Kitchen laptop…"));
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

namespace tambrel::online::ui {
namespace {

TEST_F(LanRestoreCardTest, ADeviceOnlyStartCopiesWithThePhraseAndKitAndNoVault) {
    const Source source = offlineSource();
    const Copy copy = copyWith({source.phrase.kit, source.phrase.words}, lanEndpoint());
    EXPECT_EQ(copy.busy, (std::vector<bool>{true, false}));
    EXPECT_TRUE(copy.failure.isEmpty()) << copy.failure.toStdString();
    ASSERT_TRUE(copy.restored.has_value());
    EXPECT_EQ(copy.restored->namespace_hex(), source.address.namespace_hex());
    auto registryB = b->container->read(systems::systemRegistryProvider);
    EXPECT_EQ(registryB->activeAddress(), copy.restored);
    EXPECT_EQ(registryB->storeFor(*copy.restored)->nodesOfType(graph::NodeType::Member).size(), 3u);
    EXPECT_EQ(registryB->entryFor(*copy.restored)->name, "Moonlit Choir");
    EXPECT_TRUE(spinUntil([&] {
        const auto fronters = b->container->read(fronts::currentFrontersProvider);
        return fronters.hasData() && fronters.value().size() == 1 && fronters.value()[0].id == "m1";
    }));
    EXPECT_EQ(vaultRequests(), 0u);
}

// The copy's outcome names the device and the count in the screen's language; in English it
// reads as it always has.
TEST_F(LanRestoreCardTest, TheCopysOutcomeReadsInTheScreensLanguage) {
    const Source source = offlineSource();
    struct Case {
        const char* name;
        std::map<std::string, QString> words;
        QRegularExpression sentence;
    };
    const std::vector<Case> cases = {
        {"english",
         {},
         QRegularExpression(QStringLiteral(R"(^Restored \d+ data cards from Kitchen laptop\.$)"))},
        {"translated",
         {{"Restored %n data cards from %1.", QStringLiteral("Von %1 kamen %n Datenkarten.")}},
         QRegularExpression(QStringLiteral(R"(^Von Kitchen laptop kamen \d+ Datenkarten\.$)"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tambrel::testing::WordTranslator translating(c.words);
        const Copy copy = copyWith({source.phrase.kit, source.phrase.words}, lanEndpoint());
        ASSERT_TRUE(copy.restored.has_value()) << copy.failure.toStdString();
        EXPECT_TRUE(c.sentence.match(copy.snack).hasMatch()) << copy.snack.toStdString();
    }
}

// A copy stopped by an error of this device's own making that no known kind describes (here the
// picture store, whose words name its file): the card and the snack bar read a plain sentence,
// never the error's own text.
TEST_F(LanRestoreCardTest, ACopyStoppedByAnUnexpectedErrorShowsNoneOfItsWords) {
    const Source source = offlineSource();
    const Copy copy =
        copyWith({source.phrase.kit, source.phrase.words}, lanEndpoint(), [](state::Container& c) {
            c.notifier(imageSideSyncFactoryProvider)
                .set([](std::shared_ptr<sync::wtp::WtpSession>)
                         -> std::shared_ptr<sync::PassSideSync> {
                    throw std::runtime_error(
                        "sqlite3_open(/home/pat/.local/share/tambrel/images.db): disk I/O error");
                });
        });
    EXPECT_FALSE(copy.restored.has_value());
    const std::string said =
        "Restore from Kitchen laptop failed: something unexpected stopped it — try again, and if "
        "it keeps happening, let us know";
    EXPECT_EQ(copy.failure.toStdString(), said);
    EXPECT_EQ(copy.snack.toStdString(), said);
}

// Any online pass that went through, once the vault answers again mid-session, files the phrase
// that waited for it: the system's own full pass, a quick one, and a pass of another system (the
// vault lives beside the service, whichever system's pass reached it).
TEST_F(LanRestoreCardTest, ASuccessfulPassFilesTheWaitingPhrase) {
    willow::WillowAddress elsewhere;
    elsewhere.namespaceId.fill(0x77);
    const struct {
        const char* name;
        bool quick;
        bool ownSystem;
    } cases[] = {{"its own full pass", false, true},
                 {"its own quick pass", true, true},
                 {"another system's pass", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Source source = offlineSource();
        DeviceOnlineSync online(*a->container);
        const EntryPassSystems systems = online.systems();
        const willow::WillowAddress passed = c.ownSystem ? source.address : elsewhere;
        const auto waiting = [&] {
            const auto set = a->container->read(keys::credentialSetProvider(source.address));
            return set.hasData() && set.value() &&
                   !recovery::pendingUploadLocators(set.value()->credentials.back()).empty();
        };
        EXPECT_TRUE(waiting());
        a->vaultUrl->clear();  // the vault is back
        if (c.quick) {
            systems.serviceAnswered(passed);
        } else {
            systems.recordSynced(passed, 1'760'000'000'000);
        }
        const std::string codeLocator = keys::recoveryCodeLocator(source.phrase.recoveryCode);
        EXPECT_TRUE(spinUntil([&] { return vault.objects(codeLocator).size() == 1; }));
        EXPECT_TRUE(spinUntil([&] { return !waiting(); }));
    }
}

// The other device's server typed under "Advanced: custom server" on the Tambrel Online card,
// with the phrase and its kit and Tambrel Online nowhere: the card says it restored from the
// server typed and hands that on, never that it reached Tambrel Online.
TEST_F(LanRestoreCardTest, ARestoreFromATypedServerSaysSoAndNotTambrelOnline) {
    const Source source = offlineSource();
    b = device(deadUrl("http", "/vault/envelope"));
    ASSERT_TRUE(runTask(b->prefs->setBool("wizmode_unlocked", true)));
    ASSERT_TRUE(runTask(b->prefs->setString(keys::kSyncEndpointSettingKey, deadUrl("ws", "/wtp"))));
    std::vector<OnlineCardResult> results;
    OnlineRestoreCard::Hooks hooks;
    hooks.restored = [&](const willow::WillowAddress&, const OnlineCardResult& result) {
        results.push_back(result);
    };
    const recovery::RecoveryPhraseEntry entry{source.phrase.kit, source.phrase.words};
    hooks.askPhrase = [entry]() -> QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>> {
        co_return entry;
    };
    QWidget window;
    window.resize(480, 500);
    auto* card = new OnlineRestoreCard(*b->container, hooks, &window);
    card->setGeometry(0, 0, 480, 400);
    window.show();
    card->customServerField()->setText(QString::fromStdString("  " + lanEndpoint() + " "));
    QTest::mouseClick(card->connectButton(), Qt::LeftButton);
    recovery::ui::RestoreChooserSheet* chooser = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        chooser = window.findChild<recovery::ui::RestoreChooserSheet*>();
        return chooser != nullptr && chooser->isVisible();
    }));
    QTest::mouseClick(chooser->findChild<QPushButton*>(QStringLiteral("restorePhrase")),
                      Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !results.empty() || card->failureLabel()->isVisible(); }))
        << card->failureLabel()->text().toStdString();
    ASSERT_EQ(
        results,
        (std::vector<OnlineCardResult>{{OnlineCardResult::Kind::Restored, /*customServer=*/true}}))
        << card->failureLabel()->text().toStdString();
    card->setDone(true);
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Restored from the server you typed"));
    const auto restored = b->container->read(systems::systemRegistryProvider)->activeAddress();
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->namespace_hex(), source.address.namespace_hex());
}

// A refusal on the card speaks of the device as it was: once a system has arrived another way
// (here a fresh start; an import or another restore alike) the line goes, though not while an
// import or restore still runs: one that fails takes its system away again.
TEST_F(LanRestoreCardTest, ARefusalLineGoesOnceASystemArrivesAnotherWay) {
    b = device();
    QWidget window;
    window.resize(480, 300);
    bridge::LanPeer peer;
    peer.deviceName = "Kitchen laptop";
    peer.urls = {lanEndpoint()};
    auto* card = new LanRestoreCard(*b->container, peer, {}, &window);
    window.show();
    QTest::mouseClick(card->copyButton(), Qt::LeftButton);
    ASSERT_TRUE(card->failureLabel()->isVisible());
    EXPECT_EQ(card->failureLabel()->text(),
              QStringLiteral("Pick an identity in onboarding stage 1 first."));

    // An import in flight registers its system before it is done: the line stays meanwhile.
    b->container->notifier(rawImportInFlightProvider).set(true);
    const willow::WillowAddress fresh =
        runTask(systems::createFreshLocalSystem(*b->container, "Birch"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(card->failureLabel()->isVisible());
    b->container->notifier(rawImportInFlightProvider).set(false);
    EXPECT_TRUE(spinUntil([&] { return card->failureLabel()->isHidden(); }));
    EXPECT_TRUE(b->container->read(systems::systemRegistryProvider)->entryFor(fresh).has_value());
}

// A passkey chosen at the start that opens no system's key: the card says what to do instead,
// and device B is left without a system.
TEST_F(LanRestoreCardTest, APasskeyThatOpensNoKeySaysWhatToDoInstead) {
    using keys::testing::assertionAnswer;
    const base::Bytes credential{1, 2, 3};
    const base::Bytes prf(32, 0x5a);
    struct Case {
        const char* name;
        std::function<void(keys::testing::ScriptedPasskeyHandler&)> script;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"the device gives no passkey",
         [](keys::testing::ScriptedPasskeyHandler& h) { h.fail("TIMEOUT", "no authenticator"); },
         kPasskeyUnusableReason},
        {"a passkey Tambrel did not make",
         [&](keys::testing::ScriptedPasskeyHandler& h) {
             h.answer(assertionAnswer(credential, prf));
         },
         kPasskeyOpensNoKeyReason},
        {"a passkey whose system keeps no key online",
         [&](keys::testing::ScriptedPasskeyHandler& h) {
             QVariantMap answer = assertionAnswer(credential, prf);
             answer["userHandle"] = QByteArray(64, 'a');
             h.answer(answer);
         },
         kPasskeyOpensNoKeyReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys::testing::ScriptedPasskeyHandler handler;
        c.script(handler);
        tambrel::testing::FakeClock channelClock;
        b = device({}, {recovery::identityPasskeyChannelProvider.overrideWithValue(
                           std::make_shared<keys::PasskeyChannel>(&handler, channelClock,
                                                                  "tambrel.example"))});
        b->container->notifier(recovery::pendingIdentityProvider)
            .set(recovery::PendingIdentity::passkeySignIn());
        std::vector<bool> busy;
        LanRestoreCard::Hooks hooks;
        hooks.busy = [&](bool value) { busy.push_back(value); };
        QWidget window;
        window.resize(480, 500);
        bridge::LanPeer peer;
        peer.deviceName = "Kitchen laptop";
        peer.urls = {lanEndpoint()};
        auto* card = new LanRestoreCard(*b->container, peer, hooks, &window);
        window.show();
        QTest::mouseClick(card->copyButton(), Qt::LeftButton);
        ASSERT_TRUE(tambrel::testing::waitUntil([&] { return busy.size() >= 2; }));
        EXPECT_FALSE(handler.calls().empty());
        EXPECT_TRUE(card->failureLabel()->isVisible());
        EXPECT_EQ(card->failureLabel()->text().toStdString(),
                  std::string("Restore from Kitchen laptop failed: ") + c.reason);
        EXPECT_TRUE(b->container->read(systems::systemRegistryProvider)->addresses().empty());
        delete card;
        b.reset();
    }
}

// Each failure of a copy ends in a sentence on the card and leaves device B without a system.
TEST_F(LanRestoreCardTest, AFailedCopySaysWhyOnTheCardAndLeavesNothingBehind) {
    const Source source = offlineSource();
    // Another system's phrase and kit, made on a device of its own.
    std::unique_ptr<DeviceState> other = device(deadUrl("http", "/vault/envelope"));
    const willow::WillowAddress otherAddress =
        runTask(systems::createFreshLocalSystem(*other->container, "Elsewhere"));
    const recovery::AddedRecoveryPhrase otherPhrase =
        runTask(recovery::addRecoveryPhrase(*other->container, otherAddress));
    const std::string notOpened =
        "These words don't open the system's recovery key. Check each word, and that the kit "
        "file belongs to the same system, then try again. Nothing was changed on this device.";

    struct Case {
        const char* name;
        recovery::RecoveryPhraseEntry entry;
        std::string peerUrl;
        std::string sentenceStart;
        bool vaultDown = false;
    };
    const std::vector<Case> cases = {
        {"wrong words", {source.phrase.kit, otherPhrase.words}, lanEndpoint(), notOpened},
        {"a kit of another system",
         {otherPhrase.kit, source.phrase.words},
         lanEndpoint(),
         notOpened},
        {"the device's server is off",
         {source.phrase.kit, source.phrase.words},
         deadUrl("ws", "/wtp"),
         "Couldn't reach Kitchen laptop on this network. Check that Tambrel is open there with "
         "\"Sync over LAN\" on, then try again. Nothing was changed on this device."},
        {"words alone while the vault is out of reach",
         {std::nullopt, source.phrase.words},
         lanEndpoint(),
         "Couldn't reach the recovery vault, so your phrase could not be checked. Try again on a "
         "better connection, or use your recovery kit file to restore without one.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.vaultDown) vault.scriptAnswer(503, "down");
        const Copy copy = copyWith(c.entry, c.peerUrl);
        EXPECT_FALSE(copy.restored.has_value());
        EXPECT_TRUE(copy.failure.startsWith(QString::fromStdString(c.sentenceStart)))
            << copy.failure.toStdString();
        auto registryB = b->container->read(systems::systemRegistryProvider);
        EXPECT_TRUE(registryB->addresses().empty());
        EXPECT_FALSE(registryB->activeAddress().has_value());
        EXPECT_TRUE(b->container->read(syncServerTargetsProvider).empty() ||
                    b->container->read(syncServerTargetsProvider).back().url != c.peerUrl);
    }
}

}  // namespace
}  // namespace tambrel::online::ui
