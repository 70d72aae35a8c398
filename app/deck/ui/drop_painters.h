#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <optional>
#include <utility>
#include <vector>

#include "widgets/drop_verb.h"

class QPainter;

namespace tambrel::deck::ui {

// Where a carried card would land, as the overlay draws it.
struct DropTargetShape {
    QRectF rect;
    widgets::VerbShape shape = widgets::VerbShape::Fill;
    bool operator==(const DropTargetShape&) const = default;
};

// The screen-wide overlay of a drag: with dim on it darkens everything but the target and a
// card-sized window around the carried card; it highlights the target unless that is the park
// pocket's well. Stateless; draws from its fields alone.
struct DropOverlayPainter {
    static constexpr double kDimOpacity = 0.5;
    static constexpr double kTargetRadius = 16;
    static constexpr QSizeF kCarriedWindow{128, 108};
    static constexpr double kCarriedWindowRadius = 14;
    static constexpr double kGapGrow = 2;
    static constexpr double kGapRadius = 10;
    static constexpr double kGapFillOpacity = 0.10;
    static constexpr double kFillOpacity = 0.16;
    static constexpr double kStrokeOpacity = 0.85;
    static constexpr double kStrokeWidth = 1.6;

    std::optional<DropTargetShape> target = std::nullopt;
    QColor color;
    bool dim = false;
    std::optional<QPointF> dragPoint = std::nullopt;

    // The darkened area (even-odd: the canvas less the holes); empty without dim.
    [[nodiscard]] QPainterPath dimPath(QSizeF canvas) const;

    struct Highlight {
        QRectF rect;
        double radius = 0;
        double fillOpacity = 0;
        bool operator==(const Highlight&) const = default;
    };
    // The target's highlight; none without a target or for a well.
    [[nodiscard]] std::optional<Highlight> highlight() const;

    void paint(QPainter& painter, QSizeF canvas) const;
    [[nodiscard]] bool shouldRepaint(const DropOverlayPainter& old) const;
};

// The dashed line of the front history's status editor: dashes 6 long every 10 along the top
// edge, width 1.
struct DashedRulePainter {
    QColor color;

    // (from x, to x) of every dash for a width.
    [[nodiscard]] static std::vector<std::pair<double, double>> dashes(double width);
    void paint(QPainter& painter, QSizeF size) const;
    [[nodiscard]] bool shouldRepaint(const DashedRulePainter& old) const {
        return old.color != color;
    }
};

}  // namespace tambrel::deck::ui
