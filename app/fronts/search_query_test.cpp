/*
 * Exercises the search query from matching to parsing and back. Hand-built trees check the rule of
 * each node kind first; then parsed texts are compared with expected trees, the thrown messages
 * and the token list are checked directly, and very deep input is tried. The last test runs parsed
 * queries through both SearchQuery::matches and PreparedQuery, so that the two matchers cannot
 * drift apart on its cases.
 */
#include "fronts/search_query.h"

#include <gtest/gtest.h>

namespace tambrel::fronts {
namespace {

using Kind = SearchQuery::Kind;

SearchQuery term(std::string t) { return {Kind::Term, std::move(t), {}}; }
SearchQuery op(Kind kind, std::vector<SearchQuery> children) {
    return {kind, "", std::move(children)};
}

// The trees are built by hand, so a failure here points at matching and not at the parser.
TEST(SearchQuery, MatchesByTheRuleOfEachNode) {
    const SearchQuery both = op(Kind::And, {term("ali"), term("bo")});
    const SearchQuery either = op(Kind::Or, {term("ali"), term("bo")});
    const SearchQuery notX = op(Kind::Not, {term("x")});
    const SearchQuery empty = term("");
    // Mixed case and an inner space: lower-cased, "lice a" lies across two words of "alice and
    // bob", which shows that word boundaries play no part.
    const SearchQuery phrase = term("Lice A");
    const SearchQuery umlaut = term("ÄR");
    // For "a x" the And side fails on the Not and the Or goes on to zz, which is absent as well;
    // "xzz" has no a but passes through zz.
    const SearchQuery nested = op(Kind::Or, {op(Kind::And, {term("a"), notX}), term("zz")});
    // Childless nodes pin the fall-through results of the two loops: true for And, false for Or.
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

namespace tambrel::fronts {
namespace {

using Kind = SearchQuery::Kind;

SearchQuery t(std::string text) { return {Kind::Term, std::move(text), {}}; }
SearchQuery all(std::vector<SearchQuery> parts) { return {Kind::And, "", std::move(parts)}; }
SearchQuery any(std::vector<SearchQuery> parts) { return {Kind::Or, "", std::move(parts)}; }
// The inner braces make a child list of one, the shape the parser gives a NOT.
SearchQuery no(SearchQuery child) { return {Kind::Not, "", {std::move(child)}}; }

// Trees are compared by structure, so a case also fixes the order of children and the absence of
// needless wrapping: "(a OR b) c" must be an And whose first child is the Or.
TEST(ParseQuery, GrammarCases) {
    struct Case {
        const char* text;
        SearchQuery expected;
    } const cases[] = {
        {"", SearchQuery::empty()},
        {" \t\n ", SearchQuery::empty()},
        {"luna", t("luna")},
        {"luna sky", all({t("luna"), t("sky")})},
        {"luna AND sky", all({t("luna"), t("sky")})},
        {"luna and sky", all({t("luna"), t("sky")})},
        {"a OR b c", any({t("a"), all({t("b"), t("c")})})},
        {"a Or b", any({t("a"), t("b")})},
        {"NOT NOT a", no(no(t("a")))},
        {"a NOT b", all({t("a"), no(t("b"))})},
        {"a AND NOT b", all({t("a"), no(t("b"))})},
        {"and", SearchQuery::invalid()},
        {"Or", SearchQuery::invalid()},
        {"not", SearchQuery::invalid()},
        {"a AND", SearchQuery::invalid()},
        {"a OR", SearchQuery::invalid()},
        {") a", SearchQuery::invalid()},
        {"a )", SearchQuery::invalid()},
        {"cat)", SearchQuery::invalid()},
        {"(a", all({t("("), t("a")})},
        {"(cat", all({t("("), t("cat")})},
        {"(", t("(")},
        {"(a OR b) c", all({any({t("a"), t("b")}), t("c")})},
        {"((a))", t("a")},
        {"(a OR b", any({all({t("("), t("a")}), t("b")})},
        {"\"red fox\"", t("red fox")},
        {"\"AND\"", t("AND")},
        {"\"\" x", all({t(""), t("x")})},
        {"ab\"cd", all({t("ab"), t("cd")})},
        {"\"open phrase (a", t("open phrase (a")},
        {"a(b)", all({t("a"), t("b")})},
        {"a AND OR b", all({t("a"), SearchQuery::invalid(), t("b")})},
        {"a AND AND b", all({t("a"), SearchQuery::invalid(), t("b")})},
        {"Ärger", t("Ärger")},
    };
    for (const auto& c : cases) EXPECT_EQ(parseQuery(c.text), c.expected) << c.text;
}

// Calls parsePrimary directly, because parseAll turns both throws into the same Invalid query and
// the messages would be lost.
TEST(ParseQuery, PrimaryFailuresNameTheirCause) {
    QueryParser atEnd({});
    try {
        (void)atEnd.parsePrimary();
        // Reached only when nothing was thrown; without it a silent return would pass the test.
        ADD_FAILURE() << "no throw at the end";
    } catch (const QueryParseError& error) {
        EXPECT_STREQ(error.what(), "unexpected end of input");
    }
    QueryParser close(tokenizeQuery(")"));
    try {
        (void)close.parsePrimary();
        ADD_FAILURE() << "no throw at )";
    } catch (const QueryParseError& error) {
        EXPECT_STREQ(error.what(), "unexpected )");
    }
}

TEST(ParseQuery, TokensOfOperatorsPhrasesAndBrackets) {
    using K = QueryTokenKind;
    // Operators and brackets carry no text, and the quoted pair at the end yields an empty term
    // rather than no token. The accented word keeps its spelling.
    const std::vector<QueryToken> expected = {
        {K::LParen, ""}, {K::Term, "a"},   {K::Or, ""},  {K::Term, "b c"}, {K::RParen, ""},
        {K::Not, ""},    {K::Term, "Dé"},  {K::And, ""}, {K::Term, ""}};
    EXPECT_EQ(tokenizeQuery("(a or \"b c\")\tnOt\r\nDé aNd \"\""), expected);
}

// Text a person may paste must never hang or overflow the parser.
TEST(ParseQuery, DeepAndUnclosedBracketsStayCheap) {
    // Remembering failed groups matters here: without it, each "(" would have the rest parsed
    // twice, once as a group and once as a literal, doubling the work at every level.
    const std::string open(4000, '(');
    const SearchQuery opened = parseQuery(open + "a");
    // The query becomes an And of separate "(" terms and a. Each term asks only for a substring,
    // so a text with far fewer brackets still matches, while one with none does not.
    EXPECT_TRUE(opened.matches("((((((((((a"));
    EXPECT_FALSE(opened.matches("a"));
    std::string nots;
    for (int i = 0; i < 5000; ++i) nots += "NOT ";
    // No group surrounds the NOTs, so the error from the depth limit reaches parseAll and the
    // whole query is Invalid.
    EXPECT_TRUE(parseQuery(nots + "a").isInvalid());
    // 150 levels stay under the limit of 200, and each group returns its single operand unwrapped,
    // leaving just the term.
    const std::string balanced = std::string(150, '(') + "a" + std::string(150, ')');
    EXPECT_EQ(parseQuery(balanced), t("a"));
}

// Cases run from typed text to answer. "(a" finds "a(b" because the literal "(" and a are two
// terms that may stand in any order; "ecole" misses "école" because accents are not folded.
TEST(ParseQuery, MatchingThroughTheParsedQuery) {
    struct Case {
        const char* query;
        const char* text;
        bool expected;
    } const cases[] = {
        {"\"red fox\"", "a red fox ran", true},
        {"\"red fox\"", "red and fox", false},
        {"red fox", "fox is red", true},
        {"\"AND\"", "this and that", true},
        {"\"\" x", "box", true},
        {"(a", "a(b", true},
        {"(a", "ab", false},
        {"ÉCOLE", "école", true},
        {"ecole", "école", false},
        {"", "anything", false},
        {"and", "and", false},
        {"NOT luna", "sky", true},
        {"NOT luna", "Luna", false},
    };
    for (const auto& c : cases) {
        const SearchQuery query = parseQuery(c.query);
        EXPECT_EQ(query.matches(c.text), c.expected) << c.query << " / " << c.text;
        const PreparedQuery prepared(query);
        // The prepared form expects its text lower-cased by the caller, unlike matches above,
        // which takes it as typed.
        EXPECT_EQ(prepared.matchesLowered(lowerForSearch(c.text)), c.expected)
            << "prepared " << c.query << " / " << c.text;
    }
}

}  // namespace
}  // namespace tambrel::fronts
