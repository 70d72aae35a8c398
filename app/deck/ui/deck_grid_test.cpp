/*
 * Drives the deck grid with simulated mouse, touch and scroll input in a shown window, and checks
 * what it asks of the deck screen and which card widgets it keeps. In GridBench a gesture runs
 * from a drag source through the layer host to the grid, whose callbacks write into a log of
 * calls. ScrolledBench puts 300 rows in a scroll area to check that cards exist only around the
 * view and are reused. Tests drain the event queue after a drop or a scroll before they read
 * results that arrive late. Both benches switch the global reduced-motion flag on and their
 * destructors switch it off, so tests that need motion must set it after building the bench.
 */
#include "deck/ui/deck_grid.h"

#include <gtest/gtest.h>

#include <QtCore/QPropertyAnimation>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/async/task_helpers.h"
#include "deck/ui/deck_grid_empty.h"
#include "deck/ui/deck_grid_zones.h"
#include "deck/ui/member_card.h"
#include "deck/ui/park_pocket.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/card_drop_target.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {
namespace {

using tambrel::testing::drainEvents;
using Ids = std::vector<std::string>;

graph::Member member(const std::string& id) {
    graph::Member m;
    m.id = id;
    m.name = id;
    return m;
}

// What the grid asked the deck screen to do.
struct Calls {
    // Each entry pairs the id that was moved with the full order handed over, hidden members
    // included.
    std::vector<std::pair<std::string, Ids>> rankWrites;
    int customOrderSwitches = 0;
    // Each entry is one complete order of the fronting cards, not a single move.
    std::vector<Ids> coFronterOrders;
    std::vector<std::string> unfronted;
    std::vector<std::string> parked;
    std::vector<std::string> pasted;
    std::vector<QString> snacks;
    int legacyClears = 0;
};

// A window with a layer host (with the overlay and park pocket), a grid of square stand-in
// cards a, b, c and, below them, a front card that can be carried onto the grid.
struct GridBench {
    // Time passes only when a test advances it. Members are destroyed in reverse order, so the
    // clock outlives the host and the widgets that were given it.
    tambrel::testing::FakeClock clock;
    widgets::DropZoneLayerHost host;
    QWidget* page = new QWidget;
    DeckGrid* grid = nullptr;
    widgets::CardDragSource* frontCard = nullptr;
    // The callbacks write here through the captured bench pointer, so a bench has to stay where it
    // was built.
    Calls calls;
    // Read by a callback whenever the grid asks, so a test may change it after the bench is built.
    bool locked = false;
    bool customOrder = false;
    // "h1" is in the full order but never shown in the grid, so every rank write must carry it
    // along in its place.
    Ids full{"h1", "a", "b", "c"};
    PasteResult pasteResult = PasteResult::Ok;
    // What writeRanks returns; true stands for a write that rebalanced the ranks.
    bool rebalances = false;

    explicit GridBench(std::set<std::string> fronting = {}) {
        // With reduced motion the cards take their places without sliding, so a test can aim at a
        // target straight after the layout changes.
        widgets::lookNotifier().setReducedMotion(true);
        host.resize(640, 600);
        host.setContent(page);
        installDragFeedback(host);
        DeckGridActions actions;
        actions.viewedSystemKey = [] { return std::optional<std::string>("mine"); };
        actions.orderLocked = [this] { return locked; };
        // Only "item1" has details. It is marked as cut, which is why dropping it offers to move
        // rather than copy.
        actions.sideDeckItem = [](const std::string& id) -> std::optional<SideDeckItemInfo> {
            if (id != "item1") return std::nullopt;
            return SideDeckItemInfo{.title = QStringLiteral("Ash"), .cut = true};
        };
        actions.unfront = [this](widgets::CarriedCard c) -> QCoro::Task<void> {
            calls.unfronted.push_back(c.ref.id);
            co_return;
        };
        // The id is taken by value, so it lives in the coroutine's own frame and does not depend
        // on the caller's string.
        actions.paste = [this](std::string id) -> QCoro::Task<PasteResult> {
            calls.pasted.push_back(id);
            co_return pasteResult;
        };
        actions.snack = [this](const QString& text) { calls.snacks.push_back(text); };
        actions.park = [this](const std::string& id) { calls.parked.push_back(id); };
        actions.fullOrder = [this]() -> QCoro::Task<Ids> { co_return full; };
        actions.isCustomOrder = [this] { return customOrder; };
        // Sets the flag as a real switch would, so isCustomOrder answers true from then on and a
        // test can count how often the switch was asked for.
        actions.useCustomOrder = [this]() -> QCoro::Task<bool> {
            ++calls.customOrderSwitches;
            customOrder = true;
            co_return true;
        };
        actions.writeRanks = [this](std::string moved, Ids order) -> QCoro::Task<bool> {
            calls.rankWrites.emplace_back(moved, order);
            co_return rebalances;
        };
        actions.clearLegacyOrder = [this]() -> QCoro::Task<void> {
            ++calls.legacyClears;
            co_return;
        };
        actions.reorderCoFronters = [this](Ids order) -> QCoro::Task<void> {
            calls.coFronterOrders.push_back(order);
            co_return;
        };
        grid = new DeckGrid([](const QString& id, CardSize) { return new QLabel(id); },
                            std::move(actions), widgets::DragSettings{}, clock, page);
        // At 640 wide five squares fit in a row, so a, b and c stand side by side and the right
        // half of a card means after it.
        grid->setCardSize(CardSize::Square);
        grid->setGeometry(0, 0, 640, 300);
        grid->setCards({member("a"), member("b"), member("c")}, std::move(fronting));

        widgets::CardDragSource::Options options;
        // The payload describes a fronting member whose id "f1" is not in the deck, so the grid
        // cannot take it for one of its own cards.
        options.payload = [] {
            return widgets::Carried{
                .kind = widgets::CarryKind::Card,
                .card = widgets::CarriedCard::front(graph::CardKind::Member, "f1"),
                .containerId = {},
                .action = std::nullopt};
        };
        frontCard = new widgets::CardDragSource(new QLabel(QStringLiteral("front")),
                                                std::move(options), {}, clock, page);
        // Starts at y = 320, below the grid's 300, so a carry from here begins outside the grid.
        frontCard->setGeometry(20, 320, 100, 100);
        host.show();
        // The tests map points between widgets and the screen and send mouse events, which needs a
        // window that is really on show.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    ~GridBench() { widgets::lookNotifier().setReducedMotion(false); }

    // A point inside a card's target, as a position in `from`'s coordinates.
    QPoint at(QWidget* from, const std::string& id, QPointF share) const {
        widgets::CardDropTarget* t = grid->targetOf(id);
        const QPoint local(static_cast<int>(t->width() * share.x()),
                           static_cast<int>(t->height() * share.y()));
        return from->mapFromGlobal(t->mapToGlobal(local));
    }

    // Carries `source` to each point in turn and lets go at the last.
    void carry(widgets::CardDragSource* source, const std::vector<QPoint>& path) {
        QWidget* w = source->child();
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
        // A small move first turns the press into a drag; the points that follow are then moves of
        // a card already being carried.
        QTest::mouseMove(w, QPoint(14, 10));
        for (const QPoint& p : path) QTest::mouseMove(w, p);
        QTest::mouseRelease(w, Qt::LeftButton, {}, path.back());
        drainEvents();
    }
};

TEST(DeckGrid, DraggingACardPastItsNeighbourArrangesTheDeck) {
    // Only a and c front, with b between them in the new order, so the test can tell the deck's
    // order from that of the fronting cards.
    GridBench bench({"a", "c"});
    widgets::CardDragSource* a = bench.grid->sourceOf("a");
    QTest::mousePress(a->child(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(a->child(), QPoint(14, 10));
    // 0.8 of the width is in b's right half, so the carried a goes after b. Counted without a, b
    // is at 0, which gives index 1 and the order b, a, c.
    QTest::mouseMove(a->child(), bench.at(a->child(), "b", {0.8, 0.5}));
    EXPECT_EQ(bench.host.layer().label(), QStringLiteral("Arrange"));
    EXPECT_EQ(bench.grid->currentPreview(), (Ids{"b", "a", "c"}));
    // The zone must exist before its shape is read on the next line.
    ASSERT_TRUE(bench.host.layer().activeZone());
    EXPECT_EQ(bench.host.layer().activeZone()->shape, widgets::VerbShape::Gap);
    // The point is worked out again because the preview has by now moved b to the first slot and a
    // to the second.
    QTest::mouseRelease(a->child(), Qt::LeftButton, {}, bench.at(a->child(), "b", {0.8, 0.5}));
    drainEvents();

    ASSERT_EQ(bench.calls.rankWrites.size(), 1u);
    EXPECT_EQ(bench.calls.rankWrites[0].first, "a");
    // The visible order b, a, c is laid into the full order h1, a, b, c; the hidden h1 keeps the
    // front place.
    EXPECT_EQ(bench.calls.rankWrites[0].second, (Ids{"h1", "b", "a", "c"}));
    EXPECT_EQ(bench.calls.customOrderSwitches, 1);
    // The new order b, a, c reduced to the fronting cards is a, c; b is left out.
    EXPECT_EQ(bench.calls.coFronterOrders, (std::vector<Ids>{{"a", "c"}}));
    EXPECT_FALSE(bench.grid->hoveredId());
}

// A card pushed from the end of one row to the start of the next comes in from the side of its
// new place and fades in; the cards that stay in their row slide along it.
TEST(DeckGrid, ACardPushedToTheNextRowHopsInFromTheSide) {
    GridBench bench;
    std::vector<graph::Member> members;
    // Eight cards are more than the five that fit in a row at this width, so there is a second row
    // to be pushed into.
    for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "h"}) members.push_back(member(id));
    bench.grid->setCards(members, {});
    drainEvents();
    // The last card of the first row: the next card starts a row lower.
    std::string rowEnd;
    // Finds the row end from the actual positions, so the test does not depend on a fixed number
    // of columns.
    for (size_t i = 0; i + 1 < members.size(); ++i) {
        if (bench.grid->targetOf(members[i + 1].id)->y() >
            bench.grid->targetOf(members[i].id)->y()) {
            rowEnd = members[i].id;
            break;
        }
    }
    ASSERT_FALSE(rowEnd.empty());
    // Motion is turned on only now, after the first layout has settled, so the insertion below is
    // the one change that animates.
    widgets::lookNotifier().setReducedMotion(false);
    // A card put in front moves every other card on by one place, which sends the last card of the
    // first row to the start of the second.
    members.insert(members.begin(), member("new"));
    bench.grid->setCards(members, {});
    widgets::CardDropTarget* hopping = bench.grid->targetOf(rowEnd);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(hopping->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    // Read directly after setCards with no events drained, while the fade has hardly begun. The
    // small allowance covers time that passes before the check.
    EXPECT_LT(fade->opacity(), 0.05);
    // The height is already that of the new row, because a hop starts beside its destination and
    // moves only sideways.
    EXPECT_GT(hopping->y(), bench.grid->targetOf("new")->y());
    // It starts left of the first cell of its new row, at most 140 away.
    EXPECT_LT(hopping->x(), bench.grid->targetOf("new")->x());
    EXPECT_GE(hopping->x(), bench.grid->targetOf("new")->x() - 140);
    // A card that stays in its row has no fade.
    EXPECT_EQ(bench.grid->targetOf("a")->graphicsEffect(), nullptr);

    // Stepped by hand: the fade is whole once the spring has covered 55 % of the way, well before
    // the move ends; the slide overshoots its place a little and settles exactly on it.
    auto* appear = fade->findChild<QPropertyAnimation*>();
    ASSERT_NE(appear, nullptr);
    QPropertyAnimation* slide = nullptr;
    // Looks at direct children only, so animations that belong to objects deeper in the card are
    // left out, and then picks the one that moves the position.
    for (auto* a : hopping->findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly)) {
        if (a->propertyName() == "pos") slide = a;
    }
    ASSERT_NE(slide, nullptr);
    const QPoint end = slide->endValue().toPoint();
    // Paused so that real time no longer drives them; from here setCurrentTime alone decides how
    // far each has come.
    appear->pause();
    slide->pause();
    appear->setCurrentTime(20);
    EXPECT_GT(fade->opacity(), 0.05);
    EXPECT_LT(fade->opacity(), 1.0);
    appear->setCurrentTime(60);
    EXPECT_DOUBLE_EQ(fade->opacity(), 1.0);
    // Close to the peak of the spring. The card comes from the left, so the overshoot lies to the
    // right of its end. A hop covers at most 140 and the overshoot stays below 2 %, so 140 × 0.02
    // = 2.8 keeps it within 3 pixels.
    slide->setCurrentTime(142);
    EXPECT_GT(hopping->x(), end.x());
    EXPECT_LE(hopping->x(), end.x() + 3);
    slide->setCurrentTime(kSlotSlideMs);
    EXPECT_EQ(hopping->pos(), end);
}

// The carried card's own slot names no new index, so the order stays as it was. The drop must then
// skip the switch to the custom order as well as the write.
TEST(DeckGrid, DroppingACardBackInItsPlaceWritesNothing) {
    GridBench bench;
    widgets::CardDragSource* a = bench.grid->sourceOf("a");
    bench.carry(a, {bench.at(a->child(), "a", {0.3, 0.5})});
    EXPECT_TRUE(bench.calls.rankWrites.empty());
    EXPECT_EQ(bench.calls.customOrderSwitches, 0);
}

// The lock guards the order of the deck, and taking a card off the front does not change that
// order.
TEST(DeckGrid, AFrontCardDroppedOnTheDeckIsUnfrontedEvenWhileLocked) {
    GridBench bench;
    bench.locked = true;
    bench.carry(bench.frontCard, {bench.at(bench.frontCard->child(), "b", {0.5, 0.5})});
    EXPECT_EQ(bench.calls.unfronted, Ids{"f1"});
    EXPECT_TRUE(bench.calls.rankWrites.empty());
}

TEST(DeckGrid, ALockedOrderRefusesDeckCards) {
    GridBench bench;
    bench.locked = true;
    widgets::CardDragSource* a = bench.grid->sourceOf("a");
    QTest::mousePress(a->child(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(a->child(), QPoint(14, 10));
    QTest::mouseMove(a->child(), bench.at(a->child(), "c", {0.8, 0.5}));
    // The refusal shows before the release: with no active zone the drop has nowhere to go, and
    // the order is not written.
    EXPECT_FALSE(bench.host.layer().activeZone());
    QTest::mouseRelease(a->child(), Qt::LeftButton, {}, bench.at(a->child(), "c", {0.8, 0.5}));
    drainEvents();
    EXPECT_TRUE(bench.calls.rankWrites.empty());
    EXPECT_EQ(bench.grid->menuEntries("a").size(), 1u) << "only Park while locked";
}

TEST(DeckGrid, LeavingTheGridClearsTheHoverAfter90Ms) {
    GridBench bench;
    widgets::CardDragSource* a = bench.grid->sourceOf("a");
    QTest::mousePress(a->child(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(a->child(), QPoint(14, 10));
    QTest::mouseMove(a->child(), bench.at(a->child(), "c", {0.8, 0.5}));
    ASSERT_TRUE(bench.grid->hoveredId());
    // The point (200, 450) is below the grid, which ends at 300, and below the front card, which
    // ends at 420, so the pointer is over neither.
    QTest::mouseMove(a->child(),
                     a->child()->mapFromGlobal(bench.host.mapToGlobal(QPoint(200, 450))));
    // 89 ms and then 1 more check the limit from both sides: the hover still stands just before 90
    // ms and is gone exactly at 90.
    bench.clock.advance(89);
    EXPECT_TRUE(bench.grid->hoveredId());
    bench.clock.advance(1);
    EXPECT_FALSE(bench.grid->hoveredId());
    EXPECT_EQ(bench.grid->currentPreview(), (Ids{"a", "b", "c"}));
    // The card is still being carried although the hover is gone, so the release ends the drag
    // before the bench is destroyed.
    QTest::mouseRelease(a->child(), Qt::LeftButton, {}, QPoint(0, 0));
}

TEST(DeckGrid, ACardCarriedOntoTheParkPocketIsParked) {
    GridBench bench;
    widgets::CardDragSource* b = bench.grid->sourceOf("b");
    QTest::mousePress(b->child(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(b->child(), QPoint(14, 10));
    auto* pocket = bench.host.findChild<ParkPocket*>();
    ASSERT_NE(pocket, nullptr);
    // The pocket is asked only once the drag has begun; after the drop at the end it must refuse
    // again.
    ASSERT_TRUE(pocket->canPark());
    // The centre of the box is in the pocket's coordinates and goes by way of the screen into
    // those of the dragged card, which receives the mouse events.
    const QPoint inPocket =
        b->child()->mapFromGlobal(pocket->mapToGlobal(pocket->restingBox().center().toPoint()));
    QTest::mouseMove(b->child(), inPocket);
    EXPECT_EQ(bench.host.layer().label(), QStringLiteral("Park"));
    QTest::mouseRelease(b->child(), Qt::LeftButton, {}, inPocket);
    drainEvents();
    EXPECT_EQ(bench.calls.parked, Ids{"b"});
    EXPECT_FALSE(pocket->canPark());
}

TEST(DeckGrid, MenuArrangesByOnePlace) {
    GridBench bench;
    // The first card cannot go further up, so the move yields no order and nothing is written. The
    // task is run to its end here, so no event drain is needed before looking.
    tambrel::testing::runTask(bench.grid->moveCardBy("a", -1));
    EXPECT_TRUE(bench.calls.rankWrites.empty());
    // The visible order becomes a, c, b, and the write carries it with h1 still in front.
    tambrel::testing::runTask(bench.grid->moveCardBy("b", +1));
    ASSERT_EQ(bench.calls.rankWrites.size(), 1u);
    EXPECT_EQ(bench.calls.rankWrites[0].second, (Ids{"h1", "a", "c", "b"}));
}

TEST(DeckGrid, TheLegacyOrderIsClearedOnlyAfterARebalance) {
    for (const bool rebalances : {false, true}) {
        // A new bench for each value, so the counts start at zero and one round cannot affect the
        // other.
        GridBench bench;
        bench.rebalances = rebalances;
        tambrel::testing::runTask(bench.grid->moveCardBy("a", +1));
        ASSERT_EQ(bench.calls.rankWrites.size(), 1u);
        EXPECT_EQ(bench.calls.legacyClears, rebalances ? 1 : 0) << "rebalanced: " << rebalances;
    }
}

TEST(DeckGrid, AnArrangementStopsWhenTheGridGoesDuringItsWait) {
    GridBench bench;
    // Shows that the coroutine really went on after its wait. Without it, an empty write log could
    // just mean that it never woke up.
    bool released = false;
    std::function<void()> resume;
    // The member list arrives only when the test says so.
    struct Gate {
        std::function<void()>* resume;
        // Never ready, so the coroutine stops at the gate each time and stays there until the
        // stored function is called.
        bool await_ready() const noexcept { return false; }
        // Keeps the coroutine's handle in the test's own function, so the test can run the rest of
        // it when it chooses.
        void await_suspend(std::coroutine_handle<> h) {
            *resume = [h] { h.resume(); };
        }
        void await_resume() const noexcept {}
    };
    DeckGridActions actions;
    Calls calls;
    actions.fullOrder = [&resume, &released]() -> QCoro::Task<Ids> {
        co_await Gate{&resume};
        released = true;
        co_return Ids{"a", "b"};
    };
    actions.writeRanks = [&calls](std::string moved, Ids order) -> QCoro::Task<bool> {
        calls.rankWrites.emplace_back(moved, order);
        co_return false;
    };
    // A second grid, apart from the one in the bench, so that it can be deleted by hand in
    // mid-wait.
    auto* grid = new DeckGrid({}, std::move(actions), {}, bench.clock, bench.page);
    grid->setCards({member("a"), member("b")}, {});
    // Runs as far as the gate and then comes back, leaving the arrangement waiting for the member
    // list.
    startDetached(grid->applyDeckOrder("b", {"b", "a"}), "test", "arrange");
    delete grid;
    // Proves that the arrangement had reached its wait when the grid was deleted; calling an empty
    // function would throw.
    ASSERT_TRUE(resume);
    resume();
    EXPECT_TRUE(released);
    // The order was ready after the wait, but with its grid gone the arrangement must end without
    // writing it.
    EXPECT_TRUE(calls.rankWrites.empty());
}

TEST(DeckGrid, AFailedPasteIsReportedByItsTitle) {
    GridBench bench;
    bench.pasteResult = PasteResult::SourceMissing;
    widgets::CardDropTarget* target = bench.grid->targetOf("b");
    // The parked item carries no card reference, so the title in the message has to come from the
    // item's details, found by "item1".
    const widgets::Carried parked{
        .kind = widgets::CarryKind::Card,
        .card = widgets::CarriedCard::parked("item1", std::nullopt, "other"),
        .containerId = {},
        .action = std::nullopt};
    // Talks to the layer directly, as the bench has no drag source for parked cards. The positions
    // are screen coordinates.
    bench.host.layer().startDrag(parked, target->mapToGlobal(QPoint(5, 5)));
    bench.host.layer().dragMoved(target->mapToGlobal(QPoint(5, 5)));
    // The item is marked as cut and parked from "other" rather than the viewed "mine", so the
    // label offers a move.
    EXPECT_EQ(bench.host.layer().label(), QStringLiteral("Move here"));
    EXPECT_TRUE(bench.host.layer().dragReleased(target->mapToGlobal(QPoint(5, 5))));
    drainEvents();
    EXPECT_EQ(bench.calls.pasted, Ids{"item1"});
    EXPECT_EQ(bench.calls.snacks,
              std::vector<QString>{"Ash is no longer in the system it was parked from."});
}

TEST(DeckGrid, ATouchInTheCentreZonePicksUpSidewaysAtOnce) {
    GridBench bench;
    bench.grid->setDragSettings(
        {.pickupDelayMs = 500, .draggingEnabled = true, .sidewaysInstantPickup = true});
    bench.grid->setGrabZones({.handle = false, .center = true, .alwaysShown = false});
    widgets::CardDragSource* a = bench.grid->sourceOf("a");
    QWidget* card = a->child();
    const QPoint centre = card->rect().center();
    // Set before each press, because the simulated mouse press is to be treated as a touch. The
    // test sets it again for its second press.
    a->setNextPointerKind(widgets::PointerKind::Touch);
    QTest::mousePress(card, Qt::LeftButton, {}, centre);
    // 30 across and 2 down is clearly sideways. No time is waited, so a pick-up here cannot come
    // from the 500 ms delay.
    QTest::mouseMove(card, centre + QPoint(30, 2));
    EXPECT_TRUE(a->isDragging());
    QTest::mouseRelease(card, Qt::LeftButton, {}, centre + QPoint(30, 2));
    drainEvents();

    // Outside the zone the press must be held: a quick swipe is no pick-up.
    a->setNextPointerKind(widgets::PointerKind::Touch);
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseMove(card, QPoint(40, 6));
    EXPECT_FALSE(a->isDragging());
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(40, 6));

    auto* zones = card->findChild<DeckCardGrabZones*>();
    ASSERT_NE(zones, nullptr);
    // Calls the zones directly: a touch outside them makes them active, and a movement of 19 is
    // already enough to end that.
    zones->pointerDown(widgets::PointerKind::Touch, QPointF(4, 4));
    EXPECT_TRUE(zones->areActive());
    zones->pointerMoved(19);
    EXPECT_FALSE(zones->areActive());
}

TEST(DeckGrid, TheSmallestCardsHaveNoGrabZones) {
    GridBench bench;
    bench.grid->setCardSize(CardSize::Chibi);
    // Everything is switched on, even the setting that keeps zones shown, so only the card size
    // can be the reason that there are none.
    bench.grid->setGrabZones({.handle = true, .center = true, .alwaysShown = true});
    EXPECT_EQ(bench.grid->sourceOf("a")->child()->findChild<DeckCardGrabZones*>(), nullptr);
}

// A long deck in a scroll area under a layer host: 300 members m0 .. m299 as list rows (one
// column, 76 high), 400 high, so about five rows show at a time. The cards are member cards
// showing the fronting and staged flags the test keeps.
struct ScrolledBench {
    tambrel::testing::FakeClock clock;
    widgets::DropZoneLayerHost host;
    QScrollArea* area = new QScrollArea;
    DeckGrid* grid = nullptr;
    // Both sets are read by the card factory when a card is made. A change reaches a card on show
    // only when the grid is given its cards again.
    std::set<std::string> fronting;
    std::set<std::string> staged;
    std::vector<std::pair<std::string, Ids>> rankWrites;
    // Counts the calls of the card factory; a card that is brought back for reuse does not raise
    // it.
    int made = 0;

    // Makes new records on each call, so two calls give equal ids but different lists, a
    // difference that decides whether cards are kept.
    static std::vector<graph::Member> members(size_t count) {
        std::vector<graph::Member> out;
        for (size_t i = 0; i < count; ++i) out.push_back(member("m" + std::to_string(i)));
        return out;
    }

    ScrolledBench() {
        widgets::lookNotifier().setReducedMotion(true);
        host.resize(640, 400);
        host.setContent(area);
        // The grid takes the width of the viewport, while its own height, that of all the rows,
        // gives the scroll bar its range.
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        DeckGridActions actions;
        actions.viewedSystemKey = [] { return std::optional<std::string>("mine"); };
        actions.fullOrder = []() -> QCoro::Task<Ids> {
            Ids all;
            for (const auto& m : members(300)) all.push_back(m.id);
            co_return all;
        };
        actions.writeRanks = [this](std::string moved, Ids order) -> QCoro::Task<bool> {
            rankWrites.emplace_back(moved, order);
            co_return false;
        };
        grid = new DeckGrid(
            [this](const QString& id, CardSize size) {
                ++made;
                MemberCardOptions options;
                options.flags.fronting = fronting.contains(id.toStdString());
                options.flags.staged = staged.contains(id.toStdString());
                return new MemberCardView(member(id.toStdString()), size, std::move(options));
            },
            std::move(actions), widgets::DragSettings{}, clock);
        grid->setCardSize(CardSize::List);
        area->setWidget(grid);
        grid->setCards(members(300), fronting);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        // The cards in the margin around the view are built a little after those on show, so the
        // queue is emptied before a test counts them.
        drainEvents();
    }
    ~ScrolledBench() { widgets::lookNotifier().setReducedMotion(false); }

    // Lets the margin be built as well; a test that wants the state right after the scroll sets
    // the bar itself.
    void scrollTo(int y) {
        area->verticalScrollBar()->setValue(y);
        drainEvents();
    }

    // The member whose card is under a point of the viewport.
    std::string idAt(QPoint inViewport) const {
        const QPoint inGrid = grid->mapFrom(area->viewport(), inViewport);
        for (const std::string& id : grid->builtIds()) {
            if (grid->targetOf(id)->geometry().contains(inGrid)) return id;
        }
        return {};
    }

    // The cast holds because this bench's factory makes nothing but member cards. The card must be
    // built, and the reference is good only as long as that widget exists.
    const CardFlags& flagsOf(const std::string& id) const {
        return static_cast<MemberCardView*>(grid->sourceOf(id)->child())->options().flags;
    }
};

// Turns "m120" into 120; the ids of this bench equal their places in the full list.
size_t indexOf(const std::string& id) { return std::stoul(id.substr(1)); }

TEST(VirtualDeckGrid, BuildsOnlyTheCardsInAndNearTheView) {
    ScrolledBench bench;
    const Ids built = bench.grid->builtIds();
    ASSERT_FALSE(built.empty());
    // About five rows show; with the margin above and below, far fewer than 300 exist.
    EXPECT_LT(built.size(), 20u);
    EXPECT_EQ(built.front(), "m0");
    // The ids run on without a gap from m0, so no card in the middle of the view was skipped.
    for (size_t i = 0; i < built.size(); ++i) EXPECT_EQ(built[i], "m" + std::to_string(i));
    // No card widget exists in the grid besides those it reports as built.
    EXPECT_EQ(bench.grid->findChildren<MemberCardView*>().size(), built.size());
    EXPECT_EQ(bench.grid->targetOf("m150"), nullptr);
    // The grid is still as tall as every card, so the scroll bar reaches them all.
    EXPECT_EQ(bench.grid->height(), 300 * 76);
}

TEST(VirtualDeckGrid, ScrollingBuildsTheCardsThatComeIntoView) {
    ScrolledBench bench;
    struct Case {
        int scroll;
        std::string top;
    };
    // Each stop shows the row at that height at the top of the viewport; stops go down, up and
    // to the very end.
    for (const Case& c : {Case{76 * 120, "m120"}, Case{76 * 40 + 30, "m40"}, Case{76 * 290, "m290"},
                          Case{0, "m0"}}) {
        bench.scrollTo(c.scroll);
        // A scroll to 76 × 40 + 30 = 3070 cuts 30 pixels off row 40, which starts at 3040, so a
        // point 5 down is 35 into that row and still on m40.
        EXPECT_EQ(bench.idAt(QPoint(20, 5)), c.top) << "scrolled to " << c.scroll;
        const Ids built = bench.grid->builtIds();
        ASSERT_FALSE(built.empty());
        // The built cards are one run around the view, each at its own place.
        for (const std::string& id : built) {
            // The numbers are unsigned. Taking off the smaller of the index and 10 keeps the lower
            // bound at 0 for m0, where a plain - 10 would wrap to a huge value.
            EXPECT_LE(indexOf(c.top) - std::min<size_t>(indexOf(c.top), 10), indexOf(id));
            EXPECT_LE(indexOf(id), indexOf(c.top) + 12);
            EXPECT_EQ(bench.grid->targetOf(id)->geometry(),
                      cardAreaOf(*bench.grid->slotOf(id), CardSize::List).toRect());
            EXPECT_TRUE(bench.grid->targetOf(id)->isVisible());
        }
        // Every card whose slot shows in the viewport is built.
        const QRect shown = bench.grid->shownArea();
        EXPECT_EQ(shown.height(), bench.area->viewport()->height());
        for (const auto& m : ScrolledBench::members(300)) {
            // Slots are known for all 300 members, built or not, which is why each can be read and
            // compared with the view.
            if (!bench.grid->slotOf(m.id)->intersects(shown)) continue;
            EXPECT_NE(bench.grid->targetOf(m.id), nullptr) << m.id;
        }
    }
}

TEST(VirtualDeckGrid, ACardScrolledAwayAndBackShowsItsState) {
    ScrolledBench bench;
    bench.fronting = {"m2"};
    bench.staged = {"m3"};
    // The sets were filled after the bench had built its first cards, so the cards are given again
    // to show the new marks.
    bench.grid->setCards(ScrolledBench::members(300), bench.fronting);
    EXPECT_TRUE(bench.flagsOf("m2").fronting);
    EXPECT_TRUE(bench.flagsOf("m3").staged);

    // Away and back: the card set aside comes back as it was.
    bench.scrollTo(76 * 100);
    // A card set aside no longer counts as built, so asking for its target gives null.
    EXPECT_EQ(bench.grid->targetOf("m2"), nullptr);
    bench.scrollTo(0);
    EXPECT_TRUE(bench.flagsOf("m2").fronting);
    EXPECT_FALSE(bench.flagsOf("m2").staged);
    EXPECT_TRUE(bench.flagsOf("m3").staged);

    // The state changes while the card is away: it comes back with the new state.
    bench.scrollTo(76 * 200);
    bench.fronting = {"m3"};
    bench.staged = {};
    // Neither m2 nor m3 is near the view at this moment. The new marks have to reach them when
    // they come back, or a reused card would show its old state.
    bench.grid->setCards(ScrolledBench::members(300), bench.fronting);
    bench.scrollTo(0);
    EXPECT_FALSE(bench.flagsOf("m2").fronting);
    EXPECT_TRUE(bench.flagsOf("m3").fronting);
    EXPECT_FALSE(bench.flagsOf("m3").staged);

    // And a card in view follows a new list at once.
    bench.staged = {"m1"};
    bench.grid->setCards(ScrolledBench::members(300), bench.fronting);
    EXPECT_TRUE(bench.flagsOf("m1").staged);
}

// A keystroke in the search gives the grid another cut of the list it holds: the cards of
// members still shown keep their widgets (a new card for each would be widget work on every
// keystroke), save those whose marks changed; a new list makes every card anew.
TEST(VirtualDeckGrid, AnotherCutOfTheSameListKeepsTheCardsStillShown) {
    ScrolledBench bench;
    // The same list object is passed again further down, and only the indexes differ. That is what
    // tells another cut from a new list.
    const graph::SharedMembers list(ScrolledBench::members(300));
    std::vector<uint32_t> all(300);
    for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    bench.grid->setCards(list, all, {});
    drainEvents();
    // Gives null for a member whose card is not built, so the checks can tell a missing card from
    // a replaced one.
    const auto cardOf = [&](const std::string& id) -> QWidget* {
        widgets::CardDragSource* source = bench.grid->sourceOf(id);
        return source ? source->child() : nullptr;
    };
    // These pointers turn null when their card is deleted. With plain pointers, a new card placed
    // at the old address could pass for the kept one.
    std::map<std::string, QPointer<QWidget>> before;
    for (const char* id : {"m0", "m2", "m4", "m6"}) before[id] = cardOf(id);
    ASSERT_NE(before["m6"], nullptr);

    // The even members; m4 now fronts and m6's staged mark changed.
    std::vector<uint32_t> even;
    for (uint32_t i = 0; i < all.size(); i += 2) even.push_back(i);
    bench.fronting = {"m4"};
    bench.staged = {"m6"};
    // The last argument names members with changed marks the grid cannot see for itself, here the
    // staged m6. The change to m4 comes with the fronting set and need not be named.
    bench.grid->setCards(list, even, bench.fronting, {"m6"});
    drainEvents();
    EXPECT_EQ(bench.grid->targetOf("m1"), nullptr);
    EXPECT_EQ(bench.grid->visibleIds()[1], "m2");
    struct Case {
        std::string id;
        bool kept;
    };
    for (const Case& c :
         {Case{"m0", true}, Case{"m2", true}, Case{"m4", false}, Case{"m6", false}}) {
        ASSERT_NE(cardOf(c.id), nullptr) << c.id;
        // If the old card was deleted its pointer is null, and as the current card was just
        // checked to exist, the two then differ.
        EXPECT_EQ(cardOf(c.id) == before[c.id].data(), c.kept) << c.id;
        // Every card stands in its new place.
        EXPECT_EQ(bench.grid->targetOf(c.id)->geometry(),
                  cardAreaOf(*bench.grid->slotOf(c.id), CardSize::List).toRect())
            << c.id;
    }
    EXPECT_TRUE(bench.flagsOf("m4").fronting);
    EXPECT_TRUE(bench.flagsOf("m6").staged);
    EXPECT_FALSE(bench.flagsOf("m2").fronting);

    // Back to the whole list: the odd members come back, the even keep their cards.
    const QPointer<QWidget> m2 = cardOf("m2");
    bench.grid->setCards(list, all, bench.fronting);
    drainEvents();
    EXPECT_EQ(cardOf("m2"), m2.data());
    ASSERT_NE(cardOf("m1"), nullptr);
    EXPECT_EQ(bench.grid->visibleIds().size(), 300u);

    // A new list (the members' records changed) makes each card anew.
    bench.grid->setCards(graph::SharedMembers(ScrolledBench::members(300)), all, bench.fronting);
    drainEvents();
    ASSERT_NE(cardOf("m2"), nullptr);
    EXPECT_NE(cardOf("m2"), m2.data());
}

TEST(VirtualDeckGrid, TheMarginAroundTheViewIsBuiltRightAfterTheScroll) {
    ScrolledBench bench;
    // Sets the bar directly and leaves the queue alone, so the state between the scroll and the
    // later work can be seen.
    bench.area->verticalScrollBar()->setValue(76 * 100);
    // At once: what shows, and nothing of the margin below it yet.
    const QRect shown = bench.grid->shownArea();
    std::string belowView;
    for (const auto& m : ScrolledBench::members(300)) {
        const QRectF slot = *bench.grid->slotOf(m.id);
        if (slot.intersects(shown)) {
            EXPECT_NE(bench.grid->targetOf(m.id), nullptr) << m.id;
        }
        // Takes the first slot that lies wholly below the view. The bottom of an integer rectangle
        // is its last row of pixels, so the edge is one further down.
        if (belowView.empty() && slot.top() > shown.bottom() + 1) belowView = m.id;
    }
    ASSERT_FALSE(belowView.empty());
    EXPECT_EQ(bench.grid->targetOf(belowView), nullptr);
    drainEvents();
    EXPECT_NE(bench.grid->targetOf(belowView), nullptr);
}

TEST(VirtualDeckGrid, ScrollingBackAndForthReusesTheCardsSetAside) {
    ScrolledBench bench;
    // One trip there and back first, so that the cards needed at both stops have been made before
    // the count is taken. The three trips that follow must then make none.
    bench.scrollTo(76 * 30);
    bench.scrollTo(0);
    const int made = bench.made;
    for (int i = 0; i < 3; ++i) {
        bench.scrollTo(76 * 30);
        bench.scrollTo(0);
    }
    EXPECT_EQ(bench.made, made);
}

TEST(VirtualDeckGrid, ACardScrolledIntoViewCanBeDraggedToArrange) {
    ScrolledBench bench;
    bench.scrollTo(76 * 150);
    const std::string first = bench.idAt(QPoint(20, 10));
    const std::string next = bench.idAt(QPoint(20, 10 + 76));
    ASSERT_EQ(first, "m150");
    ASSERT_EQ(next, "m151");
    widgets::CardDragSource* source = bench.grid->sourceOf(first);
    QWidget* card = source->child();
    // Works the point out anew at each call, because the preview moves the rows between the drag
    // and the release.
    const auto below = [&](double share) {
        widgets::CardDropTarget* t = bench.grid->targetOf(next);
        return card->mapFromGlobal(
            t->mapToGlobal(QPoint(20, static_cast<int>(t->height() * share))));
    };
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(card, QPoint(14, 10));
    ASSERT_TRUE(source->isDragging());
    // List rows split by height, so 0.8 is in the lower half of m151 and puts m150 after it.
    QTest::mouseMove(card, below(0.8));
    EXPECT_EQ(bench.host.layer().label(), QStringLiteral("Arrange"));
    QTest::mouseRelease(card, Qt::LeftButton, {}, below(0.8));
    drainEvents();
    ASSERT_EQ(bench.rankWrites.size(), 1u);
    EXPECT_EQ(bench.rankWrites[0].first, "m150");
    const Ids& order = bench.rankWrites[0].second;
    // The written order covers the whole list, so the two rows are found at their full places, 150
    // and 151, now swapped.
    EXPECT_EQ(order[150], "m151");
    EXPECT_EQ(order[151], "m150");
}

TEST(VirtualDeckGrid, TheCarriedCardStaysBuiltWhenScrolledAway) {
    ScrolledBench bench;
    widgets::CardDragSource* source = bench.grid->sourceOf("m1");
    QTest::mousePress(source->child(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(source->child(), QPoint(14, 10));
    ASSERT_TRUE(source->isDragging());
    bench.scrollTo(76 * 200);
    // It must be the very same source and not a new one for m1, since the running drag belongs to
    // this object.
    EXPECT_EQ(bench.grid->sourceOf("m1"), source);
    EXPECT_TRUE(source->isDragging());
    bench.grid->sourceOf("m1")->cancelDrag();
    drainEvents();
    QTest::mouseRelease(source->child(), Qt::LeftButton, {}, QPoint(14, 10));
}

TEST(VirtualDeckGrid, TheFocusedCardIsBuiltAndBroughtIntoView) {
    ScrolledBench bench;
    bench.grid->setFocusedIndex(180);
    drainEvents();
    ASSERT_NE(bench.grid->targetOf("m180"), nullptr);
    const QRect shown = bench.grid->shownArea();
    // The whole card has to be in view, not just an edge of it.
    EXPECT_TRUE(shown.contains(bench.grid->targetOf("m180")->geometry()));
    EXPECT_EQ(bench.grid->targetOf("m0"), nullptr);
}

TEST(DeckCardGrabZones, FadeInOverTheirTimeWhileAHighlightChangesAtOnceWithReducedMotion) {
    widgets::lookNotifier().setReducedMotion(true);
    QWidget card;
    card.resize(200, 300);
    // The card owns the zones as their parent, so they go with it at the end of the test.
    auto* zones = new DeckCardGrabZones(&card, widgets::grabZonesFor(true, true, false),
                                        QColor(Qt::red), true, false);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    EXPECT_EQ(zones->opacity(), 0);
    // With reduced motion the emphasis jumps straight to 1, with no wait before the check, and
    // only for the handle.
    zones->setHighlighted(true, false);
    EXPECT_EQ(zones->handleEmphasis(), 1);
    EXPECT_EQ(zones->centerEmphasis(), 0);
    // A touch outside the zones reveals them: they fade in rather than appear.
    zones->pointerDown(widgets::PointerKind::Touch, QPointF(4, 4));
    EXPECT_TRUE(zones->areActive());
    EXPECT_LT(zones->opacity(), 1);
    // The fade keeps its own duration in spite of reduced motion, so the test waits in real time,
    // up to three seconds, until it reaches exactly 1.
    EXPECT_TRUE(QTest::qWaitFor([&] { return zones->opacity() == 1; }, 3000));
    zones->pointerUp();
    EXPECT_FALSE(zones->areActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return zones->opacity() == 0; }, 3000));
    widgets::lookNotifier().setReducedMotion(false);
}

TEST(EmptyDeck, TakesFrontCardsAndTellsSearchFromEmpty) {
    std::vector<std::string> unfronted;
    // The two words are the user's terms for a member; the headline, the line and the button below
    // are built from them.
    EmptyDeckDropTarget empty({.memberLower = "member", .membersLower = "members"},
                              [&](const widgets::CarriedCard& c) { unfronted.push_back(c.ref.id); },
                              {});
    const auto carried = [](graph::CardKind kind) {
        return widgets::Carried{.kind = widgets::CarryKind::Card,
                                .card = widgets::CarriedCard::front(kind, "x"),
                                .containerId = {},
                                .action = std::nullopt};
    };
    EXPECT_TRUE(emptyDeckAccepts(carried(graph::CardKind::Member)));
    EXPECT_TRUE(emptyDeckAccepts(carried(graph::CardKind::CustomFront)));
    EXPECT_FALSE(emptyDeckAccepts(carried(graph::CardKind::Tag)));
    // A child widget counts as visible only while its window is shown, so the visibility checks
    // further down depend on this.
    empty.show();
    EXPECT_EQ(empty.headline()->text(), "No members yet");
    EXPECT_EQ(empty.line()->text(), "Add your first member to begin the deck.");
    EXPECT_EQ(empty.newButton()->text(), "New member");
    // Under a search the missing cards are only filtered out, so the button and the line that
    // invite a first member are hidden.
    empty.setSearchText("zz");
    EXPECT_EQ(empty.headline()->text(), "No matches");
    EXPECT_FALSE(empty.newButton()->isVisible());
    EXPECT_FALSE(empty.line()->isVisible());
    ASSERT_TRUE(empty.dragEnter(carried(graph::CardKind::Member)));
    empty.resize(300, 300);
    // While a front card hovers, the empty deck says what a drop does.
    empty.setSearchText(QString());
    empty.dragMove(carried(graph::CardKind::Member), empty.mapToGlobal(QPointF(10, 10)));
    ASSERT_TRUE(empty.hover().has_value());
    EXPECT_EQ(empty.headline()->text(), "Drop to unfront");
    EXPECT_EQ(empty.line()->text(), "Releases this card from the front zone.");
    EXPECT_FALSE(empty.newButton()->isVisible());
    // The drop hands over the card and also ends the hover, so the texts for the empty deck and
    // the button come back.
    empty.dragDrop(carried(graph::CardKind::Member), empty.mapToGlobal(QPointF(10, 10)));
    EXPECT_EQ(unfronted, std::vector<std::string>{"x"});
    EXPECT_EQ(empty.headline()->text(), "No members yet");
    EXPECT_TRUE(empty.newButton()->isVisible());
}

// The empty deck's mark invites a new card; while a front card hovers it points down to the drop.
TEST(EmptyDeck, ItsMarkIsAPersonToAddUntilACardHovers) {
    EmptyDeckDropTarget empty({.memberLower = "member", .membersLower = "members"}, {}, {});
    empty.resize(300, 300);
    empty.show();
    auto* mark = empty.findChild<QLabel*>(QStringLiteral("emptyDeckIcon"));
    ASSERT_NE(mark, nullptr);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // A label knows nothing of which icon it shows, so the pictures are compared. Kind, colour and
    // size must all match: 44 at rest, and 32 while a card hovers.
    EXPECT_EQ(
        mark->pixmap().toImage(),
        widgets::iconPixmap(widgets::IconKind::PersonAdd, widgets::toQColor(look.textTertiary), 44)
            .toImage());
    const widgets::Carried front{.kind = widgets::CarryKind::Card,
                                 .card = widgets::CarriedCard::front(graph::CardKind::Member, "x"),
                                 .containerId = {},
                                 .action = std::nullopt};
    ASSERT_TRUE(empty.dragEnter(front));
    empty.dragMove(front, empty.mapToGlobal(QPointF(10, 10)));
    ASSERT_TRUE(empty.hover().has_value());
    EXPECT_EQ(mark->pixmap().toImage(), widgets::iconPixmap(widgets::IconKind::ArrowDownward,
                                                            widgets::toQColor(look.accent), 32)
                                            .toImage());
}

// A grid that goes (a new workspace replacing the old) leaves its members to be freed away from
// the window's thread, once its cards are gone; a grid's own copy is the last one here.
TEST(DeckGrid, AGridThatGoesFreesItsMembersOffTheWindowsThread) {
    // Atomic because the deleter may run on a pool thread while the test belongs to the window's
    // thread.
    std::atomic<QThread*> freedOn = nullptr;
    std::atomic<int> freed = 0;
    graph::SharedMembers::Records records;
    for (const char* id : {"a", "b", "c"}) {
        // Each record has its own deleter, which notes the thread it runs on, so the test sees
        // exactly where the last reference was given up.
        records.push_back(std::shared_ptr<const graph::Member>(
            new graph::Member(member(id)), [&](const graph::Member* m) {
                freedOn = QThread::currentThread();
                ++freed;
                delete m;
            }));
    }
    {
        // Declared before the page so that it is destroyed after it, and with it after the grid,
        // which is a child of the page.
        tambrel::testing::FakeClock clock;
        QWidget page;
        auto* grid = new DeckGrid([](const QString& id, CardSize) { return new QLabel(id); }, {},
                                  widgets::DragSettings{}, clock, &page);
        grid->setCardSize(CardSize::Square);
        grid->setGeometry(0, 0, 640, 300);
        // The records are moved in, so the test keeps no reference that would hold the members
        // alive after the grid has gone.
        grid->setCards(graph::SharedMembers(std::move(records)), {0, 1, 2}, {});
        page.show();
        drainEvents();
        // Makes sure that cards were really built, as the members may be freed only once these are
        // gone.
        ASSERT_FALSE(grid->builtIds().empty());
    }
    // The freeing happens in the pool, so it has to finish before the count is read and before the
    // variables the deleters write to go out of scope.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(freed, 3);
    EXPECT_NE(freedOn.load(), QThread::currentThread());
}

}  // namespace
}  // namespace tambrel::deck::ui
