/*
 * Checks how rootTextScaler and TextScaler::scale work together, and how parseRgbHex reads typed
 * colour codes. The tests run tables of inputs and expected results, so a new rule is covered by
 * adding a row. They share no state and can run in any order.
 */
#include "shell/text_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/color.h"

namespace tambrel::shell {
namespace {

// With factors 1.2 and 1.25 a size of 14 becomes 21, and OpenDyslexic takes off 2 to give 19. At
// size 0.5 the sum is 0.75 - 2, so the floor of 1 applies.
TEST(TextScale, ZoomTimesSystemFactorAndTheOpenDyslexicRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double system;
        double zoom;
        std::optional<std::string_view> family;
        double size;
        double scaled;
    } cases[] = {
        {1.0, 1.0, std::nullopt, 14, 14},    {1.2, 1.25, std::nullopt, 14, 21},
        {1.2, 1.25, "Inter", 10, 15},        {1.2, 1.25, "OpenDyslexic", 14, 19},
        {1.2, 1.25, "OpenDyslexic", 0.5, 1}, {1.0, 1.0, "OpenDyslexic", 2.5, 1},
        {1.0, 1.0, "opendyslexic", 14, 14},  // only the family's own name
        {0.0, 1.0, std::nullopt, 14, 14},    // no platform scaling counts as 1
        {1.0, nan, std::nullopt, 14, 14},    {1.0, -2, std::nullopt, 14, 14},
    };
    for (const auto& c : cases) {
        const TextScaler scaler = rootTextScaler(c.system, c.zoom, c.family);
        // 1.2 and 1.25 multiply to 1.5 only up to rounding, hence the tolerance.
        EXPECT_NEAR(scaler.scale(c.size), c.scaled, 1e-9)
            << c.system << " " << c.zoom << " " << c.family.value_or("-") << " " << c.size;
    }
}

TEST(TextScale, ScalersWithEqualFactorsAreEqual) {
    // 1.5 is exact in binary, so equality holds here without a tolerance.
    EXPECT_EQ(rootTextScaler(1.0, 1.5, "OpenDyslexic"), rootTextScaler(1.5, 1.0, "OpenDyslexic"));
    EXPECT_NE(rootTextScaler(1.0, 1.5, "OpenDyslexic"), rootTextScaler(1.0, 1.5, std::nullopt));
    EXPECT_NE(rootTextScaler(1.0, 1.5, std::nullopt), rootTextScaler(1.0, 1.25, std::nullopt));
}

TEST(ColorCodes, TypedCodesNeedSixHexDigits) {
    struct Case {
        const char* text;
        std::optional<Argb> color;
    } cases[] = {
        {"#ff8000", 0xFFFF8000u},   {"FF8000", 0xFFFF8000u},   {"  #00aAfF ", 0xFF00AAFFu},
        {"#000000", 0xFF000000u},   {"#fff", std::nullopt},    {"#80ff8000", std::nullopt},
        {"##ff8000", std::nullopt}, {"#gg8000", std::nullopt}, {"red", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseRgbHex(c.text), c.color) << c.text;
}

}  // namespace
}  // namespace tambrel::shell
