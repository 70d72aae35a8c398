#pragma once

#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <utility>
#include <vector>

class QPainter;

namespace tambrel::widgets {

// Dashes along a line of length `length`, starting at its beginning: (start, end) pairs, `dash`
// long and `gap` apart, the last one cut short at the end.
[[nodiscard]] std::vector<std::pair<double, double>> dashIntervals(double length, double dash,
                                                                   double gap);

// The dashed outline laid over the faded place a carried card left: the box shrunk by 1.5 on
// every side, rounded by 10, in dashes 6 long with gaps of 5, 1.2 wide.
struct DashedOutlinePainter {
    static constexpr double kInset = 1.5;
    static constexpr double kRadius = 10;
    static constexpr double kStroke = 1.2;
    static constexpr double kDash = 6;
    static constexpr double kGap = 5;

    QColor color;

    [[nodiscard]] static QPainterPath outline(QSizeF size);
    // The dashes as separate open paths, in order along the outline.
    [[nodiscard]] static std::vector<QPainterPath> dashes(QSizeF size);
    void paint(QPainter& painter, QSizeF size) const;
    [[nodiscard]] bool shouldRepaint(const DashedOutlinePainter& old) const {
        return old.color != color;
    }
};

// The part of `path` between two lengths along it, as an open path.
[[nodiscard]] QPainterPath pathSegment(const QPainterPath& path, double from, double to);

}  // namespace tambrel::widgets
