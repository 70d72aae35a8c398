/*
 * Measures UTF-8 text in UTF-16 units and trims ASCII whitespace into a new string.
 */
#include "core/text.h"

namespace tambrel {

size_t utf16Length(std::string_view utf8) {
    size_t units = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start
        // one, such as a stray continuation byte.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
        bool valid = len > 0 && i + len <= utf8.size();
        for (size_t k = 1; valid && k < len; ++k) {
            valid = (static_cast<unsigned char>(utf8[i + k]) & 0xc0) == 0x80;
        }
        if (!valid) {
            ++units;
            ++i;
            continue;
        }
        // A four-byte sequence needs a surrogate pair: a 4-byte emoji counts 2, the 2-byte "é"
        // counts 1.
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

std::string trimmedAscii(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace tambrel
