#pragma once

// Small marks the front views draw themselves: the compass icon, and the merge and split marks
// of the compass strip and the density rail (two lines joining into one, one line parting in
// two). Stroked so they follow any colour and size.

#include <QtCore/QPointF>
#include <QtGui/QColor>
#include <QtGui/QPixmap>

class QPainter;

namespace tambrel::fronts::ui {

// A compass: a ring with a diamond needle, `size` logical pixels square.
[[nodiscard]] QPixmap compassGlyph(const QColor& color, int size, qreal dpr = 1.0);
// Two strokes from the top corners meeting in the middle and going on down as one.
void paintMergeMark(QPainter& p, QPointF centre, double size, const QColor& color);
// One stroke from the top parting in the middle towards the bottom corners.
void paintSplitMark(QPainter& p, QPointF centre, double size, const QColor& color);

}  // namespace tambrel::fronts::ui
