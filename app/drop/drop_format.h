#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The Drop byte container: a header ("W25D" and a version byte) followed by signed Willow
// entries. Versions 2, 3 and 4 are read; version 4 is written. Every value here is read by
// other devices and by earlier builds; none may change.
//
// Version 4 entry (flags byte first):
//   flags          0x80 must be 0; 0x40 last entry; 0x20 namespace id follows; 0x10 subspace id
//                  follows; bits 3-2 width-2 CompactU64 tag of the timestamp; bits 1-0 the
//                  payload form
//   [namespace id] 32 bytes, else the previous entry's (32 zero bytes at the start)
//   [subspace id]  32 bytes, else the previous entry's
//   path           relative to the previous entry's path (empty at the start)
//   timestamp      the extra bytes of the width-2 number (1, 2, 4 or 8, big-endian)
//   payload length width-8 CompactU64
//   payload digest 32 bytes
//   auth kind      1 byte, 0: capability and signature follow
//   capability     width-8 CompactU64 length, then the capability's encoding
//   signature      64 bytes
//   payload        form 0 none; 1 raw bytes; 2 chunk count + Bab stream of chunks 0..n-1;
//                  3 one slice (k-grouping 0, first chunk, chunk count, Bab stream) or a run of
//                  frames (header byte with bit 7 set: width-3 gap tag, width-4 count tag)
//
// Version 3 (namespace id once after the header, entries until one with 0x80):
//   flags          0x80 last; 0x40 subspace id follows; 0x20 time delta is added (else
//                  subtracted); bits 4-3 width-2 tag of the delta; bits 2-0 width-3 tag of the
//                  payload length
//   then subspace, relative path, delta, length, digest, capability (no length prefix),
//   signature, payload pieces (length byte 1..255 + bytes; 0 then a width-8 gap ends them)
//
// Version 2 (entry count as width-8 CompactU64, namespace id, then exactly that many entries):
//   flags          0x80 payload follows; 0x40 subspace id follows; 0x20 delta added; bits 3-2
//                  width-2 tag of the delta; bits 1-0 width-2 tag of the payload length
//   then subspace, relative path, delta, length, digest, capability, signature, payload

namespace tambrel::drop::format {

inline constexpr std::array<uint8_t, 4> kMagic = {0x57, 0x32, 0x35, 0x44};  // "W25D"
inline constexpr size_t kHeaderSize = 5;
inline constexpr uint8_t kVersion2 = 2;
inline constexpr uint8_t kVersion3 = 3;
inline constexpr uint8_t kVersion4 = 4;
inline constexpr uint8_t kHighestVersion = kVersion4;

inline constexpr uint8_t kV4Marker = 0x80;
inline constexpr uint8_t kV4Last = 0x40;
inline constexpr uint8_t kV4Namespace = 0x20;
inline constexpr uint8_t kV4Subspace = 0x10;
inline constexpr int kV4TimestampShift = 2;
inline constexpr uint8_t kV4FormMask = 0x03;

inline constexpr uint8_t kFormNone = 0;
inline constexpr uint8_t kFormRaw = 1;
inline constexpr uint8_t kFormStream = 2;
inline constexpr uint8_t kFormSlices = 3;

inline constexpr uint8_t kAuthCapability = 0;
inline constexpr uint8_t kAuthRelative = 1;

// In a form-3 payload: a first byte with this bit starts a run of frames.
inline constexpr uint8_t kFrameBit = 0x80;
inline constexpr int kFrameGapShift = 4;
inline constexpr uint8_t kFrameGapMask = 0x07;
inline constexpr uint8_t kFrameCountMask = 0x0F;

inline constexpr uint8_t kV3Last = 0x80;
inline constexpr uint8_t kV3Subspace = 0x40;
inline constexpr uint8_t kV3AddDelta = 0x20;
inline constexpr int kV3DeltaShift = 3;
inline constexpr uint8_t kV3LengthMask = 0x07;

inline constexpr uint8_t kV2Payload = 0x80;
inline constexpr uint8_t kV2Subspace = 0x40;
inline constexpr uint8_t kV2AddDelta = 0x20;
inline constexpr int kV2DeltaShift = 2;
inline constexpr uint8_t kV2LengthMask = 0x03;

inline constexpr uint64_t kChunkSize = 1024;

}  // namespace tambrel::drop::format
