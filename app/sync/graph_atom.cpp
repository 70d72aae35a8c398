/*
 * Turns stored nodes and edges into atoms with canonical JSON text, and fetched payload bytes back
 * into atoms. nodeAtoms, edgeAtom and parseTypedValue choose a path, stamp and value, and all
 * build the atom through atomFromStamp, which checks the stamp and writes the text. That text is
 * the tail of the atom's change key, where canonicalTextOf finds it again. parseTypedValue writes
 * what it parsed a second time and compares bytes, so the writers here also decide which payloads
 * are accepted: a change to one output byte changes both sides.
 */
#include "sync/graph_atom.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "graph/field_stamps.h"
#include "graph/hlc.h"
#include "graph/text_order.h"

namespace tambrel::sync {

namespace {

// 2^53: integral numbers below it are exact in every JSON reader.
constexpr double kExactIntegerLimit = 9007199254740992.0;

// Only the quote, the backslash and control bytes below 0x20 are escaped. Other bytes, multi-byte
// UTF-8 included, are copied as they are and not validated here.
void writeString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control bytes; the cast prevents that.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xf]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// A fractional double in the notation JavaScript and Dart print: the shortest digits that read
// back as the same double, in plain decimals for exponents from -7 to 20, else d.ddde±x.
void writeFraction(std::string& out, double value) {
    // The shortest scientific form of a double takes at most 24 characters, so the conversion
    // cannot run out of room.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    if (!sci.empty() && sci[0] == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const size_t e = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp = sci.substr(e + 1);
    // from_chars does not accept a leading plus and would leave the exponent at 0.
    if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
    const int k = static_cast<int>(digits.size());
    // n is where the decimal point falls, counted from the first digit: 123.45 is 1.2345e+02, so
    // the digits are 12345, k is 5 and n is 3.
    const int n = exponent + 1;
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        // With n = 3 the digits 12345 split into 123 and 45, giving 123.45.
        out.append(digits, 0, static_cast<size_t>(n));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        // 0.00123 is 1.23e-03, so n is -2 and two zeros go before 123. The smallest exponent
        // written this way is -6: 1.5e-6 has n = -5 and becomes 0.0000015.
        out += "0.";
        out.append(static_cast<size_t>(-n), '0');
        out += digits;
    } else {
        // 1.5e-7 has n = -6 and becomes 1.5e-7. The sign is written apart from the number, and the
        // exponent loses the leading zero that to_chars gave it.
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(n - 1 < 0 ? '-' : '+');
        out += std::to_string(std::abs(n - 1));
    }
}

void writeDouble(std::string& out, double value) {
    // Must come first: infinity equals its own truncation and NaN differs from it, so each would
    // otherwise reach a branch that prints it as a word.
    if (!std::isfinite(value)) throw ArgumentError("a non-finite number has no canonical text");
    if (std::trunc(value) != value) {
        writeFraction(out, value);
    } else if (std::fabs(value) < kExactIntegerLimit) {
        // The cast is exact in this range. A float 3.0 gives "3", the same text as the integer 3.
        out += std::to_string(static_cast<int64_t>(value));  // -0.0 becomes "0"
    } else {
        // Every digit of the integer the double holds (glibc prints "%.0f" exactly).
        char buf[400];
        // The largest double has 309 digits, which fits the buffer with a sign and the terminator.
        std::snprintf(buf, sizeof buf, "%.0f", value);
        out += buf;
    }
}

}  // namespace

// Appends as it walks the value, so a throw from a nested item leaves the text before it in `out`.
void writeCanonicalValue(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<int64_t>());
            return;
        case Json::value_t::number_unsigned:
            // Kept apart from the signed case because values above the int64 maximum would turn
            // negative there.
            out += std::to_string(value.get<uint64_t>());
            return;
        case Json::value_t::number_float:
            writeDouble(out, value.get<double>());
            return;
        case Json::value_t::string:
            writeString(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const Json& item : value) {
                if (!first) out.push_back(',');
                first = false;
                writeCanonicalValue(out, item);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            // Iterators are sorted instead of the entries, so no value is copied; they stay valid
            // because nothing changes `value` meanwhile.
            std::vector<Json::const_iterator> entries;
            entries.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) entries.push_back(it);
            std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                return graph::textLess(a.key(), b.key());
            });
            out.push_back('{');
            bool first = true;
            for (const auto& it : entries) {
                if (!first) out.push_back(',');
                first = false;
                writeString(out, it.key());
                out.push_back(':');
                writeCanonicalValue(out, it.value());
            }
            out.push_back('}');
            return;
        }
        default:
            throw ArgumentError("a value of this kind has no canonical text");
    }
}

std::string canonicalValueText(const Json& value) {
    std::string out;
    writeCanonicalValue(out, value);
    return out;
}

// No value and a JSON null differ: the first leaves "v" out, the second writes "v":null. Writing
// "t" before "v" matches the key order an object would get.
std::string atomCanonicalText(std::string_view stamp, const std::optional<Json>& value) {
    std::string out = "{\"t\":";
    writeString(out, stamp);
    if (value) {
        out += ",\"v\":";
        writeCanonicalValue(out, *value);
    }
    out.push_back('}');
    return out;
}

// The change key is the path key, one separating character and the canonical text. The view points
// into the atom and must not outlive it.
std::string_view canonicalTextOf(const GraphAtom& atom) {
    return std::string_view(atom.changeKey()).substr(atom.pathKey().size() + 1);
}

base::Bytes atomPayloadBytes(const GraphAtom& atom) {
    const std::string_view text = canonicalTextOf(atom);
    return base::Bytes(text.begin(), text.end());
}

std::optional<GraphAtom> atomFromStamp(std::vector<std::string> path, const Json& stamp,
                                       std::optional<Json> value) {
    if (!stamp.is_string()) return std::nullopt;
    const auto& text = stamp.get_ref<const std::string&>();
    if (!graph::HLC::parse(text)) return std::nullopt;
    // The text has to be written before the value is moved into the atom; as an argument of the
    // same call, it could be evaluated after the move.
    std::string canonical = atomCanonicalText(text, value);
    return GraphAtom(std::move(path), text, std::move(value), std::move(canonical));
}

// The deletion marker comes first; a type atom and field atoms older than it are left out,
// since the marker on the prefix path would prune them on any Willow store anyway.
std::vector<GraphAtom> nodeAtoms(const graph::GraphNode& node) {
    const Json& p = node.properties.json();
    const bool tombstoned = node.isTombstoned();
    // Lives as long as the function, so that prop can return a reference for a missing key; as it
    // is not a string, atomFromStamp makes no atom of it.
    const Json nullStamp;
    auto prop = [&](std::string_view key) -> const Json& {
        const Json* v = node.properties.find(key);
        return v ? *v : nullStamp;
    };

    std::vector<GraphAtom> atoms;
    std::optional<int64_t> markerTime;
    const Json* deleted = node.properties.find(graph::kDeletedStampKey);
    // A live node that still holds a deletion stamp yields its marker too. A tombstoned node
    // without one uses its node stamp, and a live node without one yields no marker.
    const Json& markerStamp =
        deleted ? *deleted : (tombstoned ? prop(graph::kNodeStampKey) : nullStamp);
    if (auto marker = atomFromStamp({"n", node.id}, markerStamp, std::nullopt)) {
        markerTime = marker->timeMicros();
        atoms.push_back(std::move(*marker));
    }
    auto notBeforeMarker = [&](const GraphAtom& a) {
        // Equal times are kept: with a marker at 100, an atom at 99 is dropped and one at 100
        // stays, since a tie needs the full entry order, which the merge applies.
        return !markerTime || a.timeMicros() >= *markerTime;
    };

    if (!tombstoned) {
        const auto typeStamp = graph::typeStampOf(p);
        const Json stamp = typeStamp ? Json(*typeStamp) : Json();
        auto type = atomFromStamp({"n", node.id, std::string(kTypeField)}, stamp,
                                  Json(std::string(graph::nodeTypeName(node.type))));
        if (type && notBeforeMarker(*type)) atoms.push_back(std::move(*type));
    }

    for (auto it = p.begin(); it != p.end(); ++it) {
        const std::string& key = it.key();
        std::optional<GraphAtom> atom;
        if (!graph::isUserField(key)) {
            const auto field = graph::stampedFieldName(key);
            if (!field) continue;
            const Json* held = node.properties.find(*field);
            // A field that still has a value gets its atom when the loop reaches the field's own
            // key; only a stamp whose field is gone or null becomes a removal atom.
            if (held && !held->is_null()) continue;
            atom = atomFromStamp({"n", node.id, std::string(*field)}, it.value(), std::nullopt);
        } else {
            if (it->is_null()) continue;
            // A field without its own stamp takes the node's, so raising the node stamp also makes
            // such fields look newer.
            const Json* own = node.properties.find(graph::stampKeyOf(key));
            atom = atomFromStamp({"n", node.id, key}, own ? *own : prop(graph::kNodeStampKey),
                                 it.value());
        }
        if (atom && notBeforeMarker(*atom)) atoms.push_back(std::move(*atom));
    }
    return atoms;
}

std::optional<GraphAtom> edgeAtom(const graph::GraphEdge& edge) {
    const Json* stamp = edge.properties.find(graph::kEdgeStampKey);
    if (!stamp) return std::nullopt;
    std::optional<Json> value;
    // A deleted edge yields an atom with a stamp and no value.
    if (!edge.isTombstoned()) {
        value = Json::object();
        (*value)["from"] = edge.from;
        (*value)["to"] = edge.to;
        (*value)["type"] = std::string(graph::edgeTypeName(edge.type));
    }
    return atomFromStamp({"e", edge.id}, *stamp, std::move(value));
}

std::optional<GraphAtom> parseTypedValue(const std::vector<std::string>& path,
                                         base::ByteView payload) {
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    try {
        // The reader refuses malformed UTF-8 inside strings and any byte above 0x7F outside
        // them, so a text that parses is strict UTF-8.
        Json parsed = parseJson(text);
        // Checked before parsed["t"] is read, because a non-const lookup would insert a missing
        // key.
        if (!fronts::isValidChangePayload(parsed)) return std::nullopt;
        std::optional<Json> value;
        if (auto v = parsed.find("v"); v != parsed.end()) value = std::move(*v);
        auto atom = atomFromStamp(path, parsed["t"], std::move(value));
        if (!atom || !fronts::isValidGraphChange(*atom)) return std::nullopt;
        // A payload of 1.0 parses, but is written back as 1 and so is refused; extra spaces or
        // keys in another order fail the same way.
        if (canonicalTextOf(*atom) != text) return std::nullopt;
        return atom;
    } catch (const FormatError&) {
    } catch (const ArgumentError&) {
    }
    // Text that does not parse and values the writer throws on end here, so the caller sees them
    // as it sees any other refused payload.
    return std::nullopt;
}

}  // namespace tambrel::sync
