#include "fronts/search_query.h"

#include <gtest/gtest.h>

namespace tambrel::fronts {
namespace {

using Kind = SearchQuery::Kind;

SearchQuery term(std::string t) { return {Kind::Term, std::move(t), {}}; }
SearchQuery op(Kind kind, std::vector<SearchQuery> children) {
    return {kind, "", std::move(children)};
}

TEST(SearchQuery, MatchesByTheRuleOfEachNode) {
    const SearchQuery both = op(Kind::And, {term("ali"), term("bo")});
    const SearchQuery either = op(Kind::Or, {term("ali"), term("bo")});
    const SearchQuery notX = op(Kind::Not, {term("x")});
    const SearchQuery empty = term("");
    const SearchQuery phrase = term("Lice A");
    const SearchQuery umlaut = term("ÄR");
    const SearchQuery nested = op(Kind::Or, {op(Kind::And, {term("a"), notX}), term("zz")});
    const SearchQuery emptyAnd = op(Kind::And, {});
    const SearchQuery emptyOr = op(Kind::Or, {});
    struct Case {
        const char* name;
        const SearchQuery* query;
        const char* text;
        bool expected;
    } const cases[] = {
        {"term inside a longer word, other case", &phrase, "ALICE AND BOB", true},
        {"term is not a wildcard", &phrase, "Lice_A", false},
        {"non-ASCII letters fold too", &umlaut, "mär", true},
        {"and: both present", &both, "Alice and Bob", true},
        {"and: one missing", &both, "Alice", false},
        {"or: one present", &either, "Bobby", true},
        {"or: none present", &either, "carol", false},
        {"not around a term matches the empty text", &notX, "", true},
        {"not of a matching child", &notX, "xylo", false},
        {"empty term matches the empty text", &empty, "", true},
        {"empty term matches anything", &empty, "whatever", true},
        {"nested: and side", &nested, "a b", true},
        {"nested: not blocks and side", &nested, "a x", false},
        {"nested: or side", &nested, "xzz", true},
        {"and of nothing", &emptyAnd, "t", true},
        {"or of nothing", &emptyOr, "t", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.query->matches(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace tambrel::fronts
