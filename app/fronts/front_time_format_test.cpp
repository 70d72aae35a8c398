/*
 * Checks the time and duration helpers against fixed texts, with Berlin's two clock changes of
 * 2026 as the hard cases. Most checks are rows of a table that one loop compares, so a new case is
 * usually a new row. Inputs are built either from UTC, which the local zone cannot shift, or from
 * local wall-clock parts, which pass through the conversion being tested. Tests whose texts depend
 * on the zone share a fixture that sets it; the relative ages need no fixture, as they measure
 * exact spans between two instants.
 */
#include "fronts/front_time_format.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>
#include <QtCore/QTranslator>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "testing/time_zone.h"
#include "testing/word_translator.h"

namespace tambrel::fronts {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Every case runs in Berlin's time zone, whose clocks go forward an hour in the night to
// 2026-03-29 (02:00 CET becomes 03:00 CEST) and back in the night to 2026-10-25.
class BerlinTime : public ::testing::Test {
protected:
private:
    // Held as a member so that the zone covers the whole test body: GoogleTest builds a new
    // fixture for each test and destroys it afterwards.
    tambrel::testing::ScopedTimeZone m_zone{"Europe/Berlin"};
};

// Goes through Qt's UTC zone and not through the helpers being tested, so an expected local text
// has an independent source: 08:07 UTC on 5 January must read 09:07 in Berlin.
Instant utc(int y, int mo, int d, int h, int mi, int s = 0) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
    return graph::instantFromEpochMs(t.toMSecsSinceEpoch());
}

// Uses instantOfLocal, so the rule for skipped times applies to the input as well: 02:30 on
// 2026-03-29 gives the instant that reads 03:30.
Instant local(int y, int mo, int d, int h, int mi) {
    return instantOfLocal(LocalDateTime{y, mo, d, h, mi});
}

// `end` stays unset, which makes frontEventDuration measure up to the `now` it is given.
graph::FrontEvent openEvent(Instant start) {
    graph::FrontEvent e;
    e.id = "fe";
    e.memberIds = {"m"};
    e.start = start;
    e.isLive = true;
    return e;
}

TEST_F(BerlinTime, FormatsAndDurationsAcrossTheChangeToSummerTime) {
    // Chosen so that the change falls within the next 24 hours: a fixed day ends at 13:00 local
    // time, a calendar day at 12:00.
    const Instant noonBefore = utc(2026, 3, 28, 11, 0);  // 12:00 CET
    // 14:00 CEST. Its local year, 2026, decides whether monthDayLabel adds a year.
    const Instant now = utc(2026, 3, 29, 12, 0);
    // `value` is a function because each row calls a different helper. It runs in the loop below,
    // and some rows capture `noonBefore` and `now` by reference, so both must outlive the table.
    struct Case {
        const char* what;
        std::function<std::string()> value;
        std::string expected;
    } cases[] = {
        // Local wall-clock texts on both sides of the change.
        {"winter time", [] { return formatEventDateTime(utc(2026, 1, 5, 8, 7)); },
         "2026-01-05  09:07"},
        {"just before the change", [] { return formatEventDateTime(utc(2026, 3, 29, 0, 59)); },
         "2026-03-29  01:59"},
        {"just after the change", [] { return formatEventDateTime(utc(2026, 3, 29, 1, 0)); },
         "2026-03-29  03:00"},
        {"a skipped wall-clock time moves forward by the gap",
         [] { return formatEventDateTime(local(2026, 3, 29, 2, 30)); }, "2026-03-29  03:30"},
        // A fixed day is 24 hours; a calendar day across the change is 23.
        {"a fixed day later",
         [&] { return formatEventDateTime(addFixedSpans(noonBefore, FixedSpan::Day, 1)); },
         "2026-03-29  13:00"},
        {"a calendar day later", [&] { return formatEventDateTime(addLocalDays(noonBefore, 1)); },
         "2026-03-29  12:00"},
        {"the calendar day's length",
         [&] { return formatEventDuration(addLocalDays(noonBefore, 1) - noonBefore); }, "23h 0m"},
        {"the autumn calendar day's length",
         [] {
             // Noon CEST is 10:00 UTC and the next noon, in CET, is 11:00 UTC. The span is
             // therefore 25 hours, written "1d 1h" because durations count days of 24 hours.
             const Instant start = local(2026, 10, 24, 12, 0);
             return formatEventDuration(addLocalDays(start, 1) - start);
         },
         "1d 1h"},
        {"a calendar day into the gap",
         [] { return formatEventDateTime(addLocalDays(local(2026, 3, 28, 2, 30), 1)); },
         "2026-03-29  03:30"},
        {"the local day's start",
         [] { return formatEventDateTime(startOfLocalDay(utc(2026, 3, 29, 20, 0))); },
         "2026-03-29  00:00"},
        {"the short local day",
         [] {
             // Midnight CET is 23:00 UTC on the 28th and the next midnight, in CEST, is 22:00 UTC
             // on the 29th: 23 hours.
             const Instant day = startOfLocalDay(utc(2026, 3, 29, 20, 0));
             return formatEventDuration(addLocalDays(day, 1) - day);
         },
         "23h 0m"},
        {"30-day month", [] { return std::to_string(fixedSpanMs(FixedSpan::Month)); },
         "2592000000"},
        {"365-day year", [] { return std::to_string(fixedSpanMs(FixedSpan::Year)); },
         "31536000000"},
        // Event durations.
        {"59 s", [] { return formatEventDuration(seconds(59)); }, "59s"},
        {"61 s", [] { return formatEventDuration(seconds(61)); }, "1m"},
        {"61 min", [] { return formatEventDuration(minutes(61)); }, "1h 1m"},
        {"25 h", [] { return formatEventDuration(hours(25)); }, "1d 1h"},
        {"zero", [] { return formatEventDuration(seconds(0)); }, "0s"},
        {"negative, not clamped", [] { return formatEventDuration(seconds(-90)); }, "-90s"},
        {"an open event up to now",
         [&] { return formatEventDuration(frontEventDuration(openEvent(now - minutes(61)), now)); },
         "1h 1m"},
        // Total durations.
        {"total 45 s", [] { return formatTotalDuration(seconds(45)); }, "45s"},
        {"total 5 min 7 s", [] { return formatTotalDuration(seconds(307)); }, "5m 07s"},
        {"total 3 h", [] { return formatTotalDuration(hours(3)); }, "3h"},
        {"total 3 h 20 min", [] { return formatTotalDuration(minutes(200)); }, "3h 20m"},
        {"total 2 days", [] { return formatTotalDuration(hours(48)); }, "2d"},
        {"total 2 days 3 h", [] { return formatTotalDuration(hours(51)); }, "2d 3h"},
        // Row durations.
        {"row under a minute", [] { return formatShortDuration(seconds(59)); }, "< 1m"},
        {"row minutes", [] { return formatShortDuration(minutes(59)); }, "59m"},
        {"row hours", [] { return formatShortDuration(minutes(150)); }, "2h"},
        {"row days", [] { return formatShortDuration(hours(49)); }, "2d"},
        // Clock and day labels.
        {"morning", [] { return formatClock12(local(2026, 3, 29, 9, 5)); }, "9:05 am"},
        {"after midnight", [] { return formatClock12(local(2026, 3, 29, 0, 30)); }, "12:30 am"},
        {"noon", [] { return formatClock12(local(2026, 3, 29, 12, 0)); }, "12:00 pm"},
        {"afternoon", [] { return formatClock12(local(2026, 3, 29, 13, 0)); }, "1:00 pm"},
        {"day this year", [&] { return monthDayLabel(local(2026, 3, 9, 10, 0), now); }, "Mar 9"},
        {"day of another year", [&] { return monthDayLabel(local(2025, 12, 31, 23, 0), now); },
         "Dec 31, 2025"},
        // Whole milliseconds, three ways.
        {"floor below the epoch",
         [] { return std::to_string(floorToMs(Instant(std::chrono::microseconds(-1)))); }, "-1"},
        {"floor above it",
         [] { return std::to_string(floorToMs(Instant(std::chrono::microseconds(1999)))); }, "1"},
        {"round half away from zero", [] { return std::to_string(roundToMs(-2.5)); }, "-3"},
        {"round half up", [] { return std::to_string(roundToMs(2.5)); }, "3"},
        {"round down", [] { return std::to_string(roundToMs(2.49)); }, "2"},
    };
    // `what` names the failing row, and EXPECT_EQ lets the remaining rows run.
    for (const auto& c : cases) EXPECT_EQ(c.value(), c.expected) << c.what;
}

TEST_F(BerlinTime, LocalDateTimeRoundTripsOutsideTheGap) {
    // Clocks go back at 03:00 on this day, so 02:00 to 02:59 occurs twice. 04:15 occurs once and
    // has a single instant to return from.
    const LocalDateTime parts{2026, 10, 25, 4, 15};
    EXPECT_EQ(localDateTimeOf(instantOfLocal(parts)), parts);
    // Two hours ahead of UTC in July, so 22:30 carries into the next local day.
    EXPECT_EQ(localDateTimeOf(utc(2026, 7, 1, 22, 30)), (LocalDateTime{2026, 7, 2, 0, 30}));
}

TEST_F(BerlinTime, TimelineTextsOfDatesAndDurations) {
    EXPECT_EQ(formatDateTimeMinutes(local(2025, 3, 5, 9, 7)), "2025-03-05 09:07");
    // The first instant after the change: 01:59 CET is followed by 03:00 CEST.
    EXPECT_EQ(formatDateTimeMinutes(utc(2026, 3, 29, 1, 0)), "2026-03-29 03:00");
    // Compares just the start of the text, to show that a three-digit year is not padded.
    EXPECT_EQ(formatDateTimeMinutes(local(987, 6, 1, 12, 0)).substr(0, 4), "987-");
    EXPECT_EQ(formatClock24(local(2025, 3, 5, 21, 7)), "21:07");

    using std::chrono::minutes;
    struct Case {
        FrontDuration d;
        const char* text;
    };
    // A zero in the second unit is kept ("1h 0m"), while anything finer is cut, not rounded: 48 h
    // 59 min becomes "2d 0h".
    const Case cases[] = {
        {minutes(90), "1h 30m"},
        {minutes(45), "45m"},
        {minutes(26 * 60), "1d 2h"},
        {minutes(60), "1h 0m"},
        {minutes(59) + std::chrono::seconds(59), "59m"},
        {minutes(0), "0m"},
        {-minutes(90), "0m"},
        {minutes(48 * 60 + 59), "2d 0h"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatFrontDuration(c.d), c.text) << c.text;
}

// The card's "Last …" age at each step and on each side of its boundaries.
TEST(RelativeAge, StepsDownFromMinutesToYears) {
    // Midnight UTC, built from a calendar date without asking for the local zone.
    const Instant now{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
    using std::chrono::days;
    // Rows sit on both sides of each change of unit. Division rounds down: 29 days / 7 gives 4
    // weeks, 364 / 30 gives 12 months, and 800 / 365 gives 2 years. A negative `ago` puts the
    // event after `now`.
    const struct Case {
        std::chrono::microseconds ago;
        const char* text;
    } cases[] = {
        {-hours(1), "now"},      {seconds(0), "now"},      {seconds(30), "now"},
        {seconds(60), "1m ago"}, {minutes(59), "59m ago"}, {minutes(90), "1h ago"},
        {hours(23), "23h ago"},  {hours(24), "1d ago"},    {days(6), "6d ago"},
        {days(7), "1w ago"},     {days(29), "4w ago"},     {days(30), "1mo ago"},
        {days(40), "1mo ago"},   {days(364), "12mo ago"},  {days(365), "1y ago"},
        {days(400), "1y ago"},   {days(800), "2y ago"},
    };
    for (const Case& c : cases) {
        // The age in microseconds identifies the row, since the text alone does not: 30 and 40
        // days both give "1mo ago".
        EXPECT_EQ(formatRelativeAge(now - c.ago, now), c.text) << c.ago.count();
    }
}

// Month words and duration units come from the application's translation.
TEST_F(BerlinTime, MonthAndDurationWordsAreTranslated) {
    // The keys are whole patterns with their placeholders, so a translation can change the layout
    // as well as the words. A key must match the source text exactly, and the translator has to
    // stay alive through the expectations below.
    const tambrel::testing::WordTranslator german({
        {"< 1m", QStringLiteral("< 1 Min.")},
        {"%1h", QStringLiteral("%1 Std.")},
        {"Mar", QStringLiteral("März")},
        {"%1m ago", QStringLiteral("vor %1 Min.")},
        {"%1h %2m", QStringLiteral("%1:%2 Std.")},
        {"%1:%2 pm", QStringLiteral("%1:%2 nachm.")},
    });
    // In the same local year as the March date below, so the label carries no year.
    const Instant now = local(2026, 6, 1, 12, 0);
    EXPECT_EQ(formatShortDuration(seconds(59)), "< 1 Min.");
    EXPECT_EQ(formatShortDuration(minutes(150)), "2 Std.");
    // The table replaces just the month's name; month before day stays as it was.
    EXPECT_EQ(monthDayLabel(local(2026, 3, 9, 10, 0), now), "März 9");
    EXPECT_EQ(formatRelativeAge(now - minutes(5), now), "vor 5 Min.");
    // 90 minutes fill the pattern as 1 and 30, which the translation joins with a colon.
    EXPECT_EQ(formatFrontDuration(minutes(90)), "1:30 Std.");
    EXPECT_EQ(formatClock12(local(2026, 3, 9, 13, 5)), "1:05 nachm.");
}

}  // namespace
}  // namespace tambrel::fronts
