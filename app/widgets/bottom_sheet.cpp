/*
 * Shapes and places a sheet that rests on its window's bottom edge: one function fills the outline
 * from the sheet's paint event, the other works out the geometry from the parent's window.
 */
#include "widgets/bottom_sheet.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <QtWidgets/QWidget>
#include <algorithm>

#include "widgets/look.h"

namespace tambrel::widgets {

void paintBottomSheet(QWidget& sheet, double topRadius, shell::Argb fill) {
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = sheet.rect();
    QPainterPath path;
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + topRadius);
    // Qt measures arc angles counter-clockwise from three o'clock, so 180 with a sweep of -90 runs
    // from the left side up to the top.
    path.arcTo(QRectF(r.left(), r.top(), 2 * topRadius, 2 * topRadius), 180, -90);
    path.lineTo(r.right() - topRadius, r.top());
    path.arcTo(QRectF(r.right() - 2 * topRadius, r.top(), 2 * topRadius, 2 * topRadius), 90, -90);
    path.lineTo(r.right() + 1, r.bottom() + 1);
    path.closeSubpath();
    p.fillPath(path, toQColor(fill));
    // In a high-contrast look the sheet's surface is near the page's black: its edge is drawn
    // in the look's border colour so a person sees where the sheet begins.
    const shell::ThemeLook& look = currentThemeLook();
    if (look.highContrast) {
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the stroke inside the
        // sheet. The path stays open, so no line runs along the bottom.
        const QRectF e = r.adjusted(1, 1, -1, 0);
        const double radius = std::max(0.0, topRadius - 1);
        QPainterPath edge;
        edge.moveTo(e.left(), e.bottom() + 1);
        edge.lineTo(e.left(), e.top() + radius);
        edge.arcTo(QRectF(e.left(), e.top(), 2 * radius, 2 * radius), 180, -90);
        edge.lineTo(e.right() - radius, e.top());
        edge.arcTo(QRectF(e.right() - 2 * radius, e.top(), 2 * radius, 2 * radius), 90, -90);
        edge.lineTo(e.right(), e.bottom() + 1);
        p.setPen(QPen(toQColor(look.border), 2));
        p.drawPath(edge);
    }
}

void placeAsBottomSheet(QWidget& sheet, int minHeight) {
    const QWidget* host = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    if (!host) return;
    const QRect area = host->geometry();
    const int height = std::min(area.height(), std::max(sheet.sizeHint().height(), minHeight));
    // QRect::bottom() is top + height - 1: in a window at top 100 and 600 high, a sheet 200 high
    // starts at 699 + 1 - 200 = 500.
    sheet.setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
}

}  // namespace tambrel::widgets
