#include "deck/ui/card_overlay_painters.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "deck/ui/card_mask_path.h"

namespace tambrel::deck::ui {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kSparkleBlurSigma = 1.5;
constexpr double kDimmest = 0.05;

QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

// A soft disc: a radial falloff standing for a disc under a normal blur of sigma 1.5 (the edge
// fades over about two sigma either side).
void paintBlurredDisc(QPainter& p, QPointF centre, double radius, const QColor& color) {
    const double reach = radius + 2 * kSparkleBlurSigma;
    QRadialGradient g(centre, reach);
    const double inner = std::max(0.0, radius - 2 * kSparkleBlurSigma) / reach;
    g.setColorAt(0, color);
    g.setColorAt(inner, color);
    g.setColorAt(radius / reach, withOpacity(color, color.alphaF() * 0.5));
    g.setColorAt(1, withOpacity(color, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, reach, reach);
}

}  // namespace

void paintCardMaskOutline(QPainter& painter, graph::CardMask mask, QSizeF size,
                          const QColor& color) {
    const auto path = cardMaskPath(mask, size);
    if (!path) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(*path);
    QPen pen(color, kMaskOutlineStrokeWidth);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(*path);
    painter.restore();
}

void paintCardMaskSwatch(QPainter& painter, graph::CardMask mask, QSizeF size,
                         const QColor& color) {
    const auto path = cardMaskPath(mask, size);
    if (!path) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(*path, color);
    painter.restore();
}

double SparkleRandom::nextDouble() {
    // splitmix64: a fixed, portable sequence; the top 53 bits make the double.
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) * 0x1.0p-53;
}

QColor raritySparkleColor(const QColor& baseColor, const QColor& rarityColor) {
    auto mix = [](double a, double b) { return a + (b - a) * 0.35; };
    QColor c;
    c.setRgbF(float(mix(rarityColor.redF(), baseColor.redF())),
              float(mix(rarityColor.greenF(), baseColor.greenF())),
              float(mix(rarityColor.blueF(), baseColor.blueF())),
              float(mix(rarityColor.alphaF(), baseColor.alphaF())));
    return c;
}

std::vector<RaritySparkle> raritySparkles(const RaritySparkleField& field, QSizeF size) {
    std::vector<RaritySparkle> out;
    if (field.count <= 0) return out;
    SparkleRandom random(field.seed);
    const double w = size.width();
    const double h = size.height();
    for (int i = 0; i < field.count; ++i) {
        const double r1 = random.nextDouble();
        const double r2 = random.nextDouble();
        const double c = std::fmod(r2 + field.phase, 1.0) * kPi;
        const double f = (r1 * 0.3 + 0.2) * w;
        // Both offsets use the width: the sparkles run on circles, not ellipses.
        const QPointF centre(w / 2 + std::cos(2 * c) * f, h / 2 + std::sin(2 * c) * f);
        const double e = std::pow(std::sin(c), 4);
        if (e < kDimmest) continue;
        RaritySparkle s;
        s.centre = centre;
        s.brightness = e;
        s.radius = (field.ultra ? 4.5 : 2.5) * e;
        s.opacity = e * 0.85;
        if (field.ultra && e > 0.6) s.crossHalf = 2.5 * s.radius;
        out.push_back(s);
    }
    return out;
}

void paintRaritySparkles(QPainter& painter, const RaritySparkleField& field, QSizeF size) {
    const auto sparkles = raritySparkles(field, size);
    if (sparkles.empty()) return;
    const QColor colour = raritySparkleColor(field.baseColor, field.rarityColor);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& s : sparkles) {
        paintBlurredDisc(painter, s.centre, s.radius, withOpacity(colour, s.opacity));
        if (s.crossHalf > 0) {
            QPen pen(withOpacity(colour, s.brightness), 1.0);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            painter.drawLine(QPointF(s.centre.x() - s.crossHalf, s.centre.y()),
                             QPointF(s.centre.x() + s.crossHalf, s.centre.y()));
            painter.drawLine(QPointF(s.centre.x(), s.centre.y() - s.crossHalf),
                             QPointF(s.centre.x(), s.centre.y() + s.crossHalf));
        }
    }
    painter.restore();
}

}  // namespace tambrel::deck::ui
