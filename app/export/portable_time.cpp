#include "export/portable_time.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>
#include <cstdio>

#include "core/errors.h"

namespace tambrel::exporting {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;
constexpr int64_t kMaxDays = 100'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    int64_t year;
    int month;
    int day;
};

Civil civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) {}
    [[nodiscard]] bool done() const { return m_at >= m_text.size(); }
    [[nodiscard]] char peek() const { return done() ? '\0' : m_text[m_at]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++m_at;
        return true;
    }
    // Exactly `count` digits.
    std::optional<int64_t> digits(size_t count) {
        if (m_at + count > m_text.size()) return std::nullopt;
        int64_t value = 0;
        for (size_t i = 0; i < count; ++i) {
            const char c = m_text[m_at + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        m_at += count;
        return value;
    }
    [[nodiscard]] bool digitNext() const { return peek() >= '0' && peek() <= '9'; }

private:
    std::string_view m_text;
    size_t m_at = 0;
};

}  // namespace

std::optional<int64_t> parseIsoTime(std::string_view text) {
    Cursor in(text);
    int64_t year = 0;
    if (in.peek() == '+' || in.peek() == '-') {
        const bool negative = in.take('-');
        if (!negative) in.take('+');
        const auto y = in.digits(6);
        if (!y) return std::nullopt;
        year = negative ? -*y : *y;
    } else {
        const auto y = in.digits(4);
        if (!y) return std::nullopt;
        year = *y;
    }
    const bool dashed = in.take('-');
    const auto month = in.digits(2);
    if (!month || (dashed && !in.take('-'))) return std::nullopt;
    const auto day = in.digits(2);
    if (!day || *month < 1 || *month > 12 || *day < 1 ||
        *day > daysInMonth(year, static_cast<int>(*month))) {
        return std::nullopt;
    }
    int64_t hour = 0, minute = 0, second = 0, millis = 0;
    std::optional<int64_t> offsetMinutes;
    if (!in.done()) {
        if (!in.take('T') && !in.take(' ')) return std::nullopt;
        const auto h = in.digits(2);
        if (!h || *h > 23) return std::nullopt;
        hour = *h;
        const auto minutesAndMore = [&](int64_t& into, int64_t limit) {
            const bool colon = in.take(':');
            if (!colon && !in.digitNext()) return true;
            const auto v = in.digits(2);
            if (!v || *v > limit) return false;
            into = *v;
            return true;
        };
        if (!minutesAndMore(minute, 59)) return std::nullopt;
        if (!minutesAndMore(second, 59)) return std::nullopt;
        if (in.take('.') || in.take(',')) {
            if (!in.digitNext()) return std::nullopt;
            int place = 100;
            while (in.digitNext()) {
                const int64_t digit = *in.digits(1);
                millis += digit * place;
                place /= 10;
            }
        }
        if (in.take('Z') || in.take('z')) {
            offsetMinutes = 0;
        } else if (in.peek() == '+' || in.peek() == '-') {
            const int sign = in.take('-') ? -1 : (in.take('+'), 1);
            const auto oh = in.digits(2);
            if (!oh || *oh > 23) return std::nullopt;
            int64_t om = 0;
            if (!minutesAndMore(om, 59)) return std::nullopt;
            offsetMinutes = sign * (*oh * 60 + om);
        }
        if (!in.done()) return std::nullopt;
    }
    const int64_t days = daysFromCivil(year, *month, *day);
    if (days > kMaxDays || days < -kMaxDays) return std::nullopt;
    if (!offsetMinutes) {
        // Local time: the zone rules of the day decide the offset.
        const QDate date(static_cast<int>(year), static_cast<int>(*month), static_cast<int>(*day));
        const QTime time(static_cast<int>(hour), static_cast<int>(minute),
                         static_cast<int>(second), static_cast<int>(millis));
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid()) return std::nullopt;
        return local.toMSecsSinceEpoch();
    }
    return days * kMsPerDay + ((hour * 60 + minute - *offsetMinutes) * 60 + second) * 1000 + millis;
}

std::string formatIsoTime(int64_t millis, int micros) {
    int64_t days = millis / kMsPerDay;
    int64_t rest = millis % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    if (days > kMaxDays || days < -kMaxDays) {
        throw ArgumentError("The time lies outside the range of dates that can be written.");
    }
    const Civil c = civilFromDays(days);
    char year[16];
    if (c.year >= 0 && c.year <= 9999) {
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(c.year));
    } else {
        std::snprintf(year, sizeof year, "%c%06lld", c.year < 0 ? '-' : '+',
                      static_cast<long long>(c.year < 0 ? -c.year : c.year));
    }
    char out[64];
    const int ms = static_cast<int>(rest % 1000);
    const int64_t secs = rest / 1000;
    std::snprintf(out, sizeof out, "%s-%02d-%02dT%02d:%02d:%02d.%03d", year, c.month, c.day,
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60), ms);
    std::string text = out;
    if (micros > 0 && micros < 1000) {
        char extra[8];
        std::snprintf(extra, sizeof extra, "%03d", micros);
        text += extra;
    }
    text += 'Z';
    return text;
}

}  // namespace tambrel::exporting
