/*
 * Works out and paints the overlay seen during a drag, and a dashed rule. For the overlay, dimPath
 * and highlight compute the geometry from the fields and paint draws it, the darkness first and
 * the highlight over it. shouldRepaint compares those same fields, so a new field that affects the
 * drawing belongs there as well.
 */
#include "deck/ui/drop_painters.h"

#include <QtGui/QPainter>

namespace tambrel::deck::ui {

using widgets::VerbShape;

namespace {

// Scales the alpha the colour already has: 0.5 at an opacity of 0.16 becomes 0.08.
QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity * c.alphaF()));
    return c;
}

}  // namespace

QPainterPath DropOverlayPainter::dimPath(QSizeF canvas) const {
    QPainterPath path;
    if (!dim) return path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(QRectF(QPointF(0, 0), canvas));
    if (target && target->shape != VerbShape::Well) {
        path.addRoundedRect(target->rect, kTargetRadius, kTargetRadius);
    }
    if (dragPoint) {
        // Centred on the drag point: at (400, 300) the hole spans 336 to 464 across and 246 to 354
        // down.
        QRectF window(QPointF(0, 0), kCarriedWindow);
        window.moveCenter(*dragPoint);
        path.addRoundedRect(window, kCarriedWindowRadius, kCarriedWindowRadius);
    }
    return path;
}

std::optional<DropOverlayPainter::Highlight> DropOverlayPainter::highlight() const {
    if (!target || target->shape == VerbShape::Well) return std::nullopt;
    if (target->shape == VerbShape::Gap) {
        return Highlight{.rect = target->rect.adjusted(-kGapGrow, -kGapGrow, kGapGrow, kGapGrow),
                         .radius = kGapRadius,
                         .fillOpacity = kGapFillOpacity};
    }
    return Highlight{.rect = target->rect, .radius = kTargetRadius, .fillOpacity = kFillOpacity};
}

void DropOverlayPainter::paint(QPainter& painter, QSizeF canvas) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (dim) painter.fillPath(dimPath(canvas), withOpacity(Qt::black, kDimOpacity));
    if (const auto h = highlight()) {
        QPainterPath box;
        box.addRoundedRect(h->rect, h->radius, h->radius);
        painter.fillPath(box, withOpacity(color, h->fillOpacity));
        painter.setPen(QPen(withOpacity(color, kStrokeOpacity), kStrokeWidth));
        // Without this, drawPath would fill the box again with the painter's current brush.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(box);
    }
    painter.restore();
}

bool DropOverlayPainter::shouldRepaint(const DropOverlayPainter& old) const {
    if (old.target != target || old.color != color || old.dim != dim) return true;
    // The drag point only moves the hole in the dimming, so without dim a move changes nothing on
    // screen.
    return dim && old.dragPoint != dragPoint;
}

std::vector<std::pair<double, double>> DashedRulePainter::dashes(double width) {
    std::vector<std::pair<double, double>> out;
    // A dash begins at every multiple of 10 below the width and is not cut off there, so the last
    // one may end up to 6 past it.
    for (double x = 0; x < width; x += 10) out.emplace_back(x, x + 6);
    return out;
}

void DashedRulePainter::paint(QPainter& painter, QSizeF size) const {
    painter.save();
    painter.setPen(QPen(color, 1));
    for (const auto& [from, to] : dashes(size.width())) {
        painter.drawLine(QPointF(from, 0), QPointF(to, 0));
    }
    painter.restore();
}

}  // namespace tambrel::deck::ui
