/*
 * Turns one SyncRing snapshot into strokes on the caller's painter. paintSyncRing fits a circle
 * into the area and paints in layers: the glow with the provider arcs, or the dots when offline,
 * then progress, the spinning tail and the attention ring on top. The geometry helpers work in
 * screen radians, which strokeArc converts to Qt's units only when it draws.
 */
#include "widgets/sync_ring_painter.h"

#include <QtCore/QRectF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "table/table_motion.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTailSweep = 1.15;
constexpr int kTailArcs = 7;

// QPainter counts angles in sixteenths of a degree, counter-clockwise from 3 o'clock.
int qtAngle(double screenRadians) {
    // The sign flips because Qt's angles grow the other way: -pi/2, which is 12 o'clock on screen,
    // becomes 90 * 16 = 1440.
    return static_cast<int>(std::lround(-screenRadians * 180.0 / kPi * 16.0));
}

void strokeArc(QPainter& painter, const QRectF& circle, const RingArc& arc, const QColor& color,
               double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(circle, qtAngle(arc.start), qtAngle(arc.sweep));
}

QColor withAlpha(QColor color, double alpha) {
    // Multiplies the alpha the colour already has, so a colour at 0.5 given 0.5 ends at 0.25.
    color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0) * color.alphaF()));
    return color;
}

}  // namespace

std::vector<RingArc> syncRingSegments(size_t count) {
    std::vector<RingArc> arcs;
    if (count == 0) return arcs;
    const double n = static_cast<double>(count);
    // The cap of 0.22 holds up to five providers; beyond that the gaps together take 1.1 radians
    // whatever the count, so each sweep stays positive.
    const double gap = count == 1 ? 0.0 : std::min(1.1 / n, 0.22);
    for (size_t k = 0; k < count; ++k) {
        // Shifting each arc by half a gap centres the gap between the last and the first on 12
        // o'clock.
        arcs.push_back(
            {static_cast<double>(k) * 2 * kPi / n - kPi / 2 + gap / 2, 2 * kPi / n - gap});
    }
    return arcs;
}

std::optional<RingArc> syncRingProgress(double progress, online::SyncDirection direction) {
    // The negated comparison also turns away NaN, which `progress <= 0` would let through.
    if (!(progress > 0)) return std::nullopt;
    const double sweep = 2 * kPi * std::min(progress, 1.0);
    return RingArc{-kPi / 2, direction == online::SyncDirection::up ? -sweep : sweep};
}

QColor syncHealthColor(online::SyncProviderHealth health) {
    const shell::ThemeLook& look = currentThemeLook();
    switch (health) {
        case online::SyncProviderHealth::offline:
            return withAlpha(toQColor(look.textTertiary), 0.35);
        case online::SyncProviderHealth::idle:
            return toQColor(look.live);
        case online::SyncProviderHealth::pending:
        case online::SyncProviderHealth::busy:
            return withAlpha(toQColor(look.live), 0.3);
        case online::SyncProviderHealth::error:
            return toQColor(look.danger);
    }
    return toQColor(look.live);
}

void paintSyncRing(QPainter& painter, const QRectF& area, const SyncRing& ring) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = area.center();
    // Strokes straddle the circle, so the inset keeps them inside: a 44-pixel area gives r = 19,
    // and the widest pen, 2.4, reaches 1.2 further.
    const double r = std::min(area.width(), area.height()) / 2 - 3;
    const QRectF circle(c.x() - r, c.y() - r, 2 * r, 2 * r);

    if (!ring.offline) {
        // The glow: a soft disc, its edge blurred by a radial fade.
        const double glowRadius = 0.78 * r + 4 * ring.pulse + 5;
        QRadialGradient glow(c, glowRadius);
        const QColor core = withAlpha(ring.color, 0.1 * ring.pulse + 0.18);
        glow.setColorAt(0.0, core);
        // The core colour holds out to 0.78 r, then fades: with r = 19 and no pulse this stop is
        // 14.82 / 19.82, about 0.75.
        glow.setColorAt(0.78 * r / glowRadius, core);
        glow.setColorAt(1.0, withAlpha(ring.color, 0.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(c, glowRadius, glowRadius);

        if (ring.providers.empty()) {
            painter.setPen(QPen(ring.emptyColor, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle);
        } else {
            const std::vector<RingArc> arcs = syncRingSegments(ring.providers.size());
            for (size_t k = 0; k < arcs.size(); ++k) {
                strokeArc(painter, circle, arcs[k], syncHealthColor(ring.providers[k].health), 2.0);
            }
        }
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(ring.color, 0.6));
        for (int k = 0; k < 14; ++k) {
            const double angle = k * 2 * kPi / 14;
            painter.drawEllipse(QPointF(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle)),
                                0.9, 0.9);
        }
    }

    // The remaining layers do not depend on `offline`: each is drawn whenever its value is set.
    if (ring.progress) {
        if (const auto arc = syncRingProgress(*ring.progress, ring.direction)) {
            strokeArc(painter, circle, *arc, ring.color, 2.4);
        }
    }
    if (ring.spin) {
        const double s = ring.direction == online::SyncDirection::up ? -1.0 : 1.0;
        const double piece = kTailSweep / kTailArcs;
        for (int j = 0; j < kTailArcs; ++j) {
            double start = s * *ring.spin * 2 * kPi - kPi / 2 - s * kTailSweep * j / kTailArcs;
            // A piece is swept clockwise from its start, so on a counter-clockwise run the start
            // steps back one piece; this makes the upload tail the mirror image of the download
            // tail.
            if (s < 0) start -= piece;
            // Fades from 0.9 at the head to about 0.13 on the seventh piece.
            strokeArc(painter, circle, {start, piece}, withAlpha(ring.color, (1.0 - j / 7.0) * 0.9),
                      2.4);
        }
    }
    if (ring.attention) {
        const double e = table::easeOutCubic(std::clamp(*ring.attention, 0.0, 1.0));
        const double radius = r + e * r * 0.55;
        // Qt draws a pen of width 0 one pixel wide, but the alpha reaches 0 at the same moment, so
        // the ring still vanishes.
        painter.setPen(QPen(withAlpha(ring.color, (1 - e) * 0.65), 2 * (1 - e)));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(c, radius, radius);
    }
    painter.restore();
}

}  // namespace tambrel::widgets
