/*
 * Runs every text in the table at the bottom through both parsers, with parseJson as the
 * reference. errorOf first finds out whether the reference refuses the text, and that answer
 * decides whether the test compares error messages or values. The table holds no expected results,
 * so a change in what parseJson accepts or reports moves the expectation along with it.
 */
#include "graph/json_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"

namespace tambrel::graph {
namespace {

// The error text parseJson gives, or "" when it reads the text.
std::string errorOf(std::string_view text, size_t depth) {
    // Only FormatError is turned into text; any other exception leaves the helper and fails the
    // test.
    try {
        (void)parseJson(text, depth);
    } catch (const FormatError& e) {
        return e.what();
    }
    return "";
}

struct DocumentCase {
    // Becomes the suffix of the generated test's name, so it has to be unique in the table and
    // made of letters and digits.
    const char* name;
    std::string text;
    // Handed to both parsers alike; only the two cases around the depth limit set their own.
    size_t depth = kMaxJsonDepth;
};

class JsonDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

// Whatever the text, the value (its printed form and every number's kind) or the error is the
// one parseJson gives.
TEST_P(JsonDocumentTest, ReadsAsParseJsonDoes) {
    const DocumentCase& c = GetParam();
    const std::string expectedError = errorOf(c.text, c.depth);
    if (!expectedError.empty()) {
        try {
            (void)parseJsonDocument(c.text, c.depth);
            ADD_FAILURE() << "read a text parseJson refuses";
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), expectedError);
        }
        return;
    }
    const Json expected = parseJson(c.text, c.depth);
    const Json got = parseJsonDocument(c.text, c.depth);
    // The printed form also shows the order of keys, so a repeated key kept in the wrong place
    // fails here.
    EXPECT_EQ(got.dump(), expected.dump());
    // The kinds of values, which dump() partly hides (an unsigned and a signed 5 print alike).
    std::vector<Json::value_t> kinds;
    std::vector<Json::value_t> expectedKinds;
    // A lambda cannot name itself, so it receives itself as `self` to recurse. Parents come before
    // their children: [1,[2]] gives array, unsigned, array, unsigned.
    const auto walk = [](const Json& v, std::vector<Json::value_t>& out, const auto& self) -> void {
        out.push_back(v.type());
        if (v.is_structured()) {
            for (const Json& child : v) self(child, out, self);
        }
    };
    walk(got, kinds, walk);
    walk(expected, expectedKinds, walk);
    EXPECT_EQ(kinds, expectedKinds);
}

// nested(2) is "[[]]": lists within lists and no other value, so the depth equals `levels`.
std::string nested(size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// The nulByte text passes its length, 8, because a string built from the bare literal would end
// before the NUL and lose the byte under test.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonDocumentTest,
    ::testing::Values(
        DocumentCase{"keyOrderAndKinds",
                     R"( {"z":1,"a":-2,"m":[1.5,true,false,null,"x"],"big":18446744073709551615,)"
                     R"("min":-9223372036854775808,"e":1e3,"s":"\u00e9\ud83d\ude00\n"} )"},
        DocumentCase{"repeatedKeyLastValueFirstPlace", R"({"a":1,"b":2,"a":3})"},
        DocumentCase{"emptyContainers", R"({"o":{},"l":[]})"},
        DocumentCase{"scalarRoot", "42"},
        DocumentCase{"negativeZeroInteger", "[-0]"},
        DocumentCase{"negativeZeroDouble", "[-0.0]"},
        DocumentCase{"integerPast64Bits", "[123456789012345678901234567890]"},
        DocumentCase{"byteOrderMark", "\xEF\xBB\xBF{\"a\":1}"},
        DocumentCase{"atTheDepthLimit", nested(8), 8},
        DocumentCase{"pastTheDepthLimit", nested(9), 8},
        DocumentCase{"malformed", R"({"a":1,})"},
        DocumentCase{"trailingText", R"({"a":1} x)"},
        DocumentCase{"nulByte", std::string("{\"a\":1}\0", 8)},
        DocumentCase{"invalidUtf8", "[\"\xC3\x28\"]"},
        DocumentCase{"loneSurrogate", R"(["\ud800"])"},
        DocumentCase{"numberOutOfRange", "[1e400]"},
        DocumentCase{"empty", ""}),
    [](const ::testing::TestParamInfo<DocumentCase>& c) { return c.param.name; });

}  // namespace
}  // namespace tambrel::graph
