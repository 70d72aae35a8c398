#include "base/unicode_space.h"

#include <cstdint>

namespace tambrel::base {

size_t unicode_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    if (p[0] == ' ' || (p[0] >= 0x09 && p[0] <= 0x0D)) return 1;
    if (text.size() >= 2 && p[0] == 0xC2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
    if (text.size() < 3) return 0;
    const uint32_t three = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    switch (three) {
        case 0xE19A80:  // U+1680
        case 0xE280A8:  // U+2028
        case 0xE280A9:  // U+2029
        case 0xE280AF:  // U+202F
        case 0xE2819F:  // U+205F
        case 0xE38080:  // U+3000
            return 3;
        default:
            break;
    }
    if (three >= 0xE28080 && three <= 0xE2808A) return 3;  // U+2000 to U+200A
    return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (const size_t n = unicode_space_length(text)) text.remove_prefix(n);
    // The end is found walking forward: UTF-8 cannot be read backwards without checking every
    // continuation byte, and a name or a line is short.
    size_t end = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (const size_t n = unicode_space_length(text.substr(i))) {
            i += n;
            continue;
        }
        // One character: its lead byte and the continuation bytes after it.
        ++i;
        while (i < text.size() && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
        end = i;
    }
    return text.substr(0, end);
}

}  // namespace tambrel::base
