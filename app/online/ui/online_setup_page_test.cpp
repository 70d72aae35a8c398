#include "online/ui/online_setup_page.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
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
#include "core/ui/container_lookup.h"
#include "graph/willow_keystore_interface.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/keys_providers.h"
#include "keys/willow_keystore.h"
#include "online/online_setup.h"
#include "online/sync_endpoints.h"
#include "online/ui/online_account_page.h"
#include "online/ui/sync_servers_texts.h"
#include "recovery/identity_flows.h"
#include "recovery/ui/restore_method_sheets.h"
#include "sync/entry_sync_test_support.h"
#include "sync/wtp_peer_test_support.h"
#include "systems/fresh_local_system.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/settings_link_tile.h"
#include "widgets/snack_bar.h"

namespace tambrel::online::ui {
namespace {

using tambrel::testing::runTask;

template <typename F>
bool spinUntil(F done) {
    for (int i = 0; i < 3000 && !done(); ++i) QTest::qWait(10);
    return done();
}

// A device (its own folder, keyring and preferences) with the setup page in a window, and our
// LAN server standing in for Tambrel Online through the sync endpoint setting.
class OnlineSetupPageTest : public sync::testpeer::WtpPeerFixture<int> {
protected:
    OnlineSetupPageTest() : WtpPeerFixture(61) {}
    void SetUp() override {
        WtpPeerFixture::SetUp();
        m_savedHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
        vault.install(vaultServer);
        prefs = runTask(PreferenceStore::open(m_home.filePath("prefs.json")));
        ASSERT_TRUE(runTask(prefs->setBool("wizmode_unlocked", true)));
        ASSERT_TRUE(runTask(prefs->setString(keys::kSyncEndpointSettingKey, lanEndpoint())));
        auto keystore = std::make_shared<keys::WillowKeystore>(secure);
        keys::EnvelopeCloudVaultFactory factory = [this, keystore] {
            return std::make_unique<keys::EnvelopeCloudVault>(
                std::make_unique<PlatformHttpClient>(), vault.baseUrl(vaultServer),
                [keystore](willow::WillowAddress a, base::Bytes message) {
                    return keystore->sign(a, std::move(message));
                });
        };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            graph::willowKeystoreOverride(keystore),
            keys::envelopeCloudVaultFactoryProvider.overrideWithValue(factory)});
        window = std::make_unique<QWidget>();
        window->resize(560, 900);
        tambrel::ui::setContainerOf(window.get(), container.get());
        host = new widgets::SnackBarHost(window.get(), clock);
    }
    void TearDown() override {
        window.reset();
        container.reset();
        qputenv("XDG_DATA_HOME", m_savedHome);
        WtpPeerFixture::TearDown();
    }
    [[nodiscard]] std::string lanEndpoint() const {
        return "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp";
    }
    OnlineSetupPage* showPage(OnlineSetupReturn onReturn = {}) {
        auto* page = new OnlineSetupPage(std::move(onReturn), window.get());
        page->resize(window->size());
        window->show();
        page->show();
        EXPECT_TRUE(spinUntil([&] { return page->isVisible(); }));
        tambrel::testing::drainEvents();
        return page;
    }
    std::shared_ptr<systems::SystemRegistry> registry() {
        return container->read(systems::systemRegistryProvider);
    }
    // A system of the user's own with an email and password as its recovery key.
    willow::WillowAddress systemWithRecoveryKey() {
        return runTask(recovery::passwordIdentityFlow(*container, true, "sky@example.org",
                                                      "correct horse", "Moonlit Choir"));
    }
    // The account page over the window, shown; the caller waits for the tile it presses.
    OnlineAccountPage* showAccountPage() {
        auto* account = new OnlineAccountPage(window.get());
        account->resize(window->size());
        window->show();
        account->show();
        return account;
    }
    static QString messageOf(OnlineSetupPage* page) {
        return page->messageLabel()->isVisibleTo(page) ? page->messageLabel()->text() : QString();
    }

    QTemporaryDir m_home;
    QByteArray m_savedHome;
    tambrel::testing::FakeOnlineServer vaultServer;
    tambrel::testing::FakeEnvelopeVault vault;
    MemorySecureStorage secure;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<QWidget> window;
    widgets::SnackBarHost* host = nullptr;
    tambrel::testing::FakeClock clock;
};

// Step 1 follows the systems on the device: with none, a name is asked for (blank is refused
// with a sentence and creates nothing); with the one just created open, it is done and offers
// nothing more; with two, each is a button that opens it.
TEST_F(OnlineSetupPageTest, TheFirstStepCreatesOrChoosesTheSystem) {
    OnlineSetupPage* page = showPage();
    EXPECT_EQ(page->title()->text(), QStringLiteral("Set up Tambrel Online"));
    EXPECT_FALSE(page->stepDone(1));
    EXPECT_TRUE(page->systemButtons().empty());
    EXPECT_TRUE(page->nameField()->isVisibleTo(page));
    EXPECT_FALSE(page->recoveryKeyButton()->isVisibleTo(page));
    EXPECT_FALSE(page->backUpButton()->isEnabled());
    EXPECT_FALSE(page->continueButton()->isVisibleTo(page));

    QTest::keyClicks(page->nameField(), QStringLiteral("   "));
    QTest::mouseClick(page->createButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !page->busy() && !messageOf(page).isEmpty(); }));
    EXPECT_EQ(messageOf(page), QStringLiteral("Give your new system a name."));
    EXPECT_TRUE(registry()->addresses().empty());

    page->nameField()->clear();
    QTest::keyClicks(page->nameField(), QStringLiteral("  Harbor  "));
    QTest::mouseClick(page->createButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !page->busy() && page->stepDone(1); }));
    ASSERT_EQ(registry()->addresses().size(), 1u);
    const willow::WillowAddress harbor = registry()->addresses()[0];
    EXPECT_EQ(registry()->activeAddress(), harbor);
    EXPECT_EQ(registry()->entryFor(harbor)->name, "Harbor");
    EXPECT_FALSE(page->nameField()->isVisibleTo(page));
    EXPECT_TRUE(page->systemButtons().empty());
    EXPECT_TRUE(page->recoveryKeyButton()->isVisibleTo(page));
    EXPECT_EQ(page->recoveryKeyButton()->text(), QStringLiteral("Choose a recovery key"));
    EXPECT_FALSE(page->stepDone(2));
    // This desktop makes no passkey that protects a system: none is offered.
    EXPECT_EQ(page->stepDescription(2),
              QStringLiteral("Choose an email and password, or a recovery phrase and kit. You will "
                             "use this key to restore your system on another device."));
    EXPECT_FALSE(page->backUpButton()->isEnabled());  // no recovery key yet

    const willow::WillowAddress second = systemWithRecoveryKey();  // opens it
    ASSERT_TRUE(spinUntil([&] { return page->systemButtons().size() == 2u; }));
    EXPECT_TRUE(spinUntil([&] { return page->stepDone(2) && page->backUpButton()->isEnabled(); }));
    EXPECT_EQ(page->recoveryKeyButton()->text(), QStringLiteral("Add another recovery key"));
    QPushButton* harborButton = nullptr;
    for (QPushButton* b : page->systemButtons()) {
        if (b->text() == QStringLiteral("Harbor")) harborButton = b;
    }
    ASSERT_NE(harborButton, nullptr);
    QTest::mouseClick(harborButton, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return registry()->activeAddress() == harbor; }));
    EXPECT_TRUE(spinUntil([&] { return !page->stepDone(2); }));
    EXPECT_NE(second, harbor);
}

// The bar at the top tells work under way: not while the recovery key sheet waits for the
// person, but while the backup runs.
TEST_F(OnlineSetupPageTest, TheProgressBarRunsOnlyWhileAStepWorks) {
    systemWithRecoveryKey();
    OnlineSetupPage* page = showPage();
    ASSERT_TRUE(spinUntil([&] { return page->backUpButton()->isEnabled(); }));
    EXPECT_FALSE(page->progressBar()->isVisibleTo(page));
    QTest::mouseClick(page->recoveryKeyButton(), Qt::LeftButton);
    QDialog* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) sheet = d;
        }
        for (QDialog* d : window->findChildren<QDialog*>()) {
            if (d->isVisible()) sheet = d;
        }
        return sheet != nullptr;
    }));
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(page->progressBar()->isVisibleTo(page));
    sheet->reject();
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));

    QTest::mouseClick(page->backUpButton(), Qt::LeftButton);
    EXPECT_TRUE(page->progressBar()->isVisibleTo(page));
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
    EXPECT_FALSE(page->progressBar()->isVisibleTo(page));
}

// A server typed on onboarding's card is where the first backup goes: it takes the pass, comes
// first among the saved servers under its label, and the page names it instead of Tambrel
// Online (which is not reached: the setting points where nothing listens).
TEST_F(OnlineSetupPageTest, ATypedServerTakesTheFirstBackup) {
    tambrel::testing::ClosedPort nothing;
    ASSERT_TRUE(
        runTask(prefs->setString(keys::kSyncEndpointSettingKey, nothing.url("ws", "/wtp"))));
    const willow::WillowAddress address = systemWithRecoveryKey();
    sync::testpeer::addMembers(*registry()->storeFor(address), 2);
    std::vector<std::optional<willow::WillowAddress>> returned;
    OnlineSetupPage* page = showPage(
        OnlineSetupReturn{[&](std::optional<willow::WillowAddress> a) { returned.push_back(a); },
                          SyncEndpoint{lanEndpoint(), std::string("custom server")}});
    ASSERT_TRUE(spinUntil([&] { return page->backUpButton()->isEnabled(); }));
    QTest::mouseClick(page->backUpButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !page->busy() && !messageOf(page).isEmpty(); }));
    EXPECT_EQ(messageOf(page).toStdString(), kFirstBackupSavedMessage);
    EXPECT_TRUE(page->stepDone(3));
    const std::vector<SyncEndpoint> servers = container->read(syncServerTargetsProvider);
    ASSERT_FALSE(servers.empty());
    EXPECT_EQ(servers[0], (SyncEndpoint{lanEndpoint(), "custom server"}));
    QString step3;
    for (QLabel* label : page->findChildren<QLabel*>(QStringLiteral("setupStepDescription"))) {
        if (label->parentWidget()->objectName() == QStringLiteral("setupStep3"))
            step3 = label->text();
    }
    EXPECT_EQ(step3, QStringLiteral("The server you typed accepted your encrypted backup."));
    QTest::mouseClick(page->continueButton(), Qt::LeftButton);
    EXPECT_EQ(returned, (std::vector<std::optional<willow::WillowAddress>>{address}));
}

// A first backup that reaches the server: the saved servers put Tambrel Online first (though
// another was saved before), step 3 is done and "Continue with my system" hands the system on.
TEST_F(OnlineSetupPageTest, AFirstBackupFinishesTheSetup) {
    ASSERT_TRUE(runTask(storeSyncEndpoints(*prefs, {{"ws://192.168.1.9:8787/wtp", "Office"}})));
    const willow::WillowAddress address = systemWithRecoveryKey();
    sync::testpeer::addMembers(*registry()->storeFor(address), 2);
    std::vector<std::optional<willow::WillowAddress>> returned;
    OnlineSetupPage* page = showPage(OnlineSetupReturn{
        [&](std::optional<willow::WillowAddress> a) { returned.push_back(a); }, std::nullopt});
    ASSERT_TRUE(spinUntil([&] { return page->backUpButton()->isEnabled(); }));
    QTest::mouseClick(page->backUpButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !page->busy() && !messageOf(page).isEmpty(); }));
    EXPECT_EQ(messageOf(page).toStdString(), kFirstBackupSavedMessage);
    EXPECT_TRUE(page->stepDone(3));
    EXPECT_FALSE(page->backUpButton()->isEnabled());
    ASSERT_TRUE(page->continueButton()->isVisibleTo(page));
    const std::vector<SyncEndpoint> servers = container->read(syncServerTargetsProvider);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0], (SyncEndpoint{lanEndpoint(), "Tambrel Online"}));
    EXPECT_EQ(servers[1].url, "ws://192.168.1.9:8787/wtp");
    EXPECT_TRUE(returned.empty());
    QTest::mouseClick(page->continueButton(), Qt::LeftButton);
    EXPECT_EQ(returned, (std::vector<std::optional<willow::WillowAddress>>{address}));
    delete page;
    EXPECT_EQ(returned.size(), 1u);  // once only
}

// A sign-in on the account page into the system already open, on a server that holds nothing of
// it: the system stays and the snack bar says that it starts fresh, naming the server, in the
// screen's language.
TEST_F(OnlineSetupPageTest, ARestoreThatFindsNothingForTheOpenSystemSaysItStartsFresh) {
    const willow::WillowAddress address = systemWithRecoveryKey();
    OnlineAccountPage* account = showAccountPage();
    ASSERT_TRUE(spinUntil([&] { return account->signInTile()->isVisibleTo(account); }));
    struct Case {
        const char* name;
        std::map<std::string, QString> words;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"english",
         {},
         "No backup found for this identity on Tambrel Online — starting fresh in the same "
         "namespace."},
        {"translated",
         {{"No backup found for this identity on %1 — starting fresh in the same namespace.",
           QStringLiteral("Auf %1 liegt nichts; es geht frisch weiter.")}},
         "Auf Tambrel Online liegt nichts; es geht frisch weiter."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tambrel::testing::WordTranslator translating(c.words);
        QTest::mouseClick(account->signInTile()->tapSurface(), Qt::LeftButton);
        recovery::ui::RestoreChooserSheet* chooser = nullptr;
        ASSERT_TRUE(tambrel::testing::waitUntil([&] {
            chooser = window->findChild<recovery::ui::RestoreChooserSheet*>();
            return chooser != nullptr && chooser->isVisible();
        }));
        QTest::mouseClick(chooser->findChild<QPushButton*>("restorePassword"), Qt::LeftButton);
        recovery::ui::EmailPasswordSheet* sheet = nullptr;
        ASSERT_TRUE(tambrel::testing::waitUntil([&] {
            sheet = window->findChild<recovery::ui::EmailPasswordSheet*>();
            return sheet != nullptr && sheet->isVisible();
        }));
        QTest::keyClicks(sheet->emailField(), QStringLiteral("sky@example.org"));
        QTest::keyClicks(sheet->passwordField(), QStringLiteral("correct horse"));
        QTest::mouseClick(sheet->signInButton(), Qt::LeftButton);
        ASSERT_TRUE(tambrel::testing::waitUntil(
            [&] { return !account->busy() && host->current() != nullptr; }));
        EXPECT_EQ(host->current()->definition().text.toStdString(), c.said);
        EXPECT_EQ(registry()->activeAddress(), address);
        host->hideCurrent();
        tambrel::testing::drainEvents();
    }
}

// The account page's backup of the open system counts its cards in the screen's language; in
// English it reads as it always has.
TEST_F(OnlineSetupPageTest, TheAccountBackupCountsItsCardsInTheScreensLanguage) {
    const willow::WillowAddress address = systemWithRecoveryKey();
    sync::testpeer::addMembers(*registry()->storeFor(address), 2);
    OnlineAccountPage* account = showAccountPage();
    ASSERT_TRUE(spinUntil([&] { return account->backUpTile()->isVisibleTo(account); }));
    struct Case {
        const char* name;
        std::map<std::string, QString> words;
        QRegularExpression sentence;
    };
    const std::vector<Case> cases = {
        {"english",
         {},
         QRegularExpression(QStringLiteral(R"(^Backed up \d+ data cards to Tambrel Online\.$)"))},
        {"translated",
         {{"Backed up %n data cards to Tambrel Online.", QStringLiteral("%n Karten gesichert.")}},
         QRegularExpression(QStringLiteral(R"(^\d+ Karten gesichert\.$)"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tambrel::testing::WordTranslator translating(c.words);
        runTask(account->backUpToOnline());
        ASSERT_NE(host->current(), nullptr);
        const QString said = host->current()->definition().text;
        EXPECT_TRUE(c.sentence.match(said).hasMatch()) << said.toStdString();
    }
}

// A backup that went through but whose server the preferences file would not keep in the list
// says so after its count, instead of losing the server from the list at the next start without
// a word.
TEST_F(OnlineSetupPageTest, ABackupWhoseServerTheFileCannotKeepSaysSo) {
    const willow::WillowAddress address = systemWithRecoveryKey();
    sync::testpeer::addMembers(*registry()->storeFor(address), 2);
    OnlineAccountPage* account = showAccountPage();
    ASSERT_TRUE(spinUntil([&] { return account->backUpTile()->isVisibleTo(account); }));
    // A folder where the preferences file stands: every later write of it fails.
    const QString file = m_home.filePath("prefs.json");
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    runTask(account->backUpToOnline());
    ASSERT_NE(host->current(), nullptr);
    const QString said = host->current()->definition().text;
    EXPECT_TRUE(said.startsWith(QStringLiteral("Backed up "))) << said.toStdString();
    EXPECT_TRUE(said.endsWith(serverListNotSavedText())) << said.toStdString();
}

// Bad servers behind the setting: nobody listening, a server that refuses, and one that drops
// every connection. Each ends in one readable sentence on the page (and the account page's
// backup in its snack bar), with the device as it was: the same systems, the same one open,
// the same data, the same saved servers, and the page ready for another try.
TEST_F(OnlineSetupPageTest, AServerThatCannotTakeTheBackupLeavesTheDeviceAsItWas) {
    tambrel::testing::FakeOnlineServer refusing;
    refusing.setHttpHandler([](const tambrel::testing::FakeHttpRequest&) {
        tambrel::testing::FakeHttpAnswer answer;
        answer.status = 403;
        answer.body = "forbidden";
        return answer;
    });
    QTcpServer dropping;
    ASSERT_TRUE(dropping.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&dropping, &QTcpServer::newConnection, &dropping, [&dropping] {
        while (QTcpSocket* socket = dropping.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const std::string nobody = "ws://127.0.0.1:" + std::to_string(probe.serverPort()) + "/wtp";
    probe.close();
    struct Case {
        const char* name;
        std::string endpoint;
    };
    const std::vector<Case> cases = {
        {"unreachable", nobody},
        {"refusing", refusing.wsUrl("/wtp")},
        {"dropped", "ws://127.0.0.1:" + std::to_string(dropping.serverPort()) + "/wtp"},
    };

    const willow::WillowAddress other =
        runTask(systems::createFreshLocalSystem(*container, "Other"));
    const willow::WillowAddress address = systemWithRecoveryKey();
    sync::testpeer::addMembers(*registry()->storeFor(address), 3);
    ASSERT_TRUE(runTask(storeSyncEndpoints(*prefs, {{"ws://192.168.1.9:8787/wtp", "Office"}})));
    const std::vector<SyncEndpoint> serversBefore = container->read(syncServerTargetsProvider);
    const size_t nodesBefore = registry()->storeFor(address)->nodeCount();
    const auto sentenceIsReadable = [](const QString& text) {
        return !text.contains(u'\n') && !text.contains(QStringLiteral("token=")) &&
               !text.contains(QStringLiteral("Bad state")) && text.size() < 400;
    };

    OnlineSetupPage* page = showPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(runTask(prefs->setString(keys::kSyncEndpointSettingKey, c.endpoint)));
        ASSERT_TRUE(spinUntil([&] { return page->backUpButton()->isEnabled(); }));
        QTest::mouseClick(page->backUpButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return !page->busy() && !messageOf(page).isEmpty(); }));
        const QString message = messageOf(page);
        EXPECT_TRUE(message.startsWith(QStringLiteral(
            "The backup did not finish. Your system is safe on this device. Tambrel Online: ")))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(u'.')) << message.toStdString();
        EXPECT_TRUE(sentenceIsReadable(message)) << message.toStdString();
        EXPECT_FALSE(page->stepDone(3));
        EXPECT_FALSE(page->continueButton()->isVisibleTo(page));
        EXPECT_TRUE(page->backUpButton()->isEnabled());
        EXPECT_EQ(registry()->addresses(), (std::vector<willow::WillowAddress>{other, address}));
        EXPECT_EQ(registry()->activeAddress(), address);
        EXPECT_EQ(registry()->storeFor(address)->nodeCount(), nodesBefore);
        EXPECT_EQ(container->read(syncServerTargetsProvider), serversBefore);
    }
    delete page;

    // The account page's backup of the open system says it in its snack bar.
    auto* account = new OnlineAccountPage(window.get());
    account->resize(window->size());
    account->show();
    ASSERT_TRUE(spinUntil([&] { return account->backUpTile()->isVisibleTo(account); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(runTask(prefs->setString(keys::kSyncEndpointSettingKey, c.endpoint)));
        runTask(account->backUpToOnline());
        ASSERT_NE(host->current(), nullptr);
        EXPECT_EQ(host->current()->definition().text.toStdString(), kAccountBackupFailedMessage);
        EXPECT_FALSE(account->busy());
        EXPECT_EQ(registry()->activeAddress(), address);
        EXPECT_EQ(registry()->storeFor(address)->nodeCount(), nodesBefore);
        EXPECT_EQ(container->read(syncServerTargetsProvider), serversBefore);
    }
    // Without an open system it only says so.
    registry()->setActive(std::nullopt);
    runTask(account->backUpToOnline());
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->definition().text.toStdString(), kOpenSystemFirstMessage);
}

}  // namespace
}  // namespace tambrel::online::ui
