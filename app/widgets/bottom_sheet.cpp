#include "widgets/bottom_sheet.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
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
    path.arcTo(QRectF(r.left(), r.top(), 2 * topRadius, 2 * topRadius), 180, -90);
    path.lineTo(r.right() - topRadius, r.top());
    path.arcTo(QRectF(r.right() - 2 * topRadius, r.top(), 2 * topRadius, 2 * topRadius), 90, -90);
    path.lineTo(r.right() + 1, r.bottom() + 1);
    path.closeSubpath();
    p.fillPath(path, toQColor(fill));
}

void placeAsBottomSheet(QWidget& sheet, int minHeight) {
    const QWidget* host = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    if (!host) return;
    const QRect area = host->geometry();
    const int height = std::min(area.height(), std::max(sheet.sizeHint().height(), minHeight));
    sheet.setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
}

}  // namespace tambrel::widgets
