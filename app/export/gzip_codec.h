#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tambrel::exporting {

// The most bytes gunzip() hands back; a stream that inflates to more is refused.
inline constexpr size_t kMaxGunzipBytes = size_t{1} << 30;

// gzip (RFC 1952) of `bytes`: deflate at `level`, 15-bit window, memory level 8, default
// strategy, standard header. Pure: safe on any thread.
[[nodiscard]] std::string gzipBytes(std::string_view bytes, int level = 6);

// The bytes of one gzip stream. Throws FormatError for a stream that is not gzip, is cut short
// or inflates to more than maxBytes.
[[nodiscard]] std::string gunzipBytes(std::string_view gzip, size_t maxBytes = kMaxGunzipBytes);

// Raw deflate (no header), as ZIP entries carry it, and its inverse with a known output size.
[[nodiscard]] std::string deflateRaw(std::string_view bytes, int level = 6);
[[nodiscard]] std::string inflateRaw(std::string_view deflated, size_t expectedBytes);

// The CRC-32 of ZIP and gzip.
[[nodiscard]] uint32_t crc32Of(std::string_view bytes);

}  // namespace tambrel::exporting
