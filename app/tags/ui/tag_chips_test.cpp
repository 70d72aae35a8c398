/*
 * Pins down how tags are drawn, from plain arithmetic up to live widgets. The size, colour and
 * strip plan checks call free functions with numbers and need no window. The widget tests build
 * chips, a strip and a path from small records made by one helper, and check what a user or a
 * screen reader meets. Object names and accessible texts are compared word for word, so changing
 * one in the widgets means changing it here.
 */
#include "tags/ui/tag_chips.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <cmath>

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
    // Scaled sizes such as 14 × 1.1 are not exact in binary, hence a tolerance; the radius is not
    // scaled and is held to a tighter match.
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
    // A window of 1000 leaves the sizes unscaled: label 100, padding 14 on both sides and 2 for
    // the outline make 130.
    EXPECT_DOUBLE_EQ(tagChipMaxWidth(m, 100, false, false), 100 + 28 + 2);
    EXPECT_DOUBLE_EQ(tagChipMaxWidth(m, 100, true, false), 100 + 28 + 15 + 6 + 2);
    // The import mark adds 13 and a space of 3.6, narrower than the gap of 6 after the symbol:
    // 167.6 in all.
    EXPECT_DOUBLE_EQ(tagChipMaxWidth(m, 100, true, true), 100 + 28 + 21 + 13 + 3.6 + 2);
}

TEST(TagChip, ColoursFollowTheThemeBrightness) {
    const shell::Argb c = 0xFF3366CC;
    const TagChipColors dark = tagChipColors(c, true);
    const TagChipColors light = tagChipColors(c, false);
    EXPECT_EQ(dark.outline, light.outline);
    EXPECT_EQ(dark.outline >> 24, 180u);
    // The fill is the shaded colour with its alpha replaced: the mask clears the top byte and the
    // shift puts 100 there.
    EXPECT_EQ(dark.fill, (shell::darkenColor(c, 0.25) & 0x00FFFFFFu) | (100u << 24));
    EXPECT_EQ(light.fill, (shell::lightenColor(c, 0.55) & 0x00FFFFFFu) | (180u << 24));
    EXPECT_EQ(dark.text, shell::lightenColor(c, 0.3));
    EXPECT_EQ(light.text, shell::darkenColor(c, 0.45));
}

graph::TagRecord tagOf(const std::string& id, const std::string& label,
                       std::optional<std::string> symbol = std::nullopt,
                       std::optional<std::string> source = std::nullopt) {
    graph::TagRecord t;
    t.id = id;
    t.label = label;
    t.symbol = std::move(symbol);
    t.importSource = std::move(source);
    return t;
}

TEST(TagChip, NamesTheSourceOfAnImportedTag) {
    const struct {
        const char* source;
        const char* name;
    } cases[] = {{"pluralkit", "PluralKit"}, {"simplyplural", "SimplyPlural"},
                 {"florality", "Florality"}, {"ampersand", "Ampersand"},
                 {"PluralKit", "import"},    {"", "import"}};
    // The match is case sensitive: "pluralkit" is known, while "PluralKit" falls through to the
    // general word, as does an empty source.
    for (const auto& c : cases) EXPECT_EQ(importSourceName(c.source), c.name) << c.source;

    // An unknown source still makes the tag an imported one, so both texts carry the general word.
    // Without an action the chip is no button and takes no focus.
    const TagChip imported(tagOf("t", "Hosts", std::nullopt, "tumblr"), false);
    EXPECT_EQ(imported.toolTip(), "Imported from import");
    EXPECT_EQ(imported.accessibleName(), "Tag Hosts, imported from import");
    EXPECT_FALSE(imported.isButton());
    EXPECT_EQ(imported.focusPolicy(), Qt::NoFocus);
    // A symbol alone: the label part of the name is empty.
    const TagChip symbolOnly(tagOf("s", "", "♠"), true);
    EXPECT_EQ(symbolOnly.accessibleName(), "Tag ");
    EXPECT_TRUE(symbolOnly.toolTip().isEmpty());
}

TEST(TagChip, ALimitedLabelIsCutAndTheChipStaysWithinItsBound) {
    const std::string longLabel(80, 'w');
    const TagChip chip(tagOf("t", longLabel, "♠", "pluralkit"), false, 60.0);
    EXPECT_TRUE(chip.shownLabel().endsWith(QChar(0x2026)));
    // Rounded up because a size hint is in whole pixels while the bound can have a fraction.
    EXPECT_LE(chip.sizeHint().width(), std::ceil(tagChipMaxWidth(chip.metrics(), 60, true, true)));
    const TagChip unbounded(tagOf("t", longLabel), false);
    EXPECT_EQ(unbounded.shownLabel().toStdString(), longLabel);
}

TEST(TagChip, ATapAnywhereRunsItsAction) {
    int taps = 0;
    TagChip chip(tagOf("t", "Hosts"), false, std::nullopt, [&] { ++taps; });
    chip.resize(chip.sizeHint());
    chip.show();
    EXPECT_TRUE(chip.isButton());
    // The click lands 3 pixels from the right and top edges, away from the label. The chip is
    // sized first because the point depends on its width.
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(chip.width() - 3, 3));
    QTest::keyClick(&chip, Qt::Key_Space);
    EXPECT_EQ(taps, 2);
}

// Inputs and expected plan of a strip. `widths` holds min(count, limit) entries, and is left empty
// where the tags wrap, since no row has to be measured.
struct StripCase {
    const char* name;
    int count;
    int limit;
    bool collapsible;
    int layout;
    bool expanded;
    std::vector<double> widths;  // one-row layout: the visible chips' widths
    std::optional<double> available;
    TagStripPlan expected;
};

// Chips 50 wide, the badge 20, spacing 4.
const StripCase kStripCases[] = {
    {"no tags show nothing", 0, 3, true, 0, false, {}, 500, {0, 0, false, true}},
    {"limit 0 shows only the badge with every tag",
     3,
     0,
     true,
     0,
     false,
     {},
     500,
     {0, 3, false, true}},
    {"wrap shows the limit and a badge for the rest",
     5,
     2,
     true,
     0,
     false,
     {},
     500,
     {2, 3, false, true}},
    {"a negative limit counts as 0", 2, -4, true, 0, false, {}, 500, {0, 2, false, true}},
    {"open shows every tag and less", 5, 2, true, 0, true, {}, 500, {5, 0, true, true}},
    {"not collapsible shows every tag whatever the layout",
     5,
     1,
     false,
     1,
     false,
     {},
     10,
     {5, 0, false, true}},
    {"one row takes what fits before the badge",
     5,
     4,
     true,
     1,
     false,
     {50, 50, 50, 50},
     130,
     {2, 3, false, false}},
    {"one row without a hidden tag needs no room for the badge",
     2,
     5,
     true,
     1,
     false,
     {50, 50},
     104,
     {2, 0, false, false}},
    {"one row whose first chip does not fit shows the badge with the total",
     3,
     3,
     true,
     1,
     false,
     {50, 50, 50},
     60,
     {0, 3, false, false}},
    {"one row without a width bound takes the limit",
     4,
     3,
     true,
     1,
     false,
     {50, 50, 50},
     std::nullopt,
     {3, 1, false, false}},
    {"one row that is open wraps", 4, 1, true, 1, true, {}, 60, {4, 0, true, true}},
};

class TagStripPlans : public ::testing::TestWithParam<StripCase> {};

// The tight cases by hand: in 130, two chips and the badge take 50 + 4 + 50 + 4 + 20 = 128, so 5 -
// 2 = 3 stay hidden. In 104 two chips fit exactly, as nothing is hidden and no badge is needed. In
// 60 one chip with the badge would take 74, so the badge stands alone with the total.
TEST_P(TagStripPlans, FollowTheLimitLayoutAndWidth) {
    const StripCase& c = GetParam();
    TagStripSettings settings;
    settings.limit = c.limit;
    settings.collapsible = c.collapsible;
    settings.layout = c.layout;
    EXPECT_EQ(planTagStrip(c.count, settings, c.expanded, c.widths, 20, 4, c.available),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Strips, TagStripPlans, ::testing::ValuesIn(kStripCases),
                         tambrel::testing::ByCaseName{});

TEST(TagChipStrip, TheBadgeOpensEveryTagAndLessFoldsThemAgain) {
    QWidget window;
    window.resize(600, 200);
    std::vector<std::string> tapped;
    TagStripSettings settings;
    settings.limit = 1;
    settings.onTap = [&](const graph::TagRecord& t) { tapped.push_back(t.id); };
    auto* strip = new TagChipStrip({tagOf("a", "Alpha"), tagOf("b", "Beta"), tagOf("c", "Gamma")},
                                   settings, &window);
    strip->resize(600, 100);
    window.show();
    ASSERT_EQ(strip->chips().size(), 1u);
    ASSERT_NE(strip->badge(), nullptr);
    EXPECT_EQ(strip->badge()->text(), "+2");
    EXPECT_EQ(strip->badge()->accessibleName(), "2 more tags");
    EXPECT_EQ(strip->lessButton(), nullptr);

    strip->badge()->click();
    // Work the click left to the event loop is done before the strip is read again. Chips and
    // buttons are then asked for anew, as the badge is gone.
    QCoreApplication::processEvents();
    EXPECT_TRUE(strip->isExpanded());
    ASSERT_EQ(strip->chips().size(), 3u);
    EXPECT_EQ(strip->badge(), nullptr);
    ASSERT_NE(strip->lessButton(), nullptr);
    EXPECT_EQ(strip->lessButton()->accessibleName(), "Show fewer tags");
    QTest::mouseClick(strip->chips()[2], Qt::LeftButton);
    EXPECT_EQ(tapped, std::vector<std::string>{"c"});

    strip->lessButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(strip->isExpanded());
    EXPECT_EQ(strip->chips().size(), 1u);
}

TEST(TagChipStrip, AnEmptyStripTakesNoRoom) {
    // Limit 0 with tags would show a badge, as the plan cases have it; with no tags there is
    // nothing to count, so no room is taken.
    const TagChipStrip strip({}, TagStripSettings{});
    EXPECT_EQ(strip.sizeHint(), QSize(0, 0));
    EXPECT_EQ(strip.heightForWidth(300), 0);
    EXPECT_TRUE(strip.chips().empty());
}

TEST(TagPath, EachAncestorIsALinkFollowedByAChevron) {
    const TagPath path({tagOf("root", "Root"), tagOf("mid", "Mid")});
    ASSERT_EQ(path.chips().size(), 2u);
    // Items are found by "tagPathItem:" and the tag's id. They are named by the label alone,
    // without the "Tag " that a plain chip puts first.
    auto* first = path.findChild<QWidget*>("tagPathItem:root");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->accessibleName(), "Root");
    EXPECT_EQ(first->accessibleDescription(), "Opens tag");
    // The search covers all descendants, so the count also relies on chips painting their text and
    // holding no QLabel.
    EXPECT_EQ(path.findChildren<QLabel*>().size(), 2);  // one chevron after each item
}

}  // namespace
}  // namespace tambrel::tags::ui
