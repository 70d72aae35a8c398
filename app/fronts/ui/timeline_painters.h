#pragma once

// The painters of the horizontal history timeline: the time axis above the member rows and the
// scrub handle. Both are plain values: a view keeps the last one it painted with and repaints
// only when shouldRepaint says the new one differs. Times are local wall-clock times.

#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <optional>
#include <vector>

#include "deck/front_history_model.h"
#include "graph/instant.h"

class QPainter;

namespace tambrel::fronts::ui {

// One tick of the axis: where it sits and, when it fits, where its label starts.
struct AxisTick {
    graph::Instant time;
    double x = 0;
    QString label;
    // None: the label would start left of the strip and is not drawn.
    std::optional<double> labelLeft;
};

struct TimelineAxisPainter {
    static constexpr double kLabelRightGap = 44;
    static constexpr double kTickLength = 8;
    static constexpr double kLabelTop = 22;

    graph::Instant start;
    graph::Instant end;
    deck::ZoomBucket bucket = deck::ZoomBucket::Week;
    graph::Instant now;
    double msPerPixel = 1;
    double height = 44;

    // Ticks every 10 minutes from the window start's hour (hour), every 3 hours from its hour
    // (day), every 1, 5 or 30 days from its midnight (week, month, year); the steps are fixed
    // durations.
    [[nodiscard]] static graph::Instant firstTick(graph::Instant start, deck::ZoomBucket bucket);
    [[nodiscard]] static int64_t stepMs(deck::ZoomBucket bucket);
    // "13:40", "16:00", "3/5", "2025-03".
    [[nodiscard]] static QString tickLabel(graph::Instant t, deck::ZoomBucket bucket);
    [[nodiscard]] static QFont labelFont();

    // The ticks inside a strip `width` wide (0 <= x <= width).
    [[nodiscard]] std::vector<AxisTick> ticks(double width) const;
    // The now line's x, when it falls inside the strip.
    [[nodiscard]] std::optional<double> nowX(double width) const;

    void paint(QPainter& painter, QSizeF size) const;
    [[nodiscard]] bool shouldRepaint(const TimelineAxisPainter& old) const {
        return old.start != start || old.end != end || old.bucket != bucket || old.now != now ||
               old.msPerPixel != msPerPixel;
    }
};

// The draggable scrub handle: a knob near the top and a line down to its height.
struct ScrubHandlePainter {
    static constexpr double kKnobCentreY = 10;
    static constexpr double kKnobRadius = 8;
    static constexpr double kLineTop = 18;

    double height = 44;

    void paint(QPainter& painter, QSizeF size) const;
    [[nodiscard]] bool shouldRepaint(const ScrubHandlePainter& old) const {
        return old.height != height;
    }
};

}  // namespace tambrel::fronts::ui
