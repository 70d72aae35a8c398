#include "images/image_date_time.h"

#include <QtCore/QDateTime>
#include <cctype>
#include <cstdio>

namespace tambrel::images {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// Days from 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int m, int d) {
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

int daysInMonth(int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A cursor over the text being parsed.
struct Scanner {
    std::string_view text;
    size_t pos = 0;

    [[nodiscard]] bool atEnd() const { return pos >= text.size(); }
    [[nodiscard]] char peek() const { return atEnd() ? '\0' : text[pos]; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++pos;
        return true;
    }
    // Exactly `n` digits.
    std::optional<int64_t> digits(size_t n) {
        if (pos + n > text.size()) return std::nullopt;
        int64_t value = 0;
        for (size_t i = 0; i < n; ++i) {
            const char c = text[pos + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos += n;
        return value;
    }
};

}  // namespace

ImageDateTime ImageDateTime::fromParts(int year, int month, int day, int hour, int minute,
                                       int second, int micro, bool utc) {
    const int64_t days = daysFromCivil(year, month, day);
    const int64_t seconds = int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    return {days * kMicrosPerDay + seconds * kMicrosPerSecond + micro, utc};
}

ImageDateTime ImageDateTime::nowLocal() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return fromParts(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(),
                     t.msec() * 1000, false);
}

std::string ImageDateTime::toText() const {
    const int64_t days = floorDiv(micros, kMicrosPerDay);
    const int64_t inDay = micros - days * kMicrosPerDay;
    const Civil c = civilFromDays(days);
    const int64_t seconds = inDay / kMicrosPerSecond;
    const int64_t fraction = inDay % kMicrosPerSecond;
    char buffer[64];
    if (c.year >= 0 && c.year <= 9999) {
        std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(c.year));
    } else {
        std::snprintf(buffer, sizeof buffer, "%c%06lld", c.year < 0 ? '-' : '+',
                      static_cast<long long>(c.year < 0 ? -c.year : c.year));
    }
    std::string out = buffer;
    std::snprintf(buffer, sizeof buffer, "-%02d-%02dT%02lld:%02lld:%02lld.%03lld", c.month, c.day,
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60), static_cast<long long>(fraction / 1000));
    out += buffer;
    if (fraction % 1000 != 0) {
        std::snprintf(buffer, sizeof buffer, "%03lld", static_cast<long long>(fraction % 1000));
        out += buffer;
    }
    if (isUtc) out += 'Z';
    return out;
}

std::optional<ImageDateTime> ImageDateTime::parse(std::string_view text) {
    Scanner s{text};
    int64_t year = 0;
    if (s.peek() == '+' || s.peek() == '-') {
        const bool negative = s.peek() == '-';
        ++s.pos;
        auto y = s.digits(6);
        if (!y) return std::nullopt;
        year = negative ? -*y : *y;
    } else {
        auto y = s.digits(4);
        if (!y) return std::nullopt;
        year = *y;
    }
    // Microseconds from 1970 hold about ±292,000 years; a six-digit year past that would overflow.
    if (year > 290'000 || year < -290'000) return std::nullopt;
    const bool extended = s.eat('-');
    auto month = s.digits(2);
    if (!month || (extended && !s.eat('-'))) return std::nullopt;
    auto day = s.digits(2);
    if (!day) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(year, int(*month))) {
        return std::nullopt;
    }

    int64_t hour = 0, minute = 0, second = 0, micro = 0;
    bool utc = false;
    int64_t offsetMinutes = 0;
    if (s.eat('T') || s.eat(' ')) {
        auto h = s.digits(2);
        if (!h) return std::nullopt;
        hour = *h;
        const bool colon = s.eat(':');
        if (auto m = s.digits(2)) {
            minute = *m;
            const bool colon2 = s.eat(':');
            if (auto sec = s.digits(2)) {
                second = *sec;
                if (s.eat('.') || s.eat(',')) {
                    size_t count = 0;
                    while (std::isdigit(static_cast<unsigned char>(s.peek()))) {
                        // Digits past the microsecond are read and dropped.
                        if (count < 6) micro = micro * 10 + (s.peek() - '0');
                        ++count;
                        ++s.pos;
                    }
                    if (count == 0) return std::nullopt;
                    for (size_t i = count; i < 6; ++i) micro *= 10;
                }
            } else if (colon2) {
                return std::nullopt;
            }
        } else if (colon) {
            return std::nullopt;
        }
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
        if (s.eat('Z') || s.eat('z')) {
            utc = true;
        } else if (s.peek() == '+' || s.peek() == '-') {
            const int sign = s.peek() == '-' ? -1 : 1;
            ++s.pos;
            auto oh = s.digits(2);
            if (!oh || *oh > 23) return std::nullopt;
            int64_t om = 0;
            const bool colon3 = s.eat(':');
            if (auto m = s.digits(2)) {
                if (*m > 59) return std::nullopt;
                om = *m;
            } else if (colon3) {
                return std::nullopt;
            }
            utc = true;
            offsetMinutes = sign * (*oh * 60 + om);
        }
    }
    if (!s.atEnd()) return std::nullopt;
    ImageDateTime value;
    value.micros = daysFromCivil(year, int(*month), int(*day)) * kMicrosPerDay +
                   (hour * 3600 + minute * 60 + second) * kMicrosPerSecond + micro -
                   offsetMinutes * 60 * kMicrosPerSecond;
    value.isUtc = utc;
    return value;
}

}  // namespace tambrel::images
