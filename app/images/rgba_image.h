#pragma once

#include <cstdint>
#include <vector>

namespace tambrel::images {

// One decoded frame: 8-bit R, G, B, A per pixel, row after row with no padding, colours
// premultiplied by alpha (so resampling never bleeds the colour of transparent pixels into the
// edge of a shape). `delayMs` is how long an animation shows the frame.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4
    int delayMs = 0;

    [[nodiscard]] bool isEmpty() const { return width <= 0 || height <= 0; }
    [[nodiscard]] static RgbaImage blank(int width, int height);
};

// Resamples to the given size with a separable bicubic filter (Keys, a = -0.5). When shrinking,
// the filter is widened by the scale so every source pixel contributes (no aliasing when a
// 4000-pixel photo becomes 1024); when enlarging it is the plain 4-tap cubic. Sizes below 1 are
// taken as 1.
[[nodiscard]] RgbaImage resizeBicubic(const RgbaImage& image, int width, int height);

// Resamples by picking the nearest source pixel for each target pixel.
[[nodiscard]] RgbaImage resizeNearest(const RgbaImage& image, int width, int height);

// The rectangle (x, y, w, h) of `image`, clipped to it.
[[nodiscard]] RgbaImage cropImage(const RgbaImage& image, int x, int y, int w, int h);

// The centred square whose side is the shorter side; the image itself when already square.
[[nodiscard]] RgbaImage centreSquare(const RgbaImage& image);

// The size that fits `width` x `height` within `longestSide` without enlarging: each side times
// longestSide / max(width, height), rounded half away from zero, at least 1.
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};
[[nodiscard]] PixelSize fitWithin(int width, int height, int longestSide);

}  // namespace tambrel::images
