// Moving a system to a second device with no online service, through the real window: device A
// starts fresh, adds members and fronts one, turns on "Sync over LAN" and adds a recovery phrase
// while the vault cannot be reached (so it is saved on this device only) and saves its kit;
// device B, fresh, copies the system from A over the network with the words and the kit file and
// asks the vault nothing. Then the vault is back: A files the waiting phrase at its next start,
// and a third device restores with the words alone through the vault.
//
// There is no sync service at all: the sync endpoint setting points where nothing listens, and
// A's own LAN server (in this process) is the only server. B's network scan is scripted to find
// A, because a scan in this process would take A's announcement for its own.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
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
#include "core/errors.h"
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
#include "keys/key_derivation.h"
#include "keys/keys_providers.h"
#include "keys/recovery_phrase.h"
#include "keys/willow_keystore.h"
#include "members/ui/member_edit_screen.h"
#include "onboarding/onboarding_flow.h"
#include "onboarding/ui/about_credits_page.h"
#include "onboarding/ui/onboarding_pages.h"
#include "online/lan_mirror.h"
#include "online/lan_server.h"
#include "online/ui/lan_restore_card.h"
#include "online/ui/lan_sync_card.h"
#include "online/ui/online_account_page.h"
#include "online/ui/online_restore_card.h"
#include "recovery/recovery_credentials.h"
#include "recovery/ui/add_recovery_key_panel.h"
#include "recovery/ui/recovery_keys_card.h"
#include "recovery/ui/recovery_phrase_entry_screen.h"
#include "recovery/ui/recovery_phrase_screen.h"
#include "recovery/ui/restore_method_sheets.h"
#include "shell/router.h"
#include "shell/shell_hooks.h"
#include "shell/ui/application.h"
#include "shell/ui/data_export_page.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/settings_home_page.h"
#include "shell/ui/testing/journey_waits.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"
#include "widgets/editor_save_button.h"
#include "widgets/settings_link_tile.h"
#include "widgets/sign_in_method_tile.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::shell {
namespace {

using journey::waitForPage;
using journey::waitForShown;

using tambrel::testing::runTask;

constexpr int kWaitSteps = 6000;  // 60 s: the mirror pass and the copy run on real sockets

// qWait runs the event loop between checks, which is what lets the application's tasks, timers and
// sockets move on; a plain sleep would stall them. The condition is tested once more after the
// last wait. A timeout returns false rather than failing, so the caller decides whether that ends
// the test.
bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < kWaitSteps; ++i) {
        if (condition()) return true;
        QTest::qWait(10);
    }
    return condition();
}

// A LAN side whose scan finds the devices a test names; it serves nothing of its own, so a
// server that runs in this process for another device is never taken for this one's.
class ScriptedLanScan final : public online::LanServerBackend {
public:
    explicit ScriptedLanScan(std::vector<bridge::LanPeer> peers) : m_peers(std::move(peers)) {}
    QCoro::Task<void> ready() override { co_return; }
    QCoro::Task<bridge::LanServerInfo> start(bridge::LanServerStartArgs) override {
        // The unreachable co_return makes this function a coroutine, so the error arrives when the
        // task is awaited and is not thrown out of the call itself.
        throw StateError(QStringLiteral("this device serves nothing in the test"));
        co_return bridge::LanServerInfo{};
    }
    QCoro::Task<void> stop() override { co_return; }
    // Reports no server even though A's native one may be running in the same process, so the
    // device under test does not mistake it for its own.
    std::optional<bridge::LanServerInfo> status() override { return std::nullopt; }
    // Ignores the time limit and answers at once with the peers given to the constructor.
    QCoro::Task<std::vector<bridge::LanPeer>> browse(uint64_t) override { co_return m_peers; }

private:
    std::vector<bridge::LanPeer> m_peers;
};

// What stays with a device between two runs of the application: its folders and its keyring.
// Starting again with the same Device is a restart; a new one is a fresh install.
struct Device {
    QTemporaryDir dir;
    MemorySecureStorage keyring;
};

// Plays several devices in one process, one window at a time. Environment variables select the
// current device's folders, so two devices cannot run side by side. The native LAN server belongs
// to the process and not to the window, and so outlives stop(); the test depends on this to let B
// and C copy from A after A's window is gone.
class LanJourney : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // These variables are process-wide and would leak into later tests, so their old values
        // are kept for TearDown.
        m_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        m_savedData = qgetenv("XDG_DATA_HOME");
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        vault.install(vaultServer);
        runTask(native.ensureNativeReady());
        // Two addresses for the same setting: liveVault leads to the fake vault, downVault to a
        // port where nothing answers. The choice passed to start() decides whether the vault is
        // back.
        liveVault = vault.baseUrl(vaultServer);
        downVault = nothingListens.url("http", "/vault/envelope");
        noSyncService = nothingListens.url("ws", "/wtp");
    }
    void TearDown() override {
        // A failed assertion can leave the application running, so it is closed before its server
        // is stopped and its folders are switched away.
        stop();
        // Closing the application does not stop the native server; left alone it would still be
        // running when the next test begins.
        if (native.nativeLanServerStatus()) runTask(native.nativeStopLanServer());
        qputenv("XDG_DATA_HOME", m_savedData);
        qputenv("XDG_CONFIG_HOME", m_savedConfig);
        // Restored only if it had a value, since setting an empty one would differ from the
        // variable being absent.
        if (!m_bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus);
        TempHome::TearDown();
    }

    // Turns the process into the given device. It has to run before the application starts,
    // because the default preference path is worked out from these variables. The preferences are
    // written on each start, which is how A gets an unreachable vault the first time and a live
    // one the second while the rest of its data stays.
    void use(Device& device, const std::string& vaultUrl) {
        const QString data = device.dir.path() + "/data";
        const QString config = device.dir.path() + "/config";
        QDir().mkpath(data);
        QDir().mkpath(config);
        qputenv("XDG_DATA_HOME", data.toUtf8());
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        // Each device keeps its LAN server's store in its own Documents folder.
        tambrel::testing::pointDocumentsAt(config, device.dir.path() + "/documents");
        // The folder of the preference file may not exist on a fresh device, so it is made before
        // the store is opened.
        QDir().mkpath(QFileInfo(PreferenceStore::defaultPath()).path());
        auto prefs = runTask(PreferenceStore::open(PreferenceStore::defaultPath()));
        ASSERT_TRUE(runTask(prefs->setBool("wizmode_unlocked", true)));
        ASSERT_TRUE(runTask(prefs->setString(keys::kSyncEndpointSettingKey, noSyncService)));
        ASSERT_TRUE(runTask(prefs->setString(keys::kVaultBaseUrlOverrideKey, vaultUrl)));
    }

    // Boots the real application as the given device and returns its root view, or null if none
    // appears in time. `scripted` is separate from `scanned` because A must keep the real LAN
    // backend in order to serve, while B and C get the scripted scan.
    ui::RootView* start(Device& device, const std::string& vaultUrl,
                        std::vector<bridge::LanPeer> scanned = {}, bool scripted = false) {
        use(device, vaultUrl);
        ShellHooks hooks;
        // The boot step runs later and holds this pointer, so the Device has to outlive the
        // application.
        MemorySecureStorage* keyring = &device.keyring;
        // The boot step serves as the place to put the test's keystore and provider overrides into
        // the boot context.
        hooks.setBootStep(
            BootStep::RestorePerfHud,
            [keyring, scanned, scripted,
             files = kitFiles()](BootContext& ctx) -> QCoro::Task<void> {
                // A new keystore on the device's own keyring at each start, so keys kept in A's
                // first run are there in its second.
                ctx.keystore = std::make_shared<keys::WillowKeystore>(*keyring);
                ctx.containerOverrides = [scanned, scripted,
                                          files](std::vector<state::Override>& overrides) {
                    overrides.push_back(
                        recovery::ui::kitFileActionsProvider.overrideWithValue(files));
                    if (scripted) {
                        overrides.push_back(online::lanServerBackendProvider.overrideWithValue(
                            std::shared_ptr<online::LanServerBackend>(
                                std::make_shared<ScriptedLanScan>(scanned))));
                    }
                };
                co_return;
            });
        window = std::make_unique<QMainWindow>();
        window->resize(720, 900);
        app = startApplication(*window, {}, hooks);
        window->show();
        ui::RootView* root = nullptr;
        // Boot is asynchronous and the central widget becomes the root view only some time after
        // startApplication returns.
        waitUntil([&] {
            root = qobject_cast<ui::RootView*>(window->centralWidget());
            return root != nullptr;
        });
        return root;
    }
    // The application was started on a reference to the window, so it is destroyed first.
    void stop() {
        app.reset();
        window.reset();
    }

    template <typename W>
    W* waitForWindowChild() {
        // Looks among the window's descendants, dialogs included, and takes the last visible match
        // when there are several. On a timeout it records a failure with the class names of the
        // visible top-level widgets, which tells which screen was open instead, and returns null
        // for the caller to check.
        W* found = nullptr;
        waitUntil([&] {
            for (W* w : window->findChildren<W*>()) {
                if (w->isVisible()) found = w;
            }
            return found != nullptr;
        });
        if (!found) {
            std::string seen;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible()) seen += std::string(w->metaObject()->className()) + " ";
            }
            ADD_FAILURE() << "no such screen opened; shown: " << seen;
        }
        return found;
    }
    // Accepts null and records a failure, so the result of a lookup can be passed straight in. The
    // assertions leave this helper only; the test itself goes on until its own next assertion.
    void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        // A tap lands only on a laid-out control.
        ASSERT_TRUE(waitUntil([&] {
            // Waiting here also covers controls that appear or become enabled a little after the
            // previous step, so callers need no wait of their own.
            return widget->isVisible() && widget->isEnabled() && !widget->rect().isEmpty();
        })) << widget->metaObject()->className()
            << " " << widget->objectName().toStdString() << " is " << widget->width() << "x"
            << widget->height();
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // The kit files as a user would save and pick them: the save and the pick land on `kitPath`.
    // The platform's file dialogs stay out of the test (an earlier test's state changes how they
    // take a typed answer); the kit's buttons and screens are the real ones.
    recovery::ui::KitFileActions kitFiles() {
        // The callbacks read kitPath when they run, not when they are made. A test therefore sets
        // kitPath just before the click that saves or picks.
        recovery::ui::KitFileActions actions;
        actions.saveKit = [this](QWidget*, const QByteArray& contents) -> std::optional<QString> {
            QFile file(kitPath);
            // A short write counts as a failure too, so a truncated kit cannot pass as saved.
            if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
                throw FileSystemError(file.errorString(), kitPath);
            }
            return kitPath;
        };
        actions.pickFile = [this](QWidget*) -> std::optional<QString> { return kitPath; };
        actions.readFile = [](const QString& path) -> QByteArray {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) throw FileSystemError(file.errorString(), path);
            return file.readAll();
        };
        return actions;
    }
    // The mirror's last exchange with this device's own server went through.
    static bool ownServerInStep(state::Container& c) {
        // No mirror, or no record for the local server, counts as not yet in step. Records of
        // other targets are passed over, since a successful exchange with those says nothing about
        // this device's server.
        online::LanMirror* mirror = c.notifier(online::lanMirrorProvider).mirror();
        if (mirror == nullptr) return false;
        for (const online::LanTargetRecord& record : mirror->records()) {
            if (record.local && record.state == online::LanTargetState::synced) return true;
        }
        return false;
    }
    // Empty when there is no host or no message on display, so it can be polled and also printed
    // in a failure.
    QString snackText(QWidget* over) {
        auto* host = widgets::SnackBarHost::of(over);
        return host && host->current() ? host->current()->definition().text : QString();
    }

    // Reads the active system's graph store directly instead of the screen. Deleted members are
    // skipped, and a member without a text name is listed as an empty string, so it shows up in a
    // comparison instead of vanishing. Sorting makes the result independent of the node order.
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
    // Yields an empty list while the provider is still loading, which a polling caller simply sees
    // as not there yet.
    static std::vector<std::string> fronting(state::Container& c) {
        std::vector<std::string> ids;
        const auto fronters = c.read(fronts::currentFrontersProvider);
        if (fronters.hasData()) {
            for (const auto& m : fronters.value()) ids.push_back(m.id);
        }
        return ids;
    }
    // A single look without waiting; null means no visible card has the name at this moment, so
    // callers wrap it in waitUntil when the deck may still be filling.
    deck::ui::MemberCardView* cardNamed(QWidget* where, const std::string& name) {
        for (auto* c : where->findChildren<deck::ui::MemberCardView*>()) {
            if (c->isVisible() && c->member().name == name) return c;
        }
        return nullptr;
    }
    // Adds a member through the screens as a user would and returns the new card, or null at the
    // first step that does not happen. The deck is looked up again after saving, and the card is
    // then waited for, because the page can be back before the new member is drawn.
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
    // From the deck to one of the settings pages.
    template <typename W>
    W* openSettings(ui::RootView& root, const std::string& location) {
        auto* home = waitForPage<deck::ui::MultiPanelHome>(root, "/");
        if (!home) return nullptr;
        click(waitForShown<QToolButton>(home, "settingsButton"));
        auto* settings = waitForPage<ui::SettingsHomePage>(root, "/settings");
        if (!settings) return nullptr;
        // The tile's object name is built from the route: "/settings/data" gives
        // "settingsLink:/settings/data". A route without a tile on the settings page ends in null.
        auto* tile = settings->findChild<widgets::SettingsLinkTile*>(
            QString::fromStdString("settingsLink:" + location));
        if (!tile) return nullptr;
        click(tile->tapSurface());
        return waitForPage<W>(root, location);
    }
    // Goes through the router and not a button, so it works from whichever page the test is on.
    void back(ui::RootView& root) {
        root.router().go("/");
        waitForPage<deck::ui::MultiPanelHome>(root, "/");
    }
    // The first-run screens up to onboarding's second stage.
    onboarding::ui::OnboardingSystemsPage* onboardingOf(ui::RootView& root) {
        auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(root, "/credits");
        if (!credits) return nullptr;
        click(credits->continueButton());
        return waitForPage<onboarding::ui::OnboardingSystemsPage>(root, "/onboarding/systems");
    }
    // The phrase entry screen filled in as a user would: the words typed, the kit file picked.
    void enterPhrase(const std::vector<std::string>& words, const std::optional<QString>& kitFile) {
        auto* entry = waitForWindowChild<recovery::ui::RecoveryPhraseEntryScreen>();
        ASSERT_NE(entry, nullptr);
        // The words are typed with single spaces between them: {"a", "b"} becomes "a b".
        std::string typed;
        for (const std::string& w : words) typed += (typed.empty() ? "" : " ") + w;
        entry->wordsField()->setFocus();
        QTest::keyClicks(entry->wordsField(), QString::fromStdString(typed));
        if (kitFile) {
            // Set before the click, because the pick callback returns whatever kitPath holds at
            // that time.
            kitPath = *kitFile;
            click(entry->pickKitButton());
            // The kit has to be taken in before continuing, or the entry would go on with the
            // words alone. If it is refused, the screen's own error text is printed.
            ASSERT_TRUE(waitUntil([&] { return entry->slot().holdsKit(); }))
                << entry->kitError()->text().toStdString();
        }
        click(entry->continueButton());
    }

    tambrel::testing::FakeOnlineServer vaultServer;
    tambrel::testing::FakeEnvelopeVault vault;
    tambrel::testing::ClosedPort nothingListens;
    bridge::NativeClient native;
    std::string liveVault;
    std::string downVault;
    std::string noSyncService;
    Device deviceA;
    Device deviceB;
    Device deviceC;
    // The kit lies outside the three device folders, as a file a user carries from one device to
    // another.
    QTemporaryDir files;
    QString kitPath;
    // Members are destroyed in reverse order, so the application goes before the window, and both
    // go before the devices whose folders and keyrings they use.
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<Application> app;

private:
    QByteArray m_bus;
    QByteArray m_savedData;
    QByteArray m_savedConfig;
};

TEST_F(LanJourney, ASystemMovesOverTheNetworkWithThePhraseAndKitAndTheUploadFollowsLater) {
    // ---- Device A, the vault out of reach: a fresh system, two members, one fronting.
    ui::RootView* root = start(deviceA, downVault);
    ASSERT_NE(root, nullptr);
    auto* onboarding = onboardingOf(*root);
    ASSERT_NE(onboarding, nullptr);
    auto* fresh = onboarding->startFreshCard();
    // The card's first direct child is the widget that takes the tap.
    click(fresh->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    ASSERT_TRUE(waitUntil([&] { return fresh->openSheet() != nullptr; }));
    QTest::keyClicks(fresh->openSheet()->nameField(), QStringLiteral("Moonlit Choir"));
    click(fresh->openSheet()->createButton());
    // Creating the system takes time; leaving onboarding before the choice is recorded would press
    // done too early.
    ASSERT_TRUE(
        waitUntil([&] { return onboarding->flow()->hasChoice(onboarding::choice::kFresh); }));
    click(onboarding->doneButton());
    auto* home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);
    deck::ui::MemberCardView* rowan = addMember(*root, home, QStringLiteral("Rowan"));
    ASSERT_NE(rowan, nullptr);
    // Copied as a string, because the card may be replaced when the deck redraws. Later checks on
    // B use this id, which proves that it is the same member and not just one with the same name.
    const std::string rowanId = rowan->member().id;
    ASSERT_NE(addMember(*root, home, QStringLiteral("Sage")), nullptr);
    // Adding the second member went through other pages, so the deck and Rowan's card are looked
    // up afresh.
    home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    rowan = cardNamed(home, "Rowan");
    ASSERT_NE(rowan, nullptr);
    // The double tap only proposes the front; the confirm button puts it into effect.
    rowan->doubleTap();
    click(waitForShown<QPushButton>(home, "deckConfirmFront"));
    state::Container* container = root->services()->container.get();
    ASSERT_TRUE(waitUntil([&] { return fronting(*container) == std::vector{rowanId}; }));
    // Kept as the reference for the other devices: a copy is right when its namespace equals this
    // one.
    const auto original = container->read(systems::systemRegistryProvider)->activeAddress();
    ASSERT_TRUE(original.has_value());

    // Settings → Data & Export → "Sync over LAN"; the system reaches A's own server.
    auto* data = openSettings<ui::DataExportPage>(*root, "/settings/data");
    ASSERT_NE(data, nullptr);
    click(data->lanCard()->toggle());
    // Two separate waits: a running server may still be empty, and B can copy the system only
    // after the mirror has put it there.
    ASSERT_TRUE(waitUntil([&] { return native.nativeLanServerStatus().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return ownServerInStep(*container); }));
    EXPECT_TRUE(waitUntil([&] {
        for (auto* state : data->findChildren<QLabel*>(QStringLiteral("lanMirrorState"))) {
            if (state->isVisible() && state->text() == QStringLiteral("in step")) return true;
        }
        return false;
    }));
    // Taken while the server runs, since the name, key and port are needed after A's window is
    // closed. The scripted scan results are built from them.
    const bridge::LanServerInfo server = *native.nativeLanServerStatus();
    const std::string lanUrl = "ws://127.0.0.1:" + std::to_string(server.port) + "/wtp";
    back(*root);

    // Settings → Tambrel Online → RECOVERY KEYS → a recovery phrase, saved on this device only.
    auto* account = openSettings<online::ui::OnlineAccountPage>(*root, "/settings/online");
    ASSERT_NE(account, nullptr);
    auto* keysCard = waitForShown<recovery::ui::RecoveryKeysCard>(account);
    ASSERT_NE(keysCard, nullptr);
    click(keysCard->addButton());
    auto* sheet = waitForWindowChild<recovery::ui::AddRecoveryKeySheet>();
    ASSERT_NE(sheet, nullptr);
    // The panel makes its tiles only once it has loaded, so the tile is null at first.
    ASSERT_TRUE(waitUntil([&] { return sheet->panel()->phraseTile() != nullptr; }));
    sheet->panel()->phraseTile()->tap();
    auto* phraseScreen = waitForWindowChild<recovery::ui::RecoveryPhraseScreen>();
    ASSERT_NE(phraseScreen, nullptr);
    EXPECT_TRUE(phraseScreen->localOnlyNotice()->isVisible());
    // The test reads the words off the screen, since a user has no other source for them. A cell
    // such as "7.  maple" has the separator at index 1; skipping its three characters starts at 4
    // and gives "maple".
    std::vector<std::string> words;
    for (auto* cell : phraseScreen->findChild<QWidget*>(QStringLiteral("phraseWordGrid"))
                          ->findChildren<QLabel*>()) {
        const QString text = cell->text();
        words.push_back(text.mid(text.indexOf(QStringLiteral(".  ")) + 3).toStdString());
    }
    ASSERT_EQ(words.size(), 12u);
    // The box is ticked first, and the next check expects the kit step right after the click,
    // without a wait.
    click(phraseScreen->savedBox());
    click(phraseScreen->continueButton());
    ASSERT_TRUE(phraseScreen->kitStepShown());
    recovery::ui::RecoveryKitStep* kitStep = phraseScreen->kitStep();
    EXPECT_FALSE(kitStep->endButton()->isVisible());  // no SKIP while nothing is uploaded
    const QString kitFile = files.filePath(QStringLiteral("moonlit-kit.txt"));
    // The save callback writes to this path, so it must be set before the button is clicked.
    kitPath = kitFile;
    click(kitStep->panel()->saveButton());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(kitFile); }));
    // This button was hidden a moment ago; click() waits until it is visible, which happens once
    // the kit is saved.
    click(kitStep->endButton());
    ASSERT_TRUE(waitUntil([&] { return keysCard->rows().size() == 1; }));
    auto* pending = keysCard->rows()[0]->findChild<QLabel*>(QStringLiteral("recoveryKeyPending"));
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->text(), QStringLiteral("Not uploaded yet — keep the kit file"));

    // The row's actions at the window: a retry while the vault is still away, the kit again.
    click(keysCard->rows()[0]->findChild<QToolButton*>(QStringLiteral("retryUpload")));
    // Only the start of the message is compared, so the rest of its wording is left open.
    ASSERT_TRUE(waitUntil([&] {
        return snackText(account).startsWith(
            QStringLiteral("Still couldn't reach Tambrel Online."));
    })) << snackText(account).toStdString();
    click(keysCard->rows()[0]->findChild<QToolButton*>(QStringLiteral("exportKit")));
    auto* kitDialog = waitForWindowChild<recovery::ui::RecoveryKitDialog>();
    ASSERT_NE(kitDialog, nullptr);
    click(kitDialog->doneButton());
    // A second phrase whose screen is closed is removed again, with no vault to ask.
    click(keysCard->addButton());
    sheet = waitForWindowChild<recovery::ui::AddRecoveryKeySheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->panel()->phraseTile() != nullptr; }));
    sheet->panel()->phraseTile()->tap();
    auto* second = waitForWindowChild<recovery::ui::RecoveryPhraseScreen>();
    ASSERT_NE(second, nullptr);
    click(second->closeButton());
    // Looks at the stored credential set and not just at the list on screen: exactly one recovery
    // phrase may remain, the first one. A set that is still loading counts as not done.
    ASSERT_TRUE(waitUntil([&] {
        const auto set = container->read(keys::credentialSetProvider(*original));
        if (!set.hasData() || !set.value()) return false;
        int phrases = 0;
        for (const auto& credential : set.value()->credentials) {
            phrases += credential.routeId == keys::kRouteRecoveryPhrase ? 1 : 0;
        }
        return phrases == 1;
    }));
    sheet->reject();
    EXPECT_TRUE(waitUntil([&] { return keysCard->rows().size() == 1; }));
    EXPECT_TRUE(vault.refusals().empty());
    // Closes A's application but leaves its native LAN server running, and B copies from that.
    stop();

    // ---- Device B, fresh: "Copy from a device on this network", COPY, the words and the kit.
    bridge::LanPeer peerA;
    // A scan result written by hand from the real server's name and key, with a loopback address.
    peerA.deviceName = server.deviceName;
    peerA.publicKeyHex = server.publicKeyHex;
    peerA.urls = {lanUrl};
    // B is given the live vault on purpose: a request would then be counted, whereas one to a
    // closed port would leave no trace. The count is compared after B has stopped, so late
    // requests are included.
    const size_t vaultRequestsBefore = vaultServer.httpRequests().size();
    root = start(deviceB, liveVault, {peerA}, /*scripted=*/true);
    ASSERT_NE(root, nullptr);
    onboarding = onboardingOf(*root);
    ASSERT_NE(onboarding, nullptr);
    online::ui::LanRestoreSection* lan = onboarding->lanRestoreSection();
    ASSERT_NE(lan, nullptr);
    click(lan->findButton());
    ASSERT_TRUE(waitUntil([&] { return !lan->cards().isEmpty(); }));
    online::ui::LanRestoreCard* card = lan->cards().front();
    click(card->copyButton());
    auto* chooser = waitForWindowChild<recovery::ui::RestoreChooserSheet>();
    ASSERT_NE(chooser, nullptr);
    click(chooser->findChild<QPushButton*>(QStringLiteral("restorePhrase")));
    // Words and kit file together hold what B needs, which is why the vault can stay unasked.
    enterPhrase(words, kitFile);
    // The choice is named after the server's public key, so it proves which device the system came
    // from. The same string is awaited again for device C.
    const std::string lanChoice = std::string(onboarding::choice::kLanPrefix) + server.publicKeyHex;
    ASSERT_TRUE(waitUntil([&] { return onboarding->flow()->hasChoice(lanChoice); }))
        << snackText(onboarding).toStdString();
    container = root->services()->container.get();
    const auto copied = container->read(systems::systemRegistryProvider)->activeAddress();
    ASSERT_TRUE(copied.has_value());
    // Equal namespaces mean that B holds the same system, not a new one with the same contents.
    EXPECT_EQ(copied->namespace_hex(), original->namespace_hex());
    click(onboarding->doneButton());
    home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(memberNames(*container), (std::vector<std::string>{"Rowan", "Sage"}));
    // The names come straight from the store, while the fronters come through a provider that may
    // still be loading, hence the wait. The id is A's own, so identities survived the copy.
    ASSERT_TRUE(waitUntil([&] { return fronting(*container) == std::vector{rowanId}; }));
    // Checks what the deck draws as well, since the card can lag behind the provider.
    ASSERT_TRUE(waitUntil([&] {
        auto* c = cardNamed(home, "Rowan");
        return c != nullptr && c->options().flags.fronting;
    }));
    stop();
    EXPECT_EQ(vaultServer.httpRequests().size(), vaultRequestsBefore) << "B asked the vault";

    // ---- Device A again, the vault back: the waiting phrase is filed at the start.
    const std::string codeLocator = keys::recoveryCodeLocator(keys::phraseToRecoveryCode(words));
    EXPECT_TRUE(vault.objects(codeLocator).empty());
    // The server from A's first run is still up. It is stopped so that the later wait for a status
    // can only be met by a server that A's own second start brought up.
    runTask(native.nativeStopLanServer());
    // The same Device again: data, preferences and keyring are kept, so A opens on the deck
    // without the first-run screens. Only the vault address differs.
    root = start(deviceA, liveVault);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(waitForPage<deck::ui::MultiPanelHome>(*root, "/"), nullptr);
    container = root->services()->container.get();
    ASSERT_TRUE(waitUntil([&] { return vault.objects(codeLocator).size() == 1; }));
    // The upload and the note that it is no longer pending are two steps, so the local record is
    // waited for separately after the object appears in the vault.
    ASSERT_TRUE(waitUntil([&] {
        const auto set = container->read(keys::credentialSetProvider(*original));
        if (!set.hasData() || !set.value()) return false;
        for (const auto& credential : set.value()->credentials) {
            if (credential.routeId == keys::kRouteRecoveryPhrase)
                return recovery::pendingUploadLocators(credential).empty();
        }
        return false;
    }));
    // Besides the object under the phrase's locator, the vault must hold exactly one under the
    // system's namespace.
    EXPECT_EQ(vault.objects(keys::namespaceEnvelopeLocator(original->namespace_hex())).size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return native.nativeLanServerStatus().has_value(); }));
    // The restarted server may listen on another port, so the address is built anew.
    const std::string lanUrlAgain =
        "ws://127.0.0.1:" + std::to_string(native.nativeLanServerStatus()->port) + "/wtp";
    // The mirror has A's system on the server again before A closes.
    auto* dataAgain = openSettings<ui::DataExportPage>(*root, "/settings/data");
    ASSERT_NE(dataAgain, nullptr);
    ASSERT_TRUE(waitUntil([&] { return ownServerInStep(*container); }));
    stop();

    // ---- Device C: the words alone, the key through the vault, the data from A's server. A
    // device of the network keeps no vault: the copy asks the configured one.
    peerA.urls = {lanUrlAgain};
    root = start(deviceC, liveVault, {peerA}, /*scripted=*/true);
    ASSERT_NE(root, nullptr);
    onboarding = onboardingOf(*root);
    ASSERT_NE(onboarding, nullptr);
    lan = onboarding->lanRestoreSection();
    ASSERT_NE(lan, nullptr);
    click(lan->findButton());
    ASSERT_TRUE(waitUntil([&] { return !lan->cards().isEmpty(); }));
    click(lan->cards().front()->copyButton());
    chooser = waitForWindowChild<recovery::ui::RestoreChooserSheet>();
    ASSERT_NE(chooser, nullptr);
    click(chooser->findChild<QPushButton*>(QStringLiteral("restorePhrase")));
    // No kit file this time, so the words alone must be enough, with the live vault supplying the
    // rest. This is the counterpart to B, which had the kit and made no vault request.
    enterPhrase(words, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return onboarding->flow()->hasChoice(lanChoice); }))
        << snackText(onboarding).toStdString();
    container = root->services()->container.get();
    const auto restored = container->read(systems::systemRegistryProvider)->activeAddress();
    ASSERT_TRUE(restored.has_value());
    // The same checks as on B, reached by the other route; the application is still open here and
    // is closed by TearDown.
    EXPECT_EQ(restored->namespace_hex(), original->namespace_hex());
    EXPECT_EQ(memberNames(*container), (std::vector<std::string>{"Rowan", "Sage"}));
}

}  // namespace
}  // namespace tambrel::shell
