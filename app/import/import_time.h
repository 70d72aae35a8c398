#pragma once

// Times as the import conversions write them.

#include <optional>
#include <string>
#include <string_view>

namespace tambrel::importing {

// An ISO 8601 date-time (local time without a zone) as UTC text with milliseconds, and three
// more digits when the microseconds are not zero ("2024-01-02T03:04:05.000Z"); none when the
// text does not parse or lies outside the writable range.
[[nodiscard]] std::optional<std::string> utcTimeText(std::string_view text);

}  // namespace tambrel::importing
