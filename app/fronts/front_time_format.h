#pragma once

// Times and durations of the front views. Times are shown in the local time zone, on a 24-hour
// clock unless a name says otherwise. Two kinds of span are kept apart on purpose:
//  - fixed spans: exact numbers of milliseconds (an hour, a 24-hour day, a 30-day month, a
//    365-day year), used for durations, zoom spans and "an hour before";
//  - calendar steps: the same wall-clock time on another local day, which across a change to or
//    from summer time lies 23 or 25 hours away.
// And three ways of turning a finer or fractional time into whole milliseconds, one function
// each, so a caller says which one it means.

#include <chrono>
#include <cstdint>
#include <string>

#include "graph/front_event.h"
#include "graph/instant.h"

namespace tambrel::fronts {

using graph::Instant;
using FrontDuration = std::chrono::microseconds;

// ---- Whole milliseconds ------------------------------------------------------------------

// An instant as epoch milliseconds, rounded towards minus infinity (1 µs before the epoch is
// -1 ms). How every chosen time crosses to the front operations.
[[nodiscard]] int64_t floorToMs(Instant t);
// A millisecond value rounded to the nearest whole, halves away from zero (-2.5 -> -3): the
// time under a pointer, pans by pixels.
[[nodiscard]] int64_t roundToMs(double ms);

// ---- Fixed spans and calendar steps --------------------------------------------------------

enum class FixedSpan { Hour, Day, Week, Month, Year };
// 1 h, 24 h, 7 d, 30 d and 365 d in milliseconds.
[[nodiscard]] int64_t fixedSpanMs(FixedSpan span);
// `t` moved by `count` fixed spans.
[[nodiscard]] Instant addFixedSpans(Instant t, FixedSpan span, int64_t count);
// The same local wall-clock time `days` local days away. A wall-clock time that the change to
// summer time skips moves forward by the gap, as the local clock would show it.
[[nodiscard]] Instant addLocalDays(Instant t, int days);
// Midnight at the start of the local day holding `t`.
[[nodiscard]] Instant startOfLocalDay(Instant t);

// The local date and time of an instant, and back. Seconds below the minute are dropped when
// building; a skipped wall-clock time moves forward by the gap.
struct LocalDateTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    bool operator==(const LocalDateTime&) const = default;
};
[[nodiscard]] LocalDateTime localDateTimeOf(Instant t);
[[nodiscard]] Instant instantOfLocal(const LocalDateTime& local);

// ---- Durations ---------------------------------------------------------------------------

// End minus start, an open event ending at `now`. Not clamped.
[[nodiscard]] FrontDuration frontEventDuration(const graph::FrontEvent& event, Instant now);

// The whole days, hours, minutes and seconds of a duration, each rounded toward zero.
struct DurationParts {
    int64_t days = 0;
    int64_t hours = 0;
    int64_t minutes = 0;
    int64_t seconds = 0;
};
[[nodiscard]] DurationParts durationParts(FrontDuration d);

// ---- Texts -------------------------------------------------------------------------------

// "2026-03-29  14:05": year, two-digit month and day, two blanks, 24-hour hour and minute.
[[nodiscard]] std::string formatEventDateTime(Instant t);
// "2d 3h", "5h 7m", "12m", "59s". Negative durations are written as they come.
[[nodiscard]] std::string formatEventDuration(FrontDuration d);
// "2d", "2d 3h", "3h", "3h 20m", "5m 07s", "45s".
[[nodiscard]] std::string formatTotalDuration(FrontDuration d);
// The short duration of a list row: "Nd", "Nh", "Nm" or "< 1m".
[[nodiscard]] std::string formatShortDuration(FrontDuration d);
// "Mar 9", with ", 2024" when the local year differs from the local year of `now`.
[[nodiscard]] std::string monthDayLabel(Instant t, Instant now);
// "9:05 am", "12:30 am", "1:00 pm".
[[nodiscard]] std::string formatClock12(Instant t);
// "09:05", "21:30": the local hour and minute on a 24-hour clock.
[[nodiscard]] std::string formatClock24(Instant t);
// "2025-03-05 09:07": the local date and time to the minute; the year has no leading zeros
// ("987-01-02 03:04").
[[nodiscard]] std::string formatDateTimeMinutes(Instant t);
// "1d 2h", "1h 30m", "45m": whole days and hours, else hours and minutes, else minutes. A
// negative duration counts as zero.
[[nodiscard]] std::string formatFrontDuration(FrontDuration d);
// How long ago `then` was at `now`: "now" (under a minute, or in the future), then "12m ago",
// "3h ago", "5d ago", "2w ago" (under 30 days), "4mo ago" (30-day months, up to 364 days) and
// "1y ago" (365-day years), each rounded down.
[[nodiscard]] std::string formatRelativeAge(Instant then, Instant now);

}  // namespace tambrel::fronts
