#pragma once

// The debug capture: the recent log lines, the shape of the open system (counts only) and the
// performance report, in one file a user hands to a developer.
//
// File layout (integers big-endian):
//   0   4  magic "TLOG"
//   4   1  format version, 2
//   5   4  n, the length of the sealed box
//   9   n  crypto_box_seal of the payload to the developers' public key
// The sealed box authenticates the payload: a changed byte anywhere makes it fail to open, and
// only the holder of the secret key can open it. The application holds the public key alone
// (a build setting); the viewer tool `tlog_view` opens files with the secret key.
//
// The payload is the UTF-8 JSON text {"h": header, "phone": [lines], "watch": [lines]}; every
// line's message and scope pass through the log redaction again when the payload is built.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"

namespace tambrel::devmode {

inline constexpr char kCaptureMagic[] = "TLOG";
inline constexpr uint8_t kCaptureVersion = 2;
inline constexpr size_t kCaptureHeaderSize = 9;
inline constexpr size_t kCaptureKeySize = 32;
// The most a capture may hold (the log budget is 4 MiB; its JSON stays well inside this).
inline constexpr size_t kMaxCaptureBytes = 64u * 1024u * 1024u;

using CaptureKey = std::array<uint8_t, kCaptureKeySize>;

// A capture that cannot be opened: not a capture, another version, cut short, or sealed to
// another key or changed on the way.
class CaptureFormatError : public Error {
    TAMBREL_ERROR_CLASS(CaptureFormatError)
public:
    using Error::Error;
};

struct DebugCaptureHeader {
    std::string appVersion;  // "<version>+<build>", or "?"
    std::string commit;      // the build's short commit id
    int64_t capturedAtMs = 0;

    // {"appVersion","buildStamp","gitSha","capturedAtMs","deviceModel","platform"}.
    [[nodiscard]] Json toJson() const;
};

// 64 hexadecimal digits to a key; none when the text is anything else.
[[nodiscard]] std::optional<CaptureKey> parseCaptureKey(std::string_view hex);
// The public key this build seals to (its build setting); none when the setting is not a key.
[[nodiscard]] std::optional<CaptureKey> buildCapturePublicKey();

// The lines of a capture: the captured log lines (oldest first), then the shape line when
// `shape` is not empty, then one "perf" line for each non-empty line of the report; all
// stamped `nowMs`.
[[nodiscard]] std::vector<CapturedLogLine> captureLines(std::vector<CapturedLogLine> logLines,
                                                        const Json& shape,
                                                        const std::string& perfReport,
                                                        int64_t nowMs);

// The payload text; messages and scopes are redacted here once more.
[[nodiscard]] std::string debugCapturePayload(const DebugCaptureHeader& header,
                                              const std::vector<CapturedLogLine>& phone,
                                              const std::vector<CapturedLogLine>& watch);

// The file bytes. Requires: libsodium initialised. Throws ArgumentError for a payload above
// kMaxCaptureBytes.
[[nodiscard]] std::vector<uint8_t> sealDebugCapture(const CaptureKey& publicKey,
                                                    const std::string& payload);
// The payload of a capture; throws CaptureFormatError with the reason.
[[nodiscard]] std::string openDebugCapture(const CaptureKey& publicKey, const CaptureKey& secretKey,
                                           const std::vector<uint8_t>& file);

// A line of a capture's list: "t" truncated to an integer, "s" (default "unknown"), "l"
// (default "D"), "m" (default "").
[[nodiscard]] CapturedLogLine capturedLineFromJson(const Json& map);

// "tambrel-<commit>-<ms>.tlog".
[[nodiscard]] std::string debugCaptureFileName(const std::string& commit, int64_t ms);

}  // namespace tambrel::devmode
