#include "graph/text_order.h"

#include <cstdint>

namespace tambrel::graph {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the character starting at `pos`; a malformed sequence yields its first byte alone.
uint32_t decodeAt(std::string_view s, size_t pos) {
    const auto c0 = static_cast<unsigned char>(s[pos]);
    size_t len = 0;
    uint32_t cp = 0;
    if (c0 < 0x80) return c0;
    if ((c0 & 0xE0) == 0xC0) {
        len = 2;
        cp = c0 & 0x1F;
    } else if ((c0 & 0xF0) == 0xE0) {
        len = 3;
        cp = c0 & 0x0F;
    } else if ((c0 & 0xF8) == 0xF0) {
        len = 4;
        cp = c0 & 0x07;
    } else {
        return c0;
    }
    if (pos + len > s.size()) return c0;
    for (size_t i = 1; i < len; ++i) {
        const auto c = static_cast<unsigned char>(s[pos + i]);
        if (!isContinuation(c)) return c0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return cp;
}

// The first UTF-16 unit of a code point, and the second (0 when there is none).
void unitsOf(uint32_t cp, uint32_t& first, uint32_t& second) {
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
        const uint32_t v = cp - 0x10000;
        first = 0xD800 + (v >> 10);
        second = 0xDC00 + (v & 0x3FF);
    } else {
        first = cp;
        second = 0;
    }
}

}  // namespace

int compareText(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    if (i == n) {
        if (a.size() == b.size()) return 0;
        return a.size() < b.size() ? -1 : 1;
    }
    // Both texts agree up to i; step back to the start of the character that holds i. The bytes
    // before it are equal, so both characters start at the same place.
    size_t start = i;
    while (start > 0 && isContinuation(static_cast<unsigned char>(a[start])) &&
           isContinuation(static_cast<unsigned char>(b[start]))) {
        --start;
    }
    const uint32_t ca = decodeAt(a, start);
    const uint32_t cb = decodeAt(b, start);
    if (ca == cb) {
        // Malformed sequences that decode alike: fall back to the bytes themselves.
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
    uint32_t a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    unitsOf(ca, a1, a2);
    unitsOf(cb, b1, b2);
    if (a1 != b1) return a1 < b1 ? -1 : 1;
    if (a2 != b2) return a2 < b2 ? -1 : 1;
    return 0;
}

}  // namespace tambrel::graph
