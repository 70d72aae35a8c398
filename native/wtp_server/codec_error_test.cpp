/*
 * Pins down the exact results and wording of UTF-8 validation and codec errors, mostly through
 * tables of cases. The first table feeds bytes written in hex to validate_utf8 and compares the
 * position and length of the fault. The other tests compare whole display and debug strings, so a
 * change of wording, spacing or number base fails here.
 */
#include "wtp_server/codec_error.h"

#include <gtest/gtest.h>

#include "willow/willow_test_util.h"

namespace tambrel::wtp_server {
namespace {

using willow::testing::hex;

TEST(Utf8ValidationTest, ReportsTheFirstFaultAsPeersSeeIt) {
    struct Case {
        const char* name;
        const char* bytes;
        std::optional<Utf8Error> expected;
    };
    // The length counts the bytes accepted before the wrong one, so E2 82 28 expects 2 and F0 9F
    // 98 28 expects 3. E0 A0 and E0 80 separate the two outcomes of short input: A0 fits after E0,
    // so the sequence is incomplete, while 80 can never follow E0 and is invalid at once.
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"ascii", "61 62 63", std::nullopt},
        {"every width", "C3 A9 E6 BC A2 F0 9F 98 80 EF BF BF", std::nullopt},
        {"bad continuation", "C3 28", Utf8Error{0, 1}},
        {"lone continuation", "61 80", Utf8Error{1, 1}},
        {"C0 is overlong", "C0 80", Utf8Error{0, 1}},
        {"F5 starts nothing", "F5 80 80 80", Utf8Error{0, 1}},
        {"E0 overlong second byte", "E0 80 80", Utf8Error{0, 1}},
        {"surrogate", "ED A0 80", Utf8Error{0, 1}},
        {"above U+10FFFF", "F4 90 80 80", Utf8Error{0, 1}},
        {"bad third byte", "E2 82 28", Utf8Error{0, 2}},
        {"bad fourth byte", "F0 9F 98 28", Utf8Error{0, 3}},
        {"ends after a fitting second byte", "61 E0 A0", Utf8Error{1, std::nullopt}},
        {"ends after the first byte", "F0", Utf8Error{0, std::nullopt}},
        {"wrong byte before the end", "E0 80", Utf8Error{0, 1}},
    };
    for (const Case& c : cases) {
        // The case name is printed with a failure, and EXPECT_EQ lets the remaining cases run.
        EXPECT_EQ(validate_utf8(hex(c.bytes)), c.expected) << c.name;
    }
}

TEST(Utf8ValidationTest, ErrorTexts) {
    // The noun stays plural even for a length of 1.
    EXPECT_EQ(Utf8Error(0, 1).to_text(), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(Utf8Error(4, std::nullopt).to_text(), "incomplete utf-8 byte sequence from index 4");
}

TEST(CodecErrorTest, DisplayAndDebugTexts) {
    struct Case {
        CodecError error;
        const char* display;
        const char* debug;
    };
    // The tags 0x05 and 0xAB check the zero padding and lowercase digits of the display text,
    // against plain decimal in the debug text.
    const Case cases[] = {
        {CodecError::underflow(1, 1, 0), "buffer underflow at position 1: needed 1 bytes, have 0",
         "Underflow { at: 1, need: 1, have: 0 }"},
        {CodecError::var_u64_overflow(), "VarU64 exceeds 64 bits", "VarU64Overflow"},
        {CodecError::invalid_utf8({0xC3, 0x28}, Utf8Error{0, 1}),
         "invalid UTF-8 in path component: invalid utf-8 sequence of 1 bytes from index 0",
         "InvalidUtf8 { bytes: [195, 40], error: Utf8Error { valid_up_to: 0, error_len: Some(1) } "
         "}"},
        {CodecError::invalid_utf8({0xF0}, Utf8Error{0, std::nullopt}),
         "invalid UTF-8 in path component: incomplete utf-8 byte sequence from index 0",
         "InvalidUtf8 { bytes: [240], error: Utf8Error { valid_up_to: 0, error_len: None } }"},
        {CodecError::invalid_tag("PathRange", 3), "invalid PathRange tag: 3",
         "InvalidTag { what: \"PathRange\", tag: 3 }"},
        {CodecError::invalid("entry", "too long"), "invalid entry: too long",
         "Invalid { what: \"entry\", reason: \"too long\" }"},
        {CodecError::conflicting_flags(
             "RequestGet: skipEntry and minimumTimestamp cannot both be set"),
         "conflicting flag bits: RequestGet: skipEntry and minimumTimestamp cannot both be set",
         "ConflictingFlags(\"RequestGet: skipEntry and minimumTimestamp cannot both be set\")"},
        {CodecError::unexpected_message_tag(0x05), "unexpected message tag: 0x05",
         "UnexpectedMessageTag(5)"},
        {CodecError::unexpected_message_tag(0xAB), "unexpected message tag: 0xab",
         "UnexpectedMessageTag(171)"},
        {CodecError::empty(), "empty message", "Empty"},
    };
    for (const Case& c : cases) {
        // to_text and debug_string return std::string, so these compare characters and not
        // pointers.
        EXPECT_EQ(c.error.to_text(), c.display);
        EXPECT_EQ(c.error.debug_string(), c.debug);
        // The native error must carry the display text with nothing put before or after it.
        EXPECT_EQ(c.error.to_error().text, c.display);
    }
}

}  // namespace
}  // namespace tambrel::wtp_server
