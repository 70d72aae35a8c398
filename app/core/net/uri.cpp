/*
 * Splits URI text into raw parts and converts between raw and percent-encoded text. Uri::parse
 * checks the characters and escapes of the whole text first, then takes the fragment and query off
 * the end and the scheme and authority off the front; what remains is the path. Decoding comes
 * later and after splitting, in pathSegments and parseQuery, so an escaped separator stays inside
 * its segment or value.
 */
#include "core/net/uri.h"

#include <cctype>

namespace tambrel {

namespace {

// The cast matters here and in the helpers below: the <cctype> functions are undefined for
// negative values, which a plain char above 0x7f can have.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a character that isHex accepts; anything else falls through to the last line and gives a
// meaningless number.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Blanks, control characters and bytes that RFC 3986 never allows unescaped. Non-ASCII bytes
// (UTF-8 of an IRI) are let through: links typed by people carry them.
bool isRefused(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return true;
    switch (c) {
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
            return true;
        default:
            return false;
    }
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two characters must follow the "%": in "%4" i + 2 equals the size, so the escape is
            // malformed, while "%41" passes.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
                return std::nullopt;
            }
            // For "%41" this is 4 * 16 + 1 = 65, "A". The result is not scanned again, so "%2541"
            // becomes "%41" and not "A".
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The bound keeps bytes of 0x80 and above escaped even if the current locale counts some
        // of them as letters.
        if (std::isalnum(c) != 0 && c < 0x80) {
            out.push_back(ch);
        } else if (c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // The high half of the byte comes first: "/" is 0x2f and becomes "%2F".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // The last round sets `end` to the size and `start` one past it, which ends the loop. An empty
    // query runs a single round with an empty pair and gives no entries.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        if (!pair.empty()) {
            // The first "=" separates, so "a=b=c" gives the name "a" and the value "b=c". Without
            // one, substr(0, npos) takes the whole pair as the name.
            const size_t eq = pair.find('=');
            auto name = percentDecode(pair.substr(0, eq), true);
            auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                                      : percentDecode(pair.substr(eq + 1), true);
            if (name && value) out.emplace_back(std::move(*name), std::move(*value));
        }
        start = end + 1;
    }
    return out;
}

std::optional<Uri> Uri::parse(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isRefused(c)) return std::nullopt;
        // Checking every escape here is what lets pathSegments decode a parsed path without a
        // failure case.
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) {
            return std::nullopt;
        }
    }

    Uri uri;
    std::string_view rest = text;

    // Fragment and query come off the end first: "#" ends everything, "?" ends the path.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        uri.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    // The fragment is already gone, so in "/a#b?c" the "?" belongs to the fragment and no query is
    // set.
    if (const size_t q = rest.find('?'); q != std::string_view::npos) {
        uri.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    // A scheme is letters first, then scheme characters, up to a ":" that comes before any "/".
    const size_t colon = rest.find(':');
    const size_t slash = rest.find('/');
    // In "/a:b" the slash comes first, so the colon is part of the path; ":x" has an empty scheme
    // and is refused.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        const std::string_view scheme = rest.substr(0, colon);
        if (scheme.empty() || std::isalpha(static_cast<unsigned char>(scheme[0])) == 0) {
            return std::nullopt;
        }
        for (const char c : scheme) {
            if (!isSchemeChar(c)) return std::nullopt;
        }
        uri.scheme = lower(scheme);
        rest = rest.substr(colon + 1);
    }

    if (rest.substr(0, 2) == "//") {
        uri.hasAuthority = true;
        rest = rest.substr(2);
        const size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // The last "@" separates: "//a@b@c" gives the user info "a@b" and the host "c".
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
            uri.hasUserInfo = true;
            uri.userInfo = std::string(authority.substr(0, at));
            authority = authority.substr(at + 1);
        }
        std::string_view host = authority;
        // Bracketed hosts are handled first because their address holds colons itself. "[::1]:80"
        // gives the host "[::1]", brackets kept, and the port "80".
        if (!host.empty() && host.front() == '[') {
            const size_t close = host.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            const std::string_view after = host.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                uri.port = std::string(after.substr(1));
            }
            host = host.substr(0, close + 1);
        } else if (const size_t pc = host.rfind(':'); pc != std::string_view::npos) {
            uri.port = std::string(host.substr(pc + 1));
            host = host.substr(0, pc);
        }
        // Digits are the sole demand: an empty port, as in "//host:", passes, and the numeric
        // range is left to the caller.
        for (const char c : uri.port) {
            if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
        }
        uri.host = lower(host);
    }
    uri.path = std::string(rest);
    return uri;
}

std::vector<std::string> Uri::pathSegments() const {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // Adjacent or trailing slashes give no segment, so "/a//b/" yields "a" and "b". Since the
        // split precedes decoding, "/members/m%2F1" yields "members" and "m/1".
        if (end > start) {
            // parse() refused malformed escapes, so decoding cannot fail here.
            out.push_back(percentDecode(std::string_view(path).substr(start, end - start))
                              .value_or(std::string()));
        }
        start = end + 1;
    }
    return out;
}

}  // namespace tambrel
