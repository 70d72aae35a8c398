/*
 * Checks rarityLook against a table with one row per rarity, then the star count and size hint of
 * RarityStarRow. A changed colour, glow or word has to be changed in both places.
 */
#include "deck/ui/rarity_visuals.h"

#include <gtest/gtest.h>

#include "testing/case_name.h"

namespace tambrel::deck::ui {
namespace {

using graph::Rarity;

struct LookCase {
    const char* name;
    Rarity rarity;
    QRgb color;
    double glow;
    const char* word;
};

class RarityTable : public ::testing::TestWithParam<LookCase> {};

TEST_P(RarityTable, GivesTheRaritysLook) {
    const LookCase& c = GetParam();
    const RarityLook look = rarityLook(c.rarity);
    // The table leaves out alpha, while a QColor built from a plain RGB number is opaque and rgb()
    // returns alpha 0xFF, so the expected value gets it added.
    EXPECT_EQ(look.color.rgb(), c.color | 0xFF000000u);
    EXPECT_DOUBLE_EQ(look.glowFactor, c.glow);
    EXPECT_STREQ(look.word, c.word);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RarityTable,
    ::testing::Values(LookCase{"common", Rarity::Common, 0xB0BEC5, 1.0, "common"},
                      LookCase{"uncommon", Rarity::Uncommon, 0x66BB6A, 1.0, "uncommon"},
                      LookCase{"rare", Rarity::Rare, 0x42A5F5, 1.0, "rare"},
                      LookCase{"epic", Rarity::Epic, 0xAB47BC, 1.2, "epic"},
                      LookCase{"legendary", Rarity::Legendary, 0xFFCA28, 1.5, "legendary"},
                      LookCase{"ultra", Rarity::Ultra, 0xFF80AB, 2.0, "ultra"},
                      LookCase{"mythic", Rarity::Mythic, 0xE0E7FF, 2.4, "mythic"}),
    testing::ByCaseName());

TEST(RarityStars, OneStarPerRarityStep) {
    EXPECT_EQ(RarityStarRow(Rarity::Common, 9, 0.5).starCount(), 1);
    EXPECT_EQ(RarityStarRow(Rarity::Mythic, 9, 0.5).starCount(), 7);
    // Epic is step 4: four stars of 10 and three gaps of 1 make 43.
    EXPECT_EQ(RarityStarRow(Rarity::Epic, 10, 1).sizeHint(), QSize(43, 10));
}

}  // namespace
}  // namespace tambrel::deck::ui
