#pragma once

#include <string_view>

// The entry log "store.ndjson": UTF-8 text, one record per line, each line one JSON object
// followed by a line feed. Lines are only ever appended.
//
// A record as the writer emits it, compact, keys in this order:
//   {"ns":[32 bytes],"ss":[32 bytes],"path":[[bytes],…],"timestamp":u64,"payload_length":u64,
//    "payload_digest":[32 bytes],"auth_token":[64 bytes],"payload":[bytes],
//    "capability":[bytes],"crc32c":u32}
// Every byte is a decimal number 0 to 255 (no sign, no leading zeros); the empty path is [] and
// an empty component [].
//
// "capability" is the encoded write capability the entry was put under; it is written only when
// the store knows it. Lines from before the store kept it have no such key, and their entries
// carry no capability (readers of the store then fall back to a capability of their own).
//
// "crc32c" is the CRC-32C (Castagnoli) of the line's bytes from its opening brace up to, not
// including, the comma before "crc32c". It lets replay tell a damaged line from a good one; a
// reader that does not know the key skips it, as it skips every key it does not know, so the
// first eight keys keep their meaning for every reader. Lines without it (written before it
// existed) are read as they stand.
//
// The reader also accepts the keys in any order with JSON white space, unknown keys (read and
// ignored), "auth_token" missing or null, "capability" missing, and, instead of the object, an
// array of the first eight values in table order (which has no capability). It rejects
// duplicate keys, missing keys (other than "auth_token" and "capability"), ids and digests of
// other than 32 bytes, numbers that do not fit, and anything after the value.

namespace tambrel::willow_store::log_format {

inline constexpr std::string_view kFileName = "store.ndjson";

inline constexpr std::string_view kNamespace = "ns";
inline constexpr std::string_view kSubspace = "ss";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kTimestamp = "timestamp";
inline constexpr std::string_view kPayloadLength = "payload_length";
inline constexpr std::string_view kPayloadDigest = "payload_digest";
inline constexpr std::string_view kAuthToken = "auth_token";
inline constexpr std::string_view kPayload = "payload";
inline constexpr std::string_view kCapability = "capability";
inline constexpr std::string_view kChecksum = "crc32c";

// What precedes the checksum value in a written line.
inline constexpr std::string_view kChecksumMarker = ",\"crc32c\":";
// How every written line begins; replay looks for it to find records glued into one line.
inline constexpr std::string_view kRecordStart = "{\"ns\":[";

// The suffix of a log set aside because it held bytes that are not UTF-8, followed by 1, 2, ….
inline constexpr std::string_view kSetAsideSuffix = ".corrupt-";

inline constexpr size_t kTokenLength = 64;

}  // namespace tambrel::willow_store::log_format
