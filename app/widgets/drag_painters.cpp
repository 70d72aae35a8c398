/*
 * Turns a box size into dash strokes: the size gives a rounded outline, its length gives the dash
 * intervals, and each interval is sampled back into a short path of its own. Nothing is cached, so
 * every paint works the dashes out again from the size it is given. A box too small for the insets
 * has an empty outline of length 0, which yields no dashes and paints nothing.
 */
#include "widgets/drag_painters.h"

#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>

namespace tambrel::widgets {

// The negated tests turn away NaN as well as zero. With `dash` positive and `gap` not negative,
// each step moves forward, so the loop ends.
std::vector<std::pair<double, double>> dashIntervals(double length, double dash, double gap) {
    std::vector<std::pair<double, double>> out;
    if (!(length > 0) || !(dash > 0) || gap < 0) return out;
    for (double s = 0; s < length; s += dash + gap) out.emplace_back(s, std::min(s + dash, length));
    return out;
}

QPainterPath pathSegment(const QPainterPath& path, double from, double to) {
    QPainterPath out;
    const double total = path.length();
    if (!(total > 0) || !(to > from)) return out;
    // Sampling at half a pixel is finer than the stroke is wide, so corners stay round.
    constexpr double kStep = 0.5;
    out.moveTo(path.pointAtPercent(path.percentAtLength(from)));
    for (double l = from + kStep; l < to; l += kStep) {
        out.lineTo(path.pointAtPercent(path.percentAtLength(l)));
    }
    // The loop stops short of `to`, so the end is added by itself: for 0 to 6 it samples 0.5 up to
    // 5.5, then this adds 6.
    out.lineTo(path.pointAtPercent(path.percentAtLength(std::min(to, total))));
    return out;
}

QPainterPath DashedOutlinePainter::outline(QSizeF size) {
    QPainterPath path;
    const QRectF box = QRectF(QPointF(0, 0), size).adjusted(kInset, kInset, -kInset, -kInset);
    if (box.width() <= 0 || box.height() <= 0) return path;
    path.addRoundedRect(box, kRadius, kRadius);
    return path;
}

std::vector<QPainterPath> DashedOutlinePainter::dashes(QSizeF size) {
    const QPainterPath path = outline(size);
    std::vector<QPainterPath> out;
    for (const auto& [from, to] : dashIntervals(path.length(), kDash, kGap)) {
        out.push_back(pathSegment(path, from, to));
    }
    return out;
}

void DashedOutlinePainter::paint(QPainter& painter, QSizeF size) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, kStroke));
    // drawPath fills open paths as if they were closed, so a brush left by the caller would fill
    // the bend of a dash at a corner.
    painter.setBrush(Qt::NoBrush);
    for (const QPainterPath& dash : dashes(size)) painter.drawPath(dash);
    painter.restore();
}

}  // namespace tambrel::widgets
