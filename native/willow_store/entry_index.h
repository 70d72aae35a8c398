#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "willow_store/entry_store.h"

namespace tambrel::willow_store {

// The ordered in-memory index of stored entries, which alone decides which entries survive: an
// insertion applies the newer-than order at its own key and prefix pruning within its subspace,
// so the index never holds an entry that another one overwrites.
//
// Thread-safe: one reader-writer lock; insert() holds it exclusively for the whole decision and
// change, lookups and collections share it.
class EntryIndex {
public:
    // Stores `entry` (Stored) unless the entry at its key is newer or equal, or an entry at a
    // proper prefix of its path is newer (Obsolete, nothing changes). An equal entry held
    // without payload bytes is replaced by one that brings them. On Stored, every entry at an
    // extension of its path that it is newer than is removed, and an entry at its own key is
    // replaced. Requires: entry.path.within_limits().
    PutOutcome insert(StoredEntry entry);
    // insert() of each entry in order, under one hold of the lock: the outcomes in the same
    // order. Requires: every entry's path within_limits().
    std::vector<PutOutcome> insert_all(std::vector<StoredEntry> entries);

    // What insert() would answer now, without changing anything. A caller that is the only one
    // inserting (the file store under its log mutex) gets the same answer from the insert that
    // follows.
    [[nodiscard]] PutOutcome decide(const StoredEntry& entry) const;

    [[nodiscard]] std::optional<StoredEntry> lookup(const Id32& namespaceId, const Id32& subspaceId,
                                                    const StorePath& path) const;
    // Every entry whose key starts with `prefix` (a namespace id, or a namespace and subspace
    // id), in key order.
    [[nodiscard]] std::vector<StoredEntry> collect_range(std::string_view prefix) const;
    // Calls `visit` with every entry whose key starts with `prefix`, in key order, under the read
    // lock and without copying it; a summary over many entries costs no allocation. Answers how
    // many it visited. Requires: `visit` neither keeps the reference nor calls back into the
    // index.
    size_t visit_range(std::string_view prefix,
                       const std::function<void(const StoredEntry&)>& visit) const;
    // Calls `visit` with every entry whose key starts with `prefix` (as visit_range) and whose
    // path lies in `range`, in path order within each subspace, reading only the run of the path
    // order index each subspace has in the range: a small range of a large namespace costs a
    // search per subspace, never a walk of the namespace. Same requirements as visit_range.
    size_t visit_path_range(std::string_view prefix, const willow::PathRange& range,
                            const std::function<void(const StoredEntry&)>& visit) const;
    // The summary of the entries of one subspace (`subspacePrefix`: namespace and subspace id)
    // whose paths lie in `range`, dot paths (first component starting with ".") counted only
    // when `withDotPaths`, taken from the summaries kept per run of the path order: a search and
    // a walk over run summaries, never a visit of every entry. None when an entry it would count
    // is irregular (a path component that is not UTF-8 text, or a timestamp beyond 2^63 - 1):
    // whether a listing gives those is the caller's rule, so the caller then visits.
    [[nodiscard]] std::optional<AreaSummary> summarize_path_range(std::string_view subspacePrefix,
                                                                  const willow::PathRange& range,
                                                                  bool withDotPaths) const;
    // Moves on with every insertion that stores (see EntryStore::generation).
    [[nodiscard]] uint64_t generation() const { return m_generation.load(); }
    // Every entry, in key order.
    [[nodiscard]] std::vector<StoredEntry> all() const;
    [[nodiscard]] size_t size() const;

private:
    // An entry as the index holds it. Its place in both orders follows from its namespace,
    // subspace and path alone, which a replacement at the same place leaves as they are, so the
    // rest may change in place.
    struct Held {
        mutable StoredEntry entry;
    };
    // A place to look up: a namespace, a subspace and the first `count` components of a path.
    // Refers to what the caller holds.
    struct Place {
        const Id32& namespace_id;
        const Id32& subspace_id;
        const StorePath& path;
        size_t count = 0;
    };
    // The index order, taken from the entries themselves: the index keeps no key beside the
    // entry. An entry's index key is its namespace id (32 bytes), its subspace id (32 bytes),
    // then for each path component its length as u16 big-endian and its bytes; keys compare
    // bytewise, so a key starts with another entry's key exactly when that entry's path is a
    // prefix of this one's in the same subspace. Compares with a place, and with a key (or a
    // prefix of one).
    struct IndexOrder {
        using is_transparent = void;
        bool operator()(const Held& a, const Held& b) const;
        bool operator()(const Held& a, const Place& b) const;
        bool operator()(const Place& a, const Held& b) const;
        bool operator()(const Held& a, std::string_view key) const;
        bool operator()(std::string_view key, const Held& b) const;
    };
    // The path order, taken from the entries in the same way. An entry's path order key is its
    // namespace id, its subspace id, then each path component with every 0x00 byte written as
    // 0x00 0xFF and ended by 0x00 0x01: keys compare bytewise in the order of the paths
    // themselves (components bytewise, a path before its extensions), so a path range of one
    // subspace is one contiguous run of these keys.
    struct PathOrderLess {
        using is_transparent = void;
        bool operator()(const StoredEntry* a, const StoredEntry* b) const;
        bool operator()(const StoredEntry* a, std::string_view key) const;
        bool operator()(std::string_view key, const StoredEntry* b) const;
    };
    using PathOrder = std::set<const StoredEntry*, PathOrderLess>;

    // Count, exact payload length (128 bits) and digest XOR of a set of entries, with how many
    // of them are irregular; entries go in and out again.
    struct Sums {
        uint64_t count = 0;
        uint64_t lengthLow = 0;
        uint64_t lengthHigh = 0;
        Digest32 digests{};
        uint64_t irregular = 0;
        void add(const Sums& other);
        void add(const StoredEntry& entry, bool regular);
        void remove(const StoredEntry& entry, bool regular);
    };
    // A run of consecutive path-order nodes (at most 2 * kRunLength, never empty) with the sums
    // of its entries: all of them, and those without a dot path.
    struct Run {
        std::vector<PathOrder::const_iterator> nodes;
        Sums all;
        Sums withoutDots;
    };
    static constexpr size_t kRunLength = 512;

    [[nodiscard]] PutOutcome decide_locked(const StoredEntry& entry) const;
    // insert() with m_mutex held exclusively.
    PutOutcome insert_locked(StoredEntry entry);
    // Keep m_runs in step with m_byPath: after a node joins, before it leaves or its entry is
    // replaced (then again after).
    void add_to_runs(PathOrder::const_iterator node);
    void remove_from_runs(PathOrder::const_iterator node);
    // The first run whose last key is at least `key` (m_runs.size() when none), or whose last
    // entry is not before `entry` in path order.
    [[nodiscard]] size_t run_reaching(std::string_view key) const;
    [[nodiscard]] size_t run_reaching(const StoredEntry& entry) const;

    mutable std::shared_mutex m_mutex;
    std::set<Held, IndexOrder> m_entries;  // guarded by m_mutex
    // The same entries in path order; each points at its entry in m_entries (set nodes never
    // move). Guarded by m_mutex.
    PathOrder m_byPath;
    // m_byPath cut into runs in order, each with its sums. Guarded by m_mutex.
    std::vector<Run> m_runs;
    std::atomic<uint64_t> m_generation{0};
};

}  // namespace tambrel::willow_store
