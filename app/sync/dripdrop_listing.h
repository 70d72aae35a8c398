#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "drop/payload_digest.h"
#include "sync/wtp/wtp_messages.h"
#include "willow/range_fingerprint.h"
#include "willow/ranges.h"
#include "willow/willow_entry.h"
#include "willow/willow_path.h"

namespace tambrel {
class Clock;
}

namespace tambrel::willow {
class ByteReader;
}

namespace tambrel::bridge {
class NativeClient;
}

// Listing what a server holds in a range: a dripdrop (one request, then a stream of signed
// Drop v4 entry records, each with its payload or a verified slice of it) when the server offers
// one on this carrier, else pages of ordinary listings whose payloads are checked against their
// digests in one batch per page.

namespace tambrel::sync {

namespace wtp {
class WtpSession;
}

inline constexpr size_t kDripdropFrameMax = 131072;
inline constexpr int64_t kDripdropFrameWaitMs = 180000;
inline constexpr int kDripdropAttempts = 3;
inline constexpr uint64_t kListingProgressEvery = 64;
// What one listing keeps at most of what a peer sends: entries, and inline payload bytes (past
// that, entries are still listed but their payloads are left for a later fetch).
inline constexpr size_t kListingEntriesMax = 1'000'000;
inline constexpr size_t kListingInlineBytesMax = 256u * 1024 * 1024;

// One entry record of a dripdrop answer.
struct DripdropEntry {
    willow::WillowEntry entry;
    willow::Signature64 signature{};
    std::optional<base::Bytes> payload;  // verified bytes, when the record carried any
    uint64_t sliceStart = 0;             // chunk index of the first payload byte
};

// What the next record is relative to: the previous record's ids and path (zeros and the empty
// path at the start) and whether the final record has been seen. The ids are held as the
// previous entry holds them, so that a run of records in one subspace shares one pair.
struct DropV4EntryState {
    willow::EntryIds ids;
    willow::WillowPath path;
    bool finalSeen = false;
};

// Decodes one record at the reader's position and moves the state on. Payload slices are
// verified against the entry's digest and length; a whole raw payload must have the entry's
// digest. Throws FormatError (the record's texts, "Drop v4 entry: marker bit set (0x80)", "Drop
// v4 auth: unknown flag <n>", "Drop v4 slice: unsupported k-grouping <n>"),
// drop::UnsupportedOperationError for relative tokens, ArgumentError for impossible slices,
// StateError when the record ends early, and drop::BabVerificationException.
[[nodiscard]] DripdropEntry decodeDropV4Entry(DropV4EntryState& state, willow::ByteReader& reader);

// One decoder per dripdrop answer.
class DripdropDecoder {
public:
    // The whole record: 1 to 131072 bytes ("dripdrop entry outside frame bounds"), none after the
    // final one ("entry after final dripdrop entry"), nothing left after it ("trailing dripdrop
    // entry bytes"). Otherwise as decodeDropV4Entry.
    [[nodiscard]] DripdropEntry decode(base::ByteView record);
    [[nodiscard]] uint64_t decoded() const { return m_decoded; }
    [[nodiscard]] bool finalSeen() const { return m_state.finalSeen; }

private:
    DropV4EntryState m_state;
    uint64_t m_decoded = 0;
};

// Ed25519 signatures to check together: the messages joined, the length of each, and per
// message its 64-byte signature and 32-byte public key, in the same order.
struct SignedMessages {
    base::Bytes messages;
    std::vector<uint32_t> lengths;
    base::Bytes signatures;
    base::Bytes publicKeys;

    [[nodiscard]] size_t size() const { return lengths.size(); }
    // Requires: a message below 4 GiB, a 64-byte signature and a 32-byte key.
    void add(base::ByteView message, base::ByteView signature, base::ByteView publicKey);
};

// Checks a run of signatures in one call, as SignedMessages holds them: one verdict per message,
// in order. The native library's batch check has this form.
using SignatureBatchCheck = std::function<QCoro::Task<std::vector<bool>>(
    base::Bytes messages, std::vector<uint32_t> lengths, base::Bytes signatures,
    base::Bytes publicKeys)>;

// What one call of a signature check takes at most: a batch is split into runs of this many,
// checked at once on several threads.
inline constexpr size_t kSignatureRun = 16;

// Checks every signature of `batch`, one verdict per message in order: the runs of
// kSignatureRun all at once, natively when a check is given (a run whose call throws is checked
// in the application instead), else on the application's workers. Strict as
// willow::verify_ed25519_strict: small-order keys and non-canonical scalars are refused.
[[nodiscard]] QCoro::Task<std::vector<bool>> verifyDripdropSignatures(
    std::shared_ptr<const SignedMessages> batch, SignatureBatchCheck native = {});

// Receives the entries of a dripdrop in order; returning false stops the listing early.
using DripdropConsumer = std::function<QCoro::Task<bool>(DripdropEntry entry)>;

// What a listing needs besides the session.
struct ListingContext {
    Clock* clock = nullptr;  // required: frame waits
    drop::PayloadDigests digests;
    SignatureBatchCheck nativeSignatureCheck;
    // What one listing keeps at most of what a peer sends; reconciliation splits any range the
    // server counts more entries in.
    size_t entriesMax = kListingEntriesMax;
};

// Runs one dripdrop of `request`: over WebSocket through the session, over HTTP as a POST of its
// own whose body streams the frames (see HttpDripdrop). Every frame within 180 s, each record's
// signature checked against the entry's namespace, over WebSocket an acknowledgement for each
// frame flagged for one once its entry is checked. The frames are read and checked ahead of the
// consumer while it is busy (at most 256 entries or 16 MiB of frames, those being checked
// included), and it gets them in order; entries read ahead and not consumed are dropped. Frames
// that arrived together are decoded in one go on a worker and their signatures checked as
// verifyDripdropSignatures does, while the next frames are read; an entry whose signature fails
// ends the listing there, and nothing after it reaches the consumer. Returns true when the
// finish arrived, false when the consumer stopped.
// Over WebSocket a stop or failure before the finish closes the session (the server would go on
// streaming); over HTTP only the POST is dropped. Throws
// WtpSessionException "dripdrop unavailable", ArgumentError "dripdrop requires a plain GetMany
// listing", FormatError for malformed frames, TimeoutError, and the decoder's errors.
[[nodiscard]] QCoro::Task<bool> runDripdrop(std::shared_ptr<wtp::WtpSession> session,
                                            wtp::WtpGetManyRequest request, ListingContext context,
                                            DripdropConsumer consumer);

// Whether listings over this session can stream: the server offers dripdrop, over WebSocket or
// over this client's HTTP transport.
[[nodiscard]] bool dripdropUsable(wtp::WtpSession& session);

// The key inline payloads are kept under: the subspace id in URL-safe base64 with padding,
// U+0000, then the path's components joined by U+0000.
[[nodiscard]] std::string payloadKey(const willow::WillowEntry& entry);

// The entries a listing brought. Each one's signature is checked as it arrives and not kept:
// nothing after the listing reads it, and a large system's listing would hold 64 bytes more for
// each entry until the pass has planned its pushes.
struct RangeListing {
    std::vector<willow::WillowEntry> entries;  // in arrival order
    int64_t requests = 0;
    bool incomplete = false;
    std::map<std::string, base::Bytes> inlinePayloads;
};

using PayloadCallback =
    std::function<QCoro::Task<void>(const willow::WillowEntry& entry, base::Bytes payload)>;
using ProgressCallback = std::function<QCoro::Task<void>(uint64_t count)>;

// The fingerprint the server reports for a range (one request); an answer without metadata is
// the empty range's.
[[nodiscard]] QCoro::Task<willow::RangeFingerprint> queryRangeFingerprint(
    std::shared_ptr<wtp::WtpSession> session, willow::Id32 namespaceId, willow::Range3d range,
    base::Bytes capability);

// The context over a native client: its digests, and its batch signature check once it is
// ready. Requires: the client and the clock outlive every listing that uses it.
[[nodiscard]] ListingContext listingContextOf(bridge::NativeClient& native, Clock& clock);

// Lists the entries of `range` (see the top of this file). Streams when inline payloads are
// wanted and dripdropUsable(); a streamed listing is complete only when it finished, brought
// at least `expectedCount` entries and their fingerprint equals the server's. Inline payloads go
// to `onPayload` when given, else into the result.
[[nodiscard]] QCoro::Task<RangeListing> listEntriesInRange(
    std::shared_ptr<wtp::WtpSession> session, willow::Id32 namespaceId, willow::Range3d range,
    base::Bytes capability, uint64_t expectedCount, bool wantInlinePayloads, ListingContext context,
    ProgressCallback onProgress = {}, PayloadCallback onPayload = {});

// (listed entries no local entry matches, local entries no listed entry matches), entries
// matching by subspace, path and payload digest; the local entries may be a run held elsewhere.
[[nodiscard]] std::pair<std::vector<willow::WillowEntry>, std::vector<willow::WillowEntry>>
diffEntryLists(std::span<const willow::WillowEntry> local,
               const std::vector<willow::WillowEntry>& listed);
// The same, consuming the listed entries: with no local entries they are handed on whole (a
// first pull's listing is not held twice).
[[nodiscard]] std::pair<std::vector<willow::WillowEntry>, std::vector<willow::WillowEntry>>
diffEntryLists(std::span<const willow::WillowEntry> local,
               std::vector<willow::WillowEntry>&& listed);

}  // namespace tambrel::sync
