#pragma once

#include <compare>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "willow/willow_types.h"

namespace tambrel::willow {

// The 32-byte WILLIAM3 digest of an entry's payload. An immutable value.
class PayloadDigest {
public:
    PayloadDigest() = default;  // 32 zero bytes
    explicit PayloadDigest(const Id32& bytes) : m_bytes(bytes) {}

    // Copies the bytes; fails with an argument error "PayloadDigest must be 32 bytes (got N)".
    [[nodiscard]] static base::Result<PayloadDigest> create(base::ByteView bytes);

    [[nodiscard]] const Id32& bytes() const { return m_bytes; }
    // 64 lower-case hex digits.
    [[nodiscard]] std::string toHex() const;
    // "PayloadDigest(" + the first 16 hex digits + "…)".
    [[nodiscard]] std::string toString() const;

    // The first differing byte decides, unsigned.
    friend bool operator==(const PayloadDigest&, const PayloadDigest&) = default;
    friend std::strong_ordering operator<=>(const PayloadDigest&, const PayloadDigest&) = default;

private:
    Id32 m_bytes{};
};

}  // namespace tambrel::willow
