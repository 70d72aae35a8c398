/*
 * Checks the geometry of the drag visuals against numbers worked out by hand: dash positions, the
 * rounded outline, the lifted card's transform and the container tile's progress values. The
 * functions are called directly with plain values, so no widget is shown and no event loop runs.
 * Results that pass through sampling or a transform are mostly compared with a tolerance.
 */
#include "widgets/drag_painters.h"

#include <gtest/gtest.h>

#include "widgets/drag_feedback.h"

namespace tambrel::widgets {
namespace {

using Dashes = std::vector<std::pair<double, double>>;

TEST(DashIntervals, LastDashIsCutShort) {
    EXPECT_EQ(dashIntervals(25, 6, 5), (Dashes{{0, 6}, {11, 17}, {22, 25}}));
    // A third dash would start at 22, which is already the end, so no dash of zero length is
    // added.
    EXPECT_EQ(dashIntervals(22, 6, 5), (Dashes{{0, 6}, {11, 17}}));
    EXPECT_TRUE(dashIntervals(0, 6, 5).empty());
}

TEST(DashedOutlinePainter, DashesFollowTheRoundedOutline) {
    const QSizeF size(100, 60);
    const QPainterPath outline = DashedOutlinePainter::outline(size);
    EXPECT_EQ(outline.boundingRect(), QRectF(1.5, 1.5, 97, 57));
    const auto dashes = DashedOutlinePainter::dashes(size);
    EXPECT_EQ(dashes.size(), dashIntervals(outline.length(), 6, 5).size());
    // The dash is built from straight half-pixel steps, which cut slightly inside a curve.
    EXPECT_NEAR(dashes.front().length(), 6, 0.05);
    // 2 less 1.5 on both sides is −1, so the outline is empty.
    EXPECT_TRUE(DashedOutlinePainter::dashes({2, 2}).empty());
}

TEST(LiftedCard, ShrinksAndTurnsAboutTheGrabPoint) {
    const QSizeF size(100, 200);
    // Grabbed at the top-left corner: that corner stays put.
    const QTransform t = liftedCardTransform(size, {-1, -1}, 1, false);
    EXPECT_NEAR(t.map(QPointF(0, 0)).x(), 0, 1e-9);
    EXPECT_NEAR(t.map(QPointF(0, 0)).y(), 0, 1e-9);
    const QLineF top(t.map(QPointF(0, 0)), t.map(QPointF(100, 0)));
    // Turning keeps lengths, so the 100 wide top edge shows the scale alone: 100 × (1 − 0.14) =
    // 86.
    EXPECT_NEAR(top.length(), 86, 1e-9);
    // Reduced motion: 0.86 about the origin, no turn.
    const QTransform still = liftedCardTransform(size, {0, 0}, 0, true);
    EXPECT_EQ(still.map(QPointF(50, 100)), QPointF(50, 100));
    // The left edge lies 50 from the centre and 50 × 0.86 = 43, so x becomes 50 − 43 = 7, although
    // progress is still 0.
    EXPECT_NEAR(still.map(QPointF(0, 100)).x(), 7, 1e-9);
    EXPECT_NEAR(still.map(QPointF(0, 100)).y(), 100, 1e-9);
}

TEST(ContainerLift, GrowsInFromSixTenths) {
    const ContainerLift start = containerLiftAt(0);
    EXPECT_DOUBLE_EQ(start.opacity, 0);
    EXPECT_DOUBLE_EQ(start.scale, 0.6);
    const ContainerLift end = containerLiftAt(1);
    EXPECT_DOUBLE_EQ(end.opacity, 1);
    EXPECT_DOUBLE_EQ(end.scale, 1);
    EXPECT_DOUBLE_EQ(end.turn, -0.06);
    // The spring overshoots a little: opacity stays at 1.
    EXPECT_DOUBLE_EQ(containerLiftAt(1.02).opacity, 1);
}

}  // namespace
}  // namespace tambrel::widgets
