#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tambrel::graph {

// Helpers over property values (tambrel::Json) shared by the graph records, the stamping rules
// and the merge.

// Deep value equality of the graph: maps are equal when they hold the same keys with deep-equal
// values whatever their order; lists element by element; numbers by value (1 equals 1.0, 0.0
// equals -0.0); texts by content; booleans and null by identity.
[[nodiscard]] bool deepEquals(const Json& a, const Json& b);

// The text form of a value as every device prints it: texts as they are (no quotes), null as
// "null", booleans as "true"/"false", integers in decimal, reals in their shortest round-trip
// form with ".0" on integral values ("1.0", "1e+21", "1e-7", "NaN"), lists as "[a, b]" and maps
// as "{key: value, key: value}". Used wherever the stored rules compare or print a value as text.
[[nodiscard]] std::string textForm(const Json& value);

// Name of a value's JSON type for error messages ("text", "integer", "map", ...).
[[nodiscard]] std::string_view jsonTypeName(const Json& value);

// Lookup in a map; nullptr when `object` is not a map or lacks the key.
[[nodiscard]] const Json* findKey(const Json& object, std::string_view key);

// The value under `key`, or a null value when missing.
[[nodiscard]] const Json& valueOrNull(const Json& object, std::string_view key);

// The text under `key` when the value is a text; nullopt otherwise.
[[nodiscard]] std::optional<std::string_view> textAt(const Json& object, std::string_view key);

// The integer under `key` when it is an integer (not a real).
[[nodiscard]] std::optional<int64_t> intAt(const Json& object, std::string_view key);

// True when the value is an integer (signed or unsigned), not a real.
[[nodiscard]] inline bool isInteger(const Json& v) {
    return v.is_number_integer() || v.is_number_unsigned();
}

// Removes `key` from a map when present (keeps the order of the others).
void eraseKey(Json& object, std::string_view key);

// Sets `key` to `value` keeping the key's place when it exists, appending it otherwise.
void setKey(Json& object, std::string_view key, Json value);

}  // namespace tambrel::graph
