/*
 * Draws the glyphs as strokes and shapes scaled from one size value, with strokeFor giving their
 * shared pen. The compass goes into a new pixmap, the two marks onto the caller's painter, whose
 * state is put back afterwards.
 */
#include "fronts/ui/front_glyphs.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygonF>

namespace tambrel::fronts::ui {

namespace {

// An eighth of the size, but at least 1.2: size 24 gives 3, size 8 gives 1.2 instead of 1.
QPen strokeFor(const QColor& color, double size) {
    QPen pen(color, std::max(1.2, size / 8.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

}  // namespace

QPixmap compassGlyph(const QColor& color, int size, qreal dpr) {
    // Allocated in device pixels; with the ratio set, painting below is in logical units.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const QPointF c(s / 2, s / 2);
    p.setPen(strokeFor(color, s));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, s * 0.42, s * 0.42);
    const double n = s * 0.28;
    const double w = s * 0.11;
    // 0.7 is about 1/√2, so n and w are lengths along the diagonals: at size 100 the tip lies at
    // (69.6, 30.4).
    QPolygonF north{{c.x() + n * 0.7, c.y() - n * 0.7},
                    {c.x() + w * 0.7, c.y() + w * 0.7},
                    {c.x() - w * 0.7, c.y() - w * 0.7}};
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(north);
    QPolygonF south{{c.x() - n * 0.7, c.y() + n * 0.7},
                    {c.x() + w * 0.7, c.y() + w * 0.7},
                    {c.x() - w * 0.7, c.y() - w * 0.7}};
    p.setPen(strokeFor(color, s * 0.6));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(south);
    return pixmap;
}

void paintMergeMark(QPainter& p, QPointF c, double size, const QColor& color) {
    const double h = size / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(strokeFor(color, size));
    QPainterPath path;
    path.moveTo(c.x() - h * 0.8, c.y() - h);
    path.lineTo(c.x(), c.y());
    path.lineTo(c.x() + h * 0.8, c.y() - h);
    // Starts a new subpath at the junction; otherwise the stem would run from the end of the right
    // arm.
    path.moveTo(c.x(), c.y());
    path.lineTo(c.x(), c.y() + h);
    p.drawPath(path);
    p.restore();
}

void paintSplitMark(QPainter& p, QPointF c, double size, const QColor& color) {
    const double h = size / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(strokeFor(color, size));
    QPainterPath path;
    path.moveTo(c.x(), c.y() - h);
    path.lineTo(c.x(), c.y());
    path.lineTo(c.x() - h * 0.8, c.y() + h);
    path.moveTo(c.x(), c.y());
    path.lineTo(c.x() + h * 0.8, c.y() + h);
    p.drawPath(path);
    p.restore();
}

}  // namespace tambrel::fronts::ui
