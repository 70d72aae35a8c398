#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tambrel::exporting {

// Times of portable documents: milliseconds since the epoch in UTC.

// Reads an ISO 8601 date or date-time: a date (year, month, day with or without dashes; a
// signed six-digit year allowed), optionally "T" or a blank and a time of hours with optional
// minutes, seconds and a fraction after "." or ",", optionally "Z" or an offset of hours with
// optional minutes. A time without a zone is local time. None for anything else, an impossible
// date or time included. Digits of the fraction past milliseconds are dropped.
[[nodiscard]] std::optional<int64_t> parseIsoTime(std::string_view text);

// "2024-03-01T12:00:00.000Z": UTC, milliseconds always; `micros` (0–999) adds three more digits
// when not 0. Years outside 0–9999 are written signed with six digits. Throws ArgumentError for a
// time further than 100,000,000 days from the epoch.
[[nodiscard]] std::string formatIsoTime(int64_t millis, int micros = 0);

}  // namespace tambrel::exporting
