// A new user's first start, through the real screens of the running application: the credits,
// onboarding, a fresh system and home. Later screens (the deck, the member editor) extend the
// same journey from `FirstRun::startFreshAs`.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <functional>
#include <memory>

#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "keys/keys_providers.h"
#include "keys/willow_keystore.h"
#include "onboarding/onboarding_flow.h"
#include "onboarding/ui/about_credits_page.h"
#include "onboarding/ui/onboarding_pages.h"
#include "shell/router.h"
#include "shell/shell_hooks.h"
#include "shell/ui/application.h"
#include "shell/ui/early_build_page.h"
#include "shell/ui/root_view.h"
#include "shell/ui/settings_home_page.h"
#include "shell/ui/router_view.h"
#include "systems/system_session.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::shell {
namespace {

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
    ui::RootView* start() {
        window = std::make_unique<QMainWindow>();
        window->resize(720, 900);
        app = startApplication(*window, {}, memoryKeystoreSteps());
        window->show();
        for (int i = 0; i < kWaitSteps; ++i) {
            if (auto* root = qobject_cast<ui::RootView*>(window->centralWidget())) return root;
            QTest::qWait(10);
        }
        return nullptr;
    }

    // Waits until the router shows `location` with a page of type W.
    template <typename W>
    W* waitForPage(ui::RootView& root, const std::string& location) {
        for (int i = 0; i < kWaitSteps; ++i) {
            if (root.router().location() == location) {
                if (auto* page = qobject_cast<W*>(root.routerView().currentPage())) return page;
            }
            QTest::qWait(10);
        }
        ADD_FAILURE() << "still at " << root.router().location() << ", waited for " << location;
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

    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<Application> app;

private:
    QByteArray m_bus;
};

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
    // The ways of later parts show, but take no taps; DONE waits for a choice; a first run
    // has nothing to cancel.
    for (const char* name :
         {"connectServiceCard", "onlineRestoreCard", "lanRestoreCard", "importFileCard"}) {
        auto* card = page->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(card, nullptr) << name;
        EXPECT_FALSE(card->isEnabled()) << name;
    }
    EXPECT_FALSE(page->doneButton()->isEnabled());
    EXPECT_FALSE(page->cancelButton()->isVisible());

    ASSERT_EQ(startFreshAs(*root, QStringLiteral("Moonlit Choir")), page);
    // The new system does not end the visit: the user still decides with DONE.
    testing::drainEvents();
    QTest::qWait(50);
    EXPECT_EQ(root->router().location(), "/onboarding/systems");
    EXPECT_TRUE(page->statusLine()->text().contains(QStringLiteral("Started a fresh system")));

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

    ASSERT_TRUE(page->doneButton()->isEnabled());
    QTest::mouseClick(page->doneButton(), Qt::LeftButton);
    auto* home = waitForPage<ui::EarlyBuildPage>(*root, "/");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(registry->activeAddress(), active);
    EXPECT_FALSE(root->router().canPop());

    // Home leads on to the settings.
    QTest::mouseClick(home->settingsButton(), Qt::LeftButton);
    EXPECT_NE(waitForPage<ui::SettingsHomePage>(*root, "/settings"), nullptr);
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
    ASSERT_NE(waitForPage<ui::EarlyBuildPage>(*root, "/"), nullptr);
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
    ASSERT_NE(waitForPage<ui::EarlyBuildPage>(*root, "/"), nullptr);
    EXPECT_EQ(registry->addresses(), std::vector<willow::WillowAddress>{*old});
    EXPECT_EQ(registry->activeAddress(), old);
}

}  // namespace
}  // namespace tambrel::shell
