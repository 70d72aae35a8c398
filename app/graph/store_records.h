#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "graph/record_chunks.h"

namespace tambrel::graph {

// An immutable snapshot of every node and edge record of a store, tombstones included, in store
// order, with each record's version (the store's version right after the record's last write).
//
// Cheap to copy (one shared pointer) and to take from a store (one pointer per 1024 records: it
// shares the store's record chunks, which the store clones before it writes to one again). Safe
// to read from any thread, also while the store goes on writing.
class StoreRecords {
public:
    // No records.
    StoreRecords();
    // The given records in the given order, each with version 0.
    [[nodiscard]] static StoreRecords fromLists(std::vector<GraphNode> nodes,
                                                std::vector<GraphEdge> edges);

    [[nodiscard]] size_t nodeCount() const { return m_data->nodes.size(); }
    [[nodiscard]] size_t edgeCount() const { return m_data->edges.size(); }
    [[nodiscard]] bool empty() const { return nodeCount() == 0 && edgeCount() == 0; }

    // Requires: i < nodeCount() (edgeCount()).
    [[nodiscard]] const GraphNode& node(size_t i) const { return m_data->nodes[i].node; }
    [[nodiscard]] const GraphEdge& edge(size_t i) const { return m_data->edges[i].edge; }
    [[nodiscard]] uint64_t nodeVersion(size_t i) const { return m_data->nodes[i].version; }
    [[nodiscard]] uint64_t edgeVersion(size_t i) const { return m_data->edges[i].version; }

    void forEachNode(const std::function<void(const GraphNode&)>& fn) const;
    void forEachEdge(const std::function<void(const GraphEdge&)>& fn) const;

    // Copies of the records, in order.
    [[nodiscard]] std::vector<GraphNode> nodes() const;
    [[nodiscard]] std::vector<GraphEdge> edges() const;

    // Sum of estimateNodeBytes over every node. Each chunk of records keeps its sum and each
    // record's part of it, and a snapshot taken after a write shares the untouched chunks, so
    // after a small write only the records written since are estimated again.
    [[nodiscard]] int64_t estimatedNodeBytes() const;

    // What keeps this snapshot's memory alive, for the undo history's accounting: each record
    // chunk with its holder count (the store and every snapshot data sharing it), and the
    // snapshot data itself (shared by every copy of this snapshot) with its own holder count.
    // Counts read while other threads copy or drop snapshots are only a moment's figure.
    struct ChunkUse {
        const void* chunk;
        long holders;
        size_t records;
        bool isEdges;
        // estimatedNodeBytes over the chunk's nodes (0 for edges); works it out on first use.
        std::function<int64_t()> nodeBytes;
    };
    [[nodiscard]] const void* dataKey() const { return m_data.get(); }
    [[nodiscard]] long dataHolders() const { return m_data.use_count(); }
    void forEachChunk(const std::function<void(const ChunkUse&)>& fn) const;

private:
    friend class InMemoryGraphStore;
    using NodeSlot = InMemoryGraphStore::NodeSlot;
    using EdgeSlot = InMemoryGraphStore::EdgeSlot;
    struct Data {
        detail::ChunkedVec<NodeSlot> nodes;
        detail::ChunkedVec<EdgeSlot> edges;
    };

    explicit StoreRecords(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

    friend InMemoryGraphStore storeFromRecords(const StoreRecords& records, HlcClock& clock);
    // storeFromRecords over the snapshot's own record chunks; none when an edge record names
    // ends that the snapshot's store did not index as a store indexes them.
    [[nodiscard]] static std::optional<InMemoryGraphStore> storeSharingChunks(
        const StoreRecords& records, HlcClock& clock);

    std::shared_ptr<const Data> m_data;  // never null
};

// Estimated size of one node in memory, as the undo history counts it: the length of its id
// plus 32, plus for every property the key's length plus the value's length for a text, 16 per
// element for a list, and 32 for any other value; lengths in UTF-16 code units.
[[nodiscard]] int64_t estimateNodeBytes(const GraphNode& node);

// A store of its own holding the records in their order, stamping through `clock`. The records
// keep their stamps and the clock receives none of them: a store to read (on a worker, from a
// snapshot of a store the UI thread goes on writing), or one whose reader receives the stamps.
// It shares the snapshot's record chunks, copy on write, as a copy of a store does, and builds
// only its indices: each record keeps the version it has in the snapshot, the store's version is
// the highest of them, and its change log starts there.
[[nodiscard]] InMemoryGraphStore storeFromRecords(const StoreRecords& records, HlcClock& clock);

}  // namespace tambrel::graph
