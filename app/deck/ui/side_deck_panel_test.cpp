/*
 * Exercises the side deck in two layers: first the pure functions for labels, fan geometry and
 * messages, then the panel and fan widgets in a shown window over the graph stores of two systems.
 * The widget tests share one fixture, whose clock is handed to the drag source, panel, snack bar
 * and fans, so movement runs only as far as a test advances it. Input arrives as simulated mouse
 * events or through the container's notifiers; draining events then lets posted rebuilds run
 * before widgets, staged items, stores and undo labels are checked. Reduced motion is on by
 * default, and a test that watches movement turns it off first.
 */
#include "deck/ui/side_deck_panel.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "deck/deck_test_support.h"
#include "deck/side_deck_store.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/deck_grid.h"
#include "deck/ui/deck_members_view.h"
#include "deck/ui/side_deck_fan.h"
#include "fronts/front_queries.h"
#include "members/member_order.h"
#include "members/ui/side_deck_tiles.h"
#include "systems/graph_version.h"
#include "widgets/card_drag_source.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {
namespace {

using graph::NodeType;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::drainEvents;

// ---- Pure pieces -------------------------------------------------------------------------

TEST(SideDeckFanPieces, LabelsPlacesAndFlings) {
    struct LabelCase {
        int total;
        int conflicts;
        const char* label;
    };
    // Zero, one and several items each have their own wording, and the conflict part appears only
    // when its count is above zero: 3 items with 2 conflicts end in ", 2 to resolve".
    const LabelCase labels[] = {{0, 0, "Side deck, empty"},
                                {1, 0, "Side deck, 1 item"},
                                {3, 2, "Side deck, 3 items, 2 to resolve"}};
    for (const auto& c : labels) EXPECT_EQ(sideDeckLabel(c.total, c.conflicts), c.label);

    // Three cards: the middle one upright, the outer ones tilted and 1.6 lower.
    const auto middle = fanCardPlace(1, 3, false, false, 0);
    const auto outer = fanCardPlace(0, 3, false, false, 0);
    EXPECT_DOUBLE_EQ(middle.turns, 0);
    EXPECT_DOUBLE_EQ(outer.turns, -0.012);
    // The difference of two computed doubles can be off in the last bits, so it gets a tolerance
    // where the single values above are compared as doubles directly.
    EXPECT_NEAR(middle.bottom - outer.bottom, 1.6, 1e-9);
    // The two flags are "spread" and "hovered", in that order, as the calls further down that pass
    // the fan's own hover state show. A hovered card in a spread fan is enlarged and stands
    // upright.
    const auto lifted = fanCardPlace(1, 3, true, true, 10);
    EXPECT_DOUBLE_EQ(lifted.scale, 1.14);
    EXPECT_DOUBLE_EQ(lifted.bottom, 16);
    EXPECT_DOUBLE_EQ(lifted.turns, 0);
    // For three cards in a collapsed fan the sum is 52 + 62 + 48 = 162, with the 26 counted twice,
    // once fewer than there are cards.
    EXPECT_DOUBLE_EQ(fanGeometry(3, false, 0).width, 26 * 2 + 62 + 48);
    // A position far beyond the last card is clamped to it: 1000 over three cards gives index 2,
    // so the result can index the cards without a further check.
    EXPECT_EQ(fanHoverIndex(0, 3, true), 0);
    EXPECT_EQ(fanHoverIndex(1000, 3, true), 2);

    // The two values bracket the threshold: -79 is too weak and -81 opens, so a stronger fling is
    // a more negative number.
    EXPECT_FALSE(opensByFling(-79));
    EXPECT_TRUE(opensByFling(-81));
    // An empty name has no first letter and falls back to "?", while a lower-case one is raised,
    // "ash" to "A".
    EXPECT_EQ(SideDeckFanCard::initialOf(QString()), "?");
    EXPECT_EQ(SideDeckFanCard::initialOf(QStringLiteral("ash")), "A");
}

TEST(SideDeckPanelTexts, MessagesAndTheTemplateWarning) {
    const QString b = QStringLiteral("B");
    struct Case {
        SideDeckPasteResult result;
        bool move;
        const char* text;
    };
    // Result and move flag choose the text together. Ok only changes its verb, but Failed means
    // two different things: a move that fails reports that the card is already here, a clone that
    // fails reports just that. The target's name is used by the Ok and ReadOnly texts alone.
    const Case cases[] = {
        {SideDeckPasteResult::Ok, true, "Moved into B."},
        {SideDeckPasteResult::Ok, false, "Cloned into B."},
        {SideDeckPasteResult::Empty, false, "Nothing staged."},
        {SideDeckPasteResult::SourceMissing, true,
         "Source card is gone, the original system no longer has it."},
        {SideDeckPasteResult::Failed, true, "Card is already in this system."},
        {SideDeckPasteResult::Failed, false, "Couldn't clone the card."},
        {SideDeckPasteResult::ReadOnly, false, "B is read-only: nothing can be pasted into it."},
    };
    for (const auto& c : cases) EXPECT_EQ(pasteMessage(c.result, c.move, b), c.text);
    // Each flag adds one clause, the first the history and the second the PluralKit link, and the
    // loss of deck data is stated in both cases. The terms are passed capitalised and come out in
    // lower case inside the sentence, "Flow" as "flow" and "Deck" as "deck".
    EXPECT_EQ(convertWarning(true, true, "Flow", "headmate", "Deck"),
              "CAREFUL: Converting to a template will remove all flow history, unlink the "
              "headmate from PluralKit, and remove their data from the deck.");
    // With both flags off the list shrinks to a single clause, so neither a comma nor the history
    // and member terms may be left behind.
    EXPECT_EQ(convertWarning(false, false, "Flow", "member", "Deck"),
              "CAREFUL: Converting to a template will remove their data from the deck.");
}

// ---- The panel over real systems -----------------------------------------------------------

class SideDeckPanelTest : public testing::DeckFixture {
protected:
    // The base fixture has to run first, because the container, the clock and the stores used
    // below come from it.
    void SetUp() override {
        DeckFixture::SetUp();
        // With reduced motion, changes take their final state at once, so most tests can assert
        // right after draining events. The notifier is shared beyond this fixture, which is why
        // TearDown switches it back.
        widgets::lookNotifier().setReducedMotion(true);
        // This member lands in the first system's store, and it is the one the drag source below
        // carries.
        member("m1", R"({"name":"Ana","pronouns":"she"})");
        host.resize(720, 520);
        page = new QWidget;
        host.setContent(page);
        auto* column = new QVBoxLayout(page);
        // The label plays a deck card. Its payload names member m1 and is built by a callback when
        // it is asked for, and the zero delay lets carry() start a drag with a plain press and
        // move, without waiting out a hold.
        source = new widgets::CardDragSource(
            new QLabel(QStringLiteral("deck card")),
            {.payload =
                 [] {
                     return widgets::Carried{.kind = widgets::CarryKind::Card,
                                             .card = widgets::CarriedCard::deckMember("m1"),
                                             .containerId = {},
                                             .action = std::nullopt};
                 },
             .container = false,
             .delayMs = 0,
             .instantTest = {},
             .menu = {},
             .longPressMenu = true,
             .dragEnded = {},
             .tap = {},
             .feedbackPicture = {}},
            {}, clock);
        // The fixed size keeps the press point used by carry(), (10, 10), well inside the source
        // whatever the layout would have given it.
        source->setFixedSize(120, 80);
        column->addWidget(source);
        panel = new SideDeckPanel(*container, clock);
        column->addWidget(panel);
        // The fixture holds this host through a unique_ptr, so TearDown can drop it before it
        // empties the window it was built on.
        snacks = std::make_unique<widgets::SnackBarHost>(&host, clock);
        host.show();
        // Visibility checks and the mapping between widget and global coordinates in carry() need
        // a window that is really up, so the set-up waits for it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        drainEvents();
    }
    void TearDown() override {
        snacks.reset();
        // The panel goes before the container it reads: a rebuild it posted for a graph change
        // must not run on a container that is gone.
        host.setContent(nullptr);
        // These pointers own nothing; they point into the content just removed, so they are
        // cleared to keep them from being used afterwards.
        panel = nullptr;
        source = nullptr;
        page = nullptr;
        // Events still queued run here, while the container and the stores exist; after the base
        // TearDown they would have nothing to work on.
        drainEvents();
        widgets::lookNotifier().setReducedMotion(false);
        DeckFixture::TearDown();
    }
    // Carries `from` onto the middle of `onto` and lets go.
    void carry(widgets::CardDragSource* from, QWidget* onto) {
        QWidget* w = from->child();
        // The press is followed by a short move of 4 pixels, which gets the drag going near its
        // start before the long move to the target.
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(w, QPoint(14, 10));
        // All mouse events go to the pressed widget, as they do in a real drag, so the middle of
        // the target is translated into that widget's coordinates. The result usually lies outside
        // its rectangle, and may be negative.
        const QPoint at = w->mapFromGlobal(onto->mapToGlobal(onto->rect().center()));
        QTest::mouseMove(w, at);
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
        drainEvents();
    }
    // Gives an empty string while no bar is showing, so a missing message fails a comparison
    // instead of dereferencing null.
    QString snack() {
        auto* bar = snacks->current();
        return bar ? bar->definition().text : QString();
    }
    // Matches on the start of the text, so callers need not spell out a whole entry, and returns
    // the first match. The result is nullptr when no entry fits.
    QAction* entry(CardMenu* menu, const QString& text) {
        for (QAction* action : menu->entryActions()) {
            if (action->text().startsWith(text)) return action;
        }
        return nullptr;
    }
    // Reads the provider anew and returns a copy, so a vector kept from an earlier call does not
    // follow later changes.
    std::vector<SideDeckItem> items() { return container->read(sideDeckProvider); }

    // Declared before snacks, and so destroyed after it, since members go in reverse order.
    widgets::DropZoneLayerHost host;
    // Valid from SetUp to TearDown only; the source and the panel sit in this page's layout and
    // are therefore its children.
    QWidget* page = nullptr;
    widgets::CardDragSource* source = nullptr;
    SideDeckPanel* panel = nullptr;
    std::unique_ptr<widgets::SnackBarHost> snacks;
};

TEST_F(SideDeckPanelTest, ADeckCardDroppedOnThePanelIsStagedOnceAndItsRowMovesIt) {
    EXPECT_TRUE(panel->hint()->isVisible());
    EXPECT_EQ(panel->hint()->text(),
              "Drag cards here to stage moves, clones, and merges between systems.");
    // With nothing staged there is nothing to extract, so the button is hidden; after the first
    // drop it can be used.
    EXPECT_FALSE(panel->extractButton()->isVisible());
    carry(source, panel);
    ASSERT_EQ(items().size(), 1u);
    // The same member dropped a second time must not add a second item or a second row.
    carry(source, panel);
    EXPECT_EQ(items().size(), 1u);
    ASSERT_EQ(panel->rows().size(), 1u);
    EXPECT_TRUE(panel->extractButton()->isEnabled());

    // A parked card carried back onto the panel is refused.
    auto* parked = panel->findChild<widgets::CardDragSource*>(
        QStringLiteral("sideDeckItemDrag:") + QString::fromStdString(items()[0].id));
    // The drag source is looked up by an object name that ends in the staged item's id, which ties
    // it to that item rather than to a position in the strip.
    ASSERT_NE(parked, nullptr);
    carry(parked, panel);
    EXPECT_EQ(items().size(), 1u);

    // "Move into" its own system says so and keeps the card.
    CardMenu* menu = panel->rows()[0]->showActions();
    ASSERT_NE(menu, nullptr);
    QAction* move = entry(menu, QStringLiteral("Move into"));
    ASSERT_NE(move, nullptr);
    move->trigger();
    // trigger() runs the entry without a click on the menu, so the menu is closed by hand before
    // events are drained.
    menu->close();
    drainEvents();
    EXPECT_EQ(snack(), "Card is already in this system.");
    EXPECT_EQ(items().size(), 1u);

    // Into the other system: the member goes across and the card leaves the side deck.
    registry().setActive(b);
    // Draining lets the panel follow the change of active system. The row and its menu are then
    // fetched again, because the old ones may belong to the strip as it was before.
    drainEvents();
    menu = panel->rows()[0]->showActions();
    entry(menu, QStringLiteral("Move into"))->trigger();
    menu->close();
    drainEvents();
    // Only the start is compared, since the name of the target system follows it.
    EXPECT_TRUE(snack().startsWith("Moved into "));
    EXPECT_FALSE(storeA->nodeById("m1").has_value());
    // The target is checked by counting its members, which holds whatever id the moved member has
    // there.
    EXPECT_EQ(storeB->nodesOfType(NodeType::Member).size(), 1u);
    EXPECT_TRUE(items().empty());
    EXPECT_TRUE(panel->hint()->isVisible());
}

// A click anywhere on a staged card's row opens its actions: on its picture (which a drag
// source covers, and which once swallowed the click) as on its text.
TEST_F(SideDeckPanelTest, AClickOnARowsPictureOrTextOpensItsActions) {
    carry(source, panel);
    ASSERT_EQ(panel->rows().size(), 1u);
    // Menus are top-level windows, so they are sought among the application's windows and not
    // below the panel. Hidden ones are skipped, because a closed menu can still exist for a while.
    const auto openMenus = [] {
        std::vector<CardMenu*> menus;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* menu = qobject_cast<CardMenu*>(w); menu && menu->isVisible()) {
                menus.push_back(menu);
            }
        }
        return menus;
    };
    auto* picture = panel->findChild<widgets::CardDragSource*>(
        QStringLiteral("sideDeckItemDrag:") + QString::fromStdString(items()[0].id));
    ASSERT_NE(picture, nullptr);
    // The last label found inside the row serves as its text, the second place to click.
    auto* title = panel->rows()[0]->findChildren<QLabel*>().back();
    // The casts give both entries the same type, which the braced list needs to be deduced.
    for (QWidget* target : {static_cast<QWidget*>(picture), static_cast<QWidget*>(title)}) {
        SCOPED_TRACE(target->metaObject()->className());
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        drainEvents();
        const auto menus = openMenus();
        // Exactly one menu may open: none would mean the click was swallowed, and two that it was
        // handled twice.
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_NE(entry(menus[0], QStringLiteral("Remove from side deck")), nullptr);
        // Closed before the next pass, which would otherwise count this menu along with its own.
        menus[0]->close();
        drainEvents();
    }
    // A drag from the picture back onto the panel is still a drag, not a tap.
    carry(picture, panel);
    // Had the release at the end of the drag also counted as a tap, a menu would now be open.
    EXPECT_TRUE(openMenus().empty());
}

TEST_F(SideDeckPanelTest, TheExtractWritesTheStagedCardsOrSaysWhyItCouldNot) {
    carry(source, panel);
    std::string written;
    QString suggested;
    // The callback takes the place of saving to disk and records what it is handed, so the test
    // can look at the proposed name and the text without a file.
    panel->setSaveText([&](QWidget*, const QString&, const QString& name, const std::string& text) {
        suggested = name;
        written = text;
        return true;
    });
    QTest::mouseClick(panel->extractButton(), Qt::LeftButton);
    drainEvents();
    ASSERT_FALSE(written.empty());
    // Only the two ends of the name are fixed here; what stands between them is left open.
    EXPECT_TRUE(suggested.startsWith("tambrel_side_deck_"));
    EXPECT_TRUE(suggested.endsWith(".ferrywick.json"));
    // The text is parsed before it is compared, so spacing and key order do not matter. The member
    // must carry exactly the id and the two properties it was given in SetUp.
    EXPECT_EQ(J(written).at("members"), J(R"([{"id":"m1","name":"Ana","pronouns":"she"}])"));

    // The return type has to be written out: a body that only throws would be deduced as void and
    // would not fit a callback that returns bool.
    panel->setSaveText([](QWidget*, const QString&, const QString&, const std::string&) -> bool {
        throw FileSystemError(QStringLiteral("No space left on device"), QStringLiteral("/x"));
    });
    QTest::mouseClick(panel->extractButton(), Qt::LeftButton);
    drainEvents();
    // The error's message reaches the user, while the path that came with it, "/x", does not.
    EXPECT_EQ(snack(), "Could not extract: No space left on device");

    // A card's own sheet: marking it cut shows the mark; remove takes it away.
    CardMenu* menu = panel->rows()[0]->showActions();
    entry(menu, QStringLiteral("Mark as cut"))->trigger();
    menu->close();
    drainEvents();
    EXPECT_EQ(items()[0].op, SideDeckOp::Cut);
    // The cut mark changed the item, so the menu is asked for again instead of reusing the one
    // built for the item's earlier state.
    menu = panel->rows()[0]->showActions();
    entry(menu, QStringLiteral("Remove from side deck"))->trigger();
    menu->close();
    drainEvents();
    EXPECT_TRUE(items().empty());
}

TEST_F(SideDeckPanelTest, TheFanShowsTheNewestSevenCardsAndOpensOnTheSecondTouch) {
    panel->hide();
    int opened = 0;
    // The page is the fan's parent and frees it in TearDown. The callback counts how often the fan
    // asks to be opened.
    auto* fan = new SideDeckFan(
        *container, [&] { ++opened; }, clock, page);
    fan->show();
    drainEvents();
    ASSERT_NE(fan->header(), nullptr);
    EXPECT_EQ(fan->label(), "Side deck, empty");
    // An empty fan has no cards to spread, so the first click on its header already opens.
    QTest::mouseClick(fan->header(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);

    // Nine cards, p0 to p8, are two more than the fan shows. Each must be accepted, or the counts
    // below would mean nothing.
    for (int i = 0; i < 9; ++i) {
        graph::Member m;
        m.id = "p" + std::to_string(i);
        m.name = "P" + std::to_string(i);
        ASSERT_TRUE(container->notifier(sideDeckProvider).addCard(m).has_value());
    }
    drainEvents();
    ASSERT_EQ(fan->cards().size(), 7u);
    // The seven shown run from p2 to p8, oldest first, so p0 and p1 are the ones folded away. The
    // chip reads 9 - 7 = "+2", while the label still counts all nine.
    EXPECT_EQ(fan->cards().front()->item().ref->id, "p2");
    EXPECT_EQ(fan->label(), "Side deck, 9 items");
    auto* chip = fan->findChild<SideDeckOverflowChip*>();
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), "+2");
    // The same pointer is clicked twice, so spreading the fan has to keep its card widgets alive
    // rather than build new ones. The first click only spreads, leaving the count at 1; the second
    // opens.
    SideDeckFanCard* card = fan->cards()[3];
    QTest::mouseClick(card, Qt::LeftButton);
    EXPECT_TRUE(fan->expanded());
    EXPECT_EQ(opened, 1);
    QTest::mouseClick(card, Qt::LeftButton);
    EXPECT_EQ(opened, 2);
}

// A removed item's row shrinks out of the strip on the clock and is dropped once it is gone;
// the other rows stay; under reduced motion it goes at once.
TEST_F(SideDeckPanelTest, ARemovedItemsRowShrinksAwayThenIsDropped) {
    widgets::lookNotifier().setReducedMotion(false);
    for (const char* id : {"a", "b"}) {
        graph::Member m;
        m.id = id;
        m.name = id;
        ASSERT_TRUE(container->notifier(sideDeckProvider).addCard(m).has_value());
    }
    drainEvents();
    ASSERT_EQ(panel->rows().size(), 2u);
    // The id is kept before the removal, because afterwards index 0 belongs to the other item.
    const std::string gone = items()[0].id;
    container->notifier(sideDeckProvider).removeById(gone);
    drainEvents();
    ASSERT_EQ(panel->rows().size(), 1u);
    // The removed row changes lists at once: rows() holds just what is still staged, and
    // leavingRows() the widget that is shrinking.
    ASSERT_EQ(panel->leavingRows().size(), 1u);
    SideDeckItemRow* leaving = panel->leavingRows()[0];
    EXPECT_EQ(leaving->item().id, gone);
    // A row on its way out must take no more clicks, as the item behind it is already gone.
    EXPECT_FALSE(leaving->isEnabled());
    // The row that stays gives the full width to measure the shrinking one against.
    const int full = panel->rows()[0]->width();
    clock.advance(SideDeckPanel::kExitMs / 2);
    EXPECT_GT(leaving->width(), 0);
    EXPECT_LT(leaving->width(), full);
    // Together with the half step before, this makes one and a half times the exit time, safely
    // past the end; draining then lets the finished row be dropped.
    clock.advance(SideDeckPanel::kExitMs);
    drainEvents();
    EXPECT_TRUE(panel->leavingRows().empty());
    ASSERT_EQ(panel->rows().size(), 1u);
    EXPECT_NE(panel->rows()[0]->item().id, gone);

    widgets::lookNotifier().setReducedMotion(true);
    // With reduced motion back on, clearing leaves nothing in either list without the clock
    // moving.
    container->notifier(sideDeckProvider).clear();
    drainEvents();
    EXPECT_TRUE(panel->rows().empty());
    EXPECT_TRUE(panel->leavingRows().empty());
    EXPECT_TRUE(panel->hint()->isVisible());
}

// A parked item's glow rises over one leg on the ease-in-out curve, falls back over the next and
// keeps breathing; under reduced motion it rests lit.
TEST_F(SideDeckPanelTest, AParkedItemsGlowBreathesOnTheClock) {
    widgets::lookNotifier().setReducedMotion(false);
    graph::Member m;
    m.id = "a";
    m.name = "a";
    ASSERT_TRUE(container->notifier(sideDeckProvider).addCard(m).has_value());
    drainEvents();
    ASSERT_EQ(panel->rows().size(), 1u);
    SideDeckItemRow* row = panel->rows()[0];
    constexpr int leg = SideDeckItemRow::kGlowLegMs;
    EXPECT_NEAR(row->glow(), 0.0, 1e-9);
    // Each advance counts from the step before, so the checks fall at 1/4, 1/2, 1, 1 1/2, 2 and 2
    // 1/2 legs. The ease-in-out curve is symmetric and passes 0.5 in the middle of a leg, which
    // gives the same window of 0.45 to 0.55 on the way up and down.
    const struct {
        int advanceMs;
        double low, high;
    } steps[] = {
        {leg / 4, 0.05, 0.3},   // eased: slow at the start of the rise
        {leg / 4, 0.45, 0.55},  // halfway up
        {leg / 2, 0.99, 1.0},   // the top
        {leg / 2, 0.45, 0.55},  // halfway down again
        {leg / 2, 0.0, 0.01},   // the bottom
        {leg / 2, 0.45, 0.55},  // and rising once more
    };
    for (const auto& step : steps) {
        clock.advance(step.advanceMs);
        EXPECT_GE(row->glow(), step.low) << step.advanceMs;
        EXPECT_LE(row->glow(), step.high) << step.advanceMs;
    }

    widgets::lookNotifier().setReducedMotion(true);
    graph::Member still;
    still.id = "b";
    still.name = "b";
    ASSERT_TRUE(container->notifier(sideDeckProvider).addCard(still).has_value());
    drainEvents();
    // The new row is found by its title, so the test does not depend on where the strip puts it.
    SideDeckItemRow* resting = nullptr;
    for (SideDeckItemRow* shown : panel->rows()) {
        if (shown->item().title() == "b") resting = shown;
    }
    ASSERT_NE(resting, nullptr);
    EXPECT_EQ(resting->glow(), 1.0);
    // Half a leg would carry a breathing glow well away from where it was, so an unchanged 1.0
    // shows that this row rests.
    clock.advance(leg / 2);
    EXPECT_EQ(resting->glow(), 1.0);
    widgets::lookNotifier().setReducedMotion(false);
}

// Spreading the fan moves each card on the clock, from where it showed to where the fan puts it.
TEST_F(SideDeckPanelTest, TheFanCardsSpringToTheirPlacesOnTheClock) {
    widgets::lookNotifier().setReducedMotion(false);
    panel->hide();
    auto* fan = new SideDeckFan(
        *container, [] {}, clock, page);
    fan->show();
    for (int i = 0; i < 3; ++i) {
        graph::Member m;
        m.id = "s" + std::to_string(i);
        m.name = "S" + std::to_string(i);
        ASSERT_TRUE(container->notifier(sideDeckProvider).addCard(m).has_value());
    }
    drainEvents();
    ASSERT_EQ(fan->cards().size(), 3u);
    QWidget* moved = fan->cards()[2]->parentWidget();  // the drag source that holds the card
    const QRect before = moved->geometry();
    QTest::mouseClick(fan->cards()[2], Qt::LeftButton);  // the first touch spreads the fan
    ASSERT_TRUE(fan->expanded());
    EXPECT_TRUE(fan->isMoving());
    EXPECT_EQ(moved->x(), before.x());  // the spread fan is taller at once; the card moves on
    // A third of the time is enough to have left the start; the full span added next takes the
    // total to 4/3 of the move, past its end.
    clock.advance(SideDeckFan::kMoveMs / 3);
    EXPECT_NE(moved->x(), before.x());
    clock.advance(SideDeckFan::kMoveMs);
    EXPECT_FALSE(fan->isMoving());
    // The expected place comes from the same pure function the first test checks. The hover flag
    // is read from the fan, since the pointer may rest on this card after the click.
    const FanCardPlace at = fanCardPlace(2, 3, true, fan->hovered() == 2, 0);
    // Widgets sit on whole pixels, so the computed left edge is rounded before it is compared.
    EXPECT_EQ(moved->x(), static_cast<int>(std::lround(at.left)));
    widgets::lookNotifier().setReducedMotion(true);
}

// The box grows with the spreading cards on the same spring, and a carried card that can be
// parked makes the fan slide down out of its box and back, out of the drop's way at once.
TEST_F(SideDeckPanelTest, TheFanBoxGrowsAndSlidesAsideOnTheClock) {
    widgets::lookNotifier().setReducedMotion(false);
    panel->hide();
    auto* fan = new SideDeckFan(
        *container, [] {}, clock, page);
    fan->show();
    for (int i = 0; i < 3; ++i) {
        graph::Member m;
        m.id = "g" + std::to_string(i);
        m.name = "G" + std::to_string(i);
        ASSERT_TRUE(container->notifier(sideDeckProvider).addCard(m).has_value());
    }
    drainEvents();
    const QSize collapsed = fan->size();
    int resized = 0;
    // The size is counted through the signal, which is how whoever places the fan can learn that
    // its box has changed.
    QObject::connect(fan, &SideDeckFan::sizeChanged, fan, [&] { ++resized; });
    QTest::mouseClick(fan->cards()[0], Qt::LeftButton);
    ASSERT_TRUE(fan->expanded());
    // The target size is the final one as soon as the fan is spread, while the size itself is
    // still on its way there.
    const QSize spread = fan->targetSize();
    ASSERT_GT(spread.height(), collapsed.height());
    clock.advance(SideDeckFan::kMoveMs / 4);
    EXPECT_GT(fan->height(), collapsed.height());
    EXPECT_LT(fan->height(), spread.height());
    EXPECT_EQ(fan->sizeHint(), fan->size());  // the dock places the box as it shows
    clock.advance(SideDeckFan::kMoveMs);
    EXPECT_EQ(fan->size(), spread);
    // The exact number of signals is left open, but a box that grows in steps has to announce more
    // than one size.
    EXPECT_GE(resized, 2);

    QWidget* card = fan->cards()[1]->parentWidget();
    const int restingY = card->y();
    // A carried action with its park callback set marks the card as one that can be parked. An
    // empty callback is enough, since the drag ends without a drop.
    widgets::CardAction parkable;
    parkable.park = [] {};
    host.layer().startDrag(widgets::Carried{.kind = widgets::CarryKind::Card,
                                            .card = widgets::CarriedCard::deckMember("m1"),
                                            .containerId = {},
                                            .action = parkable},
                           QPointF(5, 5));
    drainEvents();
    // The state flips at once and the fan lets mouse events through from the first moment, so it
    // cannot catch the drop, although it stays visible until the slide is over.
    EXPECT_TRUE(fan->slidAway());
    EXPECT_TRUE(fan->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(fan->isVisible());
    clock.advance(SideDeckFan::kMoveMs / 3);
    // The slide runs from 0, in place, to 1, fully out; the cards move down with it, and at 1 the
    // fan is hidden.
    EXPECT_GT(fan->slide(), 0.0);
    EXPECT_GT(card->y(), restingY);
    clock.advance(SideDeckFan::kMoveMs);
    EXPECT_EQ(fan->slide(), 1.0);
    EXPECT_FALSE(fan->isVisible());

    host.layer().endDrag();
    drainEvents();
    EXPECT_FALSE(fan->slidAway());
    // On the way back the order is reversed: the fan is visible and takes the mouse again at once,
    // and only its position still has to return.
    EXPECT_TRUE(fan->isVisible());
    EXPECT_FALSE(fan->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Two full spans are more than the way back needs, so the exact 0.0 and the old y are reached
    // by now.
    clock.advance(SideDeckFan::kMoveMs * 2);
    EXPECT_EQ(fan->slide(), 0.0);
    EXPECT_EQ(card->y(), restingY);
    widgets::lookNotifier().setReducedMotion(true);
}

// A card added or taken off moves the others on the clock from where they showed, and the box
// grows and shrinks with them; a new card starts in its place.
TEST_F(SideDeckPanelTest, TheFanCardsMoveOnTheClockWhenACardComesOrGoes) {
    widgets::lookNotifier().setReducedMotion(false);
    panel->hide();
    auto* fan = new SideDeckFan(
        *container, [] {}, clock, page);
    fan->show();
    // The pointer stays clear of the box as it grows: a hover would open the fan out.
    QTest::mouseMove(page, QPoint(page->width() - 1, page->height() - 1));
    // Draining inside the helper makes every card a change of its own, not one of several handled
    // in a single rebuild.
    const auto add = [&](const std::string& id) {
        graph::Member m;
        m.id = id;
        m.name = id;
        ASSERT_TRUE(container->notifier(sideDeckProvider).addCard(m).has_value());
        drainEvents();
    };
    for (const char* id : {"r0", "r1", "r2"}) add(id);
    clock.advance(SideDeckFan::kMoveMs * 2);
    ASSERT_EQ(fan->cards().size(), 3u);
    // The fan must be at rest here, so that any movement seen below comes from the one card added
    // or removed.
    ASSERT_FALSE(fan->isMoving());

    const QSize three = fan->size();
    add("r3");
    ASSERT_EQ(fan->cards().size(), 4u);
    EXPECT_TRUE(fan->isMoving());
    EXPECT_EQ(fan->size(), three);  // the box grows on the clock
    const FanCardPlace newest = fanCardPlace(3, 4, false, false, 0);
    // A new card has no earlier position to travel from, so it appears straight at its place as
    // the last of four.
    EXPECT_EQ(fan->cards()[3]->parentWidget()->x(), static_cast<int>(std::lround(newest.left)));
    clock.advance(SideDeckFan::kMoveMs / 3);
    EXPECT_GT(fan->width(), three.width());
    clock.advance(SideDeckFan::kMoveMs);
    EXPECT_FALSE(fan->isMoving());
    EXPECT_EQ(fan->size(), fan->targetSize());

    // Taking the oldest card off moves the next one over to the first place.
    const int secondX = fan->cards()[1]->parentWidget()->x();
    container->notifier(sideDeckProvider).removeById(fan->cards()[0]->item().id);
    drainEvents();
    ASSERT_EQ(fan->cards().size(), 3u);
    QWidget* moved = fan->cards()[0]->parentWidget();
    EXPECT_TRUE(fan->isMoving());
    EXPECT_EQ(moved->x(), secondX);
    clock.advance(SideDeckFan::kMoveMs / 3);
    EXPECT_LT(moved->x(), secondX);
    clock.advance(SideDeckFan::kMoveMs);
    EXPECT_EQ(moved->x(), static_cast<int>(std::lround(fanCardPlace(0, 3, false, false, 0).left)));
    // The box returns to the very size it had with three cards, so growing and shrinking leave no
    // remainder.
    EXPECT_EQ(fan->size(), three);
    widgets::lookNotifier().setReducedMotion(true);
}

// The whole way with the pointer: a card parked from one system, carried from the side deck onto
// the other system's deck, arrives there as a copy in one undoable step; the original stays.
TEST_F(SideDeckPanelTest, AParkedCardCarriedOntoAnotherSystemsDeckIsCopiedThere) {
    // Gives the other system's deck one card, b1, which is what the parked card gets dropped on.
    storeB->upsertNode(node("b1", NodeType::Member, R"({"name":"Bo"})"));
    // The node was written straight into the store, so the graph version is raised to make the
    // readers of the graph look again.
    container->notifier(systems::graphVersionProvider).bump();
    carry(source, panel);  // Ana of the first system is parked
    ASSERT_EQ(items().size(), 1u);
    registry().setActive(b);
    QWidget* members = newDeckMembersView(*container, clock);
    page->layout()->addWidget(members);
    host.resize(900, 1100);  // room for the deck's cards under the panel
    drainEvents();
    (void)tambrel::testing::runTask(container->future(fronts::currentFrontersProvider));
    (void)tambrel::testing::runTask(container->future(members::membersProvider));
    auto* grid = members->findChild<DeckGrid*>(QStringLiteral("deckGrid"));
    ASSERT_NE(grid, nullptr);
    // The grid gets its cards some time after the data has loaded, so the test waits for b1
    // instead of counting on one round of events.
    tambrel::testing::waitUntil([&] { return grid->sourceOf("b1") != nullptr; });
    // Collected only for the failure message of the assertion below.
    std::string shownIds;
    for (const auto& id : grid->visibleIds()) shownIds += id + " ";
    ASSERT_NE(grid->sourceOf("b1"), nullptr) << shownIds << members->isVisible();
    auto* parked = panel->findChild<widgets::CardDragSource*>(
        QStringLiteral("sideDeckItemDrag:") + QString::fromStdString(items()[0].id));
    ASSERT_NE(parked, nullptr);
    carry(parked, grid->sourceOf("b1"));
    // The copy finishes after the drop has returned, and its undo label is what shows that it is
    // done.
    tambrel::testing::waitUntil([&] { return !undoLabels().empty(); });
    // Counts by name rather than by id, so the check does not depend on which id the copy gets.
    // The comparison adds 1 for a match and 0 otherwise.
    const auto named = [](const systems::StoreRef& store, const std::string& name) {
        int count = 0;
        for (const auto& n : store->nodesOfType(NodeType::Member)) {
            count += n.properties.json().value("name", "") == name;
        }
        return count;
    };
    EXPECT_EQ(named(storeB, "Ana"), 1);
    EXPECT_EQ(named(storeA, "Ana"), 1);
    // A single label means that one undo takes back the whole copy.
    EXPECT_EQ(undoLabels(), std::vector<std::string>{"copy member"});
}

// What the panel lists of the system's members: those with conflicts left (of either kind), and
// the templates; members that do not read are in neither.
TEST_F(SideDeckPanelTest, ListsTheMembersWithConflictsAndTheTemplates) {
    // c1 and c2 hold one conflict of each kind, while c3 names a field with no values left and so
    // has none. t2 says outright that it is no template. The last one would belong in both lists,
    // but its numeric pronouns make it unreadable.
    const std::pair<const char*, const char*> members[] = {
        {"t1", R"({"name":"Tee","isTemplate":true})"},
        {"t2", R"({"name":"Not","isTemplate":false})"},
        {"c1", R"({"name":"Cee","fieldConflicts":{"name":{"PluralKit":"C"}}})"},
        {"c2", R"({"name":"Pee","pkFieldConflicts":{"pronouns":"they"}})"},
        {"c3", R"({"name":"None","fieldConflicts":{"name":{}}})"},
        {"bad", R"({"name":"Bad","isTemplate":true,"pronouns":7,"fieldConflicts":{"a":{"b":1}}})"},
    };
    for (const auto& [id, props] : members) storeA->upsertNode(node(id, NodeType::Member, props));
    container->notifier(systems::graphVersionProvider).bump();
    drainEvents();
    std::vector<std::string> conflicts;
    for (const auto& entry : loadedConflictMembers(*container))
        conflicts.push_back(entry.member.id);
    EXPECT_EQ(conflicts, (std::vector<std::string>{"c1", "c2"}));
    std::vector<std::string> templates;
    for (const auto& m : sideDeckTemplateMembers(*container)) templates.push_back(m.id);
    EXPECT_EQ(templates, std::vector<std::string>{"t1"});
}

// A store loader as the start installs it: the system's store, with one member in conflict.
QCoro::Task<systems::StoreRef> loadWithConflict(systems::SystemRegistry* registry,
                                                std::vector<graph::WillowAddress>* loads,
                                                graph::WillowAddress address) {
    // The address is copied into the coroutine, but registry and loads are pointers, so both have
    // to outlive the task.
    loads->push_back(address);
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(node("s" + address.key(), NodeType::System, R"({"username":"Other"})"));
    // The id comes from the number of loads so far, x1 for the first system and x2 for the second,
    // so members from different loads stay distinct in the combined list.
    store->upsertNode(node("x" + std::to_string(loads->size()), NodeType::Member,
                           R"({"name":"Ex","fieldConflicts":{"name":{"PluralKit":"X"}}})"));
    // The store is registered under its address as well as returned, so that the registry holds
    // the system as loaded.
    registry->load(address, store, systems::SystemRegistryEntry{.address = address});
    co_return store;
}

// Systems a returning start left unloaded still list their conflicts: the one whose summary
// counts some and the one whose older summary does not say are loaded; one whose summary counts
// none stays unloaded. None of them is opened by it.
TEST_F(SideDeckPanelTest, ListsTheConflictsOfSystemsNotLoaded) {
    member("c1", R"({"name":"Cee","fieldConflicts":{"name":{"PluralKit":"C"}}})");
    const auto counted = history::testing::address(0x30);
    const auto older = history::testing::address(0x40);
    const auto none = history::testing::address(0x50);
    // A count left out differs from a count of 0: unknown has to be settled by loading the system,
    // whereas 0 is an answer and needs no load.
    registry().addUnloaded({
        systems::SystemRegistryEntry{.address = counted, .storedConflictCount = 1},
        systems::SystemRegistryEntry{.address = older},
        systems::SystemRegistryEntry{.address = none, .storedConflictCount = 0},
    });
    std::vector<graph::WillowAddress> loads;
    systems::SystemRegistry* reg = &registry();
    // This lambda is no coroutine itself; it hands its captures on as arguments, so the task does
    // not reach back into the closure.
    registry().setStoreLoader(
        [reg, &loads](graph::WillowAddress at) { return loadWithConflict(reg, &loads, at); });
    container->notifier(systems::graphVersionProvider).bump();
    // Sorted, because the order of the list can depend on which system finishes loading first.
    const auto listed = [this] {
        std::vector<std::string> ids;
        for (const auto& entry : loadedConflictMembers(*container)) ids.push_back(entry.member.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    tambrel::testing::waitUntil([&] { return listed().size() == 3; });
    EXPECT_EQ(listed(), (std::vector<std::string>{"c1", "x1", "x2"}));
    // The order of the loads is left open too; what counts is that each of the two was loaded
    // exactly once and the third not at all.
    std::sort(loads.begin(), loads.end());
    EXPECT_EQ(loads, (std::vector<graph::WillowAddress>{counted, older}));
    EXPECT_TRUE(registry().isUnloaded(none));
    EXPECT_EQ(registry().activeAddress(), a);
    drainEvents();
    EXPECT_EQ(panel->findChildren<members::ui::FieldConflictTile*>().size(), 3u);
}

// The conflict tiles of one system stand in the order of the names they show, ignoring case,
// and a member whose avatar an import recorded shows that one.
TEST_F(SideDeckPanelTest, ConflictTilesFollowTheirNamesAndTheImportedAvatar) {
    // The display name wins over the name, so c2 shows as "amy", and an empty one counts as
    // missing, so c3 shows as "Bo". Compared by character code "Bo" would come before "amy";
    // ignoring case, the order is amy, Bo, zed.
    const std::pair<const char*, const char*> members[] = {
        {"c1", R"({"name":"zed","pkFieldConflicts":{"pronouns":"they"}})"},
        {"c2", R"({"name":"Zz","displayName":"amy","pkFieldConflicts":{"pronouns":"she"}})"},
        {"c3", R"({"name":"Bo","displayName":"","pkFieldConflicts":{"pronouns":"he"}})"},
    };
    for (const auto& [id, props] : members) storeA->upsertNode(node(id, NodeType::Member, props));
    // None of the nodes has an avatar of its own, so the address found on c3 below can only come
    // from this record.
    container->notifier(systems::webImportedAvatarsProvider)
        .put({{"c3", "http://127.0.0.1:9/bo.png"}});
    container->notifier(systems::graphVersionProvider).bump();
    drainEvents();
    std::vector<std::string> order;
    std::optional<std::string> boAvatar;
    for (const auto& entry : loadedConflictMembers(*container)) {
        order.push_back(entry.member.id);
        if (entry.member.id == "c3") boAvatar = entry.member.avatarUrl;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"c2", "c3", "c1"}));
    EXPECT_EQ(boAvatar, std::optional<std::string>("http://127.0.0.1:9/bo.png"));
    QStringList shown;
    for (auto* tile : panel->findChildren<members::ui::FieldConflictTile*>()) {
        shown << tile->nameLabel()->text();
    }
    EXPECT_EQ(shown, (QStringList{"amy", "Bo", "zed"}));
}

TEST_F(SideDeckPanelTest, ATemplateTileMakesAPlainMemberAndClosesThePanel) {
    storeA->upsertNode(node("tpl", NodeType::Member, R"({"name":"Helper","isTemplate":true})"));
    container->notifier(systems::graphVersionProvider).bump();
    // The tray is opened first, so that its closing after the tap can be observed.
    container->notifier(sideDeckTrayOpenProvider).set(true);
    drainEvents();
    auto* tile = panel->findChild<members::ui::MemberTemplateTile*>();
    ASSERT_NE(tile, nullptr);
    // Nothing is staged, yet the template tile already gives the panel content, so the hint makes
    // way.
    EXPECT_FALSE(panel->hint()->isVisible());
    QTest::mouseClick(tile->surface(), Qt::LeftButton);
    drainEvents();
    int plain = 0;
    for (const auto& n : storeA->nodesOfType(NodeType::Member)) {
        // The default of true leaves out a member without the key: the new one must say outright
        // that it is no template. The template itself, also named Helper, is left out the same
        // way.
        if (n.properties.json().value("name", "") == "Helper" &&
            n.properties.json().value("isTemplate", true) == false) {
            ++plain;
        }
    }
    EXPECT_EQ(plain, 1);
    EXPECT_FALSE(container->read(sideDeckTrayOpenProvider));
    EXPECT_EQ(undoLabels(), std::vector<std::string>{"use member template"});
}

// A template that is gone by the time its tile is tapped makes nothing, and the panel says so
// and stays open.
TEST_F(SideDeckPanelTest, ATemplateGoneBeforeItsTapSaysNothingWasMade) {
    storeA->upsertNode(node("tpl", NodeType::Member, R"({"name":"Helper","isTemplate":true})"));
    container->notifier(systems::graphVersionProvider).bump();
    container->notifier(sideDeckTrayOpenProvider).set(true);
    drainEvents();
    auto* tile = panel->findChild<members::ui::MemberTemplateTile*>();
    ASSERT_NE(tile, nullptr);
    // The node stays but stops being a template, and the graph version is not raised, so the old
    // tile is still there to be clicked and the tap meets the changed store.
    storeA->upsertNode(node("tpl", NodeType::Member, R"({"name":"Helper","isTemplate":false})"));
    QTest::mouseClick(tile->surface(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(snack(), QStringLiteral("Couldn't use that template \u2014 it is no longer in this "
                                      "system, so no member was made."));
    int helpers = 0;
    for (const auto& n : storeA->nodesOfType(NodeType::Member))
        helpers += n.properties.json().value("name", "") == "Helper" ? 1 : 0;
    // The one Helper counted is the rewritten node itself; a second would mean that a member had
    // been made after all.
    EXPECT_EQ(helpers, 1);
    EXPECT_TRUE(container->read(sideDeckTrayOpenProvider));
}

TEST_F(SideDeckPanelTest, TheFanStepsAsideWhileACardThatCanBeParkedIsCarried) {
    auto* fan = new SideDeckFan(
        *container, [] {}, clock, page);
    fan->show();
    drainEvents();
    widgets::CardAction parkable;
    parkable.park = [] {};
    host.layer().startDrag(widgets::Carried{.kind = widgets::CarryKind::Card,
                                            .card = widgets::CarriedCard::deckMember("m1"),
                                            .containerId = {},
                                            .action = parkable},
                           QPointF(5, 5));
    drainEvents();
    // Under reduced motion the fan is out and hidden without any advance of the clock, and back
    // just as directly when the drag ends.
    EXPECT_TRUE(fan->slidAway());
    EXPECT_FALSE(fan->isVisible());
    host.layer().endDrag();
    drainEvents();
    EXPECT_FALSE(fan->slidAway());
    EXPECT_TRUE(fan->isVisible());
}

}  // namespace
}  // namespace tambrel::deck::ui
