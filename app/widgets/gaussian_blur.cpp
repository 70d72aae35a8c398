/*
 * Blurs shapes by drawing them into an offscreen picture, running three rounds of box averaging
 * over it and painting the result back. The radius is derived from sigma first, since it also
 * decides how much margin the picture needs.
 */
#include "widgets/gaussian_blur.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tambrel::widgets {

// Works in place and reads each pixel as one 32-bit word, so the image needs a 32-bit format. A
// running sum per channel makes the cost per pixel independent of the radius.
void boxBlur(QImage& image, int radius) {
    if (radius <= 0) return;
    const int w = image.width();
    const int h = image.height();
    // Holds the unblurred line while its pixels are overwritten; without the copy, pixels leaving
    // the window would be subtracted with their blurred values and the sums would drift.
    std::vector<uint32_t> line(size_t(std::max(w, h)));
    const auto pass = [&](int count, int length, auto at) {
        for (int k = 0; k < count; ++k) {
            for (int i = 0; i < length; ++i) line[size_t(i)] = *at(k, i);
            int sum[4] = {0, 0, 0, 0};
            const auto channel = [](uint32_t px, int c) { return int((px >> (8 * c)) & 0xFF); };
            for (int i = -radius; i <= radius; ++i) {
                const uint32_t px = (i >= 0 && i < length) ? line[size_t(i)] : 0;
                for (int c = 0; c < 4; ++c) sum[c] += channel(px, c);
            }
            // The divisor stays the full width at the edges too, so the missing neighbours count
            // as transparent: with radius 1 a lone 255 in a row becomes 85, 85, 85.
            const int span = 2 * radius + 1;
            for (int i = 0; i < length; ++i) {
                uint32_t out = 0;
                for (int c = 0; c < 4; ++c) out |= uint32_t(sum[c] / span) << (8 * c);
                *at(k, i) = out;
                // Moves the window on to i + 1: with radius 2 at i = 2, pixel 0 leaves and pixel 5
                // enters.
                const int leaving = i - radius;
                const int entering = i + radius + 1;
                const uint32_t gone = leaving >= 0 ? line[size_t(leaving)] : 0;
                const uint32_t come = entering < length ? line[size_t(entering)] : 0;
                for (int c = 0; c < 4; ++c) sum[c] += channel(come, c) - channel(gone, c);
            }
        }
    };
    const auto pixel = [&image](int x, int y) {
        return reinterpret_cast<uint32_t*>(image.scanLine(y)) + x;
    };
    for (int round = 0; round < 3; ++round) {
        pass(h, w, [&](int y, int x) { return pixel(x, y); });
        pass(w, h, [&](int x, int y) { return pixel(x, y); });
    }
}

int boxRadiusForSigma(double sigma) {
    // Three boxes of radius r spread with a variance of r (r + 1).
    if (!(sigma > 0)) return 0;
    // Solves r (r + 1) = sigma² for r: sigma 4 gives 3.53, rounded to 4. The minimum of 1 keeps a
    // small positive sigma from rounding down to no blur.
    return std::max(1, int(std::lround(std::sqrt(sigma * sigma + 0.25) - 0.5)));
}

void fillBlurredPath(QPainter& painter, const QPainterPath& path, const QColor& color, double sigma,
                     const QRectF& clip) {
    const int radius = boxRadiusForSigma(sigma);
    if (radius == 0) {
        painter.fillPath(path, color);
        return;
    }
    // Three passes reach three radii; a pixel inside the clip reads its sources from that far.
    const double reach = 3.0 * radius;
    const QRect area = path.boundingRect()
                           .adjusted(-reach, -reach, reach, reach)
                           .intersected(clip.adjusted(-reach, -reach, reach, reach))
                           .toAlignedRect();
    if (area.isEmpty()) return;
    QImage picture(area.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        // This painter must end before the blur writes to the same pixels, hence the inner scope.
        QPainter fill(&picture);
        fill.setRenderHint(QPainter::Antialiasing);
        fill.translate(-area.topLeft());
        fill.fillPath(path, color);
    }
    boxBlur(picture, radius);
    // The whole picture is drawn, including its margin around the clip; the painter's own clipping
    // decides how much of that shows.
    painter.drawImage(area.topLeft(), picture);
}

}  // namespace tambrel::widgets
