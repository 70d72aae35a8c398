#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "wtp_server/wtp_server_session.h"

namespace tambrel::wtp_server {

// Limits of one ResponseGetMany besides the session's entry and byte limits.
inline constexpr uint64_t kMaxListingEstimate = 2097152;  // estimated message size
inline constexpr uint64_t kMaxInlinePayloadTotal = 1048576;
inline constexpr uint64_t kMaxInlinePayload = 65536;

// The server's answer to one whole incoming WTP message of a session (tag byte first): exactly
// one encoded response, or an error when the message cannot be processed ("Empty message",
// "Unknown message tag: 0x" and the tag in two lowercase hex digits, a codec error's text, or a
// failure of the payload-slice producer). It serves RequestGet (16), RequestGetMany (18) and
// RequestPut (20); every other tag, the setup tags included, is unknown here (the transports
// route the ChallengeResponse to verify_challenge_response themselves). A well-formed request
// that is refused gets a response with a status, never an error. The step never closes the
// session; what an error means for the connection is the transport's call.
//
// Blocks: it waits for the store (a put makes its log line durable) and hashes payloads, so run
// it where blocking is allowed. Thread-safe: requests of one session may run concurrently.
[[nodiscard]] base::Result<base::Bytes> wtp_session_step(WtpServerSession& session,
                                                         base::ByteView message);

// The single request handlers behind the step. Each decodes its whole message first.
[[nodiscard]] base::Result<base::Bytes> handle_request_get(WtpServerSession& session,
                                                           base::ByteView message);
[[nodiscard]] base::Result<base::Bytes> handle_request_get_many(WtpServerSession& session,
                                                                base::ByteView message);
[[nodiscard]] base::Result<base::Bytes> handle_request_put(WtpServerSession& session,
                                                           base::ByteView message);

}  // namespace tambrel::wtp_server
