/*
 * Drives a CardDragSource with synthetic mouse events and a fake clock, and checks what reaches
 * the drop target, the menu and the end callback. All tests but the container one use a DragBench,
 * which records drops, menus and ends in vectors. Events are sent to the child, so they reach the
 * source through its event filter. Long presses are made by advancing the clock between events,
 * not by waiting.
 */
#include "widgets/card_drag_source.h"

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <string>
#include <vector>

#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/card_drop_target.h"
#include "widgets/drag_feedback.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"

namespace tambrel::widgets {
namespace {

using tambrel::testing::drainEvents;

// A window with a layer host, one card source at the left and one drop target at the right.
struct DragBench {
    // Declared before the host and so destroyed after it: the source keeps a reference to this
    // clock and cancels its menu timer on it.
    tambrel::testing::FakeClock clock;
    DropZoneLayerHost host;
    QWidget* page = new QWidget;
    CardDragSource* source = nullptr;
    CardDropTarget* target = new CardDropTarget(page);
    std::vector<std::pair<std::string, QString>> drops;  // (carried id, verb)
    std::vector<QPoint> menus;
    std::vector<bool> ends;
    bool accept = true;

    // Payload, menu and dragEnded in `extra` are overwritten by the bench's own; a test can set
    // the rest, such as container or instantTest.
    explicit DragBench(CardDragSource::Options extra = {}, DragSettings settings = {}) {
        host.resize(600, 400);
        host.setContent(page);
        CardDragSource::Options options = std::move(extra);
        options.payload = [] {
            return Carried{.kind = CarryKind::Card,
                           .card = CarriedCard::deckMember("m1"),
                           .containerId = {},
                           .action = std::nullopt};
        };
        options.menu = [this](QPoint p) { menus.push_back(p); };
        options.dragEnded = [this](bool completed) { ends.push_back(completed); };
        source = new CardDragSource(new QLabel(QStringLiteral("card")), std::move(options),
                                    settings, clock, page);
        source->setGeometry(20, 20, 100, 140);
        target->setGeometry(300, 20, 200, 200);
        target->setAccept([this](const Carried&) { return accept; });
        // The verb changes at x = 100: 40 gives Arrange and 150 gives Unfront, so one drag can
        // change it without leaving the target.
        target->setVerbFor([](const Carried&, QPointF local, QSizeF) {
            return DropVerb{
                .label = local.x() < 100 ? QStringLiteral("Arrange") : QStringLiteral("Unfront"),
                .rect = std::nullopt,
                .shape = VerbShape::Fill};
        });
        target->setOnDrop([this](const Carried& c, const DropVerb& verb) {
            drops.emplace_back(c.card.ref.id, verb.label);
        });
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    // Points in the source's coordinates, where the mouse events go.
    QPoint onTarget(QPoint inTarget) const {
        // The child fills the source, so these points hold for it too. Target (150, 50) is (450,
        // 70) on the page and (430, 50) in the source.
        return source->mapFromGlobal(target->mapToGlobal(inTarget));
    }
};

TEST(CardDragSource, MouseDragDeliversTheVerbUnderThePointer) {
    DragBench bench;
    QSignalSpy haptics(&bench.host.layer(), &DropZoneLayer::hapticPulse);
    QTest::mousePress(bench.source->child(), Qt::LeftButton, {}, QPoint(50, 35));
    // Three pixels of travel are enough for a mouse to pick up; the clock does not move.
    QTest::mouseMove(bench.source->child(), QPoint(53, 35));
    ASSERT_TRUE(bench.source->isDragging());
    EXPECT_TRUE(bench.host.layer().isDragging());
    ASSERT_NE(bench.source->feedback(), nullptr);
    // The card is 100 by 140 and was pressed at (50, 35): centred across, and 35 above the middle
    // at 70, which is half the way to the top edge, hence -0.5.
    EXPECT_EQ(bench.source->grabPoint(), QPointF(0, -0.5));

    QTest::mouseMove(bench.source->child(), bench.onTarget({150, 50}));
    EXPECT_EQ(bench.host.layer().label(), QStringLiteral("Unfront"));
    ASSERT_TRUE(bench.target->hover());
    QTest::mouseMove(bench.source->child(), bench.onTarget({40, 50}));
    EXPECT_EQ(bench.host.layer().label(), QStringLiteral("Arrange"));
    QTest::mouseRelease(bench.source->child(), Qt::LeftButton, {}, bench.onTarget({40, 60}));
    drainEvents();

    EXPECT_EQ(bench.drops, (std::vector<std::pair<std::string, QString>>{{"m1", "Arrange"}}));
    EXPECT_EQ(bench.ends, std::vector<bool>{true});
    EXPECT_FALSE(bench.host.layer().isDragging());
    EXPECT_FALSE(bench.target->hover());
    EXPECT_EQ(bench.source->feedback(), nullptr);
    EXPECT_TRUE(bench.menus.empty());
    // Entering the target and changing its verb: two zone pulses; the drop: one more.
    ASSERT_EQ(haptics.count(), 3);
    // Index 2 is the last of the three pulses. startDrag pulses too when asked for a haptic, so
    // the count also shows that a mouse pick-up does not ask.
    EXPECT_EQ(haptics.at(2).at(0).value<HapticKind>(), HapticKind::Drop);
}

// The end is still reported, with completed false, since finishDrag hands on what dragReleased
// returned.
TEST(CardDragSource, ARefusingTargetCancelsTheDrop) {
    DragBench bench;
    bench.accept = false;
    QTest::mousePress(bench.source->child(), Qt::LeftButton, {}, QPoint(50, 35));
    QTest::mouseMove(bench.source->child(), bench.onTarget({50, 50}));
    EXPECT_FALSE(bench.host.layer().activeZone());
    QTest::mouseRelease(bench.source->child(), Qt::LeftButton, {}, bench.onTarget({50, 50}));
    EXPECT_TRUE(bench.drops.empty());
    EXPECT_EQ(bench.ends, std::vector<bool>{false});
}

// onPress opens the menu and returns before m_pressed is set, so the move and release that follow
// are ignored.
TEST(CardDragSource, RightClickOpensTheMenuAndNeverDrags) {
    DragBench bench;
    QTest::mousePress(bench.source->child(), Qt::RightButton, {}, QPoint(10, 10));
    QTest::mouseMove(bench.source->child(), QPoint(80, 80));
    QTest::mouseRelease(bench.source->child(), Qt::RightButton, {}, QPoint(80, 80));
    EXPECT_EQ(bench.menus.size(), 1u);
    EXPECT_FALSE(bench.source->isDragging());
    EXPECT_TRUE(bench.ends.empty());
}

// With a pick-up delay of 0 the menu's wait falls back to its lower limit: nothing at 499 ms, the
// menu at 500.
TEST(CardDragSource, MouseLongPressOpensTheMenuAfterAtLeast500Ms) {
    DragSettings settings;
    settings.pickupDelayMs = 0;
    DragBench bench({}, settings);
    QTest::mousePress(bench.source->child(), Qt::LeftButton, {}, QPoint(10, 10));
    bench.clock.advance(499);
    EXPECT_TRUE(bench.menus.empty());
    bench.clock.advance(1);
    EXPECT_EQ(bench.menus.size(), 1u);
    // The timer has already ended the press, so even 50 pixels each way start nothing.
    QTest::mouseMove(bench.source->child(), QPoint(60, 60));
    EXPECT_FALSE(bench.source->isDragging());
}

// Pixels moved during the drag, and how many menus its end must open.
struct TravelCase {
    const char* name;
    int travel;
    size_t menus;
};

class MenuAfterDrag : public ::testing::TestWithParam<TravelCase> {};

TEST_P(MenuAfterDrag, OpensOnlyWithinEightPixels) {
    DragBench bench;
    // A finger's long press starts a drag where a mouse's would open the menu, which gives a drag
    // that has not moved yet.
    bench.source->setNextPointerKind(PointerKind::Touch);
    QTest::mousePress(bench.source->child(), Qt::LeftButton, {}, QPoint(10, 10));
    bench.clock.advance(500);
    ASSERT_TRUE(bench.source->isDragging());
    QTest::mouseMove(bench.source->child(), QPoint(10 + GetParam().travel, 10));
    // Let go back at the press point: Nine still opens no menu, as the farthest travel counts and
    // not the final one.
    QTest::mouseRelease(bench.source->child(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(bench.menus.size(), GetParam().menus);
}

INSTANTIATE_TEST_SUITE_P(Travel, MenuAfterDrag,
                         ::testing::Values(TravelCase{"Eight", 8, 1}, TravelCase{"Nine", 9, 0}),
                         testing::ByCaseName());

TEST(CardDragSource, DraggingOffKeepsTheMenuButNotTheDrag) {
    DragSettings off;
    off.draggingEnabled = false;
    CardDragSource::Options withTest;
    withTest.instantTest = [](QPointF) { return true; };
    DragBench bench(withTest, off);
    EXPECT_FALSE(bench.source->isDraggable());
    bench.source->setNextPointerKind(PointerKind::Touch);
    // As the source cannot be dragged, onPress arms the menu timer for touch too and returns
    // before the recognizer.
    QTest::mousePress(bench.source->child(), Qt::LeftButton, {}, QPoint(10, 10));
    bench.clock.advance(500);
    EXPECT_FALSE(bench.source->isDragging());
    EXPECT_EQ(bench.menus.size(), 1u);

    // A container stays draggable even with an instant test.
    CardDragSource::Options container = withTest;
    container.container = true;
    DragBench containerBench(container, off);
    EXPECT_TRUE(containerBench.source->isDraggable());
}

TEST(CardDragSource, TouchMovedBeforeTheDelayDoesNotPickUp) {
    DragBench bench;
    bench.source->setNextPointerKind(PointerKind::Touch);
    QTest::mousePress(bench.source->child(), Qt::LeftButton, {}, QPoint(10, 10));
    bench.clock.advance(200);
    // 50 pixels after only 200 of the 500 ms give up the pick-up, and the later 1000 ms must not
    // revive it.
    QTest::mouseMove(bench.source->child(), QPoint(10, 60));
    bench.clock.advance(1000);
    EXPECT_FALSE(bench.source->isDragging());
    QTest::mouseRelease(bench.source->child(), Qt::LeftButton, {}, QPoint(10, 60));
    EXPECT_TRUE(bench.ends.empty());
}

TEST(CardDragSource, DeletingTheSourceMidDragEndsTheDrag) {
    DragBench bench;
    QTest::mousePress(bench.source->child(), Qt::LeftButton, {}, QPoint(50, 35));
    QTest::mouseMove(bench.source->child(), bench.onTarget({50, 50}));
    ASSERT_TRUE(bench.host.layer().isDragging());
    // The destructor cancels the drag on the layer. Qt takes a deleted child out of its parent, so
    // the page does not delete it again.
    delete bench.source;
    EXPECT_FALSE(bench.host.layer().isDragging());
    EXPECT_FALSE(bench.host.layer().activeZone());
}

TEST(CardDragSource, AContainerIsCarriedAsItsTileCentredOnThePointer) {
    // Set up by hand because DragBench puts its own card payload in place of any other.
    tambrel::testing::FakeClock clock;
    DropZoneLayerHost host;
    host.resize(400, 300);
    auto* page = new QWidget;
    host.setContent(page);
    CardDragSource::Options options;
    options.container = true;
    options.instantTest = [](QPointF) { return true; };
    options.payload = [] {
        return Carried{.kind = CarryKind::Container,
                       .card = {},
                       .containerId = "c1",
                       .action = CardAction{.kind = CarryKind::Container,
                                            .label = QStringLiteral("Members"),
                                            .iconName = {},
                                            .color = std::nullopt,
                                            .park = [] {}}};
    };
    // The container flag makes instantGrabApplies false, so neither the grab test nor the sideways
    // setting enters the pick-up plan.
    auto* source = new CardDragSource(
        new QLabel(QStringLiteral("header")), std::move(options),
        DragSettings{.pickupDelayMs = 500, .draggingEnabled = false, .sidewaysInstantPickup = true},
        clock, page);
    source->setGeometry(10, 10, 200, 28);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Dragging off does not stop containers, even with a grab test.
    ASSERT_TRUE(source->isDraggable());
    QTest::mousePress(source->child(), Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseMove(source->child(), QPoint(120, 100));
    ASSERT_TRUE(source->isDragging());
    ASSERT_TRUE(host.layer().carried());
    EXPECT_EQ(host.layer().carried()->containerId, "c1");
    DragFeedback* feedback = source->feedback();
    ASSERT_NE(feedback, nullptr);
    // The picture has the tile's size, not the source's 200 by 28.
    EXPECT_EQ(feedback->cardBox().size(), kContainerTileSize);
    // The press at (20, 10) was far from the header's centre at (100, 14), yet the tile's centre
    // sits on the pointer: the grab point does not shift a tile.
    const QPointF centre = feedback->mapToGlobal(feedback->cardBox().center());
    EXPECT_EQ(centre, QPointF(source->child()->mapToGlobal(QPoint(120, 100))));
    // No drop target exists here; the release must still end the layer's drag.
    QTest::mouseRelease(source->child(), Qt::LeftButton, {}, QPoint(120, 100));
    EXPECT_FALSE(host.layer().isDragging());
}

}  // namespace
}  // namespace tambrel::widgets
