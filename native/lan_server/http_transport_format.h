#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// WTP over plain HTTP: every exchange is one POST to "/wtp" whose body is one frame.
//
//   request frame:  "WTH1", 16-byte session id, one WTP message (tag first)
//   opening:        an empty body (no extension) or kOpeningFrame (the "HR" extension);
//                   answered by "WTH1", the new session id and the ServerSetupMessage
//   dripdrop answer body: for every frame, its length as 4 bytes big-endian, then the frame
//
// Every value here is read by peers; none may change.

namespace tambrel::lan_server::http_transport {

inline constexpr std::array<uint8_t, 4> kMagic = {0x57, 0x54, 0x48, 0x31};  // "WTH1"
inline constexpr size_t kSessionIdSize = 16;
inline constexpr size_t kHeaderSize = 20;  // magic and session id
inline constexpr size_t kMinFrameSize = 21;

// "WTH1", 16 zero bytes, "HR", 0x01.
inline constexpr size_t kOpeningFrameSize = 23;
inline constexpr std::array<uint8_t, kOpeningFrameSize> kOpeningFrame = {
    0x57, 0x54, 0x48, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x48, 0x52, 0x01};

// Request bodies of "/wtp" above this are refused before the transport sees them.
inline constexpr size_t kBodyLimit = 262144;

inline constexpr std::string_view kContentTypeMessage = "application/octet-stream";
inline constexpr std::string_view kContentTypeDripdrop = "application/x-tambrel-dripdrop-v1";

// The session table and the per-session replay cache.
inline constexpr size_t kMaxSessions = 4096;
inline constexpr int64_t kIdleTimeoutSeconds = 1800;
inline constexpr size_t kMaxCachedReplies = 256;
inline constexpr size_t kMaxCachedReplyBytes = 8388608;
inline constexpr size_t kMaxDripdropRequests = 256;

}  // namespace tambrel::lan_server::http_transport
