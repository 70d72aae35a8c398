/*
 * Computes a CRC-32C eight bytes per step, using tables built at compile time, then takes the last
 * zero to seven bytes singly through the first table.
 */
#include "willow_store/crc32c.h"

#include <array>

namespace tambrel::willow_store {

namespace {

// Eight tables for slicing-by-8: table[k][b] is the CRC of byte b followed by k zero bytes.
struct Tables {
    std::array<std::array<uint32_t, 256>, 8> t{};
    constexpr Tables() {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[0][b] = c;
        }
        for (uint32_t b = 0; b < 256; ++b) {
            // Runs one more zero byte through the entry of table k - 1, so table 0 must be
            // complete first.
            for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
        }
    }
};

constexpr Tables kTables;

}  // namespace

uint32_t crc32c(std::string_view data) {
    const auto& t = kTables.t;
    uint32_t crc = 0xFFFFFFFFu;
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    while (n >= 8) {
        // Shifts fix the byte order, so the result is the same on any host and p needs no
        // alignment.
        const uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                   uint32_t(p[3]) << 24);
        // p[0] has seven bytes after it in the block, hence table 7; p[7] has none, hence table 0.
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    // Empty input skips both loops and gives 0.
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace tambrel::willow_store
