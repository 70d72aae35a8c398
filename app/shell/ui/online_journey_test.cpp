// Two devices through the real window and Tambrel Online's card: device A starts fresh, adds a
// member who fronts, and sets up Tambrel Online (a password as recovery key, the first backup);
// device B, with its own folder and keyring, restores that system through onboarding's card with
// the same email and password, shows the member fronting, still does after a restart, and adds a
// member that reaches A on A's next pass. Our LAN server stands in for the sync service (the
// sync endpoint setting points at it) and the fake online service holds the vault.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/native_client.h"
#include "core/json.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/testing/closed_port.h"
#include "core/testing/fake_envelope_vault.h"
#include "core/testing/fake_online_server.h"
#include "core/text.h"
#include "deck/ui/member_card.h"
#include "deck/ui/multi_panel_home.h"
#include "fronts/front_queries.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/willow_keystore.h"
#include "members/ui/member_edit_screen.h"
#include "onboarding/onboarding_flow.h"
#include "onboarding/ui/about_credits_page.h"
#include "onboarding/ui/onboarding_pages.h"
#include "online/sync_endpoints.h"
#include "online/ui/online_account_page.h"
#include "online/ui/online_restore_card.h"
#include "online/ui/online_setup_page.h"
#include "recovery/identity_flows.h"
#include "recovery/ui/add_recovery_key_panel.h"
#include "recovery/ui/recovery_phrase_entry_screen.h"
#include "recovery/ui/restore_method_sheets.h"
#include "shell/router.h"
#include "shell/shell_hooks.h"
#include "shell/ui/application.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/settings_home_page.h"
#include "shell/ui/testing/journey_waits.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"
#include "widgets/editor_save_button.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/settings_link_tile.h"
#include "widgets/sign_in_method_tile.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell {
namespace {

using journey::waitForPage;
using journey::waitForShown;

using tambrel::testing::runTask;

constexpr int kWaitSteps = 6000;  // 60 s: the backup and the restore run on real sockets
const QString kEmail = QStringLiteral("sky@example.org");
const QString kPassword = QStringLiteral("correct horse battery staple");

bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < kWaitSteps; ++i) {
        if (condition()) return true;
        QTest::qWait(10);
    }
    return condition();
}

// One device: its support and configuration folders, and its keyring (kept across restarts).
struct Device {
    QTemporaryDir dir;
    MemorySecureStorage keyring;
};

class OnlineJourney : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        m_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        m_savedData = qgetenv("XDG_DATA_HOME");
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        vault.install(vaultServer);
        runTask(native.ensureNativeReady());
        const bridge::LanServerInfo info = runTask(native.nativeStartLanServer(
            {serverStore.path().toStdString(), 0, "Sync service", /*advertise=*/false}));
        endpoint = "ws://127.0.0.1:" + std::to_string(info.port) + "/wtp";
        lanServerUrl = endpoint;
    }
    void TearDown() override {
        stop();
        runTask(native.nativeStopLanServer());
        qputenv("XDG_DATA_HOME", m_savedData);
        qputenv("XDG_CONFIG_HOME", m_savedConfig);
        if (!m_bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus);
        TempHome::TearDown();
    }

    // Makes `device` the profile the next start reads; its settings point the application at
    // the test's services.
    void use(Device& device) {
        const QString data = device.dir.path() + "/data";
        const QString config = device.dir.path() + "/config";
        QDir().mkpath(data);
        QDir().mkpath(config);
        qputenv("XDG_DATA_HOME", data.toUtf8());
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        // Each device keeps its LAN server's store in its own Documents folder.
        tambrel::testing::pointDocumentsAt(config, device.dir.path() + "/documents");
        QDir().mkpath(QFileInfo(PreferenceStore::defaultPath()).path());
        auto prefs = runTask(PreferenceStore::open(PreferenceStore::defaultPath()));
        ASSERT_TRUE(runTask(prefs->setBool("wizmode_unlocked", true)));
        ASSERT_TRUE(runTask(prefs->setString(keys::kSyncEndpointSettingKey, endpoint)));
        ASSERT_TRUE(
            runTask(prefs->setString(keys::kVaultBaseUrlOverrideKey, vault.baseUrl(vaultServer))));
    }

    ui::RootView* start(Device& device) {
        use(device);
        ShellHooks hooks;
        MemorySecureStorage* keyring = &device.keyring;
        hooks.setBootStep(BootStep::RestorePerfHud,
                          [keyring](BootContext& ctx) -> QCoro::Task<void> {
                              ctx.keystore = std::make_shared<keys::WillowKeystore>(*keyring);
                              co_return;
                          });
        window = std::make_unique<QMainWindow>();
        window->resize(720, 900);
        app = startApplication(*window, {}, hooks);
        window->show();
        ui::RootView* root = nullptr;
        waitUntil([&] {
            root = qobject_cast<ui::RootView*>(window->centralWidget());
            return root != nullptr;
        });
        return root;
    }
    void stop() {
        app.reset();
        window.reset();
    }

    void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(waitUntil([&] { return widget->isVisible() && widget->isEnabled(); }));
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    // The names of the members on the deck, and the ids of those fronting.
    static std::vector<std::string> memberNames(state::Container& c) {
        std::vector<std::string> names;
        const auto registry = c.read(systems::systemRegistryProvider);
        const auto active = registry->activeAddress();
        if (!active || !registry->storeFor(*active)) return names;
        for (const auto& node : registry->storeFor(*active)->nodesOfType(graph::NodeType::Member)) {
            if (node.isTombstoned()) continue;
            const Json* name = node.properties.find("name");
            names.push_back(name != nullptr && name->is_string() ? name->get<std::string>() : "");
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<std::string> fronting(state::Container& c) {
        std::vector<std::string> ids;
        const auto fronters = c.read(fronts::currentFrontersProvider);
        if (fronters.hasData()) {
            for (const auto& m : fronters.value()) ids.push_back(m.id);
        }
        return ids;
    }
    deck::ui::MemberCardView* cardNamed(QWidget* where, const std::string& name) {
        for (auto* c : where->findChildren<deck::ui::MemberCardView*>()) {
            if (c->isVisible() && c->member().name == name) return c;
        }
        return nullptr;
    }

    // From the deck: "Add member", the name, save; answers the new member's card.
    deck::ui::MemberCardView* addMember(ui::RootView& root, QWidget* home, const QString& name) {
        click(waitForShown<QPushButton>(home, "deckAddMember"));
        if (!waitUntil([&] { return root.router().location() == "/member/new"; })) return nullptr;
        auto* field = waitForShown<QLineEdit>(root.routerView().currentPage(), "nameField");
        if (!field) return nullptr;
        field->setFocus();
        QTest::keyClicks(field, name);
        auto* screen = root.routerView().currentPage()->findChild<members::ui::MemberEditScreen*>();
        if (!screen) return nullptr;
        click(screen->saveButton());
        home = waitForPage<deck::ui::MultiPanelHome>(root, "/");
        if (!home) return nullptr;
        deck::ui::MemberCardView* card = nullptr;
        waitUntil([&] { return (card = cardNamed(home, toUtf8(name))) != nullptr; });
        return card;
    }

    // The deck's settings button, then "Tambrel Online".
    online::ui::OnlineAccountPage* openAccountPage(ui::RootView& root) {
        auto* home = waitForPage<deck::ui::MultiPanelHome>(root, "/");
        if (!home) return nullptr;
        click(waitForShown<QToolButton>(home, "settingsButton"));
        auto* settings = waitForPage<ui::SettingsHomePage>(root, "/settings");
        if (!settings) return nullptr;
        auto* tile = settings->findChild<widgets::SettingsLinkTile*>(
            QStringLiteral("settingsLink:/settings/online"));
        if (!tile) return nullptr;
        click(tile->tapSurface());
        return waitForPage<online::ui::OnlineAccountPage>(root, "/settings/online");
    }

    // Credits, onboarding's "Start fresh" with `name`, DONE: the deck of the new system.
    deck::ui::MultiPanelHome* startFresh(ui::RootView& root, const QString& name) {
        auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(root, "/credits");
        if (!credits) return nullptr;
        click(credits->continueButton());
        auto* onboarding =
            waitForPage<onboarding::ui::OnboardingSystemsPage>(root, "/onboarding/systems");
        if (!onboarding) return nullptr;
        auto* fresh = onboarding->startFreshCard();
        click(fresh->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        if (!waitUntil([&] { return fresh->openSheet() != nullptr; })) return nullptr;
        QTest::keyClicks(fresh->openSheet()->nameField(), name);
        click(fresh->openSheet()->createButton());
        if (!waitUntil([&] { return onboarding->flow()->hasChoice(onboarding::choice::kFresh); })) {
            return nullptr;
        }
        click(onboarding->doneButton());
        return waitForPage<deck::ui::MultiPanelHome>(root, "/");
    }
    QString snackText(QWidget* over) {
        auto* host = widgets::SnackBarHost::of(over);
        return host && host->current() ? host->current()->definition().text : QString();
    }

    template <typename W>
    W* waitForSheet() {
        W* sheet = nullptr;
        waitUntil([&] {
            sheet = window->findChild<W*>();
            return sheet != nullptr && sheet->isVisible();
        });
        if (!sheet) ADD_FAILURE() << "no sheet opened";
        return sheet;
    }

    tambrel::testing::FakeOnlineServer vaultServer;
    tambrel::testing::FakeEnvelopeVault vault;
    bridge::NativeClient native;
    QTemporaryDir serverStore;
    std::string endpoint;
    std::string lanServerUrl;  // our LAN server, whatever the setting points at
    Device a;
    Device b;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<Application> app;

private:
    QByteArray m_bus;
    QByteArray m_savedData;
    QByteArray m_savedConfig;
};

// Two devices through Tambrel Online. B's window closes for its restart while the automatic
// backup that onboarding's DONE started may still run: that backup leaves the closed window's
// state alone.
TEST_F(OnlineJourney, ASystemBackedUpOnOneDeviceIsRestoredOnAnotherAndTheyStayInStep) {
    // ---- Device A: a fresh system, a member who fronts, then Tambrel Online's setup.
    ui::RootView* root = start(a);
    ASSERT_NE(root, nullptr);
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    click(credits->continueButton());
    auto* onboarding =
        waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems");
    ASSERT_NE(onboarding, nullptr);
    auto* fresh = onboarding->startFreshCard();
    click(fresh->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    ASSERT_TRUE(waitUntil([&] { return fresh->openSheet() != nullptr; }));
    QTest::keyClicks(fresh->openSheet()->nameField(), QStringLiteral("Moonlit Choir"));
    click(fresh->openSheet()->createButton());
    ASSERT_TRUE(
        waitUntil([&] { return onboarding->flow()->hasChoice(onboarding::choice::kFresh); }));
    click(onboarding->doneButton());
    auto* home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);

    deck::ui::MemberCardView* rowan = addMember(*root, home, QStringLiteral("Rowan"));
    ASSERT_NE(rowan, nullptr);
    const std::string rowanId = rowan->member().id;
    home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    rowan->doubleTap();
    click(waitForShown<QPushButton>(home, "deckConfirmFront"));
    state::Container* container = root->services()->container.get();
    ASSERT_TRUE(waitUntil([&] { return fronting(*container) == std::vector{rowanId}; }));
    const auto original = container->read(systems::systemRegistryProvider)->activeAddress();
    ASSERT_TRUE(original.has_value());

    // Settings → Tambrel Online → "Sign in or restore a system" → "Set up Tambrel Online".
    auto* account = openAccountPage(*root);
    ASSERT_NE(account, nullptr);
    click(account->signInTile()->tapSurface());
    auto* chooser = waitForSheet<recovery::ui::RestoreChooserSheet>();
    ASSERT_NE(chooser, nullptr);
    click(chooser->findChild<QPushButton*>(QStringLiteral("restoreSetUp")));
    auto* setup = waitForPage<online::ui::OnlineSetupPage>(*root, "/online/setup");
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(setup->stepDone(1));  // the open system
    EXPECT_FALSE(setup->stepDone(2));
    EXPECT_FALSE(setup->backUpButton()->isEnabled());

    // "Choose a recovery key": an email and password.
    click(setup->recoveryKeyButton());
    auto* keySheet = waitForSheet<recovery::ui::AddRecoveryKeySheet>();
    ASSERT_NE(keySheet, nullptr);
    recovery::ui::AddRecoveryKeyPanel* panel = keySheet->panel();
    ASSERT_TRUE(waitUntil([&] { return panel->passwordTile() != nullptr && !panel->busyKind(); }));
    panel->passwordTile()->tap();
    ASSERT_TRUE(waitUntil([&] { return panel->passwordForm()->isVisible(); }));
    QTest::keyClicks(panel->emailField(), kEmail);
    QTest::keyClicks(panel->passwordField(), kPassword);
    QTest::keyClicks(panel->confirmationField(), kPassword);
    if (panel->noResetBox()->isVisible()) panel->noResetBox()->setChecked(true);
    click(panel->addPasswordButton());
    ASSERT_TRUE(waitUntil([&] { return setup->stepDone(2); }))
        << panel->formError()->text().toStdString();

    // "Back up and finish setup", then "Continue with my system".
    click(setup->backUpButton());
    ASSERT_TRUE(waitUntil([&] { return setup->stepDone(3); }))
        << setup->messageLabel()->text().toStdString();
    EXPECT_EQ(setup->messageLabel()->text(),
              QStringLiteral("Your first encrypted backup is saved. Your recovery key opens this "
                             "same system on another device."));
    click(setup->continueButton());
    ASSERT_NE(waitForPage<online::ui::OnlineAccountPage>(*root, "/settings/online"), nullptr);
    stop();

    // ---- Device B: onboarding's Tambrel Online card with the same email and password.
    root = start(b);
    ASSERT_NE(root, nullptr);
    credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    click(credits->continueButton());
    onboarding = waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems");
    ASSERT_NE(onboarding, nullptr);
    online::ui::OnlineRestoreCard* card = onboarding->onlineRestoreCard();
    ASSERT_NE(card, nullptr);
    click(card->connectButton());
    chooser = waitForSheet<recovery::ui::RestoreChooserSheet>();
    ASSERT_NE(chooser, nullptr);
    click(chooser->findChild<QPushButton*>(QStringLiteral("restorePassword")));
    auto* signIn = waitForSheet<recovery::ui::EmailPasswordSheet>();
    ASSERT_NE(signIn, nullptr);
    QTest::keyClicks(signIn->emailField(), kEmail);
    QTest::keyClicks(signIn->passwordField(), kPassword);
    click(signIn->signInButton());
    ASSERT_TRUE(
        waitUntil([&] { return onboarding->flow()->hasChoice(onboarding::choice::kOnline); }));
    container = root->services()->container.get();
    const auto restored = container->read(systems::systemRegistryProvider)->activeAddress();
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->namespace_hex(), original->namespace_hex());
    click(onboarding->doneButton());
    home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(memberNames(*container), std::vector<std::string>{"Rowan"});
    ASSERT_TRUE(waitUntil([&] { return fronting(*container) == std::vector{rowanId}; }));
    ASSERT_TRUE(waitUntil([&] {
        auto* c = cardNamed(home, "Rowan");
        return c != nullptr && c->options().flags.fronting;
    }));

    // A restart of B keeps the system, its member and who fronts.
    stop();
    root = start(b);
    ASSERT_NE(root, nullptr);
    home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);
    container = root->services()->container.get();
    // The home page may show before start-up has loaded the systems again.
    ASSERT_TRUE(waitUntil([&] {
        return container->read(systems::systemRegistryProvider)->activeAddress() == restored;
    }));
    ASSERT_TRUE(waitUntil([&] {
        auto* c = cardNamed(home, "Rowan");
        return c != nullptr && c->options().flags.fronting;
    }));
    EXPECT_EQ(fronting(*container), std::vector{rowanId});

    // An edit on B, backed up from the account page.
    ASSERT_NE(addMember(*root, home, QStringLiteral("Juniper")), nullptr);
    account = openAccountPage(*root);
    ASSERT_NE(account, nullptr);
    click(account->backUpTile()->tapSurface());
    auto* snacks = widgets::SnackBarHost::of(account);
    ASSERT_NE(snacks, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return !account->busy() && snacks->current() != nullptr &&
               snacks->current()->definition().text.startsWith(QStringLiteral("Backed up "));
    })) << (snacks->current() ? snacks->current()->definition().text.toStdString() : "");
    stop();

    // ---- Device A again: its next pass brings B's edit.
    root = start(a);
    ASSERT_NE(root, nullptr);
    home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);
    container = root->services()->container.get();
    ASSERT_TRUE(waitUntil([&] {
        return memberNames(*container) == std::vector<std::string>{"Juniper", "Rowan"};
    }));
    EXPECT_TRUE(waitUntil([&] { return cardNamed(home, "Juniper") != nullptr; }));
    EXPECT_EQ(fronting(*container), std::vector{rowanId});
}

// Settings → Tambrel Online → "Sign in or restore a system" → "Recovery phrase" → CONTINUE
// while the vault cannot be reached: the page stays where it is and says why, and the system
// that was open is open again.
TEST_F(OnlineJourney, ARestoreFromSettingsThatCannotReachTheVaultStaysAndSaysWhy) {
    tambrel::testing::ClosedPort nothing;
    ui::RootView* root = start(a);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(startFresh(*root, QStringLiteral("Moonlit Choir")), nullptr);
    state::Container* container = root->services()->container.get();
    const auto open = container->read(systems::systemRegistryProvider)->activeAddress();
    ASSERT_TRUE(open.has_value());
    ASSERT_TRUE(runTask(root->services()->preferences->setString(
        keys::kVaultBaseUrlOverrideKey, nothing.url("http", "/vault/envelope"))));

    auto* account = openAccountPage(*root);
    ASSERT_NE(account, nullptr);
    click(account->signInTile()->tapSurface());
    auto* chooser = waitForSheet<recovery::ui::RestoreChooserSheet>();
    ASSERT_NE(chooser, nullptr);
    click(chooser->findChild<QPushButton*>(QStringLiteral("restorePhrase")));
    auto* entry = waitForSheet<recovery::ui::RecoveryPhraseEntryScreen>();
    ASSERT_NE(entry, nullptr);
    QTest::keyClicks(entry->wordsField(),
                     QStringLiteral("abandon abandon abandon abandon abandon abandon abandon "
                                    "abandon abandon abandon abandon about"));
    click(entry->continueButton());
    const QString told = QStringLiteral(
        "Couldn't reach the recovery vault, so your phrase could not be checked. Try again on a "
        "better connection, or use your recovery kit file to restore without one.");
    ASSERT_TRUE(waitUntil([&] { return snackText(root) == told; }))
        << root->router().location() << ": " << snackText(root).toStdString();
    // Every turn the restore's end set off has run: the page is still the one in front.
    ASSERT_TRUE(waitUntil([&] {
        return !account->busy() &&
               container->read(systems::systemRegistryProvider)->activeAddress() == open;
    }));
    for (int i = 0; i < 50; ++i) QTest::qWait(10);
    EXPECT_EQ(root->router().location(), "/settings/online");
    EXPECT_EQ(root->routerView().currentPage(), account);
    EXPECT_EQ(container->read(systems::systemRegistryProvider)->activeAddress(), open);
}

// The same with a sign-in the vault knows and a sync service out of reach: the identity is
// found, the pull cannot start, and the page still stays and says why.
TEST_F(OnlineJourney, ARestoreFromSettingsThatCannotReachTheServerStaysAndSaysWhy) {
    tambrel::testing::ClosedPort nothing;
    endpoint = nothing.url("ws", "/wtp");
    ui::RootView* root = start(a);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(startFresh(*root, QStringLiteral("Moonlit Choir")), nullptr);
    state::Container* container = root->services()->container.get();
    const willow::WillowAddress harbor = runTask(recovery::passwordIdentityFlow(
        *container, true, toUtf8(kEmail), toUtf8(kPassword), "Harbor"));
    ASSERT_EQ(container->read(systems::systemRegistryProvider)->activeAddress(), harbor);

    auto* account = openAccountPage(*root);
    ASSERT_NE(account, nullptr);
    click(account->signInTile()->tapSurface());
    auto* chooser = waitForSheet<recovery::ui::RestoreChooserSheet>();
    ASSERT_NE(chooser, nullptr);
    click(chooser->findChild<QPushButton*>(QStringLiteral("restorePassword")));
    auto* signIn = waitForSheet<recovery::ui::EmailPasswordSheet>();
    ASSERT_NE(signIn, nullptr);
    QTest::keyClicks(signIn->emailField(), kEmail);
    QTest::keyClicks(signIn->passwordField(), kPassword);
    click(signIn->signInButton());
    ASSERT_TRUE(waitUntil([&] {
        return snackText(root).startsWith(QStringLiteral("Restore from Tambrel Online failed"));
    })) << root->router().location()
        << ": " << snackText(root).toStdString();
    EXPECT_FALSE(snackText(root).contains(QStringLiteral("127.0.0.1")))
        << snackText(root).toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return root->router().location() != "/settings/online" ||
               (!account->busy() &&
                container->read(systems::systemRegistryProvider)->activeAddress() == harbor);
    }));
    for (int i = 0; i < 50; ++i) QTest::qWait(10);
    ASSERT_EQ(root->router().location(), "/settings/online");
    EXPECT_EQ(root->routerView().currentPage(), account);
    EXPECT_EQ(container->read(systems::systemRegistryProvider)->activeAddress(), harbor);
}

// Onboarding's "Set up Tambrel Online for a system on this device": a new system, a password
// as its recovery key and the first backup. With a server typed under "Advanced: custom
// server" the backup goes there (Tambrel Online, the setting, is nowhere) and "Continue with my
// system" ends the setup; without one the backup cannot happen and the person goes back. Either
// way the setup has ended, DONE is enabled and leads to the new system's deck.
TEST_F(OnlineJourney, OnboardingsSetUpEndsWithDoneEnabledAndUsesTheTypedServer) {
    tambrel::testing::ClosedPort nothing;
    struct Case {
        const char* name;
        bool typed;
    };
    for (const Case& c : {Case{"Tambrel Online away", false}, Case{"a typed server", true}}) {
        SCOPED_TRACE(c.name);
        Device device;
        endpoint = nothing.url("ws", "/wtp");  // the setting: Tambrel Online out of reach
        ui::RootView* root = start(device);
        ASSERT_NE(root, nullptr);
        auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
        ASSERT_NE(credits, nullptr);
        click(credits->continueButton());
        auto* onboarding =
            waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems");
        ASSERT_NE(onboarding, nullptr);
        online::ui::OnlineRestoreCard* card = onboarding->onlineRestoreCard();
        ASSERT_NE(card, nullptr);
        const std::string server = lanServerUrl;
        if (c.typed) {
            card->customServerField()->setText(QString::fromStdString(server));
        }
        click(card->setUpButton());
        auto* setup = waitForPage<online::ui::OnlineSetupPage>(*root, "/online/setup");
        ASSERT_NE(setup, nullptr);
        QTest::keyClicks(setup->nameField(), QStringLiteral("Harbor"));
        click(setup->createButton());
        ASSERT_TRUE(waitUntil([&] { return setup->stepDone(1); }));
        click(setup->recoveryKeyButton());
        auto* keySheet = waitForSheet<recovery::ui::AddRecoveryKeySheet>();
        ASSERT_NE(keySheet, nullptr);
        recovery::ui::AddRecoveryKeyPanel* panel = keySheet->panel();
        ASSERT_TRUE(
            waitUntil([&] { return panel->passwordTile() != nullptr && !panel->busyKind(); }));
        panel->passwordTile()->tap();
        ASSERT_TRUE(waitUntil([&] { return panel->passwordForm()->isVisible(); }));
        QTest::keyClicks(panel->emailField(), kEmail);
        QTest::keyClicks(panel->passwordField(), kPassword);
        QTest::keyClicks(panel->confirmationField(), kPassword);
        if (panel->noResetBox()->isVisible()) panel->noResetBox()->setChecked(true);
        click(panel->addPasswordButton());
        ASSERT_TRUE(waitUntil([&] { return setup->stepDone(2); }))
            << panel->formError()->text().toStdString();
        click(setup->backUpButton());
        ASSERT_TRUE(
            waitUntil([&] { return !setup->busy() && setup->messageLabel()->isVisible(); }));
        state::Container* container = root->services()->container.get();
        if (c.typed) {
            ASSERT_TRUE(setup->stepDone(3)) << setup->messageLabel()->text().toStdString();
            const std::vector<online::SyncEndpoint> servers =
                container->read(online::syncServerTargetsProvider);
            ASSERT_FALSE(servers.empty());
            EXPECT_EQ(servers.front().url, server);
            click(setup->continueButton());
        } else {
            EXPECT_FALSE(setup->stepDone(3));
            root->router().pop();
        }
        onboarding =
            waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems");
        ASSERT_NE(onboarding, nullptr);
        ASSERT_TRUE(waitUntil([&] { return onboarding->doneButton()->isEnabled(); }))
            << onboarding->statusLine()->text().toStdString();
        click(onboarding->doneButton());
        ASSERT_NE(waitForPage<deck::ui::MultiPanelHome>(*root, "/"), nullptr);
        const auto active = container->read(systems::systemRegistryProvider)->activeAddress();
        ASSERT_TRUE(active.has_value());
        EXPECT_EQ(container->read(systems::systemRegistryProvider)->entryFor(*active)->name,
                  "Harbor");
        stop();
    }
}

}  // namespace
}  // namespace tambrel::shell
