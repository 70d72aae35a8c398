/*
 * Table tests for the text order and for two JSON helpers, the text form and deep equality. Each
 * loop names its current row with SCOPED_TRACE, so a failure shows which case broke.
 */
#include "graph/text_order.h"

#include <gtest/gtest.h>

#include "graph/graph_test_util.h"
#include "graph/json_value.h"

namespace tambrel::graph {
namespace {

using graph::testing::J;

// The rows with U+FF61 and U+E000 tell this order from byte order: 0xEF is below 0xF0 as a UTF-8
// byte, but the unit FF61 is above D83D. U+1F600 and U+1F601 share the first unit D83D, so the
// second, DE00 against DE01, decides.
TEST(TextOrderTest, ComparesByUtf16CodeUnits) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"", "", 0},
        {"a", "b", -1},
        {"a", "ab", -1},
        {"B", "a", -1},
        {"\xc3\xa9", "z", 1},                       // U+00E9 after z
        {"\xef\xbd\xa1", "\xf0\x9f\x98\x80", 1},    // U+FF61 sorts after U+1F600 (D83D DE00)
        {"x\xee\x80\x80", "x\xf0\x90\x80\x80", 1},  // U+E000 after U+10000 (D800 DC00)
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81", -1},
        {"\xe4\xb8\x80", "\xe4\xb8\x80", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int got = compareText(c.a, c.b);
        // Reduced to its sign, since compareText promises no particular magnitude.
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
    }
}

// Floating-point values stay recognizable, 5.0 and not 5, and the exponent form starts at 1e21.
// Strings lose their quotes, inside lists too.
TEST(JsonValueTest, TextFormTable) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {"null", "null"},
        {"true", "true"},
        {R"("plain")", "plain"},
        {"42", "42"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"5.0", "5.0"},
        {"2.5", "2.5"},
        {"-0.0", "-0.0"},
        {"1e21", "1e+21"},
        {"1e20", "100000000000000000000.0"},
        {"1.5e-7", "1.5e-7"},
        {"0.000001", "0.000001"},
        {"123.456", "123.456"},
        {"[1,\"a\",[true]]", "[1, a, [true]]"},
        {R"({"b":1,"a":{"c":null}})", "{b: 1, a: {c: null}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(textForm(J(c.json)), c.text);
    }
}

// Numbers compare by value across integer and floating forms. In the last row both sides have all
// 64 bits set, so comparing them after a cast to one integer type would wrongly call them equal.
TEST(JsonValueTest, DeepEqualsTable) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"1", "1.0", true},
        {"0.0", "-0.0", true},
        {"1", "2", false},
        {R"("1")", "1", false},
        {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},  // map order does not count
        {"[1,2]", "[2,1]", false},                               // list order does
        {R"({"a":1})", R"({"a":1,"b":null})", false},            // sizes differ
        {"null", "null", true},
        {"true", "1", false},
        {"9223372036854775807", "9223372036854775807", true},
        {"18446744073709551615", "-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(deepEquals(J(c.a), J(c.b)), c.equal);
    }
}

}  // namespace
}  // namespace tambrel::graph
