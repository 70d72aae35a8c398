/*
 * Drives the front view through a real window, container and graph store, with drags, clicks and
 * accessibility actions, and checks what comes out at the far end. A test usually sets the front,
 * opens the view, waits for the strip to show it, acts, and then compares the live front, the
 * staged changes, the stored card order and the cards. Changes arrive through tasks and events, so
 * results are awaited with `spinUntil` rather than read at once. Time that matters to the view
 * comes from the fixture's clock, which the tests move forward by hand.
 */
#include "deck/ui/deck_front_view.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <memory>

#include "core/preferences/preference_providers.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/ui/container_lookup.h"
#include "deck/front_card_order.h"
#include "deck/fuse_rules.h"
#include "deck/staged_front_test_support.h"
#include "deck/ui/card_controls.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/custom_front_card.h"
#include "deck/ui/custom_front_card_sheet.h"
#include "deck/ui/deck_grid.h"
#include "deck/ui/deck_members_view.h"
#include "deck/ui/deck_section_title_row.h"
#include "deck/ui/empty_front_zone.h"
#include "deck/ui/front_cards_strip.h"
#include "deck/ui/front_zone_card.h"
#include "deck/ui/member_card.h"
#include "deck/ui/zone_header_row.h"
#include "fronts/custom_front_service.h"
#include "fronts/staged_front_changes.h"
#include "keys/willow_keystore.h"
#include "testing/case_name.h"
#include "widgets/card_drop_target.h"
#include "widgets/card_size_stepper.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"
#include "widgets/staged_front_badge.h"

namespace tambrel::deck::ui {
namespace {

using deck::testing::Ids;
using deck::testing::runTask;
using fronts::StagedFrontChanges;

// Leaves the kind at its default, which has to be a card: the drop area refuses anything else
// before it looks at the member.
widgets::Carried carried(widgets::CarriedCard card) {
    widgets::Carried c;
    c.card = std::move(card);
    return c;
}

// The front view in a window with a drop-zone layer, over the staged front fixture (members a
// to d in the active system, front confirmation on unless a test turns it off).
class DeckFrontViewTest : public deck::testing::StagedFrontFixture {
protected:
    // The base fixture goes first because it makes the container that is attached to the host
    // here. Widgets under the host look their container up through it.
    void SetUp() override {
        StagedFrontFixture::SetUp();
        host = std::make_unique<widgets::DropZoneLayerHost>();
        host->resize(1000, 800);
        tambrel::ui::setContainerOf(host.get(), container.get());
    }
    // Widgets go before the fixture, as they hold references to its container and clock. Sheets
    // and menus are windows of their own, not children of the host, so they are deleted one by
    // one. Draining the events then lets deferred work finish while the container still exists.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != host.get()) delete w;
        }
        host.reset();
        deck::testing::drainEvents();
        StagedFrontFixture::TearDown();
    }
    // The host takes the view as its content, so `view` is a plain pointer. A failed assertion in
    // here ends this helper but not the test that called it.
    void open() {
        view = newDeckFrontView(*container, [this] { ++timelineOpened; });
        host->setContent(view);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        settleView();
    }
    // Lets the graph and the view catch up; bounded, never timed.
    void settleView() {
        settle();
        // Twenty rounds of at most 5 ms each, so about 100 ms at worst, and less when no events
        // are waiting. It suits checks that nothing happened; for something that should happen,
        // `spinUntil` is the better tool.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Returns false when the condition doesn't come true in time, so the result must be asserted
    // or expected by the caller.
    template <typename F>
    bool spinUntil(F done) {
        return tambrel::testing::waitUntil(done);
    }
    // Looked up by name because the global and online rows are strips of the same class under
    // another name.
    FrontCardsStrip* strip() const {
        return view->findChild<FrontCardsStrip*>(QStringLiteral("frontStrip"));
    }
    EmptyFrontZone* emptyZone() const { return view->findChild<EmptyFrontZone*>(); }
    widgets::CardDropTarget* dropArea() const {
        return view->findChild<widgets::CardDropTarget*>(QStringLiteral("frontDropArea"));
    }
    // Null when the strip has no such card, since the cast passes null through. Fetch it again
    // after a change that may rebuild cards instead of keeping the pointer.
    FrontZoneCard* zoneCard(const std::string& cardId) const {
        return qobject_cast<FrontZoneCard*>(strip()->cardWidget(cardId));
    }
    // A point on the card in global coordinates: `fx` of the way across, in the middle height.
    QPointF onCard(const std::string& cardId, double fx) const {
        QWidget* card = strip()->cardWidget(cardId);
        return card->mapToGlobal(QPointF(card->width() * fx, card->height() / 2.0));
    }
    // Right of the last card: the end of the strip.
    QPointF afterLast() const {
        // Needs at least one card on the strip: `back()` on an empty list is undefined. The point
        // lies 4 pixels past the card's right edge, so it rests on no card and can't mean a fuse.
        const Ids ids = strip()->shownIds();
        QWidget* card = strip()->cardWidget(ids.back());
        return card->mapToGlobal(QPointF(card->width() + 4, card->height() / 2.0));
    }
    Ids cardOrder() { return container->read(frontCardOrderProvider); }
    // A custom front is stored as a member node marked by its kind, and its members are linked in
    // a second step. An empty `members` list makes one that contains nobody. Returns the id so
    // that a test can name the front in the same line.
    std::string addCustomFront(const std::string& id, const Ids& members) {
        storeA->upsertNode(graph::testing::node(id, graph::NodeType::Member,
                                                R"({"kind":"customFront","name":"Duo"})"));
        fronts::setContainedMembers(*storeA, id, members, graph::instantFromEpochMs(1000));
        return id;
    }

    std::unique_ptr<widgets::DropZoneLayerHost> host;
    QWidget* view = nullptr;
    int timelineOpened = 0;
};

// The members front as b, then a, so a strip that sorted by id would fail the first check.
TEST_F(DeckFrontViewTest, ShowsTheStripOfFrontingMembersAsCarriableCards) {
    frontNow({"b", "a"});
    open();
    ASSERT_NE(strip(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return strip()->shownIds() == Ids{"m:b", "m:a"}; }));
    EXPECT_TRUE(strip()->isVisible());
    EXPECT_FALSE(emptyZone()->isVisible());
    FrontZoneCard* card = zoneCard("m:a");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isInteractive());
    ASSERT_NE(card->dragSource(), nullptr);
    EXPECT_EQ(card->accessibilityActionLabels(),
              (QStringList{"Move earlier", "Move later", "Unfront"}));

    // A mouse drag of the card carries it as a front card of that member.
    QWidget* grip = card->dragSource()->child();
    // A press and a move of 4 pixels to the right are enough to start the carry; the press alone
    // is not yet a drag.
    QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseMove(grip, QPoint(44, 40));
    ASSERT_TRUE(host->layer().isDragging());
    EXPECT_EQ(host->layer().carried()->card,
              widgets::CarriedCard::front(graph::CardKind::Member, "a"));
    // Ends the carry without a drop, so the order is still b, a when the next step moves the card.
    card->dragSource()->cancelDrag();
    EXPECT_FALSE(host->layer().isDragging());

    // "Move earlier" puts it first: the stored order and the live front follow.
    ASSERT_TRUE(card->triggerAccessibilityAction("Move earlier"));
    // The live front becomes a, b from b, a. The card order is then read without another wait, so
    // it has to be stored by the time the live front has changed.
    ASSERT_TRUE(spinUntil([&] { return liveIds() == Ids{"a", "b"}; }));
    EXPECT_EQ(cardOrder(), (Ids{"m:a", "m:b"}));
}

// Covers the two controls in the interactive row's header. The timeline button calls the function
// given to the view directly, so its count is checked without waiting.
TEST_F(DeckFrontViewTest, HeaderSizesFrontCardsAndOpensTheTimeline) {
    frontNow({"a"});
    open();
    auto* timeline = view->findChild<QAbstractButton*>(QStringLiteral("frontTimelineButton"));
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(timeline->toolTip(), "Front history timeline");
    timeline->click();
    EXPECT_EQ(timelineOpened, 1);
    // "Larger front cards" stores the next size, and the strip follows it.
    auto* stepper = view->findChild<widgets::CardSizeStepper*>();
    ASSERT_NE(stepper, nullptr);
    EXPECT_EQ(stepper->largerButton()->toolTip(), "Larger front cards");
    // One step up from Square is Portrait. That the strip follows is seen from the card's shape:
    // it has become taller than it is wide.
    stepper->largerButton()->click();
    ASSERT_TRUE(
        spinUntil([&] { return container->read(frontCardSizeProvider) == CardSize::Portrait; }));
    EXPECT_TRUE(spinUntil([&] {
        // Looked up afresh in each round, because a new size may replace the card, and
        // null-checked for the moment in between.
        auto* card = zoneCard("m:a");
        return card != nullptr && card->height() > card->width();
    }));
}

// A size the preferences file refuses still applies for the session, and the view says the
// choice was not kept.
TEST_F(DeckFrontViewTest, ACardSizeTheFileRefusesSaysSo) {
    frontNow({"a"});
    // Made before the click so that there is a place for the message to appear; without a host
    // nothing could be read back.
    auto* snacks = new widgets::SnackBarHost(host.get(), clock);
    open();
    auto* stepper = view->findChild<widgets::CardSizeStepper*>();
    ASSERT_NE(stepper, nullptr);
    // Switched on after the view has opened, so that the size step is the write that fails.
    prefs.refuseWrites();
    stepper->largerButton()->click();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return snacks->current() != nullptr; }));
    EXPECT_EQ(snacks->current()->definition().text,
              QStringLiteral("Couldn't save this choice \u2014 it applies until you restart."));
    EXPECT_TRUE(snacks->current()->definition().failure);
    // The provider holds the new size although the file doesn't: the choice counts until the
    // restart the message speaks of.
    EXPECT_EQ(container->read(frontCardSizeProvider), CardSize::Portrait);
    // Puts the shared preferences back to normal before the fixture is taken down.
    prefs.refuseWrites(false);
}

// One way to drop member c while a and b front. The last three fields are what must hold
// afterwards: the live front, the staged changes and the stored card order.
struct DropCase {
    const char* name;
    bool onStrip;  // else the drop area below the rows
    bool confirmation;
    Ids live;
    StagedFrontChanges staged;
    Ids cardOrder;
};

// Adds the parameter to the view's fixture, so a case has the same helpers as the plain tests.
class DeckCardDrop : public DeckFrontViewTest, public ::testing::WithParamInterface<DropCase> {};

// Runs the drag by calling the target directly, in the order a real drag would: enter, move, drop.
// The hover exists after the move, so the verb is checked between the two.
TEST_P(DeckCardDrop, FrontsOrStagesTheCarriedMember) {
    const DropCase& c = GetParam();
    frontNow({"a", "b"});
    setConfirmation(c.confirmation);
    open();
    ASSERT_TRUE(spinUntil([&] { return strip()->shownIds() == Ids{"m:a", "m:b"}; }));
    const auto card = carried(widgets::CarriedCard::deckMember("c"));
    widgets::CardDropTarget* target = c.onStrip ? strip()->dropTarget() : dropArea();
    ASSERT_NE(target, nullptr);
    // On the strip the card is let go after the last one, which makes the new card the third; in
    // the drop area any point does, as its verb doesn't depend on the position.
    const QPointF at = c.onStrip ? afterLast() : target->mapToGlobal(QPointF(20, 20));
    ASSERT_TRUE(target->dragEnter(card));
    target->dragMove(card, at);
    ASSERT_TRUE(target->hover().has_value());
    EXPECT_EQ(target->hover()->verb.label, "Front");
    target->dragDrop(card, at);
    // Waits for the live front and the staged changes together. In the staging cases the live
    // front stays a, b, so waiting for it alone would succeed before the drop had done anything.
    ASSERT_TRUE(spinUntil([&] { return liveIds() == c.live && staged() == c.staged; }))
        << ::testing::PrintToString(liveIds());
    EXPECT_EQ(cardOrder(), c.cardOrder);
    settleView();
    // The strip shows the member either way: as fronting, or as it will be once confirmed.
    EXPECT_TRUE(spinUntil([&] { return strip()->shownIds() == Ids{"m:a", "m:b", "m:c"}; }));
}

// Drop place and confirmation in all four combinations. With confirmation the live front stays a,
// b and c is staged on; without it c fronts at once and nothing is staged. The last case stores no
// card order: c simply comes after a and b in the front, and the strip shows it there.
const DropCase kDropCases[] = {
    {"strip with confirmation stages",
     true,
     true,
     {"a", "b"},
     {{"c", true}},
     {"m:a", "m:b", "m:c"}},
    {"strip without confirmation fronts", true, false, {"a", "b", "c"}, {}, {"m:a", "m:b", "m:c"}},
    {"drop area with confirmation stages",
     false,
     true,
     {"a", "b"},
     {{"c", true}},
     {"m:a", "m:b", "m:c"}},
    {"drop area without confirmation appends", false, false, {"a", "b", "c"}, {}, {}},
};
INSTANTIATE_TEST_SUITE_P(Cases, DeckCardDrop, ::testing::ValuesIn(kDropCases),
                         tambrel::testing::ByCaseName{});

// Without confirmation a card let go over the drop area fronts at once. While the keyring is
// locked every such drop says it could not save, also the drop that asks again for what the
// failed one already changed in memory; once the keyring is open the same drop saves it.
TEST_F(DeckFrontViewTest, EveryDropOnALockedKeyringSaysSoUntilItSaves) {
    frontNow({"a", "b"});
    setConfirmation(false);
    // The keystore made from it on the next line keeps using this local storage, so the fixture's
    // own keystore has to be installed again before the test ends.
    MemorySecureStorage storage;
    graph::installWillowKeystore(*container, std::make_shared<keys::WillowKeystore>(storage));
    storage.setLocked(true);
    auto* snacks = new widgets::SnackBarHost(host.get(), clock);
    open();
    ASSERT_TRUE(spinUntil([&] { return strip()->shownIds() == Ids{"m:a", "m:b"}; }));
    // An empty text stands for no message, which lets the same helper serve the waits and the
    // final check that none is shown.
    const auto snackText = [snacks] {
        return snacks->current() != nullptr ? snacks->current()->definition().text : QString();
    };
    // Returns nothing, as the assertions inside need a void function. If one fails it leaves this
    // lambda alone, and the checks after the call show the missing drop.
    const auto drop = [this] {
        const auto card = carried(widgets::CarriedCard::deckMember("c"));
        widgets::CardDropTarget* target = dropArea();
        ASSERT_NE(target, nullptr);
        const QPointF at = target->mapToGlobal(QPointF(20, 20));
        ASSERT_TRUE(target->dragEnter(card));
        target->dragMove(card, at);
        target->dragDrop(card, at);
    };

    // Setting up the front may have saved already, so the test compares with this count instead of
    // zero.
    const size_t savesBefore = files.saves.size();
    // The second round matters as much as the first: by then the change is already in memory, and
    // a drop that saw nothing left to do would stay silent.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        drop();
        ASSERT_TRUE(spinUntil([&] { return !snackText().isEmpty(); })) << "drop " << attempt;
        EXPECT_TRUE(snackText().contains(QStringLiteral("keyring is locked")))
            << snackText().toStdString();
        EXPECT_EQ(files.saves.size(), savesBefore) << attempt;
        // Without this the next round's wait would be met by the old message, and a silent second
        // drop would pass.
        snacks->hideCurrent();
        deck::testing::drainEvents();
    }

    graph::installWillowKeystore(*container, keystore);
    drop();
    // A save beyond the earlier count shows that the change reached the files this time, not just
    // memory.
    ASSERT_TRUE(spinUntil([&] { return files.saves.size() > savesBefore; }));
    deck::testing::drainEvents();
    // c is in the front once, although it was dropped three times.
    EXPECT_EQ(liveIds(), (Ids{"a", "b", "c"}));
    EXPECT_TRUE(snackText().isEmpty()) << snackText().toStdString();
}

// The whole way with the pointer: a card picked up in the deck's members view and let go over
// the front strip beside it, both under one drop-zone layer as on the home table.
TEST_F(DeckFrontViewTest, ADeckCardCarriedWithTheMouseOntoTheStripIsStaged) {
    frontNow({"a"});
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    // Built here rather than with `open()`, because the view has to share a page with the members
    // view. It also gets no timeline function, which the tests of the header don't cover.
    view = newDeckFrontView(*container);
    QWidget* members = newDeckMembersView(*container, clock);
    row->addWidget(members, 1);
    row->addWidget(view, 1);
    host->setContent(page);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    settleView();
    auto* grid = members->findChild<DeckGrid*>(QStringLiteral("deckGrid"));
    ASSERT_NE(grid, nullptr);
    // Waits for both sides: the card to pick up in the grid and the card on the strip that the
    // drop point is measured from.
    ASSERT_TRUE(spinUntil(
        [&] { return grid->sourceOf("c") != nullptr && strip()->shownIds() == Ids{"m:a"}; }));
    widgets::CardDragSource* source = grid->sourceOf("c");
    QWidget* grip = source->child();
    const QPoint start(grip->width() / 2, grip->height() / 2);
    // Pressed in the middle of the card, then moved 4 pixels to start the carry.
    QTest::mousePress(grip, Qt::LeftButton, {}, start);
    QTest::mouseMove(grip, start + QPoint(4, 0));
    ASSERT_TRUE(host->layer().isDragging());
    // The events keep going to the widget that was pressed, as with a real mouse grab, so the
    // point over the strip is given in that widget's own coordinates and lies outside it.
    const QPoint over = grip->mapFromGlobal(afterLast().toPoint());
    QTest::mouseMove(grip, over);
    QTest::mouseMove(grip, over + QPoint(1, 0));
    // Checked before the release: it shows that the layer found the strip by position, with no
    // target named by the test.
    ASSERT_EQ(host->layer().currentTarget(), strip()->dropTarget());
    EXPECT_EQ(strip()->dropTarget()->hover()->verb.label, "Front");
    QTest::mouseRelease(grip, Qt::LeftButton, {}, over + QPoint(1, 0));
    ASSERT_TRUE(spinUntil([&] { return staged() == StagedFrontChanges{{"c", true}}; }));
    // Confirmation is on by default here, so the live front is still a alone, while the stored
    // order already has a place for c.
    EXPECT_EQ(liveIds(), (Ids{"a"}));
    EXPECT_EQ(cardOrder(), (Ids{"m:a", "m:c"}));
    EXPECT_TRUE(spinUntil([&] { return strip()->shownIds() == Ids{"m:a", "m:c"}; }));
}

TEST_F(DeckFrontViewTest, RestingOnACardArmsTheFuseAndTheDropFrontsTheCustomFront) {
    // Contains exactly a and b, the pair that is fused below, so the drop can use this front
    // instead of asking for a name.
    const std::string cf = addCustomFront("cf_duo", {"a", "b"});
    frontNow({"a", "b", "c"});
    open();
    ASSERT_TRUE(spinUntil([&] { return strip()->shownIds() == Ids{"m:a", "m:b", "m:c"}; }));
    (void)runTask(container->future(fronts::allCustomFrontsProvider));
    const auto card = carried(widgets::CarriedCard::front(graph::CardKind::Member, "b"));
    widgets::CardDropTarget* target = strip()->dropTarget();
    ASSERT_TRUE(target->dragEnter(card));
    // The middle of the card is where resting counts as aiming at it. Until the delay has passed
    // the card is a pending target and a drop would still mean a move.
    target->dragMove(card, onCard("m:a", 0.5));
    EXPECT_EQ(target->hover()->verb.label, "Move");
    EXPECT_EQ(strip()->pendingTarget(), "m:a");
    EXPECT_EQ(zoneCard("m:a")->highlight(), fuseHighlight(false, true));
    // Tests both sides of the limit: one millisecond short of the delay nothing is armed, and the
    // last millisecond arms it. The clock is the fixture's, so no real time passes.
    clock.advance(kFuseArmDelayMs - 1);
    EXPECT_EQ(strip()->armedTarget(), std::nullopt);
    clock.advance(1);
    ASSERT_EQ(strip()->armedTarget(), "m:a");
    EXPECT_EQ(zoneCard("m:a")->highlight(), fuseHighlight(true, false));
    // The verb is checked after a further small move. 0.55 is still well on the card, so the fuse
    // must stay armed through it.
    target->dragMove(card, onCard("m:a", 0.55));
    ASSERT_EQ(target->hover()->verb.label, "Fuse");
    target->dragDrop(card, onCard("m:a", 0.55));
    // Fusing never stages, even with confirmation on: the custom front alone is the front.
    ASSERT_TRUE(spinUntil([&] { return !liveIds().empty() && liveIds().front() == cf; }))
        << ::testing::PrintToString(liveIds());
    EXPECT_TRUE(staged().empty());
    settleView();
    EXPECT_TRUE(spinUntil([&] {
        // Looks for the card anywhere on the strip, since a custom front's members may be shown
        // next to it.
        const Ids ids = strip()->shownIds();
        return std::find(ids.begin(), ids.end(), "cf:" + cf) != ids.end();
    }));
}

// The counterpart of the test above: no custom front contains a and b yet, so fusing has to create
// one and asks first.
TEST_F(DeckFrontViewTest, FusingANewSetAsksForANameAndDismissingChangesNothing) {
    frontNow({"a", "b"});
    open();
    ASSERT_TRUE(spinUntil([&] { return strip()->shownIds() == Ids{"m:a", "m:b"}; }));
    (void)runTask(container->future(fronts::allCustomFrontsProvider));
    const auto card = carried(widgets::CarriedCard::front(graph::CardKind::Member, "b"));
    widgets::CardDropTarget* target = strip()->dropTarget();
    ASSERT_TRUE(target->dragEnter(card));
    target->dragMove(card, onCard("m:a", 0.5));
    // Passes the whole delay in one step; the exact limit is covered by the test before.
    clock.advance(kFuseArmDelayMs);
    target->dragMove(card, onCard("m:a", 0.5));
    ASSERT_EQ(target->hover()->verb.label, "Fuse");
    target->dragDrop(card, onCard("m:a", 0.5));
    CustomFrontSaveSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The sheet is a window of its own, so it isn't found under the view. The visibility check
        // skips one that exists but isn't open.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* s = qobject_cast<CustomFrontSaveSheet*>(w); s && s->isVisible()) sheet = s;
        }
        return sheet != nullptr;
    }));
    // The field starts with a name made from both members, so accepting without typing would give
    // a named front.
    EXPECT_EQ(sheet->nameField()->text(), "a & b");
    sheet->reject();
    // Nothing is supposed to change, so there is no condition to wait for. Settling first gives a
    // wrong change time to show up before the two checks.
    settleView();
    EXPECT_EQ(liveIds(), (Ids{"a", "b"}));
    EXPECT_TRUE(runTask(container->future(fronts::allCustomFrontsProvider)).empty());
}

// Follows one custom front through its card, its menu, dissolving and unfronting. The second,
// empty one shows how the menu differs when there is nobody to dissolve into.
TEST_F(DeckFrontViewTest, CustomFrontCardOffersItsActionsDissolvesAndUnfronts) {
    const std::string cf = addCustomFront("cf_duo", {"a", "b"});
    addCustomFront("cf_empty", {});
    frontNow({cf});
    open();
    const std::string cardId = "cf:" + cf;
    ASSERT_TRUE(spinUntil([&] {
        const Ids ids = strip()->shownIds();
        return std::find(ids.begin(), ids.end(), cardId) != ids.end();
    }));
    // The custom front shows once, as its own card, not also as a member card; its members
    // front beside it.
    EXPECT_EQ(strip()->shownIds(), (Ids{cardId, "m:a", "m:b"}));
    FrontZoneCard* card = zoneCard(cardId);
    ASSERT_NE(card, nullptr);
    // The zone card is the same class for members and custom fronts; its content tells which of
    // the two was built.
    EXPECT_NE(qobject_cast<CustomFrontCard*>(card->content()), nullptr);

    // Collects the labels in menu order, so the checks below cover the order as well as the
    // wording.
    auto labels = [&](const graph::CustomFront& front) {
        QStringList out;
        for (const auto& entry : customFrontActionEntries(view, *container, front))
            out << entry.label;
        return out;
    };
    // Filled by hand with an id and members, the parts in which the two fronts differ. The empty
    // one leaves its member list as it is.
    graph::CustomFront withMembers;
    withMembers.id = cf;
    withMembers.memberIds = {"a", "b"};
    graph::CustomFront empty;
    empty.id = "cf_empty";
    EXPECT_EQ(labels(withMembers),
              (QStringList{"Edit", "Dissolve into members", "Remove from front"}));
    EXPECT_EQ(labels(empty), (QStringList{"Edit", "Remove from front"}));

    // Each entry of the menu a person opens carries its own mark: a pencil, a fork, a minus in
    // a ring.
    {
        CardMenu* menu = showCustomFrontActions(view, *container, withMembers);
        ASSERT_NE(menu, nullptr);
        // In the order of the labels checked above: Edit, Dissolve into members, Remove from
        // front.
        const widgets::IconKind marks[] = {widgets::IconKind::Edit, widgets::IconKind::CallSplit,
                                           widgets::IconKind::RemoveCircle};
        const QColor ink = widgets::toQColor(widgets::currentThemeLook().textSecondary);
        // Has to stop the test on a mismatch, because the loop uses one index for both lists.
        ASSERT_EQ(menu->entryActions().size(), std::size(marks));
        // Icons can't be compared with each other, so both are drawn at 18 pixels in the same ink
        // and compared as images.
        for (size_t i = 0; i < std::size(marks); ++i) {
            EXPECT_EQ(menu->entryActions()[i]->icon().pixmap(18).toImage(),
                      widgets::icon(marks[i], ink, 18).pixmap(18).toImage())
                << menu->entryActions()[i]->text().toStdString();
        }
        menu->close();
        settleView();
    }

    // Dissolving fronts its members in its place; the record stays.
    customFrontActionEntries(view, *container, withMembers)[1].run();
    ASSERT_TRUE(spinUntil([&] {
        return liveIds() == Ids{"a", "b"};
    })) << ::testing::PrintToString(liveIds());
    // The two are cf_duo and cf_empty: dissolving takes the front out of the live front but
    // doesn't delete it.
    EXPECT_EQ(runTask(container->future(fronts::allCustomFrontsProvider)).size(), 2u);

    // "Unfront" on the zone card takes the custom front out at once, even with confirmation on.
    frontNow({"c", cf});
    settleView();
    // Fetched again because dissolving took the custom front off the strip, and the earlier
    // pointer may belong to a deleted card.
    card = zoneCard(cardId);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->triggerAccessibilityAction("Unfront"));
    // Waits for the custom front to be gone, whatever else fronts by then.
    ASSERT_TRUE(spinUntil([&] {
        const Ids live = liveIds();
        return std::find(live.begin(), live.end(), cf) == live.end();
    })) << ::testing::PrintToString(liveIds());
    EXPECT_TRUE(staged().empty());
}

// No front is set before opening, so the view has to get from its first read to the empty zone by
// itself.
TEST_F(DeckFrontViewTest, EmptyZoneShowsWhenNobodyFrontsAndTakesAMemberCard) {
    open();
    EmptyFrontZone* zone = emptyZone();
    ASSERT_NE(zone, nullptr);
    ASSERT_TRUE(spinUntil([&] { return zone->isVisible(); }));
    EXPECT_FALSE(strip()->isVisible());
    EXPECT_EQ(zone->text(),
              "No one is fronting. Carry a card here to front them, or rest one on "
              "another to fuse.");

    const auto card = carried(widgets::CarriedCard::deckMember("b"));
    widgets::CardDropTarget* target = zone->dropTarget();
    ASSERT_TRUE(target->dragEnter(card));
    target->dragMove(card, target->mapToGlobal(QPointF(10, 10)));
    // The hover changes the zone's text and height as well as the verb, so all three are checked
    // before the drop.
    EXPECT_EQ(target->hover()->verb.label, "Front");
    EXPECT_EQ(zone->text(), "Let go to front");
    // While a card hovers, the zone asks for at least 1.6 units of height. The cast cuts off the
    // fraction, so a rounded height isn't taken for too small.
    EXPECT_GE(zone->minimumHeight(), static_cast<int>(1.6 * emptyFrontZoneUnit(CardSize::Square)));
    target->dragDrop(card, target->mapToGlobal(QPointF(10, 10)));
    // Confirmation is on, so b is staged and nobody fronts live yet.
    ASSERT_TRUE(spinUntil([&] { return staged() == StagedFrontChanges{{"b", true}}; }));
    EXPECT_EQ(cardOrder(), (Ids{"m:b"}));
    // Staged on, so the preview fronts it: the strip replaces the empty zone.
    EXPECT_TRUE(spinUntil([&] { return strip()->shownIds() == Ids{"m:b"} && !zone->isVisible(); }));
    EXPECT_TRUE(zoneCard("m:b")->stagedBadge() != nullptr);
}

// The staged badge and the more button share the card's top right corner: the badge stands
// beside the button, never under it, at every front card size.
TEST_F(DeckFrontViewTest, TheStagedBadgeStaysClearOfTheMoreButton) {
    frontNow({"a"});
    open();
    ASSERT_TRUE(spinUntil([&] { return strip()->shownIds() == Ids{"m:a"}; }));
    // Stages b directly, without a drag, since the test needs a badge and not the way it came
    // about.
    fronts::writeStagedFrontChanges(*container, {{"b", true}});
    // Each size lays the corner out anew, so one that fits at Portrait says nothing about Chibi.
    for (const CardSize size : {CardSize::Chibi, CardSize::Square, CardSize::Portrait}) {
        (void)runTask(container->notifier(frontCardSizeProvider).set(size));
        // A card that has just been built may not have been laid out yet. An empty size would make
        // the rectangles meaningless, so the wait asks for a real one.
        ASSERT_TRUE(spinUntil([&] {
            FrontZoneCard* card = zoneCard("m:b");
            return card && card->stagedBadge() && card->isVisible() && !card->size().isEmpty();
        }));
        settleView();
        // Looked up again after settling, in case the card was replaced in the meantime.
        FrontZoneCard* card = zoneCard("m:b");
        const QRect badge = card->stagedBadge()->geometry();
        const QRect more = card->moreButton()->geometry();
        EXPECT_FALSE(badge.intersects(more))
            << "size " << static_cast<int>(size) << ": badge " << badge.x() << "," << badge.y()
            << " " << badge.width() << "x" << badge.height() << ", more " << more.x() << ","
            << more.y() << " " << more.width() << "x" << more.height();
        // Rules out the easy way to avoid the button, which is to push the badge outside the card.
        EXPECT_TRUE(card->rect().contains(badge));
    }
}

// The global row shows members of other systems as given: a rename there shows at once.
TEST_F(DeckFrontViewTest, TheGlobalRowFollowsARenameInAnotherSystem) {
    // The member x belongs to system b, so b is made active while its front is set. Switching back
    // to a makes x a fronter of another system, which is what the global row is for.
    storeB->upsertNode(graph::testing::node("x", graph::NodeType::Member, R"({"name":"Ex"})"));
    registry().setActive(b);
    deck::testing::drainEvents();
    frontNow({"x"});
    registry().setActive(a);
    deck::testing::drainEvents();
    frontNow({"a"});
    open();
    const auto shownName = [this]() -> std::string {
        // The global and the online strip share this name, so both are searched and a hidden one
        // is skipped.
        for (auto* row : view->findChildren<FrontCardsStrip*>(QStringLiteral("plainFrontStrip"))) {
            QWidget* card = row->isVisible() ? row->cardWidget("m:x") : nullptr;
            auto* face = card != nullptr ? card->findChild<MemberCardView*>() : nullptr;
            if (face != nullptr && face->isVisible()) return face->member().name;
        }
        // An empty name stands for no visible card, so the waits below also cover the time before
        // the row appears.
        return {};
    };
    ASSERT_TRUE(spinUntil([&] { return shownName() == "Ex"; }));

    // Writes the same id with another name. The list of card ids stays as it was, so the new name
    // shows only if the card itself is made again.
    storeB->upsertNode(graph::testing::node("x", graph::NodeType::Member, R"({"name":"Xavi"})"));
    settle();
    EXPECT_TRUE(spinUntil([&] { return shownName() == "Xavi"; })) << shownName();
}

// Each row of cards opens with its zone's header: the colour square, the title and the rule to
// the end, inset as a compact zone, with the interactive row's size control and timeline button
// after the title.
TEST_F(DeckFrontViewTest, EachFrontRowOpensWithItsZoneHeader) {
    // Sets up x fronting in b and a fronting in a. The local and global fronts then differ, so the
    // view shows two titled rows instead of one.
    storeB->upsertNode(graph::testing::node("x", graph::NodeType::Member, R"({"name":"Ex"})"));
    registry().setActive(b);
    deck::testing::drainEvents();
    frontNow({"x"});
    registry().setActive(a);
    deck::testing::drainEvents();
    frontNow({"a"});
    open();
    // Hidden headers are left out: the online row has no one in it and must not appear in the
    // list.
    const auto shownHeaders = [this] {
        QStringList titles;
        for (auto* header : view->findChildren<ZoneHeaderRow*>())
            if (header->isVisible()) titles << header->titleRow()->title();
        return titles;
    };
    ASSERT_TRUE(spinUntil([&] {
        return shownHeaders() == QStringList({"LOCAL", "GLOBAL"});
    })) << shownHeaders().join(u',').toStdString();
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    for (auto* header : view->findChildren<ZoneHeaderRow*>()) {
        if (!header->isVisible()) continue;
        SCOPED_TRACE(header->titleRow()->title().toStdString());
        EXPECT_EQ(header->layout()->contentsMargins(), QMargins(16, 6, 8, 2));
        DeckSectionTitleRow* title = header->titleRow();
        // Paints the title row into an image, so the checks below see the colours as drawn and not
        // as configured.
        const QImage shot = title->grab().toImage();
        // Six pixels in from the left at middle height lies inside the colour square.
        EXPECT_EQ(QColor(shot.pixel(6, title->rect().center().y())).rgb(), accent.rgb());
        // The rule runs on towards the end of the line: one pixel of the outline colour, no
        // stroke of the title's ink around it.
        const QColor rule = widgets::toQColor(widgets::currentThemeLook().border);
        const int mid = title->rect().center().y();
        EXPECT_EQ(QColor(shot.pixel(title->width() - 12, mid)).rgb(), rule.rgb());
        // The pixels just above and below the rule must equal the one at the top edge of the same
        // column, which is plain background. Together with the check before, this makes the rule
        // exactly one pixel thick.
        EXPECT_EQ(shot.pixel(title->width() - 12, mid - 1), shot.pixel(title->width() - 12, 0));
        EXPECT_EQ(shot.pixel(title->width() - 12, mid + 1), shot.pixel(title->width() - 12, 0));
    }
    auto* stepper = view->findChild<widgets::CardSizeStepper*>();
    auto* timeline = view->findChild<QAbstractButton*>(QStringLiteral("frontTimelineButton"));
    ASSERT_NE(stepper, nullptr);
    ASSERT_NE(timeline, nullptr);
    // The stepper was created under the row's box and moved into the header when it was added
    // there, so its parent is the header row itself.
    auto* local = qobject_cast<ZoneHeaderRow*>(stepper->parentWidget());
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->titleRow()->title(), "LOCAL");
    EXPECT_EQ(timeline->parentWidget(), local);
    // Compares positions inside the header: the control starts to the right of where the title
    // ends.
    EXPECT_GT(stepper->x(), local->titleRow()->geometry().right());
}

// A failed read of who fronts is said in the zone, with a way to read again; the zone never
// takes the empty lists for nobody fronting.
TEST_F(DeckFrontViewTest, AFailedReadOfWhoFrontsIsShownNotTakenForNobody) {
    frontNow({"a"});
    // Shared between the test and the provider override, so that changing it here changes what the
    // next read does.
    auto failing = std::make_shared<bool>(true);
    // A container on top of the fixture's that replaces this one provider; the others still come
    // from the fixture, so nothing else fails.
    state::Container panel(*container,
                           {fronts::currentFrontersProvider.overrideWith(
                               [failing](state::Ref) -> QCoro::Task<std::vector<graph::Member>> {
                                   if (*failing)
                                       throw FormatError(QStringLiteral("unreadable front"));
                                   graph::Member fronter;
                                   fronter.id = "a";
                                   fronter.name = "a";
                                   co_return std::vector<graph::Member>{fronter};
                               })});
    // Widgets that look up their container through the host must find the one with the failing
    // read, not the fixture's.
    tambrel::ui::setContainerOf(host.get(), &panel);
    view = newDeckFrontView(panel, [] {});
    host->setContent(view);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    auto* notice = view->findChild<QWidget*>(QStringLiteral("frontReadFailed"));
    ASSERT_NE(notice, nullptr);
    // The notice exists from the start and is hidden, so finding it proves nothing; the test waits
    // until it is visible.
    ASSERT_TRUE(spinUntil([&] { return notice->isVisible(); }));
    auto* text = notice->findChild<QLabel*>(QStringLiteral("frontReadFailedText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("Couldn't read who is fronting")));
    // The reason thrown by the read must stay out of the text that people see.
    EXPECT_FALSE(text->text().contains(QStringLiteral("unreadable front")));
    // The lists are empty after the failure, which is just how nobody fronting would look, so the
    // empty zone must stay hidden too.
    EXPECT_FALSE(emptyZone()->isVisible());
    EXPECT_FALSE(strip()->isVisible());

    *failing = false;
    auto* retry = notice->findChild<QPushButton*>(QStringLiteral("frontReadRetry"));
    ASSERT_NE(retry, nullptr);
    // The click makes the provider run again, and this time it returns a, so the row takes the
    // place of the notice.
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_TRUE(
        spinUntil([&] { return strip()->isVisible() && strip()->shownIds() == Ids{"m:a"}; }));
    EXPECT_FALSE(notice->isVisible());
    EXPECT_FALSE(emptyZone()->isVisible());
    // `panel` ends with this test, while the host lives until the fixture is taken down. The view
    // holds a reference to it and so has to go first, and the host is pointed back to the
    // fixture's container.
    delete view;
    view = nullptr;
    tambrel::ui::setContainerOf(host.get(), container.get());
}

// Neither a tag nor a custom front may be dropped on the zone. The refusal comes at `dragEnter`,
// before any verb is shown.
TEST_F(DeckFrontViewTest, TheEmptyZoneRefusesCardsOfOtherKinds) {
    open();
    widgets::CarriedCard tag;
    tag.ref.kind = graph::CardKind::Tag;
    tag.ref.id = "t";
    EXPECT_FALSE(emptyZone()->dropTarget()->dragEnter(carried(tag)));
    widgets::CarriedCard cf;
    cf.ref.kind = graph::CardKind::CustomFront;
    cf.ref.id = "cf";
    EXPECT_FALSE(emptyZone()->dropTarget()->dragEnter(carried(cf)));
}

}  // namespace
}  // namespace tambrel::deck::ui
