#include "import/import_values.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/text.h"
#include "graph/graph_node.h"

namespace tambrel::importing {

namespace {

// Counted in code points, since firstCharacters does the cutting.
constexpr size_t kSlugLength = 24;
constexpr size_t kHexIdLength = 32;

// The result refers into the record or to the static null, so the record must outlive its use.
const Json& valueAt(const Json& record, std::string_view key) {
    static const Json kNull;
    if (!record.is_object()) return kNull;
    const auto it = record.find(key);
    return it == record.end() ? kNull : *it;
}

}  // namespace

// 2.9 gives 2 and -2.9 gives -2; " +7 " gives 7, while "7.5", "12a" and true give none.
std::optional<int64_t> coerceInt(const Json& value) {
    if (value.is_number_integer()) {
        // An unsigned value above INT64_MAX would turn negative in the conversion below, so it is
        // refused first.
        if (value.is_number_unsigned() &&
            value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        // Truncating keeps NaN and infinities as they are, and the finite test then catches them.
        // The range must be checked before the cast, which is undefined for values outside int64.
        const double d = std::trunc(value.get<double>());
        // 2^63 is exact in a double; anything from there on is outside int64.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<int64_t>(d);
    }
    if (value.is_string()) {
        std::string text = trimmedAscii(value.get_ref<const std::string&>());
        std::string_view digits = text;
        // std::from_chars takes a leading minus but no plus, so the plus is removed by hand.
        const bool plus = !digits.empty() && digits.front() == '+';
        if (plus) digits.remove_prefix(1);
        if (digits.empty()) return std::nullopt;
        // Without this, "+-5" would lose its plus and read as -5.
        if (plus && !std::isdigit(static_cast<unsigned char>(digits.front()))) return std::nullopt;
        int64_t out = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        // Overflow shows up in ec; text left over after the number shows up as an end short of the
        // last character.
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::string slugFirstWord(std::string_view text) {
    const QStringList words =
        toQString(text).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return "-";
    // Lower-cased before cutting, so the limit holds for the text returned.
    return firstCharacters(toUtf8(words.front().toLower()), kSlugLength);
}

std::string firstCharacters(std::string_view text, size_t count) {
    size_t at = 0;
    // The cut falls between sequences: with a count of 1, "é1" gives both bytes of "é". A count
    // beyond the text returns all of it.
    for (size_t characters = 0; at < text.size() && characters < count; ++characters) {
        // Step over one UTF-8 sequence: its lead byte and the continuation bytes after it.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return std::string(text.substr(0, at));
}

std::optional<std::string_view> integrationKeyForProvenance(graph::AtomProvenance source) {
    using graph::AtomProvenance;
    switch (source) {
        case AtomProvenance::PkApi:
        case AtomProvenance::PkExport:
            return "pluralkit";
        case AtomProvenance::SpApi:
        case AtomProvenance::SpExport:
            return "simplyplural";
        case AtomProvenance::FlorApi:
            return "florality";
        case AtomProvenance::AmpersandExport:
            return "ampersand";
        default:
            return std::nullopt;
    }
}

bool spFieldDefinitionWanted(std::string_view sourceId, std::string_view trimmedName,
                             const std::set<std::string, std::less<>>& usedIds) {
    // Comes first, so that a definition in use is kept even with an empty or id-like name.
    if (usedIds.contains(sourceId)) return true;
    if (trimmedName.empty()) return false;
    size_t hexDigits = 0;
    bool onlyHex = true;
    for (const char c : trimmedName) {
        // White space is skipped, so an id written in groups still counts as one.
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            onlyHex = false;
            break;
        }
        ++hexDigits;
    }
    // Both conditions are needed: "decade" is all hex digits, but its 6 are too few to be an id,
    // so it is wanted.
    return !(onlyHex && hexDigits >= kHexIdLength);
}

std::string spAvatarUrl(const Json& record, std::string_view avatarBaseUrl) {
    std::string url = textOr(record, "avatarUrl");
    if (!url.empty()) return url;
    const std::string uuid = textOr(record, "avatarUuid");
    if (uuid.empty()) return "";
    return std::string(avatarBaseUrl) + "/" + uuid;
}

// Works out HSL saturation and hue. Red 255, green 128, blue 0 has saturation 1 and a hue of about
// 30.1, which gives "★".
std::string defaultTagSymbol(std::string_view colorText) {
    const graph::Argb argb = graph::colorFromHex(colorText);
    const double r = ((argb >> 16) & 0xFF) / 255.0;
    const double g = ((argb >> 8) & 0xFF) / 255.0;
    const double b = (argb & 0xFF) / 255.0;
    const double maxC = std::max({r, g, b});
    const double minC = std::min({r, g, b});
    const double delta = maxC - minC;
    const double lightness = (maxC + minC) / 2;
    // Greys have a delta of 0; for black and white the divisor would be 0 as well. They return on
    // the next line, so the hue divisions never see a delta of 0.
    const double saturation = delta == 0 ? 0.0 : delta / (1 - std::fabs(2 * lightness - 1));
    if (saturation < 0.15) return "◇";
    double hue = 0;
    if (maxC == r) {
        // std::fmod keeps the sign, so a red with more blue than green comes out negative until
        // 360 is added below: 255, 0, 128 goes from about -30.1 to 329.9.
        hue = 60 * std::fmod((g - b) / delta, 6.0);
    } else if (maxC == g) {
        hue = 60 * ((b - r) / delta + 2);
    } else {
        hue = 60 * ((r - g) / delta + 4);
    }
    if (hue < 0) hue += 360;
    if (hue < 30) return "♦";
    if (hue < 75) return "★";
    if (hue < 150) return "♣";
    if (hue < 200) return "◆";
    if (hue < 270) return "♠";
    if (hue < 330) return "♥";
    return "♦";
}

std::string rgbHexText(graph::Argb color) {
    // Room for "#", six digits and the closing null; the mask on the colour keeps it to six
    // digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(color & 0xFFFFFF));
    return text;
}

// A reserved key goes with everything under it: {"a": {"__vv": 1, "b": 2}} becomes {"a": {"b":
// 2}}. Objects are rebuilt, arrays keep their length and order, and other values pass through
// unchanged.
Json withoutReservedKeys(Json value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto& [key, item] : value.items()) {
            if (!graph::isUserField(key)) continue;
            out[key] = withoutReservedKeys(std::move(item));
        }
        return out;
    }
    if (value.is_array()) {
        for (Json& item : value) item = withoutReservedKeys(std::move(item));
    }
    return value;
}

// An empty text counts as present here; textOr makes it indistinguishable from a missing one.
std::optional<std::string> textAt(const Json& record, std::string_view key) {
    const Json& v = valueAt(record, key);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::string textOr(const Json& record, std::string_view key) {
    return textAt(record, key).value_or(std::string());
}

// Only a real JSON truth value counts: 1 or "true" gives the fallback.
bool boolOr(const Json& record, std::string_view key, bool fallback) {
    const Json& v = valueAt(record, key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

std::optional<int64_t> intAt(const Json& record, std::string_view key) {
    return coerceInt(valueAt(record, key));
}

std::string nameForUnnamed(std::string_view sourceId) {
    return "Unnamed (" + std::string(sourceId) + ")";
}

// Trimmed as a QString, so Unicode spaces such as the no-break space count as blank too.
bool isBlankName(std::string_view name) { return toQString(name).trimmed().isEmpty(); }

}  // namespace tambrel::importing
