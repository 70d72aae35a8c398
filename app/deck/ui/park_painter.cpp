/*
 * Draws a half disc with a radial glow and an outline, sitting on the bottom edge of the canvas.
 * paint takes opacities and pen width from look, which depends on active alone, and derives fill
 * and rim from domeSquare, so both share one centre.
 */
#include "deck/ui/park_painter.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>

namespace tambrel::deck::ui {

namespace {

QColor withOpacity(QColor c, double opacity) {
    // Scales the alpha the colour already has: a colour at 0.5 with opacity 0.38 ends at 0.19.
    c.setAlphaF(static_cast<float>(opacity * c.alphaF()));
    return c;
}

}  // namespace

ParkDomePainter::Look ParkDomePainter::look() const {
    if (active) {
        return Look{
            .innerOpacity = 0.38, .outerOpacity = 0.16, .strokeOpacity = 0.95, .strokeWidth = 2.2};
    }
    return Look{
        .innerOpacity = 0.14, .outerOpacity = 0.04, .strokeOpacity = 0.40, .strokeWidth = 1.2};
}

// On a 264 by 132 canvas this is (0, 0, 264, 264), with its centre (132, 132) on the bottom edge.
QRectF ParkDomePainter::domeSquare(QSizeF canvas) {
    const double w = canvas.width();
    return QRectF(0, canvas.height() - w / 2, w, w);
}

QRectF ParkDomePainter::strokeSquare(QSizeF canvas) {
    return domeSquare(canvas).adjusted(1, 1, -1, -1);
}

void ParkDomePainter::paint(QPainter& painter, QSizeF canvas) const {
    const Look l = look();
    const QRectF square = domeSquare(canvas);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(square.center(), square.width() / 2);
    glow.setSpread(QGradient::PadSpread);
    glow.setColorAt(0, withOpacity(color, l.innerOpacity));
    glow.setColorAt(1, withOpacity(color, l.outerOpacity));
    // Qt's angles run counter-clockwise from three o'clock: 0 sweeping 180 is the upper half.
    QPainterPath half;
    half.moveTo(square.center());
    half.arcTo(square, 0, 180);
    half.closeSubpath();
    painter.fillPath(half, glow);
    QPainterPath rim;
    const QRectF inner = strokeSquare(canvas);
    // Runs clockwise from nine o'clock over the top to three and stays open, so the flat bottom
    // gets no line.
    rim.arcMoveTo(inner, 180);
    rim.arcTo(inner, 180, -180);
    painter.setPen(QPen(withOpacity(color, l.strokeOpacity), l.strokeWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rim);
    painter.restore();
}

}  // namespace tambrel::deck::ui
