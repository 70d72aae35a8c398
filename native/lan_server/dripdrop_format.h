#pragma once

#include <cstddef>
#include <cstdint>

// Dripdrop, the bulk answer to a listing: one frame per listed entry, then a finishing frame.
//
//   frame: tag kTagDripdropFrame (22), request id (VarU64), frame flags (1 byte),
//          [one drop v4 entry filling the rest]       when the flags are kFrameEntry or
//                                                     kFrameEntryAck
//   acknowledgement (WebSocket only, client to server): tag kTagDripdropAck (23), the request
//          id (VarU64), nothing after it
//
// A request is a RequestGetMany whose options byte (its last byte) has bit value 2 set.
// Every value here is read by peers; none may change.

namespace tambrel::lan_server::dripdrop {

inline constexpr uint8_t kFrameFinish = 1;
inline constexpr uint8_t kFrameEntry = 2;
inline constexpr uint8_t kFrameEntryAck = 6;
inline constexpr uint8_t kFrameAckRequested = 0x04;

// Largest frame, header included (the client refuses larger ones).
inline constexpr size_t kMaxFrameBytes = 131072;
// Payloads up to this length travel inside their entry; larger ones are fetched separately.
inline constexpr uint64_t kMaxInlinePayload = 65536;
// Every kAckInterval-th entry frame asks for an acknowledgement.
inline constexpr uint64_t kAckInterval = 64;

}  // namespace tambrel::lan_server::dripdrop
