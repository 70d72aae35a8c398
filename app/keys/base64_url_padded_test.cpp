/*
 * Checks padded base64url in both directions: known pairs must encode exactly and read back with
 * or without padding, and other spellings must be refused.
 */
#include "keys/base64_url_padded.h"

#include <gtest/gtest.h>

#include <string>

#include "keys/byte_text.h"

namespace tambrel::keys {
namespace {

struct EncodeCase {
    base::Bytes bytes;
    const char* padded;
};

class PaddedUrlText : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PaddedUrlText, EncodesWithPaddingAndReadsBothForms) {
    const EncodeCase& c = GetParam();
    EXPECT_EQ(base64UrlPaddedEncode(c.bytes), c.padded);
    EXPECT_EQ(base64UrlPaddedDecode(c.padded), c.bytes);
    EXPECT_EQ(base64UrlPaddedDecode(base64UrlEncode(c.bytes)), c.bytes);
}

// Lengths 0 to 4 cover each padding amount, and 0xfb and 0xff bring out "-" and "_". Test names
// come from the length, so two cases of equal length would clash.
INSTANTIATE_TEST_SUITE_P(Cases, PaddedUrlText,
                         ::testing::Values(EncodeCase{{}, ""}, EncodeCase{{0xfb}, "-w=="},
                                           EncodeCase{{0xfb, 0xff}, "-_8="},
                                           EncodeCase{{0xfb, 0xff, 0xbf}, "-_-_"},
                                           EncodeCase{{1, 2, 3, 4}, "AQIDBA=="}),
                         [](const auto& p) { return "bytes" + std::to_string(p.param.bytes.size()); });

// "-x==" fails because x leaves non-zero bits behind the single byte, unlike "-w==".
TEST(PaddedUrlText, RefusesEveryOtherSpelling) {
    for (const char* text : {" AQIDBA==", "AQIDBA==\n", "+/8=", "AQIDBA===", "AQI=DBA=", "AQIDBA=",
                             "A", "-x=="}) {
        EXPECT_EQ(base64UrlPaddedDecode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tambrel::keys
