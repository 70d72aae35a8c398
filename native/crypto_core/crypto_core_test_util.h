#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/coding.h"
#include "crypto_core/crypto_operation.h"

// Helpers shared by the tests of this module.
namespace tambrel::crypto_core::testing {

inline base::Bytes hex(std::string_view text) {
    base::Bytes out;
    if (!base::from_hex(text, out)) throw std::invalid_argument("bad hex literal in test");
    return out;
}

inline base::Bytes bytes_of(std::string_view text) { return base::to_bytes(text); }

// i mod 251 for i in [0, n): no period that lines up with chunks or blocks.
inline base::Bytes pattern(size_t n) {
    base::Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 251);
    return out;
}

inline base::Bytes concat(std::initializer_list<base::ByteView> parts) {
    base::Bytes out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Records of a u32 BE length and the bytes.
inline base::Bytes framed(std::initializer_list<base::ByteView> records) {
    base::Bytes out;
    for (auto r : records) {
        base::put_fixed32_be(out, static_cast<uint32_t>(r.size()));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// A seal or open command: the two lengths, associated data, nonce context, then the rest.
inline base::Bytes envelope_command(base::ByteView ad, base::ByteView context,
                                    base::ByteView rest) {
    base::Bytes out;
    base::put_fixed32_be(out, static_cast<uint32_t>(ad.size()));
    base::put_fixed32_be(out, static_cast<uint32_t>(context.size()));
    out.insert(out.end(), ad.begin(), ad.end());
    out.insert(out.end(), context.begin(), context.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

inline std::string error_text(const CryptoResult& r) { return r.ok() ? "<ok>" : r.error().text; }

inline base::Bytes value_of(const CryptoResult& r) {
    if (!r.ok()) throw std::runtime_error("unexpected error: " + r.error().text);
    return *r;
}

}  // namespace tambrel::crypto_core::testing
