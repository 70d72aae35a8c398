/*
 * Drives the card settings page with mouse, key and slider input over an in-memory preference
 * store and a fake clock. The fixture's open() loads a JSON store, builds a state container on it,
 * puts the page in a sized window and waits for the practice deck's cells; TearDown() undoes this
 * from the window back to the store. A changed setting reaches the store some event turns after
 * the click, so tests wait for the stored value rather than read it at once. The fake clock moves
 * only where a test advances it, which lets the sheet's motion and the ten-second preview be
 * checked to the millisecond.
 */
#include "onboarding/ui/card_settings_page.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "deck/ui/deck_grid_zones.h"
#include "deck/ui/member_card.h"
#include "testing/event_watch.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/card_drag_source.h"
#include "widgets/card_drop_target.h"
#include "widgets/card_settings_panel.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"
#include "widgets/settings_switch_card.h"
#include "widgets/snack_bar.h"

namespace tambrel::onboarding::ui {
namespace {

using tambrel::testing::EventWatch;

// The page is given plain pointers to the container and the clock, so it has to go first. Members
// are destroyed in reverse order, which gives window, container, prefs, clock even without
// TearDown(); keep that order when adding fields.
class CardSettingsPageTest : public ::testing::Test {
protected:
    // Can be called again within one test once TearDown() has run, since each call replaces the
    // container, the window and the plain pointers. The default store is an empty object, so the
    // page then sees a first visit.
    void open(const std::string& prefsJson = "{}", QSize size = {1200, 800}) {
        prefs.open(prefsJson);
        // The override makes the container use this test's store, so what the page writes through
        // its providers can be read back from prefs.
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get())});
        window = std::make_unique<QWidget>();
        auto* host = new widgets::DropZoneLayerHost(window.get());
        snacks = new widgets::SnackBarHost(window.get(), clock);
        page = new CardSettingsPage(container.get(), &clock);
        host->setContent(page);
        // Window and host get their size before the first show, so the page's first visible layout
        // is already the wide or narrow one the test asked for.
        window->resize(size);
        host->resize(size);
        window->show();
        testing::drainEvents();
        // The grid's cards come a slice a turn.
        ASSERT_TRUE(spinUntil([&] {
            return page->gridCells().size() >= static_cast<size_t>(PracticeDeck::kMemberCount);
        }));
    }
    // The window goes first because the page in it uses the container. Draining the events then
    // lets deletions and calls already queued run while the container still exists. Resetting an
    // empty pointer does nothing, so a second run after a test's own call is fine.
    void TearDown() override {
        window.reset();
        testing::drainEvents();
        container.reset();
        prefs.flush();
    }
    template <typename F>
    bool spinUntil(F done) {
        return tambrel::testing::waitUntil(done);
    }
    // Collects the lit spots in the fixed order of the list below, not in the order they were lit,
    // so a test can compare the result with a plain vector. A spot without a frame counts as
    // unlit.
    std::vector<PracticeSpot> litSpots() const {
        std::vector<PracticeSpot> out;
        for (auto s : {PracticeSpot::Deck, PracticeSpot::Dwell, PracticeSpot::Dragging,
                       PracticeSpot::Grip, PracticeSpot::Center, PracticeSpot::Sideways,
                       PracticeSpot::Details, PracticeSpot::Zoom, PracticeSpot::Lock}) {
            if (page->spotFrame(s) != nullptr && page->spotFrame(s)->isLit()) out.push_back(s);
        }
        return out;
    }
    // How many practice cards draw grab zones now.
    int cardsWithZones() const {
        // Counts cells, not zone widgets: findChild stops at the first match inside a cell, so a
        // cell adds at most one.
        int count = 0;
        for (auto* cell : page->gridCells()) {
            if (cell->findChild<deck::ui::DeckCardGrabZones*>() != nullptr) ++count;
        }
        return count;
    }
    // Drags the card at one place to the centre of another cell with press, two moves and release.
    // It leaves the clock alone, so a test that needs the pickup to start at once has to store a
    // hold delay of 0 first.
    void drag(int fromPlace, int toPlace) {
        QWidget* card = page->cellSource(fromPlace)->child();
        QWidget* onto = page->gridCells()[static_cast<size_t>(toPlace)];
        const QPoint start(card->width() / 2, card->height() / 2);
        // QTest takes positions in the coordinates of the widget it sends to, and the whole drag
        // is sent to the card. The target's centre therefore goes through global coordinates into
        // the card's own.
        const QPoint end = card->mapFromGlobal(onto->mapToGlobal(onto->rect().center()));
        QTest::mousePress(card, Qt::LeftButton, {}, start);
        // A short first move of 6 pixels starts the drag, and the second one carries it to the
        // target. The checks between them tell a pickup that did not start from a drop that did
        // not land.
        QTest::mouseMove(card, start + QPoint(6, 0));
        EXPECT_TRUE(page->cellSource(fromPlace)->isDragging());
        QTest::mouseMove(card, end);
        EXPECT_TRUE(widgets::DropZoneLayer::of(card)->isDragging());
        QTest::mouseRelease(card, Qt::LeftButton, {}, end);
        testing::drainEvents();
    }

    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<QWidget> window;
    // Set by open() and usable until TearDown() resets the window; both objects live in that
    // window, so these pointers own nothing.
    widgets::SnackBarHost* snacks = nullptr;
    CardSettingsPage* page = nullptr;
};

TEST_F(CardSettingsPageTest, TheFirstVisitStartsThePracticeTourOnTheDeck) {
    open();
    // The tour starts only after the tutorials preference has loaded, which takes some event
    // turns, so the step is waited for.
    ASSERT_TRUE(spinUntil([&] { return page->practiceStep().has_value(); }));
    EXPECT_EQ(page->practiceStep(), 0);
    EXPECT_TRUE(page->bubble()->isVisible());
    EXPECT_EQ(page->bubbleTitle()->text(), QStringLiteral("A practice deck"));
    EXPECT_EQ(page->bubblePosition()->text(), QStringLiteral("1 of 8"));
    EXPECT_FALSE(page->bubbleBack()->isVisible());
    EXPECT_EQ(litSpots(), std::vector<PracticeSpot>{PracticeSpot::Deck});

    // Next walks on; the last step reads Done, which ends the tour and stores it as seen.
    for (int i = 1; i < 8; ++i) QTest::mouseClick(page->bubbleNext(), Qt::LeftButton);
    EXPECT_EQ(page->practiceStep(), 7);
    EXPECT_EQ(page->bubbleNext()->text(), QStringLiteral("Done"));
    EXPECT_EQ(litSpots(), std::vector<PracticeSpot>{PracticeSpot::Lock});
    // Back leads to step 6, so two more clicks on Next are needed: the first returns to step 7,
    // the second presses Done.
    QTest::mouseClick(page->bubbleBack(), Qt::LeftButton);
    EXPECT_EQ(page->practiceStep(), 6);
    QTest::mouseClick(page->bubbleNext(), Qt::LeftButton);
    QTest::mouseClick(page->bubbleNext(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return prefs->getBool("card_settings_tour_seen") == true; }));
    EXPECT_FALSE(page->practiceStep().has_value());
    EXPECT_FALSE(page->bubble()->isVisible());
    EXPECT_TRUE(litSpots().empty());
}

// The settings the cards follow and the tour's first step each ask for the grid while the page
// is put together (in a running window the tutorials switch is read by then, and the tour starts
// at once): the cards are made once, and no earlier set waits to be deleted. They come in the
// turns after the page's own, a part of a frame each; none shows before a screen of them is
// made, so no turn shows part of one.
TEST_F(CardSettingsPageTest, OpeningThePageMakesItsCardsOnce) {
    prefs.open("{}");
    container = std::make_unique<state::Container>(
        std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get())});
    // With the switch loaded beforehand, the page can start the tour in its constructor. That is
    // why step 0 is expected below without any waiting.
    testing::runTask(container->notifier(doziTutorialsEnabledProvider).waitLoaded());
    window = std::make_unique<QWidget>();
    // How many cells there were whenever a cell was shown, and the cells before each queued call
    // on the page (a slice is one; a call that made none leaves them as they were).
    std::vector<size_t> madeAtShow;
    std::vector<std::vector<widgets::CardDropTarget*>> madeAtTurn;
    // Stays null until the constructor has returned, so the watcher ignores events sent while the
    // page is still being built and does not call into a half-made object.
    CardSettingsPage* watched = nullptr;
    const auto watch = [&](QObject* object, QEvent* event) {
        if (watched == nullptr) return;
        // The window is not shown in this test, so cells get no ordinary show event. ShowToParent
        // is sent to a widget when it stops being hidden within its parent, whether or not that
        // parent is on screen.
        if (event->type() == QEvent::ShowToParent &&
            qobject_cast<widgets::CardDropTarget*>(object) != nullptr) {
            madeAtShow.push_back(watched->gridCells().size());
        } else if (event->type() == QEvent::MetaCall && object == watched &&
                   (madeAtTurn.empty() || madeAtTurn.back() != watched->gridCells())) {
            // The filter runs before the event is delivered, so each entry holds the cells as they
            // were before that queued call. Entry 0 is thus the empty grid and entry 1 the result
            // of the first slice.
            madeAtTurn.push_back(watched->gridCells());
        }
    };
    EventWatch spy(watch);
    qApp->installEventFilter(&spy);
    page = new CardSettingsPage(container.get(), &clock, window.get());
    watched = page;
    // The constructor makes no cells itself, though the tour already stands on its first step.
    EXPECT_TRUE(page->gridCells().empty());
    EXPECT_EQ(page->practiceStep(), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return page->gridCells().size() == 64; }));
    testing::drainEvents();
    qApp->removeEventFilter(&spy);
    // The cards come a slice a turn after the page's own, and the first screen of them shows
    // together: no cell shows before 24 are made.
    ASSERT_GE(madeAtTurn.size(), 3u);
    EXPECT_TRUE(madeAtTurn[0].empty());
    const std::vector<widgets::CardDropTarget*>& first = madeAtTurn[1];
    ASSERT_FALSE(first.empty());
    EXPECT_LT(first.size(), 24u);
    ASSERT_FALSE(madeAtShow.empty());
    EXPECT_GE(*std::min_element(madeAtShow.begin(), madeAtShow.end()), 24u);
    ASSERT_EQ(page->gridCells().size(), 64u);
    // The same pointers must still head the finished grid; a grid built anew along the way would
    // have put other widgets there.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), page->gridCells().begin()));
    for (const widgets::CardDropTarget* cell : page->gridCells()) {
        // isHidden() is used because isVisible() would be false for every cell in a window that is
        // not shown.
        EXPECT_FALSE(cell->isHidden());
        EXPECT_FALSE(cell->geometry().isEmpty());
    }
    // Searches the whole widget tree, so cells dropped from the grid but still waiting for
    // deletion would raise the count above 64.
    EXPECT_EQ(page->findChildren<widgets::CardDropTarget*>().size(), 64);
}

TEST_F(CardSettingsPageTest, TheTourStaysAwayWhenSeenOrTutorialsAreOffButCanBeAskedFor) {
    for (const char* stored :
         {R"({"dozi_tutorials_enabled": false})", R"({"card_settings_tour_seen": true})"}) {
        SCOPED_TRACE(stored);
        open(stored);
        // Let the tutorials flag load and the start decide.
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
        EXPECT_FALSE(page->practiceStep().has_value());
        QTest::mouseClick(page->tourButton(), Qt::LeftButton);
        EXPECT_EQ(page->practiceStep(), 0);
        QTest::mouseClick(page->bubbleSkip(), Qt::LeftButton);
        EXPECT_FALSE(page->practiceStep().has_value());
        QTest::mouseClick(page->listTourButton(), Qt::LeftButton);
        EXPECT_EQ(page->practiceStep(), 0);
        // The second stored set needs a fresh window and container, so the first pair is taken
        // down here rather than at the end of the test.
        TearDown();
    }
}

TEST_F(CardSettingsPageTest, OnANarrowWindowTheSheetStepsOpenTheSheetAndTheBubbleGoesUp) {
    open(R"({"card_settings_tour_seen": true})", {600, 900});
    ASSERT_FALSE(page->isWide());
    ASSERT_NE(page->sheet(), nullptr);
    EXPECT_TRUE(page->sheet()->isVisible());
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE(step);
        // Each step begins with the sheet closed, so an open sheet afterwards is the step's own
        // doing and not left over from the one before.
        page->setSheetOpen(false);
        // Moves 20 ms past the sheet's motion, so the visibility checks see its end state and not
        // a frame in between.
        clock.advance(CardSettingsPage::kSheetMs + 20);
        ASSERT_FALSE(page->sheet()->isVisible());
        ASSERT_TRUE(page->sheetHandle()->isVisible());
        page->goToPracticeStep(step);
        clock.advance(CardSettingsPage::kSheetMs + 20);
        // Steps 1 to 5 concern controls in the sheet; 0, 6 and 7 leave it closed. The bubble keeps
        // to the half of the page the sheet does not need: above the middle for steps 1 to 5,
        // below it for the rest.
        const bool sheetStep = step >= 1 && step <= 5;
        EXPECT_EQ(page->sheetOpen(), sheetStep);
        EXPECT_EQ(page->sheet()->isVisible(), sheetStep);
        const int middle = page->height() / 2;
        if (sheetStep) {
            EXPECT_LT(page->bubble()->geometry().bottom(), middle);
        } else {
            EXPECT_GT(page->bubble()->geometry().top(), middle);
        }
    }
    // The sheet's own controls: the chevron hides it, the tab shows it again.
    QTest::mouseClick(page->sheet()->hideButton(), Qt::LeftButton);
    clock.advance(CardSettingsPage::kSheetMs + 20);
    EXPECT_FALSE(page->sheetOpen());
    QTest::keyClick(page->sheetHandle(), Qt::Key_Space);
    clock.advance(CardSettingsPage::kSheetMs + 20);
    EXPECT_TRUE(page->sheet()->isVisible());
}

TEST_F(CardSettingsPageTest, TheGrabHandleSwitchStoresItAndShowsItForTenSeconds) {
    open(R"({"card_settings_tour_seen": true})");
    EXPECT_EQ(cardsWithZones(), 0);
    QTest::mouseClick(page->handleSwitch(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return prefs->getBool("instant_grab_handle") == true; }));
    EXPECT_TRUE(container->read(instantGrabHandleProvider));
    testing::drainEvents();
    EXPECT_EQ(cardsWithZones(), static_cast<int>(page->gridCells().size()));

    // After 9 s the first preview has 1 s left. Switching off and on restarts it, so 9 s later, 18
    // s after the first click, it still shows; another 1,001 ms makes 10,001 ms since the restart
    // and ends it.
    clock.advance(9'000);
    // Off and on again: the ten seconds start over.
    QTest::mouseClick(page->handleSwitch(), Qt::LeftButton);
    EXPECT_FALSE(page->showsHandle());
    QTest::mouseClick(page->handleSwitch(), Qt::LeftButton);
    clock.advance(9'000);
    testing::drainEvents();
    EXPECT_TRUE(page->showsHandle());
    EXPECT_GT(cardsWithZones(), 0);
    clock.advance(1'001);
    testing::drainEvents();
    EXPECT_FALSE(page->showsHandle());
    EXPECT_EQ(cardsWithZones(), 0);
    // The preference stays on: only the preview ended.
    EXPECT_TRUE(container->read(instantGrabHandleProvider));
}

TEST_F(CardSettingsPageTest, SwitchesAndTheDelayWriteTheRealCardPreferences) {
    open(R"({"card_settings_tour_seen": true})");
    struct Case {
        widgets::SettingsSwitchCard* card;
        const char* key;
        // The value the switch shows with nothing stored for its key. The test expects the
        // opposite after one click, so both the default and the write are checked.
        bool before;
    };
    const Case cases[] = {
        {page->draggingSwitch(), "card_dragging_enabled", true},
        {page->centerSwitch(), "center_grab_zone", false},
        {page->sidewaysSwitch(), "sideways_instant_pickup", false},
        {page->detailsSwitch(), "card_details_menu", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.card->value(), c.before);
        QTest::mouseClick(c.card, Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return prefs->getBool(c.key) == !c.before; }));
    }
    // Asks for 3000 ms, above the upper limit: the store, the slider and the title must all settle
    // on 2000.
    page->delaySlider()->setValue(3000);
    ASSERT_TRUE(spinUntil([&] { return prefs->getInt("pickup_delay_ms") == 2000; }));
    EXPECT_EQ(page->delaySlider()->value(), 2000);
    EXPECT_EQ(page->delayTitle()->text(), QStringLiteral("Card Hold-to-Drag Delay (2000 ms)"));
    // Nothing but the card preferences was stored.
    std::vector<std::string> keys = prefs->keys();
    for (const auto& key : keys) {
        EXPECT_TRUE(key == "card_settings_tour_seen" || key == "card_dragging_enabled" ||
                    key == "center_grab_zone" || key == "sideways_instant_pickup" ||
                    key == "card_details_menu" || key == "pickup_delay_ms")
            << key;
    }
}

TEST_F(CardSettingsPageTest, TheOrderMovesOnlyWhenUnlockedAndCanGrowPastTheDeck) {
    // The stored delay of 0 lets drag() pick a card up without advancing the clock.
    open(R"({"card_settings_tour_seen": true, "pickup_delay_ms": 0})");
    ASSERT_TRUE(page->orderLocked());
    const std::vector<int> start = page->cardOrder();
    // Even in a locked order the card can be picked up, as drag() itself checks; only the drop
    // leaves the order unchanged.
    drag(3, 1);
    EXPECT_EQ(page->cardOrder(), start);

    QTest::mouseClick(page->lockButton(), Qt::LeftButton);
    ASSERT_FALSE(page->orderLocked());
    drag(3, 1);
    ASSERT_EQ(page->cardOrder().size(), 64u);
    // The card is taken out and put in at the target, not swapped: 0, 1, 2, 3 becomes 0, 3, 1, 2,
    // so the cards between move one place along.
    EXPECT_EQ(page->cardOrder()[1], 3);
    EXPECT_EQ(page->cardOrder()[2], 1);
    EXPECT_EQ(page->cardOrder()[3], 2);
    EXPECT_EQ(page->memberAtPlace(1), 3);
    // The grid shows the new order.
    auto* moved = qobject_cast<deck::ui::MemberCardView*>(page->cellSource(1)->child());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->member().id, practiceMemberId(3));

    // Place 3 now holds member 2. Moving it to place 70, past the 64 cards, stretches the order to
    // 71 entries so that index 70 exists, and the grid must have at least as many cells.
    page->movePracticeCard(3, 70);
    ASSERT_EQ(page->cardOrder().size(), 71u);
    EXPECT_EQ(page->cardOrder()[70], 2);
    EXPECT_GE(page->gridCells().size(), 71u);
}

TEST_F(CardSettingsPageTest, TheGridGoesOnAsTheDeckIsScrolledToItsEnd) {
    open(R"({"card_settings_tour_seen": true})");
    const size_t before = page->gridCells().size();
    ASSERT_EQ(before, 64u);
    QScrollBar* bar = page->deckScroll()->verticalScrollBar();
    // Reaching the end of the scroll range makes the page add cells in later turns. Only the grid
    // grows; the order keeps its 64 entries.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(spinUntil([&] { return page->gridCells().size() > before; }));
    // Cells past the order show members by their own number.
    EXPECT_EQ(page->memberAtPlace(100), 100);
    EXPECT_EQ(page->cardOrder().size(), 64u);
}

TEST_F(CardSettingsPageTest, TappingAPracticeCardOnlySaysSo) {
    open(R"({"card_settings_tour_seen": true})");
    auto* card = qobject_cast<deck::ui::MemberCardView*>(page->cellSource(0)->child());
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->options().onOpen);
    // Calls the card's own callback directly, so the test covers what the page does on a tap and
    // not how the card recognises one.
    card->options().onOpen();
    ASSERT_NE(snacks->current(), nullptr);
    EXPECT_EQ(snacks->current()->definition().text, QStringLiteral("Practice card only"));
    EXPECT_EQ(snacks->current()->definition().durationMs, 2000);
    // The front action takes a member on or off the practice front, and only there.
    ASSERT_TRUE(card->options().onToggleFront);
    EXPECT_EQ(page->front(), (std::set<int>{0, 1}));
    // Place 0 shows member 0, one of the two at the front, so the toggle removes it and leaves
    // member 1.
    card->options().onToggleFront();
    EXPECT_EQ(page->front(), (std::set<int>{1}));
}

TEST_F(CardSettingsPageTest, CardSizesStepAndStopAtTheirEnds) {
    open(R"({"card_settings_tour_seen": true})");
    EXPECT_EQ(page->deckCardSize(), CardSize::Portrait);
    EXPECT_EQ(page->frontCardSize(), CardSize::Square);
    // More steps than there are sizes in that direction, so the last ones must leave the size at
    // its end instead of wrapping round.
    for (int i = 0; i < 3; ++i) page->stepDeckSize(1);
    EXPECT_EQ(page->deckCardSize(), CardSize::PortraitLarge);
    for (int i = 0; i < 9; ++i) page->stepFrontSize(-1);
    EXPECT_EQ(page->frontCardSize(), CardSize::Chibi);
    testing::drainEvents();
    auto cards = page->frontRow()->findChildren<deck::ui::MemberCardView*>();
    int shown = 0;
    for (auto* c : cards) {
        // findChildren also returns cards that are hidden, so only visible ones are counted; two
        // are expected because the front starts with members 0 and 1.
        if (c->isVisible()) {
            ++shown;
            EXPECT_EQ(c->cardSize(), CardSize::Chibi);
        }
    }
    EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace tambrel::onboarding::ui
