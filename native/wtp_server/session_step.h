#pragma once

#include <functional>
#include <memory>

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

// The answer of wtp_session_step_async, called once.
using StepDone = std::function<void(base::Result<base::Bytes>)>;

// Called once, when the session's next request may start: this one has had every effect on the
// session it will have (a put's chunk is staged, its checks are made) and what is left of it no
// longer changes what a later request comes to.
using StepTurn = std::function<void()>;

// wtp_session_step, answered through `done`: a put that reaches the store is answered on the
// thread that makes its entry durable (the store's writer), so no thread waits for the disk on
// its behalf; every other message is answered on the calling thread before this returns. The
// session is kept alive until then, and `message` is read only before this returns.
// An exception that escapes (out of memory) means `done` was not called and never will be: the
// caller answers the fault itself. Requires: `done` does not throw, does not wait and puts
// nothing into the store; `session` is not null. Blocks as wtp_session_step does, apart from the
// wait for the disk.
//
// `turn`, when set, is called once, at the latest right after `done`: for a put, as its entry
// goes to the store, which may take it before or after the puts that follow (the store keeps the
// newer of two entries whichever comes first, and both puts are answered yay); but only after
// `done` for a put whose entry changes the checks of later puts (an entry under "caps", where
// revocations are kept, or at the empty path, which prunes them). After an exception escapes,
// `turn` may not have been called and never will be.
void wtp_session_step_async(std::shared_ptr<WtpServerSession> session, base::ByteView message,
                            StepDone done, StepTurn turn = {});

// The single request handlers behind the step. Each decodes its whole message first.
[[nodiscard]] base::Result<base::Bytes> handle_request_get(WtpServerSession& session,
                                                           base::ByteView message);
[[nodiscard]] base::Result<base::Bytes> handle_request_get_many(WtpServerSession& session,
                                                                base::ByteView message);
[[nodiscard]] base::Result<base::Bytes> handle_request_put(WtpServerSession& session,
                                                           base::ByteView message);
// handle_request_put, answered through `done` as wtp_session_step_async says.
void handle_request_put_async(std::shared_ptr<WtpServerSession> session, base::ByteView message,
                              StepDone done, StepTurn turn = {});

}  // namespace tambrel::wtp_server
