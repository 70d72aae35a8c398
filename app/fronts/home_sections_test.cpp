/*
 * Checks the three texts of each section kind from one table, so a new kind needs one new row.
 */
#include "fronts/home_sections.h"

#include <gtest/gtest.h>

namespace tambrel::fronts {
namespace {

TEST(HomeSections, EachKindHasItsIconLabelAndCountLine) {
    // The counts 0 and 1 are there to show that the noun stays plural.
    struct Case {
        HomeSectionKind kind;
        const char* icon;
        const char* label;
        size_t count;
        const char* countText;
    } const cases[] = {
        {HomeSectionKind::FrontDeck, "stacked cards", "", 12, "12 cards"},
        {HomeSectionKind::Tags, "price tag", "Tags", 0, "0 tags"},
        {HomeSectionKind::Journals, "open book", "Journals", 1, "1 entries"},
        {HomeSectionKind::Spaces, "speech bubbles", "Spaces", 3, "3 spaces"},
    };
    for (const auto& c : cases) {
        // Compares characters, not pointers, because the left side is a string_view.
        EXPECT_EQ(iconOf(c.kind), c.icon);
        EXPECT_EQ(labelOf(c.kind), c.label);
        EXPECT_EQ(countTextOf(c.kind, c.count), c.countText);
    }
}

}  // namespace
}  // namespace tambrel::fronts
