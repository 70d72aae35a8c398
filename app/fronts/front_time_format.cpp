/*
 * Converts between instants and local calendar time and words times, ages and durations for
 * display. Calendar work goes through QDateTime, which holds milliseconds, so microseconds are
 * carried beside it where they matter. The duration formatters share durationParts, whose totals
 * they reduce to remainders, and most wording passes through translated(). Numeric dates and the
 * 24-hour clock are put together directly and are the same in every language.
 */
#include "fronts/front_time_format.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/date_words.h"

namespace tambrel::fronts {

namespace {

using std::chrono::microseconds;

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kMicrosPerMs = 1000;

// The instant's local date-time, to the millisecond (sub-millisecond parts are kept apart by
// the callers that need them).
QDateTime localOf(Instant t) { return QDateTime::fromMSecsSinceEpoch(floorToMs(t), Qt::LocalTime); }

// QDateTime cannot hold microseconds, so a caller that must keep them passes them in to be added
// back.
Instant instantOf(const QDateTime& local, int64_t subMsMicros = 0) {
    return Instant(microseconds(local.toMSecsSinceEpoch() * kMicrosPerMs + subMsMicros));
}

// An instant of 1,234,567 µs has 1234 whole milliseconds, which leaves 567.
int64_t subMsMicrosOf(Instant t) {
    const int64_t micros = t.time_since_epoch().count();
    return micros - floorToMs(t) * kMicrosPerMs;
}

std::string twoDigits(int64_t n) {
    // Large enough for any 64-bit number with its sign. The width is a minimum, so 5 gives "05"
    // and 123 stays "123".
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(n));
    return buffer;
}

// The unit words of durations and ages ("3h", "< 1m", "2d ago") go through the application's
// translation, so a language with other abbreviations or order can give its own.
QString translated(const char* text) {
    // The context must be the same as in the QT_TRANSLATE_NOOP marks below, or the lookup finds no
    // translation.
    return QCoreApplication::translate("FrontTimeFormat", text);
}

std::string words(const char* text) { return translated(text).toStdString(); }

std::string words(const char* text, int64_t a) {
    return translated(text).arg(static_cast<qlonglong>(a)).toStdString();
}

std::string words(const char* text, int64_t a, int64_t b) {
    // Each arg() fills the lowest numbered marker left, so a translation may put %2 before %1.
    return translated(text)
        .arg(static_cast<qlonglong>(a))
        .arg(static_cast<qlonglong>(b))
        .toStdString();
}

}  // namespace

int64_t floorToMs(Instant t) { return graph::epochMsOf(t); }

// std::round rounds halves away from zero.
int64_t roundToMs(double ms) { return static_cast<int64_t>(std::round(ms)); }

// Nominal lengths that ignore the calendar: a month is 30 days and a year 365.
int64_t fixedSpanMs(FixedSpan span) {
    switch (span) {
        case FixedSpan::Hour:
            return kHourMs;
        case FixedSpan::Day:
            return 24 * kHourMs;
        case FixedSpan::Week:
            return 7 * 24 * kHourMs;
        case FixedSpan::Month:
            return 30 * 24 * kHourMs;
        case FixedSpan::Year:
            return 365 * 24 * kHourMs;
    }
    // Reached only by a value outside the enumeration.
    return kHourMs;
}

// Adds elapsed time, so the local clock time may shift across a summer time change; addLocalDays
// keeps it.
Instant addFixedSpans(Instant t, FixedSpan span, int64_t count) {
    return t + std::chrono::milliseconds(fixedSpanMs(span) * count);
}

// Moves the date and keeps the wall-clock time, so one day can be 23 or 25 hours long. The
// microseconds are carried over.
Instant addLocalDays(Instant t, int days) {
    const QDateTime local = localOf(t);
    const QDateTime moved(local.date().addDays(days), local.time(), Qt::LocalTime);
    if (moved.isValid()) return instantOf(moved, subMsMicrosOf(t));
    // The wall-clock time falls in the gap of a change to summer time: the clock shows it an
    // hour later.
    return instantOf(
        QDateTime(local.date().addDays(days), local.time().addSecs(3600), Qt::LocalTime),
        subMsMicrosOf(t));
}

// startOfDay() gives the first moment that exists on that date, which is not 00:00 where a clock
// change skips midnight.
Instant startOfLocalDay(Instant t) { return instantOf(localOf(t).date().startOfDay()); }

// Seconds and smaller parts are dropped, so going back through instantOfLocal gives the start of
// the minute.
LocalDateTime localDateTimeOf(Instant t) {
    const QDateTime local = localOf(t);
    return LocalDateTime{local.date().year(), local.date().month(), local.date().day(),
                         local.time().hour(), local.time().minute()};
}

Instant instantOfLocal(const LocalDateTime& local) {
    const QDate date(local.year, local.month, local.day);
    const QDateTime at(date, QTime(local.hour, local.minute), Qt::LocalTime);
    if (at.isValid()) return instantOf(at);
    // As in addLocalDays, a time skipped by the clock change moves on an hour, so 02:30 becomes
    // 03:30.
    return instantOf(QDateTime(date, QTime(local.hour, local.minute).addSecs(3600), Qt::LocalTime));
}

// A live event has no end and is measured up to now. The result is negative if it starts after
// now.
FrontDuration frontEventDuration(const graph::FrontEvent& event, Instant now) {
    return (event.end ? *event.end : now) - event.start;
}

// Each part is the whole duration in that unit, not a remainder: 90,061 seconds give 1 day, 25
// hours, 1501 minutes and 90,061 seconds. Callers subtract the larger units themselves, here 25 -
// 24 * 1 = 1 hour.
DurationParts durationParts(FrontDuration d) {
    const int64_t micros = d.count();
    const int64_t seconds = micros / 1'000'000;  // C++ division rounds toward zero
    return DurationParts{seconds / 86'400, seconds / 3600, seconds / 60, seconds};
}

std::string formatEventDateTime(Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    return std::to_string(l.year) + "-" + twoDigits(l.month) + "-" + twoDigits(l.day) + "  " +
           twoDigits(l.hour) + ":" + twoDigits(l.minute);
}

std::string formatRelativeAge(Instant then, Instant now) {
    using namespace std::chrono;
    const auto elapsed = now - then;
    // Also catches a time in the future, whose negative age is below 60 seconds.
    if (elapsed < seconds(60)) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "now"));
    if (elapsed < minutes(60)) {
        return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1m ago"),
                     duration_cast<minutes>(elapsed).count());
    }
    if (elapsed < hours(24)) {
        return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1h ago"),
                     duration_cast<hours>(elapsed).count());
    }
    // Every unit from here on is rounded down from whole days: 29 days read "4w ago" and 364 days
    // "12mo ago".
    const int64_t days = duration_cast<hours>(elapsed).count() / 24;
    if (days < 7) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1d ago"), days);
    if (days < 30) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1w ago"), days / 7);
    if (days < 365) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1mo ago"), days / 30);
    return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1y ago"), days / 365);
}

// Shows at most two units and keeps a zero in the second, so exactly two days read "2d 0h".
std::string formatEventDuration(FrontDuration d) {
    const DurationParts p = durationParts(d);
    if (p.days > 0) {
        return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1d %2h"), p.days,
                     p.hours - 24 * p.days);
    }
    if (p.hours < 1) {
        if (p.minutes < 1) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1s"), p.seconds);
        return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1m"), p.minutes);
    }
    return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1h %2m"), p.hours,
                 p.minutes - 60 * p.hours);
}

// Unlike formatEventDuration, leaves out a zero second unit after days or hours ("2d", "3h") and
// shows seconds beside minutes.
std::string formatTotalDuration(FrontDuration d) {
    const DurationParts p = durationParts(d);
    if (p.days > 0) {
        const int64_t hours = p.hours - 24 * p.days;
        if (hours == 0) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1d"), p.days);
        return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1d %2h"), p.days, hours);
    }
    if (p.hours < 1 && p.minutes < 1) {
        return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1s"), p.seconds);
    }
    if (p.hours < 1) {
        // The seconds are padded to two digits, so 65 seconds read "1m 05s". That takes a text
        // argument, which words() does not accept.
        return translated(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1m %2s"))
            .arg(p.minutes)
            .arg(QString::fromStdString(twoDigits(p.seconds - 60 * p.minutes)))
            .toStdString();
    }
    const int64_t minutes = p.minutes - 60 * p.hours;
    if (minutes == 0) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1h"), p.hours);
    return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1h %2m"), p.hours, minutes);
}

// Gives the largest unit alone, rounded down: 47 hours read "1d". Zero and negative durations end
// at "< 1m".
std::string formatShortDuration(FrontDuration d) {
    const DurationParts p = durationParts(d);
    if (p.days > 0) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1d"), p.days);
    if (p.hours > 0) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1h"), p.hours);
    if (p.minutes > 0) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1m"), p.minutes);
    return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "< 1m"));
}

std::string monthDayLabel(Instant t, Instant now) {
    const LocalDateTime l = localDateTimeOf(t);
    std::string out = shortMonthName(l.month).toStdString() + " " + std::to_string(l.day);
    // The year appears only when it differs from the current one, with both taken in local time.
    if (l.year != localDateTimeOf(now).year) out += ", " + std::to_string(l.year);
    return out;
}

std::string formatClock12(Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    // Hours 0 and 12 both show as 12, and 13 shows as 1, so five past midnight reads "12:05 am".
    const int hour12 = l.hour % 12 == 0 ? 12 : l.hour % 12;
    return translated(l.hour < 12 ? QT_TRANSLATE_NOOP("FrontTimeFormat", "%1:%2 am")
                                  : QT_TRANSLATE_NOOP("FrontTimeFormat", "%1:%2 pm"))
        .arg(hour12)
        .arg(QString::fromStdString(twoDigits(l.minute)))
        .toStdString();
}

std::string formatClock24(Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    return twoDigits(l.hour) + ":" + twoDigits(l.minute);
}

std::string formatDateTimeMinutes(Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    return std::to_string(l.year) + "-" + twoDigits(l.month) + "-" + twoDigits(l.day) + " " +
           twoDigits(l.hour) + ":" + twoDigits(l.minute);
}

// Negative durations count as zero, and anything below a minute reads "0m" because seconds are not
// shown.
std::string formatFrontDuration(FrontDuration d) {
    const DurationParts p = durationParts(std::max(d, FrontDuration::zero()));
    const int64_t hours = p.hours - 24 * p.days;
    if (p.days > 0) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1d %2h"), p.days, hours);
    if (hours < 1) return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1m"), p.minutes % 60);
    // The minute total is reduced to its remainder: 125 minutes give 2 hours and 125 % 60 = 5, so
    // "2h 5m".
    return words(QT_TRANSLATE_NOOP("FrontTimeFormat", "%1h %2m"), hours, p.minutes % 60);
}

}  // namespace tambrel::fronts
