#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "drop/payload_digest.h"
#include "sync/native_stream_verifier.h"
#include "sync/wtp/wtp_messages.h"

namespace tambrel::bridge {
class NativeClient;
}

namespace tambrel::drop {
class BabPayloadReceiver;
}

namespace tambrel::sync {

namespace wtp {
class WtpSession;
}

// Moving payloads over an open session: puts cut into pieces that fit one HTTP request, and
// fetches that verify every piece against the entry's digest as it arrives and resume from the
// first chunk still missing.

inline constexpr uint64_t kPutPieceBytes = 131072;
inline constexpr uint64_t kFetchChunksPerRequestMax = 4096;
// A fetch gives up after this many requests, or as soon as a resume brings no progress.
inline constexpr int64_t kFetchRequestLimit = 8192;
// Slice requests of one fetch in flight at once.
inline constexpr size_t kFetchSlicesInFlight = 4;

// What a payload is, for the largest size a peer may announce for it. Checked before any
// receiver is opened or any byte is kept.
enum class PayloadKind {
    Card,       // a graph node or edge as sealed JSON
    Atom,       // one stamped value of the graph
    Secret,     // an integration secret
    ImageBlob,  // a picture with its header
};

// The largest sealed payload of a kind: the envelope around the largest plaintext (cards, atoms
// and secrets 4 MiB; pictures 16 MiB and a header of up to 64 KiB), padded as sealing pads.
[[nodiscard]] uint64_t payloadSizeLimit(PayloadKind kind);

// Sends `request` as it is when its chunk is at most 131072 bytes, else as consecutive pieces of
// 131072 bytes (the last one shorter), each with its own offset. Stops at the first answer that
// is not yay and returns it; otherwise the last answer. Pieces already accepted stay on the
// server when a later one fails.
[[nodiscard]] QCoro::Task<wtp::WtpPutResponse> putPayloadChunked(
    std::shared_ptr<wtp::WtpSession> session, wtp::WtpPutRequest request);

// How fetched payloads are verified: in the native library's receivers when a runner is given,
// else in the application. The digests check a legacy whole-payload answer.
struct PayloadVerification {
    NativeCryptoRunner native;
    drop::PayloadDigests digests;
};

// The native receivers of `native` once it is ready (its receiver hook is set), the in-app ones
// before. Requires: the client outlives every fetch that uses the result.
[[nodiscard]] PayloadVerification payloadVerificationOf(bridge::NativeClient& native);

struct PayloadFetchOptions {
    uint64_t maxPayloadBytes = 0;  // required: see payloadSizeLimit
    uint64_t chunksPerRequest = wtp::kDefaultChunksPerRequest;
};

// A download verified in the application, fed the verifiable stream one answer at a time, each
// from the chunk where it starts: small answers are checked on the calling thread, large ones on
// a pool thread, awaited. The pool thread holds the receiver and the answer itself, so that this
// object may go while a check runs (a fetch that ends): the check then finishes on its own and
// its outcome is dropped. UI thread only.
class InAppPayloadReceiver {
public:
    InAppPayloadReceiver(const drop::Digest& digest, uint64_t length);

    // Throws drop::BabVerificationException for bytes that do not verify; the chunks before the
    // first wrong one stay verified. Requires: the previous append has completed.
    [[nodiscard]] QCoro::Task<void> append(std::shared_ptr<const base::Bytes> answer,
                                           uint64_t fromChunk);
    // The next chunk the receiver needs; none once it holds the whole payload.
    [[nodiscard]] std::optional<uint64_t> frontier() const;
    [[nodiscard]] uint64_t chunkCount() const;
    // The verified payload, handed over; none before it is complete.
    [[nodiscard]] std::optional<base::Bytes> takeAll();

private:
    std::shared_ptr<drop::BabPayloadReceiver> m_receiver;
};

// Fetches the payload of the entry `request` names (namespace, subspace, path, capability and
// optionally the expected digest) and returns it only once every byte has verified against the
// entry's digest. The first request asks from chunk 0; while chunks are missing it asks again
// from the receiver's frontier, leaving out the proof nodes the receiver already holds.
//
// Throws, before anything is sent, ArgumentError "chunksPerRequest: must be 1..4096"; then
// WtpGetFailedException for refusals and answers without entry or payload, FormatError
// "payload of <n> bytes exceeds the limit of <m>" (before a receiver opens) and "fetched entry
// does not match the request", drop::BabVerificationException for bytes that do not verify,
// WtpSessionException "payload incomplete after ..." and the session's failures. The receiver is
// released on every way out. Counts into the session's counters.
[[nodiscard]] QCoro::Task<base::Bytes> fetchPayloadVerified(
    std::shared_ptr<wtp::WtpSession> session, wtp::WtpGetRequest request,
    PayloadVerification verification, PayloadFetchOptions options);

}  // namespace tambrel::sync
