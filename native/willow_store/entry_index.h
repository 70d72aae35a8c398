#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
    EntryIndex() = default;
    EntryIndex(const EntryIndex&) = delete;
    EntryIndex& operator=(const EntryIndex&) = delete;
    ~EntryIndex();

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
    // Calls `displaced` with every entry an insertion replaces or prunes, before it changes,
    // until remove_watcher(the answer). Requirements as EntryStore::watch_displaced.
    [[nodiscard]] uint64_t add_watcher(DisplacedEntry displaced);
    void remove_watcher(uint64_t watcher);

    // Moves on with every insertion that stores (see EntryStore::generation).
    [[nodiscard]] uint64_t generation() const { return m_generation.load(); }
    // Every entry, in key order.
    [[nodiscard]] std::vector<StoredEntry> all() const;
    [[nodiscard]] size_t size() const;

private:
    // The namespace and subspace id of the entries of one subspace, held once for all of them
    // and dropped with the last of them.
    struct Subspace {
        Id32 namespace_id{};
        Id32 subspace_id{};
        size_t holders = 0;
    };
    // Whether a record's payload bytes are in memory: an empty payload needs no bytes of its
    // own; any other is held in m_payloads (only where the store keeps no log to read it from).
    enum class PayloadInMemory : uint8_t { None, Empty, Held };
    // An entry as the index holds it: the StoredEntry fields, with the ids and the capability
    // held once in the index's tables and referred to, and what the sums need of its path
    // worked out once. Its place in both orders follows from its subspace and path alone, which
    // a replacement at the same place leaves as they are, so the rest may change in place.
    struct Record {
        const Subspace* subspace = nullptr;
        StorePath path;
        uint64_t timestamp = 0;
        uint64_t payload_length = 0;
        Digest32 payload_digest{};
        PayloadOnDisk payload_on_disk;
        Token64 auth_token{};
        uint32_t capability = 0;  // 1 + its slot in m_capabilities; 0: none
        PayloadInMemory payload = PayloadInMemory::None;
        bool regular = true;  // see Sums
        bool dot_path = false;

        Record() = default;
        Record(const Record&) = delete;
        Record& operator=(const Record&) = delete;
        // The digest is overwritten with zeros, as a StoredEntry's is.
        ~Record();
    };
    // Where the records live: kSlabRecords of them to an allocation, so that a record costs its
    // own bytes and no allocation's header and rounding. A slab goes back to the heap once it
    // holds no record, unless it is the only one with room.
    class RecordSlabs {
    public:
        RecordSlabs() = default;
        RecordSlabs(const RecordSlabs&) = delete;
        RecordSlabs& operator=(const RecordSlabs&) = delete;
        // Requires: every record made was destroyed.
        ~RecordSlabs() = default;

        // A new empty record, until destroy(it).
        [[nodiscard]] Record* make();
        // Requires: `record` came from make() of this one, and is not used after.
        void destroy(Record* record);

    private:
        static constexpr size_t kSlabRecords = 256;
        union Slot {
            Slot() : next(nullptr) {}
            ~Slot() {}
            Slot(const Slot&) = delete;
            Slot& operator=(const Slot&) = delete;
            Record record;  // while in use
            Slot* next;     // while free: the slab's next free slot
        };
        struct Slab {
            std::unique_ptr<Slot[]> cells;
            Slot* free = nullptr;
            size_t used = 0;
        };
        [[nodiscard]] std::vector<std::unique_ptr<Slab>>::iterator slab_of(const Slot* slot);

        // By the address of their cells.
        std::vector<std::unique_ptr<Slab>> m_slabs;
        // The slabs with a free slot; records are made in the last one.
        std::vector<Slab*> m_withRoom;
    };

    // A capability the index's records were put under, held once, with how many records hold
    // it.
    struct Capability {
        std::shared_ptr<const base::Bytes> bytes;
        size_t holders = 0;
    };

    // Count, exact payload length (128 bits) and digest XOR of a set of entries, with how many
    // of them are irregular (a path component that is not UTF-8 text, or a timestamp beyond
    // 2^63 - 1); entries go in and out again.
    struct Sums {
        uint64_t count = 0;
        uint64_t lengthLow = 0;
        uint64_t lengthHigh = 0;
        Digest32 digests{};
        uint64_t irregular = 0;
        void add(const Sums& other);
        void add(const Record& record);
        void remove(const Record& record);
    };

    // Records in one order, cut into blocks of consecutive records (at most 2 * kBlockLength
    // each, never empty): a search is a binary search over the blocks' last records and one
    // within a block, and a record joins or leaves by moving the pointers of its block only.
    // The path order keeps the sums of each block's records: all of them, and those without a
    // dot path. `Item` points at a record, which the index's slabs hold.
    // What the searches read of a record: its subspace and its path.
    struct Fence {
        const Subspace* subspace = nullptr;
        StorePath path;
    };

    template <typename Item>
    class Blocks {
    public:
        struct Block {
            std::vector<Item> items;
            // The subspace and path of items.back(), kept here so that the search over the
            // blocks reads one array and the paths.
            Fence last;
            Sums all;
            Sums withoutDots;
        };
        // A place in the order: a block and a record in it; {blocks().size(), 0} is the end.
        struct Pos {
            size_t block = 0;
            size_t at = 0;
        };

        explicit Blocks(bool keepSums) : m_keepSums(keepSums) {}

        // The first place whose record is not `before` (the order's partition point); `before`
        // takes a Record or a Fence.
        template <typename Before>
        [[nodiscard]] Pos first_not(Before before) const;
        [[nodiscard]] Pos begin() const { return {0, 0}; }
        [[nodiscard]] bool is_end(Pos p) const { return p.block >= m_blocks.size(); }
        [[nodiscard]] const Record& operator[](Pos p) const {
            return *m_blocks[p.block].items[p.at];
        }
        [[nodiscard]] Pos next(Pos p) const {
            return ++p.at < m_blocks[p.block].items.size() ? p : Pos{p.block + 1, 0};
        }
        // Places `item` at `at`. Requires: the order stays sorted.
        void insert(Pos at, Item item);
        // Takes out the record at `at` and answers the place of the one after it, with its item.
        Pos erase(Pos at, Item* taken = nullptr);
        // Keeps the sums of the record at `at` in step with a change of its fields.
        void unsum(Pos at);
        void resum(Pos at);
        [[nodiscard]] const std::vector<Block>& blocks() const { return m_blocks; }
        [[nodiscard]] size_t size() const { return m_size; }

    private:
        void recount(Block& block) const;
        // Room in `items` for at least `count` items, growing it by kBlockGrowth at a time.
        static void make_room(std::vector<Item>& items, size_t count);
        // make_room(), or false when the memory for it is not there.
        [[nodiscard]] static bool grew_for(std::vector<Item>& items, size_t count) noexcept;

        std::vector<Block> m_blocks;
        size_t m_size = 0;
        bool m_keepSums;
    };
    static constexpr size_t kBlockLength = 512;
    // The most a block holds, for the moment before it splits.
    static constexpr size_t kBlockCapacity = 2 * kBlockLength + 1;
    // A block's vector grows by this many items at a time, up to kBlockCapacity, and a split
    // leaves each half this much room: blocks hold between kBlockLength and 2 * kBlockLength
    // items, so room for the most from the start (or doubling) leaves a quarter of the room of
    // all blocks empty, where this leaves a few hundred bytes a block.
    static constexpr size_t kBlockGrowth = 64;
    using ByKey = Blocks<Record*>;
    using ByPath = Blocks<const Record*>;

    [[nodiscard]] PutOutcome decide_locked(const StoredEntry& entry) const;
    // insert() with m_mutex held exclusively.
    PutOutcome insert_locked(StoredEntry entry);
    // The held subspace of these ids, or null when the index holds no entry of it.
    [[nodiscard]] const Subspace* held_subspace(const Id32& namespaceId,
                                                const Id32& subspaceId) const;
    // The record at exactly the first `count` components of `path` in `subspace`, or null.
    [[nodiscard]] const Record* find_locked(const Subspace& subspace, const StorePath& path,
                                            size_t count) const;
    // The place of `record` in the path order. Requires: the index holds it.
    [[nodiscard]] ByPath::Pos path_place(const Record& record) const;
    // Lets `record`, about to take `place` in the index order, read the leading components its
    // path has in common with a neighbour's from that neighbour's path buffer.
    void share_prefix(Record& record, ByKey::Pos place) const;
    // The fewest bytes a path reads from another path's buffer: a shorter prefix is copied.
    static constexpr uint64_t kLeastSharedPrefix = 24;
    // Takes the record at `at` (index order) out of both orders and drops it with what the
    // tables hold for it; answers the place of the one after it.
    ByKey::Pos drop(ByKey::Pos at);
    // Copies `entry`'s fields into `record`, taking its capability into the table.
    void take_fields(Record& record, StoredEntry&& entry);
    const Subspace* hold_subspace(const Id32& namespaceId, const Id32& subspaceId);
    void release_subspace(const Subspace* subspace);
    uint32_t hold_capability(std::shared_ptr<const base::Bytes> bytes);
    void release_capability(uint32_t capability);
    // Fills `out` with the entry `record` holds (`out` may hold another one before).
    void fill(StoredEntry& out, const Record& record) const;
    [[nodiscard]] StoredEntry entry_of(const Record& record) const;
    // Tells the watchers of `record`, which is about to be replaced or dropped.
    void tell_displaced(const Record& record) const;

    mutable std::shared_mutex m_mutex;
    // Everything below is guarded by m_mutex.
    // The records, each one made for its place in the index order and destroyed as it leaves.
    RecordSlabs m_records;
    // The records in index order.
    ByKey m_byKey{false};
    // The same records in path order, each block with its sums.
    ByPath m_byPath{true};
    // Keyed by the namespace id and subspace id, back to back.
    using SubspaceKey = std::array<uint8_t, 64>;
    struct SubspaceKeyHash {
        size_t operator()(const SubspaceKey& key) const;
    };
    std::unordered_map<SubspaceKey, Subspace, SubspaceKeyHash> m_subspaces;
    std::vector<Capability> m_capabilities;
    std::vector<uint32_t> m_freeCapabilities;  // slots of m_capabilities no record holds
    std::unordered_map<const base::Bytes*, uint32_t> m_capabilityOf;
    // The payload bytes of the records that hold theirs in memory (PayloadInMemory::Held).
    std::unordered_map<const Record*, std::shared_ptr<const base::Bytes>> m_payloads;
    std::atomic<uint64_t> m_generation{0};
    // The watchers of displaced entries, by their numbers.
    std::vector<std::pair<uint64_t, DisplacedEntry>> m_watchers;
    uint64_t m_lastWatcher = 0;
};

}  // namespace tambrel::willow_store
