/*
 * Parses hex colour text in a fixed order: drop a "#", trim, check the length, gather the digits,
 * then add alpha if none was given.
 */
#include "graph/color_hex.h"

#include <string>

namespace tambrel::graph {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

Argb colorFromHex(std::optional<std::string_view> text, Argb fallback) {
    if (!text || text->empty()) return fallback;
    std::string s(*text);
    const size_t hash = s.find('#');
    // Removed before trimming, so white space after a leading "#" is trimmed too; a second "#"
    // stays and gives the fallback.
    if (hash != std::string::npos) s.erase(hash, 1);
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    std::string_view digits(s.data() + b, e - b);
    if (digits.size() != 6 && digits.size() != 8) return fallback;
    uint32_t value = 0;
    for (char c : digits) {
        uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return fallback;
        }
        // At most eight digits of four bits each, so nothing is shifted out.
        value = (value << 4) | d;
    }
    // "9896AA" gathers to 0x009896AA and becomes 0xFF9896AA.
    if (digits.size() == 6) value |= 0xFF000000u;
    return value;
}

}  // namespace tambrel::graph
