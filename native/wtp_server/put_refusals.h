#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tambrel::wtp_server {

// Why the server refused a put. The peer reads only the put status; these are for the server's
// log, so an operator can tell a full server from a bad client or a failing disk.
enum class PutRefusal {
    NoReceiver,         // no verified challenge response yet
    CapabilityTooLong,  // more bytes than the store keeps with an entry
    CapabilityInvalid,  // not a valid write capability for this receiver and namespace
    Revoked,            // the receiver's capabilities were revoked there
    OutsideGrant,       // the capability does not grant this subspace, path or time
    BadSignature,       // the namespace signature over the entry does not verify
    TooFarAhead,        // a system path dated beyond the clock's tolerance
    ChunkOutOfBounds,   // a chunk outside the payload, or a payload beyond the put limit
    StagingRefused,     // the chunk does not continue the staged upload
    NoRoom,             // the server's held memory is full
    DigestMismatch,     // the whole payload does not match the entry's digest
    StoreFailed,        // the store could not keep the entry
    PayloadNotKept,     // the store holds the entry but not the payload just sent
};
inline constexpr size_t kPutRefusalKinds = static_cast<size_t>(PutRefusal::PayloadNotKept) + 1;

[[nodiscard]] std::string_view to_text(PutRefusal refusal);

// One session's refused puts. The first refusal of each kind is logged at once, with its detail
// (a store error text, never entry, payload or key bytes); later ones of that kind are counted
// and logged as one line when the session ends, so a peer retrying under load cannot flood the
// log and no refusal goes unrecorded.
//
// Thread-safety: note() may be called from several threads at once.
class PutRefusals {
public:
    PutRefusals() = default;
    PutRefusals(const PutRefusals&) = delete;
    PutRefusals& operator=(const PutRefusals&) = delete;
    ~PutRefusals();

    void note(PutRefusal refusal, std::string_view detail = {});
    [[nodiscard]] uint64_t count(PutRefusal refusal) const;

private:
    std::array<std::atomic<uint64_t>, kPutRefusalKinds> m_counts{};
};

}  // namespace tambrel::wtp_server
