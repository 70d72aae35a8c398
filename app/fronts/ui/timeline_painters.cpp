/*
 * Turns a time window and zoom bucket into axis ticks, labels and lines, and strokes them with
 * QPainter. Placement is kept apart from drawing: ticks() and nowX() work out positions, and the
 * axis paint() draws what they return. Axis positions are the time since the window start divided
 * by msPerPixel. Colours are read from the current look at each paint, so nothing is cached here.
 */
#include "fronts/ui/timeline_painters.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <algorithm>
#include <chrono>

#include "fronts/front_time_format.h"
#include "widgets/look.h"

namespace tambrel::fronts::ui {

namespace {

using deck::ZoomBucket;
using graph::Instant;

QColor roleAt(shell::Argb color, int alpha) {
    QColor c = widgets::toQColor(color);
    c.setAlpha(alpha);
    return c;
}

// Negative for a time before start. Callers rule out a zero msPerPixel first. At 360,000 ms per
// pixel, three hours give 30 px.
double offsetOf(Instant t, Instant start, double msPerPixel) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
    return static_cast<double>(ms) / msPerPixel;
}

}  // namespace

Instant TimelineAxisPainter::firstTick(Instant start, ZoomBucket bucket) {
    LocalDateTime local = localDateTimeOf(start);
    switch (bucket) {
        case ZoomBucket::Hour:
            // Integer division rounds down: 47 / 10 * 10 is 40, so a window from 13:47 has its
            // first tick at 13:40, left of the strip.
            local.minute = local.minute / 10 * 10;
            return instantOfLocal(local);
        case ZoomBucket::Day:
            local.minute = 0;
            return instantOfLocal(local);
        case ZoomBucket::Week:
        case ZoomBucket::Month:
        case ZoomBucket::Year:
            break;
    }
    // Week, month and year share this result, and so would a bucket added without its own case.
    return startOfLocalDay(start);
}

int64_t TimelineAxisPainter::stepMs(ZoomBucket bucket) {
    constexpr int64_t kMinute = 60'000;
    constexpr int64_t kDay = 24 * 60 * kMinute;
    switch (bucket) {
        case ZoomBucket::Hour:
            return 10 * kMinute;
        case ZoomBucket::Day:
            return 3 * 60 * kMinute;
        case ZoomBucket::Week:
            return kDay;
        case ZoomBucket::Month:
            return 5 * kDay;
        case ZoomBucket::Year:
            break;
    }
    // Thirty days drift against the calendar: from 5 March the next ticks fall on 4 April and 4
    // May.
    return 30 * kDay;
}

QString TimelineAxisPainter::tickLabel(Instant t, ZoomBucket bucket) {
    const LocalDateTime l = localDateTimeOf(t);
    switch (bucket) {
        case ZoomBucket::Hour:
            return QString::fromStdString(formatClock24(t));
        case ZoomBucket::Day:
            // The minutes can be a constant because firstTick zeroes them and the step is whole
            // hours.
            return QStringLiteral("%1:00").arg(l.hour, 2, 10, QLatin1Char('0'));
        case ZoomBucket::Week:
        case ZoomBucket::Month:
            return QStringLiteral("%1/%2").arg(l.month).arg(l.day);
        case ZoomBucket::Year:
            break;
    }
    return QStringLiteral("%1-%2")
        .arg(l.year, 4, 10, QLatin1Char('0'))
        .arg(l.month, 2, 10, QLatin1Char('0'));
}

// ticks() measures with this font and paint() draws with it; a different font in either would
// upset the label spacing.
QFont TimelineAxisPainter::labelFont() {
    QFont font =
        widgets::fontFor(widgets::currentThemeData().text.style(shell::TextRole::BodySmall));
    font.setPixelSize(10);
    return font;
}

std::vector<AxisTick> TimelineAxisPainter::ticks(double width) const {
    std::vector<AxisTick> out;
    if (msPerPixel <= 0) return out;
    const QFontMetricsF metrics(labelFont());
    const auto step = std::chrono::milliseconds(stepMs(bucket));
    // The end is exclusive: a day from 00:00 gives eight ticks, 00:00 to 21:00.
    for (Instant tick = firstTick(start, bucket); tick < end; tick += step) {
        const double x = offsetOf(tick, start, msPerPixel);
        // Skips rather than stops, since the first tick often lies left of the strip and later
        // ones are still needed.
        if (x < 0 || x > width) continue;
        AxisTick t{tick, x, tickLabel(tick, bucket), std::nullopt};
        const double left =
            std::min(x + 2, width - kLabelRightGap - metrics.horizontalAdvance(t.label));
        // In a strip 40 px wide the right limit is already below zero (40 - 44), so the tick stays
        // a bare mark.
        if (left >= 0) t.labelLeft = left;
        out.push_back(std::move(t));
    }
    // Labels never run into each other: from the right, where the last label is pulled in off
    // the edge, a label that would reach into the next one drawn keeps its mark but no text.
    constexpr double kLabelGap = 6;
    std::optional<double> nextLeft;
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
        if (!it->labelLeft) continue;
        const double right = *it->labelLeft + metrics.horizontalAdvance(it->label);
        // With the next label at 100, one ending at 95 is dropped (101 > 100) and one ending at 94
        // stays. A dropped label leaves nextLeft alone, so the comparison is with the last label
        // kept.
        if (nextLeft && right + kLabelGap > *nextLeft) {
            it->labelLeft.reset();
            continue;
        }
        nextLeft = *it->labelLeft;
    }
    return out;
}

std::optional<double> TimelineAxisPainter::nowX(double width) const {
    if (msPerPixel <= 0) return std::nullopt;
    const double x = offsetOf(now, start, msPerPixel);
    if (x < 0 || x > width) return std::nullopt;
    return x;
}

// Heights come from size, not from the height field, in line with shouldRepaint ignoring that
// field.
void TimelineAxisPainter::paint(QPainter& painter, QSizeF size) const {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const double w = size.width();
    const double h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(roleAt(look.border, 140), 1.0));
    painter.drawLine(QPointF(0, h - 1), QPointF(w, h - 1));
    const QFont font = labelFont();
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    for (const AxisTick& tick : ticks(w)) {
        painter.setPen(QPen(roleAt(look.border, 80), 0.8));
        painter.drawLine(QPointF(tick.x, h - kTickLength), QPointF(tick.x, h - 1));
        if (!tick.labelLeft) continue;
        painter.setPen(roleAt(look.textTertiary, 200));
        // drawText takes the baseline, so the ascent is added to the label's top edge.
        painter.drawText(QPointF(*tick.labelLeft, h - kLabelTop + metrics.ascent()), tick.label);
    }
    if (const auto x = nowX(w)) {
        painter.setPen(QPen(roleAt(look.live, 170), 1.4));
        painter.drawLine(QPointF(*x, 0), QPointF(*x, h));
    }
    painter.restore();
}

// The line ends at the height field, not at the bottom of size: a height of 80 in a 120 px widget
// leaves the lowest 40 px clear.
void ScrubHandlePainter::paint(QPainter& painter, QSizeF size) const {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const double x = size.width() / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(roleAt(look.accent, 220), 1.6));
    painter.drawLine(QPointF(x, kLineTop), QPointF(x, height));
    painter.setPen(Qt::NoPen);
    painter.setBrush(widgets::toQColor(look.accent));
    painter.drawEllipse(QPointF(x, kKnobCentreY), kKnobRadius, kKnobRadius);
    painter.setBrush(Qt::NoBrush);
    // The 2 px pen straddles the knob's edge, covering radii 7 to 9. Drawn last, it also covers
    // the top of the line, which starts at that edge (10 + 8 = 18).
    painter.setPen(QPen(widgets::toQColor(look.background), 2));
    painter.drawEllipse(QPointF(x, kKnobCentreY), kKnobRadius, kKnobRadius);
    painter.restore();
}

}  // namespace tambrel::fronts::ui
