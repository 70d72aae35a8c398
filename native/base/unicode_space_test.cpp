#include "base/unicode_space.h"

#include <gtest/gtest.h>

#include <string>

namespace tambrel::base {
namespace {

TEST(UnicodeSpace, TrimsWhiteSpaceBeyondAscii) {
    struct Case {
        std::string given;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\v\f\r\n", ""},
        {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
         "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
         ""},
        {"\xE3\x80\x80 Den  PC\xC2\xA0\n", "Den  PC"},
        // Inner white space stays, and characters that only look alike are not white space:
        // U+200B (zero width space) and U+200C.
        {"a\xE2\x80\x83z", "a\xE2\x80\x83z"},
        {"\xE2\x80\x8B", "\xE2\x80\x8B"},
        {" \xE2\x80\x8C ", "\xE2\x80\x8C"},
        // A character that ends the text, or a malformed byte, is kept whole.
        {" na\xC3\xAFve ", "na\xC3\xAFve"},
        {"\xC2", "\xC2"},
        {"x\xE2\x80", "x\xE2\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(trim_unicode_space(c.given)), c.trimmed) << c.given;
    }
}

}  // namespace
}  // namespace tambrel::base
