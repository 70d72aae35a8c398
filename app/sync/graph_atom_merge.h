#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fronts/sync_pass.h"
#include "graph/in_memory_graph_store.h"
#include "sync/graph_atom.h"
#include "sync/owned_content_key.h"
#include "sync/sealed_payload.h"
#include "willow/payload_digest.h"
#include "willow/willow_entry.h"

// Merging fetched graph atoms into a system's store. Per node, path by path, whichever atom is
// newer in Willow entry order wins; the node is rebuilt with an explicit stamp on every field,
// deletion markers clear what they are newer than, and the node is put back whole. Per edge the
// newest fetched atom replaces the stored edge when it beats the stored edge's atom. Atoms about
// front events never come here: each device derives those itself, and the pass holds them back
// as it merges each batch it fetched (fronts' holdBackFrontChange).
//
// UI thread only, as the store is.

namespace tambrel::sync {

using ApplyOutcome = fronts::AppliedGraphChanges;

// Willow entry order between atoms of one pass. Equal timestamps are settled by the digests of
// the atoms' sealed payloads: fetched atoms come with theirs (remember()), local ones are sealed
// in-app once, without keeping the bytes, the first time they are compared (both paths seal to
// the same bytes, and ties are rare).
//
// Requires: `keys` outlives the ordering.
class AtomOrdering {
public:
    explicit AtomOrdering(const GraphSyncKeys& keys);

    // Takes the fetched entry's digest and length as the atom's entry key, sharing the entry
    // rather than copying them; a later entry of the same atom replaces it.
    void remember(const GraphAtom& atom, const willow::WillowEntry& entry);
    // Room for this many remembered atoms, so that a large pull's cache does not grow by
    // moving all it holds.
    void reserve(size_t atoms);
    // The atoms whose entry keys it holds.
    [[nodiscard]] size_t size() const;
    [[nodiscard]] std::pair<willow::PayloadDigest, int64_t> entryKeyOf(const GraphAtom& atom);
    // Different timestamps: the later is newer. Equal atoms: not newer. Otherwise the greater
    // digest, then the greater payload length.
    [[nodiscard]] bool isNewer(const GraphAtom& a, const GraphAtom& b);

private:
    // An atom by a 32-byte digest of its change key (its path and value): a large pull's cache
    // holds one for every fetched atom, where a copy of each atom's text took several times
    // the room.
    using Key = std::array<uint8_t, 32>;
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept;
    };
    // A fetched atom's slot in a flat table, probed in turn from the key's hash, rather than a
    // node of a map per atom; an empty slot holds no entry.
    struct Slot {
        Key key{};
        std::optional<willow::WillowEntry> entry;
    };
    // The fetched atoms are spread over kShards tables by a byte of their key, each made and
    // grown on its own: making room for a large pull, or growing past it, costs a share of a
    // table at a time, within a frame, where one table of a million atoms took a hundred
    // milliseconds and more of the thread that merges.
    // A table's cells are pages of their own, mapped for it and given back whole when it goes
    // (from the heap, a large pull's tables pinned the pages around them).
    struct CellPages {
        using value_type = Slot;
        template <typename U>
        struct rebind {
            using other = CellPages;
        };
        CellPages() = default;
        [[nodiscard]] Slot* allocate(size_t count);
        void deallocate(Slot* cells, size_t count) noexcept;
        friend bool operator==(const CellPages&, const CellPages&) = default;
    };
    struct Shard {
        std::vector<Slot, CellPages> cells;
        size_t count = 0;
    };
    static constexpr size_t kShards = 256;
    [[nodiscard]] static Key keyOf(const GraphAtom& atom);
    [[nodiscard]] static size_t shardOf(const Key& key) { return key[31]; }
    [[nodiscard]] const Slot* findFetched(const Key& key) const;
    static void growTo(Shard& shard, size_t atoms);

    const GraphSyncKeys* m_keys;
    OwnedPayloadCipher m_cipher;
    std::array<Shard, kShards> m_fetched;
    // The room each table grows to before it grows by doubling, from reserve().
    size_t m_shardRoom = 0;
    // Local atoms' keys, sealed here.
    std::unordered_map<Key, std::pair<willow::PayloadDigest, int64_t>, KeyHash> m_sealed;
};

// The newest atom of each path, in the order the paths first appear; when a deletion marker is
// among them, the atoms older than it are dropped.
[[nodiscard]] std::vector<GraphAtom> newestAtomsByPath(const std::vector<GraphAtom>& atoms,
                                                       AtomOrdering& ordering);

// Merges the atoms of one node (all of whose paths name `nodeId`); returns how many were
// accepted, the deletion marker included. Puts the node only when one was.
int64_t applyNodeAtoms(graph::InMemoryGraphStore& store, const std::string& nodeId,
                       const std::vector<GraphAtom>& atoms, AtomOrdering& ordering);
// Merges the atoms of one edge; true when the edge was put.
bool applyEdgeAtoms(graph::InMemoryGraphStore& store, const std::string& edgeId,
                    const std::vector<GraphAtom>& atoms, AtomOrdering& ordering);

// Groups the atoms by node and by edge in first-seen order and merges each group, nodes first,
// yielding to the event loop every 64 groups. Requires: `ordering` outlives the task.
[[nodiscard]] QCoro::Task<ApplyOutcome> applyFetchedAtoms(fronts::StoreRef store,
                                                          std::vector<GraphAtom> atoms,
                                                          AtomOrdering& ordering);

}  // namespace tambrel::sync
