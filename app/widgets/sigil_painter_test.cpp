/*
 * Checks the sigil from its number generator, through the hashed shape and the scaled geometry, to
 * rendered pixels. The geometry tests set the shape by hand, so their expected angles, radii and
 * colours can be worked out without a hash. The last test compares whole images drawn from two
 * equal shapes.
 */
#include "widgets/sigil_painter.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cmath>
#include <numbers>

namespace tambrel::widgets {
namespace {

// In degrees from -180 to 180. As y points down, negative angles lie above the centre and growing
// angles run clockwise on screen.
double angleOf(QPointF centre, QPointF at) {
    return std::atan2(at.y() - centre.y(), at.x() - centre.x()) * 180 / std::numbers::pi;
}

TEST(SplitMix64, GivesTheReferenceSequence) {
    // The generator's published first outputs for seed 0.
    SplitMix64 random(0);
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4ULL);
    // Each call advances the state, so a second generator is needed to get the first output again
    // as a double.
    SplitMix64 again(0);
    const double x = again.nextDouble();
    EXPECT_DOUBLE_EQ(x, static_cast<double>(0xE220A8397B1DCDAFULL >> 11) * 0x1.0p-53);
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
}

TEST(SigilShape, ComesFromTheSha256OfTheBytes) {
    // SHA-256("") = e3b0c442 98fc1c14 9afbf4c8 996fb924 …
    const SigilShape shape = SigilShape::fromBytes(QByteArray());
    EXPECT_DOUBLE_EQ(shape.hues[0], 0xe3 / 255.0 * 360);
    EXPECT_DOUBLE_EQ(shape.hues[1], 0xc4 / 255.0 * 360);
    EXPECT_DOUBLE_EQ(shape.hues[2], 0x98 / 255.0 * 360);
    EXPECT_DOUBLE_EQ(shape.hues[3], 0x1c / 255.0 * 360);
    EXPECT_EQ(shape.seed, 0x9afbf4c8u);
    EXPECT_EQ(shape.count, (0x99 & 7) + 5);
    EXPECT_FALSE(shape.counterClockwise);  // d[13] = 0x6f is odd
    // Both sides are computed separately, so this fails if anything but the bytes enters the
    // shape.
    EXPECT_EQ(SigilShape::fromBytes(QByteArray(16, '\x01')), SigilShape::fromBytes(QByteArray(16, '\x01')));
    EXPECT_NE(SigilShape::fromBytes(QByteArray(16, '\x01')), SigilShape::fromBytes(QByteArray(16, '\x02')));
}

TEST(SigilPainter, PlacesFiveDotsCounterClockwiseFromThreeOClock) {
    SigilShape shape;
    shape.hues = {0, 90, 180, 270};
    shape.seed = 7;
    shape.count = 5;
    shape.counterClockwise = true;
    // Not square on purpose of the check: the shorter side, 96, gives the radius 48, while the
    // centre uses both sides.
    const SigilGeometry g = SigilPainter(shape).geometry(QSizeF(96, 120));
    EXPECT_EQ(g.centre, QPointF(48, 60));
    EXPECT_DOUBLE_EQ(g.radius, 48);
    ASSERT_EQ(g.dots.size(), 5u);
    // Steps of 72 degrees, negated. atan2 folds the last two into its range: -216 becomes 144 and
    // -288 becomes 72.
    const double expected[] = {0, -72, -144, 144, 72};
    // Replays the painter's draws from the same seed, one for each dot in the same order.
    SplitMix64 sizes(7);
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(angleOf(g.centre, g.dots[k].centre), expected[k], 1e-9);
        EXPECT_NEAR(std::hypot(g.dots[k].centre.x() - 48, g.dots[k].centre.y() - 60), 24, 1e-9);
        EXPECT_DOUBLE_EQ(g.dots[k].radius, (sizes.nextDouble() * 0.05 + 0.16) * 48);
        EXPECT_EQ(g.dots[k].color, SigilPainter::hueColor(shape.hues[k % 4], 0.85));
    }
    // The second dot sits up and to the right on screen.
    EXPECT_GT(g.dots[1].centre.x(), 48);
    EXPECT_LT(g.dots[1].centre.y(), 60);

    shape.counterClockwise = false;
    const SigilGeometry clockwise = SigilPainter(shape).geometry(QSizeF(96, 120));
    EXPECT_NEAR(angleOf(clockwise.centre, clockwise.dots[1].centre), 72, 1e-9);
}

TEST(SigilPainter, StopsAndRadiiCloseTheCircle) {
    SigilShape shape;
    shape.hues = {10, 100, 200, 300};
    const SigilGeometry g = SigilPainter(shape).geometry(QSizeF(100, 100));
    EXPECT_EQ(g.sweepStops[0], g.sweepStops[4]);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g.sweepStops[i], SigilPainter::hueColor(shape.hues[i], 0.9));
    // With R = 50 the glow is 0.92 R, the core 0.28 R and the rim 0.985 R; the rim's width is 0.02
    // of the full side, 100.
    EXPECT_DOUBLE_EQ(g.glowRadius, 46);
    EXPECT_EQ(g.glowInner, SigilPainter::hueColor(100, 0.55));
    EXPECT_EQ(g.glowOuter.alpha(), 0);
    EXPECT_DOUBLE_EQ(g.coreRadius, 14);
    EXPECT_EQ(g.coreInner, SigilPainter::hueColor(300, 1.0));
    EXPECT_EQ(g.coreOuter, SigilPainter::hueColor(300, 0.4));
    EXPECT_DOUBLE_EQ(g.rimRadius, 49.25);
    EXPECT_DOUBLE_EQ(g.rimWidth, 2);
    const QColor c = SigilPainter::hueColor(120, 0.5);
    // QColor keeps its components as rounded integers, so the values come back close to what was
    // set, not exact.
    EXPECT_NEAR(c.hslHueF() * 360, 120, 0.5);
    EXPECT_NEAR(c.hslSaturationF(), 0.65, 0.01);
    EXPECT_NEAR(c.lightnessF(), 0.55, 0.01);
    EXPECT_NEAR(c.alphaF(), 0.5, 0.01);
}

TEST(KeyArt, DrawsTheSameFigureForTheSameBytes) {
    const QByteArray code(16, '\x2a');
    KeyArt first(code, 96);
    KeyArt second(code, 96);
    EXPECT_EQ(first.size(), QSize(96, 96));
    EXPECT_EQ(first.shape(), second.shape());
    EXPECT_EQ(first.shape(), SigilShape::fromBytes(code));
    const auto render = [](const SigilShape& shape) {
        QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        SigilPainter(shape).paint(p, QSizeF(96, 96));
        return image;
    };
    const QImage image = render(first.shape());
    EXPECT_EQ(image, render(second.shape()));
    // The corner is outside the disc; the centre is the opaque core.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // The pixel's middle is about 0.7 away from the centre, where the core is already slightly
    // translucent; the sweep and glow beneath make up the rest.
    EXPECT_EQ(image.pixelColor(48, 48).alpha(), 255);
}

}  // namespace
}  // namespace tambrel::widgets
