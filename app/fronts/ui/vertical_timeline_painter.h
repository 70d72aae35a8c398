#pragma once

// The painter of the vertical lanes view of the history timeline: time runs downwards, one lane
// per member. Day bands, grid, bars, the now line with live durations, the scrub line and knob,
// tick and day labels and the "Now" badge, in one paint pass, plus the accessibility nodes of
// the bars. Local calendar arithmetic throughout, so day steps land on midnight across changes
// to and from summer time.

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/front_event.h"
#include "graph/instant.h"
#include "graph/member.h"
#include "shell/color.h"
#include "widgets/painted_marks.h"

class QPainter;

namespace tambrel::fronts::ui {

using graph::FrontEvent;
using graph::Instant;

// Window start at the top of the plot, window end at its bottom.
struct VerticalTimeScale {
    Instant start;
    Instant end;
    double plotHeight = 1;
    bool operator==(const VerticalTimeScale&) const = default;

    [[nodiscard]] double msPerPixel() const;
    // Pixels below the plot's top (may lie outside it).
    [[nodiscard]] double offsetOf(Instant t) const;
};

enum class TickUnit { Minute, Hour, Day, Month };
struct TickStep {
    TickUnit unit = TickUnit::Hour;
    int count = 1;
    bool operator==(const TickStep&) const = default;
};

[[nodiscard]] Instant tickFloor(const TickStep& step, Instant t);
[[nodiscard]] Instant tickNext(const TickStep& step, Instant t);
// The ticks from the floor of a up to b, those before a left out.
[[nodiscard]] std::vector<Instant> ticksBetween(const TickStep& step, Instant a, Instant b);
// Every local midnight from a (or the next one) up to b.
[[nodiscard]] std::vector<Instant> midnightsBetween(Instant a, Instant b);
// "09:30", "Mar 5", "Mar 2024", or the year for a step of 12 months.
[[nodiscard]] QString verticalTickLabel(const TickStep& step, Instant t);

struct TimelineLane {
    std::string key;
    std::optional<graph::Member> member;
    // The lane's events, owned by whoever built the lanes (they outlive the painter).
    std::vector<const FrontEvent*> events;
    std::optional<Instant> liveSince;
};
// The lane's bar colour: the accent without a member, else the member's display colour.
[[nodiscard]] shell::Argb laneColor(const std::optional<graph::Member>& member, shell::Argb accent);

// One bar's accessibility node.
struct VerticalBarNode {
    QString id;  // event id "/" lane key
    QRectF rect;
    QString label;
    const FrontEvent* event = nullptr;
};

struct VerticalTimelinePainter {
    static constexpr double kLeft = 58;
    static constexpr double kRightGap = 44;
    static constexpr double kTop = 56;

    VerticalTimeScale scale;
    std::shared_ptr<const std::vector<TimelineLane>> lanes;
    int firstLane = 0;
    int lastLane = -1;
    double laneWidth = 60;
    double scrollX = 0;
    Instant now;
    Instant scrubTime;
    TickStep tickStep;
    std::function<void(const FrontEvent&)> openFront;
    QFont baseFont;

    [[nodiscard]] double y(Instant t) const { return scale.offsetOf(t) + kTop; }
    [[nodiscard]] double pixelsPerDay() const { return 86'400'000.0 / scale.msPerPixel(); }
    [[nodiscard]] double laneCentre(int lane) const {
        return lane * laneWidth + kLeft - scrollX + laneWidth / 2;
    }
    [[nodiscard]] bool nowVisible(double height) const;
    // The bar of an event in a lane; none when it lies outside the plot.
    [[nodiscard]] std::optional<QRectF> barRect(int lane, const FrontEvent& event) const;
    // The odd calendar days' bands (top, bottom), when days are at least 24 px high.
    [[nodiscard]] std::vector<std::pair<double, double>> dayBands() const;
    // The scrub line's y, kept inside the plot.
    [[nodiscard]] double scrubY(double height) const;
    // The "Now" badge for a text tw x th, lifted to stay inside the painter.
    [[nodiscard]] QRectF nowBadge(double tw, double th, double height) const;
    // The "Now" badge as paint() draws it, in the fonts made from the base font.
    [[nodiscard]] QRectF nowBadgeArea(double height) const;
    // Whether a gutter label's box keeps clear of the "Now" badge (always, with now out of view).
    [[nodiscard]] bool clearOfNowBadge(const QRectF& label, double height) const;
    // A time or day drawn in the left gutter: its box (a day's two lines at most) and text.
    struct GutterLabel {
        QRectF box;
        QString text;
        bool day = false;
    };
    // The gutter's labels paint() draws for a painter `height` high.
    [[nodiscard]] std::vector<GutterLabel> gutterLabels(double height) const;
    // Those labels (each where its text lies) and the "Now" badge, as painted marks.
    [[nodiscard]] std::vector<widgets::PaintedMark> gutterMarks(double height) const;
    // The box of a lane's live duration under the now line, or above it where the line runs so
    // close to the bottom edge that the label would be cut.
    [[nodiscard]] QRectF liveDurationBox(double centre, double height) const;
    [[nodiscard]] std::vector<VerticalBarNode> barNodes() const;

    void paint(QPainter& painter, QSizeF size) const;
    [[nodiscard]] bool shouldRepaint(const VerticalTimelinePainter& old) const;
};

}  // namespace tambrel::fronts::ui
