/*
 * Paints the vertical lanes view: day bands, tick and day lines, bars, the now and scrub lines,
 * and the gutter with its labels and badge. VerticalTimeScale turns times into pixels, while
 * tickFloor, tickNext and midnightsBetween step through the local calendar to place the lines. The
 * geometry sits in const methods such as barRect, gutterLabels and nowBadgeArea, which paint
 * shares with barNodes and gutterMarks, so what those two report matches what is drawn. Lanes and
 * their events are taken as given, and only firstLane to lastLane are visited.
 */
#include "fronts/ui/vertical_timeline_painter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/date_words.h"
#include "core/text.h"
#include "fronts/front_time_format.h"
#include "images/ui/member_avatar.h"
#include "widgets/look.h"

namespace tambrel::fronts::ui {

namespace {

int64_t wholeMs(Instant from, Instant to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

QDate dateOf(Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    return QDate(l.year, l.month, l.day);
}

Instant midnight(QDate d) { return instantOfLocal({d.year(), d.month(), d.day(), 0, 0}); }

// Sets the alpha outright, so it replaces the one the theme colour came with.
QColor at(shell::Argb c, int alpha) {
    QColor q = widgets::toQColor(c);
    q.setAlpha(alpha);
    return q;
}

// The painter is no widget: its words are looked up under a context of its own.
QString translated(const char* text) {
    // The translation tools cannot see a literal that reaches translate through a variable, so
    // callers wrap theirs in QT_TRANSLATE_NOOP with this same context.
    return QCoreApplication::translate("VerticalTimeline", text);
}

// Works on a copy, so baseFont is not changed; without a weight the font keeps its own.
QFont sized(QFont f, int pixels, int weight = -1) {
    f.setPixelSize(pixels);
    if (weight > 0) f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

}  // namespace

// plotHeight must not be 0, and because offsetOf divides by this result, the window needs a length
// too.
double VerticalTimeScale::msPerPixel() const {
    return static_cast<double>(wholeMs(start, end)) / plotHeight;
}

// Not clamped: a time before start gives a negative offset and one after end an offset beyond
// plotHeight, so callers clip for themselves. With a day over 720 px, start + 6 hours lies at 180.
double VerticalTimeScale::offsetOf(Instant t) const {
    return static_cast<double>(wholeMs(start, t)) / msPerPixel();
}

// Rounds down on the local clock, not on elapsed time, so ticks fall on round local times. With a
// 15-minute step 10:37 becomes 10:30, and with a 6-hour step 16:20 becomes 12:00.
Instant tickFloor(const TickStep& step, Instant t) {
    LocalDateTime l = localDateTimeOf(t);
    // A count of 0 would divide by zero below.
    const int n = std::max(step.count, 1);
    switch (step.unit) {
        case TickUnit::Minute:
            l.minute = l.minute / n * n;
            return instantOfLocal(l);
        case TickUnit::Hour:
            l.minute = 0;
            l.hour = l.hour / n * n;
            return instantOfLocal(l);
        case TickUnit::Day: {
            const QDate d(l.year, l.month, l.day);
            // A count other than 1 floors to Monday, which QDate numbers 1: a Wednesday, day 3,
            // goes back two days. That suits the seven-day step, the only longer day step in
            // tickStepCandidates.
            return midnight(n == 1 ? d : d.addDays(1 - d.dayOfWeek()));
        }
        case TickUnit::Month:
            break;
    }
    // Groups of months are counted from January: with a step of 3, August gives 7 / 3 * 3 + 1 = 7,
    // so 1 July; a step of 12 gives 1 January.
    return instantOfLocal({l.year, (l.month - 1) / n * n + 1, 1, 0, 0});
}

Instant tickNext(const TickStep& step, Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    const QDate d(l.year, l.month, l.day);
    const int n = std::max(step.count, 1);
    switch (step.unit) {
        case TickUnit::Minute:
            // Minutes are added as elapsed time, unlike the longer steps, which move on the local
            // clock and calendar.
            return t + std::chrono::minutes(n);
        case TickUnit::Hour: {
            // The same wall-clock arithmetic as the floor: hour + count on the local clock.
            const int hours = l.hour + n;
            // The sum may run past the day: 18 + 6 = 24 becomes 00:00 on the next date. Adding
            // elapsed hours would push the ticks off their round hours after a clock change.
            const QDate day = d.addDays(hours / 24);
            return instantOfLocal({day.year(), day.month(), day.day(), hours % 24, l.minute});
        }
        case TickUnit::Day: {
            const QDate day = d.addDays(n);
            return instantOfLocal({day.year(), day.month(), day.day(), l.hour, l.minute});
        }
        case TickUnit::Month:
            break;
    }
    // addMonths cuts the day to fit a shorter month; ticks that come from tickFloor stand on the
    // 1st, so that does not touch them.
    const QDate month = d.addMonths(n);
    return instantOfLocal({month.year(), month.month(), month.day(), l.hour, l.minute});
}

std::vector<Instant> ticksBetween(const TickStep& step, Instant a, Instant b) {
    std::vector<Instant> out;
    for (Instant t = tickFloor(step, a); t <= b;) {
        // The floor usually lies before a, so the first tick is often passed over; ticks exactly
        // at a or b are kept.
        if (t >= a) out.push_back(t);
        const Instant next = tickNext(step, t);
        // Local clock arithmetic need not move forward across a clock change, and a step that
        // stood still would loop for ever.
        if (next <= t) break;
        t = next;
    }
    return out;
}

// Both ends count: from 5 March 10:00 to 7 March 00:00 the result is the midnights of the 6th and
// the 7th. The date is advanced and converted anew, because a local day can last 23 or 25 hours.
std::vector<Instant> midnightsBetween(Instant a, Instant b) {
    std::vector<Instant> out;
    QDate d = dateOf(a);
    if (midnight(d) < a) d = d.addDays(1);
    for (Instant m = midnight(d); m <= b; d = d.addDays(1), m = midnight(d)) out.push_back(m);
    return out;
}

QString verticalTickLabel(const TickStep& step, Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    switch (step.unit) {
        case TickUnit::Minute:
        case TickUnit::Hour:
            return toQString(formatClock24(t));
        case TickUnit::Day:
            return QStringLiteral("%1 %2").arg(shortMonthName(l.month)).arg(l.day);
        case TickUnit::Month:
            break;
    }
    // A step of twelve months floors to January, so the year alone names the tick.
    if (step.count >= 12) return QString::number(l.year);
    return QStringLiteral("%1 %2")
        .arg(shortMonthName(l.month))
        .arg(l.year, 4, 10, QLatin1Char('0'));
}

shell::Argb laneColor(const std::optional<graph::Member>& member, shell::Argb accent) {
    return member ? images::ui::avatarDisplayColor(*member) : accent;
}

// The one test for whether now is shown. paint, gutterLabels, clearOfNowBadge and gutterMarks
// share it, so labels never make room for a badge that is not drawn.
bool VerticalTimelinePainter::nowVisible(double height) const {
    const double yn = y(now);
    return yn >= kTop && yn <= height;
}

std::optional<QRectF> VerticalTimelinePainter::barRect(int lane, const FrontEvent& event) const {
    const Instant until = event.end ? *event.end : now;
    double top = std::max(y(event.start), kTop);
    double bottom = std::min(y(until), scale.plotHeight + kTop);
    // Tested before the minimum height is applied; otherwise an event outside the plot would show
    // as a sliver at its edge.
    if (bottom < kTop || top > scale.plotHeight + kTop) return std::nullopt;
    // At 120,000 ms per pixel a one-minute event is half a pixel tall; 3 px keep it visible.
    bottom = std::max(bottom, top + 3);
    const double c = laneCentre(lane);
    return QRectF(QPointF(c - 8, top), QPointF(c + 8, bottom));
}

std::vector<std::pair<double, double>> VerticalTimelinePainter::dayBands() const {
    std::vector<std::pair<double, double>> out;
    if (pixelsPerDay() < 24) return out;
    for (QDate d = dateOf(scale.start); midnight(d) <= scale.end; d = d.addDays(1)) {
        // Parity is counted from a fixed date, not from the window, so a day keeps its shade while
        // the window moves. 1 January 1970 is plain and the 2nd shaded; before 1970 the remainder
        // can be -1, which the test with 0 also handles.
        if (QDate(1970, 1, 1).daysTo(d) % 2 == 0) continue;
        // The first band may begin before the window and the last may end after it; the clip in
        // paint trims them.
        out.emplace_back(y(midnight(d)), y(midnight(d.addDays(1))));
    }
    return out;
}

// A scrub time outside the view keeps its line at the nearer edge. height must not be less than
// kTop, as std::clamp requires.
double VerticalTimelinePainter::scrubY(double height) const {
    return std::clamp(y(scrubTime), kTop, height);
}

// Adds the padding, 5 px at each side and 3 px above and below, and moves the badge up where it
// would cross the bottom edge. paint takes the same 10 and 6 off again to place its text, so the
// two must change together.
QRectF VerticalTimelinePainter::nowBadge(double tw, double th, double height) const {
    const double c = std::min(y(now), height - (th + 6) / 2);
    return QRectF(4, c - (th + 6) / 2, tw + 10, th + 6);
}

QRectF VerticalTimelinePainter::nowBadgeArea(double height) const {
    const QFont bold = sized(baseFont, 10, 700);
    const QFont small = sized(baseFont, 10);
    const QFontMetricsF bm(bold);
    const QFontMetricsF metrics(small);
    const QString time = toQString(formatClock24(now));
    // The wider of the two lines sets the width, up to 44 px. With padding and the 4 px margin the
    // badge ends at 58 px at most, the width of the gutter.
    const double tw = std::min(
        44.0,
        std::max(bm.horizontalAdvance(translated(QT_TRANSLATE_NOOP("VerticalTimeline", "Now"))),
                 metrics.horizontalAdvance(time)));
    const double th = bm.height() * 1.15 + metrics.height() * 1.15;
    return nowBadge(tw, th, height);
}

bool VerticalTimelinePainter::clearOfNowBadge(const QRectF& label, double height) const {
    if (!nowVisible(height)) return true;
    // The badge is drawn over the gutter's labels: one that reaches it would show cut, so it is
    // left out with a little room around the badge.
    constexpr double kRoom = 4;
    // Only the height grows: labels and badge stand in the same narrow column, so it is the
    // vertical distance that separates them.
    return !label.intersects(nowBadgeArea(height).adjusted(0, -kRoom, 0, kRoom));
}

// Works in two passes, first the tick labels and then the day labels, which have their own font
// and a fixed box. Both leave out labels near the top, the bottom or the now line. paint draws
// just what comes back, so a new rule for dropping labels belongs here.
std::vector<VerticalTimelinePainter::GutterLabel> VerticalTimelinePainter::gutterLabels(
    double height) const {
    std::vector<GutterLabel> out;
    const double H = height;
    // Must be the same threshold as in paint, or day labels would appear without their lines.
    const bool dayLines = pixelsPerDay() >= 28;
    const double yNow = y(now);
    const bool showNow = nowVisible(H);
    const auto isMidnight = [](Instant t) { return startOfLocalDay(t) == t; };
    const QFontMetricsF metrics(sized(baseFont, 10));
    for (const Instant t : ticksBetween(tickStep, scale.start, scale.end)) {
        const double yt = y(t);
        if (yt < 58 || yt > H - 12) continue;
        if (showNow && std::abs(yt - yNow) < 22) continue;
        // The second pass labels midnights, so a tick there would be written twice. With a step of
        // days or longer this pass then adds nothing.
        if (dayLines && isMidnight(t)) continue;
        const QString label =
            metrics.elidedText(verticalTickLabel(tickStep, t), Qt::ElideRight, 48);
        const QRectF box(6, yt + 2, metrics.horizontalAdvance(label), metrics.height());
        if (!clearOfNowBadge(box, H)) continue;
        out.push_back({box, label, false});
    }
    if (!dayLines) return out;
    const QFontMetricsF dayMetrics(sized(baseFont, 10, 600));
    const int nowYear = localDateTimeOf(now).year;
    for (const Instant m : midnightsBetween(scale.start, scale.end)) {
        const double ym = y(m);
        if (ym < kTop || ym > H - 12) continue;
        if (showNow && std::abs(ym - yNow) < 22) continue;
        const LocalDateTime l = localDateTimeOf(m);
        QString text = QStringLiteral("%1 %2").arg(shortMonthName(l.month)).arg(l.day);
        // The year goes on a second line, and only when it differs from the year of now.
        if (l.year != nowYear) text += QStringLiteral(",\n%1").arg(l.year, 4, 10, QLatin1Char('0'));
        const QRectF box(6, ym + 2, 48, 26);
        // Measures the text, not the whole 26 px box: a one-line label would otherwise be dropped
        // because its empty lower half reaches the badge.
        if (!clearOfNowBadge(dayMetrics.boundingRect(box, Qt::AlignLeft | Qt::AlignTop, text), H)) {
            continue;
        }
        out.push_back({box, text, true});
    }
    return out;
}

std::vector<widgets::PaintedMark> VerticalTimelinePainter::gutterMarks(double height) const {
    std::vector<widgets::PaintedMark> out;
    const QFontMetricsF dayMetrics(sized(baseFont, 10, 600));
    for (const GutterLabel& label : gutterLabels(height)) {
        // A day label's box has a fixed size, so the area its text really takes is measured with
        // the font paint uses; a tick label's box already fits its text.
        const QRectF area =
            label.day ? dayMetrics.boundingRect(label.box, Qt::AlignLeft | Qt::AlignTop, label.text)
                      : label.box;
        out.push_back({area.toAlignedRect(), label.text, false, true});
    }
    if (nowVisible(height)) {
        out.push_back({nowBadgeArea(height).toAlignedRect(), QStringLiteral("Now badge")});
    }
    return out;
}

// Sits 7 px under the now line, or above it when the bottom edge is too near. With a height of 600
// and now at 585, the box would end at 606, so its top goes to 585 - 7 - 14 = 564.
QRectF VerticalTimelinePainter::liveDurationBox(double centre, double height) const {
    constexpr double kGap = 7;
    constexpr double kHeight = 14;
    const double below = y(now) + kGap;
    const double top = below + kHeight > height ? y(now) - kGap - kHeight : below;
    return QRectF(centre - laneWidth / 2, top, laneWidth, kHeight);
}

// Visits the same lanes and events as paint and takes its rectangles from barRect too, so each
// node covers its painted bar; events outside the plot get no node.
std::vector<VerticalBarNode> VerticalTimelinePainter::barNodes() const {
    std::vector<VerticalBarNode> out;
    if (!lanes) return out;
    for (int i = std::max(firstLane, 0); i <= lastLane && i < static_cast<int>(lanes->size());
         ++i) {
        const TimelineLane& lane = (*lanes)[i];
        for (const FrontEvent* event : lane.events) {
            const FrontEvent& e = *event;
            const auto rect = barRect(i, e);
            if (!rect) continue;
            const QString name = lane.member
                                     ? toQString(lane.member->shownName())
                                     : translated(QT_TRANSLATE_NOOP("VerticalTimeline", "?"));
            const QString end = e.end ? toQString(formatClock24(*e.end))
                                      : translated(QT_TRANSLATE_NOOP("VerticalTimeline", "now"));
            // The four texts go in with a single arg call, so a member name that contains
            // something like "%2" is not filled in by a later one.
            const QString label =
                translated(QT_TRANSLATE_NOOP("VerticalTimeline", "%1, %2 to %3, %4"))
                    .arg(name, toQString(formatClock24(e.start)), end,
                         toQString(formatFrontDuration((e.end ? *e.end : now) - e.start)));
            // An event with several members has a bar in each of their lanes, so the lane key is
            // needed to tell the nodes apart. The node points at the event and does not own it.
            out.push_back(
                {toQString(e.id) + QStringLiteral("/") + toQString(lane.key), *rect, label, &e});
        }
    }
    return out;
}

// Compares the painter's own inputs. A new field that changes the picture has to be added here, or
// a change to it alone would not ask for a repaint. The theme look that paint reads is not among
// them.
bool VerticalTimelinePainter::shouldRepaint(const VerticalTimelinePainter& old) const {
    return !(old.scale == scale) || old.firstLane != firstLane || old.lastLane != lastLane ||
           old.laneWidth != laneWidth || old.scrollX != scrollX || old.now != now ||
           old.scrubTime != scrubTime || old.lanes != lanes || old.baseFont != baseFont ||
           !(old.tickStep == tickStep);
}

void VerticalTimelinePainter::paint(QPainter& p, QSizeF size) const {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const double W = size.width();
    const double H = size.height();
    const double right = W - kRightGap;
    const double D = pixelsPerDay();
    const bool dayLines = D >= 28;
    const double yNow = y(now);
    const bool showNow = nowVisible(H);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A second save, so that the clip to the lane area can be dropped on its own before the gutter
    // is drawn. Up to that restore, later layers cover earlier ones: bands, grid, bars, now line,
    // then scrub line.
    p.save();
    p.setClipRect(QRectF(QPointF(kLeft, kTop), QPointF(right, H)));
    for (const auto& [top, bottom] : dayBands()) {
        p.fillRect(QRectF(QPointF(kLeft, top), QPointF(right, bottom)), at(look.accent, 12));
    }
    const std::vector<Instant> ticks = ticksBetween(tickStep, scale.start, scale.end);
    const auto isMidnight = [](Instant t) { return startOfLocalDay(t) == t; };
    p.setPen(QPen(at(look.border, 70), 0.8));
    for (const Instant t : ticks) {
        if (dayLines && isMidnight(t)) continue;
        const double yt = y(t);
        // Dashes of 4 px with 4 px gaps, started at kLeft on each line, so they stand in columns;
        // the last is cut at the right edge.
        for (double x = kLeft; x < right; x += 8)
            p.drawLine(QPointF(x, yt), QPointF(std::min(x + 4, right), yt));
    }
    // Day lines and labels only where days are tall enough: a year's midnights are 365 look-ups
    // of the local calendar for nothing.
    const std::vector<Instant> midnights =
        dayLines ? midnightsBetween(scale.start, scale.end) : std::vector<Instant>{};
    if (dayLines) {
        p.setPen(QPen(at(look.border, 170), 1.0));
        for (const Instant m : midnights) p.drawLine(QPointF(kLeft, y(m)), QPointF(right, y(m)));
    }
    if (lanes) {
        for (int i = std::max(firstLane, 0); i <= lastLane && i < static_cast<int>(lanes->size());
             ++i) {
            const TimelineLane& lane = (*lanes)[i];
            const shell::Argb color = laneColor(lane.member, look.accent);
            for (const FrontEvent* event : lane.events) {
                const FrontEvent& e = *event;
                const auto rect = barRect(i, e);
                if (!rect) continue;
                const bool open = e.isLive || !e.end;
                // The end is exclusive: when one event ends at the scrub time and another starts
                // there, only the later one is outlined.
                const bool coversScrub = e.start <= scrubTime && (!e.end || *e.end > scrubTime);
                // The scrub outline wins over the live one, so an open event under the scrub line
                // takes the accent colour.
                const QPen outline = coversScrub ? QPen(widgets::toQColor(look.accent), 1.8)
                                     : open      ? QPen(at(look.live, 220), 1.4)
                                                 : QPen(at(color, 110), 0.8);
                // Two corners of 5 px need 10 px of height.
                if (rect->height() < 10) {
                    // Too short to show rounded ends: a plain box draws the same and faster.
                    p.fillRect(*rect, at(color, open ? 200 : 150));
                    p.setPen(outline);
                    p.setBrush(Qt::NoBrush);
                    p.drawRect(*rect);
                    continue;
                }
                QPainterPath bar;
                bar.addRoundedRect(*rect, 5, 5);
                p.fillPath(bar, at(color, open ? 200 : 150));
                p.setPen(outline);
                p.drawPath(bar);
            }
        }
    }
    const QFont small = sized(baseFont, 10);
    if (showNow) {
        p.setPen(QPen(at(look.live, 190), 1.4));
        p.drawLine(QPointF(kLeft, yNow), QPointF(right, yNow));
        if (lanes) {
            p.setFont(small);
            for (int i = std::max(firstLane, 0);
                 i <= lastLane && i < static_cast<int>(lanes->size()); ++i) {
                const TimelineLane& lane = (*lanes)[i];
                // A lane can have bars at now without being live, so the dot and the length depend
                // on liveSince and not on the bars.
                if (!lane.liveSince) continue;
                const double c = laneCentre(i);
                p.setPen(Qt::NoPen);
                p.setBrush(widgets::toQColor(look.live));
                p.drawEllipse(QPointF(c, yNow), 3.5, 3.5);
                const QString text = QFontMetricsF(small).elidedText(
                    toQString(formatFrontDuration(now - *lane.liveSince)), Qt::ElideRight,
                    laneWidth);
                const QRectF box = liveDurationBox(c, H);
                // The length stands on a chip of the page's colour: a grid or day line at its
                // height would otherwise run through the text.
                const double w =
                    std::min(box.width(), QFontMetricsF(small).horizontalAdvance(text) + 8);
                p.setBrush(widgets::toQColor(look.background));
                p.drawRoundedRect(QRectF(c - w / 2, box.top(), w, box.height()), 4, 4);
                p.setBrush(Qt::NoBrush);
                p.setPen(widgets::toQColor(look.textSecondary));
                p.drawText(box, Qt::AlignHCenter | Qt::AlignTop, text);
            }
        }
    }
    const double ys = scrubY(H);
    p.setPen(QPen(at(look.accent, 220), 1.6));
    p.drawLine(QPointF(kLeft, ys), QPointF(right, ys));
    // Drops the clip: the gutter's line, labels and badge and the scrub knob lie at or beyond the
    // left edge of the lane area.
    p.restore();

    p.setPen(QPen(at(look.border, 140), 1.0));
    p.drawLine(QPointF(kLeft, kTop), QPointF(kLeft, H));
    const QFontMetricsF metrics(small);
    for (const GutterLabel& label : gutterLabels(H)) {
        if (label.day) {
            p.setFont(sized(baseFont, 10, 600));
            p.setPen(widgets::toQColor(look.textPrimary));
            p.drawText(label.box, Qt::AlignLeft | Qt::AlignTop, label.text);
        } else {
            p.setFont(small);
            p.setPen(at(look.textTertiary, 220));
            // Drawing at a point takes the text's baseline, so the ascent is added to bring the
            // top of the text to the top of the box.
            p.drawText(QPointF(label.box.left(), label.box.top() + metrics.ascent()), label.text);
        }
    }
    p.setFont(small);
    if (showNow) {
        QFont bold = sized(baseFont, 10, 700);
        const QString time = toQString(formatClock24(now));
        const QRectF badge = nowBadgeArea(H);
        const double tw = badge.width() - 10;
        const double th = badge.height() - 6;
        QPainterPath path;
        path.addRoundedRect(badge, 6, 6);
        p.fillPath(path, widgets::toQColor(look.background));
        p.setPen(QPen(at(look.live, 200), 1.0));
        p.drawPath(path);
        p.setPen(widgets::toQColor(look.live));
        const double c = badge.center().y();
        p.setFont(bold);
        // The padding is 5 px beyond the badge's left edge at 4, hence 9. The word takes the upper
        // half and the time the lower, meeting at the badge's centre.
        p.drawText(QRectF(9, c - th / 2, tw, th / 2), Qt::AlignHCenter | Qt::AlignVCenter,
                   translated(QT_TRANSLATE_NOOP("VerticalTimeline", "Now")));
        p.setFont(small);
        p.drawText(QRectF(9, c, tw, th / 2), Qt::AlignHCenter | Qt::AlignVCenter, time);
    }
    // Drawn last, so the knob stays on top of the labels and the badge. The second circle is an
    // outline only, in the page's colour, which sets the knob off from what lies under it.
    p.setPen(Qt::NoPen);
    p.setBrush(widgets::toQColor(look.accent));
    p.drawEllipse(QPointF(48, ys), 8, 8);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(widgets::toQColor(look.background), 2));
    p.drawEllipse(QPointF(48, ys), 8, 8);
    p.restore();
}

}  // namespace tambrel::fronts::ui
