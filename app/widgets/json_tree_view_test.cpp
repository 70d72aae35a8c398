/*
 * Checks the lines and span roles that jsonTreeLines() produces, without creating a widget.
 */
#include "widgets/json_tree_view.h"

#include <gtest/gtest.h>

namespace tambrel::widgets {
namespace {

QStringList plainLines(const Json& value, int limit = kJsonTreeLineLimit) {
    QStringList out;
    for (const JsonTreeLine& line : jsonTreeLines(value, limit)) out << line.plainText();
    return out;
}

TEST(JsonTreeLines, IndentEveryLevelAndCloseOnLinesOfTheirOwn) {
    struct Case {
        const char* name;
        const char* json;
        QStringList want;
    };
    // The parser turns "\n" into a real line break, so one text fills two lines. In the quoted
    // case the opening quote is on the first and the closing quote on the second.
    const Case cases[] = {
        {"object",
         R"({"a":1,"b":[true,null],"c":{}})",
         {"{", "  \"a\": 1,", "  \"b\": [", "    true,", "    null", "  ],", "  \"c\": {}", "}"}},
        {"bare text keeps its line breaks", R"("one\ntwo")", {"one", "two"}},
        {"quoted text inside", R"(["x\ny"])", {"[", "  \"x", "  y\"", "]"}},
        {"number", "2.5", {"2.5"}},
        {"empty list", "[]", {"[]"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plainLines(Json::parse(c.json)), c.want) << c.name;
    }
}

TEST(JsonTreeLines, ALongValueIsCutAtTheLimit) {
    Json many = Json::array();
    for (int i = 0; i < 10; ++i) many.push_back(i);
    // The bracket and three numbers fill the limit of 4, and the mark is added as a fifth line.
    const QStringList lines = plainLines(many, 4);
    EXPECT_EQ(lines, (QStringList{"[", "  0,", "  1,", "  2,", QString::fromUtf8("… truncated")}));
    EXPECT_EQ(plainLines(many, 12).size(), 12);  // exactly as many lines as fit: nothing cut
}

TEST(JsonTreeLines, KeysTextsAndNumbersTakeTheirOwnRoles) {
    const auto lines = jsonTreeLines(Json::parse(R"({"k":"v","n":3})"));
    ASSERT_EQ(lines.size(), 4U);
    // The spans are key, colon, text and comma, so the value is at index 2; the last entry has no
    // comma but the same index.
    ASSERT_EQ(lines[1].spans.size(), 4U);
    EXPECT_EQ(lines[1].spans[0].role, JsonTreeRole::Key);
    EXPECT_EQ(lines[1].spans[2].role, JsonTreeRole::Text);
    EXPECT_EQ(lines[2].spans[2].role, JsonTreeRole::Number);
}

}  // namespace
}  // namespace tambrel::widgets
