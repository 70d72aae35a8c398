/*
 * Parses a colour text in two passes: strip every "#", then fold the remaining digits into one
 * number.
 */
#include "widgets/pk_color.h"

#include <string>

namespace tambrel::widgets {

std::optional<shell::Argb> pluralKitColor(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c != '#') digits += c;
    }
    if (digits.size() != 6) return std::nullopt;
    uint32_t rgb = 0;
    for (const char c : digits) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // Earlier digits move up four bits, so "#FF8000" ends as 0xFF8000; six digits fill 24 bits
        // at most.
        rgb = (rgb << 4) | static_cast<uint32_t>(v);
    }
    return shell::opaque(rgb);
}

}  // namespace tambrel::widgets
