#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "wtp_server/held_memory.h"
#include "wtp_server/payload_slicer.h"

namespace tambrel::wtp_server {

// The most the payload trees of one server take together: three trees of 16 MiB payloads (each
// holds its payload's chunks and 128 bytes per chunk of labels).
inline constexpr size_t kPayloadTreeCacheBytes = 67108864;  // 64 MiB
// Payloads below this are hashed afresh for each slice: that costs little, and their trees are
// not worth a place.
inline constexpr uint64_t kMinCachedPayload = 65536;

// The hash trees of the payloads peers fetch in slices, kept between their requests so that
// each slice costs a walk of the tree, not a hash of the whole payload. Trees are keyed by the
// payload's digest and length (the store holds a payload only when it matches both), evicted
// least recently used first when kPayloadTreeCacheBytes would be passed, and counted as cache
// items in the server's held memory, which may drop them for room at any time: a dropped tree
// is simply built again.
//
// Thread-safe: the trees are guarded by the held memory's lock; a tree is built outside it, and
// streamed out under its own mutex, so slices of different payloads run at once.
class PayloadTreeCache {
public:
    explicit PayloadTreeCache(std::shared_ptr<HeldMemory> memory,
                              size_t capacity = kPayloadTreeCacheBytes);
    ~PayloadTreeCache();
    PayloadTreeCache(const PayloadTreeCache&) = delete;
    PayloadTreeCache& operator=(const PayloadTreeCache&) = delete;

    // The slice the Bab payload hashing task gives for the same request, byte for byte.
    // `digest` is the payload's WILLIAM3 digest; `payload` is borrowed for the call.
    [[nodiscard]] PayloadSliceResult slice(const willow::Id32& digest, base::ByteView payload,
                                           uint64_t offset, uint64_t limit,
                                           const std::array<uint8_t, 3>& options);

    // The trees held now and their bytes (for tests and logs).
    [[nodiscard]] size_t tree_count() const;
    [[nodiscard]] size_t held_bytes() const;

private:
    struct Tree;
    struct Held {
        std::shared_ptr<Tree> tree;
        std::list<uint64_t>::iterator order;
    };

    // Requires the held memory's lock.
    void drop(uint64_t key);

    std::shared_ptr<HeldMemory> m_memory;
    const size_t m_capacity;
    uint64_t m_nextKey = 1;                      // guarded by the held memory's lock
    std::unordered_map<uint64_t, Held> m_trees;  // guarded by the held memory's lock
    std::list<uint64_t> m_order;                 // least recently used first; same lock
    size_t m_bytes = 0;                          // guarded by the held memory's lock
    HeldMemory::Account m_account;               // declared last: it goes first
};

// The payload-slice producer of the server: the Bab payload hashing task's answers, served from
// `trees` (a cache of its own over a held memory of its own when null). Its refusals (a first
// chunk beyond the payload, skip counts deeper than the boundary chunks) become SliceRefused; a
// broken invariant inside the task becomes an error, which fails the session step. The value of
// a slice is the number of chunks its stream covers. Thread-safe; blocks while it hashes.
[[nodiscard]] PayloadSliceProducer bab_payload_slicer(
    std::shared_ptr<PayloadTreeCache> trees = nullptr);

}  // namespace tambrel::wtp_server
