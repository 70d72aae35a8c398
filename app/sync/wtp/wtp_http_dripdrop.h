#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/bytes.h"

namespace tambrel {
class Clock;
}

namespace tambrel::sync::wtp {

class WtpFrameStream;

inline constexpr std::string_view kDripdropContentType = "application/x-tambrel-dripdrop-v1";
inline constexpr int64_t kHttpDripdropWaitMs = 60000;
// The bytes of frames the reader may leave untaken before the body is read on: a large listing
// comes faster than its entries are checked and merged, and would otherwise wait in the stream
// whole. Reading goes on once the reader has taken half of them; the server waits meanwhile.
inline constexpr size_t kHttpDripdropHeldMost = size_t{4} << 20;

// One dripdrop answer over HTTP: a single POST (never retried) whose body is a run of frames,
// each a 4-byte big-endian length and that many bytes. The frames go into the stream as they
// arrive while the reader has left fewer than kHttpDripdropHeldMost bytes of them untaken; past
// that the body waits (and so does the server) until the reader has taken half, and the 60 s
// wait below counts only while reading. The stream ends when the body does, or fails with
// WtpHttpTransportException ("invalid dripdrop request size", "invalid dripdrop frame length",
// "truncated dripdrop frame", "dripdrop returned HTTP <status>"), WtpHttpSessionGone (404,
// 410), TimeoutError (nothing within 60 s) or the connection's failure. Dropping the last handle
// aborts the POST.
//
// `body` is the transport's 20-byte header followed by the framed request. The clock must
// outlive the POST. UI thread only.
class HttpDripdrop {
public:
    [[nodiscard]] static std::shared_ptr<HttpDripdrop> start(const std::string& url,
                                                            base::Bytes body, Clock& clock);
    virtual ~HttpDripdrop() = default;
    [[nodiscard]] virtual std::shared_ptr<WtpFrameStream> frames() const = 0;
    // Stops reading and aborts the POST.
    virtual void abort() = 0;
};

}  // namespace tambrel::sync::wtp
