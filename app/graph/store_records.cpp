#include "graph/store_records.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text.h"
#include "graph/json_value.h"

namespace tambrel::graph {

namespace {

// utf16Length, with a shortcut for the common all-ASCII text (one unit per byte): estimates run
// over every node of a chunk and most ids, keys and stamps are ASCII.
int64_t unitsOf(std::string_view text) {
    size_t i = 0;
    uint64_t high = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    if ((high & 0x8080808080808080ULL) == 0) return static_cast<int64_t>(text.size());
    return static_cast<int64_t>(utf16Length(text));
}

}  // namespace

int64_t estimateNodeBytes(const GraphNode& node) {
    int64_t total = unitsOf(node.id) + 32;
    for (const auto& [key, value] : node.properties.json().items()) {
        total += unitsOf(key);
        if (value.is_string()) {
            total += unitsOf(value.get_ref<const std::string&>());
        } else if (value.is_array()) {
            total += 16 * static_cast<int64_t>(value.size());
        } else {
            total += 32;
        }
    }
    return total;
}

StoreRecords::StoreRecords() {
    static const std::shared_ptr<const Data> kEmpty = std::make_shared<const Data>();
    m_data = kEmpty;
}

StoreRecords StoreRecords::fromLists(std::vector<GraphNode> nodes, std::vector<GraphEdge> edges) {
    Data data;
    data.nodes.reserve(nodes.size());
    for (auto& node : nodes) {
        const bool tombstoned = node.isTombstoned();
        data.nodes.push_back(NodeSlot{std::move(node), 0, tombstoned});
    }
    data.edges.reserve(edges.size());
    for (auto& edge : edges) {
        const bool tombstoned = edge.isTombstoned();
        data.edges.push_back(EdgeSlot{std::move(edge), 0, tombstoned});
    }
    return StoreRecords(std::make_shared<const Data>(std::move(data)));
}

void StoreRecords::forEachNode(const std::function<void(const GraphNode&)>& fn) const {
    for (const auto& slot : m_data->nodes) fn(slot.node);
}

void StoreRecords::forEachEdge(const std::function<void(const GraphEdge&)>& fn) const {
    for (const auto& slot : m_data->edges) fn(slot.edge);
}

std::vector<GraphNode> StoreRecords::nodes() const {
    std::vector<GraphNode> out;
    out.reserve(nodeCount());
    for (const auto& slot : m_data->nodes) out.push_back(slot.node);
    return out;
}

std::vector<GraphEdge> StoreRecords::edges() const {
    std::vector<GraphEdge> out;
    out.reserve(edgeCount());
    for (const auto& slot : m_data->edges) out.push_back(slot.edge);
    return out;
}

int64_t StoreRecords::estimatedNodeBytes() const {
    int64_t total = 0;
    for (const auto& chunk : m_data->nodes.chunks()) {
        total += chunk->sum([](const NodeSlot& slot) { return estimateNodeBytes(slot.node); });
    }
    return total;
}

void StoreRecords::forEachChunk(const std::function<void(const ChunkUse&)>& fn) const {
    for (const auto& chunk : m_data->nodes.chunks()) {
        const auto* held = chunk.get();
        fn({held, chunk.use_count(), held->items.size(), false, [held] {
                return held->sum([](const NodeSlot& slot) { return estimateNodeBytes(slot.node); });
            }});
    }
    for (const auto& chunk : m_data->edges.chunks()) {
        fn({chunk.get(), chunk.use_count(), chunk->items.size(), true, [] { return int64_t{0}; }});
    }
}

std::optional<InMemoryGraphStore> StoreRecords::storeSharingChunks(const StoreRecords& records,
                                                                   HlcClock& clock) {
    using Store = InMemoryGraphStore;
    const Data& data = *records.m_data;
    std::optional<Store> made(std::in_place, clock);
    Store& store = *made;
    store.m_nodes = data.nodes;
    store.m_edges = data.edges;
    const size_t nodeCount = data.nodes.size();
    const size_t edgeCount = data.edges.size();
    store.m_ids.reserve(nodeCount + nodeCount / 2);
    store.m_idTable.reserve(nodeCount);
    store.m_edgeTable.reserve(edgeCount);

    // The edge records name their ends by position in the id entries of the store they were
    // written in; the entries are laid out at those positions again, so that the shared records
    // stay right without a write. A position no edge names holds an empty entry outside the id
    // table; the ids of nodes that no edge names follow the last position the edges name.
    uint64_t version = 0;
    for (size_t i = 0; i < edgeCount; ++i) {
        const Store::EdgeSlot& slot = data.edges[i];
        if (slot.fromEntry == Store::kNoNode || slot.toEntry == Store::kNoNode ||
            slot.version == 0 || slot.edge.from.empty() || slot.edge.to.empty()) {
            // Empty ids would read as the empty entries below.
            return std::nullopt;
        }
        const size_t needed = size_t{std::max(slot.fromEntry, slot.toEntry)} + 1;
        if (store.m_ids.size() < needed) store.m_ids.resize(needed);
        Store::IdEntry& from = store.m_ids[slot.fromEntry];
        if (from.id.empty()) from.id = slot.edge.from;
        if (from.id != slot.edge.from) return std::nullopt;
        from.outgoing.push_back(static_cast<uint32_t>(i));
        Store::IdEntry& to = store.m_ids[slot.toEntry];
        if (to.id.empty()) to.id = slot.edge.to;
        if (to.id != slot.edge.to) return std::nullopt;
        to.incoming.push_back(static_cast<uint32_t>(i));
        const uint64_t hash = detail::IdTable::hashOf(slot.edge.id);
        const auto edgeIdAt = [&data](uint32_t k) {
            return std::string_view(data.edges[k].edge.id);
        };
        if (store.m_edgeTable.find(slot.edge.id, hash, edgeIdAt) != detail::IdTable::kNone) {
            return std::nullopt;
        }
        store.m_edgeTable.insert(hash, static_cast<uint32_t>(i));
        version = std::max(version, slot.version);
    }
    const auto entryIdAt = [&store](uint32_t k) { return std::string_view(store.m_ids[k].id); };
    for (size_t k = 0; k < store.m_ids.size(); ++k) {
        const std::string& id = store.m_ids[k].id;
        if (id.empty()) continue;
        const uint64_t hash = detail::IdTable::hashOf(id);
        // One id at two positions: not entries a store laid out.
        if (store.m_idTable.find(id, hash, entryIdAt) != detail::IdTable::kNone)
            return std::nullopt;
        store.m_idTable.insert(hash, static_cast<uint32_t>(k));
    }
    for (size_t j = 0; j < nodeCount; ++j) {
        const Store::NodeSlot& slot = data.nodes[j];
        const auto index = static_cast<uint32_t>(j);
        const uint32_t entry = store.idEntryIndex(slot.node.id);
        if (store.m_ids[entry].node != Store::kNoNode || slot.version == 0) return std::nullopt;
        store.m_ids[entry].node = index;
        store.m_byType[indexOf(slot.node.type)].push_back(index);
        version = std::max(version, slot.version);
    }
    // The ends the edge records point at must be the node records of those ids.
    for (size_t i = 0; i < edgeCount; ++i) {
        const Store::EdgeSlot& slot = data.edges[i];
        if (slot.fromNode != store.m_ids[slot.fromEntry].node ||
            slot.toNode != store.m_ids[slot.toEntry].node) {
            return std::nullopt;
        }
    }
    store.m_version = version;
    store.m_changeFloor = version;
    return made;
}

InMemoryGraphStore storeFromRecords(const StoreRecords& records, HlcClock& clock) {
    if (auto shared = StoreRecords::storeSharingChunks(records, clock)) return std::move(*shared);
    // Records gathered from lists (fromLists) carry neither positions nor versions: each is
    // written in turn.
    InMemoryGraphStore store(clock);
    store.reserve(records.nodeCount(), records.edgeCount());
    for (size_t i = 0; i < records.nodeCount(); ++i) {
        store.applyNodeOp(NodeOp{records.node(i), std::nullopt});
    }
    for (size_t i = 0; i < records.edgeCount(); ++i) {
        store.applyEdgeOp(EdgeOp{records.edge(i), std::nullopt});
    }
    return store;
}

}  // namespace tambrel::graph
