/*
 * Checks the picture operations on input built in memory: gradients, JPEGs encoded from them, and
 * a GIF assembled byte by byte. Results are judged by decoding them again or by reading the size
 * from their header, so encoder and decoder are tested together. Expected sizes are written out as
 * numbers, which pins the rounding as well as the limits.
 */
#include "images/image_transcode.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <string>
#include <vector>

#include "core/errors.h"
#include "images/image_format.h"
#include "images/png_writer.h"

namespace tambrel::images {
namespace {

// An opaque picture with a gradient, so encoders have something to keep.
RgbaImage gradient(int width, int height) {
    // Red grows along x and green along y, so a swapped or shifted axis shows up in the pixels.
    // With alpha at 255, premultiplied and plain values are the same.
    RgbaImage image = RgbaImage::blank(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(size_t(y) * width + x) * 4];
            // The divisor is at least 1 because some cases are a single pixel high or wide.
            p[0] = uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = uint8_t(y * 255 / std::max(1, height - 1));
            p[2] = 128;
            p[3] = 255;
        }
    }
    return image;
}

// A GIF of `frames` frames of 4 x 3 pixels, each a different colour of a 4-colour table. The
// LZW data sends a clear code before every pixel, so the code width never grows: the simplest
// valid encoding, and one Qt's reader must accept.
std::string animatedGif(int frames) {
    std::string out = "GIF89a";
    // GIF stores its 16-bit numbers with the low byte first.
    auto u16 = [&out](int v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char(v >> 8));
    };
    u16(4);
    u16(3);
    // The lengths are given explicitly because these strings contain zero bytes, at which a plain
    // literal would be cut off.
    out += std::string("\xF1\x00\x00", 3);  // global table of 4 colours
    out += std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
    out += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int f = 0; f < frames; ++f) {
        out += std::string("\x21\xF9\x04\x00", 4);
        u16(10);  // 100 ms
        out += std::string("\x00\x00", 2);
        out.push_back(0x2C);
        u16(0);
        u16(0);
        u16(4);
        u16(3);
        out.push_back(0);
        out.push_back(2);  // minimum code size: codes are 3 bits wide
        std::vector<int> codes;
        // One clear code and one colour for each of the 4 x 3 pixels. With a minimum code size of
        // 2, codes 0 to 3 are colours, 4 clears the table and 5 ends the data.
        for (int i = 0; i < 12; ++i) {
            codes.push_back(4);      // clear
            codes.push_back(f % 4);  // the pixel
        }
        codes.push_back(5);  // end
        std::string packed;
        uint32_t bits = 0;
        int count = 0;
        for (int code : codes) {
            // Codes are packed from the lowest bit upwards and may straddle bytes. With 25 codes
            // of 3 bits there are 75 bits: nine full bytes and 3 bits left over.
            bits |= uint32_t(code) << count;
            count += 3;
            while (count >= 8) {
                packed.push_back(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        }
        // Writes the leftover bits, without which the end code would be lost. That makes 10 bytes,
        // well within the 255 a single GIF data block can hold.
        if (count > 0) packed.push_back(char(bits & 0xFF));
        out.push_back(char(packed.size()));
        out += packed;
        // A block of length zero ends the frame's data.
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

std::string jpegOf(int width, int height) { return encodeJpeg(gradient(width, height), 90); }

TEST(DownscaleToFit, FitsTheLongerSideAndNeverEnlarges) {
    struct Case {
        // 2000 * 1024 / 3000 is 682.67 and rounds to 683. For 3000 x 1 the height would round to 0
        // and is held at 1, while 400 x 300 and 512 x 512 already fit and keep their size.
        int width, height, longest, outWidth, outHeight;
    } cases[] = {{3000, 2000, 1024, 1024, 683}, {2000, 3000, 1024, 683, 1024},
                 {400, 300, 512, 400, 300},     {512, 512, 512, 512, 512},
                 {1025, 3, 1024, 1024, 3},      {3000, 1, 1024, 1024, 1}};
    for (const Case& c : cases) {
        const RgbaImage out = downscaleToFit(gradient(c.width, c.height), c.longest);
        EXPECT_EQ(out.width, c.outWidth) << c.width << "x" << c.height;
        EXPECT_EQ(out.height, c.outHeight) << c.width << "x" << c.height;
        EXPECT_EQ(out.pixels.size(), size_t(out.width) * out.height * 4);
    }
}

TEST(ResizeBicubic, KeepsAFlatColourFlat) {
    RgbaImage flat = RgbaImage::blank(300, 200);
    for (size_t i = 0; i < flat.pixels.size(); i += 4) {
        flat.pixels[i] = 200;
        flat.pixels[i + 1] = 100;
        flat.pixels[i + 2] = 50;
        flat.pixels[i + 3] = 255;
    }
    // One size shrinks and the other enlarges. Exact equality holds only if the filter's weights
    // sum to one at the borders too, where part of the filter reaches past the picture.
    for (const auto& [w, h] : {std::pair{97, 61}, std::pair{600, 400}}) {
        const RgbaImage out = resizeBicubic(flat, w, h);
        for (size_t i = 0; i < out.pixels.size(); i += 4) {
            ASSERT_EQ(out.pixels[i], 200);
            ASSERT_EQ(out.pixels[i + 1], 100);
            ASSERT_EQ(out.pixels[i + 2], 50);
            ASSERT_EQ(out.pixels[i + 3], 255);
        }
    }
}

TEST(PngWriter, WritesWhatQtReadsBackExactly) {
    RgbaImage picture = gradient(37, 21);
    // A half-transparent pixel survives premultiplication to within rounding.
    picture.pixels[3] = 128;
    // In premultiplied form no colour may exceed its alpha, so these values stay below 128.
    picture.pixels[0] = 64;
    picture.pixels[1] = 32;
    picture.pixels[2] = 16;
    const std::string png = encodePng(picture);
    EXPECT_EQ(sniffImageFormat(png), ImageFormat::Png);
    const std::optional<RgbaImage> back = decodeFirstFrame(png);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->width, 37);
    ASSERT_EQ(back->height, 21);
    // The comparison starts at 4 to skip the half-transparent first pixel, which is checked apart
    // with a tolerance of 1. The opaque pixels must come back exactly.
    for (size_t i = 4; i < picture.pixels.size(); ++i)
        ASSERT_EQ(back->pixels[i], picture.pixels[i]);
    EXPECT_NEAR(back->pixels[0], 64, 1);
    EXPECT_EQ(back->pixels[3], 128);
}

// The frames of an animation share one canvas, so a second frame of another size is an error, and
// so is a list without frames.
TEST(PngWriter, RefusesFramesOfAnotherSize) {
    EXPECT_THROW((void)encodePng({gradient(2, 2), gradient(3, 2)}), ArgumentError);
    EXPECT_THROW((void)encodePng(std::vector<RgbaImage>{}), ArgumentError);
}

TEST(PrepareImportImage, LossyAvatarIsShrunkAndTaggedByChoice) {
    // Larger than the avatar limit of 1024, so the import must shrink it to 1024 x 683.
    const std::string photo = jpegOf(3000, 2000);
    struct Case {
        LossyFormatChoice choice;
        std::optional<std::string> tag;
    } cases[] = {{LossyFormatChoice::Jpeg, std::nullopt},
                 {LossyFormatChoice::Webp, "webp_lossy"},
                 {LossyFormatChoice::Avif, "avif_lossy"}};
    // The stored format is JPEG for all three choices; the tag alone tells which wish was
    // replaced.
    for (const Case& c : cases) {
        ImageImportSettings settings{
            .qualityMode = ImageQualityMode::Lossy, .lossyFormat = c.choice, .lossyQuality = 70};
        const PreparedImage out =
            prepareImportImage(photo, settings, "photo.jpg", false, ImageRole::Avatar);
        EXPECT_EQ(out.format, ImageFormat::Jpeg);
        EXPECT_EQ(sniffImageFormat(out.bytes), ImageFormat::Jpeg);
        EXPECT_EQ(out.width, 1024);
        EXPECT_EQ(out.height, 683);
        EXPECT_EQ(imageDimensions(out.bytes), (PixelSize{1024, 683}));
        EXPECT_EQ(out.stubbedFrom, c.tag);
    }
}

TEST(PrepareImportImage, LossyQualityIsClamped) {
    const std::string photo = jpegOf(64, 48);
    // The photo is below the avatar limit, so an import encodes just these pixels. Encoding them
    // here at the expected quality must therefore give identical bytes.
    const RgbaImage decoded = *decodeFirstFrame(photo);
    struct Case {
        int asked, used;
    } cases[] = {{0, 1}, {-5, 1}, {150, 100}, {55, 55}};
    for (const Case& c : cases) {
        ImageImportSettings settings{.qualityMode = ImageQualityMode::Lossy,
                                     .lossyQuality = c.asked};
        const PreparedImage out = prepareImportImage(photo, settings, "", false, ImageRole::Avatar);
        EXPECT_EQ(out.bytes, encodeJpeg(decoded, c.used)) << c.asked;
    }
}

TEST(PrepareImportImage, LosslessIsPngAndAWebpWishIsTagged) {
    ImageImportSettings settings{.qualityMode = ImageQualityMode::Lossless,
                                 .losslessFormat = LosslessFormatChoice::Webp};
    // 400 x 300 lies within the mask limit of 512, so the size has to stay as it was.
    const PreparedImage out =
        prepareImportImage(jpegOf(400, 300), settings, "m.jpg", false, ImageRole::Mask);
    EXPECT_EQ(out.format, ImageFormat::Png);
    EXPECT_EQ(sniffImageFormat(out.bytes), ImageFormat::Png);
    EXPECT_EQ(out.stubbedFrom, "webp_lossless");
    EXPECT_EQ(out.width, 400);
    EXPECT_EQ(out.height, 300);
}

TEST(PrepareImportImage, AnAnimationStaysAnimatedWhenLossless) {
    const std::string gif = animatedGif(3);
    // Makes sure that Qt reads the hand-built GIF as three frames, so a failure further down
    // points to the import and not to the input.
    ASSERT_EQ(decodeFrames(gif).size(), 3u);
    ImageImportSettings settings{.qualityMode = ImageQualityMode::Lossless};
    const PreparedImage out = prepareImportImage(gif, settings, "a.gif", false, ImageRole::Card);
    EXPECT_EQ(out.format, ImageFormat::Png);
    EXPECT_EQ(out.width, 4);
    EXPECT_EQ(out.height, 3);
    // acTL is the chunk that marks a PNG as animated; a still PNG has none.
    EXPECT_NE(out.bytes.find("acTL"), std::string::npos);
    // Qt reads the first frame of an animated PNG as a still picture.
    const std::optional<RgbaImage> first = decodeFirstFrame(out.bytes);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->pixels[0], 255);  // frame 0 is colour 0: red
    EXPECT_EQ(first->pixels[1], 0);
}

TEST(PrepareImportImage, UndecodableBytesFailWithTheImportSentence) {
    ImageImportSettings settings;
    try {
        (void)prepareImportImage("not a picture at all", settings, "x.jpg", false,
                                 ImageRole::Avatar);
        // Reached if the import returns instead of throwing, which would otherwise let the test
        // pass unnoticed.
        FAIL() << "no error";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("Unable to decode picked image"));
    }
}

TEST(PrepareImportImage, KeepAsIsStoresTheBytesUnchanged) {
    const std::string photo = jpegOf(50, 40);
    // The name says PNG while the bytes are JPEG, and the content has to win. The default settings
    // ask for a lossy import, which keepAsIs must override.
    const PreparedImage out =
        prepareImportImage(photo, ImageImportSettings{}, "x.png", true, ImageRole::Avatar);
    EXPECT_EQ(out.bytes, photo);
    EXPECT_EQ(out.format, ImageFormat::Jpeg);
    EXPECT_EQ(out.width, 50);
    EXPECT_EQ(out.height, 40);
    EXPECT_FALSE(out.stubbedFrom.has_value());
}

TEST(ThumbnailPngBase64, IsA96SquareOrEmpty) {
    const std::string text = thumbnailPngBase64(jpegOf(300, 150));
    ASSERT_FALSE(text.empty());
    // Padded base64 comes in groups of four characters.
    EXPECT_EQ(text.size() % 4, 0u);
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(text));
    EXPECT_EQ(imageDimensions(png.toStdString()), (PixelSize{96, 96}));
    EXPECT_EQ(thumbnailPngBase64("garbage"), "");
}

TEST(DecodeScaledToWidth, NarrowsToTheWidthAndKeepsTheShape) {
    const struct {
        int width, height, maxWidth;
        // 300 x 150 scales by 0.64 to 192 x 96, and 1000 x 333 gives a height of 63.9, rounded to
        // 64. A picture 100 wide is below the limit and must not grow.
        PixelSize decoded;
    } cases[] = {{300, 150, 192, {192, 96}}, {1000, 333, 192, {192, 64}}, {100, 50, 192, {100, 50}}};
    for (const auto& c : cases) {
        const auto picture = decodeScaledToWidth(jpegOf(c.width, c.height), c.maxWidth);
        ASSERT_TRUE(picture) << c.width;
        EXPECT_EQ((PixelSize{picture->width, picture->height}), c.decoded) << c.width;
    }
    EXPECT_FALSE(decodeScaledToWidth("garbage", 192));
    EXPECT_EQ(thumbnailPngBase64(RgbaImage{}), "");
}

TEST(InlineJpegBase64, PortraitsAreCutSquareAndNarrowed) {
    const auto text = inlineJpegBase64(gradient(800, 600), InlineImageSlot::Portrait);
    ASSERT_TRUE(text.has_value());
    const QByteArray jpeg = QByteArray::fromBase64(QByteArray::fromStdString(*text));
    // 800 x 600 is first cut to 600 x 600 and then narrowed to the portrait width of 512.
    EXPECT_EQ(imageDimensions(jpeg.toStdString()), (PixelSize{512, 512}));
    const auto banner = inlineJpegBase64(gradient(800, 600), InlineImageSlot::Banner);
    ASSERT_TRUE(banner.has_value());
    // A banner is not cut, and 800 is within that slot's width, so the size stays unchanged.
    EXPECT_EQ(
        imageDimensions(QByteArray::fromBase64(QByteArray::fromStdString(*banner)).toStdString()),
        (PixelSize{800, 600}));
}

}  // namespace
}  // namespace tambrel::images
