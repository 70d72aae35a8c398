/*
 * Checks query matching on small hand-built trees and spot-checks the section words.
 */
#include "graph/fronting/search_query.h"

#include <gtest/gtest.h>

namespace tambrel::fronting {
namespace {

SearchQuery term(std::string t) { return {SearchQuery::Kind::Term, std::move(t), {}}; }

TEST(SearchQuery, MatchingRules) {
    const SearchQuery andQ{SearchQuery::Kind::And, "", {term("ali"), term("bo")}};
    const SearchQuery orQ{SearchQuery::Kind::Or, "", {term("ali"), term("bo")}};
    const SearchQuery notQ{SearchQuery::Kind::Not, "", {term("x")}};
    // Rows point at the queries above instead of copying them. "Alice" fails andQ for want of
    // "bo", while "Bobby" passes orQ through "bo" alone.
    struct Case {
        const SearchQuery* q;
        const char* text;
        bool expected;
    } const cases[] = {
        {&andQ, "Alice and Bob", true}, {&andQ, "Alice", false}, {&orQ, "Bobby", true},
        {&orQ, "carol", false},         {&notQ, "", true},       {&notQ, "xylo", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.q->matches(c.text), c.expected) << c.text;
    // The term is lowered as well as the text: "LIC" becomes "lic", found inside "alice".
    EXPECT_TRUE(term("LIC").matches("alice"));
    EXPECT_TRUE(term("").matches(""));
}

TEST(HomeSection, LabelsAndCounts) {
    EXPECT_EQ(countTextOf(HomeSectionKind::Journals, 3), "3 entries");
    EXPECT_EQ(labelOf(HomeSectionKind::Spaces), "Spaces");
    EXPECT_EQ(iconOf(HomeSectionKind::Tags), "price tag");
}

}  // namespace
}  // namespace tambrel::fronting
