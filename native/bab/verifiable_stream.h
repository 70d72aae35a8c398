#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bab/bab_errors.h"
#include "bab/bab_labels.h"
#include "bab/slice_store.h"
#include "bab/stream_walk.h"
#include "base/bytes.h"
#include "base/result.h"

// Reading Bab verifiable streams: every chunk and label is checked against the string's digest
// before it is kept. The native receivers of the crypto worker and the application's own
// verified downloads and Drop readers all use these classes, so both sides accept exactly the
// same streams.

namespace tambrel::bab {

// Bytes a read of verified bytes reserves past its end, so that the caller can put a short frame
// in front of them (the bridge's result header) without moving them to a new buffer.
inline constexpr size_t kReadFrameRoom = 16;

// The longest payload a reader verifies: its store holds the whole payload and its labels in
// memory, sized at creation from a length that a peer names, so the length is bounded.
inline constexpr uint64_t kMaxVerifiedPayloadLength = 0x7FFFFFFF;

// The verifying decoder of one slice of one string of known digest and length. It keeps what
// verified in a SingleSliceStore on its own MemoryBackend (the store's verified frontier is the
// decoder's next node) and hands the verified bytes out.
//
// Each feed is the stream of the range from next_unverified_chunk() to the slice's end under
// the parameters the caller names; it may stop anywhere. What verifies is committed at once;
// what was read after the last successful check is dropped, and a later feed starts again at
// the first chunk that is not committed. The position never moves back: a feed that commits
// nothing (or only labels above the frontier chunk) leaves it where it was. A failed feed keeps
// everything committed before the failing piece.
//
// Not thread-safe; owned by one thread.
class VerifiableStream {
public:
    struct FeedOutcome {
        uint64_t bytes_read = 0;  // bytes of the feed taken by the items read whole
        bool complete = false;
    };

    // Fails (invalid argument) with "sliceLength must not be zero", "slice exceeds the chunk
    // count" or "payload too large to verify" (longer than kMaxVerifiedPayloadLength).
    [[nodiscard]] static base::Result<VerifiableStream> create(
        const Label& digest, uint64_t length, uint64_t slice_start, uint64_t slice_length,
        HashScheme scheme = william3_scheme());

    // A decoder that checks the caller's streams where they lie and keeps no chunk bytes: only
    // which nodes verified and the label pairs of the verified nodes a later feed may still skip
    // (a few per tree level). Every feed answers exactly as one of a stream made by create; the
    // caller takes the verified chunks from its own buffer (committed_frontier() says how far),
    // and read_verified fails. Same failures as create.
    [[nodiscard]] static base::Result<VerifiableStream> create_in_place(
        const Label& digest, uint64_t length, uint64_t slice_start, uint64_t slice_length,
        HashScheme scheme = william3_scheme());

    // A decoder that checks the caller's streams where they lie (as create_in_place) and keeps
    // the verified bytes of its slice, copied out of each feed as its chunks verify: no data area
    // for the labels and nothing zeroed up front; the kept bytes are wiped only when released.
    // Every feed and read_verified answer exactly as one of a stream made by create. Same
    // failures as create.
    [[nodiscard]] static base::Result<VerifiableStream> create_collecting(
        const Label& digest, uint64_t length, uint64_t slice_start, uint64_t slice_length,
        HashScheme scheme = william3_scheme());

    // A collecting decoder whose buffer starts with `front_room` zero bytes, in front of the
    // verified bytes: room for a short frame (the bridge's result header) that the caller writes
    // there, so that the verified bytes go out from where they were written (framed_verified).
    // Otherwise as create_collecting; take_verified hands the buffer over with its room in front.
    [[nodiscard]] static base::Result<VerifiableStream> create_collecting_framed(
        const Label& digest, uint64_t length, uint64_t slice_start, uint64_t slice_length,
        size_t front_room, HashScheme scheme = william3_scheme());

    // The held pairs and the collected bytes are overwritten with zeros before they are
    // released, by the destructor and by a move assignment alike.
    ~VerifiableStream();
    VerifiableStream(VerifiableStream&&) noexcept = default;
    VerifiableStream& operator=(VerifiableStream&& other) noexcept;

    // Checks `stream`. A label or chunk that does not match gives VerificationError, a failing
    // store StorageBackendError, both with the node at which verification stands. A stream
    // that merely ends early is no error. A feed after completion reads nothing.
    // Requires: params.left_skip at most the depth of next_unverified_chunk() (those nodes must
    // have been verified); a larger one stops (BabPanic).
    [[nodiscard]] BabResult<FeedOutcome, StreamVerifyError> feed(base::ByteView stream,
                                                                 const StreamParameters& params);

    [[nodiscard]] bool is_complete() const { return !m_store.verified_frontier().has_value(); }
    // The node at which verification continues; none once the slice is verified.
    [[nodiscard]] std::optional<uint64_t> next_node() const { return m_store.verified_frontier(); }
    // max(slice start, first chunk under the next node); none once complete.
    [[nodiscard]] std::optional<uint64_t> next_unverified_chunk() const;
    // The first chunk past the verified run from the slice start (the slice's end once
    // complete).
    [[nodiscard]] uint64_t committed_frontier() const;

    [[nodiscard]] uint64_t length() const { return m_store.string_length(); }
    [[nodiscard]] uint64_t chunk_count() const { return m_store.chunk_count(); }
    [[nodiscard]] uint64_t slice_start() const { return m_store.slice_start(); }
    [[nodiscard]] uint64_t slice_length() const { return m_store.slice_length(); }
    [[nodiscard]] bool chunk_verified(uint64_t chunk_index) const;
    [[nodiscard]] const SingleSliceStore& store() const { return m_store; }

    // Whether chunk bytes are left in the caller's streams (create_in_place).
    [[nodiscard]] bool in_place() const { return m_inPlace && !m_collect; }

    // Up to max_bytes of the verified bytes, from the slice start: all of the slice once
    // complete (up to the payload's end when the slice ends at the last chunk), else 1024 per
    // chunk before next_unverified_chunk(). Fails with "verified byte range missing chunk " and
    // the index when a chunk is not held, or with "StorageError(" + the store error + ")", or
    // (invalid argument) with "verified bytes are not kept in place" for an in-place stream.
    [[nodiscard]] base::Result<base::Bytes> read_verified(uint64_t max_bytes) const;

    // The whole verified slice (up to the payload's end when the slice ends at the last chunk),
    // handed over: a collecting stream gives up its buffer without a copy. Afterwards the stream
    // still answers where it stands, but read_verified and take_verified fail with "verified
    // bytes already taken". Fails (invalid argument) with "slice is incomplete" before
    // completion (nothing unverified is ever handed out), with "verified bytes are not kept in
    // place" for an in-place stream, and as read_verified for a failing store.
    [[nodiscard]] base::Result<base::Bytes> take_verified();

    // The front room (create_collecting_framed; none otherwise) and the whole verified slice
    // behind it, where the stream keeps them: valid until the stream is taken from, moved from
    // or destroyed (a feed after completion reads nothing). The room's bytes are the caller's to
    // overwrite; the verified bytes are not to be changed. Fails as take_verified, and (invalid
    // argument) with "verified bytes are not collected" for a stream that does not collect;
    // takes nothing.
    [[nodiscard]] base::Result<std::span<uint8_t>> framed_verified();
    [[nodiscard]] size_t front_room() const { return m_frontRoom; }

private:
    enum class Mode : uint8_t { Copying, InPlace, Collecting };
    VerifiableStream(std::unique_ptr<MemoryBackend> backend, SingleSliceStore store, Mode mode,
                     size_t front_room);
    [[nodiscard]] static base::Result<VerifiableStream> make(const Label& digest, uint64_t length,
                                                             uint64_t slice_start,
                                                             uint64_t slice_length,
                                                             HashScheme scheme, Mode mode,
                                                             size_t front_room = 0);

    [[nodiscard]] bool node_verified(uint64_t node) const {
        return (m_verified[node >> 6] >> (node & 63)) & 1;
    }
    void mark_verified(uint64_t node) { m_verified[node >> 6] |= uint64_t{1} << (node & 63); }
    [[nodiscard]] uint64_t frontier_chunk_of(const std::optional<uint64_t>& node) const;
    // The payload bytes of the whole slice.
    [[nodiscard]] uint64_t slice_byte_length() const;

    class Feed;

    std::unique_ptr<MemoryBackend> m_backend;
    SingleSliceStore m_store;
    std::vector<uint64_t> m_verified;  // one bit per node number: its content is verified
    // In place only: the verified pairs a later feed may still skip, those of the nodes whose
    // subtree reaches the committed frontier chunk or beyond (every node on the path to the
    // next range's first chunk or to the slice's last chunk). The others are wiped and dropped
    // as the frontier passes them, so this stays near the tree's depth.
    struct HeldPair {
        uint64_t node = 0;
        uint64_t end_chunk = 0;  // one past the subtree's last chunk
        Label left{};
        Label right{};
    };
    void drop_held_pairs_behind(uint64_t frontier_chunk);
    [[nodiscard]] const HeldPair* held_pair(uint64_t node) const;
    // Overwrites the held pairs and the collected bytes with zeros.
    void wipe_kept();

    // Checked in place (create_in_place, create_collecting): held pairs instead of a store.
    bool m_inPlace = false;
    std::vector<HeldPair> m_held;
    // Collecting only: the front room, then the verified chunks from the slice start, in order.
    bool m_collect = false;
    size_t m_frontRoom = 0;
    base::Bytes m_collected;
    uint64_t m_collectedChunks = 0;
    // Set once take_verified handed the verified bytes out.
    bool m_taken = false;
};

// The parameters a receiver asks for when it resumes at chunk `frontier`: every label
// (omit_height 0), and a left skip of the nodes from the root down to where chunks frontier - 1
// and frontier part, which were verified with the earlier chunks. The stream from the frontier
// under them is exactly the rest of the whole string's full stream. 0 skips at frontier 0.
[[nodiscard]] StreamParameters bab_resume_parameters(uint64_t chunk_count, uint64_t frontier);

// A verified download of one whole payload: a VerifiableStream over all its chunks, fed reply
// by reply, each the stream from the current frontier under resume_parameters().
class BabPayloadReceiver {
public:
    // Fails (invalid argument) with "payload too large to verify". `front_room` bytes are kept
    // in front of the payload in its buffer, as VerifiableStream::create_collecting_framed does.
    [[nodiscard]] static base::Result<BabPayloadReceiver> create(const Label& digest,
                                                                 uint64_t length,
                                                                 size_t front_room = 0);

    // Checks one reply: the stream of the chunks from frontier() on, under
    // resume_parameters(), possibly cut anywhere. Requires: !is_complete().
    [[nodiscard]] BabResult<VerifiableStream::FeedOutcome, StreamVerifyError> feed(
        base::ByteView stream);

    // The next unverified chunk; none once the payload is verified.
    [[nodiscard]] std::optional<uint64_t> frontier() const {
        return m_stream.next_unverified_chunk();
    }
    // Leading chunks verified (the chunk count once complete).
    [[nodiscard]] uint64_t committed_frontier() const { return m_stream.committed_frontier(); }
    [[nodiscard]] StreamParameters resume_parameters() const;
    [[nodiscard]] bool is_complete() const { return m_stream.is_complete(); }
    [[nodiscard]] uint64_t length() const { return m_stream.length(); }
    [[nodiscard]] uint64_t chunk_count() const { return m_stream.chunk_count(); }
    [[nodiscard]] std::optional<uint64_t> next_node() const { return m_stream.next_node(); }

    // A copy of the whole payload. Fails with "payload is incomplete" before completion, and
    // with "verified bytes already taken" once take_payload handed it out.
    [[nodiscard]] base::Result<base::Bytes> read_payload() const;
    // The whole payload, handed over without a copy. Fails with "payload is incomplete" before
    // completion; a second take, or a read after it, fails with "verified bytes already taken".
    [[nodiscard]] base::Result<base::Bytes> take_payload();
    // The front room and the whole payload behind it, where the receiver keeps them, as
    // VerifiableStream::framed_verified. Fails with "payload is incomplete" before completion.
    [[nodiscard]] base::Result<std::span<uint8_t>> framed_payload();

private:
    explicit BabPayloadReceiver(VerifiableStream stream) : m_stream(std::move(stream)) {}

    VerifiableStream m_stream;
};

}  // namespace tambrel::bab
