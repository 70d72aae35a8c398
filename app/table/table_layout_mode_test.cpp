/*
 * Checks the layout functions on and just below the values where their answers change, and the
 * mode texts against their English source strings, which come back unchanged as long as no
 * translation is installed.
 */
#include "table/table_layout_mode.h"

#include <gtest/gtest.h>

namespace tambrel::table {
namespace {

TEST(TableLayoutMode, EffectiveLayoutFallsBackToTheCanvasWhenNarrow) {
    struct Case {
        TableLayoutMode mode;
        double width;
        EffectiveLayout expected;
    };
    // 599.9 and 600 straddle kMinStripWidth, where >= lets 600 itself through; 200 shows that
    // Scroll ignores the width, and 2000 that Slide stays on the canvas however much room there
    // is.
    const Case cases[] = {
        {TableLayoutMode::Slide, 2000, EffectiveLayout::Canvas},
        {TableLayoutMode::Strip, 599.9, EffectiveLayout::Canvas},
        {TableLayoutMode::Strip, 600, EffectiveLayout::Strip},
        {TableLayoutMode::Scroll, 200, EffectiveLayout::Scroll},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(effectiveLayoutFor(c.mode, c.width), c.expected) << c.width;
    }
}

TEST(TableLayoutMode, StripModesAndDetailLevelsChangeAtTheirBounds) {
    EXPECT_EQ(stripModeForWidth(599), StripMode::Paged);
    EXPECT_EQ(stripModeForWidth(600), StripMode::Pair);
    EXPECT_EQ(stripModeForWidth(1099), StripMode::Pair);
    EXPECT_EQ(stripModeForWidth(1100), StripMode::Trio);
    EXPECT_DOUBLE_EQ(stripShares(StripMode::Trio).focusedShare, 0.44);
    EXPECT_EQ(stripShares(StripMode::Pair).visibleCount, 2);
    // 0.8199 fails the first comparison and 0.34 the strict second one, so both land in Sketch,
    // the case left over.
    EXPECT_EQ(surfaceLodForScale(0.82), SurfaceLod::Full);
    EXPECT_EQ(surfaceLodForScale(0.8199), SurfaceLod::Sketch);
    EXPECT_EQ(surfaceLodForScale(0.34), SurfaceLod::Sketch);
    EXPECT_EQ(surfaceLodForScale(0.3399), SurfaceLod::Proxy);
}

TEST(TableLayoutMode, TextsOfTheModes) {
    EXPECT_EQ(layoutModeLabel(TableLayoutMode::Strip), "Side by side");
    EXPECT_EQ(layoutModeDescription(TableLayoutMode::Strip),
              "Neighboring containers share the screen; drag the dividers to resize them.");
    EXPECT_EQ(layoutModeSectionDescription(TableLayoutMode::Strip),
              "Neighboring containers share the screen; drag the dividers to resize them. "
              "Narrow windows slide instead.");
    EXPECT_EQ(layoutModeSectionDescription(TableLayoutMode::Slide),
              layoutModeDescription(TableLayoutMode::Slide));
}

}  // namespace
}  // namespace tambrel::table
