/*
 * Paints the picture into memory, encodes it on the first call and returns the same string to each
 * later caller; the fixed seed repeats the noise from run to run.
 */
#pragma once

// A 4000 x 3000 photo-like JPEG (smooth gradients with sensor-like noise, quality 92), made once.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "images/image_transcode.h"

namespace tambrel::bench {

inline const std::string& cameraJpeg() {
    static const std::string bytes = [] {
        images::RgbaImage image = images::RgbaImage::blank(4000, 3000);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> noise(-12, 12);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
                // Clamped before the cast, since noise can leave a byte's range: at x = 0 a noise
                // of -12 would wrap to 244.
                p[0] = uint8_t(std::clamp(x * 255 / 4000 + noise(random), 0, 255));
                p[1] = uint8_t(std::clamp(y * 255 / 3000 + noise(random), 0, 255));
                p[2] = uint8_t(std::clamp(((x + y) / 16) % 256 + noise(random), 0, 255));
                p[3] = 255;
            }
        }
        return images::encodeJpeg(image, 92);
    }();
    return bytes;
}

}  // namespace tambrel::bench
