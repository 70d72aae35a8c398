/*
 * Checks the tick arithmetic, the geometry and the spoken bar labels of the vertical timeline
 * painter without painting anything. Every test but the one on steps takes a painter over a 1,000
 * px plot from the fixture, sets the fields it needs and compares the returned boxes, times and
 * strings with values worked out by hand. The fixture holds the time zone at Europe/Berlin while a
 * test runs, so that the times built by local() and the painter's calendar steps agree on where
 * midnight lies. Expected y values include the 56 px above the plot.
 */
#include "fronts/ui/vertical_timeline_painter.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QTranslator>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "fronts/front_time_format.h"
#include "testing/time_zone.h"
#include "testing/word_translator.h"

namespace tambrel::fronts::ui {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Resolved in the zone in force at the call, so the result fits these tests only while the
// fixture's zone is set.
Instant local(int y, int mo, int d, int h, int mi) { return instantOfLocal({y, mo, d, h, mi}); }

// Whole calendar days from 1970-01-01 to the local date of t.
int64_t localDayNumber(Instant t) {
    // Counts calendar dates instead of dividing milliseconds by 86,400,000, because local midnight
    // is not UTC midnight and a local day may last 23 or 25 hours.
    const LocalDateTime l = localDateTimeOf(t);
    return QDate(1970, 1, 1).daysTo(QDate(l.year, l.month, l.day));
}

// Summer time starts on 2025-03-30 (02:00 -> 03:00) and ends on 2025-10-26.
class VerticalTimelineTest : public ::testing::Test {
protected:
    // A 1,000 px plot over [start, start + span].
    static VerticalTimelinePainter painterOver(Instant start, std::chrono::milliseconds span) {
        VerticalTimelinePainter p;
        // The plot is 1,000 px high, so now and the scrub time start out half way down it, at y 56
        // + 500 = 556, until a test moves them.
        p.scale = {start, start + span, 1000};
        p.now = start + span / 2;
        p.scrubTime = p.now;
        return p;
    }

private:
    // Built before the test body and destroyed after it, so every local() call in a test sees this
    // zone.
    tambrel::testing::ScopedTimeZone m_zone{"Europe/Berlin"};
};

// Without an end the event is an open front. Tests that compare ids replace the fixed "e".
FrontEvent event(Instant start, std::optional<Instant> end) {
    FrontEvent e;
    e.id = "e";
    e.start = start;
    e.end = end;
    return e;
}

TEST_F(VerticalTimelineTest, StepsFollowTheLocalCalendar) {
    struct Case {
        const char* name;
        TickStep step;
        Instant t;
        Instant floor;
        Instant next;
    };
    // tickNext() adds the step to the time it is given, not to that time's floor: 09:52 plus 15
    // minutes is 10:07, not 10:00. Aligned ticks therefore come from flooring first and stepping
    // from there.
    const Case cases[] = {
        {"15 minutes",
         {TickUnit::Minute, 15},
         local(2025, 3, 5, 9, 52),
         local(2025, 3, 5, 9, 45),
         local(2025, 3, 5, 10, 7)},
        {"6 hours",
         {TickUnit::Hour, 6},
         local(2025, 3, 5, 17, 20),
         local(2025, 3, 5, 12, 0),
         local(2025, 3, 5, 23, 20)},
        {"a day step lands on midnight across summer time",
         {TickUnit::Day, 1},
         local(2025, 3, 29, 0, 0),
         local(2025, 3, 29, 0, 0),
         local(2025, 3, 30, 0, 0)},
        {"and back in autumn",
         {TickUnit::Day, 1},
         local(2025, 10, 26, 0, 0),
         local(2025, 10, 26, 0, 0),
         local(2025, 10, 27, 0, 0)},
        {"a week step floors to Monday",
         {TickUnit::Day, 7},
         local(2025, 3, 6, 15, 0),
         local(2025, 3, 3, 0, 0),
         local(2025, 3, 13, 15, 0)},
        {"3 months from January",
         {TickUnit::Month, 3},
         local(2025, 5, 17, 8, 0),
         local(2025, 4, 1, 0, 0),
         local(2025, 8, 17, 8, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tickFloor(c.step, c.t), c.floor);
        EXPECT_EQ(tickNext(c.step, c.t), c.next);
    }
    // A day across the change to summer time is 23 hours long.
    EXPECT_EQ(tickNext({TickUnit::Day, 1}, local(2025, 3, 30, 0, 0)) - local(2025, 3, 30, 0, 0),
              hours(23));
    // Ticks between two times: the floor of a is left out when before a.
    EXPECT_EQ(ticksBetween({TickUnit::Hour, 1}, local(2025, 3, 5, 9, 30), local(2025, 3, 5, 12, 0)),
              (std::vector<Instant>{local(2025, 3, 5, 10, 0), local(2025, 3, 5, 11, 0),
                                    local(2025, 3, 5, 12, 0)}));
    // Both ends count: the 29th, 30th and 31st make three. Starting one minute after midnight
    // loses the 29th and leaves two.
    EXPECT_EQ(midnightsBetween(local(2025, 3, 29, 0, 0), local(2025, 3, 31, 0, 0)).size(), 3u);
    EXPECT_EQ(midnightsBetween(local(2025, 3, 29, 0, 1), local(2025, 3, 31, 0, 0)).size(), 2u);

    struct Label {
        TickStep step;
        Instant t;
        const char* text;
    };
    const Label labels[] = {
        {{TickUnit::Minute, 15}, local(2025, 3, 5, 9, 45), "09:45"},
        {{TickUnit::Day, 1}, local(2025, 3, 5, 0, 0), "Mar 5"},
        {{TickUnit::Month, 3}, local(2024, 4, 1, 0, 0), "Apr 2024"},
        {{TickUnit::Month, 12}, local(2024, 1, 1, 0, 0), "2024"},
    };
    for (const Label& l : labels) EXPECT_EQ(verticalTickLabel(l.step, l.t), l.text);
}

TEST_F(VerticalTimelineTest, BandsStayOnCalendarDaysAndBarsStayInThePlot) {
    // Four days over 1,000 px: 250 px a day.
    const Instant start = local(2025, 3, 10, 12, 0);
    VerticalTimelinePainter p = painterOver(start, hours(96));
    const auto bands = p.dayBands();
    // Bands start with the window start's day, which lies partly above the plot.
    ASSERT_FALSE(bands.empty());
    // The expected band follows from the parity of the day number. 10 March 2025 is day 20157,
    // which is odd, so the first band is that day's; the window opens at noon, so its top lies 125
    // px above the plot, at y -69.
    const bool firstDayOdd = localDayNumber(local(2025, 3, 10, 0, 0)) % 2 != 0;
    const Instant firstBand = firstDayOdd ? local(2025, 3, 10, 0, 0) : local(2025, 3, 11, 0, 0);
    EXPECT_DOUBLE_EQ(bands[0].first, p.y(firstBand));
    EXPECT_DOUBLE_EQ(bands[0].second - bands[0].first, 250);
    // Panning by a day flips nothing about which calendar days are banded.
    VerticalTimelinePainter later = painterOver(start + hours(24), hours(96));
    // This window opens on 11 March, an even day without a band, so the first band is that of 12
    // March.
    const Instant laterFirst = firstDayOdd ? local(2025, 3, 12, 0, 0) : local(2025, 3, 11, 0, 0);
    EXPECT_DOUBLE_EQ(later.dayBands()[0].first, later.y(laterFirst));
    // Under 24 px a day there are no bands.
    EXPECT_TRUE(painterOver(start, hours(24 * 60)).dayBands().empty());

    p.laneWidth = 40;
    p.scrollX = 10;
    // A short front still gets 3 px; one starting above the plot is cut at its top.
    const auto shortBar = p.barRect(1, event(start + hours(10), start + hours(10) + minutes(1)));
    ASSERT_TRUE(shortBar);
    // At 345,600 ms a pixel, one minute is only about 0.17 px, so the height here comes from the
    // minimum.
    EXPECT_DOUBLE_EQ(shortBar->height(), 3);
    // Lane 1 starts one lane width (40) right of the 58 px gutter, less 10 px of scroll, and its
    // centre is half a lane (20) further: 108.
    EXPECT_DOUBLE_EQ(shortBar->center().x(), 1 * 40 + 58 - 10 + 20);
    EXPECT_DOUBLE_EQ(shortBar->width(), 16);
    const auto cut = p.barRect(0, event(start - hours(5), start + hours(24)));
    ASSERT_TRUE(cut);
    EXPECT_DOUBLE_EQ(cut->top(), 56);
    EXPECT_DOUBLE_EQ(cut->bottom(), 56 + 250);
    // An event that ended before the window gives no bar at all, not a minimum-height one at the
    // plot's edge.
    EXPECT_FALSE(p.barRect(0, event(start - hours(5), start - hours(1))));
    // An open front runs to now.
    const auto open = p.barRect(0, event(start + hours(40), std::nullopt));
    ASSERT_TRUE(open);
    // Now is 48 hours into the window, so this bar spans hours 40 to 48.
    EXPECT_DOUBLE_EQ(open->bottom(), p.y(p.now));
}

TEST_F(VerticalTimelineTest, ScrubLineAndNowBadgeStayInsideThePainter) {
    const Instant start = local(2025, 3, 10, 0, 0);
    VerticalTimelinePainter p = painterOver(start, hours(10));
    // Plot height plus the space above it, so the painter's bottom edge is also the window's end.
    // At 100 px an hour, the unclamped scrub lines below would lie at y -44 and 2056.
    const double height = 1000 + 56;
    p.scrubTime = start - hours(1);
    EXPECT_DOUBLE_EQ(p.scrubY(height), 56);
    p.scrubTime = start + hours(20);
    EXPECT_DOUBLE_EQ(p.scrubY(height), height);
    p.scrubTime = start + hours(5);
    EXPECT_DOUBLE_EQ(p.scrubY(height), 56 + 500);
    // The badge is centred on the now line, and lifted near the bottom edge.
    p.now = start + hours(5);
    EXPECT_DOUBLE_EQ(p.nowBadge(30, 24, height).center().y(), 556);
    p.now = start + hours(10);
    const QRectF lifted = p.nowBadge(30, 24, height);
    EXPECT_DOUBLE_EQ(lifted.bottom(), height);
    // The text's 30 px plus 10 px of padding in all.
    EXPECT_DOUBLE_EQ(lifted.width(), 40);
    // Now exactly at the window's end still counts as in view; an hour later it does not.
    EXPECT_TRUE(p.nowVisible(height));
    p.now = start + hours(11);
    EXPECT_FALSE(p.nowVisible(height));
}

// A lane's live duration sits under the now line, and above it when the line runs along the
// bottom edge, where the label under it would be cut.
TEST_F(VerticalTimelineTest, LiveDurationsStayInsideThePainter) {
    const Instant start = local(2025, 3, 10, 0, 0);
    VerticalTimelinePainter p = painterOver(start, hours(10));
    p.laneWidth = 80;
    const double height = 1000 + 56;
    struct Case {
        minutes nowAt;
        bool below;
    };
    // The line lies at y 556, 1056, 1046 and 56 in turn. At 1046 only 10 px are left under it, too
    // few for the label, so that case already flips to above.
    for (const Case c : {Case{hours(5), true}, Case{hours(10), false},
                         Case{hours(10) - minutes(6), false}, Case{minutes(0), true}}) {
        SCOPED_TRACE(c.nowAt.count());
        p.now = start + c.nowAt;
        // With so large a height the badge is never lifted, so its centre gives the line's y.
        const double line = p.nowBadge(30, 24, 1e9).center().y();  // the line itself
        const QRectF box = p.liveDurationBox(200, height);
        EXPECT_LE(box.bottom(), height);
        EXPECT_GE(box.top(), 0);
        EXPECT_EQ(box.top() > line, c.below);
        EXPECT_DOUBLE_EQ(box.center().x(), 200);
        EXPECT_DOUBLE_EQ(box.width(), 80);
    }
}

TEST_F(VerticalTimelineTest, BarNodesNameTheLaneAndTheTimes) {
    const Instant start = local(2025, 3, 10, 0, 0);
    VerticalTimelinePainter p = painterOver(start, hours(10));
    graph::Member ash;
    ash.id = "m_ash";
    ash.name = "Ash";
    // The lanes hold plain pointers to these events, so they have to stay alive until the last use
    // of the painter.
    FrontEvent past = event(start + hours(1), start + hours(2) + minutes(30));
    past.id = "f1";
    FrontEvent open = event(start + hours(4), std::nullopt);
    open.id = "f2";
    FrontEvent outside = event(start - hours(4), start - hours(3));
    outside.id = "f3";
    p.lanes = std::make_shared<const std::vector<TimelineLane>>(std::vector<TimelineLane>{
        {"m_ash", ash, {&past, &outside}, std::nullopt},
        {"gone", std::nullopt, {&open}, start + hours(4)},
        {"hidden", ash, {&past}, std::nullopt},
    });
    // Three lanes with four event entries give two nodes: the third lane is past lastLane, and the
    // event "f3" ended before the window and has no bar.
    p.firstLane = 0;
    p.lastLane = 1;
    const auto nodes = p.barNodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].id, QStringLiteral("f1/m_ash"));
    EXPECT_EQ(nodes[0].label, QStringLiteral("Ash, 01:00 to 02:30, 1h 30m"));
    EXPECT_EQ(nodes[1].id, QStringLiteral("f2/gone"));
    // A lane without a member reads as "?", and an open front's duration is counted up to now:
    // hour 5 less hour 4.
    EXPECT_EQ(nodes[1].label, QStringLiteral("?, 04:00 to now, 1h 0m"));
    // The lanes list is compared by identity.
    VerticalTimelinePainter same = p;
    EXPECT_FALSE(same.shouldRepaint(p));
    // Equal contents behind a new pointer count as a change, while the plain copy above shares the
    // pointer and does not.
    same.lanes = std::make_shared<const std::vector<TimelineLane>>(*p.lanes);
    EXPECT_TRUE(same.shouldRepaint(p));
}

// A bar's spoken label is read in the application's language, like every other screen text.
TEST_F(VerticalTimelineTest, BarNodeWordsAreTranslated) {
    // Stays in scope while barNodes() builds the label. The duration has no entry here and is
    // expected unchanged.
    const tambrel::testing::WordTranslator german({
        {"%1, %2 to %3, %4", QStringLiteral("%1, %2 bis %3, %4")},
        {"now", QStringLiteral("jetzt")},
        {"?", QStringLiteral("unbekannt")},
    });
    const Instant start = local(2025, 3, 10, 0, 0);
    VerticalTimelinePainter p = painterOver(start, hours(10));
    FrontEvent open = event(start + hours(4), std::nullopt);
    open.id = "f2";
    p.lanes = std::make_shared<const std::vector<TimelineLane>>(
        std::vector<TimelineLane>{{"gone", std::nullopt, {&open}, start + hours(4)}});
    p.firstLane = 0;
    p.lastLane = 0;
    const auto nodes = p.barNodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].label, QStringLiteral("unbekannt, 04:00 bis jetzt, 1h 0m"));
}

}  // namespace
}  // namespace tambrel::fronts::ui
