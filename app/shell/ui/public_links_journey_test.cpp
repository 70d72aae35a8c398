// The ways into the public link screens of the running window: the settings home's "Public
// links" tile, and a share link handed to the application.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <functional>
#include <memory>

#include "base/bytes.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "core/ui/screen_registry.h"
#include "sharing/ui/public_link_viewer_page.h"
#include "sharing/ui/public_links_page.h"
#include "shell/app_links.h"
#include "shell/router.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/shell_screens.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/settings_link_tile.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::ui {
namespace {

using testing::drainEvents;
using testing::runTask;

// Stands in for a network that is down: each send is counted, then fails. The count goes up before
// the throw, so a test can tell one failed attempt from none.
class RefusingHttp final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        ++*sent;
        (void)request;
        throw SocketError(QStringLiteral("connection refused"));
        // Never reached, but it makes send() a coroutine. Without it the exception would leave the
        // call itself instead of being carried by the returned task to whoever awaits it.
        co_return HttpResponse{};
    }
    // Null until the maker in SetUp assigns it, so it must be set before the first send().
    std::shared_ptr<int> sent;
};

// Runs a RootView over in-memory preferences, a hand-driven clock and the refusing HTTP client, so
// a test can navigate and click without touching disk or network.
class PublicLinksJourneyTest : public ::testing::Test {
protected:
    void SetUp() override {
        addShellScreens(screens);
        const QString path = QStringLiteral("/p/preferences.json");
        // The store opens this same path just below, so the empty JSON object has to be in place
        // first.
        fs.set_contents(path.toStdString(), base::to_bytes("{}"));
        auto services = std::make_shared<BootContext>();
        services->preferences = runTask(PreferenceStore::open(path, &fs));
        // The lambda captures this shared pointer by value, so every client it makes adds to the
        // one count that the tests read through requests.
        std::shared_ptr<int> sent = requests;
        services->container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(services->preferences.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            httpClientMakerOverride([sent] {
                auto client = std::make_unique<RefusingHttp>();
                client->sent = sent;
                return client;
            })});
        root = std::make_unique<RootView>(ShellHooks(), screens, clock);
        root->keepServices(services);
        root->resize(1000, 900);
        root->show();
        settle();
    }
    // The order matters: the preferences are reached through root, so they are flushed before it
    // is reset, and queued events are handled while the window still exists.
    void TearDown() override {
        (void)runTask(root->services()->preferences->flush());
        drainEvents();
        root.reset();
    }
    // Handling events can queue more work or start timers, so one pass may not be enough. Four
    // rounds of 50 move the fake clock by 200 in each call.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock.advance(50);
            drainEvents();
        }
    }
    // Waits for work that the fake clock alone may not finish, by adding 5 ms of real time to each
    // round. It gives up after 400 rounds, about 2 seconds of real waiting. The condition is
    // evaluated once more for the result, so it must give the same answer when repeated.
    bool waitUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 400 && !condition(); ++i) {
            settle();
            QTest::qWait(5);
        }
        return condition();
    }
    // Ask again after each navigation, since the router view may be showing a different page by
    // then.
    QWidget* current() { return root->routerView().currentPage(); }

    // The window is given the clock, and the store the address of fs, so both are declared before
    // root: members are destroyed in reverse order, and these outlive it.
    testing::FakeClock clock;
    tambrel::testing::MemoryFileSystem fs;
    tambrel::ui::ScreenRegistry screens;
    std::unique_ptr<RootView> root;
    std::shared_ptr<int> requests = std::make_shared<int>(0);
};

TEST_F(PublicLinksJourneyTest, SettingsTileOpensTheLinksPage) {
    root->router().push("/settings");
    settle();
    auto* tile = current()->findChild<widgets::SettingsLinkTile*>(
        QStringLiteral("settingsLink:/settings/public-links"));
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile->tapSurface(), Qt::LeftButton);
    settle();
    EXPECT_EQ(root->router().location(), "/settings/public-links");
    sharing::ui::PublicLinksPage* page = nullptr;
    // The condition also assigns page. Because waitUntil ends by running it again, a true result
    // means page is non-null and has left Loading.
    ASSERT_TRUE(waitUntil([&] {
        page = qobject_cast<sharing::ui::PublicLinksPage*>(current());
        return page != nullptr && page->state() != sharing::ui::PublicLinksState::Loading;
    }));
    EXPECT_EQ(page->title()->text(), QStringLiteral("PUBLIC LINKS"));
    // This window has no keystore: the page says so in place of the list.
    EXPECT_EQ(page->state(), sharing::ui::PublicLinksState::LoadFailed);
    auto* error = page->findChild<QLabel*>(QStringLiteral("publicLinksError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
}

TEST_F(PublicLinksJourneyTest, AShareLinkOpensTheViewerWhichFetchesOnlyWhenAsked) {
    // The parameters follow the "#", and the value of e is percent-encoded so that its own colon
    // and slashes can't be mistaken for the link's structure.
    const std::string link = std::string("https://") + std::string(kShareWebHost) +
                             "/s/proj-1#k=" + std::string(43, 'A') + "&t=" + std::string(43, 'b') +
                             "&e=https%3A%2F%2Fsync.tambrel.app%2Fprojection";
    const auto location = appLinkTarget(link, "");
    ASSERT_TRUE(location.has_value());
    root->router().push(*location);
    settle();
    auto* viewer = qobject_cast<sharing::ui::PublicLinkViewerPage*>(current());
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->openButton(), nullptr);
    // Showing the viewer must not send anything by itself; only the click below may.
    EXPECT_EQ(*requests, 0);
    QTest::mouseClick(viewer->openButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return viewer->errorText() != nullptr && viewer->errorText()->isVisible(); }));
    // Exactly one: the click made a single attempt, and its failure was not retried before the
    // error appeared.
    EXPECT_EQ(*requests, 1);
    // The button has to stay usable after a failure so that the user can try again.
    EXPECT_TRUE(viewer->openButton()->isEnabled());
    // Back to the deck.
    auto* back = viewer->findChild<QWidget*>(QStringLiteral("publicLinkBack"));
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    settle();
    EXPECT_EQ(root->router().location(), "/");
}

// A share link cut short on its way here opens nothing, and the window says so.
TEST_F(PublicLinksJourneyTest, AnIncompleteShareLinkSaysWhyNothingOpened) {
    const std::string whole = "/s/abc#k=" + std::string(43, 'A') + "&t=" + std::string(43, 'b');
    const struct Case {
        std::string link;
        bool refused;
    } cases[] = {
        {"tambrel://s/abc", true},
        {"tambrel://s/abc#k=K&t=T", true},
        {"tambrel://s/", true},
        {"https://" + std::string(kShareWebHost) + whole, true},  // no endpoint
        {"tambrel://x#/s/abc?k=K", true},
        // Links that are not share links stay with whoever listens for them.
        {"tambrel://oauth/callback?code=1", false},
        {"tambrel://another-system/members/m1", false},
    };
    // Each case starts from the settings page with the previous message hidden; otherwise a
    // refusal left over from the case before could pass or fail this one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        root->router().go("/settings");
        settle();
        const std::string before = root->router().location();
        widgets::SnackBarHost& snacks = root->snackBars();
        snacks.hideCurrent();
        drainEvents();
        root->handleAppLink(c.link);
        settle();
        // Holds for both kinds of link: a refused one must not navigate, and neither must one that
        // is left to other listeners.
        EXPECT_EQ(root->router().location(), before);
        // With no snack bar showing, the text is empty, which is what the links that aren't
        // refused expect.
        const QString shown = snacks.current() ? snacks.current()->definition().text : QString();
        if (c.refused) {
            EXPECT_EQ(shown, QStringLiteral("This share link is incomplete, so it can't be "
                                            "opened. Nothing was changed. Copy the whole link "
                                            "again, or ask whoever shared it to send it again."));
        } else {
            EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
        }
    }
}

}  // namespace
}  // namespace tambrel::shell::ui
