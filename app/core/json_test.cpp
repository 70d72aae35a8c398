// Tests of the JSON parse helper that refuses over-deep documents.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/json.h"

namespace tambrel {
namespace {

// Repeats `open` and `close` depth times each around `inner`, so the real nesting is depth times
// the brackets in `open`, plus those of `inner`: three of `{"k":[` make 6 levels, and an inner
// `{}` makes a seventh.
std::string nested(size_t depth, const std::string& open, const std::string& close,
                   const std::string& inner = "0") {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(ParseJsonTest, Table) {
    struct Case {
        const char* name;
        // Held as std::string because one case contains a NUL byte, where a C string would end.
        std::string text;
        size_t maxDepth;
        const char* error;  // nullptr: parses
    };
    // Positions in the expected messages count from 1, and text that stops too early is reported
    // one past its end: the 16 bytes of the unclosed token case give 17, and empty text gives 1.
    const Case cases[] = {
        {"lists exactly at the limit", nested(kMaxJsonDepth, "[", "]"), kMaxJsonDepth, nullptr},
        {"lists one past the limit", nested(kMaxJsonDepth + 1, "[", "]"), kMaxJsonDepth,
         "JSON nested deeper than 512 levels"},
        {"maps and lists count alike", nested(3, "{\"k\":[", "]}"), 6, nullptr},
        {"maps and lists one past", nested(3, "{\"k\":[", "]}", "{}"), 6,
         "JSON nested deeper than 6 levels"},
        {"far too deep is refused, not recursed into", nested(200000, "[", "]"), kMaxJsonDepth,
         "JSON nested deeper than 512 levels"},
        {"an unclosed deep prefix is refused the same", std::string(100000, '['), kMaxJsonDepth,
         "JSON nested deeper than 512 levels"},
        {"brackets inside texts do not count", "[\"" + std::string(2000, '[') + "\"]", 2, nullptr},
        {"an escaped quote does not end a text", R"(["\"[[[", "\\", [1]])", 2, nullptr},
        {"a scalar document", " 42 ", 0, nullptr},
        {"malformed text names only the position", R"({"token":"s3cret)", kMaxJsonDepth,
         "malformed JSON at byte 17"},
        {"trailing text after the document", "1 2", kMaxJsonDepth, "malformed JSON at byte 3"},
        {"empty text", "", kMaxJsonDepth, "malformed JSON at byte 1"},
        // The parser alone would stop at the NUL and take the document before it.
        {"text after a NUL byte", std::string("9\0[", 3), kMaxJsonDepth,
         "malformed JSON at byte 2"},
        {"a number beyond a double", "[-2E881]", kMaxJsonDepth,
         "malformed JSON: a number is out of range"},
    };
    for (const auto& c : cases) {
        if (c.error == nullptr) {
            EXPECT_NO_THROW((void)parseJson(c.text, c.maxDepth)) << c.name;
            continue;
        }
        try {
            (void)parseJson(c.text, c.maxDepth);
            // Non-fatal, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": parsed";
        } catch (const FormatError& e) {
            // Compares the whole message, so any quoted input, such as the token's value, would
            // fail the case.
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
    }
}

// The keys are out of alphabetical order, so a sorting map would show. The integers are the
// largest unsigned and the smallest signed 64-bit values; the first would be rounded as a double,
// which holds 53 significant bits.
TEST(ParseJsonTest, KeepsKeyOrderAndWholeIntegers) {
    const Json value = parseJson(R"({"z":1,"a":18446744073709551615,"m":-9223372036854775808})");
    EXPECT_EQ(toJsonText(value), R"({"z":1,"a":18446744073709551615,"m":-9223372036854775808})");
}

}  // namespace
}  // namespace tambrel
