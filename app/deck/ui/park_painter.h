#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>

class QPainter;

namespace tambrel::deck::ui {

// The glowing half disc of the park pocket: the upper half of the circle in the square of side W
// centred on the bottom centre, filled with a radial glow and outlined, brighter while a carried
// card is over the pocket. Stateless.
struct ParkDomePainter {
    QColor color;
    bool active = false;

    struct Look {
        double innerOpacity;
        double outerOpacity;
        double strokeOpacity;
        double strokeWidth;
    };
    [[nodiscard]] Look look() const;
    // The square whose inscribed circle makes the dome.
    [[nodiscard]] static QRectF domeSquare(QSizeF canvas);
    // The square of the outline (the dome square shrunk by 1).
    [[nodiscard]] static QRectF strokeSquare(QSizeF canvas);

    void paint(QPainter& painter, QSizeF canvas) const;
    [[nodiscard]] bool shouldRepaint(const ParkDomePainter& old) const {
        return old.active != active || old.color != color;
    }
};

}  // namespace tambrel::deck::ui
