/*
 * Checks the GIF encoder by decoding its output again and comparing sizes, delays and pixels, and
 * checks the LZW blocks on their own for the empty and the single-colour case. The last test feeds
 * encoded animations to inlineGifBase64 and decodes the text it returns.
 */
#include "images/gif_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "images/image_format.h"
#include "images/image_transcode.h"

namespace tambrel::images {
namespace {

// Pixels drawn from the palette's own colours in a random order: nothing to lose in the
// quantising, and enough variety to fill the LZW table several times over.
RgbaImage paletteNoise(int width, int height, uint32_t seed, int delayMs) {
    // The standard fixes the output of mt19937, so a seed gives the same frame on every run.
    std::mt19937 random(seed);
    RgbaImage image = RgbaImage::blank(width, height);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = static_cast<uint8_t>(random() % 6 * 51);
        // Must round as the encoder's palette does: step 1 is 1 * 255 / 6 = 42, which quantises
        // back to (42 * 6 + 127) / 255 = 1. Another rounding would break the exact comparison.
        image.pixels[i + 1] = static_cast<uint8_t>(random() % 7 * 255 / 6);
        image.pixels[i + 2] = static_cast<uint8_t>(random() % 6 * 51);
        image.pixels[i + 3] = 255;
    }
    image.delayMs = delayMs;
    return image;
}

TEST(GifWriter, WritesWhatQtReadsBackExactly) {
    // Codes 258 to 4095 leave room for 3838 table entries, so 30,000 noisy pixels also exercise
    // the wider codes and the clear in mid-frame.
    const std::vector<RgbaImage> frames = {paletteNoise(200, 150, 1, 120),
                                           paletteNoise(200, 150, 2, 70)};
    const std::string gif = encodeGif(frames);
    EXPECT_EQ(sniffImageMimeType(gif), "image/gif");
    const std::vector<RgbaImage> decoded = decodeFrames(gif);
    ASSERT_EQ(decoded.size(), 2u);
    for (size_t f = 0; f < frames.size(); ++f) {
        EXPECT_EQ(decoded[f].width, 200);
        EXPECT_EQ(decoded[f].height, 150);
        // GIF counts hundredths of a second, so the last digit is dropped: 125 ms would come back
        // as 120.
        EXPECT_EQ(decoded[f].delayMs, frames[f].delayMs / 10 * 10);
        EXPECT_EQ(decoded[f].pixels, frames[f].pixels) << "frame " << f;
    }
}

TEST(GifWriter, QuantisesAndKeepsTransparency) {
    RgbaImage image = RgbaImage::blank(2, 1);
    // Red 250 gives step (250 * 5 + 127) / 255 = 5, the full 255, and 5 gives step 0.
    image.pixels = {250, 5, 5, 255,  // near red: the palette's red
                    0,   0, 0, 0};   // transparent
    const auto decoded = decodeFrames(encodeGif({image}));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 0}));
}

// Codes 256 and 257, packed lowest bit first, make the bytes 00 03 02. The explicit length 6 is
// needed because the literal contains zero bytes. In the run each code covers one pixel more than
// the last, so 141 codes cover all 10,000.
TEST(GifWriter, LzwOfNothingAndOfOneRunAreWellFormed) {
    // Minimum code size, clear and end codes (9 bits each) in one sub-block, the terminator.
    EXPECT_EQ(gifLzwBlocks({}, 8), std::string("\x08\x03\x00\x03\x02\x00", 6));
    const std::string run = gifLzwBlocks(std::vector<uint8_t>(10000, 7), 8);
    EXPECT_LT(run.size(), 300u);  // a long run compresses to a few codes
    EXPECT_EQ(run.back(), '\0');
}

TEST(GifWriter, RefusesBadFrames) {
    EXPECT_THROW((void)encodeGif({}), ArgumentError);
    EXPECT_THROW((void)encodeGif({RgbaImage{}}), ArgumentError);
    EXPECT_THROW((void)encodeGif({RgbaImage::blank(2, 2), RgbaImage::blank(3, 2)}), ArgumentError);
}

TEST(InlineGifBase64, NarrowsAnimationsToTheSlotAndRefusesStills) {
    const std::string wide =
        encodeGif({paletteNoise(1200, 300, 3, 100), paletteNoise(1200, 300, 4, 200)});
    struct Case {
        const char* name;
        InlineImageSlot slot;
        int width, height;
    };
    // The banner scales both sides by 0.8, from 1200 × 300 to 960 × 240. The portrait keeps the
    // height of 300 and loses width.
    for (const Case& c : {Case{"banner narrowed to 960", InlineImageSlot::Banner, 960, 240},
                          Case{"portrait cut square", InlineImageSlot::Portrait, 300, 300}}) {
        const auto text = inlineGifBase64(wide, c.slot);
        ASSERT_TRUE(text.has_value()) << c.name;
        const auto frames =
            decodeFrames(QByteArray::fromBase64(QByteArray::fromStdString(*text)).toStdString());
        ASSERT_EQ(frames.size(), 2u) << c.name;
        EXPECT_EQ(frames[0].width, c.width) << c.name;
        EXPECT_EQ(frames[0].height, c.height) << c.name;
        EXPECT_EQ(frames[1].delayMs, 200) << c.name;
    }
    // A single frame is a valid GIF but no animation, so it gives no text, just like bytes that
    // are no picture.
    EXPECT_EQ(inlineGifBase64(encodeGif({paletteNoise(20, 20, 5, 0)}), InlineImageSlot::Banner),
              std::nullopt);
    EXPECT_EQ(inlineGifBase64("not a picture", InlineImageSlot::Portrait), std::nullopt);
}

}  // namespace
}  // namespace tambrel::images
