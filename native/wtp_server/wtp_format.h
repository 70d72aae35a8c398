#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The constants of the WTP wire format as this server speaks it. Every value here is part of what
// peers rely on; none may change.

namespace tambrel::wtp_server {

// Message tags (byte 0 of every message).
inline constexpr uint8_t kTagServerSetup = 0;
inline constexpr uint8_t kTagChallengeResponse = 1;
inline constexpr uint8_t kTagRequestGet = 16;
inline constexpr uint8_t kTagResponseGet = 17;
inline constexpr uint8_t kTagRequestGetMany = 18;
inline constexpr uint8_t kTagResponseGetMany = 19;
inline constexpr uint8_t kTagRequestPut = 20;
inline constexpr uint8_t kTagResponsePut = 21;
inline constexpr uint8_t kTagDripdropFrame = 22;
inline constexpr uint8_t kTagDripdropAck = 23;

inline constexpr size_t kChallengeSize = 16;
using Challenge = std::array<uint8_t, kChallengeSize>;

// The ten availability bytes of the ServerSetupMessage (WtpAvailability values), the same on
// every transport.
inline constexpr std::array<uint8_t, 10> kServerAvailability = {3, 3, 3, 1, 1, 3, 3, 3, 1, 1};
// Extension markers after the availability bytes: "DD" 0x01 always, "HR" 0x01 when asked for.
inline constexpr std::array<uint8_t, 3> kDripdropExtension = {0x44, 0x44, 0x01};
inline constexpr std::array<uint8_t, 3> kHiddenRootsExtension = {0x48, 0x52, 0x01};

// ChallengeResponse: tag, 32-byte receiver key, 64-byte signature of the challenge.
inline constexpr size_t kChallengeResponseSize = 97;

// RequestGet flag bits.
inline constexpr uint8_t kGetFlagExpectedDigest = 0x01;
inline constexpr uint8_t kGetFlagSkipEntry = 0x02;
inline constexpr uint8_t kGetFlagMinimumTimestamp = 0x04;
inline constexpr uint8_t kGetFlagSliceOptions = 0x08;

// ResponseGet content flag bits.
inline constexpr uint8_t kGetContentEntry = 0x01;
inline constexpr uint8_t kGetContentPayload = 0x02;

// GetManyQuery flag bits.
inline constexpr uint8_t kQueryFlagFingerprint = 0x01;
inline constexpr uint8_t kQueryFlagCount = 0x02;
inline constexpr uint8_t kQueryFlagTotalSize = 0x04;
inline constexpr uint8_t kQueryFlagValue32 = 0x08;
inline constexpr uint8_t kQueryFlagSwitch4 = 0x10;
inline constexpr uint8_t kQueryFlagSwitch5 = 0x20;
inline constexpr uint8_t kQueryFlagSwitch6 = 0x40;
inline constexpr uint8_t kQueryFlagSkipCount = 0x80;

// The options byte after a RequestGetMany query.
inline constexpr uint8_t kGetManyOptionInlinePayloads = 0x01;
inline constexpr uint8_t kGetManyOptionDripdrop = 0x02;

// ResponseGetMany summary flag bits.
inline constexpr uint8_t kSummaryFingerprint = 0x01;
inline constexpr uint8_t kSummaryCount = 0x02;
inline constexpr uint8_t kSummaryTotalSize = 0x04;

}  // namespace tambrel::wtp_server
