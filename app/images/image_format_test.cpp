/*
 * Pins down how the picture detectors, the extension chooser and the content id behave at their
 * edges. Small hand-made byte strings stand for each format, and they are sized to sit on or just
 * beside the length limits of the code under test. Table-driven cases cover the functions that
 * take two inputs, where the point is which input wins. The last test starts the native library
 * and compares its ids with the in-process ones.
 */
#include "images/image_format.h"

#include <gtest/gtest.h>

#include <string>

#include "bridge/native_client.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::images {
namespace {

// The explicit length of 8 is needed because the literal starts with NUL bytes, which would
// otherwise end it at once. The literal is split before "ftyp" because 'f' is a hex digit and
// would be read as part of the \x18 escape. The result is 16 bytes, above the 12 that a brand
// check needs.
std::string ftyp(const char brand[5]) {
    return std::string(
               "\0\0\0\x18"
               "ftyp",
               8) +
           brand + "rest";
}
// Exactly twelve bytes, the eight-byte PNG signature and four of filler, so cutting one byte falls
// below the limit of sniffImageFormat.
const std::string kPng("\x89PNG\r\n\x1a\n....", 12);
const std::string kJpeg("\xFF\xD8\xFF\xE0", 4);
// The length is given so that the NULs in the size field do not cut the text before "WEBP".
const std::string kWebp("RIFF\x10\0\0\0WEBPVP8 ", 16);
// Twelve characters long, so when sniffImageFormat refuses it the reason is the format and not the
// length.
const std::string kGif = "GIF89a......";

// The bytes are held as std::string because several samples contain NULs, which a char pointer
// would lose.
struct DetectCase {
    const char* name;
    std::string fileName;
    std::string bytes;
    ImageFormat expected;
};

class DetectImageFormat : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectImageFormat, FirstMatchWins) {
    EXPECT_EQ(detectImageFormat(GetParam().fileName, GetParam().bytes), GetParam().expected);
}

// Rows with a conflicting name and content show the order of the checks: "a.jpg" holding PNG bytes
// is Png. ShortPng has four bytes where eight are needed, has no name to fall back on, and so ends
// at Jpeg.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectImageFormat,
    ::testing::Values(DetectCase{"HeicBrand", "x.png", ftyp("heic"), ImageFormat::Heic},
                      DetectCase{"Mif1Brand", "", ftyp("mif1"), ImageFormat::Heic},
                      DetectCase{"AvifBrand", "", ftyp("avif"), ImageFormat::Avif},
                      DetectCase{"Msf1BrandFallsThrough", "", ftyp("msf1"), ImageFormat::Jpeg},
                      DetectCase{"Msf1NamedHeic", "a.HEIC", ftyp("msf1"), ImageFormat::Heic},
                      DetectCase{"PngSignature", "a.jpg", kPng, ImageFormat::Png},
                      DetectCase{"ShortPng", "", std::string("\x89PNG", 4), ImageFormat::Jpeg},
                      DetectCase{"JpegSignature", "a.png", kJpeg, ImageFormat::Jpeg},
                      DetectCase{"Webp", "", kWebp, ImageFormat::Webp},
                      DetectCase{"UpperCasePngName", "PHOTO.PNG", "????", ImageFormat::Png},
                      DetectCase{"WebpName", "a.webp", "????", ImageFormat::Webp},
                      DetectCase{"GifNameIsJpeg", "a.gif", "????", ImageFormat::Jpeg},
                      DetectCase{"Nothing", "", "", ImageFormat::Jpeg}),
    tambrel::testing::ByCaseName());

TEST(SniffImageMimeType, BySignatureAlone) {
    EXPECT_EQ(sniffImageMimeType(kJpeg), "image/jpeg");
    EXPECT_EQ(sniffImageMimeType(kPng), "image/png");
    EXPECT_EQ(sniffImageMimeType(kGif), "image/gif");
    EXPECT_EQ(sniffImageMimeType(kWebp), "image/webp");
    EXPECT_EQ(sniffImageMimeType(ftyp("avis")), "image/avif");
    EXPECT_EQ(sniffImageMimeType(ftyp("msf1")), "image/heic");
    // Two bytes lack the third of the JPEG signature, and the RIFF sample below stops at eleven
    // bytes, one short of the full "WEBP" tag.
    EXPECT_EQ(sniffImageMimeType(std::string("\xFF\xD8", 2)), std::nullopt);
    EXPECT_EQ(sniffImageMimeType("RIFF....WEB"), std::nullopt);
    EXPECT_EQ(sniffImageMimeType("hello"), std::nullopt);
}

TEST(SniffImageFormat, NeedsTwelveBytes) {
    // A valid PNG start, refused purely for being eleven bytes long.
    EXPECT_EQ(sniffImageFormat(kPng.substr(0, 11)), std::nullopt);
    EXPECT_EQ(sniffImageFormat(kPng), ImageFormat::Png);
    // Four signature bytes and eight of padding reach the minimum of twelve.
    EXPECT_EQ(sniffImageFormat(kJpeg + "........"), ImageFormat::Jpeg);
    EXPECT_EQ(sniffImageFormat(ftyp("msf1")), ImageFormat::Heic);
    EXPECT_EQ(sniffImageFormat(ftyp("hevx")), ImageFormat::Heic);
    EXPECT_EQ(sniffImageFormat(ftyp("avif")), ImageFormat::Avif);
    // The same bytes give "image/avif" from sniffImageMimeType; the two functions differ here on
    // purpose of this check.
    EXPECT_EQ(sniffImageFormat(ftyp("avis")), std::nullopt);
    EXPECT_EQ(sniffImageFormat(kGif), std::nullopt);
}

// An absent content type is none, which is kept distinct from a type that is present but unknown.
struct ExtensionCase {
    const char* name;
    const char* url;
    std::optional<std::string_view> contentType;
    const char* expected;
};

class ImageFileExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ImageFileExtension, ContentTypeThenUrl) {
    EXPECT_EQ(imageFileExtension(GetParam().url, GetParam().contentType), GetParam().expected);
}

// SvgIsWebp goes through both sources: neither the type nor ".svg" is known, so the default
// applies. TypeWins has a usable URL extension that must lose to the content type, whatever its
// case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFileExtension,
    ::testing::Values(ExtensionCase{"SvgIsWebp", "https://a/x.svg", "image/svg+xml", "webp"},
                      ExtensionCase{"UpperJpegWithQuery", "https://a/PIC.JPEG?size=2.5",
                                    std::nullopt, "jpg"},
                      ExtensionCase{"TypeWins", "https://a/x.gif", "IMAGE/PNG", "png"},
                      ExtensionCase{"JpgType", "https://a/x", "image/jpg", "jpg"},
                      ExtensionCase{"NoDot", "https://a/x", std::nullopt, "webp"},
                      ExtensionCase{"Gif", "https://a/x.gif", std::nullopt, "gif"},
                      ExtensionCase{"Unknown", "https://a/x.bmp", std::nullopt, "webp"}),
    tambrel::testing::ByCaseName());

// Each expected text is the first 16 of the digest's 64 hex digits, so a change of length, case or
// byte order fails here. Empty input is hashed like any other.
TEST(ImageHashKey, FirstEightBytesOfSha256InHex) {
    EXPECT_EQ(imageHashKey(""), "e3b0c44298fc1c14");
    EXPECT_EQ(imageHashKey("abc"), "ba7816bf8f01cfea");
}

TEST(ImageHashKey, TheNativePathGivesTheSameText) {
    bridge::NativeClient native;
    // Before the library is up the hooks are empty and the text comes from the process.
    EXPECT_EQ(imageHashKey("abc", native.nativeHooks()), "ba7816bf8f01cfea");
    tambrel::testing::runTask(native.ensureNativeReady());
    // Asserted and not merely expected: with an empty hook the function falls back to the
    // in-process hash, and the loop would pass without having touched the native path.
    ASSERT_TRUE(native.nativeHooks().nativeCryptoSyncHook);
    const std::string large(100000, '\x7f');
    for (const std::string& bytes : {std::string(), std::string("abc"), large}) {
        EXPECT_EQ(imageHashKey(bytes, native.nativeHooks()), imageHashKey(bytes));
    }
}

}  // namespace
}  // namespace tambrel::images
