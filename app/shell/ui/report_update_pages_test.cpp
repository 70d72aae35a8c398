// The about page's "Updates" row and error-report section, and the update page, driven through
// their widgets in a root view over preferences in memory, a loopback update server and a
// loopback report ingest.

#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <memory>

#include "base/bytes.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "core/testing/fake_http_answers.h"
#include "core/testing/fake_report_ingest.h"
#include "core/testing/fake_update_server.h"
#include "core/ui/screen_registry.h"
#include "onboarding/ui/about_settings_page.h"
#include "shell/error_reporter.h"
#include "shell/router.h"
#include "shell/shell_boot_steps.h"
#include "shell/ui/error_report_settings_section.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/shell_screens.h"
#include "shell/ui/update_page.h"
#include "shell/update_state.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/settings_header.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::shell::ui {
namespace {

using tambrel::testing::runTask;

// Each test calls open() once its server answers are set up, moves with go(), and then reads
// widgets, the store or the loopback servers. Work that depends on a server or on stored
// preferences is awaited with waitFor(); settle() and drain() only give the event loop a fixed
// number of turns.
class ReportUpdatePagesTest : public ::testing::Test {
protected:
    void SetUp() override { addShellScreens(screens); }
    void TearDown() override {
        // A test that never called open(), or has already dropped its root, has no store to flush.
        if (root) {
            (void)runTask(root->services()->preferences->flush());
            drain();
        }
        // The root goes before the wait, so that pool work started while it is torn down is
        // finished too before the fixture's members are destroyed.
        root.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Opens a root view whose reporter posts to `ingest` (when given) and whose update service
    // asks `updates` (when given).
    void open(const char* preferences = "{}", bool withIngest = true, bool withUpdates = true,
              std::vector<state::Override> extra = {}) {
        // The JSON is written to the memory file system before the store opens, so a test can
        // begin with preferences that look saved by an earlier run.
        const QString path = QStringLiteral("/p/preferences.json");
        fs.set_contents(path.toStdString(), base::to_bytes(preferences));
        auto services = std::make_shared<BootContext>();
        services->preferences = runTask(PreferenceStore::open(path, &fs));
        ErrorReportDeps deps;
        deps.preferences = services->preferences.get();
        // Without the ingest the production endpoint stays unset, which is how the tests get a
        // section that reports itself unavailable.
        if (withIngest) deps.endpoints.production = parseReportEndpoint(ingest.endpoint("2"));
        deps.clock = &clock;
        reporter = std::make_shared<ErrorReportController>(std::move(deps));
        // The container's providers are replaced by the fixture's own store, clock, reporter and
        // updater, so what a page changes can be checked directly through store() and `reporter`.
        std::vector<state::Override> overrides{
            preferenceStoreProvider.overrideWithValue(services->preferences.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            errorReportControllerProvider.overrideWithValue(reporter),
            codePushUpdaterProvider.overrideWithValue(
                std::shared_ptr<UpdateService>(std::make_shared<HttpUpdateService>(
                    withUpdates ? std::optional<std::string>(updates.baseUrl()) : std::nullopt,
                    HttpClientMaker{}, "2026.3.8+4242")))};
        // Added after the fixture's own overrides and before the container is built, since the
        // list is moved into it.
        for (auto& o : extra) overrides.push_back(std::move(o));
        services->container = std::make_unique<state::Container>(std::move(overrides));
        root = std::make_unique<RootView>(ShellHooks(), screens, clock);
        root->keepServices(services);
        root->resize(1000, 1400);
        root->show();
        drain();
    }
    state::Container& container() { return *root->services()->container; }
    PreferenceStore& store() { return *root->services()->preferences; }
    QWidget* current() { return root->routerView().currentPage(); }
    // Pushes instead of replacing, so earlier pages stay on the stack and current() is the page
    // just opened.
    void go(const char* location) {
        root->router().push(location);
        settle();
    }
    // Handling one event can post another, hence several passes. The number is fixed, so nothing
    // here waits for a reply that has yet to arrive.
    static void drain() {
        for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
    }
    // Moves the fake clock in four steps of 50, 200 in all, with the event loop drained after
    // each, so timers that start other timers get their turn.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock.advance(50);
            drain();
        }
    }
    // Runs the event loop until `done` holds (the loopback servers answer in it).
    static void waitFor(const std::function<bool()>& done) {
        // Gives up after 20 seconds. A failed ASSERT here leaves only this helper, not the test,
        // which goes on to its next line with the failure recorded.
        ASSERT_TRUE(QTest::qWaitFor(done, 20000));
        drain();
    }
    UpdatePage* updatePage() { return qobject_cast<UpdatePage*>(current()); }
    // A missing label and an empty one both give an empty string, so a test can poll for text
    // before the label exists. Looks only in the current page.
    QString textOf(const char* name) {
        auto* label = current()->findChild<QLabel*>(QLatin1String(name));
        return label != nullptr ? label->text() : QString();
    }
    // Empty while there is no host or no bar showing, which lets waitFor() poll it.
    QString snackText() {
        widgets::SnackBarHost* host = widgets::SnackBarHost::of(current());
        return host && host->current() ? host->current()->definition().text : QString();
    }

    // Declared before `root` so that they outlive it: members are destroyed in reverse order, and
    // the root's services hold pointers to the clock and the file system.
    testing::FakeClock clock;
    tambrel::testing::MemoryFileSystem fs;
    tambrel::testing::FakeReportIngest ingest;
    tambrel::testing::FakeUpdateServer updates;
    std::shared_ptr<ErrorReportController> reporter;
    tambrel::ui::ScreenRegistry screens;
    std::unique_ptr<RootView> root;
};

// Keeps the order in which findChildren returns the headers. The tests compare whole lists, so a
// header added, dropped or moved makes them fail.
std::vector<QString> headers(QWidget* page) {
    std::vector<QString> out;
    for (auto* h : page->findChildren<widgets::SettingsHeader*>()) out.push_back(h->text());
    return out;
}

// The update page is reached by clicking the row and not by go(), so the link's own target is
// tested as well.
TEST_F(ReportUpdatePagesTest, TheAboutPageLeadsToUpdatesAndHoldsTheReportSection) {
    open();
    go("/settings/about");
    auto* about = qobject_cast<onboarding::ui::AboutSettingsPage*>(current());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(headers(about), (std::vector<QString>{"ABOUT", "DIAGNOSTICS"}));
    ASSERT_NE(about->findChild<ErrorReportSettingsSection*>(), nullptr);
    auto* row = about->findChild<QWidget*>(QStringLiteral("settingsLink:/settings/update"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->findChild<widgets::LabeledTapSurface*>(), Qt::LeftButton);
    settle();
    EXPECT_EQ(root->router().location(), "/settings/update");
    ASSERT_NE(updatePage(), nullptr);
    EXPECT_EQ(updatePage()->title()->text(), QStringLiteral("UPDATES"));
}

// Follows one install id through its life: made on opt-in, kept when traces are switched on, sent
// with a report, and removed on opt-out.
TEST_F(ReportUpdatePagesTest, TheReportSwitchStartsAndStopsReporting) {
    open();
    go("/settings/about");
    auto* section = current()->findChild<ErrorReportSettingsSection*>();
    ASSERT_NE(section, nullptr);
    settle();
    ASSERT_FALSE(section->optInSwitch()->isChecked());
    // The traces switch exists only while reporting is on; with an endpoint set there is no
    // unavailable label either.
    EXPECT_EQ(section->tracesSwitch(), nullptr);
    EXPECT_EQ(section->unavailableLabel(), nullptr);

    QTest::mouseClick(section->optInSwitch(), Qt::LeftButton);
    // Both conditions are needed: the reporter starts asynchronously, and the section adds the
    // second switch in its own time.
    waitFor([&] { return reporter->enabled() && section->tracesSwitch() != nullptr; });
    EXPECT_TRUE(section->optInSwitch()->isChecked());
    EXPECT_EQ(store().getBool(prefkeys::kCrashReportingOptIn), std::optional<bool>(true));
    const auto id = store().getString(prefkeys::kCrashReportingInstallId);
    // An ASSERT, because the id is dereferenced below.
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->size(), 32u);

    QTest::mouseClick(section->tracesSwitch(), Qt::LeftButton);
    // Comparing the optional with true is false while the key is absent, so this waits for the
    // stored value and not just for the click.
    waitFor([&] { return store().getBool(prefkeys::kCrashReportingPerformanceTraces) == true; });
    settle();
    // Asked for again instead of kept from before the click, since the section may have built a
    // new switch.
    ASSERT_NE(section->tracesSwitch(), nullptr);
    EXPECT_TRUE(section->tracesSwitch()->isChecked());
    EXPECT_EQ(store().getString(prefkeys::kCrashReportingInstallId), id) << "a restart keeps it";

    // A report now reaches the ingest.
    reporter->client()->captureException(std::make_exception_ptr(StateError("No element")));
    waitFor([&] { return ingest.reports().size() == 1; });
    // The id sent as the user is the stored install id, so the report and the preferences agree.
    EXPECT_EQ(ingest.reports()[0]["user"]["id"], *id);

    // Turning it off hides the traces switch at once and forgets the install id.
    QTest::mouseClick(section->optInSwitch(), Qt::LeftButton);
    drain();
    EXPECT_EQ(section->tracesSwitch(), nullptr);
    // The switch is checked after a plain drain, but removing the id goes through the store and
    // has to be awaited.
    waitFor([&] { return !store().contains(prefkeys::kCrashReportingInstallId); });
    EXPECT_FALSE(reporter->enabled());
    EXPECT_FALSE(section->optInSwitch()->isChecked());
}

// The crash-report switch carries the bug mark and the traces switch the gauge.
TEST_F(ReportUpdatePagesTest, TheReportSwitchesCarryTheirMarks) {
    open();
    go("/settings/about");
    auto* section = current()->findChild<ErrorReportSettingsSection*>();
    ASSERT_NE(section, nullptr);
    settle();
    QTest::mouseClick(section->optInSwitch(), Qt::LeftButton);
    waitFor([&] { return section->tracesSwitch() != nullptr; });
    // The expected pictures are drawn with the same colour, size and pixel ratio as the labels
    // use; a difference in any of these would make the images unequal even with the right mark.
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    for (const auto& [name, kind] :
         {std::pair{"errorReportOptInIcon", widgets::IconKind::BugReport},
          std::pair{"errorReportTracesIcon", widgets::IconKind::Speed}}) {
        auto* mark = section->findChild<QLabel*>(QLatin1String(name));
        ASSERT_NE(mark, nullptr) << name;
        EXPECT_EQ(mark->pixmap().toImage(),
                  widgets::iconPixmap(kind, accent, 22, mark->devicePixelRatioF()).toImage())
            << name;
    }
}

// Three moves are made but two breadcrumbs are expected: the first move comes before the opt-in
// and must leave no trace.
TEST_F(ReportUpdatePagesTest, MovesBetweenScreensAreRedactedBreadcrumbsWhileReportingRuns) {
    open();
    go("/settings/about");
    EXPECT_FALSE(reporter->enabled());
    runTask(reporter->setOptIn(true));
    go("/settings/update");
    go("/settings/about");
    ASSERT_TRUE(reporter->enabled());
    const auto& crumbs = reporter->client()->breadcrumbs();
    // An ASSERT, because the two elements are indexed below.
    ASSERT_EQ(crumbs.size(), 2u);
    EXPECT_EQ(crumbs[0].category, "navigation");
    EXPECT_EQ(crumbs[0].data, Json({{"from", "/settings/about"}, {"to", "/settings/update"}}));
    EXPECT_EQ(crumbs[1].data, Json({{"from", "/settings/update"}, {"to", "/settings/about"}}));
}

// A click, a move to another screen, the window minimised and shown again, and a request of the
// container's HTTP clients: the error reporter's trail keeps each only once the user opted in.
TEST_F(ReportUpdatePagesTest, ClicksMovesLifecycleAndRequestsAreKeptOnlyWithConsent) {
    // The same four actions run three times: before consent, with consent and after it is
    // withdrawn. Only the middle round may leave breadcrumbs.
    open();
    // Made before the opt-in and used in all three rounds, so one long-lived client has to follow
    // each change of consent.
    std::unique_ptr<HttpClient> http = reportingHttpClientMaker(reporter)();
    const auto everything = [&] {
        go("/settings/about");
        auto* row = current()->findChild<QWidget*>(QStringLiteral("settingsLink:/settings/update"));
        // An ASSERT inside the lambda leaves only the lambda, so a failure here skips the rest of
        // that round and the test itself continues.
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->findChild<widgets::LabeledTapSurface*>(), Qt::LeftButton);
        settle();
        ASSERT_EQ(root->router().location(), "/settings/update");
        root->showMinimized();
        drain();
        root->showNormal();
        drain();
        HttpRequest request;
        // The query carries a marker value that must not turn up in any breadcrumb; the loop below
        // searches for it.
        request.url = updates.baseUrl() + "/trail?token=tokSECRET42";
        (void)runTask(http->send(std::move(request)));
    };
    everything();
    runTask(reporter->setOptIn(true));
    ASSERT_TRUE(reporter->enabled());
    EXPECT_TRUE(reporter->client()->breadcrumbs().empty()) << "nothing from before the choice";

    everything();
    // Grouped by category with the order of arrival kept, so front() is a category's oldest
    // breadcrumb and back() its newest.
    std::map<std::string, std::vector<Json>> kept;
    for (const ReportBreadcrumb& b : reporter->client()->breadcrumbs()) {
        kept[b.category].push_back(b.data);
        EXPECT_EQ(b.toJson().dump().find("tokSECRET42"), std::string::npos);
    }
    // On a map, count() is 1 when the category exists, however many breadcrumbs it holds. The
    // check also guards front(), which must not be called on an empty vector.
    ASSERT_EQ(kept.count("ui.click"), 1u);
    EXPECT_EQ(kept["ui.click"].front(), Json({{"view.class", "LabeledTapSurface"}}));
    ASSERT_EQ(kept.count("navigation"), 1u);
    // The newest move is looked at because the round starts on the update page left by the one
    // before: it first records update to about, and then, after the click, about to update.
    EXPECT_EQ(kept["navigation"].back(),
              Json({{"from", "/settings/about"}, {"to", "/settings/update"}}));
    ASSERT_EQ(kept.count("app.lifecycle"), 1u);
    // The window is minimised before it is shown again, so the oldest lifecycle entry is the
    // hidden one.
    EXPECT_EQ(kept["app.lifecycle"].front(), Json({{"state", "hidden"}}));
    ASSERT_EQ(kept.count("http"), 1u);
    EXPECT_EQ(kept["http"].front()["method"], "GET");
    // Only the presence of a status is checked, not its value, as the path asked for is not set up
    // on the server.
    EXPECT_TRUE(kept["http"].front().contains("status_code"));

    runTask(reporter->setOptIn(false));
    everything();
    EXPECT_FALSE(reporter->enabled());
    EXPECT_TRUE(ingest.reports().empty()) << "no performance traces were allowed";
}

// The second argument leaves the endpoint out. With no opt-in stored there is nothing to turn off,
// so the switch is disabled; the next test covers the stored case.
TEST_F(ReportUpdatePagesTest, WithoutAnEndpointTheSectionSaysReportingIsUnavailable) {
    open("{}", false);
    go("/settings/about");
    auto* section = current()->findChild<ErrorReportSettingsSection*>();
    ASSERT_NE(section, nullptr);
    ASSERT_NE(section->unavailableLabel(), nullptr);
    EXPECT_TRUE(section->unavailableLabel()->isVisible());
    EXPECT_FALSE(section->optInSwitch()->isEnabled());
}

// The switch must stay enabled here, otherwise a user who opted in earlier could not withdraw.
TEST_F(ReportUpdatePagesTest, AStoredOptInWithoutAnEndpointCanStillBeTurnedOff) {
    open(
        R"({"crash_reporting_opt_in":true,"crash_reporting_install_id":"00112233445566778899aabbccddeeff"})",
        false);
    go("/settings/about");
    auto* section = current()->findChild<ErrorReportSettingsSection*>();
    ASSERT_NE(section, nullptr);
    settle();
    ASSERT_TRUE(section->optInSwitch()->isChecked());
    ASSERT_TRUE(section->optInSwitch()->isEnabled());
    QTest::mouseClick(section->optInSwitch(), Qt::LeftButton);
    waitFor([&] { return !store().contains(prefkeys::kCrashReportingInstallId); });
    // The choice itself is kept as a stored false, while the install id is removed altogether.
    EXPECT_EQ(store().getBool(prefkeys::kCrashReportingOptIn), std::optional<bool>(false));
}

// Walks the page from no check, through an offered patch, to a failed install, after which another
// check must still be possible.
TEST_F(ReportUpdatePagesTest, CheckingFindsAPatchAndInstallingSaysItIsUnavailable) {
    updates.offerPatch("stable", 2);
    open();
    go("/settings/update");
    UpdatePage* page = updatePage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(textOf("updateCurrentPatch"), QStringLiteral("Base release (no patch installed)"));
    // Three headers before the check; the found patch adds PATCH NOTES at the end, which is why
    // back() is compared later.
    EXPECT_EQ(headers(page),
              (std::vector<QString>{"CURRENT VERSION", "UPDATE TRACK", "CHECK FOR UPDATES"}));
    ASSERT_NE(page->checkButton(), nullptr);
    ASSERT_TRUE(page->checkButton()->isEnabled());

    QTest::mouseClick(page->checkButton(), Qt::LeftButton);
    waitFor([&] { return page->installButton() != nullptr; });
    EXPECT_EQ(textOf("updateCheckText"), QStringLiteral("An update is available."));
    EXPECT_EQ(headers(page).back(), QStringLiteral("PATCH NOTES"));
    EXPECT_EQ(textOf("updatePatchTitle"), QStringLiteral("Patch 2"));
    EXPECT_EQ(textOf("updatePatchNotes"), QStringLiteral("No additional patch notes; just fixes"));
    // Exactly one request, for the stable track: neither opening the page nor showing the patch
    // asks the server again.
    EXPECT_EQ(updates.askedTracks(), std::vector<std::string>{"stable"});

    QTest::mouseClick(page->installButton(), Qt::LeftButton);
    // The install answers asynchronously, so the message is polled; textOf() stays empty until the
    // label has text.
    waitFor([&] { return !textOf("updateCheckMessage").isEmpty(); });
    EXPECT_TRUE(textOf("updateCheckMessage").contains(QStringLiteral("not available on Linux")));
    auto* message = page->findChild<QLabel*>(QStringLiteral("updateCheckMessage"));
    EXPECT_EQ(message->palette().color(QPalette::WindowText),
              widgets::toQColor(widgets::currentThemeLook().warning));
    ASSERT_NE(page->checkButton(), nullptr);
    EXPECT_TRUE(page->checkButton()->isEnabled()) << "a failure keeps the check button enabled";
}

// The patch is offered on beta only, so the first check on the default track finds nothing and the
// same check after the switch finds it. That shows the track chosen is the one asked for.
TEST_F(ReportUpdatePagesTest, ChoosingATrackStoresItAndStartsTheCheckOver) {
    updates.offerPatch("beta", 7);
    open();
    go("/settings/update");
    UpdatePage* page = updatePage();
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->checkButton(), Qt::LeftButton);
    waitFor([&] { return !textOf("updateCheckText").isEmpty(); });
    EXPECT_EQ(textOf("updateCheckText"), QStringLiteral("You're up to date on this track."));

    ASSERT_EQ(page->trackTiles().size(), 2u);
    EXPECT_TRUE(page->trackTiles()[0]->selected());
    QTest::mouseClick(page->trackTiles()[1]->radio(), Qt::LeftButton);
    // The tile shows the choice at once; the check starts over only once the choice is stored,
    // and a check asked for before that would be dropped with the old state.
    waitFor([&] {
        return page->trackTiles().size() == 2 && page->trackTiles()[1]->selected() &&
               textOf("updateCheckText").isEmpty();
    });
    // The stored choice is read from the store itself, not from the tile, which could be right
    // while nothing was saved.
    EXPECT_EQ(store().getString("beta_track"), std::optional<std::string>("beta"));
    QTest::mouseClick(page->checkButton(), Qt::LeftButton);
    waitFor([&] { return page->installButton() != nullptr; });
    // The newest request is looked at, as the first check had already asked for another track.
    EXPECT_EQ(updates.askedTracks().back(), "beta");
}

// One stored flag adds a third tile, the private track, to the two that the page shows without it.
TEST_F(ReportUpdatePagesTest, TheTracksOfferedDecideTheTiles) {
    open(R"({"wizmode_unlocked":true})");
    go("/settings/update");
    settle();
    ASSERT_NE(updatePage(), nullptr);
    EXPECT_EQ(updatePage()->trackTiles().size(), 3u);
    ASSERT_NE(updatePage()->findChild<QWidget*>(QStringLiteral("updateTrack:private")), nullptr);
}

// The check button is still there but disabled, so the test needs both the pointer and its state.
TEST_F(ReportUpdatePagesTest, WithoutAnUpdateServerThePageSaysSoAndCannotCheck) {
    open("{}", true, false);
    go("/settings/update");
    ASSERT_NE(updatePage(), nullptr);
    EXPECT_FALSE(textOf("updateUnavailable").isEmpty());
    ASSERT_NE(updatePage()->checkButton(), nullptr);
    EXPECT_FALSE(updatePage()->checkButton()->isEnabled());
}

// The desktop build has no restart component: the page offers no button that could only fail,
// and says how to finish.
TEST_F(ReportUpdatePagesTest, WithoutARestartComponentThePageSaysHowToFinish) {
    // Queued before the page opens so that the check gets this answer, which puts the page
    // straight into its restart state.
    updates.queueAnswer(tambrel::testing::cannedAnswer(200, R"({"status":"restart_required"})"));
    open("{}", true, true);
    go("/settings/update");
    QTest::mouseClick(updatePage()->checkButton(), Qt::LeftButton);
    waitFor([&] { return !textOf("updateRestartByHand").isEmpty(); });
    EXPECT_EQ(textOf("updateCheckText"),
              QStringLiteral("Update installed \u2014 restart to finish."));
    EXPECT_EQ(textOf("updateRestartByHand"),
              QStringLiteral("Tambrel can't restart itself on this device. Close it and open it "
                             "again to finish the update."));
    EXPECT_EQ(updatePage()->restartButton(), nullptr);
    // Searched for by name too, so a button left among the page's children is caught even if the
    // accessor returns null.
    EXPECT_EQ(updatePage()->findChild<QPushButton*>(QStringLiteral("updateRestartButton")),
              nullptr);
    (void)runTask(root->services()->preferences->flush());
}

// Three outcomes of a failed restart: no component gives advice to reopen by hand, a refusal
// without a message gives a general text, and a refusal with a message shows that message
// unchanged.
TEST_F(ReportUpdatePagesTest, RestartNowSaysWhyItCouldNotRestart) {
    struct Case {
        std::optional<Json> answer;  // none: the component answers it is not there
        QString snack;
    } cases[] = {
        {std::nullopt,
         QStringLiteral("Tambrel can't restart itself on this device. Close it and open it again "
                        "to finish the update.")},
        {Json({{"success", false}}),
         QStringLiteral(
             "Couldn't restart automatically \u2014 reopen the app yourself to finish.")},
        {Json({{"success", false}, {"message", "The desktop refused."}}),
         QStringLiteral("The desktop refused.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snack.toStdString());
        std::vector<state::Override> extra;
        extra.push_back(restartChannelProvider.overrideWithValue(
            RestartChannel([answer = c.answer](std::string, Json) -> QCoro::Task<Json> {
                // The co_return below makes this lambda a coroutine, so the exception is held in
                // the task and reaches the code that awaits it, not the code that makes the call.
                if (!answer) throw RestartNotRegistered(QString());
                co_return *answer;
            })));
        // Queued again for each case, since each one opens a new root and makes its own check.
        updates.queueAnswer(
            tambrel::testing::cannedAnswer(200, R"({"status":"restart_required"})"));
        open("{}", true, true, std::move(extra));
        go("/settings/update");
        QTest::mouseClick(updatePage()->checkButton(), Qt::LeftButton);
        waitFor([&] { return updatePage()->restartButton() != nullptr; });
        EXPECT_EQ(textOf("updateCheckText"),
                  QStringLiteral("Update installed \u2014 restart to finish."));
        QTest::mouseClick(updatePage()->restartButton(), Qt::LeftButton);
        waitFor([&] { return !snackText().isEmpty(); });
        EXPECT_EQ(snackText(), c.snack);
        (void)runTask(root->services()->preferences->flush());
        // Dropped after the flush and before the next open(), so no page or snack bar from this
        // case can satisfy the waits of the next one.
        root.reset();
    }
}

}  // namespace
}  // namespace tambrel::shell::ui
