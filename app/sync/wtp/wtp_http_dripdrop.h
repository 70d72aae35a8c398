#pragma once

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

// One dripdrop answer over HTTP: a single POST (never retried) whose body is a run of frames,
// each a 4-byte big-endian length and that many bytes. The frames go into the stream as they
// arrive; the stream ends when the body does, or fails with WtpHttpTransportException ("invalid
// dripdrop request size", "invalid dripdrop frame length", "truncated dripdrop frame",
// "dripdrop returned HTTP <status>"), WtpHttpSessionGone (404, 410), TimeoutError (nothing
// within 60 s) or the connection's failure. Dropping the last handle aborts the POST.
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
