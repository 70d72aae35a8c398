#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "crypto_core/crypto_operation.h"

namespace tambrel::crypto_core {

// One gzip member (RFC 1952) in and out. Stateless; any number of calls may run at once.

// The largest output gunzip produces when its caller names no limit.
inline constexpr uint64_t kDefaultGunzipLimit = uint64_t{256} << 20;

inline constexpr std::string_view kCorruptDeflateStream = "corrupt deflate stream";
inline constexpr std::string_view kIncompleteDeflateStream = "incomplete deflate stream";
inline constexpr std::string_view kInvalidGzipHeader = "invalid gzip header";
inline constexpr std::string_view kGzipHeaderFieldTooLong = "gzip header field too long";
inline constexpr std::string_view kGzipChecksumMismatch =
    "corrupt gzip stream does not have a matching checksum";
inline constexpr std::string_view kGzipUnexpectedEnd = "unexpected end of gzip stream";

// The fixed header 1F 8B 08 00 00 00 00 00 04 FF (no name, time 0, fastest, unknown system),
// the raw deflate stream at level 1, then CRC-32 and size modulo 2^32, little-endian.
[[nodiscard]] CryptoResult gzip_compress(base::ByteView data);

// Decodes the first gzip member of `data` (optional extra field, name and comment, header CRC),
// checks the trailer's CRC-32 and size, and fails with "decompressed data exceeds N bytes" as
// soon as the output would pass `limit` bytes, so a small bomb cannot exhaust memory.
// Requires: limit > 0.
[[nodiscard]] CryptoResult gzip_decompress(base::ByteView data, uint64_t limit);

}  // namespace tambrel::crypto_core
