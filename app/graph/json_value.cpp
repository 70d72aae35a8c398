/*
 * Compares, prints, reads and edits JSON values whose maps keep their keys in insertion order. The
 * read helpers all go through findKey, a linear scan, and deepEquals falls back on it when two
 * maps order their keys differently. Equality and text form are separate notions: 1 and 1.0 are
 * deep-equal but print as "1" and "1.0", and equal maps with different key order print
 * differently. Pointers, references and views handed out point into the caller's value, so they
 * must not be used after eraseKey or setKey has changed that map.
 */
#include "graph/json_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tambrel::graph {
namespace {

// One static null, so that valueOrNull can return a reference that outlives the call.
const Json& nullValue() {
    static const Json kNull;
    return kNull;
}

// Compares a real with an integer in the integer domain. Converting the integer to double would
// round it: 9007199254740993 would then equal 9007199254740992.0, which here it does not.
bool numbersEqual(const Json& a, const Json& b) {
    if (a.is_number_float() || b.is_number_float()) {
        if (a.is_number_float() && b.is_number_float()) {
            const double x = a.get<double>();
            const double y = b.get<double>();
            // Two NaNs count as equal, unlike with plain ==, so a value holding NaN still equals
            // its copy.
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        const Json& f = a.is_number_float() ? a : b;
        const Json& i = a.is_number_float() ? b : a;
        const double d = f.get<double>();
        // Fractions, NaN and infinities equal no integer, and must be gone before the casts below.
        if (!std::isfinite(d) || std::trunc(d) != d) return false;
        if (i.is_number_unsigned()) {
            // The bound is 2^64 and is excluded: UINT64_MAX has no exact double, and casting a
            // double outside the target's range is undefined. -0.0 passes, since it is not below
            // 0, and equals 0.
            if (d < 0 || d >= 18446744073709551616.0) return false;
            return static_cast<uint64_t>(d) == i.get<uint64_t>();
        }
        // -2^63 is an exact double and a valid int64_t, so it is let through; 2^63 is one past the
        // maximum and is not.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
        return static_cast<int64_t>(d) == i.get<int64_t>();
    }
    // Both integers; compare across the signed and unsigned forms.
    if (a.is_number_unsigned() && b.is_number_unsigned())
        return a.get<uint64_t>() == b.get<uint64_t>();
    // is_number_integer() is true for unsigned values too, hence the extra checks.
    if (a.is_number_integer() && !a.is_number_unsigned() && b.is_number_integer() &&
        !b.is_number_unsigned()) {
        return a.get<int64_t>() == b.get<int64_t>();
    }
    const Json& u = a.is_number_unsigned() ? a : b;
    const Json& s = a.is_number_unsigned() ? b : a;
    const int64_t sv = s.get<int64_t>();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
}

// Shortest round-trip real in the printing rules of the stored formats: plain digits for
// exponents from -7 to 20, exponent form outside, ".0" appended to integral values.
std::string realText(double d) {
    // NaN and infinity must leave first: their to_chars output has no exponent part, which the
    // parsing below relies on finding.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    // With no precision given, to_chars writes the fewest digits that read back as the same
    // double, and 64 bytes are ample for that. It adds no terminator, so the text ends at res.ptr.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci looks like "-1.2345e+07" or "5e-324".
    bool negative = false;
    size_t p = 0;
    if (sci[0] == '-') {
        negative = true;
        p = 1;
    }
    const size_t ePos = sci.find('e');
    std::string digits;
    for (size_t i = p; i < ePos; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    // atoi accepts the sign and the leading zero, so "+07" gives 7.
    const int exp10 = std::atoi(sci.c_str() + ePos + 1);
    // Value = 0.d1d2...dk × 10^n with n = exp10 + 1.
    const int k = static_cast<int>(digits.size());
    const int n = exp10 + 1;
    std::string out = negative ? "-" : "";
    // Integral value: 1500 has digits "15", k = 2 and n = 4, so two zeros are added and the result
    // is "1500.0". The last n allowed is 21, so 1e20 is written out and 1e21 is not.
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: 1234.5 has digits "12345" and n = 4, giving "1234"
        // and "5".
        out += digits.substr(0, static_cast<size_t>(n));
        out += '.';
        out += digits.substr(static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        // 0.00123 has digits "123" and n = -2, so two zeros follow the point. The smallest n here
        // is -5, which is 1e-6, printed "0.000001".
        out += "0.";
        out.append(static_cast<size_t>(-n), '0');
        out += digits;
    } else {
        // A single digit gets no point, and the exponent has a sign but no padding: to_chars gives
        // "1e-07", this gives "1e-7".
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        const int e = n - 1;
        out += e < 0 ? '-' : '+';
        out += std::to_string(e < 0 ? -e : e);
    }
    return out;
}

// Appends to one shared buffer while recursing, so nested values build no temporary strings of
// their own. Texts are not quoted or escaped, so the text "null" and a null print alike.
void appendTextForm(const Json& v, std::string& out) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::string:
            out += v.get_ref<const std::string&>();
            return;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<int64_t>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<uint64_t>());
            return;
        case Json::value_t::number_float:
            out += realText(v.get<double>());
            return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                appendTextForm(item, out);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                out += key;
                out += ": ";
                appendTextForm(item, out);
            }
            out += '}';
            return;
        }
        case Json::value_t::binary:
            out += "[binary]";
            return;
    }
}

}  // namespace

bool deepEquals(const Json& a, const Json& b) {
    if (&a == &b) return true;
    // Must precede the type check, because 1 and 1.0 have different types.
    if (a.is_number() && b.is_number()) return numbersEqual(a, b);
    if (a.type() != b.type()) {
        // null and discarded both read as null.
        return a.is_null() && b.is_null();
    }
    switch (a.type()) {
        case Json::value_t::object: {
            const auto& ao = a.get_ref<const Json::object_t&>();
            const auto& bo = b.get_ref<const Json::object_t&>();
            // With equal sizes, finding each key of `a` in `b` is enough to rule out extra keys in
            // `b`, as long as neither map repeats a key.
            if (ao.size() != bo.size()) return false;
            auto bi = bo.begin();
            for (const auto& [key, value] : ao) {
                // Fast path: same key at the same position.
                if (bi != bo.end() && bi->first == key) {
                    if (!deepEquals(value, bi->second)) return false;
                    ++bi;
                    continue;
                }
                // The first key out of place ends the fast path for good. For {x,y,z} against
                // {y,x,z} all three keys are looked up by scanning, even z, so maps in different
                // orders cost up to the square of their size.
                bi = bo.end();
                const Json* other = findKey(b, key);
                if (other == nullptr || !deepEquals(value, *other)) return false;
            }
            return true;
        }
        case Json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i) {
                if (!deepEquals(a[i], b[i])) return false;
            }
            return true;
        }
        default:
            // Both sides have the same type here, and numbers, maps and lists are already dealt
            // with.
            return a == b;
    }
}

std::string textForm(const Json& value) {
    std::string out;
    appendTextForm(value, out);
    return out;
}

std::string_view jsonTypeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::string:
            return "text";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer";
        case Json::value_t::number_float:
            return "real number";
        case Json::value_t::array:
            return "list";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "binary";
    }
    return "value";
}

const Json* findKey(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    for (const auto& entry : object.get_ref<const Json::object_t&>()) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

// A missing key and a stored null look the same to the caller; findKey tells them apart.
const Json& valueOrNull(const Json& object, std::string_view key) {
    const Json* v = findKey(object, key);
    return v != nullptr ? *v : nullValue();
}

// The view refers to the string inside `object`; copy it if it must outlast that value.
std::optional<std::string_view> textAt(const Json& object, std::string_view key) {
    const Json* v = findKey(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_ref<const std::string&>());
}

std::optional<int64_t> intAt(const Json& object, std::string_view key) {
    const Json* v = findKey(object, key);
    if (v == nullptr) return std::nullopt;
    // Tested first because is_number_integer() also accepts unsigned values. One above INT64_MAX,
    // such as 9223372036854775808, gives nullopt instead of wrapping to a negative number.
    if (v->is_number_unsigned()) {
        const auto u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    return std::nullopt;
}

void eraseKey(Json& object, std::string_view key) {
    if (!object.is_object()) return;
    auto& map = object.get_ref<Json::object_t&>();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->first == key) {
            // Erasing invalidates the iterator, so the loop must stop here.
            map.erase(it);
            return;
        }
    }
}

void setKey(Json& object, std::string_view key, Json value) {
    // A null turns into an empty map, so a record can be built from a default value. Any other
    // non-map makes get_ref throw.
    if (object.is_null()) object = Json::object();
    auto& map = object.get_ref<Json::object_t&>();
    for (auto& entry : map) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    // Appending may reallocate the entries, which invalidates pointers got earlier from findKey,
    // even those to other keys.
    map.emplace_back(std::string(key), std::move(value));
}

}  // namespace tambrel::graph
