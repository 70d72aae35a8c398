/*
 * Blurs a picture by averaging each pixel with its neighbours along rows, then along columns,
 * three times over, which together comes near a Gaussian. gaussianBlur() unpacks the pixels into
 * floats, takes one box width per round from boxWidths() and has boxPass() carry the values
 * between two buffers. Rounding back to bytes happens once, after the last pass.
 */
#include "richtext/ui/mfm_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tambrel::richtext::ui {

namespace {

// The three box widths whose passes come closest to a Gaussian of `sigma`.
std::array<int, 3> boxWidths(double sigma) {
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    // An odd width has a middle pixel, so the box stays centred and its radius is a whole number.
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m =
        (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    // Counts the passes that take the smaller width. For sigma 6, ideal is about 12.04, so lower
    // is 11 and upper 13; m is 1.5, rounds to 2, and the widths are 11, 11 and 13.
    const int wide = static_cast<int>(std::lround(m));
    std::array<int, 3> out{};
    for (int i = 0; i < n; ++i) out[i] = i < wide ? lower : upper;
    return out;
}

// One box pass along rows (`stride` 1) or columns over premultiplied channels; outside is 0.
void boxPass(const std::vector<float>& in, std::vector<float>& out, int width, int height,
             int radius, bool alongRows) {
    const int lines = alongRows ? height : width;
    const int length = alongRows ? width : height;
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    for (int line = 0; line < lines; ++line) {
        for (int c = 0; c < 4; ++c) {
            const auto at = [&](int i) -> float {
                if (i < 0 || i >= length) return 0.0f;
                const int x = alongRows ? i : line;
                const int y = alongRows ? line : i;
                return in[(static_cast<size_t>(y) * width + x) * 4 + c];
            };
            float sum = 0;
            // The window around pixel 0; from there each step adds the pixel that enters and drops
            // the one that leaves, so the cost per pixel does not grow with the radius. `in` and
            // `out` must be different buffers, as the leaving pixel is read after its place in
            // `out` was written.
            for (int i = -radius; i <= radius; ++i) sum += at(i);
            for (int i = 0; i < length; ++i) {
                const int x = alongRows ? i : line;
                const int y = alongRows ? line : i;
                out[(static_cast<size_t>(y) * width + x) * 4 + c] = sum * scale;
                sum += at(i + radius + 1) - at(i - radius);
            }
        }
    }
}

}  // namespace

QImage gaussianBlur(const QImage& source, double sigma) {
    if (source.isNull() || sigma <= 0) return source;
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    std::vector<float> a(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            float* p = &a[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<float>(qAlpha(row[x]));
            p[1] = static_cast<float>(qRed(row[x]));
            p[2] = static_cast<float>(qGreen(row[x]));
            p[3] = static_cast<float>(qBlue(row[x]));
        }
    }
    std::vector<float> b(a.size());
    for (const int box : boxWidths(sigma)) {
        const int radius = (box - 1) / 2;
        boxPass(a, b, w, h, radius, true);
        // The column pass writes back into `a`, so `a` holds the result after every round.
        boxPass(b, a, w, h, radius, false);
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float* p = &a[(static_cast<size_t>(y) * w + x) * 4];
            const auto clamp = [](float v) {
                return static_cast<int>(std::lround(std::clamp(v, 0.0f, 255.0f)));
            };
            const int alpha = clamp(p[0]);
            // A premultiplied colour may not exceed its alpha, which separate float sums and
            // rounding could otherwise cause.
            row[x] = qRgba(std::min(clamp(p[1]), alpha), std::min(clamp(p[2]), alpha),
                           std::min(clamp(p[3]), alpha), alpha);
        }
    }
    return out;
}

}  // namespace tambrel::richtext::ui
