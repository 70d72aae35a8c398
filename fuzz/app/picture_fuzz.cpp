// Picture decoding as imports and uploads use it: the format sniffers, the announced size, the
// frame decoder with its shrinking, and the metadata strippers of PNG and JPEG files. Nothing
// fails on any bytes; decoded frames are within the side asked for and hold their pixels; a PNG
// without its text chunks is a PNG no longer than the input, and stripping it again changes
// nothing.

#include <string>

#include "app_fuzz.h"
#include "images/image_format.h"
#include "images/image_transcode.h"

using namespace tambrel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::textOf(data, size);
    (void)images::sniffImageFormat(bytes);
    (void)images::sniffImageMimeType(bytes);
    (void)images::detectImageFormat("picture.png", bytes);
    (void)images::jpegHasMetadata(bytes);
    if (const auto clean = images::pngWithoutTextChunks(bytes)) {
        FUZZ_CHECK(clean->size() <= size);
        FUZZ_CHECK(clean->starts_with(bytes.substr(0, 8)));
        FUZZ_CHECK(images::pngWithoutTextChunks(*clean) == clean);
    }

    // Pictures that announce more than a few million pixels are left to Qt's own allocation
    // limit: decoding them here would only measure the decoder's speed.
    const images::PixelSize announced = images::imageDimensions(bytes);
    FUZZ_CHECK(announced.width >= 0 && announced.height >= 0);
    if (int64_t{announced.width} * announced.height > 4'000'000) return 0;
    constexpr int kSide = 48;
    for (const images::RgbaImage& frame : images::decodeFrames(bytes, kSide, 4)) {
        FUZZ_CHECK(!frame.isEmpty());
        FUZZ_CHECK(frame.width <= kSide && frame.height <= kSide);
        FUZZ_CHECK(frame.pixels.size() == size_t(frame.width) * size_t(frame.height) * 4);
    }
    const images::UploadBytes upload =
        images::downscaleForUpload(std::string(bytes), "image/png", kSide, 80);
    FUZZ_CHECK(!upload.contentType.empty());
    return 0;
}
