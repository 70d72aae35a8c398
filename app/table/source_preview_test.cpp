#include "table/source_preview.h"

#include <gtest/gtest.h>

#include <vector>

namespace tambrel::table {
namespace {

constexpr double kTolerance = 1e-9;

void expectRect(const FractionRect& got, const FractionRect& want) {
    EXPECT_NEAR(got.left, want.left, kTolerance);
    EXPECT_NEAR(got.top, want.top, kTolerance);
    EXPECT_NEAR(got.right, want.right, kTolerance);
    EXPECT_NEAR(got.bottom, want.bottom, kTolerance);
}

TEST(SourcePreview, NothingToShowIsEmpty) {
    EXPECT_TRUE(buildSourcePreview({}, {}, 4, 1.5, 0).empty());
}

TEST(SourcePreview, AFrontRowOfAtMostSixCardsSitsAboveTheGrid) {
    const std::vector<uint32_t> front(8, 0xFFFF0000u);
    const auto preview = buildSourcePreview(front, {0xFF00FF00u}, 1, 0.62, 0);
    ASSERT_EQ(preview.cards.size(), 7u);  // six front cards, then the member
    for (int j = 0; j < 6; ++j) EXPECT_TRUE(preview.cards[size_t(j)].front);
    // Aspect 0.62: the front cards are 0.115 high; the grid starts 0.055 below them.
    expectRect(preview.cards[5].rect, {0.05 + 0.133 * 5, 0.2, 0.05 + 0.133 * 5 + 0.115, 0.315});
    const auto& member = preview.cards[6];
    EXPECT_FALSE(member.front);
    expectRect(member.rect, {0.05 + 0.063, 0.37, 0.05 + 0.063 + 0.774, 0.37 + 0.774});
}

TEST(SourcePreview, TheGridAndTheLinesStopAtTheTilesBottom) {
    // Two columns on a square tile: cards 0.387 wide, 0.624 high; the second row starts at
    // 0.2 + 0.022 + 0.624 = 0.846, the third would start past the bottom.
    const auto preview = buildSourcePreview({}, std::vector<uint32_t>(10, 1u), 2, 1.0, 0);
    EXPECT_EQ(preview.cards.size(), 4u);
    EXPECT_NEAR(preview.cards[2].rect.top, 0.2 + 0.022 + 0.387 / 0.62, kTolerance);

    // Lines 0.038 apart from 0.2: the 22nd would start at 1.0 + a little.
    const auto lines = buildSourcePreview({}, {}, 1, 1.0, 100);
    EXPECT_EQ(lines.lines.size(), 22u);
    expectRect(lines.lines[1], {0.05, 0.238, (0.37 + 0.55) * 0.9 + 0.05, 0.25});
}

TEST(SourcePreview, ColumnsBelowOneCountAsOne) {
    const auto preview = buildSourcePreview({}, {1u}, 0, 0.5, 0);
    ASSERT_EQ(preview.cards.size(), 1u);
    EXPECT_NEAR(preview.cards[0].rect.right - preview.cards[0].rect.left, 0.774, kTolerance);
}

}  // namespace
}  // namespace tambrel::table
