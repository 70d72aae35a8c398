#pragma once

#include <cstddef>
#include <cstdint>

// The drop v4 entry format as the dripdrop writes it. Every value here is read by peers; none
// may change.
//
// One entry:
//   entry flags (1 byte, below)
//   [namespace id, 32 bytes]            when kFlagNamespace
//   [subspace id, 32 bytes]             when kFlagSubspace
//   shared prefix                       CompactU64 width 8: leading components equal to the
//                                       previous entry's path
//   suffix header                       high nibble: width-4 tag of the suffix's byte length,
//                                       low nibble: width-4 tag of its component count
//   suffix length body, suffix count body
//   suffix components                   all but the last: CompactU64 width 8 length + bytes;
//                                       the last: bytes only
//   timestamp                           big-endian, 1/2/4/8 bytes by flag bits 2-3
//   payload length                      CompactU64 width 8
//   payload digest                      32 bytes
//   token kind                          1 byte, kTokenKindWhole
//   token length                        CompactU64 width 8, then the token
//   signature                           64 bytes
//   [payload section]                   when the payload form is kPayloadFormBabSlice:
//                                       kSliceMarkerSingle, first chunk (CompactU64 width 8,
//                                       always 0), chunk count (CompactU64 width 8), then the
//                                       Bab verifiable stream of those chunks with every label
//
// CompactU64 of width w: values below 2^w - 4 sit in the tag; tags 2^w - 4 .. 2^w - 1 announce
// a big-endian body of 1, 2, 4 or 8 bytes. The shortest form is always written.

namespace tambrel::lan_server::drop_v4 {

inline constexpr uint8_t kFlagReserved = 0x80;  // always 0
inline constexpr uint8_t kFlagFinal = 0x40;
inline constexpr uint8_t kFlagNamespace = 0x20;
inline constexpr uint8_t kFlagSubspace = 0x10;
inline constexpr int kTimestampTagShift = 2;
inline constexpr uint8_t kTimestampTagMask = 0x0C;
inline constexpr uint8_t kPayloadFormMask = 0x03;

inline constexpr uint8_t kPayloadFormNone = 0;
inline constexpr uint8_t kPayloadFormBabSlice = 3;

inline constexpr uint8_t kTokenKindWhole = 0;

// First byte of a form-3 payload section: one slice, no grouping.
inline constexpr uint8_t kSliceMarkerSingle = 0x00;

inline constexpr uint64_t kChunkSize = 1024;

}  // namespace tambrel::lan_server::drop_v4
