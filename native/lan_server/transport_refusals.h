#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tambrel::lan_server {

// Why the transport refused or cut off a request before (or instead of) the WTP session
// answering it. The peer sees only the status (or the dropped connection); these are for the
// server's log, so that an operator can tell a full server from a bad client.
enum class TransportRefusal {
    NoRoomForSession,  // 503: the held memory has no room for another session
    SessionIdTaken,    // 503: the drawn session id is already in the table
    SessionEvicted,    // the table was full: its least recently seen session made room
    UnknownSession,    // 410: no such session (never opened, idle too long, or evicted)
    MalformedFrame,    // 400: too short, or not the transport's magic
    BeforeHandshake,   // 400: a request before the challenge response
    OtherChallenge,    // 400: a second, different challenge response
    ChallengeFailed,   // 401: the challenge response does not verify
    NoRequestId,       // 400: the message has no request id
    RequestIdReused,   // 409: the request id was used with other bytes
    MessageRefused,    // 400: the WTP session refused the message
    AtCapacity,        // 503: no WebSocket session is free
    BodyTooLarge,      // 413: the body is beyond the route's limit
    SessionDropped,    // a WebSocket session dropped after a message it refused
    DripdropCut,       // a dripdrop answer cut short: its stream failed
    InternalFault,     // 500: the server failed (no random bytes, a fault while serving)
};
inline constexpr size_t kTransportRefusalKinds =
    static_cast<size_t>(TransportRefusal::InternalFault) + 1;

[[nodiscard]] std::string_view to_text(TransportRefusal refusal);

// The refusals of one server. The first of each kind is logged at once, with its detail (an
// error text, never request, payload or key bytes); later ones of that kind are counted and
// logged as one line when the tally ends, so a peer retrying under load cannot flood the log
// and no refusal goes unrecorded.
//
// Thread-safety: note() and count() may be called from several threads at once.
class TransportRefusals {
public:
    TransportRefusals() = default;
    TransportRefusals(const TransportRefusals&) = delete;
    TransportRefusals& operator=(const TransportRefusals&) = delete;
    ~TransportRefusals();

    void note(TransportRefusal refusal, std::string_view detail = {});
    [[nodiscard]] uint64_t count(TransportRefusal refusal) const;

private:
    std::array<std::atomic<uint64_t>, kTransportRefusalKinds> m_counts{};
};

}  // namespace tambrel::lan_server
