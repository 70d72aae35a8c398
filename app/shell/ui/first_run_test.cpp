// A new user's first start, through the real screens of the running application: the credits,
// onboarding, a fresh system and home. Later screens (the deck, the member editor) extend the
// same journey from `FirstRun::startFreshAs`.

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/async/shared_result.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/wizmode_gate.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/testing/fake_pluralkit_server.h"
#include "core/text.h"
#include "deck/ui/deck_screen.h"
#include "deck/ui/member_card.h"
#include "deck/ui/multi_panel_home.h"
#include "devmode/ui/forge_page.h"
#include "devmode/ui/wizmode_page.h"
#include "fronts/front_queries.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "images/ui/review_pieces.h"
#include "import/file_import.h"
#include "import/import_document.h"
#include "import/import_fixtures_test_support.h"
#include "import/import_sections.h"
#include "import/import_state.h"
#include "import/ui/import_from_file_card.h"
#include "import/ui/import_skips_dialog.h"
#include "import/ui/integration_section.h"
#include "import/ui/integrations_hub.h"
#include "import/ui/integrations_page.h"
#include "import/ui/last_import_summary.h"
#include "import/ui/merge_or_new_dialog.h"
#include "import/ui/token_connect_form.h"
#include "keys/keys_providers.h"
#include "keys/willow_keystore.h"
#include "members/ui/member_edit_screen.h"
#include "members/ui/system_edit_screen.h"
#include "onboarding/onboarding_flow.h"
#include "onboarding/ui/about_credits_page.h"
#include "onboarding/ui/example_preview.h"
#include "onboarding/ui/onboarding_pages.h"
#include "online/lan_mirror.h"
#include "persistence/graph_persistence_provider.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/ui/pk_intro_card.h"
#include "pluralkit/ui/staged_review_sheet.h"
#include "recovery/ui/add_recovery_key_panel.h"
#include "shell/import_result.h"
#include "shell/router.h"
#include "shell/shell_hooks.h"
#include "shell/ui/application.h"
#include "shell/ui/root_shortcuts.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/settings_home_page.h"
#include "shell/ui/systems_settings_page.h"
#include "shell/ui/testing/journey_waits.h"
#include "systems/clock_provider.h"
#include "systems/fresh_local_system.h"
#include "systems/system_session.h"
#include "table/table_camera_controller.h"
#include "table/table_workspace_state.h"
#include "table/ui/table_canvas_view.h"
#include "table/ui/table_workspace.h"
#include "tags/ui/groups_page.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"
#include "widgets/editor_save_button.h"
#include "widgets/log_number_field.h"
#include "widgets/look.h"
#include "widgets/perf_hud_layer.h"
#include "widgets/snack_bar.h"
#include "widgets/unsaved_edits_guard.h"
#include "widgets/wheel_guard.h"

namespace tambrel::shell {
namespace {

using journey::waitForPage;
using journey::waitForShown;

// How long the waits below look (in steps of 10 ms) before giving up: generous, since a loaded
// machine running the whole suite can be slow; nothing here measures time.
constexpr int kWaitSteps = 3000;

// The device's keyring for these tests: kept in memory for the whole test program, so a second
// start of the application finds the keys of the first.
MemorySecureStorage& memoryKeyring() {
    static MemorySecureStorage storage;
    return storage;
}

// The keystore step belongs to the keys subsystem and cannot be given twice; a step of a
// subsystem this build does not have, run after it and before the container exists, swaps the
// keystore for one over the memory keyring (the container step then installs that one).
ShellHooks memoryKeystoreSteps() {
    ShellHooks hooks;
    hooks.setBootStep(BootStep::RestorePerfHud, [](BootContext& ctx) -> QCoro::Task<void> {
        ctx.keystore = std::make_shared<keys::WillowKeystore>(memoryKeyring());
        co_return;
    });
    return hooks;
}

class FirstRun : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Start-up never reaches a real keyring or display server from a test.
        m_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override {
        app.reset();
        window.reset();
        if (!m_bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus);
        TempHome::TearDown();
    }

    // Starts the application in a window and waits for its root view.
    ui::RootView* start(const std::vector<std::string>& arguments = {}) {
        return start(memoryKeystoreSteps(), arguments);
    }
    ui::RootView* start(const ShellHooks& hooks, const std::vector<std::string>& arguments = {}) {
        window = std::make_unique<QMainWindow>();
        window->resize(720, 900);
        app = startApplication(*window, arguments, hooks);
        window->show();
        for (int i = 0; i < kWaitSteps; ++i) {
            if (auto* root = qobject_cast<ui::RootView*>(window->centralWidget())) return root;
            QTest::qWait(10);
        }
        return nullptr;
    }

    static bool waitUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < kWaitSteps; ++i) {
            if (condition()) return true;
            QTest::qWait(10);
        }
        return false;
    }

    // From the systems stage: "Start fresh", the name, CREATE; answers the page once the fresh
    // system is recorded.
    onboarding::ui::OnboardingSystemsPage* startFreshAs(
        ui::RootView& root, const QString& name,
        const std::string& location = "/onboarding/systems") {
        auto* page = waitForPage<onboarding::ui::OnboardingSystemsPage>(root, location);
        if (!page) return nullptr;
        auto* card = page->startFreshCard();
        auto* surface = card->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        // A tap lands only on a laid-out surface: a page just pushed may not be shown yet.
        if (!waitUntil([&] { return surface->isVisible() && !surface->rect().isEmpty(); })) {
            ADD_FAILURE() << "the start-fresh card was never shown; at "
                          << root.router().location();
            return nullptr;
        }
        QTest::mouseClick(surface, Qt::LeftButton);
        if (!waitUntil([&] { return card->openSheet() != nullptr; })) {
            ADD_FAILURE() << "no name sheet opened; at " << root.router().location();
            return nullptr;
        }
        onboarding::ui::StartFreshSheet* sheet = card->openSheet();
        EXPECT_FALSE(sheet->createButton()->isEnabled());
        QTest::keyClicks(sheet->nameField(), name);
        EXPECT_TRUE(sheet->createButton()->isEnabled());
        QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
        if (!waitUntil([&] { return page->flow()->hasChoice(onboarding::choice::kFresh); })) {
            ADD_FAILURE() << "the fresh system was not recorded; at " << root.router().location();
            return nullptr;
        }
        return page;
    }

    // From a fresh start: the credits, a fresh system of that name, then home.
    deck::ui::MultiPanelHome* freshHome(ui::RootView& root, const QString& name) {
        auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(root, "/credits");
        if (!credits) return nullptr;
        QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
        auto* onboarding = startFreshAs(root, name);
        if (!onboarding) return nullptr;
        QTest::mouseClick(onboarding->doneButton(), Qt::LeftButton);
        return waitForPage<deck::ui::MultiPanelHome>(root, "/");
    }

    // "Add member" on the deck opens the editor with the name typed in (not saved yet).
    members::ui::MemberEditScreen* openNewMember(ui::RootView& root, QWidget* home,
                                                 const QString& name) {
        auto* add = waitForShown<QPushButton>(home, "deckAddMember");
        if (!add) return nullptr;
        QTest::mouseClick(add, Qt::LeftButton);
        if (!waitUntil([&] { return root.router().location() == "/member/new"; })) return nullptr;
        auto* field = waitForShown<QLineEdit>(root.routerView().currentPage(), "nameField");
        if (!field) return nullptr;
        field->setFocus();
        QTest::keyClicks(field, name);
        return root.routerView().currentPage()->findChild<members::ui::MemberEditScreen*>();
    }

    // A chord pressed with the keyboard focus outside any text field.
    void pressOnWindow(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* target = QApplication::focusWidget();
        if (!target || ui::RootShortcuts::isTextInputFocused()) {
            if (target) target->clearFocus();
            target = window.get();
        }
        QTest::keyClick(target, key, modifiers);
    }

    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<Application> app;

private:
    QByteArray m_bus;
};

// Developer mode's way in, in the running window: on the systems stage, hold the "Import from
// file" card, then slide to the right edge; the flag is stored, the chip shows and the developer
// page opens.
TEST_F(FirstRun, TheHoldAndSlideOnTheFileCardOpensTheDeveloperPage) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    // The example deck comes from the window's container once the page is shown.
    ASSERT_TRUE(waitUntil([&] { return credits->examplePreview() != nullptr; }));
    EXPECT_FALSE(credits->examplePreview()->frontingIds().empty());
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    auto* page = waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems");
    ASSERT_NE(page, nullptr);
    QWidget* card = page->importFileCard();
    ASSERT_TRUE(waitUntil([&] { return card->isVisible() && card->width() > 200; }));
    auto* chip = card->findChild<QToolButton*>(QStringLiteral("wizmodeChip"));
    ASSERT_NE(chip, nullptr);
    EXPECT_FALSE(chip->isVisible()) << "developer mode starts locked";

    const auto send = [card](QEvent::Type type, int x) {
        const QPointF at(x, card->height() / 2.0);
        QMouseEvent event(type, at, card->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(card, &event);
    };
    send(QEvent::MouseButtonPress, card->width() / 2);
    // The hold is measured on the application's own clock: wait until it has passed.
    Clock& clock = *root->services()->container->read(systems::clockProvider);
    const int64_t pressed = clock.nowMs();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.nowMs() - pressed >= 2600; }, 30000));
    send(QEvent::MouseMove, card->width() - 64);
    auto* wizmode = waitForPage<devmode::ui::WizmodePage>(*root, "/wizmode");
    ASSERT_NE(wizmode, nullptr);
    EXPECT_EQ(root->services()->preferences->getBool("wizmode_unlocked"), true);
    root->router().pop();
    ASSERT_TRUE(waitUntil([&] { return chip->isVisible(); }));
}

// The first forge run on a device that has no system yet ends on the generated system's home,
// not on onboarding's "Add a system" page, also while the shell is still reading the new
// system's members (which takes a while for a large one): here that read is held back until the
// run has gone home.
TEST_F(FirstRun, TheFirstForgeRunEndsOnTheGeneratedSystemsHome) {
    // While the gate is set and not yet opened, the shell's list of systems finishes only once
    // it is opened (its waiter goes on at the next turn of the event loop).
    auto gate = std::make_shared<std::shared_ptr<SharedResult<bool>>>();
    ShellHooks hooks;
    hooks.setBootStep(BootStep::RestorePerfHud, [gate](BootContext& ctx) -> QCoro::Task<void> {
        ctx.keystore = std::make_shared<keys::WillowKeystore>(memoryKeyring());
        ctx.containerOverrides = [gate](std::vector<state::Override>& overrides) {
            overrides.push_back(importResultProvider.overrideWith(
                [gate](state::Ref ref) -> QCoro::Task<std::optional<MemberView>> {
                    auto building = buildImportResult(ref);
                    std::optional<MemberView> view = co_await std::move(building);
                    if (const std::shared_ptr<SharedResult<bool>> held = *gate;
                        held && !held->settled()) {
                        (void)co_await *held;
                    }
                    co_return view;
                }));
        };
        co_return;
    });
    ui::RootView* root = start(hooks);
    ASSERT_NE(root, nullptr);
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    ASSERT_NE(waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems"),
              nullptr);
    state::Container& container = *root->services()->container;
    (void)testing::runTask(container.notifier(wizmodeUnlockedProvider).set(true));
    root->router().push("/wizmode");
    ASSERT_NE(waitForPage<devmode::ui::WizmodePage>(*root, "/wizmode"), nullptr);
    root->router().push("/wizmode/fuzz");
    auto* forge = waitForPage<devmode::ui::ForgePage>(*root, "/wizmode/fuzz");
    ASSERT_NE(forge, nullptr);
    // The form below the members' options comes a turn after the page.
    ASSERT_TRUE(waitUntil([&] { return forge->synthButton() != nullptr; }));
    // A small system, so the run is short.
    forge->countField()->box()->setText(QStringLiteral("12"));
    emit forge->countField()->box()->editingFinished();
    forge->entryCapField()->box()->setText(QStringLiteral("3"));
    emit forge->entryCapField()->box()->editingFinished();
    ASSERT_EQ(forge->settings().memberCount, 12);
    std::vector<std::string> visited;
    QObject::connect(&root->router(), &Router::changed, root,
                     [&] { visited.push_back(root->router().location()); });
    *gate = std::make_shared<SharedResult<bool>>();
    QTest::mouseClick(forge->synthButton(), Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return root->router().location() != "/wizmode/fuzz"; }));
    EXPECT_EQ(root->router().location(), "/");
    (*gate)->resolve(true);
    auto* home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);
    const auto registry = container.read(systems::systemRegistryProvider);
    const std::optional<systems::WillowAddress> active = registry->activeAddress();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(registry->entryFor(*active)->mode, graph::SystemMode::Collectathon);
    // It stays there once the shell's list of systems has caught up.
    ASSERT_TRUE(waitUntil([&] {
        const auto systems = container.read(importResultProvider);
        return systems.hasData() && systems.value().has_value();
    }));
    testing::drainEvents();
    EXPECT_EQ(root->router().location(), "/");
    for (const std::string& location : visited) {
        EXPECT_EQ(location.rfind("/onboarding", 0), std::string::npos) << location;
    }
}

TEST_F(FirstRun, CreditsThenOnboardingThenAFreshSystemThenHome) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);

    // A fresh profile opens on the credits.
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    EXPECT_FALSE(credits->fullCreditsShown());
    credits->findChild<QPushButton*>(QStringLiteral("creditsToggle"))->click();
    EXPECT_TRUE(credits->fullCreditsShown());
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);

    // Continue leads on to onboarding, whose first stage hands over to the systems stage.
    auto* page = waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems");
    ASSERT_NE(page, nullptr);
    ASSERT_NE(root->services(), nullptr);
    EXPECT_EQ(root->services()->preferences->getBool("has_seen_credits"), true);
    // The services wait behind their tiles; DONE waits for a choice; a first run has nothing
    // to cancel.
    ASSERT_NE(page->connectServiceCard(), nullptr);
    ASSERT_NE(
        page->connectServiceCard()->hub()->tapSurfaceOf(importing::IntegrationSource::PluralKit),
        nullptr);
    EXPECT_TRUE(page->connectServiceCard()
                    ->hub()
                    ->tapSurfaceOf(importing::IntegrationSource::PluralKit)
                    ->active());
    ASSERT_NE(page->importFileCard(), nullptr);
    EXPECT_TRUE(page->importFileCard()->isEnabled());
    EXPECT_FALSE(page->doneButton()->isEnabled());
    EXPECT_FALSE(page->cancelButton()->isVisible());
    // In a wide window the cards, at most 600 wide, stand in the middle of the page.
    for (const QSize size : {QSize(1280, 720), QSize(720, 900)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QWidget* card = page->connectServiceCard();
        testing::drainEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return card->isVisible() && card->width() > 0; }, 2000));
        EXPECT_LE(card->width(), 600);
        EXPECT_NEAR(card->mapTo(page, card->rect().center()).x(), page->width() / 2, 12);
    }

    ASSERT_EQ(startFreshAs(*root, QStringLiteral("Moonlit Choir")), page);
    // The new system does not end the visit: the user still decides with DONE.
    testing::drainEvents();
    QTest::qWait(50);
    EXPECT_EQ(root->router().location(), "/onboarding/systems");
    EXPECT_TRUE(page->statusLine()->text().contains(QStringLiteral("Started a fresh system")));
    // While an integration sync runs, the page holds DONE and the services and says so.
    auto& sync = root->services()->container->notifier(systems::syncNotifierProvider);
    for (const auto kind :
         {systems::SyncJobKind::SyncStarted, systems::SyncJobKind::SyncApplying}) {
        sync.publishJobState(kind, systems::SyncJobSource::PluralKit);
        EXPECT_TRUE(page->statusLine()->text().startsWith(QStringLiteral("Sync in progress")))
            << page->statusLine()->text().toStdString();
        EXPECT_FALSE(page->doneButton()->isEnabled());
        EXPECT_FALSE(page->connectServiceCard()->isEnabled());
        EXPECT_FALSE(page->importFileCard()->isEnabled());
    }
    sync.publishJobState(systems::SyncJobKind::SyncCompleted, systems::SyncJobSource::PluralKit);
    EXPECT_TRUE(page->doneButton()->isEnabled());
    EXPECT_TRUE(page->connectServiceCard()->isEnabled());
    EXPECT_TRUE(page->importFileCard()->isEnabled());
    // Each line of the summary is its words beside a check mark.
    EXPECT_EQ(page->statusLine()->summaryLines(),
              QStringList{QStringLiteral("Started a fresh system")});
    EXPECT_EQ(
        page->statusLine()->findChildren<QLabel*>(QStringLiteral("onboardingSummaryMark")).size(),
        1);

    state::Container& container = *root->services()->container;
    auto registry = container.read(systems::systemRegistryProvider);
    const auto active = registry->activeAddress();
    ASSERT_TRUE(active);
    const auto entry = registry->entryFor(*active);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Moonlit Choir");
    EXPECT_EQ(entry->mode, graph::SystemMode::Authoring);
    const auto set =
        testing::runTask(container.notifier(keys::credentialSetProvider(*active)).current());
    ASSERT_TRUE(set);
    ASSERT_EQ(set->credentials.size(), 1u);
    EXPECT_EQ(set->credentials[0].routeId, "local.device");

    // The new system can be protected before the visit ends: the add-key sheet for it.
    ASSERT_TRUE(page->protectButton()->isVisible());
    QTest::mouseClick(page->protectButton(), Qt::LeftButton);
    auto* sheet = page->findChild<recovery::ui::AddRecoveryKeySheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->panel()->address(), *active);
    sheet->reject();
    testing::drainEvents();

    ASSERT_TRUE(page->doneButton()->isEnabled());
    QTest::mouseClick(page->doneButton(), Qt::LeftButton);
    auto* home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(registry->activeAddress(), active);
    EXPECT_FALSE(root->router().canPop());

    // Home is the deck; its top bar leads on to the settings.
    auto* settingsButton = waitForShown<QToolButton>(home, "settingsButton");
    ASSERT_NE(settingsButton, nullptr);
    QTest::mouseClick(settingsButton, Qt::LeftButton);
    EXPECT_NE(waitForPage<ui::SettingsHomePage>(*root, "/settings"), nullptr);
}

// With the keyring locked (its prompt cancelled) "Start fresh" cannot keep the new system's
// keys: the snack bar says so in one sentence of the user's words, names no D-Bus object, and
// floats above DONE and CANCEL instead of covering them.
TEST_F(FirstRun, ALockedKeyringIsToldInWordsAndTheMessageLeavesDoneReachable) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    auto* page = waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems");
    ASSERT_NE(page, nullptr);
    auto* card = page->startFreshCard();
    auto* surface = card->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(waitUntil([&] { return surface->isVisible() && !surface->rect().isEmpty(); }));

    memoryKeyring().setAvailable(false);
    QTest::mouseClick(surface, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return card->openSheet() != nullptr; }));
    onboarding::ui::StartFreshSheet* sheet = card->openSheet();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Moonlit Choir"));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(page);
    ASSERT_NE(host, nullptr);
    const bool shown = waitUntil([&] {
        return host->current() != nullptr &&
               host->current()->definition().text.startsWith(QStringLiteral("Create failed: "));
    });
    memoryKeyring().setAvailable(true);
    ASSERT_TRUE(shown);

    const QString text = host->current()->definition().text;
    EXPECT_EQ(text,
              QStringLiteral("Create failed: Tambrel could not reach your desktop's keyring to "
                             "keep this system's keys — unlock the keyring (or set one up in "
                             "your desktop's passwords settings) and try again."));
    EXPECT_FALSE(text.contains(QLatin1Char('/'))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("keyring is not available")));
    widgets::AppSnackBar* bar = host->current();
    QWidget* over = bar->parentWidget();
    const QRect shownBar = bar->geometry();
    for (QPushButton* button : {page->doneButton(), page->cancelButton()}) {
        if (!button->isVisible()) continue;
        const QRect at(button->mapTo(over, QPoint(0, 0)), button->size());
        EXPECT_FALSE(shownBar.intersects(at)) << button->objectName().toStdString();
    }
    EXPECT_FALSE(page->flow()->hasChoice(onboarding::choice::kFresh));
}

// A system that has a recovery key already (as one restored with its phrase and kit comes) is
// not offered PROTECT THIS SYSTEM: the button is for a system with none.
TEST_F(FirstRun, ASystemWithARecoveryKeyIsNotOfferedProtection) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    auto* page = startFreshAs(*root, QStringLiteral("Kept Choir"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->protectButton()->isVisible());

    state::Container& container = *root->services()->container;
    const auto active = container.read(systems::systemRegistryProvider)->activeAddress();
    ASSERT_TRUE(active);
    keys::Credential phrase;
    phrase.id = keys::Credential::newId();
    phrase.routeId = std::string(keys::kRouteRecoveryPhrase);
    phrase.label = "Recovery phrase";
    phrase.secret = Json::object({{"rootSeedEnvelope", "AAAA"}});
    testing::runTask(
        container.notifier(keys::credentialSetProvider(*active)).addCredential(phrase, false));
    page->flow()->recordBroughtIn(onboarding::choice::kFresh);
    EXPECT_FALSE(page->protectButton()->isVisible());
}

// With the keyring locked and its prompt not answered, the window says so as it opens, in plain
// words with what to do, rather than at the first save that fails.
TEST_F(FirstRun, ALockedKeyringIsToldAsTheWindowOpens) {
    memoryKeyring().setLocked(true);
    ui::RootView* root = start();
    const bool started = root != nullptr;
    bool shown = false;
    if (started) {
        widgets::SnackBarHost& host = root->snackBars();
        shown = waitUntil([&] {
            return host.current() != nullptr && host.current()->definition().text.startsWith(
                                                    QStringLiteral("The system keyring is locked"));
        });
    }
    const int asked = memoryKeyring().unlockRequestCount();
    memoryKeyring().setLocked(false);
    ASSERT_TRUE(started);
    ASSERT_TRUE(shown);
    const widgets::SnackBarDef& said = root->snackBars().current()->definition();
    EXPECT_TRUE(said.failure);
    EXPECT_TRUE(said.text.contains(QStringLiteral("unlock the keyring")))
        << said.text.toStdString();
    EXPECT_GE(asked, 1);
}

// The keyring's unlock prompt takes the keyboard while it shows, so with the keyring locked it is
// shown once as the window opens and, refused, not again on Tambrel's own account: not for the
// deck's loading, not for opening the member editor. The notice's UNLOCK asks again.
TEST_F(FirstRun, ALockedKeyringIsAskedOnceUntilThePersonAsksAgain) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(freshHome(*root, QStringLiteral("Quiet Choir")), nullptr);
    app.reset();
    window.reset();

    memoryKeyring().setLocked(true);
    const int before = memoryKeyring().unlockRequestCount();
    const auto asked = [&] { return memoryKeyring().unlockRequestCount() - before; };
    root = start();
    deck::ui::MultiPanelHome* home = nullptr;
    bool told = false;
    QPushButton* unlock = nullptr;
    QString unlockLabel;
    int atStart = -1;
    int withEditor = -1;
    int afterPress = -1;
    if (root != nullptr) {
        home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
        widgets::SnackBarHost& host = root->snackBars();
        const auto lockedNotice = [&]() -> widgets::AppSnackBar* {
            widgets::AppSnackBar* bar = host.current();
            return bar != nullptr && bar->definition().text.startsWith(
                                         QStringLiteral("The system keyring is locked"))
                       ? bar
                       : nullptr;
        };
        told = waitUntil([&] { return lockedNotice() != nullptr; });
        if (told) {
            unlock = lockedNotice()->findChild<QPushButton*>(QStringLiteral("snackBarAction"));
        }
        atStart = asked();
        if (home != nullptr && openNewMember(*root, home, QStringLiteral("Rowan")) != nullptr) {
            withEditor = asked();
        }
        if (unlock != nullptr) unlockLabel = unlock->text();
        if (unlock != nullptr && lockedNotice() != nullptr) {
            // The bar goes with the press.
            QTest::mouseClick(unlock, Qt::LeftButton);
            waitUntil([&] { return asked() > withEditor; });
            afterPress = asked();
        }
    }
    memoryKeyring().setLocked(false);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(told);
    EXPECT_EQ(unlockLabel, QStringLiteral("UNLOCK"));
    EXPECT_EQ(atStart, 1);
    EXPECT_EQ(withEditor, 1);
    // The person asked: the prompt shows once more.
    EXPECT_EQ(afterPress, 2);
}

// A new user, on a fresh profile: reads the credits, starts fresh, lands on the deck, adds a
// member, fronts them, and still sees them fronting after a restart.
TEST_F(FirstRun, ANewUserAddsAMemberFrontsThemAndStillSeesThemAfterARestart) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    auto* onboarding = startFreshAs(*root, QStringLiteral("Moonlit Choir"));
    ASSERT_NE(onboarding, nullptr);
    QTest::mouseClick(onboarding->doneButton(), Qt::LeftButton);
    auto* home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);

    // "Add member" on the deck opens the editor; a tap on save creates the member and closes.
    auto* add = waitForShown<QPushButton>(home, "deckAddMember");
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return root->router().location() == "/member/new"; }));
    auto* editor = waitForShown<QLineEdit>(root->routerView().currentPage(), "nameField");
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("Rowan"));
    auto* screen = root->routerView().currentPage()->findChild<members::ui::MemberEditScreen*>();
    ASSERT_NE(screen, nullptr);
    widgets::EditorSaveButton* save = screen->saveButton();
    ASSERT_TRUE(waitUntil([&] { return save->isVisible(); }));
    QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    ASSERT_NE(waitForPage<deck::ui::MultiPanelHome>(*root, "/"), nullptr);

    // The deck shows the new member's card. A double tap on it stages the change (front
    // confirmation is on by default); CONFIRM writes it.
    const auto rowanIn = [&](QWidget* where) -> deck::ui::MemberCardView* {
        for (auto* c : where->findChildren<deck::ui::MemberCardView*>()) {
            if (c->isVisible() && c->member().name == "Rowan") return c;
        }
        return nullptr;
    };
    deck::ui::MemberCardView* card = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (card = rowanIn(home)) != nullptr; }));
    const std::string id = card->member().id;
    card->doubleTap();
    auto* confirm = waitForShown<QPushButton>(home, "deckConfirmFront");
    ASSERT_NE(confirm, nullptr);
    // One front card, one size: staged, saved, and after a restart.
    const QString frontCardName = QStringLiteral("frontCard:m:") + toQString(id);
    // The size of the front card once it shows whole (none if it stays cut by what holds it).
    const auto frontCardSize = [&](QWidget* where) {
        auto* front = waitForShown<QWidget>(where, frontCardName);
        const auto whole = [&] {
            QRect shown = front->rect();
            for (const QWidget* p = front->parentWidget(); p != nullptr; p = p->parentWidget()) {
                shown &= QRect(front->mapFrom(p, QPoint(0, 0)), p->size());
            }
            return shown == front->rect();
        };
        return front && waitUntil(whole) ? front->size() : QSize();
    };
    const QSize staged = frontCardSize(home);
    QTest::mouseClick(confirm, Qt::LeftButton);
    state::Container& container = *root->services()->container;
    const auto frontingIds = [](state::Container& c) {
        std::vector<std::string> ids;
        const auto fronters = c.read(fronts::currentFrontersProvider);
        if (fronters.hasData()) {
            for (const auto& m : fronters.value()) ids.push_back(m.id);
        }
        return ids;
    };
    ASSERT_TRUE(waitUntil([&] { return frontingIds(container) == std::vector<std::string>{id}; }));
    ASSERT_TRUE(waitUntil([&] { return confirm->isHidden(); }));
    const QSize saved = frontCardSize(home);

    // After a restart the member is still fronting, and the deck shows them so.
    app.reset();
    window.reset();
    root = start();
    ASSERT_NE(root, nullptr);
    home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);
    card =
        waitForShown<deck::ui::MemberCardView>(home, QStringLiteral("deckCard:") + toQString(id));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->member().name, "Rowan");
    state::Container& again = *root->services()->container;
    EXPECT_TRUE(waitUntil([&] { return frontingIds(again) == std::vector<std::string>{id}; }));
    EXPECT_TRUE(waitUntil([&] { return card->options().flags.fronting; }));
    const QSize restarted = frontCardSize(home);
    EXPECT_FALSE(saved.isEmpty());
    EXPECT_EQ(staged, saved);
    EXPECT_EQ(restarted, saved);
}

TEST_F(FirstRun, ALoadFailureShowsItsCardOverTheMemberEditorUntilDismissed) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    QWidget* home = freshHome(*root, QStringLiteral("Moonlit Choir"));
    ASSERT_NE(home, nullptr);
    state::Container& container = *root->services()->container;
    persistence::GraphLoadFailures& failures =
        container.read(persistence::graphPersistenceProvider)->loadFailures();
    failures.record({persistence::GraphLoadFailureKind::Malformed, std::string(64, 'e'), "bad", 1});
    auto* notices = root->findChild<QWidget*>(QStringLiteral("rootStorageNotices"));
    ASSERT_NE(notices, nullptr);
    ASSERT_TRUE(waitUntil([&] { return notices->isVisible(); }));

    // It stays over the member editor, on top of the page.
    ASSERT_NE(openNewMember(*root, home, QStringLiteral("Rowan")), nullptr);
    auto* card = notices->findChild<QWidget*>(QStringLiteral("storageProblemNotice"));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitUntil([&] { return card->isVisible(); }));
    const QPoint middle = card->mapTo(root, card->rect().center());
    QWidget* hit = root->childAt(middle);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == card || card->isAncestorOf(hit));

    auto* dismiss = card->findChild<QToolButton*>(QStringLiteral("storageProblemDismiss"));
    ASSERT_NE(dismiss, nullptr);
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return notices->isHidden(); }));
    EXPECT_TRUE(failures.failures().empty());
}

TEST_F(FirstRun, BackBeforeAnyChoiceReturnsToTheCreditsAndContinueComesBack) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    auto* page = waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems");
    ASSERT_NE(page, nullptr);

    // The back request goes through the page's guard: the page never just pops.
    root->router().maybePop();
    credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    EXPECT_TRUE(
        root->services()->container->read(systems::systemRegistryProvider)->addresses().empty());
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    EXPECT_NE(waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems"),
              nullptr);
}

TEST_F(FirstRun, AddingASystemLaterAndCancellingRestoresTheOldOne) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    auto* first = startFreshAs(*root, QStringLiteral("First"));
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(first->doneButton(), Qt::LeftButton);
    ASSERT_NE(waitForPage<deck::ui::MultiPanelHome>(*root, "/"), nullptr);
    auto registry = root->services()->container->read(systems::systemRegistryProvider);
    const auto old = registry->activeAddress();
    ASSERT_TRUE(old);

    // From a screen, as the system switcher does.
    root->router().push("/onboarding?addNew=1");
    auto* page = startFreshAs(*root, QStringLiteral("Second"), "/onboarding/systems?addNew=1");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(registry->addresses().size(), 2u);
    EXPECT_NE(registry->activeAddress(), old);
    ASSERT_TRUE(page->cancelButton()->isVisible());
    QTest::mouseClick(page->cancelButton(), Qt::LeftButton);

    // The visit closes back to the screen it was opened from, with the old system active.
    ASSERT_NE(waitForPage<deck::ui::MultiPanelHome>(*root, "/"), nullptr);
    EXPECT_EQ(registry->addresses(), std::vector<willow::WillowAddress>{*old});
    EXPECT_EQ(registry->activeAddress(), old);
}

// A visit to the add-a-system page that another screen replaces, before anything was brought in,
// gives the system it set aside back.
TEST_F(FirstRun, AddingASystemLeftForAnotherScreenRestoresTheOldOne) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    auto* first = startFreshAs(*root, QStringLiteral("First"));
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(first->doneButton(), Qt::LeftButton);
    ASSERT_NE(waitForPage<deck::ui::MultiPanelHome>(*root, "/"), nullptr);
    auto registry = root->services()->container->read(systems::systemRegistryProvider);
    const auto old = registry->activeAddress();
    ASSERT_TRUE(old);

    root->router().push("/onboarding?addNew=1");
    auto* page =
        waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems?addNew=1");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->flow() && !page->flow()->preparing(); }));
    ASSERT_EQ(registry->activeAddress(), std::nullopt);

    // Another screen replaces the stack; the page goes.
    QPointer<onboarding::ui::OnboardingSystemsPage> going(page);
    root->router().go("/settings");
    ASSERT_TRUE(waitUntil([&] { return going.isNull(); }));
    EXPECT_TRUE(waitUntil([&] { return registry->activeAddress() == old; }));
    EXPECT_EQ(registry->addresses(), std::vector<willow::WillowAddress>{*old});
}

// The deck's change (a front) is undone by Ctrl+Z and brought back by Ctrl+Shift+Z and Ctrl+Y,
// each saying what it did; with nothing left, Ctrl+Z says so.
TEST_F(FirstRun, CtrlZUndoesTheDecksLastChangeAndCtrlShiftZOrCtrlYRedoesIt) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* home = freshHome(*root, QStringLiteral("Moonlit Choir"));
    ASSERT_NE(home, nullptr);
    auto* screen = openNewMember(*root, home, QStringLiteral("Rowan"));
    ASSERT_NE(screen, nullptr);
    widgets::EditorSaveButton* save = screen->saveButton();
    ASSERT_TRUE(waitUntil([&] { return save->isVisible(); }));
    QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    ASSERT_NE(waitForPage<deck::ui::MultiPanelHome>(*root, "/"), nullptr);
    deck::ui::MemberCardView* card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* c : home->findChildren<deck::ui::MemberCardView*>()) {
            if (c->isVisible() && c->member().name == "Rowan") card = c;
        }
        return card != nullptr;
    }));
    const std::string id = card->member().id;
    card->doubleTap();
    auto* confirm = waitForShown<QPushButton>(home, "deckConfirmFront");
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    state::Container& container = *root->services()->container;
    const auto fronting = [&] {
        std::vector<std::string> ids;
        const auto fronters = container.read(fronts::currentFrontersProvider);
        if (fronters.hasData()) {
            for (const auto& m : fronters.value()) ids.push_back(m.id);
        }
        return ids;
    };
    const std::vector<std::string> rowan{id};
    ASSERT_TRUE(waitUntil([&] { return fronting() == rowan; }));
    const auto snack = [&] {
        widgets::AppSnackBar* bar = root->snackBars().current();
        return bar ? bar->definition().text : QString();
    };

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool fronting;
        const char* said;
    };
    const Step steps[] = {
        {Qt::Key_Z, Qt::ControlModifier, false, "Undid: set front"},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, true, "Restored: set front"},
        {Qt::Key_Z, Qt::ControlModifier, false, "Undid: set front"},
        {Qt::Key_Y, Qt::ControlModifier, true, "Restored: set front"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.said);
        pressOnWindow(step.key, step.modifiers);
        EXPECT_TRUE(waitUntil([&] { return snack() == QString::fromUtf8(step.said); }))
            << snack().toStdString();
        EXPECT_TRUE(waitUntil([&] { return (fronting() == rowan) == step.fronting; }));
        // The deck shows it too.
        EXPECT_TRUE(waitUntil([&] {
            for (auto* c : home->findChildren<deck::ui::MemberCardView*>()) {
                if (c->isVisible() && c->member().id == id) {
                    return c->options().flags.fronting == step.fronting;
                }
            }
            return false;
        }));
    }
}

// Ctrl+Q closes the window as its close button does: an editor with unsaved edits asks first,
// and Cancel keeps everything open.
TEST_F(FirstRun, CtrlQClosesTheWindowOnceAnEditorWithUnsavedEditsLetsItGo) {
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* home = freshHome(*root, QStringLiteral("Moonlit Choir"));
    ASSERT_NE(home, nullptr);
    auto* screen = openNewMember(*root, home, QStringLiteral("Rowan"));
    ASSERT_NE(screen, nullptr);
    auto* guard = root->routerView().currentPage()->findChild<widgets::UnsavedEditsGuard*>();
    ASSERT_NE(guard, nullptr);
    ASSERT_TRUE(guard->hasUnsavedChanges());
    std::vector<UnsavedEditsChoice> answers{UnsavedEditsChoice::Cancel,
                                            UnsavedEditsChoice::Discard};
    int asked = 0;
    guard->setAsker([&](QWidget*) -> QCoro::Task<UnsavedEditsChoice> {
        co_return answers[static_cast<size_t>(asked++)];
    });

    // From inside the name field too: Ctrl+Q is no editing key.
    auto* name = screen->findChild<QLineEdit*>(QStringLiteral("nameField"));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return asked == 1; }));
    for (int i = 0; i < 20; ++i) QTest::qWait(10);  // the answer has been acted on
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(root->router().location(), "/member/new");

    pressOnWindow(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(asked, 2);
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

// Shift+/ on the deck in the running window opens the card table's help: its own keys under the
// deck's word and the app's chords elsewhere, each row with its label.
TEST_F(FirstRun, TheKeyHelpListsTheCardTablesKeysAndTheAppsChords) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    window->resize(1280, 800);
    auto* home = freshHome(*root, QStringLiteral("Moonlit Choir"));
    ASSERT_NE(home, nullptr);
    auto* deck = waitForShown<deck::ui::DeckScreen>(home, QString());
    ASSERT_NE(deck, nullptr);
    deck->setFocus();
    QTest::keyClick(deck, Qt::Key_Question, Qt::ShiftModifier);
    auto* help = waitForShown<QWidget>(deck, QStringLiteral("deckKeyboardHelp"));
    ASSERT_NE(help, nullptr);
    QStringList shown;
    for (auto* label : help->findChildren<QLabel*>()) {
        if (label->isVisibleTo(help)) shown << label->text();
    }
    for (const char* row : {"Move left", "Move between regions", "Show this cheatsheet",
                            "Open the command palette", "Larger cards", "Smaller cards"}) {
        EXPECT_TRUE(shown.contains(QString::fromUtf8(row)))
            << row << " not in " << shown.join(" | ").toStdString();
    }
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString& text) {
        return text.startsWith(QStringLiteral("Move around the "), Qt::CaseInsensitive);
    })) << shown.join(" | ").toStdString();
}

// Side by side, the bar along the window's bottom leaves the corner to the sync status button:
// none of the bar's controls lies under it.
TEST_F(FirstRun, SideBySideTheSyncButtonCoversNoControlOfTheBar) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    window->resize(1280, 720);
    auto* home = freshHome(*root, QStringLiteral("Moonlit Choir"));
    ASSERT_NE(home, nullptr);
    state::Container& container = *root->services()->container;
    (void)testing::runTask(container.notifier(tableLayoutModeProvider).set(TableLayoutMode::Strip));
    auto* workspace = waitForShown<table::ui::TableWorkspace>(home, "tableWorkspace");
    ASSERT_NE(workspace, nullptr);
    QWidget* bar = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        bar = workspace->findChild<QWidget*>(QStringLiteral("containerBar"));
        return bar != nullptr && bar->isVisible() && workspace->stripView() != nullptr;
    }));
    auto* sync = root->findChild<QWidget*>(QStringLiteral("syncStatusButton"));
    ASSERT_NE(sync, nullptr);
    ASSERT_TRUE(sync->isVisible());
    const QRect corner(sync->mapTo(window.get(), QPoint(0, 0)), sync->size());
    int controls = 0;
    for (QToolButton* button : bar->findChildren<QToolButton*>()) {
        if (!button->isVisible()) continue;
        ++controls;
        const QRect shown(button->mapTo(window.get(), QPoint(0, 0)), button->size());
        EXPECT_FALSE(shown.intersects(corner))
            << button->objectName().toStdString() << " under the sync button";
    }
    EXPECT_GE(controls, 2);
}

// With developer mode on and a developer endpoint stored, the banner that says so has a room of
// its own at the window's foot: onboarding's CANCEL and DONE, the sync button and a snack bar's
// text all lie above it, at the size of a common laptop screen.
TEST_F(FirstRun, TheDeveloperBannerTakesItsOwnRoomBelowEveryControl) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    window->resize(1280, 720);
    state::Container& container = *root->services()->container;
    ASSERT_TRUE(testing::runTask(root->services()->preferences->setString(
        "wizmode.pk_base_url_override", "http://127.0.0.1:8085/v2")));
    (void)testing::runTask(container.notifier(wizmodeUnlockedProvider).set(true));
    std::shared_ptr<widgets::PerfHud> hud = container.read(widgets::perfHudProvider);
    ASSERT_NE(hud, nullptr);
    emit hud->bannerChanged();
    QWidget* banner = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        banner = root->findChild<QLabel*>(QStringLiteral("wizmodeOverrideBanner"));
        return banner != nullptr && banner->isVisible();
    }));

    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    auto* page = startFreshAs(*root, QStringLiteral("Moonlit Choir"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->doneButton()->isEnabled(); }));
    widgets::showAppSnackBar(page, QStringLiteral("A line long enough to reach the foot."));
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(page);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->current(), nullptr);
    auto* sync = root->findChild<QWidget*>(QStringLiteral("syncStatusButton"));
    ASSERT_NE(sync, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sync->isVisible() && host->current()->isVisible(); }));
    testing::drainEvents();

    // The part of `w` its ancestors leave in sight (a scroll area's viewport cuts what is
    // scrolled away), in the window's coordinates.
    const auto shownIn = [&](const QWidget* w) {
        QRect shown(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        for (const QWidget* up = w->parentWidget(); up != nullptr && up != window.get();
             up = up->parentWidget()) {
            shown &= QRect(up->mapTo(window.get(), QPoint(0, 0)), up->size());
        }
        return shown & window->rect();
    };
    const QRect under = shownIn(banner);
    ASSERT_FALSE(under.isEmpty());
    EXPECT_LE(under.bottom(), window->height() - 1);
    const std::vector<QWidget*> mustShow = {page->doneButton(), page->cancelButton(), sync,
                                            host->current()};
    for (QWidget* w : mustShow) {
        if (!w->isVisible()) continue;
        EXPECT_FALSE(shownIn(w).isEmpty()) << w->objectName().toStdString();
    }
    int looked = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w == banner || w->isAncestorOf(banner) || !w->isVisible()) continue;
        const auto* label = qobject_cast<const QLabel*>(w);
        const bool readOrPressed = (label != nullptr && !label->text().isEmpty()) ||
                                   qobject_cast<const QAbstractButton*>(w) != nullptr;
        if (!readOrPressed) continue;
        const QRect shown = shownIn(w);
        if (shown.isEmpty()) continue;
        ++looked;
        EXPECT_FALSE(shown.intersects(under))
            << (w->objectName().isEmpty() ? std::string(w->metaObject()->className())
                                          : w->objectName().toStdString())
            << " lies under the developer banner";
    }
    EXPECT_GT(looked, 4);
}

// The overview (Ctrl+0) of a fresh table fits its tiles to the window: every container's card
// lies inside the canvas, is large enough to tap, and its title is drawn at a readable size.
TEST_F(FirstRun, TheOverviewFitsItsTilesToTheWindowAtAReadableSize) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    window->resize(1280, 720);
    auto* home = freshHome(*root, QStringLiteral("Moonlit Choir"));
    ASSERT_NE(home, nullptr);
    auto* workspace = waitForShown<table::ui::TableWorkspace>(home, "tableWorkspace");
    ASSERT_NE(workspace, nullptr);
    std::vector<std::string> ids;
    for (const auto& entry : workspace->state().arrangement().entries()) ids.push_back(entry.id);
    ASSERT_GE(ids.size(), 6u);
    QApplication::setActiveWindow(window.get());
    workspace->setFocus();
    QTest::keyClick(workspace, Qt::Key_0, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] {
        table::ui::TableCanvasView* canvas = workspace->canvasView();
        if (!canvas || canvas->framesMoving() || !workspace->controller() ||
            workspace->controller()->isMoving()) {
            return false;
        }
        for (const std::string& id : ids) {
            if (!canvas->frame(id) || !canvas->frame(id)->showsPreview()) return false;
        }
        return true;
    }));
    table::ui::TableCanvasView* canvas = workspace->canvasView();
    const double scale = workspace->controller()->scale();
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        table::ui::TableCanvasFrame* tile = canvas->frame(id);
        const QRectF card = tile->cardRectInParent();
        EXPECT_TRUE(QRectF(canvas->rect()).contains(card));
        EXPECT_GE(card.height(), 120);
        EXPECT_GE(card.width(), 80);
        EXPECT_GE(tile->titlePixelSize() * scale, 11.0);
    }
}

// The overview's Deck tile, tapped, opens the deck (it used to end the program).
TEST_F(FirstRun, ATapOnTheDeckTileOfTheOverviewOpensTheDeck) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    // The guided tour of the first home visit would lie over the tile (it has tests of its own).
    (void)testing::runTask(root->services()->container->notifier(hasSeenTourProvider).set(true));
    window->resize(1280, 800);
    auto* home = freshHome(*root, QStringLiteral("Moonlit Choir"));
    ASSERT_NE(home, nullptr);
    auto* workspace = waitForShown<table::ui::TableWorkspace>(home, "tableWorkspace");
    ASSERT_NE(workspace, nullptr);
    std::string deckId;
    for (const auto& entry : workspace->state().arrangement().entries()) {
        if (entry.source == "members") deckId = entry.id;
    }
    ASSERT_FALSE(deckId.empty());
    QApplication::setActiveWindow(window.get());
    workspace->setFocus();
    QTest::keyClick(workspace, Qt::Key_0, Qt::ControlModifier);
    table::ui::TableCanvasFrame* tile = nullptr;
    const bool shown = waitUntil([&] {
        table::ui::TableCanvasView* canvas = workspace->canvasView();
        tile = canvas ? canvas->frame(deckId) : nullptr;
        return tile && tile->showsPreview() && !canvas->framesMoving() && workspace->controller() &&
               !workspace->controller()->isMoving();
    });
    ASSERT_TRUE(shown) << "canvas " << (workspace->canvasView() != nullptr) << ", tile "
                       << (tile != nullptr) << ", preview " << (tile && tile->showsPreview())
                       << ", layout " << static_cast<int>(workspace->state().effectiveLayout());
    QWidget* canvas = workspace->canvasView();
    const QPoint at = canvas->mapTo(window.get(), tile->cardRectInParent().center().toPoint());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    // Zoomed in on the deck again, on the canvas or in a linear layout.
    EXPECT_TRUE(waitUntil([&] {
        if (table::TableCameraController* camera = workspace->controller()) {
            return camera->focusedId() == deckId && camera->scale() >= 0.82;
        }
        return workspace->state().focusedId() == deckId && !workspace->state().overview();
    }));
    EXPECT_NE(waitForShown<QPushButton>(home, "deckAddMember"), nullptr);
}

// Every field of every screen is covered: the application guards them from the wheel at start.
TEST_F(FirstRun, TheApplicationKeepsTheWheelOffFieldsNotClickedInto) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(widgets::WheelGuard::installed());
    // On to the first page with fields, as a person would go; the window goes only once the
    // start's loading steps have run (one cut short leaves them suspended at exit).
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
    EXPECT_NE(waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems"),
              nullptr);
    EXPECT_TRUE(widgets::WheelGuard::installed());
    state::Container& container = *root->services()->container;
    EXPECT_TRUE(waitUntil([&] { return !container.read(importResultProvider).isLoading(); }));
}

// The first screen's Continue is a button a person sees at once: the filled "Continue →" pill,
// large enough to hit, inside the page's first view, below the version.
TEST_F(FirstRun, CreditsContinueIsAFilledButtonInTheFirstView) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(*root, "/credits");
    ASSERT_NE(credits, nullptr);
    onboarding::ui::CreditsContinueButton* button = credits->continueButton();
    for (QSize size : {QSize(1280, 800), QSize(900, 600)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        ASSERT_TRUE(waitUntil([&] {
            return button->isVisible() && !button->rect().isEmpty() && window->size() == size &&
                   root->size() == window->centralWidget()->size();
        }));
        const QRect pill = button->pillRect();
        EXPECT_GE(pill.height(), 44) << pill.width() << "x" << pill.height();
        EXPECT_GE(pill.width(), 120) << pill.width() << "x" << pill.height();
        EXPECT_EQ(button->accessibleName(), "Continue");
        EXPECT_EQ(button->text(), QStringLiteral("Continue →"));
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
        // In the first view of the page, without scrolling, and below the version.
        const QRect inWindow(button->mapTo(window.get(), pill.topLeft()), pill.size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << inWindow.y() << "+" << inWindow.height();
        auto* chip = credits->findChild<onboarding::ui::VersionCopyChip*>();
        ASSERT_NE(chip, nullptr);
        EXPECT_GT(inWindow.top(), chip->mapTo(window.get(), QPoint(0, chip->height())).y());
        // Filled with the accent: the pill's middle row is mostly the accent, and its text
        // (in the background colour) is drawn there too.
        const QImage shot = button->grab().toImage();
        const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
        const int y = pill.center().y() * shot.height() / button->height();
        int filled = 0;
        int other = 0;
        for (int x = pill.left() * shot.width() / button->width();
             x < pill.right() * shot.width() / button->width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            const int distance = std::abs(c.red() - accent.red()) +
                                 std::abs(c.green() - accent.green()) +
                                 std::abs(c.blue() - accent.blue());
            (distance < 24 ? filled : other)++;
        }
        EXPECT_GT(filled, (filled + other) / 2) << filled << " of " << filled + other;
        EXPECT_GT(other, 0);  // the text
    }
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_NE(waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems"),
              nullptr);
}

// A file picked on the systems stage: the first run makes a system for it from the chosen
// identity, and the imported members reach the deck.
const char* const kPluralKitFile = R"({
  "version": 2, "id": "EXMPL", "uuid": "5f0e4d9a-0000-4000-8000-000000000001",
  "name": "Example", "created": "2020-01-01T00:00:00.000000Z",
  "members": [{"id": "ABCDE", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a1", "name": "Ash"},
              {"id": "FGHIJ", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a2", "name": "Birch"}],
  "switches": [{"timestamp": "2024-01-01T10:00:00.000000Z", "members": ["ABCDE"]}]
})";

class FileImportJourney : public FirstRun {
protected:
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = root() + QStringLiteral("/") + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    onboarding::ui::OnboardingSystemsPage* systemsStage(ui::RootView& root) {
        auto* credits = waitForPage<onboarding::ui::AboutCreditsPage>(root, "/credits");
        if (!credits) return nullptr;
        QTest::mouseClick(credits->continueButton(), Qt::LeftButton);
        auto* page =
            waitForPage<onboarding::ui::OnboardingSystemsPage>(root, "/onboarding/systems");
        if (!page) return nullptr;
        // The cards are built once the page is shown.
        if (!waitUntil(
                [&] { return page->importFileCard() && page->importFileCard()->isVisible(); })) {
            ADD_FAILURE() << "the import-from-file card was never shown";
            return nullptr;
        }
        return page;
    }
    static void handIn(importing::ui::ImportFromFileCard* card, const QString& path) {
        startDetached(card->importPath(path), "test", "hand in a file");
    }
    static std::set<std::string> memberNames(const systems::StoreRef& store) {
        std::set<std::string> out;
        if (!store) return out;
        for (const auto& n : store->liveNodes()) {
            if (n.type == graph::NodeType::Member) {
                out.insert(n.properties.json().value("name", std::string()));
            }
        }
        return out;
    }
    // The list of records an import left out, when it shows one.
    static void closeSkipsIfShown() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<importing::ui::ImportSkipsDialog*>(w); d && d->isVisible()) {
                d->close();
            }
        }
    }
    template <typename D>
    static D* waitForDialog() {
        D* found = nullptr;
        waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) found = d;
            }
            return found != nullptr;
        });
        return found;
    }
};

TEST_F(FileImportJourney, AFirstRunFileBecomesTheSystemAndItsMembersReachTheDeck) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* page = systemsStage(*root);
    ASSERT_NE(page, nullptr);
    state::Container& container = *root->services()->container;
    handIn(page->importFileCard(), writeFile(QStringLiteral("Example.json"), kPluralKitFile));
    // The sections are reviewed before anything comes in, also into a system made for the file.
    auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
    ASSERT_NE(review, nullptr);
    // Meanwhile the page asks the user to stay, and DONE waits.
    EXPECT_TRUE(page->statusLine()->text().startsWith(QStringLiteral("Import in progress")))
        << page->statusLine()->text().toStdString();
    EXPECT_FALSE(page->doneButton()->isEnabled());
    // No service can start bringing in another system while this one is coming in.
    EXPECT_FALSE(page->connectServiceCard()->isEnabled());
    QTest::mouseClick(review->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->flow()->hasChoice(onboarding::choice::kFile); }))
        << importing::importStateText(container.read(importing::importNotifierProvider))
               .value_or(QStringLiteral("-"))
               .toStdString()
        << " importing " << page->importFileCard()->importing();
    EXPECT_EQ(container.read(importing::importNotifierProvider),
              importing::ImportState(importing::ImportDone{}));
    EXPECT_EQ(memberNames(container.read(systems::activeStoreProvider)),
              (std::set<std::string>{"Ash", "Birch"}));
    EXPECT_FALSE(container.read(online::rawImportInFlightProvider));
    EXPECT_FALSE(page->importFileCard()->importing());
    EXPECT_TRUE(waitUntil([&] {
        return page->statusLine()->text().contains(QStringLiteral("Imported a backup file"));
    })) << page->statusLine()->text().toStdString();
    EXPECT_TRUE(page->connectServiceCard()->isEnabled());

    ASSERT_TRUE(waitUntil([&] { return page->doneButton()->isEnabled(); }));
    QTest::mouseClick(page->doneButton(), Qt::LeftButton);
    auto* home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(
        waitUntil([&] { return home->findChildren<deck::ui::MemberCardView*>().size() >= 2; }));
}

TEST_F(FileImportJourney, RecordsTheImportLeftOutAreListedAfterItWentThrough) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* page = systemsStage(*root);
    ASSERT_NE(page, nullptr);
    // One switch names a member the file does not hold, one has no readable time.
    const char* const file = R"({
      "version": 2, "id": "EXMPL", "uuid": "5f0e4d9a-0000-4000-8000-000000000001",
      "name": "Example",
      "members": [{"id": "ABCDE", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a1", "name": "Ash"}],
      "switches": [{"timestamp": "2024-01-01T10:00:00.000000Z", "members": ["ABCDE"]},
                   {"timestamp": "2024-01-02T10:00:00.000000Z", "members": ["ZZZZZ"]},
                   {"timestamp": "soon", "members": ["ABCDE"]}]
    })";
    handIn(page->importFileCard(), writeFile(QStringLiteral("Example.json"), file));
    auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
    ASSERT_NE(review, nullptr);
    QTest::mouseClick(review->applyButton(), Qt::LeftButton);
    auto* skipped = waitForDialog<importing::ui::ImportSkipsDialog>();
    ASSERT_NE(skipped, nullptr);
    // The switch naming nobody arrived without that link; the one of no readable time did not.
    EXPECT_TRUE(skipped->summary()->text().contains(
        QStringLiteral("Switches: 1 left out, 1 arrived without a link to a record the file "
                       "does not hold")))
        << skipped->summary()->text().toStdString();
    // The switch that arrived without its link is listed as changed, not as left out.
    ASSERT_EQ(skipped->records()->count(), 1);
    ASSERT_EQ(skipped->changedRecords()->count(), 1);
    EXPECT_EQ(skipped->changedRecords()->item(0)->text(),
              QStringLiteral("Switches #2 (2024-01-02T10:00:00.000Z) member zzzzz: names no "
                             "member zzzzz"));
    // The import itself went through.
    EXPECT_TRUE(waitUntil([&] { return page->flow()->hasChoice(onboarding::choice::kFile); }));
    QTest::mouseClick(skipped->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !skipped->isVisible(); }));

    // Settings → Systems still tells how it went, and shows the list again.
    ASSERT_TRUE(waitUntil([&] { return page->doneButton()->isEnabled(); }));
    QTest::mouseClick(page->doneButton(), Qt::LeftButton);
    ASSERT_NE(waitForPage<deck::ui::MultiPanelHome>(*root, "/"), nullptr);
    root->router().go("/settings/systems");
    auto* systemsPage = waitForPage<ui::SystemsSettingsPage>(*root, "/settings/systems");
    ASSERT_NE(systemsPage, nullptr);
    importing::ui::LastImportSummary* last = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        last = systemsPage->findChild<importing::ui::LastImportSummary*>();
        return last != nullptr && last->isVisible();
    }));
    EXPECT_EQ(last->text()->text(),
              QStringLiteral("“Example.json” became a system of its own: 1 record was left out, "
                             "1 arrived without a part of it."));
    ASSERT_TRUE(last->showListButton()->isVisible());
    QTest::mouseClick(last->showListButton(), Qt::LeftButton);
    auto* again = waitForDialog<importing::ui::ImportSkipsDialog>();
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->records()->count(), 1);
    EXPECT_EQ(again->records()->item(0)->text(), skipped->records()->item(0)->text());
    ASSERT_EQ(again->changedRecords()->count(), 1);
    EXPECT_EQ(again->changedRecords()->item(0)->text(), skipped->changedRecords()->item(0)->text());
    const QString told = last->text()->text();
    const QStringList leftOut = {again->records()->item(0)->text()};
    const QStringList changed = {again->changedRecords()->item(0)->text()};
    QTest::mouseClick(again->closeButton(), Qt::LeftButton);

    // It is kept with the system: after a restart Settings → Systems tells it again, list and all.
    app.reset();
    window.reset();
    root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(waitForPage<deck::ui::MultiPanelHome>(*root, "/"), nullptr);
    root->router().go("/settings/systems");
    systemsPage = waitForPage<ui::SystemsSettingsPage>(*root, "/settings/systems");
    ASSERT_NE(systemsPage, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        last = systemsPage->findChild<importing::ui::LastImportSummary*>();
        return last != nullptr && last->isVisible();
    }));
    EXPECT_EQ(last->text()->text(), told);
    ASSERT_TRUE(last->showListButton()->isVisible());
    QTest::mouseClick(last->showListButton(), Qt::LeftButton);
    auto* restarted = waitForDialog<importing::ui::ImportSkipsDialog>();
    ASSERT_NE(restarted, nullptr);
    const auto lines = [](const QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    };
    EXPECT_EQ(lines(restarted->records()), leftOut);
    EXPECT_EQ(lines(restarted->changedRecords()), changed);
    QTest::mouseClick(restarted->closeButton(), Qt::LeftButton);
}

TEST_F(FileImportJourney, AFailedFileLeavesNoSystemBehindAndSaysWhy) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* page = systemsStage(*root);
    ASSERT_NE(page, nullptr);
    state::Container& container = *root->services()->container;
    handIn(page->importFileCard(), writeFile(QStringLiteral("broken.json"), "{\"members\": ["));
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(page);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return host->current() != nullptr &&
               host->current()->definition().text.startsWith(
                   QStringLiteral("This file is not an export Tambrel can read: "));
    }));
    // The reader's own words are on the details line.
    EXPECT_TRUE(host->current()->definition().text.contains(QStringLiteral("\nInvalid JSON - ")))
        << host->current()->definition().text.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !page->importFileCard()->importing(); }));
    EXPECT_TRUE(container.read(systems::systemRegistryProvider)->addresses().empty());
    EXPECT_FALSE(page->flow()->hasChoice(onboarding::choice::kFile));
    EXPECT_FALSE(page->doneButton()->isEnabled());
}

TEST_F(FileImportJourney, AFileMergedIntoTheOpenSystemIsReviewedAndUndoneInOneStep) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(systemsStage(*root), nullptr);
    auto* page = startFreshAs(*root, QStringLiteral("Meadow"));
    ASSERT_NE(page, nullptr);
    state::Container& container = *root->services()->container;
    const auto registry = container.read(systems::systemRegistryProvider);
    const auto home = registry->activeAddress();
    ASSERT_TRUE(home);
    const auto stack = container.read(history::historyStackProvider);
    const size_t steps = stack->undoView().size();

    // Cancel first: nothing happens.
    const QString path = writeFile(QStringLiteral("Example.json"), kPluralKitFile);
    handIn(page->importFileCard(), path);
    auto* ask = waitForDialog<importing::ui::MergeOrNewDialog>();
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->mergeButton()->text().endsWith(QStringLiteral("Meadow")));
    QTest::mouseClick(ask->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->importFileCard()->importing(); }));
    EXPECT_TRUE(memberNames(registry->storeFor(*home)).empty());

    // Then merge, leaving the front history out in the review.
    handIn(page->importFileCard(), path);
    ask = waitForDialog<importing::ui::MergeOrNewDialog>();
    ASSERT_NE(ask, nullptr);
    QTest::mouseClick(ask->mergeButton(), Qt::LeftButton);
    auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
    ASSERT_NE(review, nullptr);
    ASSERT_NE(review->sectionRow("members"), nullptr);
    EXPECT_FALSE(review->sectionRow("members")->isEnabled());
    ASSERT_NE(review->sectionRow("frontHistory"), nullptr);
    review->sectionRow("frontHistory")->setChecked(false);
    QTest::mouseClick(review->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->flow()->hasChoice(onboarding::choice::kFile); }));
    // The page says the file was merged, not that a system came from it.
    EXPECT_TRUE(waitUntil([&] {
        return page->statusLine()->text().contains(
            QStringLiteral("Merged a file into a system already on this device"));
    })) << page->statusLine()->text().toStdString();
    EXPECT_FALSE(page->statusLine()->text().contains(QStringLiteral("Imported a backup file")));
    EXPECT_EQ(registry->activeAddress(), home);
    EXPECT_EQ(memberNames(registry->storeFor(*home)), (std::set<std::string>{"Ash", "Birch"}));
    EXPECT_TRUE(registry->storeFor(*home)->nodesOfType(graph::NodeType::FrontEvent).empty());
    ASSERT_EQ(stack->undoView().size(), steps + 1);

    // On the deck, undo takes the whole import back.
    ASSERT_TRUE(waitUntil([&] { return page->doneButton()->isEnabled(); }));
    QTest::mouseClick(page->doneButton(), Qt::LeftButton);
    ASSERT_NE(waitForPage<deck::ui::MultiPanelHome>(*root, "/"), nullptr);
    ASSERT_TRUE(tambrel::testing::runTask(stack->undo()));
    EXPECT_TRUE(memberNames(registry->storeFor(*home)).empty());
}

// Kept beside a store until the store goes: whether it went on the window's thread.
struct FreedWith {
    std::shared_ptr<std::atomic<int>> where;  // 0 still held, 1 this thread, 2 a worker
    ~FreedWith() { where->store(QThread::currentThread() == qApp->thread() ? 1 : 2); }
};
const char kFreedWithKey = 0;

// The open system a file is merged into is replaced by the merged one; on a large system freeing
// it takes longer than a frame, so it goes to a worker, whoever started the import.
TEST_F(FileImportJourney, TheSystemAFileWasMergedIntoIsFreedOffTheWindowsThread) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(systemsStage(*root), nullptr);
    auto* page = startFreshAs(*root, QStringLiteral("Meadow"));
    ASSERT_NE(page, nullptr);
    state::Container& container = *root->services()->container;
    const auto registry = container.read(systems::systemRegistryProvider);
    const auto home = registry->activeAddress();
    ASSERT_TRUE(home);
    auto where = std::make_shared<std::atomic<int>>(0);
    registry->storeFor(*home)->sideValues().put(&kFreedWithKey,
                                                std::make_shared<FreedWith>(FreedWith{where}));

    handIn(page->importFileCard(), writeFile(QStringLiteral("Example.json"), kPluralKitFile));
    auto* ask = waitForDialog<importing::ui::MergeOrNewDialog>();
    ASSERT_NE(ask, nullptr);
    QTest::mouseClick(ask->mergeButton(), Qt::LeftButton);
    auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
    ASSERT_NE(review, nullptr);
    QTest::mouseClick(review->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->importFileCard()->importing(); }));
    EXPECT_EQ(memberNames(registry->storeFor(*home)), (std::set<std::string>{"Ash", "Birch"}));
    ASSERT_TRUE(waitUntil([&] { return where->load() != 0; }))
        << "the system merged into was never freed";
    EXPECT_EQ(where->load(), 2) << "the system merged into was freed on the window's thread";
}

// The PluralKit connect of the systems stage against the fake PluralKit server: a system of
// this device already carries the PluralKit system's id, so the pull lands there and its local
// look-alikes are offered in the review.
class PkConnectJourney : public FileImportJourney {
protected:
    void SetUp() override {
        FileImportJourney::SetUp();
        server.setToken("pk-token", "sysaa");
        server.addSystem(parseJson(R"({"id":"sysaa","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff",)"
                                   R"("name":"The Meadow","created":"2023-03-04T05:06:07Z"})"));
        for (const char* m :
             {R"({"id":"aaaaa","uuid":"11111111-1111-4111-8111-111111111111","name":"Ash"})",
              R"({"id":"bbbbb","uuid":"22222222-2222-4222-8222-222222222222","name":"Birch"})",
              R"({"id":"ccccc","uuid":"33333333-3333-4333-8333-333333333333","name":"Cyan"})"}) {
            server.addMember(parseJson(m));
        }
        server.setSettings(parseJson(R"({"member_default_private":false})"));
        server.addSwitch(parseJson(
            R"({"id":"s1","timestamp":"2024-05-01T10:00:00Z","members":["aaaaa","bbbbb"]})"));
    }
    // The memory keyring for keys and integration tokens, and the fake as the PluralKit
    // endpoint.
    ui::RootView* startWithFake() {
        ShellHooks hooks;
        const std::string base = server.baseUrl();
        hooks.setBootStep(
            BootStep::RestorePerfHud, [this, base](BootContext& ctx) -> QCoro::Task<void> {
                ctx.keystore = std::make_shared<keys::WillowKeystore>(memoryKeyring());
                auto tokens = std::make_unique<MemorySecureStorage>();
                m_tokens = tokens.get();
                // Earlier steps may still hold the first storage: keep it alive.
                m_firstStorage = std::move(ctx.secureStorage);
                ctx.secureStorage = std::move(tokens);
                ctx.wizmodeOverrides.pluralKitBaseUrl = base;
                co_return;
            });
        ui::RootView* root = start(hooks);
        // Background passes are not what these tests look at, and one still in flight when the
        // window closes would outlive its container: the first token leaves the switch off.
        if (root && root->services()) {
            (void)tambrel::testing::runTask(
                root->services()->preferences->setBool(pluralkit::kPkSyncAutoEnabledOnceKey, true));
        }
        return root;
    }
    // A fresh system "Meadow" already linked to the PluralKit system, with four members.
    systems::StoreRef linkedMeadow(ui::RootView& root,
                                   onboarding::ui::OnboardingSystemsPage*& page) {
        page = startFreshAs(root, QStringLiteral("Meadow"));
        if (!page) return nullptr;
        state::Container& container = *root.services()->container;
        const systems::StoreRef store = container.read(systems::activeStoreProvider);
        const auto sys = store->systemNode();
        if (!sys) return nullptr;
        Json props = sys->properties.json();
        props["pkSystemId"] = "sysaa";
        store->upsertNode(graph::GraphNode{sys->id, graph::NodeType::System, props});
        for (const auto& [id, name] :
             std::vector<std::pair<std::string, std::string>>{{"member_ash", "Ash"},
                                                              {"member_ashgrey", "Ash Grey"},
                                                              {"member_birch", "Birch"},
                                                              {"member_cyan", "Cyan"}}) {
            store->upsertNode(graph::GraphNode{id, graph::NodeType::Member, Json{{"name", name}}});
        }
        return store;
    }
    // The PluralKit section of the page's connect card, opened by its tile when it is closed.
    static importing::ui::IntegrationSection* pkSection(
        onboarding::ui::OnboardingSystemsPage& page) {
        importing::ui::IntegrationsHub* hub = page.connectServiceCard()->hub();
        if (hub->selected() != importing::IntegrationSource::PluralKit) {
            QTest::mouseClick(hub->tapSurfaceOf(importing::IntegrationSource::PluralKit),
                              Qt::LeftButton);
        }
        return hub->section();
    }
    void connectWith(onboarding::ui::OnboardingSystemsPage& page, const QString& token) {
        auto* form = pkSection(page)->findChild<importing::ui::TokenConnectForm*>();
        ASSERT_NE(form, nullptr);
        form->tokenField()->setText(token);
        QTest::mouseClick(form->readOnlyOption(), Qt::LeftButton);
        QTest::mouseClick(form->connectButton(), Qt::LeftButton);
    }
    // The PluralKit tokens of the fake's host: a token goes only to the host that gave it.
    std::optional<std::string> storedTokens() {
        if (!m_tokens) return std::nullopt;
        const auto it = m_tokens->items().find(hostBoundKey(
            pluralkit::kPkTokensByAddressKey, server.baseUrl(), pluralkit::defaultPkBaseUrl()));
        return it == m_tokens->items().end() ? std::nullopt : std::optional(it->second.value);
    }

    testing::FakePluralKitServer server;

private:
    MemorySecureStorage* m_tokens = nullptr;
    std::unique_ptr<SecureStorage> m_firstStorage;
};

TEST_F(PkConnectJourney, ConnectReviewChooseCreateSkipThenTheDeckAndUndo) {
    ui::RootView* root = startWithFake();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(systemsStage(*root), nullptr);
    onboarding::ui::OnboardingSystemsPage* page = nullptr;
    const systems::StoreRef meadow = linkedMeadow(*root, page);
    ASSERT_NE(meadow, nullptr);
    state::Container& container = *root->services()->container;
    const auto registry = container.read(systems::systemRegistryProvider);
    const auto address = registry->activeAddress();
    const auto stack = container.read(history::historyStackProvider);
    const size_t steps = stack->undoView().size();

    connectWith(*page, QStringLiteral("pk-token"));
    auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
    ASSERT_NE(review, nullptr);
    EXPECT_FALSE(storedTokens());  // nothing of the connection before the apply
    // Ash has two look-alikes: take the second. Birch: a new member. Cyan: skipped.
    auto* ash = review->memberCard("aaaaa");
    ASSERT_NE(ash, nullptr);
    ASSERT_EQ(ash->choiceRows().size(), 2u);
    QTest::mouseClick(ash->choiceRows()[1]->radio(), Qt::LeftButton);
    ASSERT_NE(review->memberCard("bbbbb"), nullptr);
    QTest::mouseClick(review->memberCard("bbbbb")->createButton(), Qt::LeftButton);
    ASSERT_NE(review->memberCard("ccccc"), nullptr);
    QTest::mouseClick(review->memberCard("ccccc")->skipButton(), Qt::LeftButton);
    EXPECT_EQ(review->decisions().at("aaaaa").localMemberId, "member_ashgrey");
    QTest::mouseClick(review->applyButton(), Qt::LeftButton);

    ASSERT_TRUE(
        waitUntil([&] { return page->flow()->hasChoice(onboarding::choice::kIntegration); }));
    // The summary names the service that brought the system in.
    EXPECT_TRUE(page->statusLine()->text().contains(QStringLiteral("Synced PluralKit")))
        << page->statusLine()->text().toStdString();
    // The connect closed its section, and the PluralKit tile now shows as connected.
    importing::ui::IntegrationsHub* hub = page->connectServiceCard()->hub();
    EXPECT_EQ(hub->section(), nullptr);
    EXPECT_TRUE(waitUntil([&] {
        for (auto* tile : hub->tiles()) {
            if (tile->source() == importing::IntegrationSource::PluralKit) return tile->connected();
        }
        return false;
    }));
    // Its section now shows the connected panel, whose PLURALKIT DASHBOARD opens the options.
    QTest::mouseClick(hub->tapSurfaceOf(importing::IntegrationSource::PluralKit), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return hub->section() && hub->section()->showsConnectedPanel(); }));
    auto* dashboard = hub->section()->findChild<QPushButton*>("integrationDashboardButton");
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(dashboard->text(), QStringLiteral("PLURALKIT DASHBOARD"));
    QTest::mouseClick(dashboard, Qt::LeftButton);
    auto* options = waitForDialog<pluralkit::ui::PluralKitOptionsSheet>();
    ASSERT_NE(options, nullptr);
    ASSERT_NE(options->card(), nullptr);
    options->reject();
    tambrel::testing::drainEvents();
    EXPECT_EQ(registry->activeAddress(), address);
    const systems::StoreRef after = registry->storeFor(*address);
    std::map<std::string, std::string> pkIdByName;
    int birches = 0;
    for (const auto& n : after->liveNodes()) {
        if (n.type != graph::NodeType::Member) continue;
        const Json& p = n.properties.json();
        const std::string name = p.value("name", std::string());
        if (name == "Birch") ++birches;
        if (p.contains("pkId") && p["pkId"].is_string()) pkIdByName[n.id] = p["pkId"];
    }
    EXPECT_EQ(pkIdByName["member_ashgrey"], "aaaaa");
    EXPECT_EQ(pkIdByName.count("member_ash"), 0u);
    EXPECT_EQ(birches, 2);  // the local Birch and the new one
    EXPECT_EQ(pkIdByName.count("member_cyan"), 0u);
    ASSERT_TRUE(storedTokens());
    EXPECT_EQ(parseJson(*storedTokens()), (Json{{address->key(), "pk-token"}}));
    EXPECT_FALSE(pluralkit::isPkWritebackEnabled(*root->services()->preferences, address->key()));
    ASSERT_EQ(stack->undoView().size(), steps + 1);

    ASSERT_TRUE(waitUntil([&] { return page->doneButton()->isEnabled(); }));
    QTest::mouseClick(page->doneButton(), Qt::LeftButton);
    auto* home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(tambrel::testing::runTask(stack->undo()));
    EXPECT_EQ(memberNames(registry->storeFor(*address)),
              (std::set<std::string>{"Ash", "Ash Grey", "Birch", "Cyan"}));
}

TEST_F(PkConnectJourney, ClosingTheReviewRemovesTheSystemTheConnectMade) {
    ui::RootView* root = startWithFake();
    ASSERT_NE(root, nullptr);
    auto* page = systemsStage(*root);
    ASSERT_NE(page, nullptr);
    state::Container& container = *root->services()->container;
    const auto registry = container.read(systems::systemRegistryProvider);
    connectWith(*page, QStringLiteral("pk-token"));
    auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(registry->addresses().size(), 1u);   // the system made for the pull
    ASSERT_NE(review->noMembersLabel(), nullptr);  // nothing local to pair with
    QTest::mouseClick(review->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !pkSection(*page)->busy(); }));
    EXPECT_TRUE(waitUntil([&] { return registry->addresses().empty(); }));
    EXPECT_FALSE(registry->activeAddress());
    EXPECT_FALSE(storedTokens());
    EXPECT_FALSE(page->flow()->hasChoice(onboarding::choice::kIntegration));
}

TEST_F(PkConnectJourney, AWrongTokenSaysWhyAndLeavesNothingBehind) {
    ui::RootView* root = startWithFake();
    ASSERT_NE(root, nullptr);
    auto* page = systemsStage(*root);
    ASSERT_NE(page, nullptr);
    state::Container& container = *root->services()->container;
    connectWith(*page, QStringLiteral("wrong-token"));
    auto* section = pkSection(*page);
    ASSERT_TRUE(
        waitUntil([&] { return !section->busy() && section->failureLabel()->isVisible(); }));
    EXPECT_FALSE(section->failureLabel()->text().isEmpty());
    EXPECT_FALSE(section->failureLabel()->text().contains(QStringLiteral("wrong-token")));
    EXPECT_EQ(section->tokenField()->text(), QStringLiteral("wrong-token"));  // kept to correct
    EXPECT_TRUE(container.read(systems::systemRegistryProvider)->addresses().empty());
    EXPECT_FALSE(storedTokens());
    EXPECT_FALSE(container.read(online::rawImportInFlightProvider));
}

// Connected through the onboarding's card (read-only, every PluralKit member made here), then on
// the deck: the PluralKit screens reach the fake through the application's own start-up.
class PkScreensJourney : public PkConnectJourney {
protected:
    ui::RootView* connectedHome() {
        ui::RootView* root = startWithFake();
        if (!root || !systemsStage(*root)) return nullptr;
        onboarding::ui::OnboardingSystemsPage* page = nullptr;
        if (!linkedMeadow(*root, page)) return nullptr;
        connectWith(*page, QStringLiteral("pk-token"));
        auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
        if (!review) return nullptr;
        QTest::mouseClick(review->applyButton(), Qt::LeftButton);
        if (!waitUntil([&] { return page->doneButton()->isEnabled(); })) return nullptr;
        QTest::mouseClick(page->doneButton(), Qt::LeftButton);
        if (!waitForPage<deck::ui::MultiPanelHome>(*root, "/")) return nullptr;
        return root;
    }
    static QString snackOf(const QWidget* page) {
        widgets::SnackBarHost* host = widgets::SnackBarHost::of(page);
        return host && host->current() ? host->current()->definition().text : QString();
    }
};

TEST_F(PkScreensJourney, TheGroupsPullBringsPluralKitsGroupsAndSaysWhenItCannot) {
    server.addGroup(parseJson(R"({"id":"ggggg","uuid":"44444444-4444-4444-8444-444444444444",)"
                              R"("name":"Choir","members":["AAAAA"]})"));
    ui::RootView* root = connectedHome();
    ASSERT_NE(root, nullptr);
    state::Container& container = *root->services()->container;
    root->router().push("/groups");
    auto* groups = waitForPage<tags::ui::GroupsPage>(*root, "/groups");
    ASSERT_NE(groups, nullptr);
    ASSERT_TRUE(waitUntil([&] { return groups->pullButton()->isVisible(); }));

    QTest::mouseClick(groups->pullButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !snackOf(groups).isEmpty() && !groups->isBusy(); }));
    EXPECT_EQ(snackOf(groups), QStringLiteral("Pulled 1 group from PluralKit."));
    const systems::StoreRef store = container.read(systems::activeStoreProvider);
    const auto pulled = store->nodesOfType(graph::NodeType::Group);
    ASSERT_EQ(pulled.size(), 1u);
    EXPECT_EQ(store->liveEdgesTo(pulled[0].id, graph::EdgeType::InGroup).size(), 1u);

    // PluralKit out of reach: the sentence says so and no group changes.
    const uint64_t version = store->version();
    server.setUnreachable(true);
    QTest::mouseClick(groups->pullButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] {
        return snackOf(groups).startsWith(QStringLiteral("Couldn't reach PluralKit — ")) &&
               !groups->isBusy();
    })) << snackOf(groups).toStdString();
    EXPECT_EQ(store->version(), version);
}

TEST_F(PkScreensJourney, VerifyOnTheSystemEditorAsksPluralKitWithTheStoredToken) {
    ui::RootView* root = connectedHome();
    ASSERT_NE(root, nullptr);
    root->router().push("/system/edit");
    auto* page = waitForPage<members::ui::SystemEditPage>(*root, "/system/edit");
    ASSERT_NE(page, nullptr);
    members::ui::SystemEditScreen* screen = page->screen();
    ASSERT_TRUE(waitUntil([&] { return screen && screen->isLoaded(); }));
    struct Case {
        const char* typed;
        QString said;
    } cases[] = {
        {"SYSAA", QStringLiteral("Linked to \"The Meadow\"")},
        {"zzzzz", QStringLiteral("No PK system found for that ID")},
        {"not an id", QStringLiteral("Enter a 5-6 char short ID or a UUID")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const size_t requests = server.requests().size();
        screen->setText(members::ui::SystemEditScreen::PkId, QString::fromUtf8(c.typed));
        screen->verifyLine()->clear();
        tambrel::testing::runTask(screen->verifyPkId());
        EXPECT_EQ(screen->verifyLine()->text(), c.said);
        EXPECT_EQ(server.requests().size() > requests, c.said != cases[2].said);
    }
}

TEST_F(FileImportJourney, AFileOnTheCommandLineIsImportedAsAnotherSystem) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(systemsStage(*root), nullptr);
    ASSERT_NE(startFreshAs(*root, QStringLiteral("Meadow")), nullptr);
    const QString path = writeFile(QStringLiteral("Example.json"), kPluralKitFile);

    // The next start is handed the file beside an argument that names nothing. It opens the
    // add-a-system visit, whose systems stage takes the file.
    app.reset();
    window.reset();
    root = start({"--no-such-option", path.toStdString()});
    ASSERT_NE(root, nullptr);
    // Meadow is open: the file may go into it or become a system of its own.
    auto* ask = waitForDialog<importing::ui::MergeOrNewDialog>();
    ASSERT_NE(ask, nullptr) << root->router().location();
    EXPECT_TRUE(ask->mergeButton()->text().endsWith(QStringLiteral("Meadow")));
    QTest::mouseClick(ask->newSystemButton(), Qt::LeftButton);
    auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
    ASSERT_NE(review, nullptr) << root->router().location();
    EXPECT_EQ(root->router().location(), "/onboarding/systems?addNew=1");
    state::Container& container = *root->services()->container;
    EXPECT_FALSE(container.read(importing::pendingFileImportProvider));
    QTest::mouseClick(review->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return container.read(importing::importNotifierProvider) ==
               importing::ImportState(importing::ImportDone{});
    }));
    const auto registry = container.read(systems::systemRegistryProvider);
    EXPECT_EQ(registry->addresses().size(), 2u);
    ASSERT_TRUE(registry->activeAddress());
    EXPECT_EQ(memberNames(registry->storeFor(*registry->activeAddress())),
              (std::set<std::string>{"Ash", "Birch"}));
}

// Every file and folder below the data folder, and every key in the device's keyring: what an
// import may leave behind.
std::set<std::string> dataFolderAndKeyring(const QString& dataHome) {
    std::set<std::string> out;
    QDirIterator it(dataHome, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The log and the preferences change with every start; they hold no system.
        if (path.endsWith(QStringLiteral(".log")) || path.contains(QStringLiteral("preferences")))
            continue;
        out.insert(("file " + path.mid(dataHome.size())).toStdString());
    }
    for (const std::string& key :
         tambrel::testing::runTask(memoryKeyring().keysWithPrefix(std::string()))) {
        out.insert("key " + key);
    }
    return out;
}

// A refused or cancelled file import leaves nothing behind: no folder, no key, no system.
TEST_F(FileImportJourney, ARefusedOrCancelledFileLeavesNothingBehind) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* page = systemsStage(*root);
    ASSERT_NE(page, nullptr);
    state::Container& container = *root->services()->container;
    const auto registry = container.read(systems::systemRegistryProvider);
    const struct {
        const char* name;
        QByteArray bytes;
        bool cancelReview;
        const char* snack;  // the start of what the snack bar says; none: nothing
    } cases[] = {
        {"empty.json", QByteArray(), false, "The file is empty."},
        {"broken.json", "{\"members\": [", false, "This file is not an export Tambrel can read: "},
        {"other.json", "{\"hello\": 1}", false, "Tambrel can't read this file as a system export."},
        {"cancelled.json", kPluralKitFile, true, nullptr},
    };
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(page);
    ASSERT_NE(host, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(QString::fromUtf8(c.name), c.bytes);
        const std::set<std::string> before = dataFolderAndKeyring(dataHome());
        handIn(page->importFileCard(), path);
        if (c.cancelReview) {
            auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
            ASSERT_NE(review, nullptr);
            QTest::mouseClick(review->closeButton(), Qt::LeftButton);
        } else {
            ASSERT_TRUE(waitUntil([&] {
                return host->current() != nullptr &&
                       host->current()->definition().text.startsWith(QString::fromUtf8(c.snack));
            }));
        }
        ASSERT_TRUE(waitUntil([&] { return !page->importFileCard()->importing(); }));
        tambrel::testing::drainEvents();
        EXPECT_TRUE(registry->addresses().empty());
        EXPECT_EQ(dataFolderAndKeyring(dataHome()), before);
        EXPECT_FALSE(page->flow()->hasChoice(onboarding::choice::kFile));
    }

    // A system made for an import that then failed goes again with its folder, key and
    // credentials.
    const std::set<std::string> before = dataFolderAndKeyring(dataHome());
    const auto made = tambrel::testing::runTask(
        systems::createFreshLocalSystem(container, std::string("Made for a file")));
    ASSERT_TRUE(registry->hasStore(made));
    EXPECT_NE(dataFolderAndKeyring(dataHome()), before);
    container.notifier(importing::importNotifierProvider)
        .set(importing::FileImportFailed{"The file exceeds 32 MB."});
    tambrel::testing::runTask(importing::discardSystemAfterFailedImport(container, made));
    tambrel::testing::drainEvents();
    EXPECT_FALSE(registry->hasStore(made));
    // What stays is the device's own: the folders, the emptied index and the vault's master key,
    // none of them the system's.
    std::set<std::string> left;
    for (const std::string& entry : dataFolderAndKeyring(dataHome())) {
        if (!before.contains(entry)) left.insert(entry);
        EXPECT_EQ(entry.find(made.namespace_hex()), std::string::npos) << entry;
    }
    const std::string folder = QCoreApplication::applicationName().toStdString();
    const std::set<std::string> device = {
        "file /" + folder + "/credentials", "file /" + folder + "/graphs",
        "file /" + folder + "/graphs/index.json", "key vault.master.v1"};
    for (const std::string& entry : left) EXPECT_TRUE(device.contains(entry)) << entry;
    QFile index(dataHome() + "/" + QString::fromStdString(folder) + "/graphs/index.json");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_FALSE(index.readAll().contains(QByteArray::fromStdString(made.namespace_hex())));
}

// The fixtures a file on the command line of a second start brings to the running window; more
// join as rows (the import tests' messy exports run the same way in the journey below).
struct HandedFile {
    const char* name;
    const char* bytes;
    std::set<std::string> members;
};
const HandedFile kHandedFiles[] = {
    {"Example.json", kPluralKitFile, {"Ash", "Birch"}},
    {"Lantern.json",
     R"({"users": [{"_id": "usr1", "uid": "usr1", "username": "Lantern"}],
         "members": [{"_id": "m1", "uid": "usr1", "name": "Cedar"}]})",
     {"Cedar"}},
};

// `tambrel FILE` while Tambrel runs: the running window opens the same review a cold start
// does, asking first whether the file goes into the open system.
TEST_F(FileImportJourney, AFileHandedToTheRunningWindowOpensTheSameReview) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(freshHome(*root, QStringLiteral("Meadow")), nullptr);
    state::Container& container = *root->services()->container;
    const auto registry = container.read(systems::systemRegistryProvider);
    const auto meadow = registry->activeAddress();
    ASSERT_TRUE(meadow);
    for (const HandedFile& file : kHandedFiles) {
        SCOPED_TRACE(file.name);
        const size_t systems = registry->addresses().size();
        registry->setActive(*meadow);
        const QString path = writeFile(QString::fromUtf8(file.name), file.bytes);
        ASSERT_TRUE(app->openFile(path.toStdString()));
        auto* ask = waitForDialog<importing::ui::MergeOrNewDialog>();
        ASSERT_NE(ask, nullptr) << root->router().location();
        EXPECT_TRUE(ask->mergeButton()->text().endsWith(QStringLiteral("Meadow")));
        QTest::mouseClick(ask->newSystemButton(), Qt::LeftButton);
        auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
        ASSERT_NE(review, nullptr);
        EXPECT_EQ(root->router().location(), "/onboarding/systems?addNew=1");
        QTest::mouseClick(review->applyButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            return container.read(importing::importNotifierProvider) ==
                   importing::ImportState(importing::ImportDone{});
        }));
        ASSERT_TRUE(waitUntil([&] { return !container.read(online::rawImportInFlightProvider); }));
        EXPECT_EQ(registry->addresses().size(), systems + 1);
        ASSERT_TRUE(registry->activeAddress());
        EXPECT_NE(registry->activeAddress(), meadow);
        EXPECT_EQ(memberNames(registry->storeFor(*registry->activeAddress())), file.members);
        EXPECT_TRUE(memberNames(registry->storeFor(*meadow)).empty());
        // Dismiss what the import shows afterwards before the next file.
        closeSkipsIfShown();
        tambrel::testing::drainEvents();
    }
}

// `tambrel FILE` while a system is open, then Cancel: on the question whether the file goes
// into the open system, or on the review after it. The person is back on the open system's deck
// and nothing changed: no system added, the same one open, nothing imported.
TEST_F(FileImportJourney, CancellingAHandedInFileReturnsToTheOpenSystemsDeck) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(freshHome(*root, QStringLiteral("Meadow")), nullptr);
    state::Container& container = *root->services()->container;
    const auto registry = container.read(systems::systemRegistryProvider);
    const auto meadow = registry->activeAddress();
    ASSERT_TRUE(meadow);
    const QString path = writeFile(QStringLiteral("Example.json"), kPluralKitFile);
    const struct {
        const char* name;
        bool mergeThenCloseReview;
    } cases[] = {{"cancel on the question", false}, {"merge, then close the review", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(app->openFile(path.toStdString()));
        auto* ask = waitForDialog<importing::ui::MergeOrNewDialog>();
        ASSERT_NE(ask, nullptr) << root->router().location();
        EXPECT_EQ(root->router().location(), "/onboarding/systems?addNew=1");
        if (c.mergeThenCloseReview) {
            QTest::mouseClick(ask->mergeButton(), Qt::LeftButton);
            auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
            ASSERT_NE(review, nullptr);
            QTest::mouseClick(review->closeButton(), Qt::LeftButton);
        } else {
            QTest::mouseClick(ask->cancelButton(), Qt::LeftButton);
        }
        auto* home = waitForPage<deck::ui::MultiPanelHome>(*root, "/");
        ASSERT_NE(home, nullptr) << root->router().location();
        EXPECT_EQ(root->routerView().currentPage(), home);
        ASSERT_TRUE(waitUntil([&] { return !container.read(online::rawImportInFlightProvider); }));
        EXPECT_EQ(registry->addresses(), std::vector<systems::WillowAddress>{*meadow});
        EXPECT_EQ(registry->activeAddress(), meadow);
        EXPECT_TRUE(memberNames(registry->storeFor(*meadow)).empty());
        EXPECT_EQ(container.read(importing::importNotifierProvider),
                  importing::ImportState(importing::ImportIdle{}));
        EXPECT_FALSE(container.read(importing::lastFileImportProvider));
    }
}

// The messy exports the import tests run through the file-import entry, each handed to the
// running window: the review shows the sections those tests count, the list afterwards shows the
// lines they expect, and the same records arrive (or stay out) field by field.
TEST_F(FileImportJourney, EachMessyExportHandedToTheRunningWindowArrivesAsThroughTheFileEntry) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(freshHome(*root, QStringLiteral("Meadow")), nullptr);
    state::Container& container = *root->services()->container;
    const auto registry = container.read(systems::systemRegistryProvider);
    const auto meadow = registry->activeAddress();
    ASSERT_TRUE(meadow);
    const Terminology words = container.read(terminologyProvider);
    for (const importing::testing::MessyExport& file : importing::testing::messyExports()) {
        SCOPED_TRACE(std::string(file.name));
        registry->setActive(*meadow);
        const QString path =
            writeFile(QString::fromUtf8(file.fileName.data(), qsizetype(file.fileName.size())),
                      QByteArray(file.text.data(), qsizetype(file.text.size())));
        ASSERT_TRUE(app->openFile(path.toStdString()));
        auto* ask = waitForDialog<importing::ui::MergeOrNewDialog>();
        ASSERT_NE(ask, nullptr) << root->router().location();
        QTest::mouseClick(ask->newSystemButton(), Qt::LeftButton);
        auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
        ASSERT_NE(review, nullptr);

        // One row per section the file holds, each with its count.
        const importing::ImportSource source = importing::importSourceOf(
            importing::unwrapImportDocument(parseJson(std::string(file.text))));
        std::set<std::string> rows;
        for (const QCheckBox* row : review->findChildren<QCheckBox*>()) {
            if (row->objectName().startsWith(QStringLiteral("stagedSection_"))) {
                rows.insert(row->objectName().mid(14).toStdString());
            }
        }
        std::set<std::string> sections;
        for (const auto& [section, count] : file.counts) {
            sections.insert(section);
            QCheckBox* row = review->sectionRow(section);
            ASSERT_NE(row, nullptr) << section;
            const QString counted =
                importing::ui::importSectionCountText(section, count, source, words);
            EXPECT_TRUE(row->text().contains(counted))
                << row->text().toStdString() << " lacks " << counted.toStdString();
        }
        EXPECT_EQ(rows, sections);

        QTest::mouseClick(review->applyButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            return container.read(importing::importNotifierProvider) ==
                   importing::ImportState(importing::ImportDone{});
        }));
        ASSERT_TRUE(waitUntil([&] { return !container.read(online::rawImportInFlightProvider); }));
        auto* listed = waitForDialog<importing::ui::ImportSkipsDialog>();
        ASSERT_NE(listed, nullptr);
        std::vector<std::string> lines;
        for (const QListWidget* list : {listed->records(), listed->changedRecords()}) {
            for (int i = 0; i < list->count(); ++i) {
                lines.push_back(list->item(i)->text().toStdString());
            }
        }
        std::sort(lines.begin(), lines.end());
        // Each line names its list in the user's words.
        std::vector<std::string> expected;
        for (const std::string& line : file.listed) {
            const size_t end = line.find_first_of(" :");
            expected.push_back(importing::ui::plainSectionName(line.substr(0, end)).toStdString() +
                               line.substr(end));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected);

        const auto arrived = registry->activeAddress();
        ASSERT_TRUE(arrived);
        EXPECT_NE(arrived, meadow);
        const systems::StoreRef store = registry->storeFor(*arrived);
        ASSERT_NE(store, nullptr);
        importing::testing::expectImportedAsListed(*store, file);
        EXPECT_TRUE(memberNames(registry->storeFor(*meadow)).empty());
        QTest::mouseClick(listed->closeButton(), Qt::LeftButton);
        tambrel::testing::drainEvents();
    }
}

// A file handed over while an "Add a system" visit is open goes into that visit: the user is
// adding a system and none is open there, so nothing asks merge-or-new; the visit's own page
// shows the review, the file becomes the added system, and the system set aside stays as it was.
TEST_F(FileImportJourney, AFileHandedOverDuringAnAddASystemVisitBecomesTheAddedSystem) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(freshHome(*root, QStringLiteral("Meadow")), nullptr);
    state::Container& container = *root->services()->container;
    const auto registry = container.read(systems::systemRegistryProvider);
    const auto meadow = registry->activeAddress();
    ASSERT_TRUE(meadow);

    root->router().push("/onboarding?addNew=1");
    QPointer<onboarding::ui::OnboardingSystemsPage> page =
        waitForPage<onboarding::ui::OnboardingSystemsPage>(*root, "/onboarding/systems?addNew=1");
    ASSERT_FALSE(page.isNull());
    ASSERT_TRUE(waitUntil([&] { return page->flow() && !page->flow()->preparing(); }));
    ASSERT_EQ(registry->activeAddress(), std::nullopt);
    ASSERT_TRUE(
        waitUntil([&] { return page->importFileCard() && page->importFileCard()->isVisible(); }));

    const QString path = writeFile(QStringLiteral("Example.json"), kPluralKitFile);
    ASSERT_TRUE(app->openFile(path.toStdString()));
    auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
    ASSERT_NE(review, nullptr) << root->router().location();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* asked = qobject_cast<importing::ui::MergeOrNewDialog*>(w);
        EXPECT_FALSE(asked && asked->isVisible()) << "asked merge-or-new";
    }
    // The visit stays open on its own page, which runs the import.
    EXPECT_EQ(root->router().location(), "/onboarding/systems?addNew=1");
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(root->routerView().currentPage(), page.data());
    EXPECT_TRUE(page->importFileCard()->importing());

    QTest::mouseClick(review->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return page && page->flow()->hasChoice(onboarding::choice::kFile); }));
    ASSERT_TRUE(waitUntil([&] { return !container.read(online::rawImportInFlightProvider); }));
    EXPECT_EQ(registry->addresses().size(), 2u);
    const auto added = registry->activeAddress();
    ASSERT_TRUE(added);
    EXPECT_NE(added, meadow);
    EXPECT_EQ(memberNames(registry->storeFor(*added)), (std::set<std::string>{"Ash", "Birch"}));
    EXPECT_TRUE(memberNames(registry->storeFor(*meadow)).empty());
    EXPECT_TRUE(page->cancelButton()->isVisible());
}

// While an import runs, a handed-in file is not taken, and the window says why.
TEST_F(FileImportJourney, AFileHandedOverDuringAnImportIsRefusedOnScreen) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    auto* page = systemsStage(*root);
    ASSERT_NE(page, nullptr);
    handIn(page->importFileCard(), writeFile(QStringLiteral("Example.json"), kPluralKitFile));
    auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
    ASSERT_NE(review, nullptr);
    const QString second = writeFile(QStringLiteral("Second.json"), kPluralKitFile);
    EXPECT_FALSE(app->openFile(second.toStdString()));
    widgets::SnackBarHost& host = root->snackBars();
    ASSERT_NE(host.current(), nullptr);
    EXPECT_TRUE(host.current()->definition().text.contains(QStringLiteral("“Second.json”")));
    EXPECT_EQ(root->router().location(), "/onboarding/systems");  // the running review stays
    QTest::mouseClick(review->applyButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return page->flow()->hasChoice(onboarding::choice::kFile); }));
}

// The same PluralKit export twice: the second time the user chooses between the system already
// here and a copy of its own, and the next start finds no two systems of one identity.
TEST_F(FileImportJourney, TheSameExportTwiceAsksAndTheNextStartFindsNoDuplicate) {
    const struct {
        const char* name;
        bool copy;
        size_t systems;
    } cases[] = {{"merge", false, 1u}, {"copy", true, 2u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        window.reset();
        ASSERT_TRUE(QDir(dataHome()).removeRecursively());
        for (const std::string& key :
             tambrel::testing::runTask(memoryKeyring().keysWithPrefix(std::string()))) {
            tambrel::testing::runTask(memoryKeyring().remove(key));
        }
        ui::RootView* root = start();
        ASSERT_NE(root, nullptr);
        auto* page = systemsStage(*root);
        ASSERT_NE(page, nullptr);
        state::Container& container = *root->services()->container;
        const auto registry = container.read(systems::systemRegistryProvider);
        const QString path = writeFile(QStringLiteral("Example.json"), kPluralKitFile);
        handIn(page->importFileCard(), path);
        auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
        ASSERT_NE(review, nullptr);
        QTest::mouseClick(review->applyButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return page->flow()->hasChoice(onboarding::choice::kFile); }));
        ASSERT_TRUE(waitUntil([&] { return !page->importFileCard()->importing(); }));
        closeSkipsIfShown();
        const auto first = registry->activeAddress();
        ASSERT_TRUE(first);

        // Again, as a system of its own.
        handIn(page->importFileCard(), path);
        auto* ask = waitForDialog<importing::ui::MergeOrNewDialog>();
        ASSERT_NE(ask, nullptr);
        QTest::mouseClick(ask->newSystemButton(), Qt::LeftButton);
        review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
        ASSERT_NE(review, nullptr);
        QTest::mouseClick(review->applyButton(), Qt::LeftButton);
        importing::ui::MergeOrNewDialog* duplicate = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<importing::ui::MergeOrNewDialog*>(w);
                if (d && d->isVisible() && d->objectName() == "alreadyOnDeviceDialog")
                    duplicate = d;
            }
            return duplicate != nullptr;
        }));
        EXPECT_TRUE(duplicate->mergeButton()->text().endsWith(QStringLiteral("Example")));
        QTest::mouseClick(c.copy ? duplicate->newSystemButton() : duplicate->mergeButton(),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            return container.read(importing::importNotifierProvider) ==
                   importing::ImportState(importing::ImportDone{});
        }));
        ASSERT_TRUE(waitUntil([&] { return !page->importFileCard()->importing(); }));
        closeSkipsIfShown();
        EXPECT_EQ(registry->addresses().size(), c.systems);

        // The next start lists every system, and loading each calls none of them corrupt.
        app.reset();
        window.reset();
        root = start();
        ASSERT_NE(root, nullptr);
        state::Container& next = *root->services()->container;
        const auto loaded = next.read(systems::systemRegistryProvider);
        ASSERT_TRUE(waitUntil([&] { return loaded->entries().size() == c.systems; }));
        tambrel::testing::runTask(loaded->loadEveryStore());
        EXPECT_EQ(loaded->addresses().size(), c.systems);
        tambrel::testing::drainEvents();
        EXPECT_TRUE(
            next.read(persistence::graphPersistenceProvider)->loadFailures().failures().empty());
    }
}

// Alt+arrows step the home table from every view it shows, the Tags and Journals views among
// them, in each layout, with the keyboard left where the last step put it and no click between.
TEST_F(FirstRun, AltArrowsStepTheHomeTableFromEveryViewWithoutAClick) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    state::Container& container = *root->services()->container;
    (void)testing::runTask(container.notifier(hasSeenTourProvider).set(true));
    window->resize(1280, 800);
    auto* home = freshHome(*root, QStringLiteral("Moonlit Choir"));
    ASSERT_NE(home, nullptr);
    auto* workspace = waitForShown<table::ui::TableWorkspace>(home, "tableWorkspace");
    ASSERT_NE(workspace, nullptr);
    std::vector<std::string> ids;
    std::vector<std::string> sources;
    for (const auto& entry : workspace->state().arrangement().entries()) {
        ids.push_back(entry.id);
        sources.push_back(entry.source);
    }
    ASSERT_GE(ids.size(), 4u);
    for (const char* wanted : {"tags", "journals"}) {
        EXPECT_NE(std::find(sources.begin(), sources.end(), wanted), sources.end()) << wanted;
    }
    QApplication::setActiveWindow(window.get());
    const auto focused = [&] {
        if (table::TableCameraController* camera = workspace->controller()) {
            return camera->focusedId().value_or("");
        }
        return workspace->state().focusedId().value_or("");
    };
    const auto settled = [&] {
        waitUntil([&] {
            return workspace->controller() == nullptr || !workspace->controller()->isMoving();
        });
    };
    // As the keyboard delivers a key: to the focused widget, else to the window.
    const auto press = [&](Qt::Key key) {
        settled();
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : window.get(), key, Qt::AltModifier);
    };
    for (const TableLayoutMode mode :
         {TableLayoutMode::Slide, TableLayoutMode::Strip, TableLayoutMode::Scroll}) {
        SCOPED_TRACE("layout " + std::to_string(static_cast<int>(mode)));
        (void)testing::runTask(container.notifier(tableLayoutModeProvider).set(mode));
        ASSERT_TRUE(waitUntil([&] { return !focused().empty(); }));
        // Home opens on one of the containers; first to the first one.
        for (size_t i = 0; i < ids.size() && focused() != ids.front(); ++i) {
            press(Qt::Key_Left);
            waitUntil([&] { return focused() == ids.front(); });
        }
        ASSERT_EQ(focused(), ids.front());
        for (size_t i = 1; i < ids.size(); ++i) {
            press(Qt::Key_Right);
            EXPECT_TRUE(waitUntil([&] { return focused() == ids[i]; }))
                << "from " << sources[i - 1] << " to " << sources[i] << ", still at " << focused();
        }
        for (size_t i = ids.size() - 1; i > 0; --i) {
            press(Qt::Key_Left);
            EXPECT_TRUE(waitUntil([&] { return focused() == ids[i - 1]; }))
                << "from " << sources[i] << " back to " << sources[i - 1] << ", still at "
                << focused();
        }
    }
}

// With keyboard navigation off, Esc, Alt+Left and Backspace leave each page a person opens from
// home, from wherever the page put the keyboard, and Enter on its focused back arrow does too.
TEST_F(FirstRun, TheBackKeysAndTheBackArrowsEnterLeaveEachPageWithNavigationOff) {
    ui::RootView* root = start();
    ASSERT_NE(root, nullptr);
    state::Container& container = *root->services()->container;
    (void)testing::runTask(container.notifier(hasSeenTourProvider).set(true));
    window->resize(1280, 800);
    auto* home = freshHome(*root, QStringLiteral("Moonlit Choir"));
    ASSERT_NE(home, nullptr);
    ASSERT_EQ(container.read(keyboardNavStyleProvider), KeyboardNavStyle::Off);
    const systems::StoreRef store = container.read(systems::activeStoreProvider);
    store->upsertNode(
        graph::GraphNode{"member_rowan", graph::NodeType::Member, Json{{"name", "Rowan"}}});
    store->upsertNode(
        graph::GraphNode{"tag_choir", graph::NodeType::Tag, Json{{"label", "Choir"}}});
    store->upsertNode(graph::GraphNode{
        "journal_first", graph::NodeType::JournalEntry,
        Json{{"title", "First night"}, {"content", "We met."}, {"createdAt", 1'700'000'000'000}}});
    QApplication::setActiveWindow(window.get());
    const auto open = [&](const std::string& route) -> QWidget* {
        root->router().go("/");
        if (!waitForPage<deck::ui::MultiPanelHome>(*root, "/")) return nullptr;
        root->router().push(route);
        QWidget* page = nullptr;
        waitUntil([&] {
            page = root->router().location() == route ? root->routerView().currentPage() : nullptr;
            return page != nullptr && page->isVisible();
        });
        // The page has been built and shown, and has put the keyboard where it puts it.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        return page;
    };
    const auto backArrow = [](QWidget* page) -> QAbstractButton* {
        for (auto* button : page->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && (button->accessibleName() == QStringLiteral("Back") ||
                                        button->toolTip() == QStringLiteral("Back"))) {
                return button;
            }
        }
        return nullptr;
    };
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* name;
    };
    const Key keys[] = {{Qt::Key_Escape, Qt::NoModifier, "Esc"},
                        {Qt::Key_Left, Qt::AltModifier, "Alt+Left"},
                        {Qt::Key_Backspace, Qt::NoModifier, "Backspace"}};
    for (const std::string route :
         {"/settings", "/settings/appearance", "/settings/systems", "/member/member_rowan",
          "/tag/tag_choir", "/journal/journal_first"}) {
        for (const Key& k : keys) {
            SCOPED_TRACE(route + " " + k.name);
            QWidget* page = open(route);
            ASSERT_NE(page, nullptr);
            QWidget* target = QApplication::focusWidget();
            if (target == nullptr) target = window.get();
            // A text field keeps Backspace for itself: the page's own keyboard place is none.
            EXPECT_FALSE(k.key == Qt::Key_Backspace && ui::RootShortcuts::isTextInputFocused())
                << "the page put the keyboard in a text field";
            QTest::keyClick(target, k.key, k.modifiers);
            EXPECT_TRUE(waitUntil([&] { return root->router().location() == "/"; }))
                << "still at " << root->router().location() << ", the key went to "
                << target->metaObject()->className() << " " << target->objectName().toStdString();
        }
        // A journal entry has its own bar and no back arrow.
        if (route.starts_with("/journal/")) continue;
        SCOPED_TRACE(route + " Enter on the back arrow");
        QWidget* page = open(route);
        ASSERT_NE(page, nullptr);
        QAbstractButton* back = backArrow(page);
        ASSERT_NE(back, nullptr);
        back->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), back);
        QTest::keyClick(back, Qt::Key_Return);
        EXPECT_TRUE(waitUntil([&] { return root->router().location() == "/"; }))
            << "still at " << root->router().location();
    }
}

}  // namespace
}  // namespace tambrel::shell
