/*
 * Turns raw JSON property values into typed optionals for the record readers. Lookup and checking
 * are split: the map-based readers find the key and hand the pointer, null when absent, to a value
 * reader that holds the null and type tests, so both entry points agree. The reader for nested
 * maps does both steps in its own body. No type is coerced into another, so the text "5" is
 * refused where an integer is expected.
 */
#include "graph/property_readers.h"

#include "graph/graph_errors.h"
#include "graph/json_value.h"

namespace tambrel::graph {

void throwWrongType(std::string_view key, const Json& value, std::string_view expected) {
    throw GraphTypeError("\"" + std::string(key) + "\" holds " + std::string(jsonTypeName(value)) +
                         ", expected " + std::string(expected));
}

std::optional<std::string> readOptionalTextValue(const Json* v, std::string_view key) {
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) throwWrongType(key, *v, "text");
    return v->get<std::string>();
}

std::optional<int64_t> readOptionalIntValue(const Json* v, std::string_view key) {
    if (v == nullptr || v->is_null()) return std::nullopt;
    // Unsigned values need their own branch, because the integer test below accepts them too and
    // reading 9223372036854775808 as int64_t would wrap to a negative number. 9223372036854775807
    // still fits and is returned.
    if (v->is_number_unsigned()) {
        const auto u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) throwWrongType(key, *v, "a 64-bit integer");
        return static_cast<int64_t>(u);
    }
    if (!v->is_number_integer()) throwWrongType(key, *v, "integer");
    return v->get<int64_t>();
}

std::optional<bool> readOptionalBoolValue(const Json* v, std::string_view key) {
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) throwWrongType(key, *v, "boolean");
    return v->get<bool>();
}

std::optional<std::string> readNonEmptyTextValue(const Json* v, std::string_view key) {
    auto t = readOptionalTextValue(v, key);
    // Empty text counts as missing here, while a value of the wrong type has already thrown in the
    // call above.
    if (t && t->empty()) return std::nullopt;
    return t;
}

std::optional<std::string> readOptionalText(const Json& props, std::string_view key) {
    return readOptionalTextValue(findKey(props, key), key);
}

std::optional<int64_t> readOptionalInt(const Json& props, std::string_view key) {
    return readOptionalIntValue(findKey(props, key), key);
}

std::optional<bool> readOptionalBool(const Json& props, std::string_view key) {
    return readOptionalBoolValue(findKey(props, key), key);
}

std::optional<Json> readOptionalMap(const Json& props, std::string_view key) {
    const Json* v = findKey(props, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_object()) throwWrongType(key, *v, "map");
    return *v;
}

std::string readText(const Json& props, std::string_view key) {
    auto t = readOptionalText(props, key);
    return t ? std::move(*t) : std::string();
}

std::optional<std::string> readNonEmptyText(const Json& props, std::string_view key) {
    return readNonEmptyTextValue(findKey(props, key), key);
}

}  // namespace tambrel::graph
