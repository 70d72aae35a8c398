// The developer room's screens through their real widgets, offscreen: the unlock gesture on the
// fake clock, the chip, the developer page's overrides, the HUD switch and panel, and the debug
// capture export opened again with the test's own key pair.

#include <gtest/gtest.h>
#include <sodium.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVariantAnimation>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/ui/container_lookup.h"
#include "devmode/perf_hud.h"
#include "devmode/ui/collected_card_toast.h"
#include "devmode/ui/debug_export.h"
#include "devmode/ui/endpoint_overrides.h"
#include "devmode/ui/perf_hud_overlay.h"
#include "devmode/ui/unlock_gesture.h"
#include "devmode/ui/wizmode_page.h"
#include "pluralkit/pk_api_client.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "shell/theme_data.h"
#include "shell/theme_editor.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/perf_hud_layer.h"
#include "widgets/rarity_visuals.h"
#include "widgets/settings_link_tile.h"
#include "widgets/settings_switch_card.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::devmode::ui {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Runs the Qt event loop until the condition holds, for work that ends some events after a click,
// such as a stored setting. The condition is looked at before the deadline, so one that already
// holds gives true even with ms at 0. The limit is real time, not the fake clock's. The condition
// runs many times, so it should look things up and not act.
bool waitUntil(const std::function<bool()>& condition, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Sends one left-button event straight to the target at half its height, without hit testing, so
// its handlers have run when this returns.
void mouse(QWidget* target, QEvent::Type type, double x) {
    const QPointF local(x, target->height() / 2.0);
    // The first button argument is the one that changed, none for a move; the second is what is
    // still down, none after a release. Without it a drag handler would take the moves for
    // hovering.
    QMouseEvent event(type, local, target->mapToGlobal(local),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// ---- Gesture geometry and timing ----------------------------------------------------------------

TEST(SlideProgress, ReachesOneAtTheEdgeZoneOnEitherSide) {
    struct Case {
        double start, current, p;
    };
    // The edge zones are 64 px wide, so the goals lie at x = 64 and 400 - 64 = 336. From 200 the
    // way right is 136 px, and at 268 half of it, 68 px, is done: 0.5. Going past a goal stays at
    // 1. A start inside a zone has no way further out on that side, so 350 to 399 and 30 to 10
    // give 0, while the way across still counts.
    const Case cases[] = {
        {200, 200, 0}, {200, 336, 1},   {200, 268, 0.5}, {200, 400, 1},
        {200, 64, 1},  {200, 132, 0.5}, {350, 399, 0},  // no way right from the zone
        {350, 64, 1},  {30, 10, 0},     {30, 336, 1},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(slideProgress(400, c.start, c.current), c.p)
            << c.start << " → " << c.current;
    }
}

// One drag over a card 400 px wide and what it must cause. The whole hold lies before the first
// move; the moves themselves take no time on the fake clock.
struct GestureCase {
    // Becomes part of the test's name, so GoogleTest needs it unique and made of letters, digits
    // or underscores.
    const char* name;
    double start;
    int64_t holdMs;  // time between the press and the first move (or the release)
    std::vector<double> moves;
    // False in the rows that unlock: there the slide alone has to fire, with the button still
    // down.
    bool release;
    int taps, unlocks;
    bool armed;
};

class Gesture : public ::testing::TestWithParam<GestureCase> {};

// Plays the row into a label that covers the card, not into the card itself: the gesture has to
// notice events that arrive at a child.
TEST_P(Gesture, UnlocksOnlyAfterTheHoldAndTheSlide) {
    const GestureCase& c = GetParam();
    tambrel::testing::FakeClock clock;
    QWidget card;
    card.resize(400, 120);
    auto* inner = new QLabel(QStringLiteral("Import from file"), &card);
    inner->setGeometry(0, 0, 400, 120);
    int taps = 0;
    int unlocks = 0;
    auto* gesture = new WizmodeUnlockGesture(
        &card, clock, [&] { ++unlocks; }, [&] { ++taps; });
    card.show();
    mouse(inner, QEvent::MouseButtonPress, c.start);
    EXPECT_TRUE(gesture->pressing());
    clock.advance(c.holdMs);
    for (const double x : c.moves) mouse(inner, QEvent::MouseMove, x);
    // Taken before the release, so that it tells the state of the slide and not what letting go
    // leaves behind.
    const bool armed = gesture->armed();
    if (c.release)
        mouse(inner, QEvent::MouseButtonRelease, c.moves.empty() ? c.start : c.moves.back());
    EXPECT_EQ(taps, c.taps);
    EXPECT_EQ(unlocks, c.unlocks);
    // An unlock fires in the middle of the moves; whether the gesture still counts as armed after
    // that is left open by this test.
    if (c.unlocks == 0) {
        EXPECT_EQ(armed, c.armed);
    }
    if (c.release) {
        EXPECT_FALSE(gesture->pressing());
    }
}

// Several rows sit on either side of a limit. 250 ms is still a tap and 251 ms is not; a hold of
// 2000 ms is too short and 2500 ms is enough. From 200 the way right is 136 px: 45 px is 0.331 of
// it and arms, 44 px is 0.324 and does not. The last two start in the right edge zone, where
// progress to the right stays 0 and the way left can still unlock.
INSTANTIATE_TEST_SUITE_P(
    Cases, Gesture,
    ::testing::Values(
        GestureCase{"ShortPressIsATap", 200, 100, {}, true, 1, 0, false},
        GestureCase{"TapAtTheLimit", 200, 250, {}, true, 1, 0, false},
        GestureCase{"JustOverTheLimitIsNoTap", 200, 251, {}, true, 0, 0, false},
        GestureCase{"HeldWithoutSlidingDoesNothing", 200, 2600, {}, true, 0, 0, false},
        GestureCase{"SlideBeforeTheHoldEndsCountsNothing", 200, 2000, {336}, true, 0, 0, false},
        GestureCase{"HeldThenSlidRightUnlocks", 200, 2500, {250, 336}, false, 0, 1, true},
        GestureCase{"HeldThenSlidLeftUnlocks", 200, 2600, {64}, false, 0, 1, true},
        GestureCase{"AThirdOfTheWayArms", 200, 2600, {245}, true, 0, 0, true},
        GestureCase{"UnderAThirdDoesNotArm", 200, 2600, {244}, true, 0, 0, false},
        GestureCase{"FromTheRightZoneRightDoesNothing", 350, 2600, {399}, true, 0, 0, false},
        GestureCase{"FromTheRightZoneLeftUnlocks", 350, 2600, {64}, false, 0, 1, true}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Screens over a container -------------------------------------------------------------------

class DevmodeScreens : public ::testing::Test {
protected:
    // Builds from the bottom up: settings, recorder, the container that hands both out, router,
    // window, snack bars. The container is given plain pointers to the settings store and the
    // clock, so both have to outlive it.
    void SetUp() override {
        // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on
        // failure, so later tests in the same process pass with 1.
        ASSERT_GE(sodium_init(), 0);
        crypto_box_keypair(publicKey.data(), secretKey.data());
        // prefsJson() is virtual and called here, not in a constructor, so a derived fixture's
        // settings are the ones opened.
        prefs.open(prefsJson());
        // Shared with the container, so a test can drive the recorder directly and watch the
        // widgets react.
        recorder = std::make_shared<PerfHud>(prefs.get());
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            perfHudModelProvider.overrideWithValue(recorder), perfHudOverride(),
            capturePublicKeyProvider.overrideWithValue(std::optional<CaptureKey>(publicKey)),
            captureSavePathChooserProvider.overrideWithValue(CaptureSavePathChooser(
                [this](QWidget*, QString, QString name) -> QCoro::Task<std::optional<QString>> {
                    // Answers in place of a file dialog: it notes the proposed name and gives back
                    // savePath as it is at that moment, so a test can set the path after SetUp. An
                    // empty savePath acts like a cancelled dialog.
                    suggested = name;
                    if (!savePath) co_return std::nullopt;
                    std::optional<QString> chosen = *savePath;
                    co_return chosen;
                }))});
        // Both flags are loaded before any widget exists, so a page starts from the stored values
        // and not from the state before loading.
        runTask(container->notifier(wizmodeUnlockedProvider).waitLoaded());
        runTask(container->notifier(wizmodeChipHiddenProvider).waitLoaded());
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        router->go("/");
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        // What is added to this layout becomes the window's child, so pages the tests make with
        // new are deleted with the window.
        new QVBoxLayout(window.get());
        // WizmodePage takes no arguments: what it needs reaches it through the window. Both marks
        // therefore have to be set before a page is added.
        tambrel::ui::setContainerOf(window.get(), container.get());
        widgets::markRouterHost(window.get(), *router);
        snacks = std::make_unique<widgets::SnackBarHost>(window.get(), clock);
    }
    // Takes things down against the order of building. The recorder stops while everything is
    // still there, the snack bars and the window go before the container their widgets read from,
    // and the flush comes last, when no widget is left to change a setting.
    void TearDown() override {
        runTask(recorder->setEnabled(false, false));
        snacks.reset();
        window.reset();
        container.reset();
        prefs.flush();
    }
    virtual std::string prefsJson() { return R"({"wizmode_unlocked":true})"; }
    // Events are drained after the show so that the layout has given the tiles their sizes; QTest
    // clicks at a widget's centre unless told otherwise.
    WizmodePage* openPage() {
        auto* page = new WizmodePage();
        window->layout()->addWidget(page);
        window->show();
        drainEvents();
        return page;
    }
    // Empty while no snack bar shows, so a wait for a certain beginning goes on until the bar
    // comes.
    QString snackText() const {
        return snacks->current() ? snacks->current()->definition().text : QString();
    }

    tambrel::testing::MemoryPreferences prefs;
    tambrel::testing::FakeClock clock;
    CaptureKey publicKey{};
    // Not given to the container; the export test needs it to open the saved capture.
    CaptureKey secretKey{};
    std::optional<QString> savePath;
    QString suggested;
    std::shared_ptr<PerfHud> recorder;
    std::unique_ptr<state::Container> container;
    shell::RouteFacts facts;
    // Has no reset in TearDown: it goes with the fixture, after the window that was marked with
    // it.
    std::unique_ptr<shell::Router> router;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<widgets::SnackBarHost> snacks;
};

TEST_F(DevmodeScreens, TheLinksOpenTheForgeAndTheCreatePage) {
    WizmodePage* page = openPage();
    struct Case {
        const char* tile;
        const char* location;
    };
    for (const Case c : {Case{"wizmodeFuzz", "/wizmode/fuzz"}, Case{"wizmodeConjure", "/create"}}) {
        // Goes back first, so that the location seen below comes from this round's click.
        router->go("/");
        widgets::SettingsLinkTile* tile = page->tile(QLatin1String(c.tile));
        ASSERT_NE(tile, nullptr) << c.tile;
        QTest::mouseClick(tile->tapSurface(), Qt::LeftButton);
        EXPECT_EQ(router->location(), c.location);
    }
}

// Walks one tile through its whole life: default, refused input, saved, cleared. The dialog is
// asked for again after each opening, because the earlier one is closed by then.
TEST_F(DevmodeScreens, AnOverrideIsRefusedWithASentenceUnlessSecureThenStoredAndCleared) {
    WizmodePage* page = openPage();
    const std::string key = "wizmode.pk_base_url_override";
    widgets::SettingsLinkTile* tile = page->tile(QStringLiteral("wizmodePkOverride"));
    ASSERT_NE(tile, nullptr);
    // Looks the label up on each call, so it also works if the tile replaces the label when its
    // value changes.
    const auto subtitle = [tile] {
        auto* label = tile->findChild<QLabel*>(QStringLiteral("settingsLinkSubtitle"));
        return label ? label->text() : QString();
    };
    EXPECT_TRUE(subtitle().startsWith(QStringLiteral("default: https://")))
        << subtitle().toStdString();

    QTest::mouseClick(tile->tapSurface(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([page] { return page->openDialog() != nullptr; }));
    widgets::TextPromptDialog* dialog = page->openDialog();
    EXPECT_EQ(dialog->clearButton(), nullptr) << "nothing to clear yet";
    // A plain http address must be refused before anything is stored, with a sentence that names
    // the scheme needed.
    dialog->field()->setText(QStringLiteral("http://pk.example.test/v2"));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible()) << "a refused address keeps the dialog open";
    EXPECT_TRUE(dialog->problem()->isVisible());
    EXPECT_TRUE(dialog->problem()->text().contains(QStringLiteral("https://")));
    EXPECT_FALSE(prefs->contains(key));

    // The spaces around the address and the slash at its end are dropped before storing, so the
    // setting ends in "/v2".
    dialog->field()->setText(QStringLiteral("  https://pk.example.test/v2/ "));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return prefs->contains(key); }));
    EXPECT_EQ(prefs->getString(key), "https://pk.example.test/v2");
    ASSERT_TRUE(
        waitUntil([&] { return subtitle() == QStringLiteral("https://pk.example.test/v2"); }));
    EXPECT_TRUE(tile->property("overrideSet").toBool());
    // The name occurs in the banner both while an address waits for a restart and while it is in
    // use, so this check holds in either state.
    auto hud = container->read(widgets::perfHudProvider);
    EXPECT_TRUE(hud->bannerText().contains(QStringLiteral("PluralKit")))
        << hud->bannerText().toStdString();
    // The banner says why a sign-in seems gone while the override is set.
    EXPECT_TRUE(hud->bannerText().contains(QStringLiteral("not sent to a developer server")))
        << hud->bannerText().toStdString();

    // The saved dialog has to be gone before the next click, or the wait after it would be met by
    // the old dialog, which was opened without a clear button.
    ASSERT_TRUE(waitUntil([page] { return page->openDialog() == nullptr; }));
    QTest::mouseClick(tile->tapSurface(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([page] { return page->openDialog() != nullptr; }));
    ASSERT_NE(page->openDialog()->clearButton(), nullptr);
    QTest::mouseClick(page->openDialog()->clearButton(), Qt::LeftButton);
    // Clearing removes the key rather than storing an empty address; the tile and the banner fall
    // back with it.
    ASSERT_TRUE(waitUntil([&] { return !prefs->contains(key); }));
    ASSERT_TRUE(waitUntil([&] { return subtitle().startsWith(QStringLiteral("default: ")); }));
    EXPECT_TRUE(hud->bannerText().isEmpty());
}

// A settings file that cannot be written is said on saving or clearing an override: the
// address is in use now but would silently be gone after a restart.
TEST_F(DevmodeScreens, AnOverrideTheSettingsFileCannotKeepIsSaid) {
    WizmodePage* page = openPage();
    const std::string key = "wizmode.pk_base_url_override";
    widgets::SettingsLinkTile* tile = page->tile(QStringLiteral("wizmodePkOverride"));
    ASSERT_NE(tile, nullptr);
    prefs.refuseWrites();
    // The order matters: the clear button needs an override to be set, and the save row sets it.
    // The expected texts differ from the start, "The address" and "The default address", so the
    // second wait can't be met by the first row's snack bar.
    const struct {
        const char* name;
        bool clear;
        const char* said;
    } cases[] = {
        {"save", false, "The address is in use now, but the settings file could not be written"},
        {"clear", true, "The default address is in use now, but the settings file could not be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitUntil([page] { return page->openDialog() == nullptr; }));
        QTest::mouseClick(tile->tapSurface(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([page] { return page->openDialog() != nullptr; }));
        widgets::TextPromptDialog* dialog = page->openDialog();
        if (c.clear) {
            ASSERT_NE(dialog->clearButton(), nullptr);
            QTest::mouseClick(dialog->clearButton(), Qt::LeftButton);
        } else {
            dialog->field()->setText(QStringLiteral("https://pk.example.test/v2"));
            QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(waitUntil([&] { return snackText().startsWith(QLatin1String(c.said)); }))
            << snackText().toStdString();
        // A refused write still changes the value held in memory: after saving the key is there,
        // after clearing it is gone.
        EXPECT_EQ(prefs->contains(key), !c.clear);
    }
    prefs.refuseWrites(false);
}

// The override dialogs speak the product's words: no internal name of a server reaches them.
TEST_F(DevmodeScreens, TheOverrideDialogsNameNoInternalServer) {
    WizmodePage* page = openPage();
    for (const char* name :
         {"wizmodePkOverride", "wizmodeTallowquillOverride", "wizmodeMossvaneOverride",
          "wizmodeWakeOverride", "wizmodeVaultOverride"}) {
        widgets::SettingsLinkTile* tile = page->tile(QLatin1String(name));
        ASSERT_NE(tile, nullptr) << name;
        QTest::mouseClick(tile->tapSurface(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([page] { return page->openDialog() != nullptr; })) << name;
        widgets::TextPromptDialog* dialog = page->openDialog();
        QStringList texts;
        // Takes the text of every label in the dialog, nested ones too. The line break between
        // them keeps a match from being pieced together from the end of one label and the start of
        // the next.
        for (const QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
        const QString all = texts.join(QLatin1Char('\n'));
        EXPECT_FALSE(all.contains(QStringLiteral("lurren"), Qt::CaseInsensitive))
            << name << ": " << all.toStdString();
        // Closes without saving; the wait keeps the next round from picking up this dialog.
        dialog->reject();
        ASSERT_TRUE(waitUntil([page] { return page->openDialog() == nullptr; })) << name;
    }
}

// PluralKit's clients take their address at start: the banner names PluralKit in use only for
// the address they were given, and tells a change made since as waiting for the next start.
TEST_F(DevmodeScreens, ThePluralKitBannerTellsAnAddressChangedSinceTheStart) {
    const std::string key = "wizmode.pk_base_url_override";
    const std::string developer = "https://pk.example.test/v2";
    // Ends the banner in the three rows where a developer address is stored or in use. After
    // clearing it still belongs there, since the old address is used until the restart.
    const QString signIns = QStringLiteral(
        "Your sign-ins with the built-in servers are kept but not sent to a developer server: "
        "sign in there to use it.");
    struct Case {
        const char* name;
        // Whether the clients were given the developer address at the start, whatever the setting
        // says by now.
        bool startedWithOverride;
        bool storedNow;
        QString banner;
    };
    // The four combinations of address at start and address stored now. When they agree nothing is
    // waiting, which leaves the in-use text or no banner at all. When they differ the banner tells
    // what the restart will change.
    const std::vector<Case> cases = {
        {"set since the start", false, true,
         QStringLiteral("The PluralKit address you set takes effect when Tambrel restarts; until "
                        "then PluralKit is reached as before. ") +
             signIns},
        {"in use since the start", true, true,
         QStringLiteral(
             "Developer endpoints in use: PluralKit — clear them on the wizmode page. ") +
             signIns},
        {"cleared since the start", true, false,
         QStringLiteral("Developer endpoints in use: PluralKit — clear them on the wizmode page. "
                        "PluralKit goes back to its built-in server when Tambrel restarts; until "
                        "then it is reached as before. ") +
             signIns},
        {"never set", false, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets or removes the key itself, so no row leans on the one before it. The
        // result of removing is ignored, as the key may not be there.
        if (c.storedNow) {
            ASSERT_TRUE(runTask(prefs.get()->setString(key, developer)));
        } else {
            (void)runTask(prefs.get()->remove(key));
        }
        // Without an override at the start the clients would have been given the built-in address.
        const std::string inUse = c.startedWithOverride ? developer : pluralkit::defaultPkBaseUrl();
        EXPECT_EQ(overrideBannerText(*prefs.get(), inUse), c.banner);
        // The banner the window shows is the HUD's, given the address of this container's clients.
        DevmodePerfHud hud(recorder, prefs.get(), inUse);
        EXPECT_EQ(hud.bannerText(), c.banner);
    }
}

// Checks both directions: a click on the switch has to reach the recorder and the settings, and a
// change made on the recorder has to reach the switch.
TEST_F(DevmodeScreens, TheHudSwitchRunsTheSamplerAndStoresTheChoice) {
    WizmodePage* page = openPage();
    ASSERT_NE(page->hudSwitch(), nullptr);
    EXPECT_FALSE(page->hudSwitch()->value());
    QTest::mouseClick(page->hudSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return recorder->enabled(); }));
    ASSERT_TRUE(
        waitUntil([&] { return prefs->getBool(kPerfHudKey) == std::optional<bool>(true); }));
    runTask(recorder->setEnabled(false));
    EXPECT_FALSE(page->hudSwitch()->value()) << "the switch follows the recorder";
}

// The help card opens from a tap anywhere on it: the chevron turns half a turn and the box
// grows over 220 ms while the body fades in over 240 ms; a second tap folds it away again.
TEST_F(DevmodeScreens, TheHelpCardUnfoldsWithItsChevronAndFoldsAway) {
    WizmodePage* page = openPage();
    auto* help = page->findChild<QWidget*>(QStringLiteral("wizmodeHelp"));
    ASSERT_NE(help, nullptr);
    ASSERT_NE(page->findChild<QLabel*>(QStringLiteral("wizmodeHelpChevron")), nullptr);
    EXPECT_FALSE(page->helpExpanded());
    EXPECT_FALSE(page->helpBody()->isVisibleTo(page));
    EXPECT_EQ(page->helpChevronAngle(), 0.0);
    EXPECT_TRUE(page->helpBody()->text().contains(QStringLiteral("What is Wizmode?")));

    // Aims 4 px in from the top right corner, to show that the card takes the tap wherever it
    // lands and not just on its text.
    QTest::mouseClick(help, Qt::LeftButton, {}, QPoint(help->width() - 4, 4));
    EXPECT_TRUE(page->helpExpanded());
    EXPECT_TRUE(page->helpBody()->isVisibleTo(page));
    // The body is visible at once but starts fully transparent: the fade runs on the fake clock,
    // which has not moved yet.
    EXPECT_EQ(page->helpBodyOpacity(), 0.0);
    // Half of the 220 ms, so the turn and the growth are under way. Ranges are checked instead of
    // exact values, which leaves the easing curves free to change.
    clock.advance(110);
    drainEvents();
    EXPECT_GT(page->helpChevronAngle(), 0.0);
    EXPECT_LT(page->helpChevronAngle(), 180.0);
    EXPECT_GT(page->helpBodyOpacity(), 0.0);
    EXPECT_LT(page->helpBodyOpacity(), 1.0);
    EXPECT_GT(page->helpBodyShownHeight(), 0);
    // Halfway the box holds part of the body, not all of it.
    EXPECT_LT(page->helpBodyShownHeight(),
              page->helpBody()->heightForWidth(help->contentsRect().width() - 32));
    clock.advance(122);  // past 220 ms (a frame falls on 224): the size and the turn end first
    drainEvents();
    EXPECT_EQ(page->helpChevronAngle(), 180.0);
    EXPECT_LT(page->helpBodyOpacity(), 1.0);
    // So far 110 + 122 = 232 ms have passed, beyond the 220 ms of the turn but short of the 240 ms
    // of the fade. These 8 ms make up the rest.
    clock.advance(8);
    drainEvents();
    EXPECT_EQ(page->helpBodyOpacity(), 1.0);
    EXPECT_GE(page->helpBody()->height(),
              page->helpBody()->heightForWidth(page->helpBody()->width()));

    QTest::mouseClick(help, Qt::LeftButton, {}, QPoint(help->width() - 4, 4));
    EXPECT_FALSE(page->helpExpanded());
    // One step of 240 ms covers the longer of the animations. Afterwards the body has to be
    // hidden, not merely transparent, so that it takes no room.
    clock.advance(240);
    drainEvents();
    EXPECT_EQ(page->helpChevronAngle(), 0.0);
    EXPECT_EQ(page->helpBodyOpacity(), 0.0);
    EXPECT_FALSE(page->helpBody()->isVisibleTo(page));
}

TEST_F(DevmodeScreens, ThePanelShowsDashesWithoutFramesAndTheCrossSwitchesItOff) {
    runTask(recorder->setEnabled(true, false));
    PerfHudOverlay overlay(recorder);
    overlay.show();
    // No frame has been recorded yet: times show a dash, since there is nothing to measure, while
    // rates show 0.
    EXPECT_EQ(overlay.valueOf(QStringLiteral("FRAMETIME")), QStringLiteral("-"));
    EXPECT_EQ(overlay.valueOf(QStringLiteral("CPU build")), QStringLiteral("-"));
    EXPECT_EQ(overlay.valueOf(QStringLiteral("FPS")), QStringLiteral("0"));
    EXPECT_EQ(overlay.valueOf(QStringLiteral("1% / 0.1%")), QStringLiteral("0 / 0 fps"));

    // The stamps are in microseconds. From 1000 to 41000 is a frame of 40.0 ms; 5000 - 1000 gives
    // 4.0 ms of building and 41000 - 5000 gives 36.0 ms of raster work, which add up to the whole.
    recorder->recordFrames({FrameTiming{1000, 1000, 5000, 5000, 41000}});
    overlay.refresh();
    EXPECT_EQ(overlay.valueOf(QStringLiteral("FRAMETIME")), QStringLiteral("40.0 ms"));
    EXPECT_EQ(overlay.valueOf(QStringLiteral("CPU build")), QStringLiteral("4.0 ms"));
    EXPECT_EQ(overlay.valueOf(QStringLiteral("GPU raster")), QStringLiteral("36.0 ms"));
    ASSERT_EQ(overlay.noteLines().size(), 1);
    EXPECT_EQ(overlay.noteLines().front(), QStringLiteral("#1 40ms (no named work)"));

    EXPECT_FALSE(overlay.expanded());
    QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_TRUE(overlay.expanded());
    EXPECT_EQ(overlay.width(), 300);
    auto* close = overlay.findChild<QToolButton*>(QStringLiteral("perfHudClose"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    // The cross has to switch off the recorder itself, not just close this panel, and that may
    // take some events.
    ASSERT_TRUE(waitUntil([&] { return !recorder->enabled(); }));
}

// Two first sightings of one forge run at 900x600 with the HUD on: the second comes while the
// first still shows and lies below it, and neither lies on the HUD, also when the HUD is turned
// on after they came.
TEST_F(DevmodeScreens, FirstSightingsStackBelowEachOtherAndTheHud) {
    window->resize(900, 600);
    auto* layer = new widgets::PerfHudLayer(window.get());
    layer->bind(*container);
    window->show();
    drainEvents();
    // Events are drained after each show, so that the first toast has taken its place before the
    // second is made and has to go below it.
    const auto toast = [&](const char* base) {
        FirstSightingToastPlan plan;
        plan.base = base;
        plan.rarity = graph::Rarity::Epic;
        auto* shown = collectedCardToast(plan, {120, 90, 200}, window.get());
        shown->show();
        drainEvents();
        return shown;
    };
    // Brings a rectangle into the window's coordinates. The toasts and the HUD may have different
    // parents, and then their own geometry could not be compared.
    const auto rectOf = [&](const QWidget* w) {
        return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    };
    CollectedCardToast* first = toast("Cirno");
    CollectedCardToast* second = toast("Miku");
    EXPECT_FALSE(rectOf(first).intersects(rectOf(second)));
    EXPECT_GT(rectOf(second).top(), rectOf(first).top());

    // Switched on after the toasts came, so they have to move out of its way instead of being
    // placed around it.
    runTask(recorder->setEnabled(true, false));
    ASSERT_TRUE(waitUntil([&] { return layer->overlay() != nullptr; }));
    drainEvents();
    const QRect hud = rectOf(layer->overlay());
    for (const CollectedCardToast* t : {first, second}) {
        EXPECT_FALSE(rectOf(t).intersects(hud)) << "a toast on the HUD";
        // Making room for the HUD must not push a toast over the window's edge.
        EXPECT_TRUE(window->rect().contains(rectOf(t)));
    }
    // Checked again because both toasts may have moved since the first check.
    EXPECT_FALSE(rectOf(first).intersects(rectOf(second)));
}

// A collected card's toast takes its tint from the rarity and the card colour, glows as strongly
// as the rarity, shows the card in its rarity avatar, and keeps the rarity word readable on its
// panel in every look.
TEST_F(DevmodeScreens, ACollectedCardsToastGlowsInItsRaritysColours) {
    const struct {
        graph::Rarity rarity;
        double glow;
        double avatarBlur;
        QString word;
    } cases[] = {{graph::Rarity::Epic, 1.2, 8, QStringLiteral("EPIC")},
                 {graph::Rarity::Legendary, 1.5, 14, QStringLiteral("LEGENDARY")},
                 {graph::Rarity::Ultra, 2.0, 28, QStringLiteral("ULTRA")},
                 {graph::Rarity::Mythic, 2.4, 40, QStringLiteral("MYTHIC")}};
    const shell::ThemeSlot looks[] = {shell::ThemeSlot::Light, shell::ThemeSlot::Dark,
                                      shell::ThemeSlot::HighContrastDark};
    // Without motion a toast is fully there right after show() and gone right after leave(), so
    // the loop needs no waiting and grabs a settled picture.
    widgets::lookNotifier().setReducedMotion(true);
    window->show();
    const QColor card(120, 90, 200);
    for (const shell::ThemeSlot slot : looks) {
        // Set before the toasts are made, so that each takes its colours from the look it is
        // checked in. Three looks and four rarities make twelve toasts.
        widgets::setCurrentThemeData(shell::themeDataForLook(shell::basePaletteFor(slot)));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.word.toStdString());
            FirstSightingToastPlan plan;
            plan.base = "Cirno";
            plan.rarity = c.rarity;
            // The window is the parent, but this pointer deletes the toast at the end of the
            // round. Qt then takes it off the window's children, so it is not deleted twice and
            // does not push the next one down.
            std::unique_ptr<CollectedCardToast> toast(
                collectedCardToast(plan, {120, 90, 200}, window.get()));
            toast->show();
            const QColor rarity = widgets::rarityColor(c.rarity);
            // Moves a channel 40 % of the way from the rarity colour to the card colour and
            // rounds. A rarity red of 200 with the card's 120 would give 200 - 80 * 0.4 = 168.
            const auto toward = [](int a, int b) { return int(std::lround(a + (b - a) * 0.4)); };
            const QColor tint(toward(rarity.red(), card.red()),
                              toward(rarity.green(), card.green()),
                              toward(rarity.blue(), card.blue()));
            EXPECT_EQ(toast->tint(), tint);
            EXPECT_DOUBLE_EQ(toast->panel()->strength(), c.glow);
            EXPECT_DOUBLE_EQ(toast->panel()->radius(), 18);
            EXPECT_EQ(toast->panel()->contentsMargins(), QMargins(16, 12, 16, 12));
            // rgb() leaves the alpha out of the comparison; the shadow's alpha is checked by
            // itself below, with a tolerance because QColor does not keep it as a double.
            EXPECT_EQ(toast->panel()->accent().rgb(), tint.rgb());
            ASSERT_NE(toast->shadow(), nullptr);
            EXPECT_EQ(toast->shadow()->color().rgb(), tint.rgb());
            EXPECT_NEAR(toast->shadow()->color().alphaF(), 0.4, 0.01);
            EXPECT_DOUBLE_EQ(toast->shadow()->blur(), 28);
            // The glow reaches as far as its blur, 28 px on each side, but the widget that paints
            // it is cut to the window. With a toast at x = 16 the box starts at -12 and the widget
            // at 0.
            EXPECT_EQ(toast->shadow()->glowBox(), toast->geometry().adjusted(-28, -28, 28, 28));
            EXPECT_EQ(toast->shadow()->geometry(),
                      toast->shadow()->glowBox().intersected(toast->parentWidget()->rect()));
            ASSERT_NE(toast->avatar(), nullptr);
            EXPECT_EQ(toast->avatar()->size(), QSize(48, 48));
            ASSERT_NE(toast->avatar()->glow(), nullptr);
            EXPECT_DOUBLE_EQ(toast->avatar()->glow()->blur(), c.avatarBlur);
            // The avatar glows in the plain rarity colour, not in the tint mixed with the card's.
            EXPECT_EQ(toast->avatar()->glow()->color(), rarity);
            // The card shows whole: nothing of the toast draws through an effect inside another.
            const QImage shot = toast->grab().toImage();
            // The middle of the avatar's width, 4 px above its lower edge. A card cut off there
            // would leave the panel's background in this pixel.
            const QPoint avatarBottom = toast->avatar()->mapTo(toast.get(), QPoint(24, 44));
            EXPECT_NE(shot.pixel(avatarBottom), toast->panel()->background().rgb());
            auto* name = toast->findChild<QLabel*>(QStringLiteral("collectedCardName"));
            auto* word = toast->findChild<QLabel*>(QStringLiteral("collectedCardRarity"));
            ASSERT_NE(name, nullptr);
            ASSERT_NE(word, nullptr);
            EXPECT_EQ(name->text(), QStringLiteral("Cirno"));
            EXPECT_EQ(word->text(), c.word);
            // The word's colour has to reach a contrast of 4.5 on the panel in all three looks, so
            // a change to a rarity colour or to a look can break this.
            const QColor ink = word->palette().color(QPalette::WindowText);
            EXPECT_GE(shell::contrastRatio(widgets::fromQColor(ink),
                                           widgets::fromQColor(toast->panel()->background())),
                      4.5)
                << int(slot);
            // The card's art, not a flat swatch of its colour.
            const QImage art = collectedCardPicture(window.get(), plan.base, card);
            // Counts the pixels that differ from the card's flat colour; more than a tenth of the
            // picture has to.
            int other = 0;
            for (int y = 0; y < art.height(); ++y)
                for (int x = 0; x < art.width(); ++x) other += art.pixel(x, y) != card.rgb();
            EXPECT_GT(other, art.width() * art.height() / 10);
            EXPECT_DOUBLE_EQ(toast->presence(), 1);
            toast->leave();
            EXPECT_DOUBLE_EQ(toast->presence(), 0);
        }
    }
    // The look and the motion setting are shared by the whole process, so they are put back for
    // the tests that run after this one.
    widgets::setCurrentThemeData(
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Light)));
    widgets::lookNotifier().setReducedMotion(false);
}

// The toast's band of light sweeps across its panel once as it comes in, then leaves for good:
// shown again, the panel stays as still as with animations off.
TEST_F(DevmodeScreens, ACollectedCardsToastSweepsItsBandOnceAndLetsItGo) {
    // In the light look, where the band has room to brighten the panel under its dark words
    // (a dark look keeps it faint so that its light words stay readable).
    widgets::setCurrentThemeData(
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Light)));
    window->show();
    FirstSightingToastPlan plan;
    plan.base = "Cirno";
    plan.rarity = graph::Rarity::Mythic;
    // Reads one pixel 6 px in from the panel's left edge at half height. It lies inside the
    // panel's 16 px margin, so neither text nor avatar covers it.
    const auto edgeOf = [](CollectedCardToast& toast) {
        return toast.panel()->grab().toImage().pixel(6, toast.panel()->height() / 2);
    };
    // The setting changes between the two toasts: the first is made and shown without motion and
    // gives the colour to compare with, the second is made with motion.
    widgets::lookNotifier().setReducedMotion(true);
    std::unique_ptr<CollectedCardToast> still(
        collectedCardToast(plan, {120, 90, 200}, window.get()));
    still->show();
    const QRgb plain = edgeOf(*still);
    widgets::lookNotifier().setReducedMotion(false);

    std::unique_ptr<CollectedCardToast> toast(
        collectedCardToast(plan, {120, 90, 200}, window.get()));
    toast->show();
    // The band passes the panel's edge during the sweep: looked at step by step through it,
    // however long the show took on a busy machine.
    QVariantAnimation* sweep = toast->sheen()->sweep();
    ASSERT_NE(sweep, nullptr);
    int brightest = 0;
    // Sets the animation's time by hand and keeps the brightest value, since the band covers this
    // pixel for just a part of the sweep.
    for (int at = 0; at <= sweep->duration(); at += 30) {
        sweep->setCurrentTime(at);
        brightest = std::max(brightest, qGray(edgeOf(*toast)));
    }
    EXPECT_GT(brightest, qGray(plain) + 10);
    // Every animation that runs once is taken to its end; the sparkles keep looping.
    const auto finishOnceAnimations = [&toast] {
        // An endless animation has a loop count of -1 and is passed over. Setting a running one to
        // its full duration makes Qt stop it and report it as finished, just as if it had played
        // out.
        for (QVariantAnimation* a : toast->findChildren<QVariantAnimation*>())
            if (a->loopCount() == 1 && a->state() == QAbstractAnimation::Running)
                a->setCurrentTime(a->duration());
    };
    // The sweep may be gone after this, so its pointer is not used again.
    finishOnceAnimations();
    EXPECT_DOUBLE_EQ(toast->presence(), 1);
    EXPECT_EQ(edgeOf(*toast), plain);
    // Showing the toast again would restart a sweep that had merely stopped. The edge is therefore
    // read right after the show and once more when whatever started has ended.
    toast->hide();
    toast->show();
    EXPECT_EQ(edgeOf(*toast), plain);
    finishOnceAnimations();
    EXPECT_EQ(edgeOf(*toast), plain);
}

// Without reduced motion the toast comes in from above and fades in, then leaves the same way.
TEST_F(DevmodeScreens, ACollectedCardsToastSlidesAndFadesInAndOut) {
    window->show();
    FirstSightingToastPlan plan;
    plan.base = "Cirno";
    plan.rarity = graph::Rarity::Ultra;
    // Reduced motion has to be off for this test. It does not set it itself but relies on the
    // tests above putting it back.
    std::unique_ptr<CollectedCardToast> toast(
        collectedCardToast(plan, {120, 90, 200}, window.get()));
    toast->show();
    // Read before any event runs, so the toast is still at the start of its way, above its resting
    // place.
    EXPECT_LT(toast->presence(), 1);
    EXPECT_LT(toast->y(), 12);
    ASSERT_TRUE(waitUntil([&] { return toast->presence() == 1; }));
    // It comes to rest 16 px from the left and 12 px from the top. With 16 px left free on the
    // right, a window of 900 px gives a toast of 900 - 32 = 868 px.
    EXPECT_EQ(toast->geometry().topLeft(), QPoint(16, 12));
    EXPECT_EQ(toast->width(), window->width() - 32);
    toast->leave();
    ASSERT_TRUE(waitUntil([&] { return toast->presence() == 0; }));
    EXPECT_LT(toast->y(), 12);
}

TEST_F(DevmodeScreens, TheExportSavesACaptureThatOpensWithTheDevelopersKey) {
    // LogCapture is one object for the whole process. Emptying it first makes the dialog's count
    // come out as 1; emptying it at the end keeps this entry from later tests.
    LogCapture::instance().resetForTesting();
    // Carries an address on purpose, so that the opened payload can be searched for it.
    LogCapture::instance().record("pull failed for someone@example.com", "PluralKit", "W");
    QTemporaryDir dir;
    savePath = dir.filePath(QStringLiteral("capture.tlog"));
    WizmodePage* page = openPage();
    QTest::mouseClick(page->tile(QStringLiteral("wizmodeExport"))->tapSurface(), Qt::LeftButton);
    QDialog* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The page does not hand this dialog out, so it is looked for by name among the top-level
        // windows; a hidden one does not count.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("debugExportDialog") && w->isVisible())
                confirm = qobject_cast<QDialog*>(w);
        }
        return confirm != nullptr;
    }));
    EXPECT_TRUE(confirm->findChild<QLabel*>(QStringLiteral("debugExportText"))
                    ->text()
                    .startsWith(QStringLiteral("Bundles the last 1 entries")));
    QTest::mouseClick(confirm->findChild<QPushButton*>(QStringLiteral("debugExportShare")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return snackText().startsWith(QStringLiteral("Debug log saved"));
    })) << snackText().toStdString();
    EXPECT_TRUE(suggested.startsWith(QStringLiteral("tambrel-")) && suggested.endsWith(".tlog"));
    QFile file(*savePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly))
        << snackText().toStdString() << " / " << file.errorString().toStdString();
    const QByteArray bytes = file.readAll();
    // Opens the file with the pair made in SetUp, which shows that the container's public key is
    // the one the export used.
    const std::string payload =
        openDebugCapture(publicKey, secretKey, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(payload.find("someone@example.com"), std::string::npos) << payload;
    EXPECT_NE(payload.find(R"("s":"shape")"), std::string::npos) << payload;
    EXPECT_NE(payload.find(R"("m":"Tambrel perf report")"), std::string::npos);
    EXPECT_NE(payload.find(R"("platform":"linux")"), std::string::npos);
    LogCapture::instance().resetForTesting();
}

TEST_F(DevmodeScreens, WithoutAKeyTheExportSaysWhyAndSavesNothing) {
    // Lies on top of the fixture's container: it replaces the key with an empty one and takes the
    // rest from its parent. It lives on the stack, so the test must not end before the export has
    // reported back.
    state::Container keyless(
        *container, {capturePublicKeyProvider.overrideWithValue(std::optional<CaptureKey>())});
    QTemporaryDir dir;
    // A path is ready, so the missing file at the end can't be put down to a cancelled choice.
    savePath = dir.filePath(QStringLiteral("capture.tlog"));
    auto* page = new QWidget();
    window->layout()->addWidget(page);
    window->show();
    // Started without waiting for it: the export stops at its dialog until the button is clicked
    // below, and waiting here would keep the test from getting to that click.
    startDetached(confirmDebugExport(page, keyless), "test", "export");
    QDialog* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("debugExportDialog") && w->isVisible())
                confirm = qobject_cast<QDialog*>(w);
        }
        return confirm != nullptr;
    }));
    QTest::mouseClick(confirm->findChild<QPushButton*>(QStringLiteral("debugExportShare")),
                      Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return snackText().startsWith(QStringLiteral("Export failed: ")); }));
    EXPECT_FALSE(QFile::exists(*savePath));
}

class LockedScreens : public DevmodeScreens {
protected:
    // No unlocked flag and a chip that is hidden, so the gesture has two settings to change.
    std::string prefsJson() override { return R"({"wizmode_chip_hidden":true})"; }
};

// A card that counts the releases it is given, as a tap surface would act on them.
class ReleaseCountingCard : public QWidget {
public:
    int releases = 0;

protected:
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

TEST_F(LockedScreens, TheGestureUnlocksShowsTheChipAndOpensThePage) {
    auto* card = new ReleaseCountingCard();
    // The layout may make the card wider than this, so the slides below reckon their right-hand
    // positions from card->width().
    card->setMinimumSize(400, 120);
    window->layout()->addWidget(card);
    int taps = 0;
    WizmodeUnlockGesture* gesture = installWizmodeUnlock(card, *container, [&] { ++taps; });
    window->show();
    drainEvents();
    auto* chip = card->findChild<QToolButton*>(QStringLiteral("wizmodeChip"));
    ASSERT_NE(chip, nullptr);
    EXPECT_FALSE(chip->isVisible());

    // No time passes on the fake clock between press and release, which makes this a tap.
    mouse(card, QEvent::MouseButtonPress, 100);
    mouse(card, QEvent::MouseButtonRelease, 100);
    EXPECT_EQ(taps, 1);

    mouse(card, QEvent::MouseButtonPress, 100);
    clock.advance(2600);
    // 64 px short of the right edge the slide is complete, so the unlock fires on this move and
    // not on the release.
    mouse(card, QEvent::MouseMove, card->width() - 64);
    EXPECT_TRUE(gesture->fired());
    // The release that ends the unlock is no tap, and the card beneath (the file card opens its
    // picker on a release) never sees it.
    mouse(card, QEvent::MouseButtonRelease, card->width() - 64);
    // The counter is not reset in between, so this also covers the release of the earlier tap:
    // that one was told through the callback and did not reach the card either.
    EXPECT_EQ(card->releases, 0);
    EXPECT_EQ(taps, 1);
    ASSERT_TRUE(waitUntil([&] { return router->location() == "/wizmode"; }));
    // Read without waiting, so both flags have to be stored by the time the page opens.
    EXPECT_EQ(prefs->getBool("wizmode_unlocked"), std::optional<bool>(true));
    EXPECT_EQ(prefs->getBool("wizmode_chip_hidden"), std::optional<bool>(false));
    ASSERT_TRUE(waitUntil([&] { return chip->isVisible(); }));
    // right() is the last column inside the chip. On a card 400 px wide it would be 393 while the
    // card's own last column is 399, which leaves 6 px free.
    EXPECT_EQ(chip->geometry().right(), card->width() - 7);

    router->go("/");
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_EQ(router->location(), "/wizmode");

    // The chip's menu hides it (and says how to bring it back); the gesture shows it again.
    QContextMenuEvent menuPress(QContextMenuEvent::Mouse, QPoint(4, 4),
                                chip->mapToGlobal(QPoint(4, 4)));
    QCoreApplication::sendEvent(chip, &menuPress);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = chip->findChild<QMenu*>(QStringLiteral("wizmodeMenu"));
        return menu != nullptr && menu->isVisible();
    }));
    // The entry that hides the chip is taken by its position, so a change to the menu's order or
    // length has to be followed here.
    ASSERT_EQ(menu->actions().size(), 2);
    // trigger() runs the action without a click on the menu, which therefore stays open until it
    // is closed by hand.
    menu->actions().at(1)->trigger();
    menu->close();
    ASSERT_TRUE(waitUntil([&] { return !chip->isVisible(); }));
    EXPECT_EQ(prefs->getBool("wizmode_chip_hidden"), std::optional<bool>(true));
    // The chip follows the stored flag at once; the snack bar comes once the write has ended.
    EXPECT_TRUE(waitUntil([&] {
        return snackText().startsWith(QStringLiteral("Wizmode chip hidden."));
    })) << snackText().toStdString();
    // The same gesture in the other direction, after it has fired once: a new press starts it over
    // and needs the full hold again. It begins 100 px from the right edge and ends at the left
    // goal, x = 64.
    mouse(card, QEvent::MouseButtonPress, card->width() - 100.0);
    clock.advance(2600);
    mouse(card, QEvent::MouseMove, 64);
    ASSERT_TRUE(waitUntil([&] { return chip->isVisible(); }));
}

}  // namespace
}  // namespace tambrel::devmode::ui
