#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tambrel::images {

// A date-time as picture records store it: a wall-clock reading to the microsecond, either in
// the device's local time (what this subsystem makes) or in UTC. `micros` counts the reading's
// microseconds from 1970-01-01T00:00:00 of the same clock, so a local value keeps exactly the
// digits it was written with and no time zone is consulted to read or write it.
struct ImageDateTime {
    int64_t micros = 0;
    bool isUtc = false;

    // The device's local time now.
    [[nodiscard]] static ImageDateTime nowLocal();
    [[nodiscard]] static ImageDateTime fromParts(int year, int month, int day, int hour = 0,
                                                 int minute = 0, int second = 0, int micro = 0,
                                                 bool utc = false);

    // "2024-05-01T12:30:05.123" with three more digits when the microseconds are not zero, and
    // "Z" only for UTC. Years outside 0..9999 take a sign and six digits.
    [[nodiscard]] std::string toText() const;

    // ISO-8601 in the extended or basic form: a date, then optionally "T" or a blank and a time
    // of hours, minutes, seconds and a fraction (each but the hours optional), then optionally
    // "Z" or an offset ±HH[:MM]. A value with a zone becomes UTC. Every field is range-checked;
    // anything else gives none.
    [[nodiscard]] static std::optional<ImageDateTime> parse(std::string_view text);

    friend bool operator==(const ImageDateTime&, const ImageDateTime&) = default;
};

}  // namespace tambrel::images
