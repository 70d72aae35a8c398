/*
 * Counts a server's refusals by kind and turns them into log lines without repeating a line per
 * refusal. note() bumps the counter for its kind and logs only when that counter was zero; the
 * destructor reads the same counters and logs one summary line for each kind that came again. Both
 * take their wording from to_text() and their severity from level_of(), so the first line and the
 * summary of a kind agree.
 */
#include "lan_server/transport_refusals.h"

#include <string>

#include "base/log_sink.h"

namespace tambrel::lan_server {

namespace {
constexpr std::string_view kTag = "lan";

// A kind not named here falls to Info through the default, so a new kind that should stand out in
// the log needs its own case.
base::LogLevel level_of(TransportRefusal refusal) {
    switch (refusal) {
        case TransportRefusal::InternalFault:
            return base::LogLevel::Error;
        case TransportRefusal::NoRoomForSession:
        case TransportRefusal::SessionIdTaken:
        case TransportRefusal::SessionEvicted:
        case TransportRefusal::AtCapacity:
            return base::LogLevel::Warning;
        default:
            return base::LogLevel::Info;
    }
}
}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::string_view to_text(TransportRefusal refusal) {
    switch (refusal) {
        case TransportRefusal::NoRoomForSession:
            return "503: no room in the held memory for another session";
        case TransportRefusal::SessionIdTaken:
            return "503: the drawn session id is already held";
        case TransportRefusal::SessionEvicted:
            return "session table full: the least recently seen session was evicted";
        case TransportRefusal::UnknownSession:
            return "410: unknown session (never opened, idle too long, or evicted)";
        case TransportRefusal::MalformedFrame:
            return "400: malformed transport frame";
        case TransportRefusal::BeforeHandshake:
            return "400: request before the challenge response";
        case TransportRefusal::OtherChallenge:
            return "400: a different challenge response after the first";
        case TransportRefusal::ChallengeFailed:
            return "401: challenge response does not verify";
        case TransportRefusal::NoRequestId:
            return "400: message without a request id";
        case TransportRefusal::RequestIdReused:
            return "409: request id reused with other bytes";
        case TransportRefusal::MessageRefused:
            return "400: message refused by the session";
        case TransportRefusal::AtCapacity:
            return "503: no WebSocket session free";
        case TransportRefusal::BodyTooLarge:
            return "413: body beyond the route's limit";
        case TransportRefusal::SessionDropped:
            return "WebSocket session dropped after a message it refused";
        case TransportRefusal::DripdropCut:
            return "dripdrop answer cut short: its stream failed";
        case TransportRefusal::InternalFault:
            return "500: internal fault";
    }
    // Reached only by a value that matches no case above; with no default, a compiler can warn
    // about a kind left out.
    return "unknown";
}

// Five notes of one kind give one line at once and "refused 4 more times" here.
TransportRefusals::~TransportRefusals() {
    for (size_t i = 0; i < kTransportRefusalKinds; ++i) {
        const uint64_t n = m_counts[i].load();
        // A count of one was already logged in full by note().
        if (n < 2) continue;
        // The cast back works because the enumerators run from 0 without gaps and InternalFault,
        // which sets the array size, is last.
        const auto refusal = static_cast<TransportRefusal>(i);
        base::log(
            level_of(refusal), kTag,
            "refused " + std::to_string(n - 1) + " more times: " + std::string(to_text(refusal)));
    }
}

void TransportRefusals::note(TransportRefusal refusal, std::string_view detail) {
    // fetch_add returns the earlier value, so exactly one of several racing callers sees 0 and
    // logs; the detail of later refusals is dropped.
    if (m_counts[static_cast<size_t>(refusal)].fetch_add(1) != 0) return;
    std::string line = "refused: " + std::string(to_text(refusal));
    if (!detail.empty()) line.append(": ").append(detail);
    base::log(level_of(refusal), kTag, line);
}

// Includes the first refusal, unlike the number in the summary line.
uint64_t TransportRefusals::count(TransportRefusal refusal) const {
    return m_counts[static_cast<size_t>(refusal)].load();
}

}  // namespace tambrel::lan_server
