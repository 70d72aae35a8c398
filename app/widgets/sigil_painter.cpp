/*
 * Turns bytes into a reproducible figure and paints it. The bytes are hashed into a shape,
 * geometry() scales that shape to a size as plain numbers and colours, and paint() draws them in
 * layers from the sweep up to the rim. The generator is seeded anew in each geometry() call, so
 * repeated paints give the same dots. KeyArt derives its shape once, in the constructor.
 */
#include "widgets/sigil_painter.h"

#include <QtCore/QCryptographicHash>
#include <QtGui/QConicalGradient>
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>
#include <cmath>
#include <numbers>

namespace tambrel::widgets {

uint64_t SplitMix64::next() {
    m_state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = m_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double SplitMix64::nextDouble() {
    // The shift leaves 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53
    // and never 1.0.
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

SigilShape SigilShape::fromBytes(const QByteArray& bytes) {
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    const auto d = [&digest](int i) { return static_cast<uint8_t>(digest[i]); };
    SigilShape shape;
    // A byte of 128 gives about 180.7 degrees; 255 gives 360, which hueColor wraps to 0.
    for (int i = 0; i < 4; ++i) shape.hues[static_cast<size_t>(i)] = d(2 * i) / 255.0 * 360.0;
    shape.seed = (uint32_t{d(8)} << 24) | (uint32_t{d(9)} << 16) | (uint32_t{d(10)} << 8) | d(11);
    shape.count = (d(12) & 7) + 5;
    shape.counterClockwise = d(13) % 2 == 0;
    return shape;
}

QColor SigilPainter::hueColor(double hue, double opacity) {
    QColor c = QColor::fromHslF(static_cast<float>(std::fmod(hue, 360.0) / 360.0), 0.65f, 0.55f);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

SigilGeometry SigilPainter::geometry(QSizeF size) const {
    SigilGeometry g;
    const double s = std::min(size.width(), size.height());
    const double r = s / 2;
    g.centre = QPointF(size.width() / 2, size.height() / 2);
    g.radius = r;
    // The fifth stop repeats the first hue, so the sweep has no seam at 3 o'clock.
    for (size_t i = 0; i < 5; ++i) g.sweepStops[i] = hueColor(m_shape.hues[i % 4], 0.9);
    g.glowRadius = 0.92 * r;
    g.glowInner = hueColor(m_shape.hues[1], 0.55);
    g.glowOuter = hueColor(m_shape.hues[1], 0);
    SplitMix64 random(m_shape.seed);
    for (int k = 0; k < m_shape.count; ++k) {
        double angle = static_cast<double>(k) / m_shape.count * 2 * std::numbers::pi;
        // With y pointing down, a growing angle runs clockwise on screen, hence the negation.
        if (m_shape.counterClockwise) angle = -angle;
        SigilGeometry::Dot dot;
        dot.centre = g.centre + QPointF(std::cos(angle), std::sin(angle)) * (0.5 * r);
        // Between 0.16 r and 0.21 r, so a dot's inner edge stays at 0.29 r or more, clear of the
        // core's 0.28 r. Each dot takes one draw in ring order; an extra draw would change the
        // sizes that follow.
        dot.radius = (random.nextDouble() * 0.05 + 0.16) * r;
        dot.color = hueColor(m_shape.hues[static_cast<size_t>(k % 4)], 0.85);
        g.dots.push_back(dot);
    }
    g.coreRadius = 0.28 * r;
    g.coreInner = hueColor(m_shape.hues[3], 1.0);
    g.coreOuter = hueColor(m_shape.hues[3], 0.4);
    g.rimRadius = 0.985 * r;
    g.rimWidth = 0.02 * s;
    g.rimColor = QColor(255, 255, 255, 64);
    return g;
}

void SigilPainter::paint(QPainter& painter, QSizeF size) const {
    const SigilGeometry g = geometry(size);
    if (g.radius <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A conical gradient turns counter-clockwise on screen; the stops run backwards so that the
    // hues follow each other clockwise from 3 o'clock.
    QConicalGradient sweep(g.centre, 0);
    // Stop 1 lands at 0.75: three quarters of a turn counter-clockwise, which is one quarter
    // clockwise.
    for (size_t i = 0; i < 5; ++i) sweep.setColorAt(1.0 - static_cast<double>(i) / 4, g.sweepStops[i]);
    painter.setBrush(sweep);
    painter.drawEllipse(g.centre, g.radius, g.radius);
    QRadialGradient glow(g.centre, g.glowRadius);
    glow.setColorAt(0, g.glowInner);
    glow.setColorAt(1, g.glowOuter);
    painter.setBrush(glow);
    painter.drawEllipse(g.centre, g.glowRadius, g.glowRadius);
    for (const SigilGeometry::Dot& dot : g.dots) {
        painter.setBrush(dot.color);
        painter.drawEllipse(dot.centre, dot.radius, dot.radius);
    }
    QRadialGradient core(g.centre, g.coreRadius);
    core.setColorAt(0, g.coreInner);
    core.setColorAt(1, g.coreOuter);
    painter.setBrush(core);
    painter.drawEllipse(g.centre, g.coreRadius, g.coreRadius);
    // Without this the rim's ellipse would be filled with the core's gradient and cover the
    // figure.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(g.rimColor, g.rimWidth));
    painter.drawEllipse(g.centre, g.rimRadius, g.rimRadius);
    painter.restore();
}

KeyArt::KeyArt(const QByteArray& bytes, int side, QWidget* parent)
    : QWidget(parent), m_painter(SigilShape::fromBytes(bytes)) {
    setObjectName(QStringLiteral("keyArt"));
    setFixedSize(side, side);
    setAccessibleName(tr("key art"));
}

void KeyArt::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_painter.paint(painter, QSizeF(size()));
}

}  // namespace tambrel::widgets
