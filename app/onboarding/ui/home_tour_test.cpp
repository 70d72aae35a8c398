// The guided tour on the real home table: the deck screen in a window whose screens come with
// onboarding's hooks, on the fake clock, from the first home visit.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <memory>
#include <string>

#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "deck/staged_front_test_support.h"
#include "deck/ui/deck_screen.h"
#include "onboarding/tour_providers.h"
#include "onboarding/ui/guided_tour.h"
#include "onboarding/ui/modal_overlay_watcher.h"
#include "onboarding/ui/onboarding_screens.h"
#include "onboarding/ui/screen_tip_scope.h"
#include "onboarding/ui/tour_shared.h"
#include "table/table_workspace_state.h"
#include "table/ui/home_table.h"
#include "table/ui/table_tour_host.h"
#include "table/ui/table_workspace.h"
#include "table/ui/tour_anchor.h"
#include "widgets/snack_bar.h"

namespace tambrel::onboarding::ui {
namespace {

using Kind = TourPhase::Kind;

// The screen finds onboarding's hooks and the fake clock through its window, so the tour runs here
// as a child of the deck screen and not as an object the test builds. The helpers below look it up
// afresh on each use instead of keeping a pointer to it.
class HomeTourTest : public deck::testing::StagedFrontFixture {
protected:
    // The base comes first, as the container and the clock used below are its own. The container
    // and the screen registry are tied to the window before any child exists, so that whatever a
    // child looks up while it is built is already there.
    void SetUp() override {
        StagedFrontFixture::SetUp();
        addOnboardingScreens(screens);
        window = std::make_unique<QWidget>();
        tambrel::ui::setContainerOf(window.get(), container.get());
        tambrel::ui::markScreensHost(window.get(), &screens);
        window->resize(1000, 760);
        new widgets::SnackBarHost(window.get(), clock);
        new ModalOverlayWatcher(*container, window.get());
        screen = new deck::ui::DeckScreen(0, window.get());
        screen->resize(1000, 760);
        window->show();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // A dialog is a top-level widget even when the window is its parent. Such leftovers go
        // first, while the container and the clock are still alive.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != window.get()) delete w;
        }
        // Deleting the window also deletes its children: the screen, the snack bar host and the
        // watcher. The watcher holds a reference to the container, so this has to come before the
        // base's TearDown.
        window.reset();
        deck::testing::drainEvents();
        StagedFrontFixture::TearDown();
    }
    // Steps the fake clock by 10 and then lets real events run, until `done` holds. The default of
    // 1500 steps covers 15000 on the fake clock. The condition is asked before each step and once
    // more for the answer, so it is called often and must have no side effects.
    template <typename F>
    bool until(F done, int steps = 1500) {
        for (int i = 0; i < steps && !done(); ++i) {
            clock.advance(10);
            // Waits a little for what other threads finish (the preference file's writes),
            // handling events meanwhile: the timed processEvents never waits.
            QTest::qWait(2);
        }
        return done();
    }
    // Null while the screen has no tour; callers that click or read the spotlight must have waited
    // for a step first.
    GuidedTour* tour() const { return screen->findChild<GuidedTour*>(); }
    table::ui::TableWorkspace* workspace() const {
        return screen->table() ? screen->table()->workspace() : nullptr;
    }
    // True when the step is fully up: the phase says Showing, a spotlight exists and it carries
    // this id. It tolerates a missing tour, so it can be polled from the very start.
    bool showing(const std::string& id) {
        GuidedTour* t = tour();
        return t && t->phase().kind == Kind::Showing && t->spotlight() &&
               t->spotlight()->stepId() == id;
    }
    // Clicks without checking for null, so a step must be showing when this is called.
    void next() { QTest::mouseClick(tour()->spotlight()->nextButton(), Qt::LeftButton); }

    tambrel::ui::ScreenRegistry screens;
    std::unique_ptr<QWidget> window;
    deck::ui::DeckScreen* screen = nullptr;
};

TEST_F(HomeTourTest, TheFirstVisitWalksTheHeaderAndTheDeckAndDoneMarksItSeen) {
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    // The hole lies over the table's previous-container arrow.
    QToolButton* previous = workspace()->toolbarButton("previous");
    ASSERT_NE(previous, nullptr);
    // The button's rectangle is moved into the window's coordinates, the ones the hole is compared
    // in.
    const QRectF arrow(QRect(previous->mapTo(window.get(), QPoint(0, 0)), previous->size()));
    EXPECT_TRUE(tour()->spotlight()->hole().contains(arrow));
    EXPECT_TRUE(tour()->spotlight()->bubble()->findChild<QWidget*>(QStringLiteral("tourTitle")));
    EXPECT_EQ(tour()->barrier(), nullptr);
    // Kept by value for the comparison at the end: the steps on the table must leave the
    // arrangement as they found it.
    const auto before = workspace()->state().arrangement().entries();
    for (const char* id : {"picker", "next", "overview", "add"}) {
        next();
        ASSERT_TRUE(until([&] { return showing(id); })) << id;
    }
    // The table's own steps: its front rows (one, or local and global while they differ) and
    // its deck.
    std::vector<std::string> rows;
    // Bounded, so that a tour that never reaches the deck fails at the assertion below instead of
    // looping on.
    for (int i = 0; i < 4 && !showing("deck"); ++i) {
        next();
        ASSERT_TRUE(until([&] { return tour()->phase().kind == Kind::Showing; }));
        EXPECT_TRUE(workspace()->state().inTour());
        if (!showing("deck")) rows.push_back(tour()->spotlight()->stepId());
    }
    ASSERT_TRUE(showing("deck"));
    ASSERT_FALSE(rows.empty());
    // With one front row the list is exactly "front"; with split rows it has to begin with
    // "local".
    EXPECT_TRUE(rows == std::vector<std::string>{"front"} || rows[0] == "local") << rows[0];
    // Nobody fronts: no front card to fuse, so the deck is the last step and Done ends the tour.
    EXPECT_EQ(tour()->spotlight()->nextButton()->text(), QStringLiteral("Done"));
    next();
    ASSERT_TRUE(until([&] { return tour()->phase().kind == Kind::Idle; }));
    EXPECT_FALSE(workspace()->state().inTour());
    EXPECT_EQ(workspace()->state().arrangement().entries(), before);
    EXPECT_TRUE(until([&] { return prefs->getBool("has_seen_tour") == true; }));
    EXPECT_TRUE(until([&] { return !tour()->polling(); }));
}

TEST_F(HomeTourTest, WithSomeoneFrontingTheLastStepShowsFusingOnAFrontCard) {
    frontNow({"a"});
    settle();
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    // Nine clicks leave one to spare. From "previous" there are four header steps, at most two
    // front rows, the deck and the fusion step, which makes eight.
    for (int i = 0; i < 9 && !showing("fusion"); ++i) {
        // With a front card to fuse, the deck is no longer the last step, so its button must not
        // say Done yet.
        if (showing("deck")) {
            EXPECT_EQ(tour()->spotlight()->nextButton()->text(), QStringLiteral("Next"));
        }
        next();
        ASSERT_TRUE(until([&] { return tour()->phase().kind == Kind::Showing; })) << i;
    }
    ASSERT_TRUE(showing("fusion"));
    EXPECT_EQ(tour()->spotlight()->nextButton()->text(), QStringLiteral("Done"));
    next();
    ASSERT_TRUE(until([&] { return prefs->getBool("has_seen_tour") == true; }));
    EXPECT_FALSE(workspace()->state().inTour());
}

TEST_F(HomeTourTest, ADialogPausesTheStepAndEscapeEndsTheTourSeenWithTheTutorialsOn) {
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    next();
    ASSERT_TRUE(until([&] { return showing("picker"); }));
    // Lets part of the text appear first, so that going on from the same point can be told from
    // starting over.
    ASSERT_TRUE(until([&] { return tour()->shared().revealed() >= 8; }));
    auto* dialog = new QDialog(window.get());
    auto* field = new QLineEdit(dialog);
    dialog->show();
    QTest::keyClicks(field, QStringLiteral("typed"));
    // The limit is one poll interval counted in clock steps of 10, plus two to spare, so the pause
    // has to come from the next poll.
    ASSERT_TRUE(
        until([&] { return tour()->phase().kind == Kind::Paused; }, GuidedTour::kPollMs / 10 + 2));
    EXPECT_EQ(tour()->spotlight(), nullptr);
    EXPECT_EQ(tour()->skipEntry(), nullptr);
    const int kept = tour()->shared().revealed();
    dialog->hide();
    ASSERT_TRUE(until([&] { return showing("picker"); }));
    // Resuming keeps the revealed count and adds little to it: with 8 kept, the count must lie
    // from 8 to 17 when the step is back.
    EXPECT_GE(tour()->shared().revealed(), kept);
    EXPECT_LT(tour()->shared().revealed(), kept + 10);
    EXPECT_EQ(field->text(), QStringLiteral("typed"));
    QTest::keyClick(tour()->spotlight()->nextButton(), Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return prefs->getBool("has_seen_tour") == true; }));
    // Empty means the preference was never written, which differs from false: Escape marks the
    // tour seen without touching the tutorials.
    EXPECT_EQ(prefs->getBool("dozi_tutorials_enabled"), std::nullopt);
    EXPECT_FALSE(workspace()->state().inTour());
}

TEST_F(HomeTourTest, TheSkipButtonTurnsTheTutorialsOffAndTheContainersCarryTheirTips) {
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    // Each container page carries its source as screen id, with its tip while it is unseen.
    auto scopes = screen->findChildren<ScreenTipScope*>();
    ASSERT_FALSE(scopes.empty());
    ScreenTipScope* shown = nullptr;
    // Several pages may have a scope at once, so the search takes one whose band is really on
    // screen.
    for (ScreenTipScope* s : scopes) {
        if (s->isVisible() && s->tipBand() && s->tipBand()->isVisible()) shown = s;
    }
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shown->tip().has_value());
    QWidget* entry = tour()->skipEntry();
    ASSERT_NE(entry, nullptr);
    auto* close = entry->findChild<QToolButton*>(QStringLiteral("tourSkipButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Skip tutorial"));
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return prefs->getBool("dozi_tutorials_enabled") == false; }));
    EXPECT_TRUE(until([&] { return tour()->phase().kind == Kind::Idle; }));
    EXPECT_EQ(tour()->spotlight(), nullptr);
    // With the tutorials off the tips rest too.
    EXPECT_TRUE(until([&] { return !shown->tipBand()->isVisible(); }));
    container->notifier(tourRequestProvider).request();
    // Nothing happening can be shown just for a span: 100 steps, or 1000 on the fake clock, must
    // pass with the tour still idle.
    EXPECT_FALSE(until([&] { return tour()->phase().kind != Kind::Idle; }, 100));
}

}  // namespace
}  // namespace tambrel::onboarding::ui
