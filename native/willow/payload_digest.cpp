/*
 * Builds a payload digest from exactly 32 bytes, refusing other lengths, and renders it as hex.
 */
#include "willow/payload_digest.h"

#include <algorithm>

#include "willow/codec_error.h"

namespace tambrel::willow {

base::Result<PayloadDigest> PayloadDigest::create(base::ByteView bytes) {
    if (bytes.size() != 32) {
        return argument_error("PayloadDigest must be 32 bytes (got " +
                              std::to_string(bytes.size()) + ")");
    }
    Id32 copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    return PayloadDigest(copy);
}

std::string PayloadDigest::toHex() const { return base::to_hex(m_bytes); }

std::string PayloadDigest::toString() const {
    // Sixteen digits show only the first 8 bytes, so different digests can share this text.
    return "PayloadDigest(" + toHex().substr(0, 16) + "\u2026)";
}

}  // namespace tambrel::willow
