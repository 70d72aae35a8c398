#include "deck/ui/rarity_visuals.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "testing/case_name.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {
namespace {

using graph::Rarity;

struct LookCase {
    const char* name;
    Rarity rarity;
    QRgb color;
    int sparkles;
    int periodMs;  // 0: none
    double glow;
    const char* word;
};

class RarityTable : public ::testing::TestWithParam<LookCase> {};

TEST_P(RarityTable, GivesTheRaritysLook) {
    const LookCase& c = GetParam();
    const RarityLook look = rarityLook(c.rarity);
    EXPECT_EQ(look.color.rgb(), c.color | 0xFF000000u);
    EXPECT_EQ(look.sparkles, c.sparkles);
    EXPECT_EQ(look.loopPeriodMs.value_or(0), c.periodMs);
    EXPECT_DOUBLE_EQ(look.glowFactor, c.glow);
    EXPECT_STREQ(look.word, c.word);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RarityTable,
    ::testing::Values(LookCase{"common", Rarity::Common, 0xB0BEC5, 0, 0, 1.0, "common"},
                      LookCase{"uncommon", Rarity::Uncommon, 0x66BB6A, 0, 6000, 1.0, "uncommon"},
                      LookCase{"rare", Rarity::Rare, 0x42A5F5, 0, 5000, 1.0, "rare"},
                      LookCase{"epic", Rarity::Epic, 0xAB47BC, 8, 4000, 1.2, "epic"},
                      LookCase{"legendary", Rarity::Legendary, 0xFFCA28, 14, 3000, 1.5,
                               "legendary"},
                      LookCase{"ultra", Rarity::Ultra, 0xFF80AB, 28, 2000, 2.0, "ultra"},
                      LookCase{"mythic", Rarity::Mythic, 0xE0E7FF, 40, 1500, 2.4, "mythic"}),
    testing::ByCaseName());

TEST(RarityGlowView, CommonUncommonAndRareTilesShowNoSparkleOverlay) {
    for (const Rarity r : {Rarity::Common, Rarity::Uncommon, Rarity::Rare}) {
        RarityGlow glow(r, Qt::red, 1, new QLabel("tile"));
        EXPECT_FALSE(glow.hasSparkleOverlay());
    }
}

TEST(RarityGlowView, AMythicTileLoopsItsFortySparklesEveryOneAndAHalfSeconds) {
    RarityGlow glow(Rarity::Mythic, Qt::red, raritySeedOf("Reimu"), new QLabel("tile"));
    ASSERT_TRUE(glow.hasSparkleOverlay());
    EXPECT_EQ(glow.loopPeriodMs(), 1500);
    EXPECT_TRUE(glow.sparkleOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(RaritySeed, IsTheSameForTheSameNameOnEveryRun) {
    EXPECT_EQ(raritySeedOf("Reimu"), raritySeedOf("Reimu"));
    EXPECT_NE(raritySeedOf("Reimu"), raritySeedOf("Marisa"));
    EXPECT_EQ(raritySeedOf(""), static_cast<int64_t>(14695981039346656037ull));
}

TEST(RarityStars, OneStarPerRarityStep) {
    EXPECT_EQ(RarityStarRow(Rarity::Common, 9, 0.5).starCount(), 1);
    EXPECT_EQ(RarityStarRow(Rarity::Mythic, 9, 0.5).starCount(), 7);
    EXPECT_EQ(RarityStarRow(Rarity::Epic, 10, 1).sizeHint(), QSize(43, 10));
}

}  // namespace
}  // namespace tambrel::deck::ui
