#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tambrel::graph {

// Typed reads of stored properties for the record readers. A missing key and a null value both
// read as none; a value of another JSON type throws GraphTypeError naming the key, so a record
// is either read whole or not at all.

[[nodiscard]] std::optional<std::string> readOptionalText(const Json& props, std::string_view key);
[[nodiscard]] std::optional<int64_t> readOptionalInt(const Json& props, std::string_view key);
[[nodiscard]] std::optional<bool> readOptionalBool(const Json& props, std::string_view key);
// A copy of the map under key; none when missing or null.
[[nodiscard]] std::optional<Json> readOptionalMap(const Json& props, std::string_view key);

// Text, or "" when missing; a non-empty text, or none when missing or empty.
[[nodiscard]] std::string readText(const Json& props, std::string_view key);
[[nodiscard]] std::optional<std::string> readNonEmptyText(const Json& props, std::string_view key);

// Throws GraphTypeError: "<key>" holds <type>, expected <expected>.
[[noreturn]] void throwWrongType(std::string_view key, const Json& value,
                                 std::string_view expected);

}  // namespace tambrel::graph
