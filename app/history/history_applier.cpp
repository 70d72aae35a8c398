#include "history/history_applier.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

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
    [[nodiscard]] bool contains(const std::string& id) const { return m_index.contains(id); }

private:
    std::vector<const Record*> m_records;
    std::unordered_map<std::string_view, size_t> m_index;
};

}  // namespace

void restoreStoreTo(InMemoryGraphStore& store, const std::vector<GraphNode>& nodes,
                    const std::vector<GraphEdge>& edges) {
    restoreStoreTo(store, graph::StoreRecords::fromLists(nodes, edges));
}

void restoreStoreTo(InMemoryGraphStore& store, const graph::StoreRecords& records) {
    // The records are a snapshot of their own: the writes below leave them as they are.
    LastRecordById<GraphNode> targetNodes;
    records.forEachNode([&](const GraphNode& node) { targetNodes.add(node); });
    for (const auto& live : store.liveNodes()) {
        if (!targetNodes.contains(live.id)) store.deleteNode(live.id);
    }
    for (const GraphNode* target : targetNodes.records()) {
        const auto current = store.nodeById(target->id);
        Json fields = userFieldsForRestore(target->properties.json(),
                                           current ? &current->properties.json() : nullptr);
        if (current && current->type == target->type &&
            userFieldsForRestore(current->properties.json()).dump() == fields.dump()) {
            continue;
        }
        store.upsertNode(GraphNode(target->id, target->type, std::move(fields)));
    }

    LastRecordById<GraphEdge> targetEdges;
    records.forEachEdge([&](const GraphEdge& edge) { targetEdges.add(edge); });
    std::map<std::string, GraphEdge> liveEdges;
    bool anyToDelete = false;
    for (auto& live : store.liveEdges()) {
        if (!targetEdges.contains(live.id)) anyToDelete = true;
        liveEdges.emplace(live.id, std::move(live));
    }
    if (anyToDelete) {
        store.deleteEdgesWhere(
            [&](const GraphEdge& edge) { return !targetEdges.contains(edge.id); });
    }
    for (const GraphEdge* target : targetEdges.records()) {
        auto current = liveEdges.find(target->id);
        const bool hasCurrent = current != liveEdges.end();
        Json fields = userFieldsForRestore(
            target->properties.json(), hasCurrent ? &current->second.properties.json() : nullptr);
        if (hasCurrent &&
            userFieldsForRestore(current->second.properties.json()).dump() == fields.dump()) {
            continue;
        }
        store.upsertEdge(
            GraphEdge(target->id, target->from, target->to, target->type, std::move(fields)));
    }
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
            restoreStoreTo(*store, isUndo ? snapshot.prior() : snapshot.next());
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
