/*
 * Drives a layer without any overlay, through its public calls, and checks the outcome by counting
 * signals and reading the published values. The drag tests share a fixture that spies on pulses
 * and changes; the inset tests run short scripts of setInset() calls. Since publishing can wait
 * for the event loop, drainEvents() marks the end of a turn: what is checked before it is the
 * state not yet published.
 */
#include "widgets/drop_zone_layer.h"

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::widgets {
namespace {

using tambrel::testing::drainEvents;

// The tests vary the zones, not the load, so the card has no container and no action.
Carried memberCard(const std::string& id) {
    return Carried{.kind = CarryKind::Card,
                   .card = CarriedCard::deckMember(id),
                   .containerId = {},
                   .action = std::nullopt};
}

// Members are built in the order declared: the layer has to come before the spies that connect to
// it. The two owners matter only as distinct addresses.
struct LayerFixture {
    DropZoneLayer layer;
    QSignalSpy haptics{&layer, &DropZoneLayer::hapticPulse};
    QSignalSpy changes{&layer, &DropZoneLayer::changed};
    QObject ownerA;
    QObject ownerB;

    DropZone zone(const QObject& owner, QRectF rect, const QString& label) {
        return DropZone{.owner = &owner, .rect = rect, .label = label, .shape = VerbShape::Gap};
    }
};

// Expected pulses: one for entering A, none for the wider rectangle, one for B and one for the
// label "Unfront", 3 in all. startDrag() adds none.
TEST(DropZoneLayer, OnePulsePerChangeOfOwnerOrLabel) {
    LayerFixture f;
    f.layer.startDrag(memberCard("a"), {5, 5});
    const QString arrange = QStringLiteral("Arrange");
    f.layer.setActiveZone(f.zone(f.ownerA, {0, 0, 10, 10}, arrange));
    // Same card, same verb, another gap rectangle: redrawn, but no pulse.
    f.layer.setActiveZone(f.zone(f.ownerA, {0, 0, 12, 10}, arrange));
    f.layer.setActiveZone(f.zone(f.ownerB, {20, 0, 10, 10}, arrange));
    f.layer.setActiveZone(f.zone(f.ownerB, {20, 0, 10, 10}, QStringLiteral("Unfront")));
    EXPECT_EQ(f.haptics.count(), 3);
    EXPECT_EQ(f.layer.label(), QStringLiteral("Unfront"));
}

TEST(DropZoneLayer, TheSameZoneTwiceRebuildsOnce) {
    LayerFixture f;
    f.layer.startDrag(memberCard("a"), {5, 5});
    // Drops whatever startDrag() emitted, so that the count below belongs to setActiveZone()
    // alone.
    f.changes.clear();
    const DropZone z = f.zone(f.ownerA, {0, 0, 10, 10}, QStringLiteral("Arrange"));
    f.layer.setActiveZone(z);
    f.layer.setActiveZone(z);
    EXPECT_EQ(f.haptics.count(), 1);
    EXPECT_EQ(f.changes.count(), 1);
}

// Covers both sides of a drag: a zone reported before it starts and one reported after it ends
// must leave no zone, label or pulse.
TEST(DropZoneLayer, ZonesWithoutADragAreIgnored) {
    LayerFixture f;
    f.layer.setActiveZone(f.zone(f.ownerA, {0, 0, 10, 10}, QStringLiteral("Arrange")));
    EXPECT_FALSE(f.layer.activeZone());
    f.layer.startDrag(memberCard("a"), {5, 5});
    f.layer.endDrag();
    f.layer.setActiveZone(f.zone(f.ownerA, {0, 0, 10, 10}, QStringLiteral("Arrange")));
    EXPECT_FALSE(f.layer.activeZone());
    EXPECT_EQ(f.haptics.count(), 0);
    EXPECT_EQ(f.layer.label(), std::nullopt);
}

// A clear from B while A holds the zone must do nothing, so a target that reports its leaving late
// cannot wipe out the zone of the next one.
TEST(DropZoneLayer, ClearZoneOfTouchesOnlyItsOwner) {
    LayerFixture f;
    f.layer.startDrag(memberCard("a"), {5, 5});
    f.layer.setActiveZone(f.zone(f.ownerA, {0, 0, 10, 10}, QStringLiteral("Arrange")));
    f.layer.clearZoneOf(&f.ownerB);
    EXPECT_TRUE(f.layer.activeZone());
    f.layer.clearZoneOf(&f.ownerA);
    EXPECT_FALSE(f.layer.activeZone());
    EXPECT_EQ(f.layer.label(), std::nullopt);
}

// The point given to startDrag() is only a fallback: (40, 50), already reported, wins over (1, 1).
TEST(DropZoneLayer, StartDragKeepsAKnownPointer) {
    LayerFixture f;
    f.layer.updatePointer({40, 50});
    f.layer.startDrag(memberCard("a"), {1, 1});
    EXPECT_EQ(f.layer.pointer(), QPointF(40, 50));
}

TEST(DropZoneLayer, RebuildsDuringPaintWaitForTheNextTurn) {
    LayerFixture f;
    f.layer.startDrag(memberCard("a"), {5, 5});
    {
        // Lives only to the end of this block, so the phase is over before the events are drained.
        DropZoneLayer::FramePhase phase(f.layer);
        f.layer.setActiveZone(f.zone(f.ownerA, {0, 0, 10, 10}, QStringLiteral("Park")));
        f.layer.setActiveZone(f.zone(f.ownerB, {0, 0, 10, 10}, QStringLiteral("Arrange")));
        EXPECT_EQ(f.layer.label(), std::nullopt);
    }
    f.changes.clear();
    drainEvents();
    EXPECT_EQ(f.layer.label(), QStringLiteral("Arrange"));
    // Two zones were set during the phase, yet one update covers both and carries the last label.
    EXPECT_EQ(f.changes.count(), 1);
}

// One step of an inset script: set `value` for key number `key`, then maybe let the turn end.
struct InsetStep {
    // Index into the array of keys in the test body, so 0 to 3.
    int key;
    double value;
};

struct InsetCase {
    std::string name;
    std::vector<InsetStep> steps;
    double published;
    int publishes;  // insetChanged signals over the whole script
};

// A signal is expected only when the largest value at the end of the turn differs from the one
// published before. In "removing both" the insets go 40, 120, 40, none: the result equals the
// initial 0, so there are 0 signals.
const InsetCase kInsetCases[] = {
    {"largest of two wins", {{1, 32}, {2, 48}}, 48, 1},
    {"removing the largest falls back", {{1, 32}, {2, 48}, {2, 0}}, 32, 1},
    {"removing both publishes zero", {{1, 40}, {2, 120}, {2, 0}, {1, 0}}, 0, 0},
    {"the same value twice changes nothing", {{1, 32}, {1, 32}}, 32, 1},
    {"zero for an unknown key changes nothing", {{3, 0}}, 0, 0},
};

class DropZoneInsets : public ::testing::TestWithParam<InsetCase> {};

TEST_P(DropZoneInsets, PublishTheLargestOncePerTurn) {
    const InsetCase& c = GetParam();
    DropZoneLayer layer;
    QSignalSpy published(&layer, &DropZoneLayer::insetChanged);
    // The layer tells keys apart by address; the numbers stored here play no part.
    const int keys[4] = {0, 1, 2, 3};
    for (const InsetStep& step : c.steps) layer.setInset(&keys[step.key], step.value);
    EXPECT_EQ(layer.inset(), 0) << "published only after the turn";
    drainEvents();
    EXPECT_EQ(layer.inset(), c.published);
    EXPECT_EQ(published.count(), c.publishes);
}

INSTANTIATE_TEST_SUITE_P(Scripts, DropZoneInsets, ::testing::ValuesIn(kInsetCases),
                         testing::ByCaseName());

// The first turn publishes 120, the larger of the two; the second, with b removed, falls back to
// 40. That makes two signals, where a single turn would give one.
TEST(DropZoneLayer, InsetsInTwoTurnsPublishTwice) {
    DropZoneLayer layer;
    QSignalSpy published(&layer, &DropZoneLayer::insetChanged);
    const int a = 0;
    const int b = 0;
    layer.setInset(&a, 40);
    layer.setInset(&b, 120);
    drainEvents();
    layer.setInset(&b, 0);
    drainEvents();
    EXPECT_EQ(layer.inset(), 40);
    EXPECT_EQ(published.count(), 2);
}

TEST(DropZoneLayer, InsetStepOfAGoneLayerDoesNothing) {
    auto layer = std::make_unique<DropZoneLayer>();
    const int key = 0;
    layer->setInset(&key, 32);
    layer.reset();
    drainEvents();  // the scheduled publish must not touch the deleted layer
    SUCCEED();
}

}  // namespace
}  // namespace tambrel::widgets
