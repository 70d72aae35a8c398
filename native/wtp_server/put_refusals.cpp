/*
 * Counts a session's refused puts by kind and keeps its log short. The first refusal of a kind is
 * logged as it happens, later ones only raise its counter, and the destructor reports them as one
 * number. The counters are indexed by the enum's value, so the kinds must run from 0 without gaps
 * below kPutRefusalKinds.
 */
#include "wtp_server/put_refusals.h"

#include <string>

#include "base/log_sink.h"

namespace tambrel::wtp_server {

namespace {
constexpr std::string_view kTag = "wtp";
}  // namespace

// The test compares these texts word for word. The return after the switch covers a value that
// matches no enumerator.
std::string_view to_text(PutRefusal refusal) {
    switch (refusal) {
        case PutRefusal::NoReceiver:
            return "no verified receiver in the session";
        case PutRefusal::CapabilityTooLong:
            return "capability too long to keep";
        case PutRefusal::CapabilityInvalid:
            return "capability invalid for this receiver and namespace";
        case PutRefusal::Revoked:
            return "receiver revoked";
        case PutRefusal::OutsideGrant:
            return "entry outside the capability's grant";
        case PutRefusal::BadSignature:
            return "entry signature invalid";
        case PutRefusal::TooFarAhead:
            return "system entry dated too far ahead";
        case PutRefusal::ChunkOutOfBounds:
            return "payload chunk out of bounds";
        case PutRefusal::StagingRefused:
            return "payload chunk does not continue its upload";
        case PutRefusal::NoRoom:
            return "no room to stage the payload (held memory full)";
        case PutRefusal::DigestMismatch:
            return "payload does not match its digest";
        case PutRefusal::StoreFailed:
            return "store failed";
        case PutRefusal::PayloadNotKept:
            return "store kept the entry without its payload";
    }
    return "unknown";
}

PutRefusals::~PutRefusals() {
    for (size_t i = 0; i < kPutRefusalKinds; ++i) {
        const uint64_t n = m_counts[i].load();
        // A count of 1 was already logged in full by note. A count of 3 is reported as 2 more.
        if (n < 2) continue;
        base::log(base::LogLevel::Warning, kTag,
                  "put refused " + std::to_string(n - 1) + " more times in the session: " +
                      std::string(to_text(static_cast<PutRefusal>(i))));
    }
}

void PutRefusals::note(PutRefusal refusal, std::string_view detail) {
    // fetch_add returns the old value, so among concurrent callers exactly one sees 0 and writes
    // the line. The detail of later refusals is dropped.
    if (m_counts[static_cast<size_t>(refusal)].fetch_add(1) != 0) return;
    std::string line = "put refused: " + std::string(to_text(refusal));
    if (!detail.empty()) line.append(": ").append(detail);
    base::log(refusal == PutRefusal::StoreFailed ? base::LogLevel::Error : base::LogLevel::Warning,
              kTag, line);
}

// Includes the refusal that was logged at once.
uint64_t PutRefusals::count(PutRefusal refusal) const {
    return m_counts[static_cast<size_t>(refusal)].load();
}

}  // namespace tambrel::wtp_server
