/*
 * Checks the camera's arithmetic, then the canvas layout and the motion curves that work with it.
 * Expected values are written out as numbers, mostly for a 1000 × 700 viewport, so a changed
 * constant in the layout or the curves shows up here. Exact comparison is used where the
 * arithmetic allows it, and a small tolerance where rounding may differ.
 */
#include "table/scene_camera.h"

#include <gtest/gtest.h>

#include "table/table_canvas_layout.h"
#include "table/table_motion.h"

namespace tambrel::table {
namespace {

// 12.25 is exact in binary, so that case pins how a tie is rounded: up, to 12.3.
TEST(SceneCamera, TextFormWritesTheScaleWithThreeDecimals) {
    struct Case {
        SceneCamera camera;
        const char* text;
    };
    const Case cases[] = {
        {{}, "SceneCamera(focus: (0.0, 0.0), scale: 1.000)"},
        {{{12.25, -3}, 0.08}, "SceneCamera(focus: (12.3, -3.0), scale: 0.080)"},
        {{{0, 0}, 2.5}, "SceneCamera(focus: (0.0, 0.0), scale: 2.500)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.camera.toText(), c.text);
}

TEST(SceneCamera, ZoomKeepsTheCanvasPointUnderTheFocalPointAndClampsTheScale) {
    const QSizeF viewport(1000, 700);
    const SceneCamera camera{{300, 200}, 0.5};
    const QPointF focal(120, 610);
    // The focal point is (-380, 260) from the centre; divided by 0.5 and added to the focus, that
    // is canvas point (-460, 720). It must stay there after each zoom, also when the requested
    // scale is clamped, so the focus has to be derived from the clamped scale and not from the
    // request.
    const QPointF under = camera.toCanvas(focal, viewport);
    struct Case {
        double requested;
        double expected;
    };
    for (const Case c : {Case{2.0, 2.0}, Case{3.0, 2.5}, Case{0.01, 0.08}}) {
        const SceneCamera zoomed = camera.zoomAbout(focal, viewport, c.requested);
        EXPECT_DOUBLE_EQ(zoomed.scale, c.expected);
        const QPointF back = zoomed.toCanvas(focal, viewport);
        EXPECT_NEAR(back.x(), under.x(), 1e-9);
        EXPECT_NEAR(back.y(), under.y(), 1e-9);
    }
}

TEST(SceneCamera, PanFollowsThePointerAndLerpZoomsGeometrically) {
    const SceneCamera camera{{100, 100}, 0.5};
    // 10 pixels at scale 0.5 are 20 canvas units. The focus moves against the pointer, from 100 to
    // 80, so that the canvas moves with it.
    EXPECT_EQ(camera.panBy({10, -20}), (SceneCamera{{80, 140}, 0.5}));
    const SceneCamera a{{0, 0}, 0.25};
    const SceneCamera b{{100, 50}, 1.0};
    const SceneCamera mid = SceneCamera::lerp(a, b, 0.5);
    // Geometric: 0.25 doubles to 0.5 and doubles again to 1.0. A linear blend would give 0.625.
    EXPECT_DOUBLE_EQ(mid.scale, 0.5);
    EXPECT_EQ(mid.focus, QPointF(50, 25));
    EXPECT_EQ(SceneCamera::lerp(a, b, 1.0), b);
}

TEST(SceneCamera, FitShowsTheRectangleWholeWithinTheLimits) {
    struct Case {
        const char* name;
        QRectF rect;
        QSizeF viewport;
        double margin;
        double maxScale;
        SceneCamera expected;
    };
    // In the margin case the width decides: 1000 − 2 × 48 = 904 over 3144 is about 0.29, while the
    // height would allow 604 / 700. The long rectangle would need 0.01 and gets the limit 0.08, so
    // there it is not shown whole.
    const Case cases[] = {
        {"viewport sized", {1072, 0, 1000, 700}, {1000, 700}, 0, 1.0, {{1572, 350}, 1.0}},
        {"capped at the maximum", {0, 0, 100, 100}, {1000, 700}, 0, 1.0, {{50, 50}, 1.0}},
        {"margin", {0, 0, 3144, 700}, {1000, 700}, 48, 0.8, {{1572, 350}, 904.0 / 3144}},
        {"never below the limit", {0, 0, 100000, 10}, {1000, 700}, 0, 1.0, {{50000, 5}, 0.08}},
        {"empty rectangle", {10, 10, 0, 50}, {1000, 700}, 0, 1.0, {{10, 35}, 1.0}},
        {"no viewport", {0, 0, 200, 100}, {0, 700}, 0, 1.0, {{100, 50}, 1.0}},
    };
    for (const auto& c : cases) {
        const SceneCamera fit = fitCamera(c.rect, c.viewport, c.margin, c.maxScale);
        EXPECT_EQ(fit.focus, c.expected.focus) << c.name;
        EXPECT_DOUBLE_EQ(fit.scale, c.expected.scale) << c.name;
    }
}

// Neighbours are 72 apart, so each entry starts 1072 after the one before, and three entries span
// 3 × 1000 + 2 × 72 = 3144.
TEST(TableCanvasLayout, EntriesStandInOneRowViewportSizedAndApart) {
    const auto entries = layoutEntries({"front", "members", "tags"}, {1000, 700});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].rect, QRectF(0, 0, 1000, 700));
    EXPECT_EQ(entries[1].rect, QRectF(1072, 0, 1000, 700));
    EXPECT_EQ(entries[2].rect, QRectF(2144, 0, 1000, 700));
    EXPECT_EQ(entryBounds(entries), QRectF(0, 0, 3144, 700));
    EXPECT_EQ(entryBounds({}), QRectF());
    // Without a viewport the entries still spread along the row.
    EXPECT_EQ(entryBounds(layoutEntries({"a", "b"}, {0, 0})), QRectF(0, 0, 72, 0));
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so a point on
// an edge shared by two rectangles is in just one. QRectF::contains would count it in both.
TEST(TableCanvasLayout, ContainmentIsHalfOpen) {
    const QRectF r(0, 0, 10, 10);
    EXPECT_TRUE(rectContains(r, {0, 0}));
    EXPECT_FALSE(rectContains(r, {10, 5}));
    EXPECT_FALSE(rectContains(r, {5, 10}));
}

// The shift is zero with the camera at the centre of the bounds, here (1572, 350). 1000 units to
// the side give 40 at scale 0.5, and far out each axis stops at 96 with its own sign. Empty bounds
// give no shift.
TEST(TableCanvasLayout, GridParallaxIsSlowAndBounded) {
    const QRectF bounds(0, 0, 3144, 700);
    EXPECT_EQ(gridParallax({{1572, 350}, 0.5}, bounds), QPointF(0, 0));
    const QPointF d = gridParallax({{1572 + 1000, 350}, 0.5}, bounds);
    EXPECT_DOUBLE_EQ(d.x(), 40);
    EXPECT_EQ(gridParallax({{100000, -100000}, 1.0}, bounds), QPointF(96, -96));
    EXPECT_EQ(gridParallax({{500, 500}, 1.0}, QRectF()), QPointF(0, 0));
}

TEST(TableCanvasLayout, FrameVisibilityIsStrictOverlap) {
    const QSizeF viewport(1000, 700);
    const SceneCamera onFirst{{500, 350}, 1.0};
    EXPECT_TRUE(frameOnScreen({0, 0, 1000, 700}, onFirst, viewport));
    // The next frame starts 72 past the right edge; touching is not overlapping either.
    EXPECT_FALSE(frameOnScreen({1072, 0, 1000, 700}, onFirst, viewport));
    EXPECT_FALSE(frameOnScreen({1000, 0, 1000, 700}, onFirst, viewport));
    // At scale 0.5 the viewport covers canvas x from 0 to 2000, so the frame's left edge is drawn
    // at 500 + 72 × 0.5 = 536.
    EXPECT_TRUE(frameOnScreen({1072, 0, 1000, 700}, {{1000, 350}, 0.5}, viewport));
}

TEST(TableCanvasLayout, PreviewTextSizesFollowTheScale) {
    struct Case {
        double scale;
        double textScale;
        double expected;
    };
    // The title grows as the canvas shrinks, up to a cap that the text scale divides: 1000 / 12 /
    // 2 is about 41.7, below the 64 reached at text scale 1.
    const Case cases[] = {{1.0, 1.0, 22}, {0.5, 1.0, 26}, {0.1, 1.0, 64}, {0.1, 2.0, 1000.0 / 24}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(previewTitleSize(c.scale, 1000, c.textScale), c.expected) << c.scale;
    }
    // A low frame caps the title at a twelfth of its height.
    EXPECT_DOUBLE_EQ(previewTitleSize(0.1, 600), 50);
    EXPECT_DOUBLE_EQ(previewIconSize(1.0), 64);
    EXPECT_DOUBLE_EQ(previewIconSize(0.1), 170);
    EXPECT_DOUBLE_EQ(parkedCardRect({0, 0, 1000, 700}).width(), 504);
}

TEST(TableMotion, CurvesStartAtZeroAndEndAtOne) {
    EXPECT_DOUBLE_EQ(easeInOutCubic(0), 0);
    EXPECT_DOUBLE_EQ(easeInOutCubic(1), 1);
    EXPECT_NEAR(easeInOutCubic(0.5), 0.5, 0.03);
    EXPECT_LT(easeInOutCubic(0.1), 0.1);  // slow start
    EXPECT_GT(easeInOutCubic(0.9), 0.9);  // slow end
    EXPECT_DOUBLE_EQ(springCurve(0), 0);
    EXPECT_DOUBLE_EQ(springCurve(1), 1);
    double last = 0;
    // Sampled in tenths: the curve may pause but must not run backwards.
    for (int i = 1; i <= 10; ++i) {
        const double v = easeInOutCubic(i / 10.0);
        EXPECT_GE(v, last);
        last = v;
    }
}

TEST(TableMotion, FrictionFallsToItsShareEachSecond) {
    const FrictionFling fling{300};
    EXPECT_NEAR(fling.velocity(1), 300 * 0.135, 1e-9);
    // The distance is the integral of 300 × 0.135^t, about 129.6 after one second.
    EXPECT_NEAR(fling.position(1), 300 * (0.135 - 1) / std::log(0.135), 1e-9);
    EXPECT_NEAR(fling.velocity(fling.duration()), FrictionFling::kStopSpeed, 1e-9);
    // Too slow to start: the duration is exactly 0, not a negative time.
    EXPECT_EQ(FrictionFling{0.5}.duration(), 0);
}

TEST(TableMotion, VelocityTrackerFitsRecentSamples) {
    VelocityTracker tracker;
    EXPECT_EQ(tracker.velocity(), QPointF(0, 0));
    // Times are in milliseconds and velocities per second: 3 units every 10 ms make 300.
    for (int i = 0; i <= 5; ++i) tracker.addPosition(i * 10, {i * 3.0, -i * 1.0});
    EXPECT_NEAR(tracker.velocity().x(), 300, 1e-6);
    EXPECT_NEAR(tracker.velocity().y(), -100, 1e-6);
    // A pause of more than 40 ms: the pointer stopped, so what came before no longer counts.
    tracker.addPosition(100, {15, -5});
    EXPECT_EQ(tracker.velocity(), QPointF(0, 0));
}

}  // namespace
}  // namespace tambrel::table
