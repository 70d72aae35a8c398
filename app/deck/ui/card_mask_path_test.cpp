/*
 * Checks the mask outlines, the arc helper and the badge search by geometry rather than by
 * comparing path elements. Outlines are probed with single points and bounding boxes, since these
 * stay valid if a shape is built from different segments. The badge tests run the search and then
 * check its answer again with `cornersInside`, which does its own corner test on the outline from
 * `cardMaskPath`.
 */
#include "deck/ui/card_mask_path.h"

#include <gtest/gtest.h>

#include "testing/case_name.h"

namespace tambrel::deck::ui {
namespace {

using graph::CardMask;

struct PointCase {
    const char* name;
    CardMask mask;
    QSizeF box;
    // In the box's own coordinates, with the origin at the top left and y growing downwards.
    QPointF point;
    bool inside;
};

class MaskOutline : public ::testing::TestWithParam<PointCase> {};

TEST_P(MaskOutline, HoldsOrLeavesOutThePoint) {
    const PointCase& c = GetParam();
    const auto path = cardMaskPath(c.mask, c.box);
    // Has to stop the test on a missing outline, because the next line dereferences it.
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->contains(c.point), c.inside);
}

// The points lie close to an edge on purpose. Rounded at (1, 1) is about 24 from the corner centre
// (18, 18), beyond the radius 18. Arch at (10, 10) is about 56.6 from (50, 50), beyond 50. Notched
// at (2, 2) is within 10 of its corner, while (12, 1) is just past the bite.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskOutline,
    ::testing::Values(
        PointCase{"rounded cuts its corner", CardMask::Rounded, {100, 100}, {1, 1}, false},
        PointCase{
            "rounded keeps the middle of an edge", CardMask::Rounded, {100, 100}, {99, 50}, true},
        PointCase{"oval cuts its corner", CardMask::Oval, {100, 200}, {5, 5}, false},
        PointCase{"oval reaches the top middle", CardMask::Oval, {100, 200}, {50, 2}, true},
        PointCase{"arch rounds its top corner", CardMask::Arch, {100, 200}, {10, 10}, false},
        PointCase{
            "arch reaches the top of its half circle", CardMask::Arch, {100, 200}, {50, 1}, true},
        PointCase{"arch keeps its bottom corners", CardMask::Arch, {100, 200}, {2, 198}, true},
        PointCase{"hexagon cuts its top corner", CardMask::Hexagon, {100, 200}, {2, 2}, false},
        PointCase{"hexagon keeps its right side", CardMask::Hexagon, {100, 200}, {99, 100}, true},
        PointCase{"hexagon cuts its bottom corner", CardMask::Hexagon, {100, 200}, {2, 198}, false},
        PointCase{"star holds its centre", CardMask::Star, {100, 200}, {50, 100}, true},
        PointCase{"star reaches its top point", CardMask::Star, {100, 200}, {50, 3}, true},
        PointCase{
            "star leaves out beside its top point", CardMask::Star, {100, 200}, {30, 20}, false},
        PointCase{"notched bites its corner", CardMask::Notched, {100, 100}, {2, 2}, false},
        PointCase{"notched bites its far corner", CardMask::Notched, {100, 100}, {98, 98}, false},
        PointCase{"notched keeps beside the bite", CardMask::Notched, {100, 100}, {12, 1}, true},
        PointCase{"notched keeps the middle", CardMask::Notched, {100, 100}, {50, 50}, true}),
    testing::ByCaseName());

TEST(MaskOutlineShape, NoneAndCustomHaveNoOutline) {
    EXPECT_FALSE(cardMaskPath(CardMask::None, {100, 100}).has_value());
    EXPECT_FALSE(cardMaskPath(CardMask::Custom, {100, 100}).has_value());
}

TEST(MaskOutlineShape, StarAndHexagonStretchWithATallBox) {
    for (const CardMask mask : {CardMask::Star, CardMask::Hexagon}) {
        // Compares shape with shape, not with the box: the star's lower points do not reach the
        // box's edges, so it is only about 95.1 by 90.5 in the square box.
        const QRectF square = cardMaskPath(mask, {100, 100})->boundingRect();
        const QRectF tall = cardMaskPath(mask, {100, 200})->boundingRect();
        EXPECT_NEAR(tall.width(), square.width(), 1e-6);
        EXPECT_NEAR(tall.height(), 2 * square.height(), 1e-6);
    }
}

TEST(MaskOutlineShape, TheArchTopIsAHalfCircleOfHalfTheWidth) {
    const QPainterPath arch = *cardMaskPath(CardMask::Arch, {100, 200});
    EXPECT_NEAR(arch.boundingRect().top(), 0, 1e-6);
    // On the half circle about (50, 50) of radius 50: 45° up and left lies on its edge.
    const double d = 50 / std::sqrt(2.0);
    // d is about 35.36, so the edge point is near (14.64, 14.64). One pixel further in on both
    // axes is about 48.6 from the centre, one pixel further out about 51.4, on either side of the
    // radius 50.
    EXPECT_TRUE(arch.contains(QPointF(50 - d + 1, 50 - d + 1)));
    EXPECT_FALSE(arch.contains(QPointF(50 - d - 1, 50 - d - 1)));
}

TEST(ArcToPoint, GrowsATooSmallRadiusToHalfTheChord) {
    QPainterPath p;
    p.moveTo(0, 50);
    // The chord is 100, so radius 10 grows to 50, the centre falls on (50, 50) and the arc peaks
    // at y = 0.
    arcToPoint(p, QPointF(100, 50), 10);
    EXPECT_NEAR(p.boundingRect().top(), 0, 1e-6);
    EXPECT_EQ(p.currentPosition(), QPointF(100, 50));
}

TEST(ArcToPoint, CounterClockwiseBulgesTheOtherWay) {
    QPainterPath cw;
    cw.moveTo(0, 50);
    arcToPoint(cw, QPointF(100, 50), 50, true);
    QPainterPath ccw;
    ccw.moveTo(0, 50);
    // Same end points, radius and centre as above, so only the direction decides which half of the
    // circle is drawn.
    arcToPoint(ccw, QPointF(100, 50), 50, false);
    EXPECT_NEAR(cw.boundingRect().top(), 0, 1e-6);  // over the top on screen
    EXPECT_NEAR(ccw.boundingRect().bottom(), 100, 1e-6);
}

// ---- Badges inside the shape ----

bool cornersInside(CardMask mask, QSizeF box, QPointF at, QSizeF badge, double margin) {
    // Needs a mask with an outline: the optional is dereferenced without a check, so `None` and
    // `Custom` must not be passed.
    const auto path = *cardMaskPath(mask, box);
    for (const QPointF c :
         {QPointF(at.x() - margin, at.y() - margin),
          QPointF(at.x() + badge.width() + margin, at.y() - margin),
          QPointF(at.x() - margin, at.y() + badge.height() + margin),
          QPointF(at.x() + badge.width() + margin, at.y() + badge.height() + margin)}) {
        if (!path.contains(c)) return false;
    }
    return true;
}

TEST(BadgePlacement, ABadgeThatFitsAtItsStartStaysThere) {
    // The values are badge size, margin, right side, top offset and side offset, in that order.
    // The corner (20, 20) is already within the rounding of radius 24.3, so the first step fits.
    const BadgePlacement b{{14, 14}, 0, false, 20, 20};
    EXPECT_EQ(cardStatusBadgeOrigin(CardMask::Rounded, {135, 240}, b), QPointF(20, 20));
}

TEST(BadgePlacement, OnAStarATopRightBadgeWalksDiagonallyToTheFirstFit) {
    const QSizeF box(135, 240);
    const BadgePlacement b{{19, 19}, 0, true, 4, 4};
    const QPointF start(box.width() - 4 - 19, 4);
    const QPointF at = cardStatusBadgeOrigin(CardMask::Star, box, b);
    const double l = at.y() - start.y();
    // Without at least one step the last check below would test a position further out than the
    // start, which proves nothing about the search.
    ASSERT_GT(l, 0);
    EXPECT_EQ(at, QPointF(start.x() - l, start.y() + l));
    EXPECT_TRUE(cornersInside(CardMask::Star, box, at, b.badge, 0));
    // One step back towards the start no longer fits, so the search stopped at the first fit and
    // not at a later one.
    EXPECT_FALSE(cornersInside(CardMask::Star, box, at + QPointF(1, -1), b.badge, 0));
}

TEST(BadgePlacement, TheMarginPushesTheBadgeFurtherIn) {
    const QSizeF box(135, 240);
    // Both calls share the start and differ in the margin alone, so a larger y means more steps
    // inwards.
    const QPointF tight = cardStatusBadgeOrigin(CardMask::Oval, box, {{10, 10}, 0, true, 10, 10});
    const QPointF loose = cardStatusBadgeOrigin(CardMask::Oval, box, {{10, 10}, 4, true, 10, 10});
    EXPECT_GT(loose.y(), tight.y());
    EXPECT_TRUE(cornersInside(CardMask::Oval, box, loose, {10, 10}, 4));
}

TEST(BadgePlacement, KeepsTheStartWithoutAnOutlineOrWithoutAFit) {
    const BadgePlacement b{{19, 19}, 0, true, 4, 4};
    EXPECT_EQ(cardStatusBadgeOrigin(CardMask::None, {135, 240}, b), QPointF(112, 4));
    EXPECT_EQ(cardStatusBadgeOrigin(CardMask::Custom, {135, 240}, b), QPointF(112, 4));
    // Too small a star for the badge anywhere on its diagonal.
    EXPECT_EQ(cardStatusBadgeOrigin(CardMask::Star, {20, 20}, b), QPointF(-3, 4));
}

}  // namespace
}  // namespace tambrel::deck::ui
