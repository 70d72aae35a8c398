#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "graph/field_stamps.h"
#include "graph/graph_node.h"
#include "graph/hlc.h"
#include "graph/id_table.h"
#include "graph/record_chunks.h"
#include "graph/small_vec.h"

namespace tambrel::graph {

class StoreRecords;

namespace detail {

// The values other modules keep beside one store object (drop::StoreTable), one per table, of
// any type. They belong to the object, not to its contents: a copy or a moved-to store starts
// without any, and assigning contents to a store keeps the values it had.
class SideValues {
public:
    SideValues() = default;
    SideValues(const SideValues&) {}
    SideValues(SideValues&&) noexcept {}
    SideValues& operator=(const SideValues&) { return *this; }
    SideValues& operator=(SideValues&&) noexcept { return *this; }
    ~SideValues() = default;

    // The value of `table`, null when it has none.
    [[nodiscard]] void* find(const void* table) const {
        for (const auto& [key, value] : m_values) {
            if (key == table) return value.get();
        }
        return nullptr;
    }
    void put(const void* table, std::shared_ptr<void> value) {
        for (auto& [key, held] : m_values) {
            if (key == table) {
                held = std::move(value);
                return;
            }
        }
        m_values.emplace_back(table, std::move(value));
    }
    void erase(const void* table) {
        std::erase_if(m_values, [table](const auto& entry) { return entry.first == table; });
    }

private:
    // A handful of tables at most: a list beats a map.
    std::vector<std::pair<const void*, std::shared_ptr<void>>> m_values;
};

}  // namespace detail

// A prepared write: the record with its properties already frozen and the newest stamp among its
// properties (none when it has none). The graph loader builds these itself, sharing one stamp
// parse cache across a file.
struct NodeOp {
    GraphNode node;
    std::optional<HLC> stamp;
};
struct EdgeOp {
    GraphEdge edge;
    std::optional<HLC> stamp;
};

// A write prepared on another thread for InMemoryGraphStore::applyPrepared: the op and the hashes
// (detail::IdTable::hashOf) of the ids it names, worked out where the op was built.
struct PreparedOp {
    std::variant<NodeOp, EdgeOp> op;
    uint64_t idHash = 0;
    uint64_t fromHash = 0;  // edges only
    uint64_t toHash = 0;    // edges only

    [[nodiscard]] static PreparedOp of(NodeOp op);
    [[nodiscard]] static PreparedOp of(EdgeOp op);
};

// One system's loaded graph: every node and edge ever written, tombstones included, with the
// indices the application queries (edges per end, nodes per kind) and a write counter.
//
// Records are never removed: a deletion writes a tombstone over the record, and every query
// leaves tombstones out (an edge is live only while it and both its ends are not tombstoned; an
// end that names no node counts as live). Records are immutable values that share their frozen
// property maps, so a record handed out stays valid and unchanged after later writes.
//
// Writes come in two families. upsert*/delete* stamp the record with the hybrid logical clock
// (the normal path of every local edit). put*Op/apply*Op store records that already carry their
// stamps (loading, merging, imports, the undo archive) and only let the clock receive their
// newest stamp so that the clock never falls behind data it holds.
//
// The clock passed in must outlive the store; by default it is the process-wide device clock.
// Not thread-safe: one thread (the UI thread) uses a store at a time. Copying a store copies its
// indices and shares its immutable records.
class InMemoryGraphStore {
public:
    explicit InMemoryGraphStore(HlcClock& clock = deviceClock()) : m_clock(&clock) {}

    // ---- Queries (each returns a new list the caller owns) -----------------------------------

    // The nodes that are not tombstoned, in store order (first write of each id).
    [[nodiscard]] std::vector<GraphNode> liveNodes() const;
    // The live edges (not tombstoned, neither end a tombstoned node), in store order.
    [[nodiscard]] std::vector<GraphEdge> liveEdges() const;
    // True when the node exists and is tombstoned; false for an id that names no node.
    [[nodiscard]] bool isNodeTombstoned(std::string_view id) const;
    // The live nodes of one kind in the order their ids joined the kind.
    [[nodiscard]] std::vector<GraphNode> nodesOfType(NodeType type) const;
    // Calls fn with each node nodesOfType(type) lists, in that order, copying none of them. The
    // callback must not write to this store.
    void forEachNodeOfType(NodeType type, const std::function<void(const GraphNode&)>& fn) const;
    // The node when it exists and is live.
    [[nodiscard]] std::optional<GraphNode> nodeById(std::string_view id) const;
    // The live edges leaving (entering) a node id, in the order they joined its set, optionally
    // of one kind only.
    [[nodiscard]] std::vector<GraphEdge> liveEdgesFrom(
        std::string_view nodeId, std::optional<EdgeType> type = std::nullopt) const;
    [[nodiscard]] std::vector<GraphEdge> liveEdgesTo(
        std::string_view nodeId, std::optional<EdgeType> type = std::nullopt) const;
    // The first live node of kind system in store order.
    [[nodiscard]] std::optional<GraphNode> systemNode() const;
    // "InMemoryGraphStore(<live nodes> nodes, <live edges> edges)".
    [[nodiscard]] std::string toString() const;

    // ---- Raw access (tombstones included) ---------------------------------------------------

    [[nodiscard]] const GraphNode* findNode(std::string_view id) const;
    [[nodiscard]] const GraphEdge* findEdge(std::string_view id) const;
    [[nodiscard]] size_t nodeCount() const { return m_nodes.size(); }
    [[nodiscard]] size_t edgeCount() const { return m_edges.size(); }
    // Every stored record in store order. The callback must not write to this store.
    void forEachNode(const std::function<void(const GraphNode&)>& fn) const;
    void forEachEdge(const std::function<void(const GraphEdge&)>& fn) const;
    // A snapshot of every record with its version (store_records.h). Costs one pointer per 1024
    // records: the snapshot shares the records, and later writes leave it as it is.
    [[nodiscard]] StoreRecords records() const;
    // Ids of the edges whose current from (to) is the node id, tombstoned ones included.
    [[nodiscard]] std::vector<std::string> outgoingEdgeIds(std::string_view nodeId) const;
    [[nodiscard]] std::vector<std::string> incomingEdgeIds(std::string_view nodeId) const;
    // Ids of the nodes whose current kind is `type`, tombstoned ones included.
    [[nodiscard]] std::vector<std::string> nodeIdsOfType(NodeType type) const;
    // The same as record positions (indices into records()), in the same order.
    [[nodiscard]] std::vector<uint32_t> nodeIndicesOfType(NodeType type) const;
    // Calls fn with the record positions of the two ends of each live edge of kind `type` whose
    // ends are both stored nodes, in no particular order. Walks the edges of that kind only,
    // through an index the store keeps by kind, and reads no id: a query gathering every node's
    // tags costs one pass over the tag edges. The callback must not write to this store.
    void forEachLiveLinkOfType(EdgeType type,
                               const std::function<void(uint32_t from, uint32_t to)>& fn) const;
    // Calls fn with each live edge (as liveEdges() counts them) whose kind is one of `types`, in
    // store order, copying none: walks the edges of those kinds only, through the same index.
    // The callback must not write to this store.
    void forEachLiveEdgeOfTypes(std::span<const EdgeType> types,
                                const std::function<void(const GraphEdge&)>& fn) const;

    // Holds the property map of every decoded record of kind `type` as its JSON text again,
    // decoded on its next read, as a loaded store holds its records: for records written once and
    // seldom read (provenance atoms), whose trees would otherwise stay for as long as the store.
    // No record, version, stamp or listener sees a change, and snapshots taken before keep the
    // maps they hold. A map whose text cannot be written stays as it is. Answers how many maps it
    // turned to text.
    size_t holdPropertiesAsText(NodeType type);

    // Number of record writes applied; only grows.
    [[nodiscard]] uint64_t version() const { return m_version; }
    // The version right after a record's last write.
    [[nodiscard]] std::optional<uint64_t> nodeVersion(std::string_view id) const;
    [[nodiscard]] std::optional<uint64_t> edgeVersion(std::string_view id) const;

    // The ids of the records written after `revision`, each once, nodes and edges apart, in the
    // order of their first write since then. None when the store's change log does not reach
    // back that far (it keeps the most recent writes only and starts again at clear()), when
    // `revision` is ahead of version(), or when writes bypassed the log. Lets a follower of the
    // store (the sync projection) catch up without scanning every record.
    struct ChangedIds {
        std::vector<std::string> nodeIds;
        std::vector<std::string> edgeIds;
    };
    [[nodiscard]] std::optional<ChangedIds> changedIdsSince(uint64_t revision) const;

    [[nodiscard]] HlcClock& clock() const { return *m_clock; }

    // ---- Writes that stamp ------------------------------------------------------------------

    // Writes the node stamped against the stored one, unless an equal live node (same type,
    // equal user fields) is already there.
    void upsertNode(const GraphNode& node);
    // Writes the edge stamped against the stored one, unless an equal live edge (same ends, type
    // and user fields) is already there.
    void upsertEdge(const GraphEdge& edge);
    // Tombstones a live edge with the given stamp (a fresh one when none). Every user field and
    // field stamp of the edge is dropped. A missing or tombstoned edge is left alone.
    void deleteEdge(std::string_view edgeId, const std::optional<HLC>& stamp = std::nullopt);
    // Deletes each live edge that passes the test, each with its own fresh stamp.
    void deleteEdgesWhere(const std::function<bool(const GraphEdge&)>& test);
    // Tombstones the node and every live edge at it under one stamp, also when the node is
    // missing (its edges still go).
    void deleteNode(std::string_view nodeId);

    // ---- Writes that do not stamp -----------------------------------------------------------

    void putNodeOp(GraphNode node);
    void putEdgeOp(GraphEdge edge);
    void applyNodeOp(NodeOp op);
    void applyEdgeOp(EdgeOp op);
    // Applies the ops in order, moving from them: the store is then exactly as applyNodeOp /
    // applyEdgeOp of each op in turn leaves it. Spares a loader the hashing of every id on the
    // one thread that writes.
    void applyPrepared(std::span<PreparedOp> ops);
    // The same for a store that holds nothing yet (no write since it was made), with the ops
    // given as runs, one run after another, and the work spread over up to `threads` threads:
    // the records split by a hash of their ids, so that every write of one id is seen by one
    // thread in order, then each table of the store built by a thread of its own. The store is
    // then as applyPrepared of each run in turn leaves it (records, versions, kind sets,
    // adjacency, change log), and its clock has received the newest stamp of the ops. On a
    // store that has been written to, this is applyPrepared of each run in turn. For a loader.
    void applyPreparedInBulk(std::span<std::vector<PreparedOp>> runs, size_t threads);

    // Empties the store (an import that replaces a system's contents); advances the version.
    void clear();

    // Makes room for this many records (a loader or merge that knows its size).
    void reserve(size_t nodes, size_t edges);

    // What other modules keep beside this store (drop::StoreTable): transient state that is not
    // part of the graph and goes away with this object. Reachable from a const store, as the
    // tables are looked up by whoever holds one.
    [[nodiscard]] detail::SideValues& sideValues() const { return m_side; }

private:
    struct NodeSlot {
        GraphNode node;
        uint64_t version = 0;
        bool tombstoned = false;
    };
    static constexpr uint32_t kNoNode = UINT32_MAX;
    struct EdgeSlot {
        GraphEdge edge;
        uint64_t version = 0;
        bool tombstoned = false;
        // Slots of the end nodes, kNoNode while no node of that id exists. Node slots never
        // move, so these stay valid; they spare the live-edge test two lookups by id.
        uint32_t fromNode = kNoNode;
        uint32_t toNode = kNoNode;
        // Positions in m_ids of the entries of the two ends, so that rebuilding the adjacency
        // sets (a merge) needs no lookup by id.
        uint32_t fromEntry = kNoNode;
        uint32_t toEntry = kNoNode;
    };
    using IndexList = detail::SmallVec<uint32_t, 2>;
    // Everything keyed by a node id: the node's slot (kNoNode while no node of that id exists)
    // and the edges whose current from / to is that id, in the order they joined. Entries are
    // created on first use and stay, as the adjacency sets do; one lookup serves a node write
    // and each end of an edge.
    struct IdEntry {
        std::string id;
        uint32_t node = kNoNode;
        IndexList outgoing;
        IndexList incoming;
    };

    friend class StoreRecords;
    friend InMemoryGraphStore mergeGraphStores(const InMemoryGraphStore& a,
                                               const InMemoryGraphStore& b);

    [[nodiscard]] uint32_t findIdEntry(std::string_view id) const;
    IdEntry& idEntry(const std::string& id);
    [[nodiscard]] uint32_t idEntryIndex(const std::string& id);
    [[nodiscard]] uint32_t idEntryIndex(const std::string& id, uint64_t hash);
    void applyNodeOp(NodeOp op, uint64_t idHash);
    void applyEdgeOp(EdgeOp op, uint64_t idHash, uint64_t fromHash, uint64_t toHash);
    [[nodiscard]] const NodeSlot* nodeSlot(std::string_view id) const;
    [[nodiscard]] bool endIsTombstoned(uint32_t nodeIndex) const {
        return nodeIndex != kNoNode && m_nodes[nodeIndex].tombstoned;
    }
    [[nodiscard]] const EdgeSlot* edgeSlot(std::string_view id) const;
    [[nodiscard]] bool edgeIsLive(const EdgeSlot& slot) const;
    [[nodiscard]] std::vector<GraphEdge> liveEdgesOf(std::string_view nodeId, bool outgoing,
                                                     std::optional<EdgeType> type) const;

    // One record per write: the write that made version floor + 1 + i sits at position i. A
    // bound keeps it from growing with a store's whole history.
    struct ChangeRecord {
        uint32_t index = 0;  // slot in m_nodes or m_edges
        bool edge = false;
    };
    static constexpr size_t kChangeLogLimit = size_t{1} << 19;
    void logChange(bool edge, uint32_t index);

    HlcClock* m_clock;
    // Copy-on-write chunks: a copy of the store or a snapshot of its records shares them, and
    // writes go through mut() / push_back(), which clone a shared chunk first.
    detail::ChunkedVec<NodeSlot> m_nodes;
    detail::ChunkedVec<EdgeSlot> m_edges;
    std::vector<IdEntry> m_ids;
    detail::IdTable m_idTable;    // id -> position in m_ids
    detail::IdTable m_edgeTable;  // edge id -> position in m_edges
    std::array<std::vector<uint32_t>, kNodeTypeCount> m_byType;
    // Edge slots by current kind, for the slots below m_edgeKindsEnd. Slots added by a writer
    // that bypasses applyEdgeOp (a merge building a store slot by slot) join when a query next
    // needs the index, hence mutable.
    mutable std::array<std::vector<uint32_t>, kEdgeTypeCount> m_edgesByKind;
    mutable size_t m_edgeKindsEnd = 0;
    void catchUpEdgeKinds() const;
    uint64_t m_version = 0;
    // Mutable: a query that finds the log out of step with the version starts it afresh.
    mutable std::vector<ChangeRecord> m_changeLog;
    mutable uint64_t m_changeFloor = 0;
    mutable detail::SideValues m_side;
};

// `InMemoryGraphStore::liveEdgesFrom` under its shared name.
[[nodiscard]] inline std::vector<GraphEdge> listEdgesFrom(
    const InMemoryGraphStore& store, std::string_view nodeId,
    std::optional<EdgeType> type = std::nullopt) {
    return store.liveEdgesFrom(nodeId, type);
}

// InMemoryGraphStore::nodeById as an asynchronous step, for callers that await their reads: the
// live node of that id, none when it is missing or tombstoned. The lookup runs when the task
// starts. Requires: the store outlives the start of the task.
[[nodiscard]] QCoro::Task<std::optional<GraphNode>> nodeByIdAsync(const InMemoryGraphStore& store,
                                                                  std::string nodeId);

// True when, for every user field of either map, the two values are deep-equal (a missing key
// reads as null).
[[nodiscard]] bool equalUserFields(const Json& a, const Json& b);

}  // namespace tambrel::graph
