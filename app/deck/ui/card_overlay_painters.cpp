/*
 * Asks cardMaskPath for the mask's shape at the given size, then strokes or fills it; without a
 * path both painters return before touching the painter.
 */
#include "deck/ui/card_overlay_painters.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "deck/ui/card_mask_path.h"

namespace tambrel::deck::ui {

void paintCardMaskOutline(QPainter& painter, graph::CardMask mask, QSizeF size,
                          const QColor& color) {
    const auto path = cardMaskPath(mask, size);
    if (!path) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so without this clip half of the stroke would lie outside
    // the shape. restore() below also lifts the clip from the caller's painter.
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

}  // namespace tambrel::deck::ui
