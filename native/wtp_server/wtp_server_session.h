#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "william3/william3_pool.h"
#include "willow/mc_capability.h"
#include "willow_store/entry_store.h"
#include "wtp_server/cap_verify.h"
#include "wtp_server/held_memory.h"
#include "wtp_server/payload_bab.h"
#include "wtp_server/payload_slicer.h"
#include "wtp_server/put_refusals.h"
#include "wtp_server/staged_uploads.h"
#include "wtp_server/wtp_format.h"
#include "wtp_server/wtp_messages.h"

namespace tambrel::wtp_server {

inline constexpr uint64_t kMaxListingEntries = 4096;
inline constexpr uint64_t kMaxListingBytes = 67108864;  // total payload length, 64 MiB

// What a session needs from its surroundings besides the store. Every member has a default.
struct SessionOptions {
    // Microseconds since the Unix epoch; the system clock when empty.
    std::function<uint64_t()> nowMicros;
    // Fills the challenge; the operating system's cryptographic random source when empty.
    std::function<base::Status(std::span<uint8_t>)> randomFill;
    // Serves RequestGets that ask for an authenticated payload slice; the Bab payload hashing
    // task (bab_payload_slicer over payloadTrees) when empty.
    PayloadSliceProducer payloadSlicer;
    // The payload trees kept between slice requests, shared with the server's other sessions;
    // one of its own, counted in heldMemory, when empty and payloadSlicer is empty too.
    std::shared_ptr<PayloadTreeCache> payloadTrees;
    // Where the session's staged uploads are counted, shared with the server's other sessions;
    // a held memory of its own (kHeldMemoryBudget) when empty.
    std::shared_ptr<HeldMemory> heldMemory;
    // The pool that hashes the short payloads of puts, shared with the server's other sessions
    // (it lives as long as the last of them); without one they are hashed on the calling thread.
    std::shared_ptr<william3::LazyWilliam3Pool> payloadDigests;
};

// The state of one server-side WTP session: one per WebSocket connection, one per session id of
// the HTTP transport. The transport owns it (through a shared_ptr, so requests in flight keep it
// alive) and decides when it ends; the session writes nothing to disk of its own, and staged
// partial payloads die with it (or before, when the held memory evicts them).
//
// Thread-safety: requests of one session may run concurrently. `receiver` is guarded by its own
// mutex and the staged uploads by their held memory's lock; everything else is fixed at creation,
// apart from `hrRequested`, which the HTTP transport sets before the session is shared.
class WtpServerSession {
    struct CreationKey {};

public:
    // Use create_server_session(); the key keeps a session from existing without its challenge.
    WtpServerSession(CreationKey, std::shared_ptr<willow_store::EntryStore> store,
                     SessionOptions options, const Challenge& challenge);
    WtpServerSession(const WtpServerSession&) = delete;
    WtpServerSession& operator=(const WtpServerSession&) = delete;

    [[nodiscard]] const Challenge& challenge() const { return m_challenge; }
    [[nodiscard]] const std::shared_ptr<willow_store::EntryStore>& store() const { return m_store; }
    [[nodiscard]] const SessionOptions& options() const { return m_options; }

    // Empty until a ChallengeResponse verifies; then the key every capability presented in this
    // session must name as its receiver.
    [[nodiscard]] std::optional<willow::Id32> receiver() const;
    void set_receiver(const willow::Id32& key);

    [[nodiscard]] uint64_t now_micros() const;

    // The ServerSetupMessage that opens the session: the challenge, the availability bytes and
    // the extension markers ("HR" only when hrRequested).
    [[nodiscard]] base::Bytes setup_message() const;

    // Most entries and largest total payload length of one ResponseGetMany.
    uint64_t maxListingEntries = kMaxListingEntries;
    uint64_t maxListingBytes = kMaxListingBytes;
    // Set by the HTTP transport when the opening frame carried the "HR" extension.
    bool hrRequested = false;

    StagedUploads stagedUploads;
    // Every put this session refused, logged by kind.
    PutRefusals putRefusals;
    // The capabilities this session's requests presented that proved valid.
    mutable VerifiedCapabilities verifiedCapabilities;
    // The entry signatures this session's puts carried that proved valid, by a digest of the
    // signed entry and the signature together: the later chunks of a payload sent in many
    // pieces are not checked again.
    mutable VerifiedCapabilities verifiedEntrySignatures;

    // What a listing keeps of a stored entry it found in its range: its place and whether its
    // timestamp has a message form, enough to order it and to count it when it is passed over.
    // The entries a page gives are looked up whole when it gives them, so a listing of a large
    // range holds little per entry. Its subspace id is held once by the listing for all the
    // candidates of that subspace.
    struct ListingCandidate {
        willow_store::StorePath path;
        uint32_t subspace = 0;  // slot in ListingCandidates::subspaces
        bool timestampFits = true;  // at most 2^63 - 1
    };
    // A listing's candidates in store order. They are kept in a deque, which grows a chunk at a
    // time: a vector of a whole large namespace would hold its old and new arrays at once.
    struct ListingCandidates {
        std::vector<willow::Id32> subspaces;
        std::deque<ListingCandidate> entries;

        [[nodiscard]] const willow::Id32& subspace_of(const ListingCandidate& candidate) const {
            return subspaces[candidate.subspace];
        }
        // Adds a candidate of `subspaceId`; entries come grouped by subspace, so the last slot
        // is tried first.
        void add(const willow::Id32& subspaceId, const willow_store::StorePath& path,
                 bool timestampFits);

    private:
        std::map<willow::Id32, uint32_t> m_slots;
    };

    // Where the session's last listings stopped, so that the next page of one goes on from there
    // instead of visiting and sorting its range again. A cursor holds only while the store's
    // generation is the one it was made at, for the same namespace, ranges and capability; the
    // next page is then exactly what a fresh listing would give. A few listings may interleave.
    class ListingCursors {
    public:
        struct Resumed {
            std::shared_ptr<const ListingCandidates> candidates;
            size_t index = 0;  // the candidate to go on from, with `skip` entries passed
        };
        [[nodiscard]] std::optional<Resumed> resume(const GetManyQuery& query, uint64_t generation,
                                                    uint64_t skip);
        // `resumeAt[k]`: the candidate to go on from with firstSkip + k entries passed.
        void remember(const GetManyQuery& query, uint64_t generation,
                      std::shared_ptr<const ListingCandidates> candidates,
                      uint64_t firstSkip, std::vector<size_t> resumeAt);
        // Drops the cursor of a listing that has been read to its end.
        void forget(const GetManyQuery& query);

    private:
        struct Cursor {
            Id32 namespaceId{};
            Range3 range;
            base::Bytes capability;
            uint64_t generation = 0;
            std::shared_ptr<const ListingCandidates> candidates;
            uint64_t firstSkip = 0;
            std::vector<size_t> resumeAt;
            uint64_t used = 0;
        };
        static constexpr size_t kCursors = 4;
        std::mutex m_mutex;
        std::vector<Cursor> m_cursors;  // guarded by m_mutex
        uint64_t m_uses = 0;            // guarded by m_mutex
    };
    [[nodiscard]] ListingCursors& listing_cursors() const { return m_listingCursors; }

private:
    friend base::Result<std::shared_ptr<WtpServerSession>> create_server_session(
        std::shared_ptr<willow_store::EntryStore> store, SessionOptions options);
    std::shared_ptr<willow_store::EntryStore> m_store;
    SessionOptions m_options;
    Challenge m_challenge;
    mutable std::mutex m_receiverMutex;
    std::optional<willow::Id32> m_receiver;  // guarded by m_receiverMutex
    mutable ListingCursors m_listingCursors;
};

// A fresh session over `store` (shared; never null): 16 challenge bytes from the random source,
// nothing staged, no receiver. Fails only when the random source fails ("challenge: " and its
// error text); no session exists without its challenge.
[[nodiscard]] base::Result<std::shared_ptr<WtpServerSession>> create_server_session(
    std::shared_ptr<willow_store::EntryStore> store, SessionOptions options = {});

// Checks a ChallengeResponse (the whole message, tag first) and, when it verifies, makes its key
// the session's receiver (replacing any earlier one). Failures leave the receiver as it was:
// the codec errors of decode_challenge_response; "Invalid receiver pubkey: " and why; or
// "Challenge signature invalid: " and why, for a signature that is not the key's over exactly
// the 16 challenge bytes.
[[nodiscard]] base::Status verify_challenge_response(WtpServerSession& session,
                                                     base::ByteView message);

// A stored entry together with its message form.
struct SessionEntry {
    MessageEntry entry;
    // The payload bytes when the store holds all of them in memory; null otherwise.
    std::shared_ptr<const base::Bytes> payload;
    // Where the store's log holds them instead (read them with load_payload).
    willow_store::PayloadOnDisk payload_on_disk;
    // The encoded write capability the entry was put under; null when the store does not know
    // it (entries it logged before it kept capabilities).
    std::shared_ptr<const base::Bytes> capability;
};

// The message form of a stored entry, or none when it cannot carry the entry faithfully: a path
// component that is not UTF-8 text (its signature covers the bytes, so no replacement would be
// the same entry).
[[nodiscard]] std::optional<SessionEntry> to_session_entry(const willow_store::StoredEntry& stored);

// The payload bytes of `entry`: all of them (read from the store's log when it keeps them
// there, and checked), or null for an entry the store holds without its payload. An empty
// payload is always held. Fails with the store's error text when its log no longer holds the
// bytes that were stored: they are refused, never served in their place.
[[nodiscard]] base::Result<std::shared_ptr<const base::Bytes>> load_payload(
    const WtpServerSession& session, const SessionEntry& entry);

// The stored entry at exactly (namespace, subspace, path), or none. A store failure, a path the
// store cannot hold and an entry without a message form all read as none.
[[nodiscard]] std::optional<SessionEntry> fetch_stored_entry(const WtpServerSession& session,
                                                             const willow::Id32& namespaceId,
                                                             const willow::Id32& subspaceId,
                                                             const WillowPath& path);

// The path "caps" / "revoked" / lowercase hex of the key.
[[nodiscard]] WillowPath revocation_path(const willow::Id32& receiverKey);

// True when a revocation entry for `receiverKey` is stored in that namespace and subspace. A
// store failure reads as absent, so it never makes a revocation appear.
[[nodiscard]] bool check_revocation(const WtpServerSession& session,
                                    const willow::Id32& namespaceId, const willow::Id32& subspaceId,
                                    const willow::Id32& receiverKey);

// The read scope of a listing the store may answer directly, or none (refused): one exact
// subspace, an unrestricted time range, a capability whose receiver is the session's and whose
// granted area includes that subspace, and no revocation of that receiver there.
[[nodiscard]] std::optional<willow_store::ReadScope> scope_read_query(
    const WtpServerSession& session, const GetManyQuery& query,
    const willow::McCapability& capability);

// The store's direct answer over the scope, or none (refused, or the store gives no answer, as
// the file store always does). Entries outside the query or the capability are dropped.
[[nodiscard]] std::optional<std::vector<SessionEntry>> list_scope_direct(
    const WtpServerSession& session, const GetManyQuery& query,
    const willow::McCapability& capability);

// Which part of a listing to give: the entries after the first `skip`, at most `limit` of them.
struct ListingWindow {
    uint64_t skip = 0;
    uint64_t limit = std::numeric_limits<uint64_t>::max();
};

// The general listing: the stored entries of the query's subspace (when it names exactly one)
// or namespace, in store order, that pass the dot-path rule, have a message form, lie in the
// query's ranges and the capability's granted area, and whose subspace has no revocation for
// the capability's receiver; of those, the window's. A store failure gives an empty list.
// Ordering requests and the other limits are the caller's.
[[nodiscard]] std::vector<SessionEntry> list_entries_filtered(
    const WtpServerSession& session, const GetManyQuery& query,
    const willow::McCapability& capability, ListingWindow window = {});

// Calls `give` with the stored entry of each entry list_entries_filtered gives, in the same
// order (the reference lives for the call), so that a caller keeps of them only what it needs;
// false on a store failure, where list_entries_filtered gives nothing (the caller drops what it
// was given).
[[nodiscard]] bool visit_entries_filtered(
    const WtpServerSession& session, const GetManyQuery& query,
    const willow::McCapability& capability, ListingWindow window,
    const std::function<void(const willow_store::StoredEntry&)>& give);

// The count, total payload length (saturating) and XOR of the payload digests of exactly the
// entries list_entries_filtered would give for the query, computed over the store's entries in
// place: the summaries of a reconciliation need no entry copied or converted. A store failure
// gives the empty summary, as it gives the empty listing.
[[nodiscard]] willow_store::AreaSummary summarize_entries_filtered(
    const WtpServerSession& session, const GetManyQuery& query,
    const willow::McCapability& capability);

}  // namespace tambrel::wtp_server
