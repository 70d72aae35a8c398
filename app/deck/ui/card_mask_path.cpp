/*
 * Builds the outlines of the drawn card masks and finds a place for a badge inside them. The
 * outlines are computed from the box size on each call, with no shared state; the arch and the
 * notched shape get their curves from `arcToPoint`, which continues a path from its current
 * position. The badge search asks for the outline once and then tests candidate positions against
 * it.
 */
#include "deck/ui/card_mask_path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tambrel::deck::ui {

namespace {

constexpr double kPi = std::numbers::pi;

// The angle of `p` around `c` on screen: y grows downwards, so a growing angle turns clockwise.
double screenAngle(QPointF c, QPointF p) { return std::atan2(p.y() - c.y(), p.x() - c.x()); }

// Brings an angle into the range above 0 up to and including 2π: -π/2 becomes 3π/2, and 0 becomes
// a full turn, not an empty one.
double positiveTurn(double a) {
    while (a <= 0) a += 2 * kPi;
    while (a > 2 * kPi) a -= 2 * kPi;
    return a;
}

}  // namespace

void arcToPoint(QPainterPath& path, QPointF to, double radius, bool clockwise) {
    const QPointF from = path.currentPosition();
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    const double chord = std::hypot(dx, dy);
    // Equal end points leave no direction for the arc, and the normal below would divide by zero.
    if (chord == 0) return;
    if (radius <= 0) {
        path.lineTo(to);
        return;
    }
    const double r = std::max(radius, chord / 2);
    // Distance from the middle of the chord to the centre, by Pythagoras. When r is exactly half
    // the chord, rounding could make the difference slightly negative, and the clamp keeps the
    // square root from giving NaN.
    const double rise = std::sqrt(std::max(0.0, r * r - chord * chord / 4));
    const QPointF mid = (from + to) / 2;
    // Unit vector at right angles to the chord; both possible centres lie along it, one on each
    // side. From (0, 50) to (100, 50) with radius 50 the rise is 0 and both fall on (50, 50).
    const QPointF normal(-dy / chord, dx / chord);
    // Of the two centres, the small arc in the asked direction turns by at most half a circle.
    for (const double side : {1.0, -1.0}) {
        const QPointF centre = mid + normal * (rise * side);
        const double a0 = screenAngle(centre, from);
        const double a1 = screenAngle(centre, to);
        const double sweep = clockwise ? positiveTurn(a1 - a0) : -positiveTurn(a0 - a1);
        // A half circle turns by exactly π, which rounding can push just above it; without the
        // tolerance both centres could be rejected.
        if (std::abs(sweep) > kPi + 1e-9) continue;
        const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
        // QPainterPath counts degrees counter-clockwise on screen.
        path.arcTo(circle, -a0 * 180 / kPi, -sweep * 180 / kPi);
        return;
    }
    path.lineTo(to);
}

std::optional<QPainterPath> cardMaskPath(graph::CardMask mask, QSizeF size) {
    using graph::CardMask;
    const double w = size.width();
    const double h = size.height();
    // Corner sizes follow the smaller side, so they stay circular in a tall box: 135 by 240 gives
    // a rounding radius of 0.18 * 135 = 24.3.
    const double m = std::min(w, h);
    QPainterPath p;
    switch (mask) {
        case CardMask::None:
        case CardMask::Custom:
            return std::nullopt;
        case CardMask::Rounded:
            p.addRoundedRect(QRectF(0, 0, w, h), 0.18 * m, 0.18 * m);
            return p;
        case CardMask::Oval:
            p.addEllipse(QRectF(0, 0, w, h));
            return p;
        case CardMask::Arch: {
            // In a 100 by 200 box r is 50: the sides rise to y = 50, and the half circle about
            // (50, 50) touches the top edge.
            const double r = std::min(w / 2, h);
            p.moveTo(0, h);
            p.lineTo(0, r);
            arcToPoint(p, QPointF(w, r), r);
            p.lineTo(w, h);
            p.closeSubpath();
            return p;
        }
        case CardMask::Hexagon:
            p.moveTo(w / 2, 0);
            p.lineTo(w, 0.25 * h);
            p.lineTo(w, 0.75 * h);
            p.lineTo(w / 2, h);
            p.lineTo(0, 0.75 * h);
            p.lineTo(0, 0.25 * h);
            p.closeSubpath();
            return p;
        case CardMask::Star:
            for (int k = 0; k < 10; ++k) {
                // Starts at the top and goes clockwise in steps of 36°, even points on the outer
                // ellipse and odd ones at 0.45 of it. In a 100 by 200 box k = 0 gives (50, 0) and
                // k = 1 about (63.2, 63.6).
                const double angle = k * kPi / 5 - kPi / 2;
                const double factor = k % 2 == 0 ? 1.0 : 0.45;
                const QPointF point(std::cos(angle) * factor * w / 2 + w / 2,
                                    std::sin(angle) * factor * h / 2 + h / 2);
                if (k == 0) {
                    p.moveTo(point);
                } else {
                    p.lineTo(point);
                }
            }
            p.closeSubpath();
            return p;
        case CardMask::Notched: {
            // Counter-clockwise quarter circles about each corner bite the corner out.
            const double c = 0.1 * m;
            p.moveTo(c, 0);
            p.lineTo(w - c, 0);
            arcToPoint(p, QPointF(w, c), c, false);
            p.lineTo(w, h - c);
            arcToPoint(p, QPointF(w - c, h), c, false);
            p.lineTo(c, h);
            arcToPoint(p, QPointF(0, h - c), c, false);
            p.lineTo(0, c);
            arcToPoint(p, QPointF(c, 0), c, false);
            p.closeSubpath();
            return p;
        }
    }
    return std::nullopt;
}

QPointF cardStatusBadgeOrigin(graph::CardMask mask, QSizeF box, const BadgePlacement& b) {
    const double bw = b.badge.width();
    const double bh = b.badge.height();
    const double g = b.margin;
    // With a 19 wide badge, a side offset of 4 and a top offset of 4 on a 135 wide card, the
    // right-hand start is (135 - 4 - 19, 4) = (112, 4).
    const QPointF start(b.rightSide ? box.width() - b.sideOffset - bw : b.sideOffset, b.topOffset);
    const auto path = cardMaskPath(mask, box);
    if (!path) return start;
    const double limit = std::min(box.width(), box.height()) / 2;
    for (int l = 0; l < limit; ++l) {
        // Inwards means left for a right-hand badge and right for a left-hand one, and down for
        // both: the start (112, 4) gives (102, 14) at l = 10.
        const QPointF at(start.x() + (b.rightSide ? -l : l), start.y() + l);
        const QPointF corners[] = {
            {at.x() - g, at.y() - g},
            {at.x() + bw + g, at.y() - g},
            {at.x() - g, at.y() + bh + g},
            {at.x() + bw + g, at.y() + bh + g},
        };
        if (std::all_of(std::begin(corners), std::end(corners),
                        [&](QPointF c) { return path->contains(c); }))
            return at;
    }
    return start;
}

}  // namespace tambrel::deck::ui
