#pragma once

// Creating, changing, reordering and deleting a system's custom field definitions. The
// definitions are customField nodes ("label", "order", "type", optional "symbol"); each member
// keeps its values under "customFields" by definition id. The read side (the definitions in
// display order, the values of one member) is fronts/custom_field_defs.h.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "fronts/custom_field_defs.h"
#include "systems/sync_notifier.h"

namespace tambrel {
class Clock;
}

namespace tambrel::members {

using fronts::CustomFieldType;

// The custom field mutation service of one sync notifier. Every operation writes the scope's
// store (its bound system, else the active one) as one labelled undoable step ending with the
// scope's save, and completes once the store is saved; without a store it does nothing. A write
// failure reaches the caller after the step was recorded.
//
// Requires: the clock outlives the service. UI thread only.
class CustomFieldService {
public:
    CustomFieldService(systems::SyncScope scope, const Clock& clock)
        : m_scope(std::move(scope)), m_clock(&clock) {}

    // "create custom field": a node "cf_" + the creation time in epoch milliseconds (with "_2",
    // "_3", ... when that id is taken, tombstones included) whose order is one more than the
    // largest order of the live definitions (none counting 0, never below 0). The symbol is
    // stored only when given. An empty label writes nothing.
    [[nodiscard]] QCoro::Task<void> createCustomField(std::string label,
                                                      std::optional<std::string> symbol,
                                                      CustomFieldType type);

    // "update custom field": sets the label when it is not empty and the symbol when one is
    // given; type and order stay. The save flushes the graph version at once. An id that names
    // no live definition writes nothing and records no step.
    [[nodiscard]] QCoro::Task<void> updateCustomField(std::string id, std::string label,
                                                      std::optional<std::string> symbol);

    // "delete custom field": tombstones the definition and its edges and drops its key from the
    // "customFields" map of every live member that has it. An id that names no custom field
    // definition writes nothing and records no step.
    [[nodiscard]] QCoro::Task<void> deleteCustomField(std::string id);

    // "reorder custom fields": the definition at position j of `ids` gets order j; only those
    // whose order changes are written (ids that name no definition are skipped), and the store
    // is saved even when none does.
    [[nodiscard]] QCoro::Task<void> reorderCustomFields(std::vector<std::string> ids);

    [[nodiscard]] const systems::SyncScope& scope() const { return m_scope; }

private:
    systems::SyncScope m_scope;
    const Clock* m_clock;
};

// The container's custom field service, over its sync notifier's default scope and its clock;
// built on first use and kept for the container's life.
[[nodiscard]] std::shared_ptr<CustomFieldService> buildCustomFieldService(state::Ref& ref);
extern const state::Provider<std::shared_ptr<CustomFieldService>> customFieldServiceProvider;

}  // namespace tambrel::members
