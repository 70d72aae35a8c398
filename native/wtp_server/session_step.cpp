/*
 * Answers one WTP request of a server session: the tag byte picks the handler, which decodes the
 * whole message before it looks at the session. A single get then passes receiver, capability,
 * revocation and area checks before its entry is looked up, so a refusal carries no facts about
 * what is stored. A get of many entries either summarises a range or lists a run of it that fits
 * the count, byte and size limits. Refusals become encoded statuses; errors are left for messages
 * that cannot be decoded and for payload or slice failures. Puts go on to their own handlers.
 */
#include "wtp_server/session_step.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <variant>

#include "wtp_server/cap_verify.h"

namespace tambrel::wtp_server {

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Compares b with the room left above a, since a + b itself could wrap; a sum that does not fit
// becomes the largest uint64_t. A huge payloadLength thus stays a huge total instead of turning
// into a small one that passes a limit.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > kU64Max - a ? kU64Max : a + b; }

// A limit of 0 does not restrict; otherwise the smaller one applies.
uint64_t effective_limit(uint64_t serverLimit, uint64_t requested) {
    return requested == 0 ? serverLimit : std::min(serverLimit, requested);
}

std::string unknown_tag_text(uint8_t tag) {
    // Two hex digits and the terminating null.
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", tag);
    return std::string("Unknown message tag: 0x") + buf;
}

base::Bytes get_status(uint64_t requestId, WtpResponseGetStatus status) {
    return encode_status_response_get(requestId, status);
}

base::Bytes answer_get_metadata(WtpServerSession& session, const RequestGetMany& request,
                                const willow::McCapability& capability) {
    const GetManyQuery& query = request.query;
    std::optional<willow_store::AreaSummary> summary;
    // A store's summary covers the whole scope, so only a capability that reads all of the
    // subspace (no delegation narrows it) may take it; the others are summarised entry by entry.
    auto scope = capability.delegations().empty() ? scope_read_query(session, query, capability)
                                                  : std::nullopt;
    if (scope) {
        // A failed store summary is not reported to the peer: the entry-by-entry summary below
        // answers instead.
        auto answered = session.store()->area_summary(*scope);
        if (answered.ok()) summary = *answered;
    }
    if (!summary) summary = summarize_entries_filtered(session, query, capability);
    GetManySummary out;
    if (query.fingerprint) out.fingerprint = summary->fingerprint;
    if (query.count) out.count = summary->count;
    if (query.totalSize) out.totalSize = summary->total_payload_length;
    return encode_getmany_response(request.requestId, WtpResponseGetManyStatus::YayMetadata, {},
                                   out);
}

base::Bytes answer_get_entries(WtpServerSession& session, const RequestGetMany& request,
                               const willow::McCapability& capability) {
    const GetManyQuery& query = request.query;
    const bool wantsPayloads =
        request.options && (*request.options & kGetManyOptionInlinePayloads) != 0;

    const uint64_t countLimit = effective_limit(session.maxListingEntries, query.countLimit);
    // The client pages through a listing, and finds the last entry of a range, with the skip
    // count: the leading entries it names are left out before any limit applies.
    auto direct = list_scope_direct(session, query, capability);
    std::vector<SessionEntry> candidates =
        direct ? std::move(*direct)
               : list_entries_filtered(session, query, capability,
                                       ListingWindow{query.skipCount, countLimit});
    // A direct listing starts at the beginning of the scope, so the leading entries are passed
    // over here; list_entries_filtered was given the window and has already left them out. The min
    // keeps the index within the list: skipping 9 of 5 entries gives 5, and so an empty listing.
    const size_t skip =
        direct ? static_cast<size_t>(std::min<uint64_t>(query.skipCount, candidates.size())) : 0;

    const uint64_t byteLimit = effective_limit(session.maxListingBytes, query.byteLimit);
    // Holds pointers into candidates, which must stay unchanged until the payloads are written
    // below. answered and listed grow together, so the payload block lines up with the listed
    // entries.
    std::vector<const SessionEntry*> answered;
    std::vector<ListedEntry> listed;
    uint64_t payloadTotal = 0;
    uint64_t estimate = 32;
    uint64_t inlineEstimate = 0;
    for (size_t i = skip; i < candidates.size(); ++i) {
        if (answered.size() >= countLimit) break;
        const SessionEntry& candidate = candidates[i];
        const uint64_t length = candidate.entry.payloadLength;
        const uint64_t nextTotal = saturating_add(payloadTotal, length);
        // Stops at the first entry that does not fit instead of trying later, smaller ones: the
        // answer stays an unbroken run, so the client can add its length to the skip count for the
        // next page. With 100-byte payloads and a limit of 299, the third entry would make 300 and
        // ends the listing at two.
        if (nextTotal > byteLimit) break;

        ListedEntry entry{candidate.entry, length};
        uint64_t nextEstimate = saturating_add(estimate, listed_entry_size(entry));
        uint64_t nextInline = inlineEstimate;
        if (wantsPayloads) {
            nextEstimate = saturating_add(nextEstimate, 1);
            if (length <= kMaxInlinePayload) {
                nextInline += length;
                nextEstimate = saturating_add(nextEstimate, saturating_add(length, 10));
            }
        }
        // The new totals are taken over only once both limits hold. A payload above
        // kMaxInlinePayload does not count towards the inline total, because it is listed without
        // its bytes.
        if (nextEstimate > kMaxListingEstimate || nextInline > kMaxInlinePayloadTotal) break;
        payloadTotal = nextTotal;
        estimate = nextEstimate;
        inlineEstimate = nextInline;
        answered.push_back(&candidate);
        listed.push_back(std::move(entry));
    }

    base::Bytes out =
        encode_getmany_response(request.requestId, WtpResponseGetManyStatus::YayEntries, listed);
    if (!wantsPayloads) return out;
    // Announces the payload block: one presence byte for each listed entry, with the
    // length-prefixed payload after each 1.
    out.push_back(1);
    uint64_t budget = kMaxInlinePayloadTotal;
    for (const SessionEntry* entry : answered) {
        const uint64_t length = entry->entry.payloadLength;
        // A payload the store cannot read back as stored goes without its bytes: a get of it
        // then fails with the store's error.
        std::shared_ptr<const base::Bytes> held;
        // The length is tested before the load, so a payload too large to inline is not read at
        // all.
        if (length <= kMaxInlinePayload && length <= budget) {
            if (auto loaded = load_payload(session, *entry); loaded.ok()) held = std::move(*loaded);
        }
        if (held) {
            out.push_back(1);
            write_length_prefixed_bytes(out, *held);
            budget -= length;
        } else {
            out.push_back(0);
        }
    }
    return out;
}

}  // namespace

base::Result<base::Bytes> wtp_session_step(WtpServerSession& session, base::ByteView message) {
    if (message.empty()) return base::Error::invalid_argument("Empty message");
    switch (message[0]) {
        case kTagRequestGet:
            return handle_request_get(session, message);
        case kTagRequestGetMany:
            return handle_request_get_many(session, message);
        case kTagRequestPut:
            return handle_request_put(session, message);
        default:
            return base::Error::invalid_argument(unknown_tag_text(message[0]));
    }
}

void wtp_session_step_async(std::shared_ptr<WtpServerSession> session, base::ByteView message,
                            StepDone done, StepTurn turn) {
    if (!message.empty() && message[0] == kTagRequestPut) {
        return handle_request_put_async(std::move(session), message, std::move(done),
                                        std::move(turn));
    }
    // The step has finished with the session when it returns, so the turn can follow the answer at
    // once.
    done(wtp_session_step(*session, message));
    if (turn) turn();
}

base::Result<base::Bytes> handle_request_get(WtpServerSession& session, base::ByteView message) {
    auto decoded = decode_request_get(message);
    // Decoding comes before the receiver check, so a malformed message is an error even in a
    // session that has proved nothing yet.
    if (!decoded.ok()) return decoded.error().to_error();
    const RequestGet& request = *decoded;
    const uint64_t id = request.requestId;

    const auto receiver = session.receiver();
    if (!receiver) return get_status(id, WtpResponseGetStatus::NotProcessed);
    auto capability = check_read_capability(request.capability, *receiver, request.namespaceId,
                                            &session.verifiedCapabilities);
    if (!capability.ok()) return get_status(id, WtpResponseGetStatus::Unauthorized);
    // Looked up on each get, after the capability has verified: a capability that verifies is
    // still refused once its receiver is revoked here.
    if (check_revocation(session, request.namespaceId, request.subspaceId,
                         capability->receiver())) {
        return get_status(id, WtpResponseGetStatus::Unauthorized);
    }
    // Access before facts: a place outside the granted area is refused before the store is
    // asked, with the same answer whether or not anything is stored there.
    if (!capability_grants_place(*capability, request.subspaceId, request.path)) {
        return get_status(id, WtpResponseGetStatus::Unauthorized);
    }

    auto found = fetch_stored_entry(session, request.namespaceId, request.subspaceId, request.path);
    // An entry outside the granted time range is as invisible as in a listing: it reads as
    // absent, so its timestamp and digest are not revealed either.
    if (!found || !capability_grants_entry(*capability, request.subspaceId, request.path,
                                           found->entry.timestamp)) {
        return get_status(id, WtpResponseGetStatus::NotFound);
    }
    const MessageEntry& entry = found->entry;

    // With a minimum timestamp the expected digest only breaks ties. For an entry at 100, a
    // minimum of 101 answers TooOld, 99 passes whatever the digest, and 100 answers TooOld only if
    // the stored digest sorts below the expected one. Without a minimum the two digests must be
    // equal.
    if (request.minimumTimestamp) {
        if (entry.timestamp < *request.minimumTimestamp) {
            return get_status(id, WtpResponseGetStatus::TooOld);
        }
        if (entry.timestamp == *request.minimumTimestamp && request.expectedDigest &&
            entry.payloadDigest < *request.expectedDigest) {
            return get_status(id, WtpResponseGetStatus::TooOld);
        }
    } else if (request.expectedDigest && entry.payloadDigest != *request.expectedDigest) {
        return get_status(id, WtpResponseGetStatus::UnexpectedPayloadDigest);
    }

    // Answered before the payload is loaded, so this get costs no payload read and cannot fail on
    // one.
    if (request.skipEntry) {
        return encode_response_get(id, WtpResponseGetStatus::Yay, nullptr,
                                   WtpResponseGetPayloadStatus::Nope, std::nullopt);
    }
    // The entry without payload bytes it does not hold: never a yay with an empty payload.
    auto loaded = load_payload(session, *found);
    // A failed read fails the whole step, unlike a payload that is merely not held, which is
    // answered below with the entry alone.
    if (!loaded.ok()) return std::move(loaded).error();
    const std::shared_ptr<const base::Bytes> payload = std::move(*loaded);
    if (!payload) {
        return encode_response_get(id, WtpResponseGetStatus::Yay, &entry,
                                   WtpResponseGetPayloadStatus::Nope, std::nullopt);
    }

    if (request.sliceOptions) {
        const PayloadSliceProducer& slicer = session.options().payloadSlicer;
        if (!slicer) return get_status(id, WtpResponseGetStatus::TooAnnoying);
        // Offset and limit go to the producer unchanged; the byte range check further down does
        // not apply to slices.
        PayloadSliceResult slice = slicer(entry.payloadDigest, *payload, request.payloadOffset,
                                          request.payloadLimit, *request.sliceOptions);
        // An error means the producer itself failed and ends the step; SliceRefused is an answer
        // to the peer, sent as a status.
        if (auto* error = std::get_if<base::Error>(&slice)) return std::move(*error);
        if (std::holds_alternative<SliceRefused>(slice)) {
            return get_status(id, WtpResponseGetStatus::TooAnnoying);
        }
        const PayloadSlice& produced = std::get<PayloadSlice>(slice);
        return encode_response_get(id, WtpResponseGetStatus::Yay, &entry,
                                   WtpResponseGetPayloadStatus::Yay,
                                   PayloadSection{produced.value, produced.bytes});
    }

    const base::ByteView held(*payload);
    // An offset equal to the size is allowed and gives an empty section: of 11 bytes, offset 11
    // yields nothing and 12 is refused. The check also keeps the subtraction below from wrapping
    // and the cast to size_t from losing bits.
    if (request.payloadOffset > held.size()) {
        return get_status(id, WtpResponseGetStatus::TooAnnoying);
    }
    const size_t offset = static_cast<size_t>(request.payloadOffset);
    size_t length = held.size() - offset;
    // A limit of 0 means up to the end, and one past the end is cut: 11 bytes with offset 6 and
    // limit 100 give min(5, 100) = 5.
    if (request.payloadLimit != 0) length = std::min<uint64_t>(length, request.payloadLimit);
    // The section's value is where its bytes start in the payload.
    return encode_response_get(
        id, WtpResponseGetStatus::Yay, &entry, WtpResponseGetPayloadStatus::Yay,
        PayloadSection{request.payloadOffset, held.subspan(offset, length)});
}

base::Result<base::Bytes> handle_request_get_many(WtpServerSession& session,
                                                  base::ByteView message) {
    auto decoded = decode_request_get_many(message);
    if (!decoded.ok()) return decoded.error().to_error();
    const RequestGetMany& request = *decoded;

    const auto receiver = session.receiver();
    if (!receiver) {
        return encode_getmany_response(request.requestId, WtpResponseGetManyStatus::NotProcessed);
    }
    auto capability =
        check_read_capability(request.query.capability, *receiver, request.query.namespaceId,
                              &session.verifiedCapabilities);
    if (!capability.ok()) {
        return encode_getmany_response(request.requestId, WtpResponseGetManyStatus::Unauthorized);
    }
    if (request.query.is_metadata_query())
        return answer_get_metadata(session, request, *capability);
    return answer_get_entries(session, request, *capability);
}

}  // namespace tambrel::wtp_server
