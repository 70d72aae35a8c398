#include "fronts/front_time_format.h"

#include <QtCore/QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tambrel::fronts {

namespace {

using std::chrono::microseconds;

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kMicrosPerMs = 1000;

// The instant's local date-time, to the millisecond (sub-millisecond parts are kept apart by
// the callers that need them).
QDateTime localOf(Instant t) { return QDateTime::fromMSecsSinceEpoch(floorToMs(t), Qt::LocalTime); }

Instant instantOf(const QDateTime& local, int64_t subMsMicros = 0) {
    return Instant(microseconds(local.toMSecsSinceEpoch() * kMicrosPerMs + subMsMicros));
}

int64_t subMsMicrosOf(Instant t) {
    const int64_t micros = t.time_since_epoch().count();
    return micros - floorToMs(t) * kMicrosPerMs;
}

std::string twoDigits(int64_t n) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(n));
    return buffer;
}

}  // namespace

int64_t floorToMs(Instant t) { return graph::epochMsOf(t); }

// std::round rounds halves away from zero.
int64_t roundToMs(double ms) { return static_cast<int64_t>(std::round(ms)); }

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
    return kHourMs;
}

Instant addFixedSpans(Instant t, FixedSpan span, int64_t count) {
    return t + std::chrono::milliseconds(fixedSpanMs(span) * count);
}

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

Instant startOfLocalDay(Instant t) { return instantOf(localOf(t).date().startOfDay()); }

LocalDateTime localDateTimeOf(Instant t) {
    const QDateTime local = localOf(t);
    return LocalDateTime{local.date().year(), local.date().month(), local.date().day(),
                         local.time().hour(), local.time().minute()};
}

Instant instantOfLocal(const LocalDateTime& local) {
    const QDate date(local.year, local.month, local.day);
    const QDateTime at(date, QTime(local.hour, local.minute), Qt::LocalTime);
    if (at.isValid()) return instantOf(at);
    return instantOf(QDateTime(date, QTime(local.hour, local.minute).addSecs(3600), Qt::LocalTime));
}

FrontDuration frontEventDuration(const graph::FrontEvent& event, Instant now) {
    return (event.end ? *event.end : now) - event.start;
}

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
    if (elapsed < seconds(60)) return "now";
    if (elapsed < minutes(60))
        return std::to_string(duration_cast<minutes>(elapsed).count()) + "m ago";
    if (elapsed < hours(24)) return std::to_string(duration_cast<hours>(elapsed).count()) + "h ago";
    const int64_t days = duration_cast<hours>(elapsed).count() / 24;
    if (days < 7) return std::to_string(days) + "d ago";
    if (days < 30) return std::to_string(days / 7) + "w ago";
    if (days < 365) return std::to_string(days / 30) + "mo ago";
    return std::to_string(days / 365) + "y ago";
}

std::string formatEventDuration(FrontDuration d) {
    const DurationParts p = durationParts(d);
    if (p.days > 0) {
        return std::to_string(p.days) + "d " + std::to_string(p.hours - 24 * p.days) + "h";
    }
    if (p.hours < 1) {
        if (p.minutes < 1) return std::to_string(p.seconds) + "s";
        return std::to_string(p.minutes) + "m";
    }
    return std::to_string(p.hours) + "h " + std::to_string(p.minutes - 60 * p.hours) + "m";
}

std::string formatTotalDuration(FrontDuration d) {
    const DurationParts p = durationParts(d);
    if (p.days > 0) {
        const int64_t hours = p.hours - 24 * p.days;
        if (hours == 0) return std::to_string(p.days) + "d";
        return std::to_string(p.days) + "d " + std::to_string(hours) + "h";
    }
    if (p.hours < 1 && p.minutes < 1) return std::to_string(p.seconds) + "s";
    if (p.hours < 1) {
        return std::to_string(p.minutes) + "m " + twoDigits(p.seconds - 60 * p.minutes) + "s";
    }
    const int64_t minutes = p.minutes - 60 * p.hours;
    if (minutes == 0) return std::to_string(p.hours) + "h";
    return std::to_string(p.hours) + "h " + std::to_string(minutes) + "m";
}

std::string formatShortDuration(FrontDuration d) {
    const DurationParts p = durationParts(d);
    if (p.days > 0) return std::to_string(p.days) + "d";
    if (p.hours > 0) return std::to_string(p.hours) + "h";
    if (p.minutes > 0) return std::to_string(p.minutes) + "m";
    return "< 1m";
}

std::string monthDayLabel(Instant t, Instant now) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const LocalDateTime l = localDateTimeOf(t);
    std::string out = std::string(kMonths[l.month - 1]) + " " + std::to_string(l.day);
    if (l.year != localDateTimeOf(now).year) out += ", " + std::to_string(l.year);
    return out;
}

std::string formatClock12(Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    const int hour12 = l.hour % 12 == 0 ? 12 : l.hour % 12;
    return std::to_string(hour12) + ":" + twoDigits(l.minute) + (l.hour < 12 ? " am" : " pm");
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

std::string formatFrontDuration(FrontDuration d) {
    const DurationParts p = durationParts(std::max(d, FrontDuration::zero()));
    const int64_t hours = p.hours - 24 * p.days;
    if (p.days > 0) return std::to_string(p.days) + "d " + std::to_string(hours) + "h";
    if (hours < 1) return std::to_string(p.minutes % 60) + "m";
    return std::to_string(hours) + "h " + std::to_string(p.minutes % 60) + "m";
}

}  // namespace tambrel::fronts
