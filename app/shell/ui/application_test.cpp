#include "shell/ui/application.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThreadPool>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_store.h"
#include "shell/router.h"
#include "shell/shell_hooks.h"
#include "deck/ui/multi_panel_home.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/start_failure_view.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"
#include "widgets/settings_page.h"

namespace tambrel::shell {
namespace {

// A host's steps whose native-library step fails.
ShellHooks failingNativeSteps() {
    ShellHooks hooks;
    hooks.setBootStep(BootStep::EnsureNativeReady, [](BootContext&) -> QCoro::Task<void> {
        throw TimeoutError("the native library did not load");
        co_return;
    });
    return hooks;
}

class ApplicationTest : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Start-up must never reach a real keyring from a test: without a session bus the
        // fresh-install purge fails at once and is only logged.
        m_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        m_display = qgetenv("DISPLAY");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
        m_previous = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        setConsoleSink(m_previous);
        if (!m_bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus);
        if (!m_display.isEmpty()) qputenv("DISPLAY", m_display);
        TempHome::TearDown();
    }

    template <typename W>
    W* waitForCentral(QMainWindow& window) {
        for (int i = 0; i < 2000; ++i) {
            if (auto* w = qobject_cast<W*>(window.centralWidget())) return w;
            QTest::qWait(10);
        }
        return nullptr;
    }

    bool logged(const std::string& prefix) const {
        for (const auto& line : lines) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    std::vector<std::string> lines;

private:
    ConsoleSink m_previous;
    QByteArray m_bus, m_display;
};

TEST_F(ApplicationTest, AFailingStepShowsTheStartFailureScreen) {
    QMainWindow window;
    window.resize(640, 480);
    auto app = startApplication(window, {}, failingNativeSteps());
    ASSERT_NE(app, nullptr);
    window.show();
    auto* failure = waitForCentral<ui::StartFailureView>(window);
    ASSERT_NE(failure, nullptr);
    QTest::qWait(20);

    const QString details = failure->details();
    EXPECT_TRUE(details.startsWith(QStringLiteral("Tambrel ") +
                                   QString::fromStdString(buildInfo().commit) + " (" +
                                   QString::fromStdString(buildInfo().version) + ", "));
    EXPECT_TRUE(
        details.contains(QStringLiteral("tambrel::TimeoutError: the native library did not load")));
    EXPECT_TRUE(details.contains(QStringLiteral("#0 start-up step 2 (native library) failed")));
    QGuiApplication::clipboard()->clear();
    failure->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), details);

    const QString dir = QStringLiteral(TAMBREL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    window.grab().save(dir + QStringLiteral("/start-failure-window.png"));
    EXPECT_TRUE(
        logged("[tambrel] boot, " + buildInfo().commit + " " + buildInfo().version + " @ "));
    EXPECT_TRUE(logged("[tambrel/startup] tambrel::TimeoutError: the native library did not load"));
}

// Each application runs the steps it was given: one whose host adds a failing step does not
// make the next one fail, nor does a later one take the first one's steps.
TEST_F(ApplicationTest, EachApplicationRunsOnlyItsOwnSteps) {
    QMainWindow failing;
    auto first = startApplication(failing, {}, failingNativeSteps());
    failing.show();
    ASSERT_NE(waitForCentral<ui::StartFailureView>(failing), nullptr);

    QMainWindow plain;
    auto second = startApplication(plain, {});
    plain.show();
    EXPECT_NE(waitForCentral<ui::RootView>(plain), nullptr);
    EXPECT_NE(qobject_cast<ui::StartFailureView*>(failing.centralWidget()), nullptr);
    second.reset();
    first.reset();
    // The work the starts left running in the background (loading the device's systems, the
    // crypto library's start, saving the session count) ends on the event loop, not with the
    // test.
    for (int i = 0; i < 20; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        testing::drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ApplicationTest, AFileSystemFailureShowsItsPathAndTheSystemsReason) {
    // The support folder is a plain file: nothing under it can be written.
    const QString folder = QFileInfo(PreferenceStore::defaultPath()).absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QMainWindow window;
    auto app = startApplication(window, {});
    window.show();
    auto* failure = waitForCentral<ui::StartFailureView>(window);
    ASSERT_NE(failure, nullptr);

    const QString details = failure->details();
    EXPECT_TRUE(details.contains(QStringLiteral("Not a directory"))) << details.toStdString();
    EXPECT_TRUE(details.contains(folder)) << details.toStdString();
    // The log has the same sentence (its sink hides long path parts, the screen does not).
    EXPECT_TRUE(
        logged("[tambrel/startup] tambrel::FileSystemError: the device id could not be stored: "));
}

TEST_F(ApplicationTest, AFreshProfileOpensOnTheCreditsAndTheShellScreensAreRouted) {
    QMainWindow window;
    window.resize(640, 480);
    auto app = startApplication(window, {});
    window.show();
    auto* root = waitForCentral<ui::RootView>(window);
    ASSERT_NE(root, nullptr);
    auto pageAt = [&](const std::string& location) -> QWidget* {
        for (int i = 0; i < 200; ++i) {
            if (root->router().location() == location && root->routerView().currentPage()) {
                return root->routerView().currentPage();
            }
            QTest::qWait(10);
        }
        return nullptr;
    };

    // A fresh install reads the credits first; the first-run route is onboarding's own page.
    QWidget* credits = pageAt("/credits");
    ASSERT_NE(credits, nullptr) << root->router().location();
    EXPECT_EQ(credits->objectName(), QStringLiteral("aboutCreditsPage"));
    root->router().go("/onboarding");
    QWidget* onboarding = pageAt("/onboarding/systems");
    ASSERT_NE(onboarding, nullptr) << root->router().location();
    EXPECT_EQ(onboarding->objectName(), QStringLiteral("onboardingSystemsPage"));
    // Home, once the credits were seen, is the deck, not "Card not found.".
    root->routeFacts().seenCredits = true;
    root->setHasSystems(true);
    root->router().go("/");
    testing::drainEvents();
    EXPECT_NE(qobject_cast<deck::ui::MultiPanelHome*>(root->routerView().currentPage()), nullptr)
        << root->router().location();

    // The settings open once the device has a system (until then every route leads to the
    // first-run route).
    root->setHasSystems(true);
    root->router().go("/settings");
    testing::drainEvents();
    EXPECT_EQ(root->router().location(), "/settings");
    auto* settings = root->routerView().currentPage();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->objectName(), QStringLiteral("settingsHome"));
    EXPECT_NE(qobject_cast<tambrel::widgets::SettingsPage*>(settings), nullptr);
    app.reset();
}

TEST_F(ApplicationTest, ASuccessfulStartShowsTheRootViewAndFollowsLinks) {
    QMainWindow window;
    window.resize(640, 480);
    auto app = startApplication(window, {"--ignored", "tambrel:///members/m1"});
    ASSERT_NE(app, nullptr);
    window.show();
    auto* root = waitForCentral<ui::RootView>(window);
    ASSERT_NE(root, nullptr);
    // The link of the command line reached the router once the root view listened; with no
    // system stored on this device, the redirect leads to onboarding instead (whose first page
    // moves on to its systems page by itself). A condition, not a time: a loaded machine may
    // take a while to get there.
    const auto inOnboarding = [&] { return root->router().location().starts_with("/onboarding"); };
    EXPECT_TRUE(QTest::qWaitFor(inOnboarding, 20000)) << root->router().location();
    // Once a system exists, links go where they point.
    root->setHasSystems(true);
    app->openLink("tambrel:///tags/t1");
    testing::drainEvents();
    EXPECT_EQ(root->router().location(), "/tag/t1");
    EXPECT_TRUE(logged("[AppLinks] link received (tambrel)"));

    // Start-up stored the device id and, since the keyring could not be reached, no stamp.
    ASSERT_NE(root->services(), nullptr);
    ASSERT_NE(root->services()->preferences, nullptr);
    ASSERT_NE(root->services()->container, nullptr);
    EXPECT_TRUE(root->services()->preferences->getString("tambrel_device_id"));
    EXPECT_FALSE(root->services()->preferences->contains("keychain_install_stamp"));
    EXPECT_TRUE(logged("[IntegrationTokenStore] fresh-install purge pk_api_token failed: "));
    app.reset();
}

// A share link reaches the command line as the web gives it; it opens the link viewer as the
// same link in the app's own scheme does.
TEST_F(ApplicationTest, AShareLinkOnTheCommandLineOpensTheLinkViewer) {
    const std::string whole = "/s/proj-1#k=" + std::string(43, 'A') + "&t=" + std::string(43, 'b') +
                              "&e=https%3A%2F%2Fsync.tambrel.app%2Fp";
    for (const std::string& link :
         {"https://tambrel.app" + whole, "tambrel://s" + whole.substr(2)}) {
        SCOPED_TRACE(link);
        QMainWindow window;
        window.resize(640, 480);
        auto app = startApplication(window, {link});
        ASSERT_NE(app, nullptr);
        window.show();
        auto* root = waitForCentral<ui::RootView>(window);
        ASSERT_NE(root, nullptr);
        const auto viewing = [&] {
            QWidget* page = root->routerView().currentPage();
            return page != nullptr && page->objectName() == QStringLiteral("publicLinkViewerPage");
        };
        EXPECT_TRUE(QTest::qWaitFor(viewing, 20000)) << root->router().location();
        EXPECT_TRUE(root->router().location().starts_with("/s/proj-1?k="))
            << root->router().location();
        app.reset();
    }
}

}  // namespace
}  // namespace tambrel::shell
