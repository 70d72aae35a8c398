/*
 * Paints a timeline bar as a rounded filled part, followed by a dashed line and an end dot while
 * progress is short of full. The width helpers settle the geometry and paint() draws from them.
 * The tail depends on progress alone; the live flag changes only the fill's opacity and its
 * outline.
 */
#include "widgets/front_event_bar_painter.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>

namespace tambrel::widgets {

namespace {

QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

}  // namespace

double FrontEventBarPainter::filledWidth(double width) const {
    if (!progress) return width;
    // Progress outside 0 to 1 is held to the bar's ends; std::clamp needs a width that is not
    // negative.
    return std::clamp(*progress * width, 0.0, width);
}

// The last dash is cut at the bar's end. With width 20 and progress 0.5 the dashes are 10 to 14
// and 17 to 20, since 21 would overshoot.
std::vector<std::pair<double, double>> FrontEventBarPainter::dashes(double width) const {
    std::vector<std::pair<double, double>> out;
    if (!progress) return out;
    for (double x = filledWidth(width); x < width;) {
        const double end = std::min(x + kDash, width);
        out.emplace_back(x, end);
        x = end + kDashGap;
    }
    return out;
}

bool FrontEventBarPainter::drawsEndDot(double width) const {
    return progress.has_value() && filledWidth(width) < width;
}

void FrontEventBarPainter::paint(QPainter& painter, QSizeF size) const {
    const double w = size.width();
    const double h = size.height();
    const double filled = filledWidth(w);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (filled > 0) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(0, 0, filled, h), kRadius, kRadius);
        painter.fillPath(bar, withAlpha(color, live ? 200 : 150));
        painter.setPen(live ? QPen(withAlpha(liveMarker, 220), 1.4)
                            : QPen(withAlpha(color, 110), 0.8));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(bar);
    }
    if (drawsEndDot(w)) {
        painter.setPen(QPen(withAlpha(liveMarker, 180), 1.6));
        for (const auto& [from, to] : dashes(w)) {
            painter.drawLine(QPointF(from, h / 2), QPointF(to, h / 2));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(liveMarker, 220));
        // Centred on the right edge, so half the dot lies beyond the given size.
        painter.drawEllipse(QPointF(w, h / 2), kDotRadius, kDotRadius);
    }
    painter.restore();
}

}  // namespace tambrel::widgets
