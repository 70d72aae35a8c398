#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "willow/willow_path.h"

namespace tambrel::willow {

// Encoders of the Willow byte formats. Two families:
//  - the VarU64 family (VarU64 integers, VarU64 paths, entry wire bytes) used by WTP messages;
//  - the compact family (CompactU64 integers, compact, relative and suffix paths, the compact
//    entry) used by Drop files, dripdrop frames and capabilities.
// Every layout is normative byte for byte. The decoders are on ByteReader.
//
// All functions are pure and thread-safe.

// A CompactU64 value split into its tag (2 to 8 bits wide) and its big-endian body of 0, 1, 2,
// 4 or 8 bytes. With tag width w and M = 2^w, tags below M - 4 are the value itself; tags M - 4
// to M - 1 announce a body of 1, 2, 4 and 8 bytes.
struct CompactU64 {
    uint8_t tag = 0;
    base::Bytes body;
};

inline constexpr int kMinTagWidth = 2;
inline constexpr int kMaxTagWidth = 8;

// Unsigned LEB128 (7 bits a byte, low group first). Fails with an argument error
// "VarU64 must be non-negative, got " + value for a negative value.
[[nodiscard]] base::Result<base::Bytes> encodeVarU64(int64_t value);
void append_var_u64(base::Bytes& out, uint64_t value);

// Fails with an argument error "CompactU64 value must be non-negative, got " + value, then
// "tagWidth must be 2..8, got " + width.
[[nodiscard]] base::Result<CompactU64> encodeCompactU64(int64_t value, int tagWidth);
// The same for a value already known to be unsigned. Requires: 2 <= tagWidth <= 8.
[[nodiscard]] CompactU64 compact_u64(uint64_t value, int tagWidth);
// A width-8 CompactU64: the tag byte, then its body.
void append_compact_u64_byte(base::Bytes& out, uint64_t value);

// The number of body bytes a tag announces (0, 1, 2, 4, 8). Fails with a format error
// "Invalid compact U64 tag " + tag + " (width=" + width + ")" for a tag wider than the width.
[[nodiscard]] base::Result<int> compactU64Width(uint64_t tag, int tagWidth);
// The value of a tag and its body bytes (big-endian). Fails with a state error
// "CompactU64 body too short: need " + n + ", have " + m.
[[nodiscard]] base::Result<uint64_t> compactU64Body(uint64_t tag, int tagWidth,
                                                    base::ByteView body);

// 8 bytes, little-endian.
[[nodiscard]] base::Bytes u64LE(uint64_t value);

// VarU64 number of components, then each component as VarU64 length and UTF-8 bytes.
[[nodiscard]] base::Bytes encodeVarPath(const WillowPath& path);
void append_var_path(base::Bytes& out, const WillowPath& path);

// Header byte (high nibble: width-4 tag of the total byte length; low nibble: width-4 tag of
// the component count), the two bodies, then every component but the last as width-8
// CompactU64 length and bytes, then the last component's bytes alone.
[[nodiscard]] base::Bytes encodeCompactPath(const WillowPath& path);
void append_compact_path(base::Bytes& out, const WillowPath& path);

// The components of `path` after `prefix`, as a compact path. Fails with an argument error
// "path is not prefixed by prefix in path_extends_path" when `prefix` is not a prefix of it.
[[nodiscard]] base::Result<base::Bytes> encodePathSuffix(const WillowPath& path,
                                                         const WillowPath& prefix);

// The number of leading components `path` shares with `reference` as a width-8 CompactU64,
// then the remaining components as a compact path: how Drop records and dripdrop frames store
// a path against the previous entry's.
[[nodiscard]] base::Bytes encode_relative_path(const WillowPath& path, const WillowPath& reference);
void append_relative_path(base::Bytes& out, const WillowPath& path, const WillowPath& reference);

}  // namespace tambrel::willow
