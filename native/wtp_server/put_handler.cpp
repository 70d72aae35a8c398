#include <exception>
#include <limits>
#include <memory>
#include <variant>

#include "william3/william3.h"
#include "william3/william3_pool.h"
#include "willow/ed25519_strict.h"
#include "wtp_server/cap_verify.h"
#include "wtp_server/session_step.h"

// The handling of RequestPut, the only request that writes: checks of the capability, the
// namespace signature and the clock, then the payload, staged chunk by chunk in the session
// until it is complete and matches its digest, and finally the store.

namespace tambrel::wtp_server {

namespace {

// How far ahead of the server's clock an entry under a system path (empty, or a first component
// starting with ".") may be dated.
constexpr uint64_t kFutureToleranceMicros = 86400000000ull;
// Payloads up to this size are hashed as one job of the WILLIAM3 pool; larger ones here.
constexpr size_t kPoolHashLimit = 4096;

bool is_system_path(const WillowPath& path) {
    return path.empty() || (!path[0].empty() && path[0][0] == '.');
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

willow::Id32 payload_digest_of(const WtpServerSession& session, base::ByteView payload) {
    const auto& pool = session.options().payloadDigests;
    if (pool && payload.size() <= kPoolHashLimit) {
        if (auto running = pool->get(); running.ok()) {
            return william3::william3_pool_join(william3::william3_pool_submit(**running, payload));
        }
    }
    return william3::william3_digest(payload);
}

base::Bytes put_status(uint64_t requestId, WtpResponsePutStatus status) {
    return encode_response_put(requestId, status);
}

// The answer to a refused put, recorded in the session's refusal log first.
base::Bytes refuse(WtpServerSession& session, uint64_t requestId, WtpResponsePutStatus status,
                   PutRefusal why, std::string_view detail = {}) {
    session.putRefusals.note(why, detail);
    return put_status(requestId, status);
}

willow_store::StoredEntry stored_entry_of(const RequestPut& request,
                                          std::shared_ptr<const base::Bytes> payload) {
    // The capability the entry is written under goes with it, so readers hand on the real
    // authorisation. The checks have decoded it, so it has an encoding.
    const auto capability = capability_encoding(request.capability);
    willow_store::StoredEntry entry;
    entry.namespace_id = request.namespaceId;
    entry.subspace_id = request.subspaceId;
    entry.path = willow_store::store_path_of(request.path);
    entry.timestamp = request.timestamp;
    entry.payload_length = request.payloadLength;
    entry.payload_digest = request.payloadDigest;
    entry.payload = std::move(payload);
    entry.auth_token = request.signature;
    if (capability) {
        entry.capability =
            std::make_shared<const base::Bytes>(capability->begin(), capability->end());
    }
    return entry;
}

// Whether the namespace signature over the entry verifies; one that did for an earlier chunk of
// the same entry, with the same signature bytes, is not checked again.
bool signature_holds(WtpServerSession& session, const RequestPut& request,
                     const base::Bytes& signedEntry) {
    base::Bytes signedBytes;
    signedBytes.reserve(signedEntry.size() + request.signature.size());
    signedBytes.insert(signedBytes.end(), signedEntry.begin(), signedEntry.end());
    signedBytes.insert(signedBytes.end(), request.signature.begin(), request.signature.end());
    // A single-chunk put is seen once: it needs no memory.
    const bool chunked =
        request.payloadType != PutPayloadType::None && request.chunk.size() < request.payloadLength;
    if (chunked && session.verifiedEntrySignatures.contains(signedBytes)) return true;
    if (!willow::verify_ed25519_strict(request.namespaceId, signedEntry, request.signature)) {
        return false;
    }
    if (chunked) session.verifiedEntrySignatures.remember(signedBytes);
    return true;
}

enum class StoredState { Absent, WithoutPayload, Complete };

// Whether the store holds this very entry (same place, timestamp, length and digest), and if so
// whether with everything it needs: its payload, or a payload of no bytes.
StoredState stored_state(const WtpServerSession& session, const RequestPut& request) {
    auto found = fetch_stored_entry(session, request.namespaceId, request.subspaceId, request.path);
    if (!found) return StoredState::Absent;
    const MessageEntry& entry = found->entry;
    if (entry.timestamp != request.timestamp || entry.payloadLength != request.payloadLength ||
        entry.payloadDigest != request.payloadDigest) {
        return StoredState::Absent;
    }
    return entry.payloadLength == 0 || found->payload || found->payload_on_disk.held()
               ? StoredState::Complete
               : StoredState::WithoutPayload;
}

// A put that passed every check and goes to the store: the entry, and what its answer needs.
struct PendingPut {
    RequestPut request;  // without its chunk
    bool withPayload = false;
    willow_store::StoredEntry entry;
};

// What a put comes to before the store: its answer, or the entry to store.
using PutStep = std::variant<base::Result<base::Bytes>, PendingPut>;

PendingPut pending_put(RequestPut request, std::shared_ptr<const base::Bytes> payload) {
    PendingPut put;
    put.withPayload = payload != nullptr;
    put.entry = stored_entry_of(request, std::move(payload));
    request.chunk = {};
    put.request = std::move(request);
    return put;
}

// The store's answer as the put's: an entry the store cannot hold and a store failure both
// answer nope (the client sends it again).
base::Bytes answer_stored(WtpServerSession& session, const PendingPut& put,
                          const willow_store::StoreResult<willow_store::PutOutcome>& stored) {
    const RequestPut& request = put.request;
    if (!stored.ok()) {
        return refuse(session, request.requestId, WtpResponsePutStatus::Nope,
                      PutRefusal::StoreFailed, stored.error().to_text());
    }
    // An obsolete answer is a success (a newer entry stands there, or this one already does),
    // except when the payload was for this very entry and the store kept it without: a yay would
    // tell the client its payload is served when it is gone.
    if (put.withPayload && *stored == willow_store::PutOutcome::Obsolete &&
        stored_state(session, request) == StoredState::WithoutPayload) {
        return refuse(session, request.requestId, WtpResponsePutStatus::Nope,
                      PutRefusal::PayloadNotKept);
    }
    return put_status(request.requestId, WtpResponsePutStatus::Yay);
}

// Every check of a put, its payload's staging and digest: all of handle_request_put up to the
// store.
PutStep prepare_put(WtpServerSession& session, base::ByteView message) {
    auto decoded = decode_request_put(message);
    if (!decoded.ok()) return decoded.error().to_error();
    RequestPut& request = *decoded;
    const uint64_t id = request.requestId;

    const auto receiver = session.receiver();
    if (!receiver) {
        return refuse(session, id, WtpResponsePutStatus::NotProcessed, PutRefusal::NoReceiver);
    }
    // The store keeps the capability with the entry; one beyond its bound is refused as the
    // capability it cannot keep.
    const auto encoding = capability_encoding(request.capability);
    if (!encoding || encoding->size() > willow_store::kMaxCapabilityLength) {
        return refuse(session, id, WtpResponsePutStatus::Unauthorized,
                      PutRefusal::CapabilityTooLong);
    }
    auto capability = check_write_capability(request.capability, *receiver, request.namespaceId,
                                             &session.verifiedCapabilities);
    if (!capability.ok()) {
        return refuse(session, id, WtpResponsePutStatus::Unauthorized,
                      PutRefusal::CapabilityInvalid);
    }
    if (check_revocation(session, request.namespaceId, request.subspaceId,
                         capability->receiver())) {
        return refuse(session, id, WtpResponsePutStatus::Unauthorized, PutRefusal::Revoked);
    }
    if (!capability_grants_entry(*capability, request.subspaceId, request.path,
                                 request.timestamp)) {
        return refuse(session, id, WtpResponsePutStatus::Unauthorized, PutRefusal::OutsideGrant);
    }

    // Every entry is signed with the namespace key, communal namespaces included: the namespace
    // id is the public key. The strict checks refuse keys that are no valid curve point.
    const base::Bytes signedEntry =
        encode_signed_entry(request.namespaceId, request.subspaceId, request.path,
                            request.timestamp, request.payloadLength, request.payloadDigest);
    if (!signature_holds(session, request, signedEntry)) {
        return refuse(session, id, WtpResponsePutStatus::InvalidAuthorization,
                      PutRefusal::BadSignature);
    }

    if (is_system_path(request.path) &&
        request.timestamp > saturating_add(session.now_micros(), kFutureToleranceMicros)) {
        return refuse(session, id, WtpResponsePutStatus::Nope, PutRefusal::TooFarAhead);
    }

    if (request.payloadType == PutPayloadType::None) {
        return pending_put(std::move(request), nullptr);
    }

    // A chunk for an entry the store already holds complete changes nothing. One stored without
    // its payload takes the payload in: the chunks are staged as for a new entry.
    if (stored_state(session, request) == StoredState::Complete) {
        return put_status(id, WtpResponsePutStatus::Yay);
    }

    const uint64_t offset = request.chunkOffset;
    const uint64_t n = request.chunk.size();
    if (request.payloadLength > kMaxPutPayloadLength || offset > request.payloadLength ||
        n > request.payloadLength - offset || (n == 0 && offset != request.payloadLength)) {
        return refuse(session, id, WtpResponsePutStatus::Nope, PutRefusal::ChunkOutOfBounds);
    }

    StagedUploads::Result staged =
        session.stagedUploads.stage(signedEntry, request.payloadLength, offset, request.chunk);
    switch (staged.outcome) {
        case StagedUploads::Outcome::Refused:
            return refuse(session, id, WtpResponsePutStatus::Nope, PutRefusal::StagingRefused);
        // The server holds as much for its peers as it will: not a fault of the entry, and the
        // same put may succeed later.
        case StagedUploads::Outcome::NoRoom:
            return refuse(session, id, WtpResponsePutStatus::TooAnnoying, PutRefusal::NoRoom);
        case StagedUploads::Outcome::Incomplete:
            return put_status(id, WtpResponsePutStatus::Yay);
        case StagedUploads::Outcome::Complete:
            break;
    }

    // The upload has left the session; a payload that does not match is dropped and must be
    // sent again from offset 0.
    if (payload_digest_of(session, staged.payload) != request.payloadDigest) {
        return refuse(session, id, WtpResponsePutStatus::Nope, PutRefusal::DigestMismatch);
    }
    return pending_put(std::move(request),
                       std::make_shared<const base::Bytes>(std::move(staged.payload)));
}

}  // namespace

base::Result<base::Bytes> handle_request_put(WtpServerSession& session, base::ByteView message) {
    PutStep step = prepare_put(session, message);
    auto* put = std::get_if<PendingPut>(&step);
    if (!put) return std::move(std::get<base::Result<base::Bytes>>(step));
    const auto stored = session.store()->put_entry(std::move(put->entry));
    return answer_stored(session, *put, stored);
}

void handle_request_put_async(std::shared_ptr<WtpServerSession> session, base::ByteView message,
                              StepDone done, StepTurn turn) {
    PutStep step = prepare_put(*session, message);
    auto* prepared = std::get_if<PendingPut>(&step);
    if (!prepared) {
        done(std::move(std::get<base::Result<base::Bytes>>(step)));
        if (turn) turn();
        return;
    }
    auto put = std::make_shared<PendingPut>(std::move(*prepared));
    willow_store::StoredEntry entry = std::move(put->entry);
    const std::shared_ptr<willow_store::EntryStore> store = session->store();
    // Revocations are read from the store by the checks of every later put: an entry that may
    // add or prune one lets the next request start only once it is stored.
    const auto& path = put->request.path;
    StepTurn afterAnswer;
    if (path.empty() || path[0] == "caps") {
        afterAnswer = std::move(turn);
    } else if (turn) {
        turn();
    }
    store->put_entry_async(
        std::move(entry), [session = std::move(session), put = std::move(put),
                           done = std::move(done), afterAnswer = std::move(afterAnswer)](
                              willow_store::StoreResult<willow_store::PutOutcome> stored) {
            base::Result<base::Bytes> answer = base::Error::internal("no answer");
            try {
                answer = answer_stored(*session, *put, stored);
            } catch (const std::exception& e) {
                answer = base::Error::internal(e.what());
            }
            done(std::move(answer));
            if (afterAnswer) afterAnswer();
        });
}

}  // namespace tambrel::wtp_server
