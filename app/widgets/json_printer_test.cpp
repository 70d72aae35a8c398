/*
 * Pins down how JSON values become coloured lines, and which text the raw data view offers for
 * copying. Small values go through printJsonLines() or rawDataContent() with a fixed palette, and
 * the tests compare either the plain text of the lines or single runs with their colour. The
 * remaining tests cover the line limits, the literal colour derived from a ThemeLook, and which
 * texts tryDecodeJsonText() accepts as JSON.
 */
#include "widgets/json_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "shell/theme_look.h"
#include "widgets/raw_data_view.h"

namespace tambrel::widgets {
namespace {

// Each role has a different number instead of a real colour, so the colour in an expected run
// tells which role produced it.
JsonHighlightPalette palette() {
    return {.key = 1, .text = 2, .number = 3, .literal = 4, .punctuation = 5, .plain = 6};
}

// Joins the runs of each line, so layout tests do not depend on where one run ends and the next
// begins.
std::vector<std::string> texts(const std::vector<JsonLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(lineText(l));
    return out;
}

// `name` becomes the suffix of the generated test's name, so it must be unique and made of
// characters googletest allows there.
struct Case {
    const char* name;
    const char* json;
    std::vector<std::string> lines;
};

class PrintLines : public ::testing::TestWithParam<Case> {};

TEST_P(PrintLines, MatchTheIndentedLayout) {
    const auto printed = printJsonLines(parseJson(GetParam().json), palette());
    EXPECT_EQ(texts(printed.lines), GetParam().lines);
    EXPECT_FALSE(printed.truncated);
}

// KeyOrderKept has "z" before "a", so sorting the keys would fail it. EscapedText holds a quote
// and a line break, which must come out as escapes on a single line.
INSTANTIATE_TEST_SUITE_P(
    Json, PrintLines,
    ::testing::Values(Case{"EmptyMap", "{}", {"{}"}},
                      Case{"MapOfEmptyList", R"({"a":[]})", {"{", R"(  "a": [])", "}"}},
                      Case{"Nested", R"({"a":[1,true]})",
                           {"{", R"(  "a": [)", "    1,", "    true", "  ]", "}"}},
                      Case{"KeyOrderKept", R"({"z":1,"a":null})",
                           {"{", R"(  "z": 1,)", R"(  "a": null)", "}"}},
                      Case{"EscapedText", R"(["q\"\n"])", {"[", R"(  "q\"\n")", "]"}},
                      Case{"Scalar", "2.5", {"2.5"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PrintLines, KeysColonsAndLiteralsAreTheirOwnRunsAndPunctuationMerges) {
    const auto printed = printJsonLines(parseJson(R"({"a":[true]})"), palette());
    ASSERT_EQ(printed.lines.size(), 5u);
    // "  " indentation and the key, then ": [" as one punctuation run.
    const JsonLine& keyLine = printed.lines[1];
    ASSERT_EQ(keyLine.size(), 3u);
    EXPECT_EQ(keyLine[0], (JsonRun{"  ", 5, {}, false}));
    EXPECT_EQ(keyLine[1], (JsonRun{"\"a\"", 1, 600, false}));
    EXPECT_EQ(keyLine[2], (JsonRun{": [", 5, {}, false}));
    const JsonLine& literalLine = printed.lines[2];
    ASSERT_EQ(literalLine.size(), 2u);
    EXPECT_EQ(literalLine[1], (JsonRun{"true", 4, {}, true}));
}

// The whole list would take 102 lines, 100 numbers and two brackets. The result has exactly 10, so
// the cut shows in the flag and not as an extra line.
TEST(PrintLines, StopAtTheLimit) {
    Json list = Json::array();
    for (int i = 0; i < 100; ++i) list.push_back(i);
    const auto printed = printJsonLines(list, palette(), 10);
    EXPECT_EQ(printed.lines.size(), 10u);
    EXPECT_TRUE(printed.truncated);
    // Exactly as many lines as the limit is not truncated.
    const auto exact = printJsonLines(parseJson("[1,2]"), palette(), 4);
    EXPECT_EQ(exact.lines.size(), 4u);
    EXPECT_FALSE(exact.truncated);
}

// The two colours are opaque black and white, so the blend can be told from either end. High
// contrast drops the blend and takes the text colour itself.
TEST(HighlightPalette, LiteralsBlendUnlessHighContrast) {
    shell::ThemeLook look;
    look.link = 0xFF000000;
    look.textPrimary = 0xFFFFFFFF;
    EXPECT_EQ(JsonHighlightPalette::fromLook(look).literal, shell::lerpColor(0xFF000000, 0xFFFFFFFF, 0.35));
    look.highContrast = true;
    EXPECT_EQ(JsonHighlightPalette::fromLook(look).literal, 0xFFFFFFFFu);
}

TEST(RawDataContent, AJsonTextIsShownDecodedAndCopiedAsWritten) {
    // This Json is a text whose characters happen to be JSON, not a map. The lines show the
    // decoded map, while copying returns the characters as they were.
    const auto content = rawDataContent(Json(R"({"a":1})"), palette());
    EXPECT_EQ(texts(content.lines), (std::vector<std::string>{"{", R"(  "a": 1)", "}"}));
    EXPECT_EQ(content.lines[1][1].color, 1u);
    EXPECT_EQ(content.lines[1].back().color, 3u);
    EXPECT_EQ(content.copyText, R"({"a":1})");
}

TEST(RawDataContent, TextsThatAreNoJsonStayAsWritten) {
    const auto content = rawDataContent(Json("{not json"), palette());
    EXPECT_EQ(texts(content.lines), std::vector<std::string>{"{not json"});
    // The carriage return is dropped from the shown line and the final line break leaves an empty
    // third line; the copied text keeps both.
    const auto multi = rawDataContent(Json("a\r\nb\n"), palette());
    EXPECT_EQ(texts(multi.lines), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(multi.copyText, "a\r\nb\n");
}

TEST(RawDataContent, LongTextsKeepTheFirstTwentyThousandLines) {
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "line\n";
    const auto content = rawDataContent(Json(text), palette());
    EXPECT_EQ(content.lines.size(), kRawViewMaxLines);
    EXPECT_TRUE(content.truncated);
}

TEST(RawDataContent, MapsCopyAsIndentedJsonAndNoneIsItalicNull) {
    const auto map = rawDataContent(parseJson(R"({"a":[1]})"), palette());
    EXPECT_EQ(map.copyText, "{\n  \"a\": [\n    1\n  ]\n}");
    const auto none = rawDataContent(Json(nullptr), palette());
    ASSERT_EQ(none.lines.size(), 1u);
    EXPECT_EQ(none.lines[0], (JsonLine{JsonRun{"null", 4, {}, true}}));
}

TEST(TryDecodeJsonText, OnlyBracedTextsThatParse) {
    EXPECT_EQ(tryDecodeJsonText("  [1]"), parseJson("[1]"));
    // A number or a quoted text is valid JSON by itself, yet is refused because it does not start
    // with a bracket or brace.
    EXPECT_FALSE(tryDecodeJsonText("1").has_value());
    EXPECT_FALSE(tryDecodeJsonText("\"x\"").has_value());
    EXPECT_FALSE(tryDecodeJsonText("{bad").has_value());
    EXPECT_FALSE(tryDecodeJsonText("").has_value());
}

}  // namespace
}  // namespace tambrel::widgets
