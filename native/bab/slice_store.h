#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "bab/bab_errors.h"
#include "bab/bab_labels.h"
#include "base/bytes.h"

// The storage under Bab verifiable streaming: a SingleSliceStore holds one slice (a run of
// chunks) of one string with the labels needed to stream it out or check it, on a
// MemoryBackend.
//
// Every operation here completes at once. The stores belong to one thread and are used by one
// operation at a time, so there is nothing to wait for and no lock.

namespace tambrel::bab {

inline constexpr size_t kHeaderAreaSize = 65;

// One string's storage: a 65-byte header area and a data area, both reading as zeros at their
// final sizes when the string is added. The deleted state (both areas gone) is never entered in
// this system; each operation reports it.
//
// The data area holds a stream's chunks and the label pairs of its inner nodes (chaining
// values), and both areas are overwritten with zeros when released. A data area of 16 MiB or
// more is a private anonymous mapping: a fresh one gets its zeros from the kernel as its pages
// are first written (no zero-filling pass, huge pages), and one released area of up to 64 MiB
// is kept, zeroed and lazily freed, for the next large store, so that a run of large downloads
// does not fault in and unmap every area anew. A smaller one comes from the heap, zero-filled.
//
// Offsets beyond an area's end are programming errors and stop (BabPanic).
class StringStorage {
public:
    StringStorage(size_t headerSize, size_t dataSize);
    ~StringStorage();
    StringStorage(const StringStorage&) = delete;
    StringStorage& operator=(const StringStorage&) = delete;

    [[nodiscard]] StorageStatus write_header(uint64_t offset, base::ByteView bytes);
    [[nodiscard]] StorageStatus write_data(uint64_t offset, base::ByteView bytes);
    [[nodiscard]] StorageStatus read_data(uint64_t offset, std::span<uint8_t> out) const;
    // The data bytes offset .. offset + length - 1 in place, valid until the next write.
    [[nodiscard]] BabResult<base::ByteView, StorageError> data_view(uint64_t offset,
                                                                    uint64_t length) const;

    [[nodiscard]] base::ByteView header() const { return m_header; }
    [[nodiscard]] size_t data_size() const { return m_dataSize; }
    [[nodiscard]] bool deleted() const { return m_deleted; }
    // Drops both areas.
    void mark_deleted();

private:
    void check_range(size_t areaSize, uint64_t offset, uint64_t length) const;
    void release_data();

    base::Bytes m_header;
    uint8_t* m_data = nullptr;  // m_dataSize bytes, owned; null when the size is 0
    size_t m_dataSize = 0;
    size_t m_mappedSize = 0;  // of the mapping m_data starts; 0: m_data is a heap block
    bool m_deleted = false;
};

// A table from a one-byte key to a string's storage. Every user in this system makes a fresh
// backend holding one string under key 0. Not thread-safe; handles are shared within one thread.
class MemoryBackend {
public:
    // Adds zero-filled storage under `key`, replacing any that was there.
    std::shared_ptr<StringStorage> add_string(uint8_t key, size_t headerSize, uint64_t dataSize);

private:
    std::map<uint8_t, std::shared_ptr<StringStorage>> m_strings;
};

// The data area size for a slice of slice_length chunks from slice_start of a string of
// `length` bytes: large enough for the full stream from slice_start up to the slice's last
// chunk. For a whole string: 1024 when empty, L for one chunk, L + 128·c − 96 otherwise.
[[nodiscard]] uint64_t data_area_size(uint64_t length, uint64_t slice_start, uint64_t slice_length);

// The resume point of a node (bab_slice_bounds).
struct SliceBounds {
    uint64_t first_chunk = 0;  // the first chunk to fetch, never below the slice start
    uint8_t depth = 0;         // the node's depth
    // The depth of the node when the slice's last chunk lies in its subtree, else one more than
    // the depth of the deepest node holding both.
    uint8_t steps = 0;
};

// One slice of one string on a MemoryBackend, with its digest, its geometry and its hash
// scheme. The data area holds the string's full stream from slice_start (chunks at their chunk
// offsets, inner nodes' label pairs at their node offsets). Holds a handle on its storage; used
// by one thread.
class SingleSliceStore {
public:
    // A store for a string whose digest is known. Stops with "Must not `create` a
    // SingleSliceStore with a `slice_start + slice_length` greater than the chunk_count of the
    // stored string." when the slice does not fit.
    static SingleSliceStore create(MemoryBackend& backend, HashScheme scheme, const Label& digest,
                                   uint64_t length, uint64_t slice_start, uint64_t slice_length,
                                   std::optional<uint64_t> verified_frontier);

    // A store on storage added by the caller; the header is not written.
    SingleSliceStore(std::shared_ptr<StringStorage> storage, HashScheme scheme, const Label& digest,
                     uint64_t length, uint64_t slice_start, uint64_t slice_length,
                     std::optional<uint64_t> verified_frontier);

    [[nodiscard]] const Label& digest() const { return m_digest; }
    [[nodiscard]] uint64_t string_length() const { return m_length; }
    [[nodiscard]] uint64_t slice_start() const { return m_sliceStart; }
    [[nodiscard]] uint64_t slice_length() const { return m_sliceLength; }
    [[nodiscard]] uint64_t chunk_count() const { return m_chunkCount; }
    [[nodiscard]] const std::optional<uint64_t>& verified_frontier() const {
        return m_verifiedFrontier;
    }
    void set_verified_frontier(std::optional<uint64_t> node) { m_verifiedFrontier = node; }
    void set_digest(const Label& digest) { m_digest = digest; }
    [[nodiscard]] const HashScheme& scheme() const { return m_scheme; }
    [[nodiscard]] StringStorage& storage() const { return *m_storage; }

    // Offsets in the data area. chunk_offset stops with "assertion failed: chunk_index <
    // chunk_count" or "assertion failed: chunk_index >= start_offset" outside the slice's range.
    [[nodiscard]] uint64_t chunk_offset(uint64_t chunk_index) const;
    [[nodiscard]] uint64_t node_offset(uint64_t node_number) const;
    // Bytes of chunk i.
    [[nodiscard]] uint64_t chunk_length(uint64_t chunk_index) const;

    // The five header writes: digest, length, slice start, slice length (u64 big-endian), then
    // the frontier (0xFF and its node number, or nine zero bytes).
    [[nodiscard]] StorageStatus write_header_fields();

private:
    std::shared_ptr<StringStorage> m_storage;
    HashScheme m_scheme;
    Label m_digest;
    uint64_t m_length;
    uint64_t m_sliceStart;
    uint64_t m_sliceLength;
    uint64_t m_chunkCount;
    std::optional<uint64_t> m_verifiedFrontier;
};

// Stops with "node_number greater than possible for the given chunk_count" when the node is
// outside the tree.
[[nodiscard]] SliceBounds bab_slice_bounds(const SingleSliceStore& store, uint64_t node_number);

}  // namespace tambrel::bab
