/*
 * Turns graph members and a system description into the projection document and its JSON text.
 * buildProjectionDocument filters the members and maps the rest through
 * ProjectionMember::fromMember, which applies the text, URL and colour rules; the revision is
 * filled in later, before the text is taken. The text rules rest on decodeAt and trimUnicode,
 * which step through UTF-8 and do not fail on malformed bytes. Members and systems can be written
 * in two ways, as a Json value or straight into a string, and both must keep the same keys in the
 * same order.
 */
#include "sharing/projection_document.h"

#include <QtCore/QString>
#include <array>
#include <cstdio>
#include <ctime>

#include "core/errors.h"
#include "graph/member.h"
#include "willow/willow_path.h"

namespace tambrel::sharing {
namespace {

// Decodes one UTF-8 sequence at `i`; a malformed byte decodes as itself and counts one byte.
char32_t decodeAt(std::string_view text, size_t i, size_t& length) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    // True when `count` bytes follow and each has the form 10xxxxxx. The bounds test comes first,
    // so a sequence cut off by the end of the text is not read past it.
    auto continuation = [&](size_t count) -> bool {
        for (size_t k = 1; k <= count; ++k) {
            if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) return false;
        }
        return true;
    };
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    // A lead byte 110xxxxx gives five bits and its follower six: C3 A9 becomes 0x03 << 6 | 0x29,
    // which is 0xE9. The longer forms below work the same way.
    if ((b0 & 0xE0) == 0xC0 && continuation(1)) {
        length = 2;
        return (char32_t(b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    }
    if ((b0 & 0xF0) == 0xE0 && continuation(2)) {
        length = 3;
        return (char32_t(b0 & 0x0F) << 12) | (char32_t(byte(i + 1) & 0x3F) << 6) |
               (byte(i + 2) & 0x3F);
    }
    if ((b0 & 0xF8) == 0xF0 && continuation(3)) {
        length = 4;
        return (char32_t(b0 & 0x07) << 18) | (char32_t(byte(i + 1) & 0x3F) << 12) |
               (char32_t(byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
    }
    length = 1;
    return b0;
}

// The white space a trim removes: what Unicode calls white space, and the byte-order mark.
bool isTrimmedSpace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The start of the last code point that begins before `end`.
size_t previousStart(std::string_view text, size_t end) {
    // `end` must be above zero. At most three steps back are needed, since a sequence has at most
    // four bytes.
    size_t i = end - 1;
    size_t steps = 0;
    while (i > 0 && steps < 3 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        --i;
        ++steps;
    }
    size_t length = 0;
    (void)decodeAt(text, i, length);
    // Accept the lead only if its sequence stops exactly at `end`; otherwise the last byte stands
    // alone. Either way the result is below `end`, so the trim loop always moves on and finishes.
    return i + length == end ? i : end - 1;
}

// Returns a view into `text`, so the caller's buffer must outlive the result. For all-blank text
// `start` reaches the size and the second loop does not run.
std::string_view trimUnicode(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t length = 0;
        if (!isTrimmedSpace(decodeAt(text, start, length))) break;
        start += length;
    }
    size_t end = text.size();
    while (end > start) {
        const size_t at = previousStart(text, end);
        size_t length = 0;
        if (!isTrimmedSpace(decodeAt(text, at, length))) break;
        end = at;
    }
    return text.substr(start, end - start);
}

bool isSchemeStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSchemeChar(char c) {
    return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

void appendOptional(Json& out, const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
}

// The key is not escaped, so pass only literals that need no escaping.
void appendKey(std::string& out, std::string_view key) {
    out.push_back('"');
    out.append(key);
    out.append("\":");
}

// Writes its own leading comma, so it can only follow a field already in the object. An absent
// value writes nothing, comma included.
void appendOptionalText(std::string& out, std::string_view key,
                        const std::optional<std::string>& value) {
    if (!value) return;
    out.push_back(',');
    appendKey(out, key);
    appendJsonString(out, *value);
}

void appendBool(std::string& out, std::string_view key, bool value) {
    out.push_back(',');
    appendKey(out, key);
    out.append(value ? "true" : "false");
}

}  // namespace

std::vector<std::string> defaultProjectionPath() {
    return {std::string(kProjectionPathRoot), "projection", "discord", "v1"};
}

// Copies stretches of plain bytes in one go and breaks only at a quote, a backslash or a control
// byte below 0x20. Bytes from 0x7F up pass through as they are, so the output is UTF-8 as long as
// the input is.
void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default:
                // The remaining control bytes take the six-character form: 0x1F ends in the digits
                // 1 and f.
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
}

std::optional<std::string> cutProjectionText(std::string_view text, size_t limit) {
    const std::string_view trimmed = trimUnicode(text);
    if (trimmed.empty()) return std::nullopt;
    // A UTF-8 text never has more UTF-16 code units than bytes.
    if (trimmed.size() <= limit) return std::string(trimmed);
    // Past the shortcut the byte count says too little: 60 two-byte letters are 120 bytes but only
    // 60 units, and fit a limit of 100 whole.
    size_t units = 0;
    size_t i = 0;
    while (i < trimmed.size()) {
        size_t length = 0;
        const char32_t c = decodeAt(trimmed, i, length);
        // Code points from 0x10000 need a surrogate pair in UTF-16. With 99 units used and a limit
        // of 100, such a character would make 101, so the loop stops before it.
        const size_t width = (c >= 0x10000 && length == 4) ? 2 : 1;
        if (units + width > limit) break;
        units += width;
        i += length;
    }
    return std::string(trimmed.substr(0, i));
}

// Checks the shape by hand and returns the trimmed text in its original letter case; only a copy
// of the scheme is lowered for the comparison.
std::optional<std::string> projectionWebUrl(std::string_view text) {
    const std::string_view trimmed = trimUnicode(text);
    if (trimmed.empty() || !isSchemeStart(trimmed[0])) return std::nullopt;
    // Scans to the first character that cannot be in a scheme, which must then be a colon:
    // "img.example/a.png" stops at the slash and is refused.
    size_t colon = 1;
    while (colon < trimmed.size() && isSchemeChar(trimmed[colon])) ++colon;
    if (colon >= trimmed.size() || trimmed[colon] != ':') return std::nullopt;
    std::string scheme(trimmed.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const std::string_view rest = trimmed.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    const std::string_view afterSlashes = rest.substr(2);
    const size_t authorityEnd = afterSlashes.find_first_of("/?#");
    const std::string_view authority = afterSlashes.substr(0, authorityEnd);
    if (authority.empty()) return std::nullopt;
    // Blanks and control characters have no place in a URI.
    for (const char c : trimmed) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return std::nullopt;
    }
    return std::string(trimmed);
}

std::string projectionColor(uint32_t argb) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "#";
    // Starting at bit 16 leaves out alpha: 0x8012AB34 gives "#12ab34".
    for (const int shift : {16, 8, 0}) {
        const unsigned component = (argb >> shift) & 0xFF;
        out.push_back(kHex[component >> 4]);
        out.push_back(kHex[component & 0xF]);
    }
    return out;
}

std::string projectionTimestamp(int64_t micros) {
    int64_t seconds = micros / 1'000'000;
    int64_t fraction = micros % 1'000'000;
    // Division truncates towards zero, so a time before 1970 needs a borrow: -1 gives fraction
    // 999999 and second -1, written as 1969-12-31T23:59:59.999999Z.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::array<char, 64> buffer{};
    // A fraction of 6007 splits into 6 and 7; zero padding then makes them 006 and 007, giving
    // ".006007".
    const int millis = static_cast<int>(fraction / 1000);
    const int rest = static_cast<int>(fraction % 1000);
    if (rest == 0) {
        std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                      utc.tm_sec, millis);
    } else {
        std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03d%03dZ",
                      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                      utc.tm_sec, millis, rest);
    }
    return buffer.data();
}

base::Bytes projectionNonceContext(const willow::WillowPath& encryptedPath) {
    const std::string joined = encryptedPath.textKey();
    // Copied by range, so the NUL separators stay in the result.
    return base::Bytes(joined.begin(), joined.end());
}

// ---- Members ---------------------------------------------------------------------------------

ProjectionMember ProjectionMember::fromMember(const graph::Member& member) {
    ProjectionMember out;
    out.id = member.id;
    // cutProjectionText yields none for blank text, so a display name of spaces falls through to
    // the name just as a missing one does. The id, as last resort, is taken unchanged.
    std::optional<std::string> shown;
    if (member.displayName) shown = cutProjectionText(*member.displayName, kProjectionNameLimit);
    if (!shown) shown = cutProjectionText(member.name, kProjectionNameLimit);
    out.displayName = shown ? std::move(*shown) : member.id;
    if (member.pronouns) out.pronouns = cutProjectionText(*member.pronouns, kProjectionNameLimit);
    if (member.avatarUrl) out.avatarUrl = projectionWebUrl(*member.avatarUrl);
    if (member.webhookAvatarUrl) out.webhookAvatarUrl = projectionWebUrl(*member.webhookAvatarUrl);
    if (member.bannerUrl) out.bannerUrl = projectionWebUrl(*member.bannerUrl);
    // The flag decides, not the value: with it set, a colour of 0 is written as "#000000".
    if (member.hasColor) out.color = projectionColor(member.color);
    if (member.desc) out.description = cutProjectionText(*member.desc, kProjectionDescriptionLimit);
    for (const graph::ProxyTag& tag : member.proxyTags) {
        // A tag counts when either side has text. Kept tags are copied without trimming, so the
        // space in " -a" survives, as does an empty side beside a filled one.
        const bool hasPrefix = tag.prefix && !tag.prefix->empty();
        const bool hasSuffix = tag.suffix && !tag.suffix->empty();
        if (!hasPrefix && !hasSuffix) continue;
        out.proxyTags.push_back({tag.prefix, tag.suffix});
    }
    out.keepProxy = member.keepProxy;
    out.tts = member.tts;
    // Unset means on, while a stored false stays false.
    out.autoproxyEnabled = member.autoproxyEnabled.value_or(true);
    return out;
}

// Must match appendJsonText in keys, order and omissions; a key added to one has to be added to
// the other.
Json ProjectionMember::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["displayName"] = displayName;
    appendOptional(out, "pronouns", pronouns);
    appendOptional(out, "avatarUrl", avatarUrl);
    appendOptional(out, "webhookAvatarUrl", webhookAvatarUrl);
    appendOptional(out, "bannerUrl", bannerUrl);
    appendOptional(out, "color", color);
    appendOptional(out, "description", description);
    Json tags = Json::array();
    for (const ProjectionProxyTag& tag : proxyTags) {
        Json t = Json::object();
        appendOptional(t, "prefix", tag.prefix);
        appendOptional(t, "suffix", tag.suffix);
        tags.push_back(std::move(t));
    }
    out["proxyTags"] = std::move(tags);
    out["keepProxy"] = keepProxy;
    out["tts"] = tts;
    out["autoproxyEnabled"] = autoproxyEnabled;
    return out;
}

void ProjectionMember::appendJsonText(std::string& out) const {
    out.append("{\"id\":");
    appendJsonString(out, id);
    out.push_back(',');
    appendKey(out, "displayName");
    appendJsonString(out, displayName);
    appendOptionalText(out, "pronouns", pronouns);
    appendOptionalText(out, "avatarUrl", avatarUrl);
    appendOptionalText(out, "webhookAvatarUrl", webhookAvatarUrl);
    appendOptionalText(out, "bannerUrl", bannerUrl);
    appendOptionalText(out, "color", color);
    appendOptionalText(out, "description", description);
    out.append(",\"proxyTags\":[");
    bool first = true;
    for (const ProjectionProxyTag& tag : proxyTags) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('{');
        if (tag.prefix) {
            appendKey(out, "prefix");
            appendJsonString(out, *tag.prefix);
        }
        if (tag.suffix) {
            // A comma is due only when a prefix was written: a suffix-only tag must not start with
            // one.
            if (tag.prefix) out.push_back(',');
            appendKey(out, "suffix");
            appendJsonString(out, *tag.suffix);
        }
        out.push_back('}');
    }
    out.push_back(']');
    appendBool(out, "keepProxy", keepProxy);
    appendBool(out, "tts", tts);
    appendBool(out, "autoproxyEnabled", autoproxyEnabled);
    out.push_back('}');
}

Json ProjectionSystem::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["ownerDiscordUserId"] = ownerDiscordUserId;
    out["displayName"] = displayName;
    return out;
}

// All three fields are written even when empty, in the order toJson uses.
void ProjectionSystem::appendJsonText(std::string& out) const {
    out.append("{\"id\":");
    appendJsonString(out, id);
    out.append(",\"ownerDiscordUserId\":");
    appendJsonString(out, ownerDiscordUserId);
    out.append(",\"displayName\":");
    appendJsonString(out, displayName);
    out.push_back('}');
}

// The revision goes out as text, just as it stands. It is not checked here, so
// checkProjectionRevision is a separate step for the caller.
Json ProjectionDocument::toJson() const {
    Json out = Json::object();
    out["schemaVersion"] = kProjectionSchemaVersion;
    out["revision"] = revision;
    out["generatedAt"] = projectionTimestamp(generatedAtMicros);
    out["system"] = system.toJson();
    Json list = Json::array();
    for (const ProjectionMember& member : members) list.push_back(member.toJson());
    out["members"] = std::move(list);
    return out;
}

std::string ProjectionDocument::toJsonText() const {
    // Texts that are not UTF-8 (a damaged record) go out with replacement characters rather
    // than failing the whole publish.
    return toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool isProjectedMember(const graph::Member& member) {
    return !member.isTemplate && member.kind != graph::MemberKind::CustomFront;
}

ProjectionDocument buildProjectionDocument(int64_t generatedAtMicros,
                                           const std::vector<graph::Member>& members,
                                           ProjectionSystem system) {
    ProjectionDocument out;
    out.generatedAtMicros = generatedAtMicros;
    out.system = std::move(system);
    out.members.reserve(members.size());
    for (const graph::Member& member : members) {
        if (isProjectedMember(member)) out.members.push_back(ProjectionMember::fromMember(member));
    }
    return out;
}

void checkProjectionRevision(const std::string& revision) {
    // The emptiness test must come before revision[0]. Requiring 1 to 9 there rules out "0" and
    // "01" as well as signs.
    bool ok =
        !revision.empty() && revision.size() <= 19 && revision[0] >= '1' && revision[0] <= '9';
    for (const char c : revision) ok = ok && c >= '0' && c <= '9';
    if (!ok) {
        throw StateError(QStringLiteral("projection revision %1 is outside the wire contract "
                                        "(positive, at most 19 digits)")
                             .arg(QString::fromStdString(revision)));
    }
}

}  // namespace tambrel::sharing
