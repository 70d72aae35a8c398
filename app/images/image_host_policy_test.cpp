/*
 * Checks that pkUrlLengthRefusal accepts 256 characters and refuses 257, for plain ASCII as well
 * as for multi-byte text.
 */
#include "images/image_host_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace tambrel::images {
namespace {

TEST(PkUrlLength, LinksUpToTheLimitAreTakenLongerOnesSayTheirLength) {
    const std::string base = "https://cdn.test/";
    // The base has 17 characters, so the length asked for must be at least 17 or the unsigned
    // subtraction wraps.
    const auto link = [&](size_t length) { return base + std::string(length - base.size(), 'a'); };
    EXPECT_EQ(pkUrlLengthRefusal(""), std::nullopt);
    EXPECT_EQ(pkUrlLengthRefusal(link(256)), std::nullopt);
    EXPECT_EQ(pkUrlLengthRefusal(link(257)),
              "Uploaded URL is 257 chars (PK limit is 256). Shorten your CDN base or use a "
              "shorter id.");
    // Characters, not bytes: 17 + 239 two-byte letters are 256 characters in 495 bytes.
    std::string wide = base;
    for (int i = 0; i < 239; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(pkUrlLengthRefusal(wide), std::nullopt);
    // One more letter gives 257 characters in 497 bytes; the message must name the first number.
    wide += "\xC3\xA9";
    EXPECT_EQ(pkUrlLengthRefusal(wide),
              "Uploaded URL is 257 chars (PK limit is 256). Shorten your CDN base or use a "
              "shorter id.");
}

}  // namespace
}  // namespace tambrel::images
