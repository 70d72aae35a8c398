#pragma once

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtGui/QPainterPath>
#include <optional>

#include "graph/member.h"

namespace tambrel::deck::ui {

// The outline of a drawn card mask in a box of `size` with the origin at the top left; none for
// `none` and `custom`, which have no drawn outline. Every shape stretches with the box, so a
// portrait card gets a tall star and a tall hexagon.
[[nodiscard]] std::optional<QPainterPath> cardMaskPath(graph::CardMask mask, QSizeF size);

// Appends to `path` a circular arc of radius `radius` from its current position to `to`, no
// rotation, the smaller of the two arcs, clockwise on screen unless `clockwise` is false. A
// radius too small for the chord grows to half the chord (as vector formats do); a zero radius
// gives a straight line.
void arcToPoint(QPainterPath& path, QPointF to, double radius, bool clockwise = true);

// Where a badge of `badge` sits on a card of `box` so that it stays inside the member's mask:
// from the start position (`sideOffset` from the left, or from the right when `rightSide`, and
// `topOffset` from the top) it steps diagonally inwards one pixel at a time until its corners,
// pushed out by `margin`, all lie inside the outline, giving up (the start position) at half the
// smaller side. Masks without an outline keep the start position.
struct BadgePlacement {
    QSizeF badge;
    double margin = 0;
    bool rightSide = false;
    double topOffset = 0;
    double sideOffset = 0;
};
[[nodiscard]] QPointF cardStatusBadgeOrigin(graph::CardMask mask, QSizeF box,
                                            const BadgePlacement& placement);

}  // namespace tambrel::deck::ui
