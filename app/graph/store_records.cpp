#include "graph/store_records.h"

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

InMemoryGraphStore storeFromRecords(const StoreRecords& records, HlcClock& clock) {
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
