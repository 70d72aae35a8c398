/*
 * Keeps a graph in slot tables for nodes and edges, with hash tables from id to slot, sets of
 * slots per kind and, per id, the edges that leave and enter it. Stamping writes build a stamped
 * record and pass it to the unstamped path, which ends in applyNodeOp or applyEdgeOp: these update
 * slot and indexes, raise the store version by one and log the change. Deletion leaves a
 * tombstoned slot in place, so slot numbers hold until clear(). A bulk write into an untouched
 * store builds the same tables on several threads.
 */
#include "graph/in_memory_graph_store.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

#include "graph/json_value.h"
#include "graph/property_index.h"
#include "graph/store_records.h"

namespace tambrel::graph {
namespace {

// Removes the first match and keeps the order of the rest, which queries by kind rely on. The
// search is linear, and an index that is not there is ignored.
void eraseIndex(std::vector<uint32_t>& set, uint32_t index) {
    auto it = std::find(set.begin(), set.end(), index);
    if (it != set.end()) set.erase(it);
}

// For the edge sets of an id entry, which have their own removal by value. For a plain vector the
// overload above is the better match, so both kinds of set can be passed to one name.
template <typename List>
void eraseIndex(List& list, uint32_t index) {
    list.eraseValue(index);
}

size_t kindIndex(EdgeType type) { return static_cast<size_t>(type); }

}  // namespace

// Whether two property sets hold the same user fields, a null value counting as absent: {"x":null}
// equals {}. The upserts use it to drop writes that change nothing. The first loop checks a's keys
// against b, the second only what a has no value for.
bool equalUserFields(const Json& a, const Json& b) {
    const detail::PropertyIndex ia(a);
    const detail::PropertyIndex ib(b);
    static const Json kNull;
    for (auto k : ia.userKeys()) {
        const detail::FieldEntry* other = ib.field(k);
        // b may have an entry for the key without a value, or no entry at all. Both are compared
        // as null.
        const Json& ov = other != nullptr && other->value != nullptr ? *other->value : kNull;
        if (!deepEquals(*ia.field(k)->value, ov)) return false;
    }
    for (auto k : ib.userKeys()) {
        const detail::FieldEntry* mine = ia.field(k);
        if (mine != nullptr && mine->value != nullptr) continue;  // compared above
        // a has no value for this key, so the two sides agree only if b's value is null.
        if (!ib.field(k)->value->is_null()) return false;
    }
    return true;
}

// The id is taken by value so that the coroutine frame owns it; a reference could outlive the
// caller's string. The store is taken by reference and must outlive the task.
QCoro::Task<std::optional<GraphNode>> nodeByIdAsync(const InMemoryGraphStore& store,
                                                    std::string nodeId) {
    co_return store.nodeById(nodeId);
}

// ---- Lookups --------------------------------------------------------------------------------

uint32_t InMemoryGraphStore::findIdEntry(std::string_view id) const {
    // The table holds only hashes and positions, so the key to compare comes from m_ids. Entry
    // positions are stable until clear(), since entries are never removed one by one.
    return m_idTable.find(id, detail::IdTable::hashOf(id),
                          [this](uint32_t i) { return std::string_view(m_ids[i].id); });
}

InMemoryGraphStore::IdEntry& InMemoryGraphStore::idEntry(const std::string& id) {
    // The reference is good only until the next call that may add an entry, because growing m_ids
    // moves its elements.
    return m_ids[idEntryIndex(id)];
}

uint32_t InMemoryGraphStore::idEntryIndex(const std::string& id) {
    return idEntryIndex(id, detail::IdTable::hashOf(id));
}

// Finds the entry of an id or makes an empty one, which has no node yet. The hash must be
// hashOf(id): callers that computed it earlier pass it in to save hashing again.
uint32_t InMemoryGraphStore::idEntryIndex(const std::string& id, uint64_t hash) {
    uint32_t i =
        m_idTable.find(id, hash, [this](uint32_t k) { return std::string_view(m_ids[k].id); });
    if (i == detail::IdTable::kNone) {
        // The new entry's position is the current size, so the table must be given the index that
        // the push then fills.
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
    // An id can have an entry without a node, made when an edge named it as an end. Such an id
    // counts as unknown here. Tombstoned nodes are returned.
    if (i == detail::IdTable::kNone || m_ids[i].node == kNoNode) return nullptr;
    return &m_nodes[m_ids[i].node];
}

const InMemoryGraphStore::EdgeSlot* InMemoryGraphStore::edgeSlot(std::string_view id) const {
    const uint32_t i = m_edgeTable.find(id, detail::IdTable::hashOf(id), [this](uint32_t k) {
        return std::string_view(m_edges[k].edge.id);
    });
    return i == detail::IdTable::kNone ? nullptr : &m_edges[i];
}

// Finds tombstoned nodes as well, unlike nodeById. The pointer leads into the slot table, so it
// must not be kept across a write to the store.
const GraphNode* InMemoryGraphStore::findNode(std::string_view id) const {
    const NodeSlot* slot = nodeSlot(id);
    return slot == nullptr ? nullptr : &slot->node;
}

const GraphEdge* InMemoryGraphStore::findEdge(std::string_view id) const {
    const EdgeSlot* slot = edgeSlot(id);
    return slot == nullptr ? nullptr : &slot->edge;
}

// False for an id the store does not know: unknown is not the same as deleted.
bool InMemoryGraphStore::isNodeTombstoned(std::string_view id) const {
    const NodeSlot* slot = nodeSlot(id);
    return slot != nullptr && slot->tombstoned;
}

// An edge counts as live only while neither end is tombstoned. It needs no write of its own to
// disappear or come back when an end node is deleted or revived.
bool InMemoryGraphStore::edgeIsLive(const EdgeSlot& slot) const {
    return !slot.tombstoned && !endIsTombstoned(slot.fromNode) && !endIsTombstoned(slot.toNode);
}

// The store version given by the last write to this node, tombstoned or not. Writes to its edges
// do not change it.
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
    // Slot order, which is the order in which the ids were first written.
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

// Tombstoned nodes stay in their kind's set, so they are filtered here, and a revived node comes
// back in its old place. A node whose kind changed stands where that write put it, at the end at
// that time.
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

// Returns a copy, which later writes leave alone. Unknown and tombstoned ids both give none.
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
        // The kind is compared first because it sits in the slot, while the test for life also
        // looks at both end nodes.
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
    // With more than one live system node, the one whose id was first written wins.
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

// Visits tombstoned nodes too, in slot order; forEachEdge does the same for edges. Callers that
// want live records must test for themselves.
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
    // Tombstoned edges are listed as well: a deletion keeps the edge's ends, so it stays in their
    // sets. The order is that in which edges joined this id.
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
    // Includes tombstoned nodes, as does nodeIndicesOfType.
    for (uint32_t i : m_byType[indexOf(type)]) out.push_back(m_nodes[i].node.id);
    return out;
}

std::vector<uint32_t> InMemoryGraphStore::nodeIndicesOfType(NodeType type) const {
    return m_byType[indexOf(type)];
}

// Turns the decoded properties of a kind's nodes back into JSON text and returns how many it
// converted; those already held as text are passed over. The content is the same, so no stamp,
// version or change record is made.
size_t InMemoryGraphStore::holdPropertiesAsText(NodeType type) {
    size_t held = 0;
    for (const uint32_t index : m_byType[indexOf(type)]) {
        const PropertyMap& props = m_nodes[index].node.properties;
        if (!props.isDecoded()) continue;
        std::string text;
        try {
            text = props.json().dump();
        } catch (const Json::exception&) {
            continue;  // text that is not UTF-8: the save reports it, the tree stays
        }
        // Read before the call below moves the text: the order in which arguments are evaluated is
        // not fixed, so text.size() beside the move could see an emptied string.
        const size_t length = text.size();
        // The tombstone flag is passed along so that the new map can be given it without decoding
        // the text. props still refers to the old map here; the assignment below replaces it.
        PropertyMap asText =
            PropertyMap::fromText(std::move(text), 0, length, props.isTombstoned());
        m_nodes.mutKeepingPart(index).node.properties = std::move(asText);
        ++held;
    }
    return held;
}

// Brings the per-kind edge lists up to date. Slots below m_edgeKindsEnd are in the list of their
// kind, slots from there on in none. With 10 edges and an end of 7, slots 7, 8 and 9 are added
// under the kind they have now, and the end becomes 10.
void InMemoryGraphStore::catchUpEdgeKinds() const {
    for (; m_edgeKindsEnd < m_edges.size(); ++m_edgeKindsEnd) {
        const auto index = static_cast<uint32_t>(m_edgeKindsEnd);
        m_edgesByKind[kindIndex(m_edges[index].edge.type)].push_back(index);
    }
}

void InMemoryGraphStore::forEachLiveLinkOfType(
    EdgeType type, const std::function<void(uint32_t from, uint32_t to)>& fn) const {
    // The lists may lag behind the edge table, and without this call the newest edges would be
    // left out.
    catchUpEdgeKinds();
    for (const uint32_t index : m_edgesByKind[kindIndex(type)]) {
        const EdgeSlot& slot = m_edges[index];
        // fn receives node slot numbers, so an edge with an end that names no node has nothing to
        // pass and is left out. The next line may index m_nodes only after this test.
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
        // Skips a kind already seen earlier in types. For {A, B, A} the search at i = 2 stops at
        // position 0, so A's edges are not visited twice.
        if (std::find(types.begin(), types.begin() + i, types[i]) != types.begin() + i) continue;
        const auto& ofKind = m_edgesByKind[kindIndex(types[i])];
        // Each slot is in the list of one kind only, so joining the lists of distinct kinds gives
        // no slot twice.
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
    // A write that changes no user field takes no stamp and leaves the store version alone. A
    // tombstoned node or one of another kind is written even if its fields are equal, since the
    // write revives or retypes it.
    if (existing != nullptr && !existing->tombstoned && existing->node.type == node.type &&
        equalUserFields(existing->node.properties.json(), node.properties.json())) {
        return;
    }
    // Copy the prior: applying the op replaces the slot it lives in.
    std::optional<GraphNode> prior;
    if (existing != nullptr) prior = existing->node;
    // The stamp is taken only now, after the test for an unchanged record, so skipped writes do
    // not advance the clock.
    putNodeOp(stampNode(node, prior ? &*prior : nullptr, m_clock->now()));
}

void InMemoryGraphStore::upsertEdge(const GraphEdge& edge) {
    const EdgeSlot* existing = edgeSlot(edge.id);
    // An edge is also defined by its ends, so a move to another node counts as a change even with
    // equal fields.
    if (existing != nullptr && !existing->tombstoned && existing->edge.from == edge.from &&
        existing->edge.to == edge.to && existing->edge.type == edge.type &&
        equalUserFields(existing->edge.properties.json(), edge.properties.json())) {
        return;
    }
    // No copy is needed here: the stamped properties are finished before putEdgeOp replaces the
    // slot this pointer leads into.
    const Json* prior = existing != nullptr ? &existing->edge.properties.json() : nullptr;
    Json stamped = stampProperties(edge.properties.json(), prior, kEdgeStampKey, m_clock->now());
    putEdgeOp(GraphEdge(edge.id, edge.from, edge.to, edge.type, PropertyMap(std::move(stamped))));
}

// Writes a tombstone with the edge's old ends and kind. A given stamp is used in place of a new
// one, which lets deleteNode mark a node and its edges with a single stamp. An unknown or already
// deleted edge is left as it is.
void InMemoryGraphStore::deleteEdge(std::string_view edgeId, const std::optional<HLC>& stamp) {
    const EdgeSlot* existing = edgeSlot(edgeId);
    if (existing == nullptr || existing->tombstoned) return;
    // A copy, because the edge built below still needs the id, ends and kind while the slot is
    // being rewritten.
    const GraphEdge prior = existing->edge;
    Json tombstone = Json::object();
    tombstone[std::string(kTombstoneKey)] = true;
    Json stamped = stampProperties(tombstone, &prior.properties.json(), kEdgeStampKey,
                                   stamp ? *stamp : m_clock->now());
    putEdgeOp(
        GraphEdge(prior.id, prior.from, prior.to, prior.type, PropertyMap(std::move(stamped))));
}

void InMemoryGraphStore::deleteEdgesWhere(const std::function<bool(const GraphEdge&)>& test) {
    // Runs over a copied list of the live edges, so the deletions do not disturb the walk.
    for (const auto& edge : liveEdges()) {
        if (test(edge)) deleteEdge(edge.id);
    }
}

void InMemoryGraphStore::deleteNode(std::string_view nodeId) {
    // Taken once and shared by the node and its edges, so the whole deletion carries one stamp.
    const HLC s = m_clock->now();
    std::vector<std::string> ids;
    if (const uint32_t entry = findIdEntry(nodeId); entry != detail::IdTable::kNone) {
        // An edge from the node to itself is in both sets; the set of seen slots lists it once.
        std::unordered_set<uint32_t> seen;
        for (const auto* set : {&m_ids[entry].outgoing, &m_ids[entry].incoming}) {
            for (uint32_t i : *set) {
                if (seen.insert(i).second) ids.push_back(m_edges[i].edge.id);
            }
        }
    }
    // The ids are gathered first and the edges deleted afterwards, so no edge set is being walked
    // while a write goes on. This happens even if the id names no live node.
    for (const auto& id : ids) deleteEdge(id, s);

    const NodeSlot* existing = nodeSlot(nodeId);
    if (existing == nullptr || existing->tombstoned) return;
    const GraphNode prior = existing->node;
    Json tombstone = Json::object();
    // The tombstone is the only field given, so the stamping sees the prior's user fields as
    // removed. The prior is passed as a copy, since the write replaces its slot.
    tombstone[std::string(kTombstoneKey)] = true;
    putNodeOp(
        stampNode(GraphNode(prior.id, prior.type, PropertyMap(std::move(tombstone))), &prior, s));
}

// ---- Writes that do not stamp ---------------------------------------------------------------

void InMemoryGraphStore::putNodeOp(GraphNode node) {
    // The newest stamp is read while the node is still whole; the next line moves it into the op.
    // Applying the op then moves the clock past that stamp.
    auto stamp = newestStampIn(node.properties.json());
    applyNodeOp(NodeOp{std::move(node), std::move(stamp)});
}

void InMemoryGraphStore::putEdgeOp(GraphEdge edge) {
    auto stamp = newestStampIn(edge.properties.json());
    applyEdgeOp(EdgeOp{std::move(edge), std::move(stamp)});
}

PreparedOp PreparedOp::of(NodeOp op) {
    // Hashed before the op is moved, because the id goes with it. The two zeros stand for the end
    // hashes, which are read for edge ops only.
    const uint64_t hash = detail::IdTable::hashOf(op.node.id);
    return PreparedOp{std::move(op), hash, 0, 0};
}

PreparedOp PreparedOp::of(EdgeOp op) {
    const uint64_t id = detail::IdTable::hashOf(op.edge.id);
    const uint64_t from = detail::IdTable::hashOf(op.edge.from);
    const uint64_t to = detail::IdTable::hashOf(op.edge.to);
    return PreparedOp{std::move(op), id, from, to};
}

// Applies the ops in order and moves the records out of them, so a span can be applied once. The
// hashes made by PreparedOp::of are reused, which allows them to be computed elsewhere beforehand.
void InMemoryGraphStore::applyPrepared(std::span<PreparedOp> ops) {
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < ops.size(); ++i) {
        // Asks for the table slots of the op 16 places ahead, so they can be in the cache when its
        // turn comes. The last 16 ops have none ahead of them. An edge needs three slots: its own
        // and one for each end.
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

namespace {

// Runs fn(task) for tasks 0..count-1 on up to `threads` threads, the calling thread one of them;
// each thread claims the next task that is left.
template <typename Fn>
void runTasks(size_t count, size_t threads, const Fn& fn) {
    // No more threads than tasks, and at least one even for a count of 0, as the calling thread
    // takes part and threads - 1 are started.
    threads = std::max<size_t>(1, std::min(threads, count));
    std::atomic<size_t> next{0};
    auto drain = [&] {
        // fetch_add gives each number to one thread only, so a task runs once. Which thread runs
        // it and in what order is open, so tasks must not depend on each other.
        for (size_t t = next.fetch_add(1); t < count; t = next.fetch_add(1)) fn(t);
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (size_t i = 1; i < threads; ++i) pool.emplace_back(drain);
    drain();
    // Waiting here means that everything the tasks wrote can be read by the caller, and that the
    // references they captured stay valid while they run.
    for (auto& thread : pool) thread.join();
}

// The records a bulk write keeps apart: a thread each, by the top bits of the id's hash (the
// id tables index by the low ones).
size_t shardOf(uint64_t hash, size_t shards) { return static_cast<size_t>((hash >> 40) % shards); }

// The slots of a kind set, in the order of the writes that made them join it (`joined`, by
// slot). A record joins its kind's set when it is first written and again whenever its kind
// changes, so that order is slot order unless kinds changed.
void orderByJoin(std::vector<uint32_t>& set, const std::vector<uint32_t>& joined) {
    // Compares by the joining write, not by slot: if slot 0 joined with write 9 and slot 1 with
    // write 1, the set becomes {1, 0}. Those write numbers differ between records, so there are no
    // ties for the sort to reorder.
    const auto earlier = [&joined](uint32_t a, uint32_t b) { return joined[a] < joined[b]; };
    if (!std::is_sorted(set.begin(), set.end(), earlier)) {
        std::sort(set.begin(), set.end(), earlier);
    }
}

}  // namespace

void InMemoryGraphStore::applyPreparedInBulk(std::span<std::vector<PreparedOp>> runs,
                                             size_t threads) {
    // The steps below number slots and versions from the start, so they need a store that has
    // never been written. A cleared store is empty too, but its version has moved on, and it takes
    // the one-by-one path as well.
    if (m_version != 0 || !m_nodes.empty() || !m_edges.empty() || !m_ids.empty()) {
        for (auto& run : runs) applyPrepared(run);
        return;
    }
    threads = std::max<size_t>(1, threads);
    // Write g (counted over all runs) gives the store version g + 1.
    std::vector<size_t> base(runs.size() + 1, 0);
    // Runs of 3, 0 and 2 writes give base {0, 3, 3, 5}, so the second write of the last run is g =
    // 4 and gets version 5.
    for (size_t r = 0; r < runs.size(); ++r) base[r + 1] = base[r] + runs[r].size();
    const size_t total = base.back();
    if (total == 0) return;
    // A record is named by its shard (6 bits) and its place there (26 bits).
    constexpr size_t kRecordBits = 26;
    // From 2^26 = 67108864 writes on, a record's place might not fit its 26 bits. Below that, the
    // largest place is 2^26 - 2, so no packed name equals UINT32_MAX, which marks "no record"
    // further down.
    if (total >= (size_t{1} << kRecordBits)) {
        for (auto& run : runs) applyPrepared(run);
        return;
    }
    // At most 64, because the shard number has to fit the remaining 6 bits.
    const size_t shards = std::min<size_t>(threads, 64);

    // 1. Every write's place, and the writes of each shard in order, per run.
    std::vector<PreparedOp*> at(total);
    // A byte per write rather than vector<bool>: there, neighbours share a byte, and runs filled
    // by different threads would write to the same one.
    std::vector<uint8_t> edgeWrite(total);
    std::vector<std::vector<std::vector<uint32_t>>> byShard(
        runs.size(), std::vector<std::vector<uint32_t>>(shards));
    runTasks(runs.size(), threads, [&](size_t r) {
        auto& lists = byShard[r];
        for (auto& list : lists) list.reserve(runs[r].size() / shards + 16);
        for (size_t i = 0; i < runs[r].size(); ++i) {
            const auto g = static_cast<uint32_t>(base[r] + i);
            at[g] = &runs[r][i];
            edgeWrite[g] = std::holds_alternative<EdgeOp>(runs[r][i].op) ? 1 : 0;
            // Shards are chosen by the record's own id, so all writes of one id meet in one shard.
            // The numbers in each list rise, because the run is walked from front to back.
            lists[shardOf(runs[r][i].idHash, shards)].push_back(g);
        }
    });

    // 2. Per shard, the records of its ids: the first and last write of each, the write that
    // made it join its kind's set and, for edges, its ends' sets. A shard writes only to what
    // is its own: writes of neighbouring positions belong to different shards, and their
    // threads writing one array side by side would fight over its cache lines.
    struct NodeRecord {
        // Points into the ops, which stay in place until step 5 moves the records out. first, last
        // and joined are write numbers; slot is filled in by step 3.
        const std::string* id;
        uint32_t first;
        uint32_t last;
        uint32_t joined;
        uint32_t slot;
        NodeType type;
    };
    struct EdgeRecord {
        // from and to always point to the ends of the latest write seen, so each further write is
        // compared with the one before it, as applyEdgeOp compares with the slot.
        const std::string* id;
        const std::string* from;
        const std::string* to;
        uint32_t first;
        uint32_t last;
        uint32_t kindJoined;
        uint32_t endsJoined;
        uint32_t slot;
        EdgeType type;
    };
    struct Shard {
        std::vector<NodeRecord> nodes;
        std::vector<EdgeRecord> edges;
        // Per run, the record of each of the shard's writes in byShard.
        std::vector<std::vector<uint32_t>> recordOf;
        std::optional<HLC> newest;
    };
    std::vector<Shard> shardRecords(shards);
    // Walking the runs in order makes the write numbers of a shard rise, so the first one seen for
    // an id is its first write and the last one seen its final state. The index tables are local
    // to the task.
    runTasks(shards, threads, [&](size_t s) {
        Shard& shard = shardRecords[s];
        detail::IdTable nodeIndex;
        detail::IdTable edgeIndex;
        nodeIndex.reserve(total / shards / 2 + 16);
        edgeIndex.reserve(total / shards / 2 + 16);
        shard.nodes.reserve(total / shards / 2 + 16);
        shard.edges.reserve(total / shards / 2 + 16);
        shard.recordOf.resize(runs.size());
        for (size_t r = 0; r < runs.size(); ++r) {
            std::vector<uint32_t>& recordOf = shard.recordOf[r];
            recordOf.reserve(byShard[r][s].size());
            for (const uint32_t g : byShard[r][s]) {
                PreparedOp& prepared = *at[g];
                if (auto* op = std::get_if<NodeOp>(&prepared.op)) {
                    if (op->stamp && (!shard.newest || *shard.newest < *op->stamp)) {
                        shard.newest = op->stamp;
                    }
                    uint32_t k = nodeIndex.find(op->node.id, prepared.idHash, [&](uint32_t i) {
                        return std::string_view(*shard.nodes[i].id);
                    });
                    if (k == detail::IdTable::kNone) {
                        k = static_cast<uint32_t>(shard.nodes.size());
                        shard.nodes.push_back(NodeRecord{&op->node.id, g, g, g, 0, op->node.type});
                        nodeIndex.insert(prepared.idHash, k);
                    } else {
                        NodeRecord& record = shard.nodes[k];
                        // Only a change of kind makes the node join a set again. For kinds A, B, B
                        // written at 3, 8 and 12, joined is 8 and last is 12.
                        if (record.type != op->node.type) record.joined = g;
                        record.type = op->node.type;
                        record.last = g;
                    }
                    recordOf.push_back(k);
                    continue;
                }
                auto& op = std::get<EdgeOp>(prepared.op);
                if (op.stamp && (!shard.newest || *shard.newest < *op.stamp)) {
                    shard.newest = op.stamp;
                }
                uint32_t k = edgeIndex.find(op.edge.id, prepared.idHash, [&](uint32_t i) {
                    return std::string_view(*shard.edges[i].id);
                });
                if (k == detail::IdTable::kNone) {
                    k = static_cast<uint32_t>(shard.edges.size());
                    shard.edges.push_back(EdgeRecord{&op.edge.id, &op.edge.from, &op.edge.to, g, g,
                                                     g, g, 0, op.edge.type});
                    edgeIndex.insert(prepared.idHash, k);
                } else {
                    EdgeRecord& record = shard.edges[k];
                    if (record.type != op.edge.type) record.kindJoined = g;
                    // An edge that goes a to b, then c to d, then a to b again joins its ends'
                    // sets anew with the third write, although its ends equal the first ones. That
                    // is why the comparison is with the previous write.
                    if (*record.from != op.edge.from || *record.to != op.edge.to) {
                        record.endsJoined = g;
                    }
                    record.type = op.edge.type;
                    record.from = &op.edge.from;
                    record.to = &op.edge.to;
                    record.last = g;
                }
                recordOf.push_back(k);
            }
        }
    });

    // 3. Slots in the order of each id's first write: the record whose first write is g, then
    // the slots counted out in write order.
    constexpr uint32_t kNoRecord = UINT32_MAX;
    std::vector<uint32_t> firstOf(total, kNoRecord);
    for (size_t s = 0; s < shards; ++s) {
        const auto& shard = shardRecords[s];
        for (size_t k = 0; k < shard.nodes.size(); ++k) {
            // The name packs the shard above the place: shard 2, place 5 gives 2 * 2^26 + 5. A
            // write is the first of at most one record, so no entry is set twice.
            firstOf[shard.nodes[k].first] = static_cast<uint32_t>(s << kRecordBits | k);
        }
        for (size_t k = 0; k < shard.edges.size(); ++k) {
            firstOf[shard.edges[k].first] = static_cast<uint32_t>(s << kRecordBits | k);
        }
    }
    constexpr uint32_t kRecordMask = (uint32_t{1} << kRecordBits) - 1;
    std::vector<uint32_t> nodeOwner;
    std::vector<uint32_t> edgeOwner;
    for (size_t g = 0; g < total; ++g) {
        const uint32_t owner = firstOf[g];
        // This write went to an id that already had a slot, so it adds none.
        if (owner == kNoRecord) continue;
        Shard& shard = shardRecords[owner >> kRecordBits];
        if (edgeWrite[g] != 0) {
            shard.edges[owner & kRecordMask].slot = static_cast<uint32_t>(edgeOwner.size());
            edgeOwner.push_back(owner);
        } else {
            shard.nodes[owner & kRecordMask].slot = static_cast<uint32_t>(nodeOwner.size());
            nodeOwner.push_back(owner);
        }
    }
    // Gives the memory back before the larger tables are built.
    firstOf = {};
    const size_t nodeCount = nodeOwner.size();
    const size_t edgeCount = edgeOwner.size();

    // 4. What each slot is made of, and the entry of each node's id, over runs of slots; the
    // slot each write went to (for the change log), over the runs of writes.
    struct NodeFinal {
        // Holds copies of what the tables need, so that step 5 can build them while other threads
        // move the records out of the ops.
        uint32_t last;
        uint32_t joined;
        uint64_t hash;
        NodeType type;
        bool tombstoned;
    };
    struct EdgeFinal {
        uint32_t last;
        uint32_t kindJoined;
        uint32_t endsJoined;
        uint64_t hash;
        uint64_t fromHash;
        uint64_t toHash;
        EdgeType type;
        bool tombstoned;
    };
    std::vector<NodeFinal> nodeFinal(nodeCount);
    std::vector<EdgeFinal> edgeFinal(edgeCount);
    // Entry i is the entry of node slot i's id; entries of ends that name no node come after.
    // Room for half again as many, as reserve() leaves: the first record written after a load
    // would otherwise move every entry of a large graph.
    m_ids.reserve(nodeCount + nodeCount / 2);
    // Sized before the threads start, so that each can fill its own entries without the vector
    // growing under it.
    m_ids.resize(nodeCount);
    constexpr size_t kSlotRun = 4096;
    const size_t nodeRuns = (nodeCount + kSlotRun - 1) / kSlotRun;
    const size_t edgeRuns = (edgeCount + kSlotRun - 1) / kSlotRun;
    // Tasks below nodeRuns handle node slots, the rest edge slots. 5000 nodes make (5000 + 4095) /
    // 4096 = 2 runs, the second ending at 5000.
    runTasks(nodeRuns + edgeRuns, threads, [&](size_t t) {
        if (t < nodeRuns) {
            const size_t end = std::min(nodeCount, (t + 1) * kSlotRun);
            for (size_t i = t * kSlotRun; i < end; ++i) {
                const uint32_t owner = nodeOwner[i];
                const NodeRecord& record =
                    shardRecords[owner >> kRecordBits].nodes[owner & kRecordMask];
                const PreparedOp& last = *at[record.last];
                const GraphNode& node = std::get<NodeOp>(last.op).node;
                nodeFinal[i] = NodeFinal{record.last, record.joined, last.idHash, node.type,
                                         node.isTombstoned()};
                m_ids[i].id = node.id;
                m_ids[i].node = static_cast<uint32_t>(i);
            }
            return;
        }
        t -= nodeRuns;
        const size_t end = std::min(edgeCount, (t + 1) * kSlotRun);
        for (size_t i = t * kSlotRun; i < end; ++i) {
            const uint32_t owner = edgeOwner[i];
            const EdgeRecord& record =
                shardRecords[owner >> kRecordBits].edges[owner & kRecordMask];
            const PreparedOp& last = *at[record.last];
            const GraphEdge& edge = std::get<EdgeOp>(last.op).edge;
            edgeFinal[i] =
                EdgeFinal{record.last,   record.kindJoined, record.endsJoined, last.idHash,
                          last.fromHash, last.toHash,       edge.type,         edge.isTombstoned()};
        }
    });
    std::vector<uint32_t> slotOf(total);
    runTasks(runs.size(), threads, [&](size_t r) {
        for (size_t s = 0; s < shards; ++s) {
            const Shard& shard = shardRecords[s];
            const std::vector<uint32_t>& writes = byShard[r][s];
            const std::vector<uint32_t>& recordOf = shard.recordOf[r];
            // writes and recordOf run in parallel: entry j of one is the record of write j of the
            // other, since step 2 pushed one for each write.
            for (size_t j = 0; j < writes.size(); ++j) {
                const uint32_t g = writes[j];
                slotOf[g] = edgeWrite[g] != 0 ? shard.edges[recordOf[j]].slot
                                              : shard.nodes[recordOf[j]].slot;
            }
        }
    });
    byShard.clear();

    // The change log keeps what logChange would have kept of `total` writes.
    size_t logFloor = 0;
    size_t logSize = 0;
    // Plays through logChange in strides. With a limit of 10 and 25 writes, the log fills to 10,
    // then three times drops 5 and takes 5 more, ending with floor 15 and size 10. Floor plus size
    // is the number of writes, as changedIdsSince demands.
    for (size_t left = total; left > 0;) {
        if (logSize >= kChangeLogLimit) {
            logSize -= kChangeLogLimit / 2;
            logFloor += kChangeLogLimit / 2;
        }
        const size_t step = std::min(left, kChangeLogLimit - logSize);
        logSize += step;
        left -= step;
    }

    // 5. Each table of the store on a thread of its own.
    std::vector<uint32_t> nodeJoined(nodeCount);
    std::vector<uint32_t> edgeJoined(edgeCount);
    for (size_t i = 0; i < nodeCount; ++i) nodeJoined[i] = nodeFinal[i].joined;
    for (size_t i = 0; i < edgeCount; ++i) edgeJoined[i] = edgeFinal[i].kindJoined;
    // The other tables first, each on a thread of its own, then the chunks of the node and edge
    // slots, filled side by side.
    m_nodes.startFill(nodeCount);
    m_edges.startFill(edgeCount);
    // These tasks read only the copies made in steps 3 and 4 and each writes its own members, so
    // they can run beside each other and beside the chunk fills. The inserts need no look-up
    // first, because each record has an id of its own.
    const std::function<void()> tables[] = {
        [&] {
            m_idTable.reserve(nodeCount);
            for (size_t i = 0; i < nodeCount; ++i) {
                m_idTable.insert(nodeFinal[i].hash, static_cast<uint32_t>(i));
            }
        },
        [&] {
            m_edgeTable.reserve(edgeCount);
            for (size_t i = 0; i < edgeCount; ++i) {
                m_edgeTable.insert(edgeFinal[i].hash, static_cast<uint32_t>(i));
            }
        },
        [&] {
            for (size_t i = 0; i < nodeCount; ++i) {
                m_byType[indexOf(nodeFinal[i].type)].push_back(static_cast<uint32_t>(i));
            }
            // The loop above pushes in slot order; this puts nodes whose kind changed where
            // one-by-one writes would have left them.
            for (auto& set : m_byType) orderByJoin(set, nodeJoined);
        },
        [&] {
            for (size_t i = 0; i < edgeCount; ++i) {
                m_edgesByKind[kindIndex(edgeFinal[i].type)].push_back(static_cast<uint32_t>(i));
            }
            for (auto& set : m_edgesByKind) orderByJoin(set, edgeJoined);
            // The kind lists now cover all edge slots, so catchUpEdgeKinds has nothing to add.
            m_edgeKindsEnd = edgeCount;
        },
        [&] {
            m_changeLog.resize(logSize);
            for (size_t i = 0; i < logSize; ++i) {
                const size_t g = logFloor + i;
                m_changeLog[i] = ChangeRecord{slotOf[g], edgeWrite[g] != 0};
            }
            m_changeFloor = logFloor;
        },
    };
    const size_t nodeChunks = detail::ChunkedVec<NodeSlot>::chunksFor(nodeCount);
    const size_t edgeChunks = detail::ChunkedVec<EdgeSlot>::chunksFor(edgeCount);
    // After the table tasks come the node chunks, then the edge chunks. With 5 tables and 3 node
    // chunks, task 6 fills node chunk 1 and task 8 edge chunk 0.
    runTasks(std::size(tables) + nodeChunks + edgeChunks, threads, [&](size_t t) {
        if (t < std::size(tables)) {
            tables[t]();
            return;
        }
        t -= std::size(tables);
        if (t < nodeChunks) {
            m_nodes.fillChunk(t, [&](size_t i) {
                // Only the last write of an id is moved into the store. Its number plus one is the
                // version that writing one by one would have given.
                const NodeFinal& f = nodeFinal[i];
                return NodeSlot{std::move(std::get<NodeOp>(at[f.last]->op).node),
                                uint64_t{f.last} + 1, f.tombstoned};
            });
            return;
        }
        m_edges.fillChunk(t - nodeChunks, [&](size_t i) {
            const EdgeFinal& f = edgeFinal[i];
            return EdgeSlot{std::move(std::get<EdgeOp>(at[f.last]->op).edge), uint64_t{f.last} + 1,
                            f.tombstoned};
        });
    });
    m_version = total;

    // 6. The ends of the edges: the entries of their ids, made for ends that name no node.
    const size_t endRuns = std::max<size_t>(1, std::min(threads * 4, edgeCount / 4096 + 1));
    // Runs of whole record chunks: no two threads write to one chunk.
    const size_t endRun = ((edgeCount + endRuns - 1) / endRuns + detail::kRecordChunkMask) &
                          ~detail::kRecordChunkMask;
    // Entry positions are collected here first and written to the slots in a later pass, once each
    // end has an entry.
    std::vector<uint32_t> fromEntry(edgeCount);
    std::vector<uint32_t> toEntry(edgeCount);
    std::vector<uint8_t> unknownEnds(endRuns, 0);
    const auto keyAt = [this](uint32_t k) { return std::string_view(m_ids[k].id); };
    // Only looks ends up and adds nothing, so the threads can share the id table. Rounding up the
    // run length can leave the last runs empty; their loops then do not start.
    runTasks(endRuns, threads, [&](size_t r) {
        const size_t end = std::min(edgeCount, (r + 1) * endRun);
        for (size_t i = r * endRun; i < end; ++i) {
            const GraphEdge& edge = m_edges[i].edge;
            fromEntry[i] = m_idTable.find(edge.from, edgeFinal[i].fromHash, keyAt);
            toEntry[i] = m_idTable.find(edge.to, edgeFinal[i].toHash, keyAt);
            if (fromEntry[i] == detail::IdTable::kNone || toEntry[i] == detail::IdTable::kNone) {
                unknownEnds[r] = 1;
            }
        }
    });
    // On one thread, because new entries grow both m_ids and its table. Runs without unknown ends
    // are skipped. Two edges naming the same unknown id share an entry, as idEntryIndex looks
    // again before it adds.
    for (size_t r = 0; r < endRuns; ++r) {
        if (unknownEnds[r] == 0) continue;
        const size_t end = std::min(edgeCount, (r + 1) * endRun);
        for (size_t i = r * endRun; i < end; ++i) {
            const GraphEdge& edge = m_edges[i].edge;
            if (fromEntry[i] == detail::IdTable::kNone) {
                fromEntry[i] = idEntryIndex(edge.from, edgeFinal[i].fromHash);
            }
            if (toEntry[i] == detail::IdTable::kNone) {
                toEntry[i] = idEntryIndex(edge.to, edgeFinal[i].toHash);
            }
        }
    }
    runTasks(endRuns, threads, [&](size_t r) {
        const size_t end = std::min(edgeCount, (r + 1) * endRun);
        for (size_t i = r * endRun; i < end; ++i) {
            EdgeSlot& slot = m_edges.mut(i);
            slot.fromEntry = fromEntry[i];
            slot.toEntry = toEntry[i];
            // For an end that names no node this copies kNoNode. applyNodeOp fills in the slot
            // number if that node is written later.
            slot.fromNode = m_ids[fromEntry[i]].node;
            slot.toNode = m_ids[toEntry[i]].node;
        }
    });

    // 7. The edges at each id in the order they joined its sets, each thread filling the sets
    // of one run of entries.
    std::vector<uint32_t> byEnds(edgeCount);
    for (size_t i = 0; i < edgeCount; ++i) byEnds[i] = static_cast<uint32_t>(i);
    const auto endsEarlier = [&edgeFinal](uint32_t a, uint32_t b) {
        return edgeFinal[a].endsJoined < edgeFinal[b].endsJoined;
    };
    // In slot order this already holds unless some edge changed its ends, so the sort is rarely
    // more than a check.
    if (!std::is_sorted(byEnds.begin(), byEnds.end(), endsEarlier)) {
        std::sort(byEnds.begin(), byEnds.end(), endsEarlier);
    }
    const size_t entries = m_ids.size();
    // 3000 entries and 8 threads give min(8, 3) = 3 runs of 1000 entries.
    const size_t setRuns = std::max<size_t>(1, std::min(threads, entries / 1024 + 1));
    const size_t setRun = (entries + setRuns - 1) / setRuns;
    runTasks(setRuns, threads, [&](size_t r) {
        const size_t lo = r * setRun;
        const size_t hi = std::min(entries, lo + setRun);
        // Each thread walks all edges but writes only to entries within its own range, so no lock
        // is needed and each set is filled in the order of byEnds. The two ends of an edge may
        // fall to different threads.
        for (const uint32_t i : byEnds) {
            if (fromEntry[i] >= lo && fromEntry[i] < hi) m_ids[fromEntry[i]].outgoing.push_back(i);
            if (toEntry[i] >= lo && toEntry[i] < hi) m_ids[toEntry[i]].incoming.push_back(i);
        }
    });

    // The clock is moved once, past the newest stamp of all writes, instead of once per write.
    std::optional<HLC> newest;
    for (Shard& shard : shardRecords) {
        if (shard.newest && (!newest || *newest < *shard.newest)) newest = std::move(shard.newest);
    }
    if (newest) m_clock->receive(*newest);
}

void InMemoryGraphStore::applyNodeOp(NodeOp op) {
    const uint64_t hash = detail::IdTable::hashOf(op.node.id);
    applyNodeOp(std::move(op), hash);
}

// The one place where a single node write reaches the slots. The hash must be that of the node's
// id.
void InMemoryGraphStore::applyNodeOp(NodeOp op, uint64_t idHash) {
    if (op.stamp) m_clock->receive(*op.stamp);
    // Kind and tombstone flag are read first, because the record is moved away below.
    const bool tombstoned = op.node.isTombstoned();
    const NodeType type = op.node.type;
    IdEntry& entry = m_ids[idEntryIndex(op.node.id, idHash)];
    uint32_t index = entry.node;
    bool join = true;
    // A known node keeps its slot number, so the edges that point at it need no change. A new one
    // takes the next number.
    if (index != kNoNode) {
        NodeSlot& slot = m_nodes.mut(index);
        if (slot.node.type != type) {
            // Leaves the old kind's set before slot.node.type is overwritten, since that field
            // tells which set the node is in.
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
    // One version step and one log record for each write, kept together: changedIdsSince relies on
    // the two staying in step.
    m_nodes.mut(index).version = ++m_version;
    logChange(false, index);
}

void InMemoryGraphStore::applyEdgeOp(EdgeOp op) {
    const uint64_t id = detail::IdTable::hashOf(op.edge.id);
    const uint64_t from = detail::IdTable::hashOf(op.edge.from);
    const uint64_t to = detail::IdTable::hashOf(op.edge.to);
    applyEdgeOp(std::move(op), id, from, to);
}

// Puts one edge write into its slot. A tombstone goes the same way as any other edge and keeps its
// place in the sets of its ends.
void InMemoryGraphStore::applyEdgeOp(EdgeOp op, uint64_t idHash, uint64_t fromHash,
                                     uint64_t toHash) {
    if (op.stamp) m_clock->receive(*op.stamp);
    const bool tombstoned = op.edge.isTombstoned();
    uint32_t index = m_edgeTable.find(
        op.edge.id, idHash, [this](uint32_t k) { return std::string_view(m_edges[k].edge.id); });
    bool join = true;
    if (index != detail::IdTable::kNone) {
        EdgeSlot& slot = m_edges.mut(index);
        // A slot at or beyond m_edgeKindsEnd is in no kind list yet. catchUpEdgeKinds will add it
        // later under the kind it has by then, so adding it here would list it twice.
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
        // Lists the new edge at once only if the lists are complete up to it. Otherwise it waits
        // for catchUpEdgeKinds, because the end may not jump over slots that are not listed.
        if (m_edgeKindsEnd == index) {
            m_edgesByKind[kindIndex(op.edge.type)].push_back(index);
            ++m_edgeKindsEnd;
        }
        m_edges.push_back(EdgeSlot{std::move(op.edge), 0, tombstoned});
        m_edgeTable.insert(idHash, index);
    }
    // Fetched afresh, because for a new edge the slot exists only since the push above.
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

// Empties the store but raises the version instead of resetting it, so a version noted before
// cannot turn up again for other content.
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
    // A revision from before the clear is now below the floor and gets no answer, while the
    // current version gets an empty list.
    m_changeFloor = m_version;
}

void InMemoryGraphStore::logChange(bool edge, uint32_t index) {
    // Drops the older half at once instead of one record per write, which would shift the whole
    // log each time. With a limit of 10, the eleventh write first removes 5 records and raises the
    // floor by 5.
    if (m_changeLog.size() >= kChangeLogLimit) {
        const size_t dropped = kChangeLogLimit / 2;
        m_changeLog.erase(m_changeLog.begin(),
                          m_changeLog.begin() + static_cast<std::ptrdiff_t>(dropped));
        m_changeFloor += dropped;
    }
    // Record i of the log belongs to version m_changeFloor + i + 1.
    m_changeLog.push_back(ChangeRecord{index, edge});
}

// The ids written after the given revision, each once and in the order of their first write since
// then, deleted ones included. None means that the log cannot tell, either because the revision
// lies before its floor or ahead of the store, or because versions and records are out of step.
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
    // With a floor of 10 and revision 12 this starts at record 2, which belongs to version 13. For
    // the current revision it starts at the end, and the result is empty.
    for (size_t i = revision - m_changeFloor; i < m_changeLog.size(); ++i) {
        const ChangeRecord& record = m_changeLog[i];
        std::vector<bool>& seen = record.edge ? seenEdges : seenNodes;
        // Node and edge slots are numbered apart, so each has its own marks. They grow only as far
        // as the highest slot met.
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

// Makes room ahead of a load of known size so that the tables do not grow step by step. It changes
// no content and no version.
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
