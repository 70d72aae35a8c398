#include "history/history_applier.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/async/next_turn.h"
#include "core/async/on_worker.h"
#include "core/async/release_on_worker.h"
#include "graph/graph_node.h"

namespace tambrel::history {

using graph::GraphEdge;
using graph::GraphNode;
using graph::InMemoryGraphStore;

Json userFieldsForRestore(const Json& properties, const Json* previous) {
    Json fields = Json::object();
    if (properties.is_object()) {
        for (const auto& [key, value] : properties.items()) {
            if (graph::isUserField(key)) fields[key] = value;
        }
    }
    if (previous != nullptr && previous->is_object()) {
        for (const auto& [key, value] : previous->items()) {
            if (!graph::isUserField(key) || fields.contains(key)) continue;
            if (value.is_string()) {
                fields[key] = "";
            } else if (value.is_boolean()) {
                fields[key] = false;
            } else if (value.is_array()) {
                fields[key] = Json::array();
            } else if (value.is_object()) {
                fields[key] = Json::object();
            } else {
                fields[key] = nullptr;
            }
        }
    }
    return fields;
}

namespace {

// The non-tombstoned records of a list, one per id at the place of the id's first record, the
// last record of an id winning (as a map by id would have it).
template <typename Record>
class LastRecordById {
public:
    void add(const Record& record) {
        if (record.isTombstoned()) return;
        auto [it, added] = m_index.try_emplace(record.id, m_records.size());
        if (added) {
            m_records.push_back(&record);
        } else {
            m_records[it->second] = &record;
        }
    }
    [[nodiscard]] const std::vector<const Record*>& records() const { return m_records; }
    [[nodiscard]] bool contains(std::string_view id) const { return m_index.contains(id); }

private:
    std::vector<const Record*> m_records;
    std::unordered_map<std::string_view, size_t> m_index;
};

// Every record of a snapshot of a store by id (a store holds one record per id).
template <typename Record>
class RecordsById {
public:
    void add(const Record& record) { m_index.emplace(record.id, &record); }
    [[nodiscard]] const Record* find(std::string_view id) const {
        auto it = m_index.find(id);
        return it == m_index.end() ? nullptr : it->second;
    }
    void reserve(size_t n) { m_index.reserve(n); }

private:
    std::unordered_map<std::string_view, const Record*> m_index;
};

// Whether a map held as text that nobody has read yet has the same text as another such map.
// Maps read from one file or archive, or frozen from one dump, compare without being decoded.
bool sameUndecodedText(const graph::PropertyMap& a, const graph::PropertyMap& b) {
    if (a.isDecoded() || b.isDecoded()) return false;
    std::string first;
    if (!a.readUndecodedText([&](std::string_view text) { first.assign(text); })) return false;
    bool same = false;
    return b.readUndecodedText([&](std::string_view text) { same = text == first; }) && same;
}

// The user fields a restore writes over `current` (null when the record is missing or will be
// dead by then), or none when the write would change nothing: the store's own test for an equal
// record (equalUserFields over the restored fields). Two records that share one frozen map, or
// hold one text, are equal without reading either.
std::optional<Json> fieldsToWrite(const graph::PropertyMap& target,
                                  const graph::PropertyMap* current) {
    if (current != nullptr && (current->sameMap(target) || sameUndecodedText(*current, target))) {
        return std::nullopt;
    }
    Json fields = userFieldsForRestore(target.json(), current ? &current->json() : nullptr);
    if (current != nullptr && graph::equalUserFields(current->json(), fields)) {
        return std::nullopt;
    }
    return fields;
}

// The writes that bring a store from one snapshot of its records to the target records, in the
// order they are made: node deletions, node writes, edge deletions, edge writes.
struct RestorePlan {
    std::vector<std::string> nodeDeletes;
    std::vector<GraphNode> nodeWrites;
    std::vector<std::string> edgeDeletes;
    std::vector<GraphEdge> edgeWrites;

    [[nodiscard]] size_t size() const {
        return nodeDeletes.size() + nodeWrites.size() + edgeDeletes.size() + edgeWrites.size();
    }
};

// Works the plan out from immutable snapshots only, so it may run on any thread. The writes are
// those the store needs: a record whose user fields already are the target's (as upsert* tests
// them) is not written, nor are records that are the same frozen map as the target's, which is
// what most records of a snapshot taken from the same store are.
RestorePlan planRestore(const graph::StoreRecords& current, const graph::StoreRecords& target) {
    RestorePlan plan;
    RecordsById<GraphNode> currentNodes;
    currentNodes.reserve(current.nodeCount());
    current.forEachNode([&](const GraphNode& node) { currentNodes.add(node); });
    LastRecordById<GraphNode> targetNodes;
    target.forEachNode([&](const GraphNode& node) { targetNodes.add(node); });

    // Live nodes the target lacks are deleted, and with them every live edge at them.
    current.forEachNode([&](const GraphNode& node) {
        if (!node.isTombstoned() && !targetNodes.contains(node.id)) {
            plan.nodeDeletes.push_back(node.id);
        }
    });
    for (const GraphNode* wanted : targetNodes.records()) {
        const GraphNode* now = currentNodes.find(wanted->id);
        const graph::PropertyMap* live =
            now != nullptr && !now->isTombstoned() ? &now->properties : nullptr;
        std::optional<Json> fields = fieldsToWrite(wanted->properties, live);
        if (live != nullptr && now->type == wanted->type && !fields) continue;
        if (!fields) fields = userFieldsForRestore(wanted->properties.json(), &live->json());
        plan.nodeWrites.emplace_back(wanted->id, wanted->type, std::move(*fields));
    }

    // Once the nodes are written, every target node is live and every other stored node is
    // tombstoned, while an end that names no node counts as live: an edge is live then when it
    // is not tombstoned and both its ends are.
    const auto endLiveAfter = [&](const std::string& id) {
        return targetNodes.contains(id) || currentNodes.find(id) == nullptr;
    };
    const auto liveAfter = [&](const GraphEdge& edge) {
        return !edge.isTombstoned() && endLiveAfter(edge.from) && endLiveAfter(edge.to);
    };
    LastRecordById<GraphEdge> targetEdges;
    target.forEachEdge([&](const GraphEdge& edge) { targetEdges.add(edge); });
    RecordsById<GraphEdge> currentEdges;
    currentEdges.reserve(current.edgeCount());
    current.forEachEdge([&](const GraphEdge& edge) {
        currentEdges.add(edge);
        if (liveAfter(edge) && !targetEdges.contains(edge.id)) plan.edgeDeletes.push_back(edge.id);
    });
    for (const GraphEdge* wanted : targetEdges.records()) {
        const GraphEdge* now = currentEdges.find(wanted->id);
        const graph::PropertyMap* live =
            now != nullptr && liveAfter(*now) ? &now->properties : nullptr;
        std::optional<Json> fields = fieldsToWrite(wanted->properties, live);
        if (live != nullptr && now->from == wanted->from && now->to == wanted->to &&
            now->type == wanted->type && !fields) {
            continue;
        }
        if (!fields) fields = userFieldsForRestore(wanted->properties.json(), &live->json());
        plan.edgeWrites.emplace_back(wanted->id, wanted->from, wanted->to, wanted->type,
                                     std::move(*fields));
    }
    return plan;
}

// Versions of the store that were writes of the restore itself: one run per part applied.
class OwnWrites {
public:
    explicit OwnWrites(uint64_t seen) : m_seen(seen), m_end(seen) {}
    // Records that the part just applied made the writes after `before` up to `after`.
    void add(uint64_t before, uint64_t after) {
        if (before != m_end) m_contiguous = false;
        m_runs.emplace_back(before, after);
        m_end = after;
    }
    // True while every write since the snapshot was the restore's own.
    [[nodiscard]] bool onlyOwn(uint64_t storeVersion) const {
        return m_contiguous && storeVersion == m_end;
    }
    // True when the record version `version` came from a write someone else made after the
    // snapshot the plan was worked out from.
    [[nodiscard]] bool isOthers(uint64_t version) const {
        if (version <= m_seen) return false;
        return std::none_of(m_runs.begin(), m_runs.end(), [version](const auto& run) {
            return version > run.first && version <= run.second;
        });
    }

private:
    uint64_t m_seen;
    uint64_t m_end;
    bool m_contiguous = true;
    std::vector<std::pair<uint64_t, uint64_t>> m_runs;
};

// Writes [begin, end) of the plan's writes in order. When `own` is given, a write whose record
// someone else wrote after the plan's snapshot is left out: that edit comes after the restore
// and keeps what it wrote. A node deletion takes the node's live edges along, so a node with an
// edge written that way is kept too. Every write of the part is checked before the first is
// made, so that the edges the part's own deletions take along are not taken for an edit.
void applyPlanPart(InMemoryGraphStore& store, const RestorePlan& plan, size_t begin, size_t end,
                   const OwnWrites* own) {
    const size_t nodeWritesAt = plan.nodeDeletes.size();
    const size_t edgeDeletesAt = nodeWritesAt + plan.nodeWrites.size();
    const size_t edgeWritesAt = edgeDeletesAt + plan.edgeDeletes.size();
    const auto edgeIsOthers = [&](std::string_view id) {
        const auto version = store.edgeVersion(id);
        return version && own->isOthers(*version);
    };
    const auto nodeIsOthers = [&](std::string_view id) {
        const auto version = store.nodeVersion(id);
        return version && own->isOthers(*version);
    };
    std::vector<bool> leftOut;
    if (own != nullptr) {
        leftOut.resize(end - begin, false);
        for (size_t i = begin; i < end; ++i) {
            bool others = false;
            if (i < nodeWritesAt) {
                const std::string& id = plan.nodeDeletes[i];
                others = nodeIsOthers(id);
                for (const auto& edgeId : store.outgoingEdgeIds(id)) {
                    others = others || edgeIsOthers(edgeId);
                }
                for (const auto& edgeId : store.incomingEdgeIds(id)) {
                    others = others || edgeIsOthers(edgeId);
                }
            } else if (i < edgeDeletesAt) {
                others = nodeIsOthers(plan.nodeWrites[i - nodeWritesAt].id);
            } else if (i < edgeWritesAt) {
                others = edgeIsOthers(plan.edgeDeletes[i - edgeDeletesAt]);
            } else {
                others = edgeIsOthers(plan.edgeWrites[i - edgeWritesAt].id);
            }
            leftOut[i - begin] = others;
        }
    }
    for (size_t i = begin; i < end; ++i) {
        if (!leftOut.empty() && leftOut[i - begin]) continue;
        if (i < nodeWritesAt) {
            store.deleteNode(plan.nodeDeletes[i]);
        } else if (i < edgeDeletesAt) {
            store.upsertNode(plan.nodeWrites[i - nodeWritesAt]);
        } else if (i < edgeWritesAt) {
            store.deleteEdge(plan.edgeDeletes[i - edgeDeletesAt]);
        } else {
            store.upsertEdge(plan.edgeWrites[i - edgeWritesAt]);
        }
    }
}

// Writes per part, and how long the writes may hold the UI thread before the next turn of the
// event loop: a part checks its records and then writes them, at a few microseconds a record.
constexpr size_t kWritesPerPart = 128;
constexpr std::chrono::milliseconds kWritesPerTurn{6};

}  // namespace

void restoreStoreTo(InMemoryGraphStore& store, const std::vector<GraphNode>& nodes,
                    const std::vector<GraphEdge>& edges) {
    restoreStoreTo(store, graph::StoreRecords::fromLists(nodes, edges));
}

void restoreStoreTo(InMemoryGraphStore& store, const graph::StoreRecords& records) {
    // The records are a snapshot of their own: the writes below leave them as they are.
    const RestorePlan plan = planRestore(store.records(), records);
    applyPlanPart(store, plan, 0, plan.size(), nullptr);
}

QCoro::Task<void> restoreStoreInSteps(StoreRef store, graph::StoreRecords records) {
    graph::StoreRecords seen = store->records();
    OwnWrites own(store->version());
    auto work = [seen, records] { return planRestore(seen, records); };
    auto planning = onWorker<RestorePlan>(std::move(work));
    // The writes never land in the turn that asked for them, also when the worker is done first:
    // whatever that turn goes on to do comes before them, as it would before any worker's.
    co_await NextTurn{};
    RestorePlan plan = co_await std::move(planning);
    // Held on, the snapshot would make each write clone the chunk of records it shares.
    releaseOnWorker(std::move(seen));

    QElapsedTimer turn;
    turn.start();
    for (size_t at = 0; at < plan.size();) {
        if (turn.elapsed() >= kWritesPerTurn.count()) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            turn.restart();
        }
        const size_t end = std::min(plan.size(), at + kWritesPerPart);
        const uint64_t before = store->version();
        applyPlanPart(*store, plan, at, end, own.onlyOwn(before) ? nullptr : &own);
        own.add(before, store->version());
        at = end;
    }
    // Thousands of records after a large restore, let go off the UI thread.
    releaseOnWorker(std::move(plan));
}

namespace {

// One entry by the applier's procedure; the read-only test has been made for the whole entry.
QCoro::Task<bool> applyOne(std::shared_ptr<const StoreMutator> mutator, HistoryEntryPtr entry,
                           bool isUndo, SaveAfterApply saveAfterApply) {
    switch (entry->kind()) {
        case HistoryEntryKind::NodeWrite: {
            const auto& write = static_cast<const NodeWriteHistoryEntry&>(*entry);
            StoreRef store = mutator->registry()->storeFor(entry->system());
            if (!store) co_return false;
            const auto& target = isUndo ? write.priorNode() : write.nextNode();
            if (!target) {
                store->deleteNode(write.nextNode() ? write.nextNode()->id : write.priorNode()->id);
            } else {
                store->upsertNode(*target);
            }
            break;
        }
        case HistoryEntryKind::Batch: {
            const auto& batch = static_cast<const BatchHistoryEntry&>(*entry);
            std::vector<HistoryEntryPtr> children = batch.children();
            if (isUndo) std::reverse(children.begin(), children.end());
            bool all = true;
            for (const auto& child : children) {
                auto task = applyOne(mutator, child, isUndo, saveAfterApply);
                const bool applied = co_await std::move(task);
                all = all && applied;
            }
            co_return all;
        }
        case HistoryEntryKind::Snapshot: {
            const auto& snapshot = static_cast<const SnapshotHistoryEntry&>(*entry);
            StoreRef store = mutator->registry()->storeFor(entry->system());
            if (!store) co_return false;
            auto restoring =
                restoreStoreInSteps(store, isUndo ? snapshot.prior() : snapshot.next());
            co_await std::move(restoring);
            break;
        }
    }
    {
        // The system this entry changed, which for a batch child may differ from the
        // mutator's.
        auto saved = saveAfterApply(entry->system());
        co_await std::move(saved);
    }
    co_return true;
}

}  // namespace

QCoro::Task<bool> applyHistoryEntry(std::shared_ptr<const StoreMutator> mutator,
                                    HistoryEntryPtr entry, bool isUndo,
                                    SaveAfterApply saveAfterApply) {
    if (mutator->isReadOnly()) co_return false;
    if (!saveAfterApply) {
        saveAfterApply = [mutator](WillowAddress) { return mutator->onChanged(); };
    }
    auto task = applyOne(mutator, entry, isUndo, saveAfterApply);
    const bool applied = co_await std::move(task);
    co_return applied;
}

HistoryApplier makeHistoryApplier(std::shared_ptr<SystemRegistry> registry,
                                  std::weak_ptr<HistoryStack> history,
                                  std::shared_ptr<keys::IdentityRegistry> identities,
                                  SyncScope scope) {
    return [registry, history, identities, scope](HistoryEntryPtr entry,
                                                  bool isUndo) -> QCoro::Task<bool> {
        SaveAfterApply saveAfterApply = [registry, scope](WillowAddress system) {
            return saveSystemAndBump(registry, scope, system);
        };
        const WillowAddress system = entry->system();
        auto mutator = std::make_shared<const StoreMutator>(
            registry, history.lock(), system, identities,
            [saveAfterApply, system]() { return saveAfterApply(system); });
        return applyHistoryEntry(std::move(mutator), std::move(entry), isUndo,
                                 std::move(saveAfterApply));
    };
}

}  // namespace tambrel::history
