/*
 * Creates, updates, deletes and reorders the custom field definitions kept as nodes in the active
 * store. Each operation fixes the store and scope at its start, returns early if there is nothing
 * to work on, and wraps its changes and the save in one step run through history::runUndoable. The
 * steps capture arguments by reference, which holds only because each operation awaits its step
 * before returning.
 */
#include "members/custom_field_service.h"

#include <algorithm>
#include <utility>

#include "core/clock.h"
#include "graph/graph_node.h"
#include "history/undo_recording.h"
#include "systems/clock_provider.h"

namespace tambrel::members {

using graph::GraphNode;
using graph::NodeType;

namespace {

inline constexpr const char* kIdPrefix = "cf_";

// The stored order of a definition; a missing order, or one of another type (written by an
// older or foreign writer), counts as 0 so that it can never stop a create.
int64_t storedOrder(const GraphNode& node) {
    const Json* order = node.properties.find("order");
    if (order == nullptr || !order->is_number_integer()) return 0;
    return order->get<int64_t>();
}

std::optional<GraphNode> liveDefinition(const graph::InMemoryGraphStore& store,
                                        const std::string& id) {
    auto node = store.nodeById(id);
    // A node of another type counts as absent, so the id of a member cannot be changed through the
    // operations below.
    if (!node || node->type != NodeType::CustomField) return std::nullopt;
    return node;
}

// "cf_" + the millisecond, or with "_2", "_3", ... when a record (live or tombstoned) already
// holds that id: two fields made within one millisecond, or a field made while the clock stood
// behind an earlier one, must not overwrite or revive another definition.
std::string freshId(const graph::InMemoryGraphStore& store, int64_t nowMs) {
    const std::string base = kIdPrefix + std::to_string(nowMs);
    if (store.findNode(base) == nullptr) return base;
    // If cf_1000 and cf_1000_2 are taken, the result is cf_1000_3. The loop ends because the store
    // holds finitely many records.
    for (int suffix = 2;; ++suffix) {
        std::string candidate = base + "_" + std::to_string(suffix);
        if (store.findNode(candidate) == nullptr) return candidate;
    }
}

}  // namespace

QCoro::Task<void> CustomFieldService::createCustomField(std::string label,
                                                        std::optional<std::string> symbol,
                                                        CustomFieldType type) {
    const systems::StoreRef store = m_scope.activeStore();
    if (!store || label.empty()) co_return;
    const int64_t nowMs = m_clock->nowMs();
    const systems::SyncScope scope = m_scope;
    // The closure stays a named local because its coroutine reads the captures through it, also
    // after a suspension. A temporary closure could be gone by then.
    auto step = [store, scope, nowMs, &label, &symbol, type]() -> QCoro::Task<void> {
        // Starting at 0 gives the first field order 1. After a reorder to 0, 1, 2 the next field
        // gets 3 and lands at the end.
        int64_t largest = 0;
        for (const GraphNode& node : store->nodesOfType(NodeType::CustomField)) {
            largest = std::max(largest, storedOrder(node));
        }
        Json props = Json::object();
        props["label"] = label;
        props["order"] = largest + 1;
        props["type"] = std::string(fronts::nameOf(type));
        if (symbol) props["symbol"] = *symbol;
        store->upsertNode(
            GraphNode(freshId(*store, nowMs), NodeType::CustomField, std::move(props)));
        auto save = scope.saveStore(store);
        co_await std::move(save);
    };
    auto undoable = history::runUndoable<void>(step, "create custom field", m_scope);
    co_await std::move(undoable);
}

QCoro::Task<void> CustomFieldService::updateCustomField(std::string id, std::string label,
                                                        std::optional<std::string> symbol) {
    const systems::StoreRef store = m_scope.activeStore();
    // Checked before the undo wrapper is entered, so an unknown id does not start an undoable
    // step.
    if (!store || !liveDefinition(*store, id)) co_return;
    const systems::SyncScope scope = m_scope;
    auto step = [store, scope, &id, &label, &symbol]() -> QCoro::Task<void> {
        // Looked up again so that the edit builds on the definition as it stands when the step
        // runs, and one that has gone is not written back.
        const auto node = liveDefinition(*store, id);
        if (!node) co_return;
        Json props = node->properties.json();
        // An empty label keeps the old one. A missing symbol also keeps the old one, whereas an
        // empty string given as symbol is stored.
        if (!label.empty()) props["label"] = label;
        if (symbol) props["symbol"] = *symbol;
        store->upsertNode(node->withData(std::move(props)));
        // A renamed field shows at once in every open editor: no debounce.
        auto save = scope.saveStore(store, std::nullopt, /*immediate=*/true);
        co_await std::move(save);
    };
    auto undoable = history::runUndoable<void>(step, "update custom field", m_scope);
    co_await std::move(undoable);
}

QCoro::Task<void> CustomFieldService::deleteCustomField(std::string id) {
    const systems::StoreRef store = m_scope.activeStore();
    // Only a custom field definition is deleted here: any other id would tombstone a member or
    // another record through this path.
    if (!store || !liveDefinition(*store, id)) co_return;
    const systems::SyncScope scope = m_scope;
    auto step = [store, scope, &id]() -> QCoro::Task<void> {
        store->deleteNode(id);
        // Values are keyed by the definition's id inside each member, so they are removed along
        // with it. Members without a value for this field are not rewritten.
        for (const GraphNode& member : store->nodesOfType(NodeType::Member)) {
            const Json* values = member.properties.find("customFields");
            if (values == nullptr || !values->is_object() || !values->contains(id)) continue;
            Json props = member.properties.json();
            props["customFields"].erase(id);
            store->upsertNode(member.withData(std::move(props)));
        }
        auto save = scope.saveStore(store);
        co_await std::move(save);
    };
    auto undoable = history::runUndoable<void>(step, "delete custom field", m_scope);
    co_await std::move(undoable);
}

QCoro::Task<void> CustomFieldService::reorderCustomFields(std::vector<std::string> ids) {
    const systems::StoreRef store = m_scope.activeStore();
    if (!store) co_return;
    const systems::SyncScope scope = m_scope;
    auto step = [store, scope, &ids]() -> QCoro::Task<void> {
        // The position is the index in the given list, and a skipped id still uses up its place:
        // with a, an unknown id and b, a gets 0 and b gets 2. Definitions not listed keep their
        // order.
        for (size_t j = 0; j < ids.size(); ++j) {
            const auto node = liveDefinition(*store, ids[j]);
            if (!node) continue;
            const Json* order = node->properties.find("order");
            const auto position = static_cast<int64_t>(j);
            // Definitions already in place are not written again. An order that is missing or not
            // an integer is always replaced, even though storedOrder would read it as 0.
            if (order != nullptr && order->is_number_integer() && order->get<int64_t>() == position)
                continue;
            Json props = node->properties.json();
            props["order"] = position;
            store->upsertNode(node->withData(std::move(props)));
        }
        // One save after the loop covers all the moved definitions.
        auto save = scope.saveStore(store);
        co_await std::move(save);
    };
    auto undoable = history::runUndoable<void>(step, "reorder custom fields", m_scope);
    co_await std::move(undoable);
}

std::shared_ptr<CustomFieldService> buildCustomFieldService(state::Ref& ref) {
    // The scope is taken without an address, and the service asks it for the active store at the
    // start of each operation.
    systems::SyncScope scope = ref.notifier(systems::syncNotifierProvider).scopeFor();
    const Clock* clock = ref.read(systems::clockProvider);
    return std::make_shared<CustomFieldService>(std::move(scope), *clock);
}

const state::Provider<std::shared_ptr<CustomFieldService>> customFieldServiceProvider{
    "customFieldServiceProvider", buildCustomFieldService};

}  // namespace tambrel::members
