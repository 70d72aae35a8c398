/*
 * Runs the inset and the pinned-card zone as live widgets, without a real mouse drag. The inset
 * cases go through show, hide, delete and layout. The layer publishes insets from a zero timer, so
 * events are drained before each reading. The zone case calls the drag methods by hand in the
 * order a layer would: enter, move, drop.
 */
#include "widgets/drop_zone_areas.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <vector>

#include "testing/run_task.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"

namespace tambrel::widgets {
namespace {

using tambrel::testing::drainEvents;

TEST(DropZoneInset, RegistersWhileShownUnderAHost) {
    DropZoneLayerHost host;
    host.resize(300, 300);
    auto* page = new QWidget;
    host.setContent(page);
    auto* inset = new DropZoneInset(new QLabel(QStringLiteral("dock")), 32, page);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    drainEvents();
    EXPECT_EQ(host.layer().inset(), 32);
    inset->hide();
    drainEvents();
    EXPECT_EQ(host.layer().inset(), 0);
    inset->show();
    drainEvents();
    EXPECT_EQ(host.layer().inset(), 32);
    // Deleted while still shown, so the withdrawal has to come from the destructor.
    delete inset;
    drainEvents();
    EXPECT_EQ(host.layer().inset(), 0);
}

// Placed in a column, the inset is as tall as its child wants and lays the child over itself.
TEST(DropZoneInset, TakesItsChildsSizeInALayout) {
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the spare 300 − 40 = 260, pushing the inset to the bottom at its child's
    // height.
    layout->addStretch(1);
    auto* dock = new QLabel(QStringLiteral("dock"));
    dock->setFixedHeight(40);
    auto* inset = new DropZoneInset(dock, 32);
    layout->addWidget(inset);
    column.resize(300, 300);
    column.show();
    drainEvents();
    EXPECT_EQ(inset->height(), 40);
    EXPECT_EQ(inset->geometry().bottom(), column.rect().bottom());
    // The two compare directly because the dock's geometry is in the inset's coordinates.
    EXPECT_EQ(dock->geometry(), inset->rect());
}

// The zone decides by the carry kind and card kind, so the other fields hold fillers.
Carried cardOf(graph::CardKind kind) {
    return Carried{.kind = CarryKind::Card,
                   .card = CarriedCard{.ref = {.system = {}, .kind = kind, .id = "t1"},
                                       .origin = CardOrigin::Other,
                                       .sideDeckItemId = {},
                                       .sourceSystemKey = {}},
                   .containerId = {},
                   .action = std::nullopt};
}

TEST(PinnedCardDropZone, TakesTagAndJournalCardsOnly) {
    std::vector<graph::CardRef> dropped;
    PinnedCardDropZone zone(true, [&](const graph::CardRef& ref) { dropped.push_back(ref); });
    // A widget that was never in a layout gets its width from here; the height is already fixed by
    // the zone.
    zone.resize(300, zone.sizeHint().height());
    zone.show();
    EXPECT_EQ(zone.height(), PinnedCardDropZone::kCompactHeight);
    EXPECT_TRUE(zone.text().isEmpty());
    // A refused card comes first, so the later checks also show that a refusal doesn't block the
    // next card.
    EXPECT_FALSE(zone.dragEnter(cardOf(graph::CardKind::Member)));
    EXPECT_TRUE(zone.dragEnter(cardOf(graph::CardKind::JournalEntry)));
    ASSERT_TRUE(zone.dragEnter(cardOf(graph::CardKind::Tag)));
    // The point (5, 2) lies inside the 4 high gap, before the hover makes the zone grow.
    zone.dragMove(cardOf(graph::CardKind::Tag), zone.mapToGlobal(QPointF(5, 2)));
    EXPECT_EQ(zone.text(), "Drop into deck");
    EXPECT_GT(zone.height(), PinnedCardDropZone::kCompactHeight);
    zone.dragDrop(cardOf(graph::CardKind::Tag), zone.mapToGlobal(QPointF(5, 2)));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].kind, graph::CardKind::Tag);
    zone.setCompact(false);
    // Hover text would win over this one, so reading "Drop zone" also shows that the drop ended
    // the hover.
    EXPECT_EQ(zone.text(), "Drop zone");
}

}  // namespace
}  // namespace tambrel::widgets
