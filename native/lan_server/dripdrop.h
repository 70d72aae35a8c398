#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "lan_server/drop_v4_encoder.h"
#include "willow_store/entry_store.h"
#include "wtp_server/wtp_server_session.h"

namespace tambrel::lan_server {

// One running dripdrop: the listing taken when the request was accepted, the drop v4 encoder
// whose state runs through all its entries, and the store that payloads are fetched from.
// Produced by wtp_dripdrop_request and driven frame by frame with wtp_dripdrop_stream by the
// transport task that owns it; entries stored after the request are not added.
//
// The listing keeps of each entry only what its frame needs (a stream of a whole namespace
// holds every entry of it until it has gone out), its path shared with the store's own copy;
// each entry takes its message form when its frame is made. From a store that tells of the
// entries its puts replace or prune (EntryStore::watch_displaced), it keeps only each entry's
// place and looks the entry up when its frame is made, keeping a copy of the few that change
// before they go out; from any other store it keeps each entry's fields.
//
// Not thread-safe: one frame at a time, by one owner. The store is shared (its own locking); the
// listing's own lock guards it against the store's puts, which tell it of displaced entries.
class DripdropStream {
public:
    // A listed entry's fields beside its place: the entry's and its token.
    struct ListedFields {
        uint64_t timestamp = 0;
        uint64_t payload_length = 0;
        willow_store::Digest32 payload_digest{};
        willow_store::Token64 auth_token{};
    };
    // A listed entry's place, as the stream keeps it. Its subspace id and its capability are
    // held once by the listing for all the entries that share them (ListedEntries::subspace_of,
    // capability_of).
    struct Listed {
        willow_store::StorePath path;
        uint32_t subspace = 0;    // slot in the listing's subspace ids
        uint32_t capability = 0;  // 1 + slot in the listing's capabilities; 0: not known
    };

    // The listing in blocks of a fixed count: it grows without moving what it holds (a vector
    // that doubles would hold its old and new arrays at once), and a block is freed once its
    // entries have gone out.
    class ListedEntries {
    public:
        static constexpr size_t kBlock = 4096;
        // Adds the entry at `path` of subspace `subspaceId`, put under `capability` (null when
        // the store does not know it), with its fields, or none for a listing that keeps only
        // places. Requires: every entry of a listing comes with its fields, or none does.
        void push_back(const willow::Id32& subspaceId, willow_store::StorePath path,
                       std::shared_ptr<const base::Bytes> capability,
                       const ListedFields* fields = nullptr);
        [[nodiscard]] size_t size() const { return m_size; }
        [[nodiscard]] const Listed& operator[](size_t i) const {
            return m_blocks[i / kBlock][i % kBlock];
        }
        // The fields of entry `i`, or null when the listing keeps only places.
        [[nodiscard]] const ListedFields* fields(size_t i) const {
            return m_fieldBlocks.empty() ? nullptr : &m_fieldBlocks[i / kBlock][i % kBlock];
        }
        [[nodiscard]] const willow::Id32& subspace_of(const Listed& entry) const {
            return m_subspaces[entry.subspace];
        }
        // The capability the entry was put under, held as long as the listing is; null when
        // the store does not know it.
        [[nodiscard]] const base::Bytes* capability_of(const Listed& entry) const {
            return entry.capability == 0 ? nullptr : m_capabilities[entry.capability - 1].get();
        }
        // The entry at this subspace and path among entries `from` on, or size(): a search, as
        // the listing is in the store's order. Requires: the block of `from` is not freed.
        [[nodiscard]] size_t find(size_t from, const willow::Id32& subspaceId,
                                  const willow_store::StorePath& path) const;
        // Frees the block that ends just before entry `i`, when one does.
        void release_block_before(size_t i);
        void clear();

    private:
        std::vector<std::vector<Listed>> m_blocks;
        std::vector<std::vector<ListedFields>> m_fieldBlocks;
        size_t m_size = 0;
        // Entries come in index order, grouped by subspace, and most share one capability:
        // the last slot of each is tried first.
        std::vector<willow::Id32> m_subspaces;
        std::map<willow::Id32, uint32_t> m_subspaceSlots;
        std::vector<std::shared_ptr<const base::Bytes>> m_capabilities;
        std::unordered_map<const base::Bytes*, uint32_t> m_capabilitySlots;
    };

    // An empty stream, to be listed into (wtp_dripdrop_request). It keeps only places when the
    // store tells of displaced entries. Requires: store is not null.
    DripdropStream(const willow::Id32& namespaceId, std::shared_ptr<willow_store::EntryStore> store,
                   uint64_t requestId);
    // Keeps the entries whole. Requires: store is not null; the entries are of one namespace.
    DripdropStream(const std::vector<wtp_server::SessionEntry>& entries,
                   std::shared_ptr<willow_store::EntryStore> store, uint64_t requestId);
    ~DripdropStream();
    DripdropStream(const DripdropStream&) = delete;
    DripdropStream& operator=(const DripdropStream&) = delete;

    [[nodiscard]] uint64_t request_id() const { return m_requestId; }
    // Entry frames begun so far.
    [[nodiscard]] uint64_t entries_sent() const { return m_entriesSent; }
    [[nodiscard]] bool finished() const { return m_finished; }
    [[nodiscard]] size_t entries_left() const;

private:
    friend struct DripdropStreamAccess;

    // Keeps what a frame needs of a listed entry that a put is about to displace.
    void keep_displaced(const willow_store::StoredEntry& entry);

    willow::Id32 m_namespaceId{};
    std::shared_ptr<willow_store::EntryStore> m_store;
    DropV4Encoder m_encoder;
    uint64_t m_requestId;
    uint64_t m_entriesSent = 0;
    bool m_finished = false;

    mutable std::mutex m_mutex;
    // Guarded by m_mutex: the listing, the next entry to go out, and the entries displaced
    // since they were listed (by their place in the listing), as they were.
    ListedEntries m_entries;
    size_t m_next = 0;
    // The entry whose frame is being made while the store is asked for it (kNone when none): a
    // put that displaces it meanwhile must still be kept.
    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t m_lookingUp = kNone;
    std::unordered_map<size_t, willow_store::StoredEntry> m_displaced;
    bool m_lostDisplaced = false;  // one could not be kept (out of memory)
    // While the listing is taken: the places of the entries displaced meanwhile, so that an
    // entry looked up before a put displaced it and listed after keeps the form it was listed
    // in.
    bool m_listing = true;
    std::unordered_set<std::string> m_displacedWhileListing;

    // Last, so that the watch ends before what it writes to goes.
    std::unique_ptr<willow_store::DisplacedWatch> m_watch;
};

// The message is not a dripdrop request: the caller hands it to the ordinary handling.
struct NotDripdrop {};

using DripdropRequestResult =
    std::variant<NotDripdrop, base::Error, std::unique_ptr<DripdropStream>>;

// True for a RequestGetMany (the whole message, tag first) that decodes and asks for no dripdrop
// answer: its step only reads the entries the store holds in memory (no disk wait, no payload
// hashing) and answers one bounded message, so a transport may serve it on its I/O thread
// instead of handing it to the blocking pool and back. Every other message is false.
[[nodiscard]] bool answers_from_memory(base::ByteView message);

// Recognises and checks a dripdrop request (the whole message, tag first), in this order:
// not tag 18 or empty: not a dripdrop; request id or query that does not decode: the codec
// error; no options byte or its bit value 2 clear: not a dripdrop; bytes after the options byte:
// "unexpected dripdrop request tail"; a metadata flag: "dripdrop cannot request metadata"; not an
// unconstrained range listing (query kind 1, both limits 0, query flags bits 3 to 6 clear):
// "dripdrop requires an unconstrained range listing"; no receiver yet: "setup required"; a read
// capability that fails its checks: "unauthorised dripdrop". Then lists the entries (as the
// ordinary listing does, without limits or ordering), drops the skip count and makes the stream.
//
// Blocks on the store; thread-safe as the session's listing is.
[[nodiscard]] DripdropRequestResult wtp_dripdrop_request(
    const wtp_server::WtpServerSession& session, base::ByteView message);

// The end of a stream: its finishing frame has been produced.
struct DripdropEnd {};

using DripdropFrameResult = std::variant<base::Bytes, DripdropEnd, base::Error>;

// The next frame of the stream: an entry frame (flags 6 on every 64th, else 2) with its drop v4
// entry (its token the write capability the entry was put under, or for entries stored without
// one the communal write capability of its namespace) and, for payloads up to 65536 bytes that
// the store holds and that match the listed digest and length, its payload; then the finishing
// frame; then the end. Errors: "invalid stored path", a store failure (its text), an encoding
// fault, "dripdrop entry exceeds frame limit" (a frame over 131072 bytes). After an error the
// stream is not used again.
//
// Blocks (store lookups, hashing the payload's tree); run it where blocking is allowed.
[[nodiscard]] DripdropFrameResult wtp_dripdrop_stream(DripdropStream& stream);

// What a transport reads of a frame before it sends it: the request id at byte 1 and the flags
// byte after it. None when the frame is too short for them.
struct DripdropFrameHeader {
    uint64_t requestId = 0;
    uint8_t flags = 0;

    [[nodiscard]] bool ack_requested() const;
};
[[nodiscard]] std::optional<DripdropFrameHeader> read_dripdrop_frame_header(base::ByteView frame);

// Whether `message` is exactly the acknowledgement of `requestId`: tag 23, that id, nothing
// after it.
[[nodiscard]] bool is_dripdrop_ack(base::ByteView message, uint64_t requestId);

}  // namespace tambrel::lan_server
