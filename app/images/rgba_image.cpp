/*
 * Resizes and crops RGBA pictures kept as tightly packed rows of four bytes per pixel, with colour
 * premultiplied by alpha. The bicubic resize computes weights for each axis once, then filters
 * rows into floats and columns into bytes; the nearest resize and the crop copy whole pixels. Both
 * resizes raise a target side below 1 to 1, while a crop may come out empty. Results start from a
 * blank picture, so the frame delay has to be copied over separately.
 */
#include "images/rgba_image.h"

#include <algorithm>
#include <cmath>

namespace tambrel::images {

namespace {

// Keys' cubic convolution kernel with a = -0.5 (Catmull-Rom), support [-2, 2].
double cubic(double x) {
    constexpr double a = -0.5;
    x = std::fabs(x);
    // The two pieces meet at zero for x = 1. Halfway between pixels the weights are 0.5625 for the
    // two near ones and -0.0625 for the two far ones, which add up to 1.
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

// For each target position along one axis: the first source index and the normalised weights of
// the source pixels it takes.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // `stride` per target position
    int stride = 0;
};

// Both sizes must be positive. Going from 8 to 4, the scale is 2, the support 4 and the stride 9.
// Target 0 has its centre at 1.0, so it takes source pixels 0 to 4, the left part of its window
// being cut off at the edge.
Taps computeTaps(int source, int target) {
    Taps taps;
    const double scale = double(source) / double(target);
    // Shrinking stretches the kernel by the scale, so no source pixel is skipped. Enlarging keeps
    // its normal width.
    const double widen = std::max(1.0, scale);
    const double support = 2.0 * widen;
    // The widest window, from the rounded-down start to the rounded-up end, just fits into this
    // many weights.
    taps.stride = int(std::ceil(support)) * 2 + 1;
    taps.first.resize(target);
    taps.count.resize(target);
    taps.weights.assign(size_t(target) * taps.stride, 0.0f);
    for (int i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(centre - support)));
        const int hi = std::min(source, int(std::ceil(centre + support)));
        double total = 0.0;
        int n = 0;
        float* w = &taps.weights[size_t(i) * taps.stride];
        for (int s = lo; s < hi && n < taps.stride; ++s, ++n) {
            const double value = cubic((s + 0.5 - centre) / widen);
            w[n] = float(value);
            total += value;
        }
        // Dividing by the sum keeps a flat colour flat, also at the edges where part of the window
        // is missing. A zero sum is left alone to avoid dividing by it.
        if (total != 0.0) {
            for (int k = 0; k < n; ++k) w[k] = float(w[k] / total);
        }
        taps.first[i] = lo;
        taps.count[i] = n;
    }
    return taps;
}

// The kernel's negative weights can push a value below 0 or above 255, so it is clamped before the
// conversion, which is undefined for floats out of range.
uint8_t clampByte(float value) {
    const float rounded = std::nearbyint(value);
    return uint8_t(std::clamp(rounded, 0.0f, 255.0f));
}

}  // namespace

// All zero bytes, so fully transparent. Sizes must not be negative, as they would turn into huge
// unsigned values.
RgbaImage RgbaImage::blank(int width, int height) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * size_t(height) * 4, 0);
    return image;
}

RgbaImage resizeBicubic(const RgbaImage& image, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    if (image.isEmpty()) return RgbaImage::blank(width, height);
    if (width == image.width && height == image.height) return image;

    // Horizontal pass into floats, then vertical pass into bytes.
    const Taps horizontal = computeTaps(image.width, width);
    // Has the new width but still the old height. Values stay unrounded and unclamped here, so
    // precision is lost only once, at the end.
    std::vector<float> middle(size_t(width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = &image.pixels[size_t(y) * image.width * 4];
        float* out = &middle[size_t(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            const float* w = &horizontal.weights[size_t(x) * horizontal.stride];
            const uint8_t* src = row + size_t(horizontal.first[x]) * 4;
            float r = 0, g = 0, b = 0, a = 0;
            for (int k = 0; k < horizontal.count[x]; ++k, src += 4) {
                r += w[k] * src[0];
                g += w[k] * src[1];
                b += w[k] * src[2];
                a += w[k] * src[3];
            }
            out[x * 4 + 0] = r;
            out[x * 4 + 1] = g;
            out[x * 4 + 2] = b;
            out[x * 4 + 3] = a;
        }
    }

    const Taps vertical = computeTaps(image.height, height);
    RgbaImage result = RgbaImage::blank(width, height);
    result.delayMs = image.delayMs;
    std::vector<float> accumulator(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::fill(accumulator.begin(), accumulator.end(), 0.0f);
        const float* w = &vertical.weights[size_t(y) * vertical.stride];
        for (int k = 0; k < vertical.count[y]; ++k) {
            const float* src = &middle[size_t(vertical.first[y] + k) * width * 4];
            const float weight = w[k];
            for (size_t i = 0; i < accumulator.size(); ++i) accumulator[i] += weight * src[i];
        }
        uint8_t* out = &result.pixels[size_t(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            // Premultiplied: no colour channel may exceed its alpha.
            const uint8_t alpha = clampByte(accumulator[x * 4 + 3]);
            for (int c = 0; c < 3; ++c) {
                out[x * 4 + c] = std::min(alpha, clampByte(accumulator[x * 4 + c]));
            }
            out[x * 4 + 3] = alpha;
        }
    }
    return result;
}

RgbaImage resizeNearest(const RgbaImage& image, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    if (image.isEmpty()) return RgbaImage::blank(width, height);
    RgbaImage result = RgbaImage::blank(width, height);
    result.delayMs = image.delayMs;
    for (int y = 0; y < height; ++y) {
        // Rounds down, so going from 4 rows to 2 takes rows 0 and 2. The 64-bit product cannot
        // overflow for large sizes.
        const int sy = std::min(image.height - 1, int(int64_t(y) * image.height / height));
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(image.width - 1, int(int64_t(x) * image.width / width));
            const uint8_t* src = &image.pixels[(size_t(sy) * image.width + sx) * 4];
            std::copy(src, src + 4, &result.pixels[(size_t(y) * width + x) * 4]);
        }
    }
    return result;
}

// The corner is clamped before the size, so the remaining width cannot be negative. In a picture
// 10 wide, x = 8 with w = 5 gives 2 columns, while x = -3 with w = 5 moves to 0 and keeps all 5.
RgbaImage cropImage(const RgbaImage& image, int x, int y, int w, int h) {
    x = std::clamp(x, 0, image.width);
    y = std::clamp(y, 0, image.height);
    w = std::clamp(w, 0, image.width - x);
    h = std::clamp(h, 0, image.height - y);
    RgbaImage result = RgbaImage::blank(w, h);
    result.delayMs = image.delayMs;
    for (int row = 0; row < h; ++row) {
        const uint8_t* src = &image.pixels[(size_t(y + row) * image.width + x) * 4];
        std::copy(src, src + size_t(w) * 4, &result.pixels[size_t(row) * w * 4]);
    }
    return result;
}

RgbaImage centreSquare(const RgbaImage& image) {
    if (image.width == image.height) return image;
    const int side = std::min(image.width, image.height);
    // An odd remainder leaves the extra column or row on the right or bottom: 7x4 gives columns 1
    // to 4.
    return cropImage(image, (image.width - side) / 2, (image.height - side) / 2, side, side);
}

// Only ever shrinks; smaller or empty sizes come back unchanged. The floor of 1 keeps thin
// pictures visible: 4000x10 within 100 has a height of 0.25, which becomes 1.
PixelSize fitWithin(int width, int height, int longestSide) {
    const int longer = std::max(width, height);
    if (longer <= 0 || longestSide >= longer) return {width, height};
    const double scale = double(longestSide) / double(longer);
    // std::round rounds halves away from zero.
    return {std::max(1, int(std::round(width * scale))),
            std::max(1, int(std::round(height * scale)))};
}

}  // namespace tambrel::images
