#pragma once

// Times as the import conversions write them.

#include <optional>
#include <string>
#include <string_view>

namespace tambrel {
class Clock;
}

namespace tambrel::importing {

// The clock's time now as a local date-time with milliseconds and the local offset from UTC
// ("2024-01-02T03:04:05.678+01:00"), as the times of the last imports are kept. Their readers
// also take the older form without an offset, which is read as local time.
[[nodiscard]] std::string localNowText(const Clock& clock);

// An ISO 8601 date-time (local time without a zone) as UTC text with milliseconds, and three
// more digits when the microseconds are not zero ("2024-01-02T03:04:05.000Z"); none when the
// text does not parse or lies outside the writable range.
[[nodiscard]] std::optional<std::string> utcTimeText(std::string_view text);

}  // namespace tambrel::importing
