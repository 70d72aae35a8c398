#include "graph/in_memory_graph_store.h"

#include <algorithm>
#include <unordered_set>

#include "graph/json_value.h"
#include "graph/property_index.h"
#include "graph/store_records.h"

namespace tambrel::graph {
namespace {

void eraseIndex(std::vector<uint32_t>& set, uint32_t index) {
    auto it = std::find(set.begin(), set.end(), index);
    if (it != set.end()) set.erase(it);
}

template <typename List>
void eraseIndex(List& list, uint32_t index) {
    list.eraseValue(index);
}

size_t kindIndex(EdgeType type) { return static_cast<size_t>(type); }

}  // namespace

bool equalUserFields(const Json& a, const Json& b) {
    const detail::PropertyIndex ia(a);
    const detail::PropertyIndex ib(b);
    static const Json kNull;
    for (auto k : ia.userKeys()) {
        const detail::FieldEntry* other = ib.field(k);
        const Json& ov = other != nullptr && other->value != nullptr ? *other->value : kNull;
        if (!deepEquals(*ia.field(k)->value, ov)) return false;
    }
    for (auto k : ib.userKeys()) {
        const detail::FieldEntry* mine = ia.field(k);
        if (mine != nullptr && mine->value != nullptr) continue;  // compared above
        if (!ib.field(k)->value->is_null()) return false;
    }
    return true;
}

QCoro::Task<std::optional<GraphNode>> nodeByIdAsync(const InMemoryGraphStore& store,
                                                    std::string nodeId) {
    co_return store.nodeById(nodeId);
}

// ---- Lookups --------------------------------------------------------------------------------

uint32_t InMemoryGraphStore::findIdEntry(std::string_view id) const {
    return m_idTable.find(id, detail::IdTable::hashOf(id),
                          [this](uint32_t i) { return std::string_view(m_ids[i].id); });
}

InMemoryGraphStore::IdEntry& InMemoryGraphStore::idEntry(const std::string& id) {
    return m_ids[idEntryIndex(id)];
}

uint32_t InMemoryGraphStore::idEntryIndex(const std::string& id) {
    return idEntryIndex(id, detail::IdTable::hashOf(id));
}

uint32_t InMemoryGraphStore::idEntryIndex(const std::string& id, uint64_t hash) {
    uint32_t i =
        m_idTable.find(id, hash, [this](uint32_t k) { return std::string_view(m_ids[k].id); });
    if (i == detail::IdTable::kNone) {
        i = static_cast<uint32_t>(m_ids.size());
        IdEntry entry;
        entry.id = id;
        m_ids.push_back(std::move(entry));
        m_idTable.insert(hash, i);
    }
    return i;
}

const InMemoryGraphStore::NodeSlot* InMemoryGraphStore::nodeSlot(std::string_view id) const {
    const uint32_t i = findIdEntry(id);
    if (i == detail::IdTable::kNone || m_ids[i].node == kNoNode) return nullptr;
    return &m_nodes[m_ids[i].node];
}

const InMemoryGraphStore::EdgeSlot* InMemoryGraphStore::edgeSlot(std::string_view id) const {
    const uint32_t i = m_edgeTable.find(id, detail::IdTable::hashOf(id), [this](uint32_t k) {
        return std::string_view(m_edges[k].edge.id);
    });
    return i == detail::IdTable::kNone ? nullptr : &m_edges[i];
}

const GraphNode* InMemoryGraphStore::findNode(std::string_view id) const {
    const NodeSlot* slot = nodeSlot(id);
    return slot == nullptr ? nullptr : &slot->node;
}

const GraphEdge* InMemoryGraphStore::findEdge(std::string_view id) const {
    const EdgeSlot* slot = edgeSlot(id);
    return slot == nullptr ? nullptr : &slot->edge;
}

bool InMemoryGraphStore::isNodeTombstoned(std::string_view id) const {
    const NodeSlot* slot = nodeSlot(id);
    return slot != nullptr && slot->tombstoned;
}

bool InMemoryGraphStore::edgeIsLive(const EdgeSlot& slot) const {
    return !slot.tombstoned && !endIsTombstoned(slot.fromNode) && !endIsTombstoned(slot.toNode);
}

std::optional<uint64_t> InMemoryGraphStore::nodeVersion(std::string_view id) const {
    const NodeSlot* slot = nodeSlot(id);
    if (slot == nullptr) return std::nullopt;
    return slot->version;
}

std::optional<uint64_t> InMemoryGraphStore::edgeVersion(std::string_view id) const {
    const EdgeSlot* slot = edgeSlot(id);
    if (slot == nullptr) return std::nullopt;
    return slot->version;
}

// ---- Queries --------------------------------------------------------------------------------

std::vector<GraphNode> InMemoryGraphStore::liveNodes() const {
    std::vector<GraphNode> out;
    out.reserve(m_nodes.size());
    for (const auto& slot : m_nodes) {
        if (!slot.tombstoned) out.push_back(slot.node);
    }
    return out;
}

std::vector<GraphEdge> InMemoryGraphStore::liveEdges() const {
    std::vector<GraphEdge> out;
    out.reserve(m_edges.size());
    for (const auto& slot : m_edges) {
        if (edgeIsLive(slot)) out.push_back(slot.edge);
    }
    return out;
}

std::vector<GraphNode> InMemoryGraphStore::nodesOfType(NodeType type) const {
    const auto& ids = m_byType[indexOf(type)];
    std::vector<GraphNode> out;
    out.reserve(ids.size());
    for (uint32_t index : ids) {
        const auto& slot = m_nodes[index];
        if (!slot.tombstoned) out.push_back(slot.node);
    }
    return out;
}

void InMemoryGraphStore::forEachNodeOfType(NodeType type,
                                           const std::function<void(const GraphNode&)>& fn) const {
    for (uint32_t index : m_byType[indexOf(type)]) {
        const auto& slot = m_nodes[index];
        if (!slot.tombstoned) fn(slot.node);
    }
}

std::optional<GraphNode> InMemoryGraphStore::nodeById(std::string_view id) const {
    const NodeSlot* slot = nodeSlot(id);
    if (slot == nullptr || slot->tombstoned) return std::nullopt;
    return slot->node;
}

std::vector<GraphEdge> InMemoryGraphStore::liveEdgesOf(std::string_view nodeId, bool outgoing,
                                                       std::optional<EdgeType> type) const {
    std::vector<GraphEdge> out;
    const uint32_t entry = findIdEntry(nodeId);
    if (entry == detail::IdTable::kNone) return out;
    const auto& set = outgoing ? m_ids[entry].outgoing : m_ids[entry].incoming;
    out.reserve(set.size());
    for (uint32_t edgeIndex : set) {
        const auto& slot = m_edges[edgeIndex];
        if (type && slot.edge.type != *type) continue;
        if (edgeIsLive(slot)) out.push_back(slot.edge);
    }
    return out;
}

std::vector<GraphEdge> InMemoryGraphStore::liveEdgesFrom(std::string_view nodeId,
                                                         std::optional<EdgeType> type) const {
    return liveEdgesOf(nodeId, true, type);
}

std::vector<GraphEdge> InMemoryGraphStore::liveEdgesTo(std::string_view nodeId,
                                                       std::optional<EdgeType> type) const {
    return liveEdgesOf(nodeId, false, type);
}

std::optional<GraphNode> InMemoryGraphStore::systemNode() const {
    for (const auto& slot : m_nodes) {
        if (!slot.tombstoned && slot.node.type == NodeType::System) return slot.node;
    }
    return std::nullopt;
}

std::string InMemoryGraphStore::toString() const {
    size_t nodes = 0;
    for (const auto& slot : m_nodes) nodes += slot.tombstoned ? 0 : 1;
    size_t edges = 0;
    for (const auto& slot : m_edges) edges += edgeIsLive(slot) ? 1 : 0;
    return "InMemoryGraphStore(" + std::to_string(nodes) + " nodes, " + std::to_string(edges) +
           " edges)";
}

void InMemoryGraphStore::forEachNode(const std::function<void(const GraphNode&)>& fn) const {
    for (const auto& slot : m_nodes) fn(slot.node);
}

void InMemoryGraphStore::forEachEdge(const std::function<void(const GraphEdge&)>& fn) const {
    for (const auto& slot : m_edges) fn(slot.edge);
}

StoreRecords InMemoryGraphStore::records() const {
    return StoreRecords(
        std::make_shared<const StoreRecords::Data>(StoreRecords::Data{m_nodes, m_edges}));
}

std::vector<std::string> InMemoryGraphStore::outgoingEdgeIds(std::string_view nodeId) const {
    std::vector<std::string> out;
    const uint32_t entry = findIdEntry(nodeId);
    if (entry == detail::IdTable::kNone) return out;
    for (uint32_t i : m_ids[entry].outgoing) out.push_back(m_edges[i].edge.id);
    return out;
}

std::vector<std::string> InMemoryGraphStore::incomingEdgeIds(std::string_view nodeId) const {
    std::vector<std::string> out;
    const uint32_t entry = findIdEntry(nodeId);
    if (entry == detail::IdTable::kNone) return out;
    for (uint32_t i : m_ids[entry].incoming) out.push_back(m_edges[i].edge.id);
    return out;
}

std::vector<std::string> InMemoryGraphStore::nodeIdsOfType(NodeType type) const {
    std::vector<std::string> out;
    for (uint32_t i : m_byType[indexOf(type)]) out.push_back(m_nodes[i].node.id);
    return out;
}

std::vector<uint32_t> InMemoryGraphStore::nodeIndicesOfType(NodeType type) const {
    return m_byType[indexOf(type)];
}

void InMemoryGraphStore::catchUpEdgeKinds() const {
    for (; m_edgeKindsEnd < m_edges.size(); ++m_edgeKindsEnd) {
        const auto index = static_cast<uint32_t>(m_edgeKindsEnd);
        m_edgesByKind[kindIndex(m_edges[index].edge.type)].push_back(index);
    }
}

void InMemoryGraphStore::forEachLiveLinkOfType(
    EdgeType type, const std::function<void(uint32_t from, uint32_t to)>& fn) const {
    catchUpEdgeKinds();
    for (const uint32_t index : m_edgesByKind[kindIndex(type)]) {
        const EdgeSlot& slot = m_edges[index];
        if (slot.tombstoned || slot.fromNode == kNoNode || slot.toNode == kNoNode) continue;
        if (m_nodes[slot.fromNode].tombstoned || m_nodes[slot.toNode].tombstoned) continue;
        fn(slot.fromNode, slot.toNode);
    }
}

void InMemoryGraphStore::forEachLiveEdgeOfTypes(
    std::span<const EdgeType> types, const std::function<void(const GraphEdge&)>& fn) const {
    catchUpEdgeKinds();
    std::vector<uint32_t> positions;
    for (size_t i = 0; i < types.size(); ++i) {
        if (std::find(types.begin(), types.begin() + i, types[i]) != types.begin() + i) continue;
        const auto& ofKind = m_edgesByKind[kindIndex(types[i])];
        positions.insert(positions.end(), ofKind.begin(), ofKind.end());
    }
    // A slot whose kind changed joined its new kind's list at the end: store order is slot order.
    std::sort(positions.begin(), positions.end());
    for (const uint32_t index : positions) {
        const EdgeSlot& slot = m_edges[index];
        if (edgeIsLive(slot)) fn(slot.edge);
    }
}

// ---- Writes that stamp ----------------------------------------------------------------------

void InMemoryGraphStore::upsertNode(const GraphNode& node) {
    const NodeSlot* existing = nodeSlot(node.id);
    if (existing != nullptr && !existing->tombstoned && existing->node.type == node.type &&
        equalUserFields(existing->node.properties.json(), node.properties.json())) {
        return;
    }
    // Copy the prior: applying the op replaces the slot it lives in.
    std::optional<GraphNode> prior;
    if (existing != nullptr) prior = existing->node;
    putNodeOp(stampNode(node, prior ? &*prior : nullptr, m_clock->now()));
}

void InMemoryGraphStore::upsertEdge(const GraphEdge& edge) {
    const EdgeSlot* existing = edgeSlot(edge.id);
    if (existing != nullptr && !existing->tombstoned && existing->edge.from == edge.from &&
        existing->edge.to == edge.to && existing->edge.type == edge.type &&
        equalUserFields(existing->edge.properties.json(), edge.properties.json())) {
        return;
    }
    const Json* prior = existing != nullptr ? &existing->edge.properties.json() : nullptr;
    Json stamped = stampProperties(edge.properties.json(), prior, kEdgeStampKey, m_clock->now());
    putEdgeOp(GraphEdge(edge.id, edge.from, edge.to, edge.type, PropertyMap(std::move(stamped))));
}

void InMemoryGraphStore::deleteEdge(std::string_view edgeId, const std::optional<HLC>& stamp) {
    const EdgeSlot* existing = edgeSlot(edgeId);
    if (existing == nullptr || existing->tombstoned) return;
    const GraphEdge prior = existing->edge;
    Json tombstone = Json::object();
    tombstone[std::string(kTombstoneKey)] = true;
    Json stamped = stampProperties(tombstone, &prior.properties.json(), kEdgeStampKey,
                                   stamp ? *stamp : m_clock->now());
    putEdgeOp(
        GraphEdge(prior.id, prior.from, prior.to, prior.type, PropertyMap(std::move(stamped))));
}

void InMemoryGraphStore::deleteEdgesWhere(const std::function<bool(const GraphEdge&)>& test) {
    for (const auto& edge : liveEdges()) {
        if (test(edge)) deleteEdge(edge.id);
    }
}

void InMemoryGraphStore::deleteNode(std::string_view nodeId) {
    const HLC s = m_clock->now();
    std::vector<std::string> ids;
    if (const uint32_t entry = findIdEntry(nodeId); entry != detail::IdTable::kNone) {
        std::unordered_set<uint32_t> seen;
        for (const auto* set : {&m_ids[entry].outgoing, &m_ids[entry].incoming}) {
            for (uint32_t i : *set) {
                if (seen.insert(i).second) ids.push_back(m_edges[i].edge.id);
            }
        }
    }
    for (const auto& id : ids) deleteEdge(id, s);

    const NodeSlot* existing = nodeSlot(nodeId);
    if (existing == nullptr || existing->tombstoned) return;
    const GraphNode prior = existing->node;
    Json tombstone = Json::object();
    tombstone[std::string(kTombstoneKey)] = true;
    putNodeOp(
        stampNode(GraphNode(prior.id, prior.type, PropertyMap(std::move(tombstone))), &prior, s));
}

// ---- Writes that do not stamp ---------------------------------------------------------------

void InMemoryGraphStore::putNodeOp(GraphNode node) {
    auto stamp = newestStampIn(node.properties.json());
    applyNodeOp(NodeOp{std::move(node), std::move(stamp)});
}

void InMemoryGraphStore::putEdgeOp(GraphEdge edge) {
    auto stamp = newestStampIn(edge.properties.json());
    applyEdgeOp(EdgeOp{std::move(edge), std::move(stamp)});
}

PreparedOp PreparedOp::of(NodeOp op) {
    const uint64_t hash = detail::IdTable::hashOf(op.node.id);
    return PreparedOp{std::move(op), hash, 0, 0};
}

PreparedOp PreparedOp::of(EdgeOp op) {
    const uint64_t id = detail::IdTable::hashOf(op.edge.id);
    const uint64_t from = detail::IdTable::hashOf(op.edge.from);
    const uint64_t to = detail::IdTable::hashOf(op.edge.to);
    return PreparedOp{std::move(op), id, from, to};
}

void InMemoryGraphStore::applyPrepared(std::span<PreparedOp> ops) {
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (i + kAhead < ops.size()) {
            const PreparedOp& ahead = ops[i + kAhead];
            if (std::holds_alternative<NodeOp>(ahead.op)) {
                m_idTable.prefetch(ahead.idHash);
            } else {
                m_edgeTable.prefetch(ahead.idHash);
                m_idTable.prefetch(ahead.fromHash);
                m_idTable.prefetch(ahead.toHash);
            }
        }
        PreparedOp& prepared = ops[i];
        if (auto* node = std::get_if<NodeOp>(&prepared.op)) {
            applyNodeOp(std::move(*node), prepared.idHash);
        } else {
            applyEdgeOp(std::move(std::get<EdgeOp>(prepared.op)), prepared.idHash,
                        prepared.fromHash, prepared.toHash);
        }
    }
}

void InMemoryGraphStore::applyNodeOp(NodeOp op) {
    const uint64_t hash = detail::IdTable::hashOf(op.node.id);
    applyNodeOp(std::move(op), hash);
}

void InMemoryGraphStore::applyNodeOp(NodeOp op, uint64_t idHash) {
    if (op.stamp) m_clock->receive(*op.stamp);
    const bool tombstoned = op.node.isTombstoned();
    const NodeType type = op.node.type;
    IdEntry& entry = m_ids[idEntryIndex(op.node.id, idHash)];
    uint32_t index = entry.node;
    bool join = true;
    if (index != kNoNode) {
        NodeSlot& slot = m_nodes.mut(index);
        if (slot.node.type != type) {
            eraseIndex(m_byType[indexOf(slot.node.type)], index);
        } else {
            join = false;  // already in its kind's set; keeps its place
        }
        // The id stays; only the kind and the properties change.
        slot.node.type = type;
        slot.node.properties = std::move(op.node.properties);
        slot.tombstoned = tombstoned;
    } else {
        index = static_cast<uint32_t>(m_nodes.size());
        entry.node = index;
        // Edges written before their end node existed now point at it.
        for (uint32_t e : entry.outgoing) m_edges.mut(e).fromNode = index;
        for (uint32_t e : entry.incoming) m_edges.mut(e).toNode = index;
        m_nodes.push_back(NodeSlot{std::move(op.node), 0, tombstoned});
    }
    if (join) m_byType[indexOf(type)].push_back(index);
    m_nodes.mut(index).version = ++m_version;
    logChange(false, index);
}

void InMemoryGraphStore::applyEdgeOp(EdgeOp op) {
    const uint64_t id = detail::IdTable::hashOf(op.edge.id);
    const uint64_t from = detail::IdTable::hashOf(op.edge.from);
    const uint64_t to = detail::IdTable::hashOf(op.edge.to);
    applyEdgeOp(std::move(op), id, from, to);
}

void InMemoryGraphStore::applyEdgeOp(EdgeOp op, uint64_t idHash, uint64_t fromHash,
                                     uint64_t toHash) {
    if (op.stamp) m_clock->receive(*op.stamp);
    const bool tombstoned = op.edge.isTombstoned();
    uint32_t index = m_edgeTable.find(
        op.edge.id, idHash, [this](uint32_t k) { return std::string_view(m_edges[k].edge.id); });
    bool join = true;
    if (index != detail::IdTable::kNone) {
        EdgeSlot& slot = m_edges.mut(index);
        if (slot.edge.type != op.edge.type && index < m_edgeKindsEnd) {
            eraseIndex(m_edgesByKind[kindIndex(slot.edge.type)], index);
            m_edgesByKind[kindIndex(op.edge.type)].push_back(index);
        }
        if (slot.edge.from != op.edge.from || slot.edge.to != op.edge.to) {
            // Leave both old sets, then join both new ones: the edge goes last in each.
            eraseIndex(m_ids[slot.fromEntry].outgoing, index);
            eraseIndex(m_ids[slot.toEntry].incoming, index);
        } else {
            join = false;
        }
        slot.edge = std::move(op.edge);
        slot.tombstoned = tombstoned;
    } else {
        index = static_cast<uint32_t>(m_edges.size());
        if (m_edgeKindsEnd == index) {
            m_edgesByKind[kindIndex(op.edge.type)].push_back(index);
            ++m_edgeKindsEnd;
        }
        m_edges.push_back(EdgeSlot{std::move(op.edge), 0, tombstoned});
        m_edgeTable.insert(idHash, index);
    }
    EdgeSlot& slot = m_edges.mut(index);
    if (join) {
        // idEntryIndex may grow m_ids: take each entry's fields before the next call.
        slot.fromEntry = idEntryIndex(slot.edge.from, fromHash);
        IdEntry& from = m_ids[slot.fromEntry];
        from.outgoing.push_back(index);
        slot.fromNode = from.node;
        slot.toEntry = idEntryIndex(slot.edge.to, toHash);
        IdEntry& to = m_ids[slot.toEntry];
        to.incoming.push_back(index);
        slot.toNode = to.node;
    }
    slot.version = ++m_version;
    logChange(true, index);
}

void InMemoryGraphStore::clear() {
    m_nodes.clear();
    m_edges.clear();
    m_ids.clear();
    m_idTable.clear();
    m_edgeTable.clear();
    for (auto& set : m_byType) set.clear();
    for (auto& set : m_edgesByKind) set.clear();
    m_edgeKindsEnd = 0;
    ++m_version;
    // Slot numbers start again: nothing before this point can be named any more.
    m_changeLog.clear();
    m_changeFloor = m_version;
}

void InMemoryGraphStore::logChange(bool edge, uint32_t index) {
    if (m_changeLog.size() >= kChangeLogLimit) {
        const size_t dropped = kChangeLogLimit / 2;
        m_changeLog.erase(m_changeLog.begin(),
                          m_changeLog.begin() + static_cast<std::ptrdiff_t>(dropped));
        m_changeFloor += dropped;
    }
    m_changeLog.push_back(ChangeRecord{index, edge});
}

std::optional<InMemoryGraphStore::ChangedIds> InMemoryGraphStore::changedIdsSince(
    uint64_t revision) const {
    if (m_changeLog.size() != m_version - m_changeFloor) {
        // Versions were handed out without a record (a merge building a store slot by slot):
        // what the log says can no longer be trusted, so it starts again from here.
        m_changeLog.clear();
        m_changeFloor = m_version;
        return std::nullopt;
    }
    if (revision < m_changeFloor || revision > m_version) return std::nullopt;
    ChangedIds out;
    std::vector<bool> seenNodes;
    std::vector<bool> seenEdges;
    for (size_t i = revision - m_changeFloor; i < m_changeLog.size(); ++i) {
        const ChangeRecord& record = m_changeLog[i];
        std::vector<bool>& seen = record.edge ? seenEdges : seenNodes;
        if (seen.size() <= record.index) seen.resize(size_t{record.index} + 1, false);
        if (seen[record.index]) continue;
        seen[record.index] = true;
        if (record.edge) {
            out.edgeIds.push_back(m_edges[record.index].edge.id);
        } else {
            out.nodeIds.push_back(m_nodes[record.index].node.id);
        }
    }
    return out;
}

void InMemoryGraphStore::reserve(size_t nodes, size_t edges) {
    m_nodes.reserve(nodes);
    m_edges.reserve(edges);
    // Room for the records of a session beyond the load: growing the entries moves every one of
    // them, which on a large graph would hold the first write after a load for a long while.
    // Pages of the room stay untouched until used.
    m_ids.reserve(nodes + nodes / 2);
    m_idTable.reserve(nodes);
    m_edgeTable.reserve(edges);
}

}  // namespace tambrel::graph
