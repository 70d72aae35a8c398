#include "deck/ui/custom_front_faces.h"

#include <gtest/gtest.h>

#include "deck/ui/custom_front_card.h"
#include "deck/ui/fronters_section_header.h"
#include "deck/ui/tag_chip_metrics.h"
#include "testing/case_name.h"

namespace tambrel::deck::ui {
namespace {

using Ids = std::vector<std::string>;

graph::CustomFront customFront(Ids members, std::optional<std::string> primary = std::nullopt,
                               std::string name = "Duo") {
    graph::CustomFront cf;
    cf.id = "cf1";
    cf.name = std::move(name);
    cf.memberIds = std::move(members);
    cf.primaryMemberId = std::move(primary);
    return cf;
}

graph::Member member(const std::string& id) {
    graph::Member m;
    m.id = id;
    m.name = id + " name";
    m.avatarUrl = "https://example.invalid/" + id + ".png";
    return m;
}

struct FaceCase {
    const char* name;
    CardSize size;
    CustomFrontFaceKind kind;
    bool showCount;
    double widthOverHeight;
};

const FaceCase kFaceCases[] = {
    {"chibi is compact and round", CardSize::Chibi, CustomFrontFaceKind::Compact, false, 1.0},
    {"tiny row has no count line", CardSize::TinyRow, CustomFrontFaceKind::Row, false, 3.2},
    {"row shows the count line", CardSize::Row, CustomFrontFaceKind::Row, true, 2.6},
    {"list shows the count line", CardSize::List, CustomFrontFaceKind::Row, true, 6.0},
    {"square is large", CardSize::Square, CustomFrontFaceKind::Large, false, 1.0},
    {"portrait is large", CardSize::Portrait, CustomFrontFaceKind::Large, false, 0.5625},
    {"portrait large is large", CardSize::PortraitLarge, CustomFrontFaceKind::Large, false,
     0.5625},
    {"editor is large", CardSize::Editor, CustomFrontFaceKind::Large, false, 0.62},
};

class CustomFrontFaceBySize : public ::testing::TestWithParam<FaceCase> {};

TEST_P(CustomFrontFaceBySize, PicksTheLayoutAndShape) {
    const FaceCase& c = GetParam();
    EXPECT_EQ(customFrontFaceDef(c.size), (CustomFrontFaceDef{c.kind, c.showCount}));
    EXPECT_DOUBLE_EQ(customFrontCardAspect(c.size), c.widthOverHeight);
    const CustomFrontFace face(customFront({"a", "b", "c"}, std::string("b")), c.size, Qt::red,
                               std::nullopt);
    // The name plate belongs to the large layout only; every layout shows the badge.
    EXPECT_EQ(face.namePlate() != nullptr, c.kind == CustomFrontFaceKind::Large);
    ASSERT_NE(face.badge(), nullptr);
    EXPECT_EQ(face.badge()->text(), "2");
    EXPECT_EQ(face.countLine(), c.showCount ? QString("3 members") : QString());
}

INSTANTIATE_TEST_SUITE_P(Sizes, CustomFrontFaceBySize, ::testing::ValuesIn(kFaceCases),
                         tambrel::testing::ByCaseName{});

TEST(CustomFrontFace, BadgeAndCountLineFollowTheMembers) {
    // Two members, the primary one of them: one other member.
    const CustomFrontFace two(customFront({"a", "b"}, std::string("a")), CardSize::Row, Qt::red,
                              std::nullopt);
    ASSERT_NE(two.badge(), nullptr);
    EXPECT_EQ(two.badge()->text(), "1");
    EXPECT_EQ(two.countLine(), "2 members");
    // One member: "1 member", and nobody else for a badge.
    const CustomFrontFace one(customFront({"a"}), CardSize::Row, Qt::red, std::nullopt);
    EXPECT_EQ(one.badge(), nullptr);
    EXPECT_EQ(one.countLine(), "1 member");
    // No members and no name: its own face, "?", no badge and no count line.
    const CustomFrontFace none(customFront({}, std::nullopt, ""), CardSize::Row, Qt::red,
                               std::nullopt);
    EXPECT_EQ(none.badge(), nullptr);
    EXPECT_EQ(none.countLine(), QString());
    EXPECT_EQ(none.label(), "?");
}

TEST(CustomFrontFace, OwnPictureNeverBorrowsAMember) {
    graph::CustomFront withUrl = customFront({"a", "b"}, std::string("b"));
    withUrl.avatarUrl = "https://example.invalid/cf.png";
    EXPECT_FALSE(faceBorrowsMember(withUrl, false));
    EXPECT_FALSE(faceBorrowsMember(customFront({"a"}), true));  // a stored avatar of its own
    EXPECT_FALSE(faceBorrowsMember(customFront({}), false));    // nobody to borrow from
    EXPECT_TRUE(faceBorrowsMember(customFront({"a"}), false));

    // Borrowed: the member's picture under the custom front's label.
    const graph::Member borrowed = faceImageMember(customFront({"a", "b"}), member("b"));
    EXPECT_EQ(borrowed.id, "b");
    EXPECT_EQ(borrowed.avatarUrl, member("b").avatarUrl);
    EXPECT_EQ(borrowed.name, "Duo");
    // Its own: the custom front's id and address.
    const graph::Member own = faceImageMember(withUrl, std::nullopt);
    EXPECT_EQ(own.id, "cf1");
    EXPECT_EQ(own.avatarUrl, withUrl.avatarUrl);
}

TEST(CustomFrontCard, SpokenValueColourAndShape) {
    EXPECT_EQ(customFrontCardValue(customFront({})), "custom front");
    EXPECT_EQ(customFrontCardValue(customFront({"a"})), "custom front, 1 member");
    EXPECT_EQ(customFrontCardValue(customFront({"a", "b"})), "custom front, 2 members");
    graph::CustomFront cf = customFront({"a"});
    EXPECT_EQ(customFrontCardColor(cf, Qt::blue), QColor(Qt::blue));
    cf.color = "not a colour";
    EXPECT_EQ(customFrontCardColor(cf, Qt::blue), QColor(Qt::blue));
    cf.color = "#FF8000";
    EXPECT_EQ(customFrontCardColor(cf, Qt::blue), QColor(0xFF, 0x80, 0x00));
    const CustomFrontCard unnamed(customFront({}, std::nullopt, ""), CardSize::Chibi);
    EXPECT_EQ(unnamed.accessibleName(), "Custom front");
    EXPECT_EQ(unnamed.face()->def().kind, CustomFrontFaceKind::Compact);
}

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

TEST(FrontersSectionHeader, TitleLabelBadgeAndChevron) {
    int taps = 0;
    FrontersSectionHeader header(QStringLiteral("Fronters"), false, false, [&] { ++taps; });
    EXPECT_EQ(header.titleText(), "FRONTERS");
    EXPECT_EQ(header.accessibleName(), "Fronters, expand");
    EXPECT_DOUBLE_EQ(header.chevronTurn(), 0);
    const int narrow = header.sizeHint().width();
    header.setStaged(true);
    EXPECT_GT(header.sizeHint().width(), narrow);  // room for the "STAGED" badge
    header.setExpanded(true);                      // not shown: no animation
    EXPECT_EQ(header.accessibleName(), "Fronters, collapse");
    EXPECT_DOUBLE_EQ(header.chevronTurn(), 0.25);
    header.click();
    EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace tambrel::deck::ui
