/*
 * Checks the edge and speed functions with tables of numbers, then the whole region on a real
 * scroll area inside a drop-zone layer host. ListFixture builds that scene, and the tests drive it
 * through the layer, as a drag would, and step a fake clock frame by frame. No real time passes,
 * so bar values and glow levels can be checked after an exact number of frames.
 */
#include "widgets/drag_auto_scroll_region.h"

#include <gtest/gtest.h>

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <string>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/card_drop_target.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"

namespace tambrel::widgets {
namespace {

using tambrel::testing::drainEvents;

// ---- Where the pointer stands, and how fast that scrolls ------------------------------------

struct EdgeCase {
    const char* name;
    double along, across, extent, crossExtent;
    int side;
    double depth;
};

// The cases sit on both sides of each border: 88 is already outside the zone, 24 beyond an end
// still counts and 25 does not, and the cross border itself is inside. The 90 long list has zones
// of 30, so 10 gives a depth of 20/30.
TEST(DragAutoScrollRegion, PointerPositionsGiveEdgeSideAndDepth) {
    const EdgeCase cases[] = {
        {"middle", 200, 10, 400, 300, 0, 0},
        {"leading half way in", 44, 10, 400, 300, -1, 0.5},
        {"leading at the edge", 0, 10, 400, 300, -1, 1},
        {"leading just inside", 87.9, 10, 400, 300, -1, 0.1 / 88},
        {"zone border", 88, 10, 400, 300, 0, 0},
        {"24 beyond the start", -24, 10, 400, 300, -1, 1},
        {"25 beyond the start", -25, 10, 400, 300, 0, 0},
        {"trailing half way in", 356, 10, 400, 300, 1, 0.5},
        {"24 beyond the end", 424, 10, 400, 300, 1, 1},
        {"25 beyond the end", 425, 10, 400, 300, 0, 0},
        {"left across", 0, -1, 400, 300, 0, 0},
        {"right across", 0, 301, 400, 300, 0, 0},
        {"on the cross border", 0, 300, 400, 300, -1, 1},
        {"short list: a third", 10, 10, 90, 300, -1, 20.0 / 30},
        {"no extent", 0, 10, 0, 300, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EdgeReading r = readEdge(c.along, c.across, c.extent, c.crossExtent);
        EXPECT_EQ(r.side, c.side);
        EXPECT_NEAR(r.depth, c.depth, 1e-9);
    }
}

// Each case gives a range, because the middle of the ramp is only meant to be ahead of linear: 285
// ms is half the ramp, and 600 is already more than half of 1100. Before the dwell ends and after
// the ramp the range is a single value.
TEST(DragAutoScrollRegion, SpeedWaitsOutTheDwellThenRampsToFullSpeed) {
    struct Case {
        double depth;
        int64_t dwellMs;
        double low, high;
    };
    const Case cases[] = {
        {1, 0, 0, 0},          {1, 100, 0, 0},     {1, 159, 0, 0},
        {1, 160, 0, 0},        {1, 170, 1, 400},   {1, 285, 600, 1000},  // ease-out is ahead
        {1, 410, 1100, 1100},  {1, 5000, 1100, 1100},
        {0.5, 410, 362, 363},  // 0.5^1.6 × 1100
        {0, 410, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.depth << " after " << c.dwellMs << " ms");
        const double s = autoScrollSpeed(c.depth, c.dwellMs);
        EXPECT_GE(s, c.low - 1e-9);
        EXPECT_LE(s, c.high + 1e-9);
    }
    EXPECT_DOUBLE_EQ(glowTargetFor(0), 0.35);
    EXPECT_DOUBLE_EQ(glowTargetFor(1100), 1.0);
}

// ---- The region on a list ------------------------------------------------------------------

// A 300 × 400 region over a list of 40 drop targets, 100 high each, scrolled to the middle.
struct ListFixture {
    // Declared first and so destroyed last: the region holds a reference to it and may still
    // cancel a timer there when it is destroyed.
    tambrel::testing::FakeClock clock;
    DropZoneLayerHost host;
    QScrollArea* area = new QScrollArea;
    DragAutoScrollRegion* region;
    std::vector<CardDropTarget*> rows;
    std::vector<int> dropped;

    // With a `child` the region wraps that widget instead, and the caller has to put `area` into
    // it.
    explicit ListFixture(QWidget* child = nullptr) {
        auto* content = new QWidget;
        content->setFixedSize(280, 4000);
        for (int i = 0; i < 40; ++i) {
            auto* row = new CardDropTarget(content);
            row->setGeometry(0, i * 100, 280, 100);
            // The handler captures the fixture's address, so a fixture must stay where it was
            // constructed.
            row->setOnDrop([this, i](const Carried&, const DropVerb&) { dropped.push_back(i); });
            rows.push_back(row);
        }
        area->setWidget(content);
        area->setFrameShape(QFrame::NoFrame);
        region = new DragAutoScrollRegion(child ? child : area, Qt::Vertical, clock);
        host.setContent(region);
        host.resize(300, 400);
        host.show();
        // The bar gets its range, 0 to 3600, only once the list is laid out; set earlier, 2000
        // would be clamped to a smaller maximum.
        drainEvents();
        bar()->setValue(2000);
    }

    [[nodiscard]] QScrollBar* bar() const { return area->verticalScrollBar(); }
    [[nodiscard]] QPointF global(double x, double y) const {
        return region->mapToGlobal(QPointF(x, y));
    }
    // Takes coordinates relative to the region; the layer is given global ones.
    void startDrag(double x, double y) {
        host.layer().startDrag(Carried{.kind = CarryKind::Card,
                                       .card = CarriedCard::deckMember("m"),
                                       .containerId = {},
                                       .action = std::nullopt},
                               global(x, y));
        moveTo(x, y);
    }
    void moveTo(double x, double y) {
        host.layer().updatePointer(global(x, y));
        host.layer().dragMoved(global(x, y));
    }
    void frames(int count) { clock.advance(count * DragAutoScrollRegion::kFrameMs); }
};

TEST(DragAutoScrollRegion, RestsInTheZoneThenRampsToFullSpeedWithTheGlow) {
    ListFixture f;
    f.startDrag(150, 0);  // the leading edge, full depth
    EXPECT_TRUE(f.region->isActive());
    f.frames(6);  // 96 ms in the zone
    EXPECT_EQ(f.bar()->value(), 2000);
    // The first frame jumps straight to the resting glow instead of easing in, so the value is
    // exact.
    EXPECT_NEAR(f.region->leadingGlow()->intensity(), 0.35, 1e-9);
    EXPECT_EQ(f.region->trailingGlow()->intensity(), 0);

    // The dwell counts from the first frame, 16 ms into the drag, so twelve frames make 176 ms.
    // Only the last of them scrolls, by about 2 points.
    f.frames(6);  // 176 ms after the first frame in the zone: the dwell is over
    EXPECT_LT(f.bar()->value(), 2000);
    EXPECT_GT(f.region->leadingGlow()->intensity(), 0.35);

    f.frames(20);  // well past the ramp
    const int before = f.bar()->value();
    f.frames(10);  // 160 ms at 1100 points per second
    // 1100 × 0.16 s = 176; the tolerance covers rounding to whole bar values at both readings.
    EXPECT_NEAR(before - f.bar()->value(), 176, 2);
    EXPECT_GT(f.region->leadingGlow()->intensity(), 0.95);
    EXPECT_TRUE(f.region->leadingGlow()->isPulsing());
}

// The pointer is deep in the trailing zone, but without room to scroll the glow's target stays 0.
TEST(DragAutoScrollRegion, AListAtItsEndShowsNoGlowThere) {
    ListFixture f;
    f.bar()->setValue(f.bar()->maximum());
    f.startDrag(150, 399);
    f.frames(40);
    EXPECT_EQ(f.bar()->value(), f.bar()->maximum());
    EXPECT_EQ(f.region->trailingGlow()->intensity(), 0);
    // The other end still has room.
    f.moveTo(150, 1);
    f.frames(40);
    EXPECT_LT(f.bar()->value(), f.bar()->maximum());
    EXPECT_GT(f.region->leadingGlow()->intensity(), 0.35);
}

TEST(DragAutoScrollRegion, OvershootAlongTheAxisCountsButLeavingAcrossStopsAtOnce) {
    ListFixture f;
    // The drag has to enter the region first, since a pointer outside never activates it; only
    // then does the overshoot count.
    f.startDrag(150, 390);
    f.moveTo(150, 420);  // 20 below the bottom: still the trailing end
    f.frames(20);
    EXPECT_GT(f.bar()->value(), 2000);
    EXPECT_EQ(f.region->edgeSide(), 1);

    f.moveTo(-5, 390);  // off the list's side
    f.frames(1);
    // Read after a single frame, so the later comparison proves that the list stopped at once and
    // did not coast.
    const int stopped = f.bar()->value();
    f.frames(20);
    EXPECT_EQ(f.bar()->value(), stopped);
    EXPECT_EQ(f.region->edgeSide(), 0);
    // In 21 frames the glow falls to e^(−14 × 0.336), about 0.009, of what it was.
    EXPECT_LT(f.region->trailingGlow()->intensity(), 0.01);
}

TEST(DragAutoScrollRegion, AChildWithTwoListsIsNeverScrolled) {
    auto* pair = new QWidget;
    auto* row = new QHBoxLayout(pair);
    auto* second = new QScrollArea(pair);
    auto* tall = new QWidget;
    tall->setFixedSize(100, 4000);
    second->setWidget(tall);
    row->addWidget(second);
    ListFixture f(pair);
    // The fixture's list joins the first one only now, so the region wraps a plain widget with two
    // lists side by side, neither inside the other.
    row->addWidget(f.area);
    drainEvents();
    second->verticalScrollBar()->setValue(500);
    f.bar()->setValue(500);
    EXPECT_EQ(f.region->scrollTarget(), nullptr);
    f.startDrag(50, 0);
    f.frames(40);
    EXPECT_EQ(second->verticalScrollBar()->value(), 500);
    EXPECT_EQ(f.bar()->value(), 500);
}

TEST(DragAutoScrollRegion, TargetsUnderARestingPointerFollowTheScrollAndTakeTheDrop) {
    ListFixture f;
    f.startDrag(150, 10);
    ASSERT_NE(f.host.layer().currentTarget(), nullptr);
    CardDropTarget* first = f.host.layer().currentTarget();
    // Forty frames scroll by about three rows, so a different row must lie under the pointer.
    f.frames(40);  // the pointer never moves; the list does
    CardDropTarget* now = f.host.layer().currentTarget();
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, first);
    // The layer's current target must match a fresh lookup at the same point, which fails if
    // scrolling does not tell the layer.
    EXPECT_EQ(now, f.host.layer().targetAt(f.global(150, 10)));

    EXPECT_TRUE(f.host.layer().dragReleased(f.global(150, 10)));
    ASSERT_EQ(f.dropped.size(), 1u);
    EXPECT_EQ(f.rows[static_cast<size_t>(f.dropped[0])], now);
}

TEST(DragAutoScrollRegion, WhenTheDragEndsTheGlowsFadeAndTheTickerStops) {
    ListFixture f;
    f.startDrag(150, 0);
    f.frames(40);
    ASSERT_GT(f.region->leadingGlow()->intensity(), 0.9);
    // Cancelling clears the tracking at once, while the glow is still bright and the ticker still
    // runs.
    f.host.layer().dragCancelled();
    drainEvents();
    EXPECT_FALSE(f.region->isActive());
    const int at = f.bar()->value();
    double last = f.region->leadingGlow()->intensity();
    int frames = 0;
    // The bound turns a ticker that never stops into a failed check instead of an endless loop.
    while (f.region->isTicking() && frames < 200) {
        f.frames(1);
        ++frames;
        EXPECT_LE(f.region->leadingGlow()->intensity(), last);
        last = f.region->leadingGlow()->intensity();
    }
    EXPECT_FALSE(f.region->isTicking());
    EXPECT_EQ(f.region->leadingGlow()->intensity(), 0);
    EXPECT_EQ(f.bar()->value(), at);
    // Only the region uses this clock, so an idle region must leave no timer in it.
    EXPECT_EQ(f.clock.pendingTimers(), 0u);
}

TEST(DragAutoScrollRegion, ADragThatNeverComesOverTheRegionLeavesItAlone) {
    ListFixture f;
    // The layer reports this drag too, but the region ignores it until the pointer has been
    // inside.
    f.startDrag(150, 600);  // below the region, inside the host
    f.frames(20);
    EXPECT_FALSE(f.region->isActive());
    EXPECT_FALSE(f.region->isTicking());
    EXPECT_EQ(f.bar()->value(), 2000);
}

}  // namespace
}  // namespace tambrel::widgets
