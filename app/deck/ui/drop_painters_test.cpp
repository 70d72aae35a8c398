/*
 * Checks the drag overlay's geometry and repaint rule, the park dome and the dashed rule by their
 * computed values, without painting anything. The highlight and repaint checks are tables, with
 * the parametrized test run once per row. The overlay cases share kTarget, whose centre is (125,
 * 140).
 */
#include "deck/ui/drop_painters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deck/ui/park_painter.h"
#include "testing/case_name.h"

namespace tambrel::deck::ui {
namespace {

using widgets::VerbShape;

// An empty expected value means that no highlight is to be drawn.
struct HighlightCase {
    std::string name;
    VerbShape shape;
    std::optional<DropOverlayPainter::Highlight> expected;
};

// Stands before kHighlights, which copies it while the file's globals are initialised in order.
const QRectF kTarget(100, 100, 50, 80);

// The gap row is kTarget grown by 2 on each side: 100 - 2 = 98, 50 + 4 = 54 and 80 + 4 = 84.
const HighlightCase kHighlights[] = {
    {"gap grows by 2 with radius 10", VerbShape::Gap, {{{98, 98, 54, 84}, 10, 0.10}}},
    {"fill keeps the rectangle", VerbShape::Fill, {{kTarget, 16, 0.16}}},
    {"edge keeps the rectangle", VerbShape::Edge, {{kTarget, 16, 0.16}}},
    {"well draws nothing", VerbShape::Well, std::nullopt},
};

class DropOverlayHighlight : public ::testing::TestWithParam<HighlightCase> {};

TEST_P(DropOverlayHighlight, FollowsTheShape) {
    DropOverlayPainter p{.target = DropTargetShape{kTarget, GetParam().shape},
                         .color = Qt::red,
                         .dim = false,
                         .dragPoint = std::nullopt};
    EXPECT_EQ(p.highlight(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DropOverlayHighlight, ::testing::ValuesIn(kHighlights),
                         testing::ByCaseName());

TEST(DropOverlayPainter, DimLeavesHolesForTheTargetAndTheCarriedCard) {
    DropOverlayPainter p{.target = DropTargetShape{kTarget, VerbShape::Fill},
                         .color = Qt::red,
                         .dim = true,
                         .dragPoint = QPointF(400, 300)};
    const QPainterPath dim = p.dimPath({800, 600});
    EXPECT_TRUE(dim.contains(QPointF(10, 10)));
    EXPECT_FALSE(dim.contains(QPointF(125, 140)));
    // The carried window spans 336 to 464 by 246 to 354 here, so (450, 340) lies inside it towards
    // a rounded corner, and (466, 300) is 2 past its right edge.
    EXPECT_FALSE(dim.contains(QPointF(400 + 50, 300 + 40)));
    EXPECT_TRUE(dim.contains(QPointF(400 + 66, 300)));
    // A well is not cut out.
    p.target->shape = VerbShape::Well;
    EXPECT_TRUE(p.dimPath({800, 600}).contains(QPointF(125, 140)));
    p.dim = false;
    EXPECT_TRUE(p.dimPath({800, 600}).isEmpty());
}

struct RepaintCase {
    std::string name;
    bool dim;
    // Applied to a copy of the old painter, so a row differs from it in at most this one respect;
    // dim is the same in both.
    std::function<void(DropOverlayPainter&)> change;
    bool repaints;
};

const RepaintCase kRepaints[] = {
    {"moved drag point without dim", false, [](auto& p) { p.dragPoint = QPointF(9, 9); }, false},
    {"moved drag point with dim", true, [](auto& p) { p.dragPoint = QPointF(9, 9); }, true},
    {"other colour", false, [](auto& p) { p.color = Qt::blue; }, true},
    {"other target", false, [](auto& p) { p.target.reset(); }, true},
    {"nothing changed", true, [](auto&) {}, false},
};

class DropOverlayRepaint : public ::testing::TestWithParam<RepaintCase> {};

TEST_P(DropOverlayRepaint, ComparesItsInputs) {
    const DropOverlayPainter old{.target = DropTargetShape{kTarget, VerbShape::Gap},
                                 .color = Qt::red,
                                 .dim = GetParam().dim,
                                 .dragPoint = QPointF(1, 1)};
    DropOverlayPainter next = old;
    GetParam().change(next);
    EXPECT_EQ(next.shouldRepaint(old), GetParam().repaints);
}

INSTANTIATE_TEST_SUITE_P(Inputs, DropOverlayRepaint, ::testing::ValuesIn(kRepaints),
                         testing::ByCaseName());

TEST(ParkDomePainter, HalfDiscOnTheBottomCentre) {
    // The canvas is twice as wide as high: the 264 square reaches 132 below it, so only the upper
    // half of a disc in that square falls on the canvas.
    EXPECT_EQ(ParkDomePainter::domeSquare({264, 132}), QRectF(0, 0, 264, 264));
    // One unit in on every side: 264 - 2 = 262.
    EXPECT_EQ(ParkDomePainter::strokeSquare({264, 132}), QRectF(1, 1, 262, 262));
    const auto active = ParkDomePainter{.color = Qt::red, .active = true}.look();
    const auto idle = ParkDomePainter{.color = Qt::red, .active = false}.look();
    EXPECT_DOUBLE_EQ(active.strokeWidth, 2.2);
    EXPECT_DOUBLE_EQ(idle.strokeWidth, 1.2);
    // Only the order of the two opacities is fixed here, not their values.
    EXPECT_GT(active.innerOpacity, idle.innerOpacity);
    EXPECT_TRUE((ParkDomePainter{Qt::red, true}.shouldRepaint({Qt::red, false})));
    EXPECT_FALSE((ParkDomePainter{Qt::red, true}.shouldRepaint({Qt::red, true})));
}

TEST(DashedRulePainter, SixOnFourOff) {
    using Dashes = std::vector<std::pair<double, double>>;
    // The last dash starts at 20, below 25, and runs on to 26 uncut; at width 0 not even the first
    // one starts.
    EXPECT_EQ(DashedRulePainter::dashes(25), (Dashes{{0, 6}, {10, 16}, {20, 26}}));
    EXPECT_TRUE(DashedRulePainter::dashes(0).empty());
}

}  // namespace
}  // namespace tambrel::deck::ui
