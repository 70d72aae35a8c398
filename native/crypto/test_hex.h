#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tambrel::crypto::testing {

// Hex text to bytes for known-answer tables; a malformed literal is a bug in the test itself.
inline base::Bytes hex(std::string_view text) {
    base::Bytes out;
    if (!base::from_hex(text, out)) throw std::invalid_argument("bad hex literal in test");
    return out;
}

template <size_t N>
std::string hex_of(const std::array<uint8_t, N>& bytes) {
    return base::to_hex(bytes);
}
inline std::string hex_of(base::ByteView bytes) { return base::to_hex(bytes); }

inline base::Bytes repeated(uint8_t value, size_t count) { return base::Bytes(count, value); }

inline base::Bytes range(unsigned from, unsigned to) {
    base::Bytes out;
    for (unsigned b = from; b < to; ++b) out.push_back(static_cast<uint8_t>(b));
    return out;
}

}  // namespace tambrel::crypto::testing
