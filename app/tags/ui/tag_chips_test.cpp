#include "tags/ui/tag_chips.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include "testing/case_name.h"

namespace tambrel::tags::ui {
namespace {

struct ChipCase {
    const char* name;
    double window;
    bool dense;
    TagChipMetrics expected;
};

const ChipCase kChipCases[] = {
    {"narrow normal", 1200, false, {14, 7, 8, 15, 15, 6, 13}},
    {"narrow dense", 800, true, {8, 3, 4, 11, 11, 4, 10}},
    {"above 1200 scales by 1.1", 1201, false, {15.4, 7.7, 8, 16.5, 16.5, 6.6, 14.3}},
    {"2000 wide scales by 1.2", 2000, false, {16.8, 8.4, 8, 18, 18, 7.2, 15.6}},
    {"above 2400 dense scales by 1.35", 2401, true, {10.8, 4.05, 4, 14.85, 14.85, 5.4, 13.5}},
};

class TagChipSizes : public ::testing::TestWithParam<ChipCase> {};

TEST_P(TagChipSizes, ScaleWithTheWindow) {
    const ChipCase& c = GetParam();
    const TagChipMetrics m = tagChipMetrics(c.window, c.dense);
    EXPECT_NEAR(m.horizontalPadding, c.expected.horizontalPadding, 1e-9);
    EXPECT_NEAR(m.verticalPadding, c.expected.verticalPadding, 1e-9);
    EXPECT_DOUBLE_EQ(m.radius, c.expected.radius);
    EXPECT_NEAR(m.labelSize, c.expected.labelSize, 1e-9);
    EXPECT_NEAR(m.iconSize, c.expected.iconSize, 1e-9);
    EXPECT_NEAR(m.gap, c.expected.gap, 1e-9);
    EXPECT_NEAR(m.importIconSize, c.expected.importIconSize, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Windows, TagChipSizes, ::testing::ValuesIn(kChipCases),
                         tambrel::testing::ByCaseName{});

TEST(TagChip, MaxWidthCountsIconImportMarkAndOutline) {
    const TagChipMetrics m = tagChipMetrics(1000, false);
    EXPECT_DOUBLE_EQ(tagChipMaxWidth(m, 100, false, false), 100 + 28 + 2);
    EXPECT_DOUBLE_EQ(tagChipMaxWidth(m, 100, true, false), 100 + 28 + 15 + 6 + 2);
    EXPECT_DOUBLE_EQ(tagChipMaxWidth(m, 100, true, true), 100 + 28 + 21 + 13 + 3.6 + 2);
}

TEST(TagChip, ColoursFollowTheThemeBrightness) {
    const shell::Argb c = 0xFF3366CC;
    const TagChipColors dark = tagChipColors(c, true);
    const TagChipColors light = tagChipColors(c, false);
    EXPECT_EQ(dark.outline, light.outline);
    EXPECT_EQ(dark.outline >> 24, 180u);
    EXPECT_EQ(dark.fill, (shell::darkenColor(c, 0.25) & 0x00FFFFFFu) | (100u << 24));
    EXPECT_EQ(light.fill, (shell::lightenColor(c, 0.55) & 0x00FFFFFFu) | (180u << 24));
    EXPECT_EQ(dark.text, shell::lightenColor(c, 0.3));
    EXPECT_EQ(light.text, shell::darkenColor(c, 0.45));
}

}  // namespace
}  // namespace tambrel::tags::ui
