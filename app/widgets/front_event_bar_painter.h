#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace tambrel::widgets {

// The bar of one front event on the front timeline: filled up to its progress (all of it when it
// has none), and for a live event a dotted run from the filled end to a dot at the bar's end.
// Stateless; `liveMarker` is the look's live colour.
struct FrontEventBarPainter {
    static constexpr double kRadius = 6;
    static constexpr double kDash = 4;
    static constexpr double kDashGap = 3;
    static constexpr double kDotRadius = 3.2;

    QColor color;
    QColor liveMarker;
    bool live = false;
    std::optional<double> progress = std::nullopt;

    [[nodiscard]] double filledWidth(double width) const;
    // (from x, to x) of the dashes after the filled part.
    [[nodiscard]] std::vector<std::pair<double, double>> dashes(double width) const;
    [[nodiscard]] bool drawsEndDot(double width) const;

    void paint(QPainter& painter, QSizeF size) const;
    [[nodiscard]] bool shouldRepaint(const FrontEventBarPainter& old) const {
        return old.color != color || old.live != live || old.progress != progress;
    }
};

}  // namespace tambrel::widgets
