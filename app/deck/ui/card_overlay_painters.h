#pragma once

#include <QtCore/QSizeF>
#include <QtGui/QColor>

#include "graph/member.h"

class QPainter;

namespace tambrel::deck::ui {

// The painters laid over or beside a member card. Each draws from its arguments alone, so a host
// repaints it whenever one of them changes and at no other time.

// A masked card's inner border: the outline stroked 6 wide with round joins and clipped to the
// shape, so the inner 3 pixels show and follow points and cut corners exactly. Masks without an
// outline (`none`, `custom`) draw nothing.
void paintCardMaskOutline(QPainter& painter, graph::CardMask mask, QSizeF size,
                          const QColor& color);
inline constexpr double kMaskOutlineStrokeWidth = 6.0;

// The filled shape standing for a mask in the mask picker (its host paints it 12 by 16); nothing
// for masks without an outline.
void paintCardMaskSwatch(QPainter& painter, graph::CardMask mask, QSizeF size, const QColor& color);

}  // namespace tambrel::deck::ui
