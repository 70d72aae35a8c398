#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/system_address.h"
#include "systems/system_registry_entry.h"

namespace tambrel {
class PreferenceStore;
class SerialQueue;
}  // namespace tambrel

namespace tambrel::table {

// Which system a container of the table shows; none: it follows the active system. Outside any
// view-filter scope the state lives in memory only; a ViewFilters scope gives its container its
// own, stored one.
class ContainerSystemNotifier : public state::Notifier<std::optional<graph::SystemId>> {
public:
    using OnChange = std::function<void(const std::optional<graph::SystemId>&)>;
    ContainerSystemNotifier() = default;
    ContainerSystemNotifier(std::optional<graph::SystemId> initial, OnChange onChange)
        : m_current(std::move(initial)), m_onChange(std::move(onChange)) {}

    void set(std::optional<graph::SystemId> system);

protected:
    std::optional<graph::SystemId> build(state::Ref&) override { return m_current; }

private:
    std::optional<graph::SystemId> m_current;
    OnChange m_onChange;
};

extern const state::NotifierProvider<ContainerSystemNotifier> containerSystemProvider;

// The preference key of one container's view filters: the table's storage key, "_view_", the
// container's id.
[[nodiscard]] std::string viewFilterKey(const std::string& tableKey,
                                        const std::string& containerId);

// The stored filters as read: a JSON object, or the empty object when nothing is stored or the
// text is not a JSON object (cut short, a list, a number).
[[nodiscard]] QJsonObject decodeViewFilters(const std::optional<std::string>& text);

// One item of the menu that picks the system a container shows: "Follow the active system"
// (value "") first, then the systems on the device by name, case-blind, each valued by its
// address text key; the shown one is checked.
struct ContainerSystemChoice {
    std::string value;
    QString text;
    bool checked = false;

    bool operator==(const ContainerSystemChoice&) const = default;
};
[[nodiscard]] std::vector<ContainerSystemChoice> containerSystemChoices(
    std::vector<systems::SystemRegistryEntry> systems, const std::optional<graph::SystemId>& shown);
// What choosing `value` sets: "" follows the active system (an empty inner value); an address
// text key shows that system; anything else changes nothing (none).
[[nodiscard]] std::optional<std::optional<graph::SystemId>> containerSystemForChoice(
    const std::string& value);

// One container's view filters: a JSON object stored as text under its own preference key, and
// the scope (a child state container) in which the views inside the container find their own
// containerSystemProvider and a viewAddressProvider that follows it (the active system while
// it is none), and their own subsystem scope, stored under "scope". The scope is what makes writes
// land in the shown system: every write reaches its store through viewAddressProvider.
//
// Saves are chained: each starts once the previous one has ended, whatever its outcome, so the
// last change is the one stored. A failed save keeps the value in memory, emits saveFailed and
// does not stop later saves.
//
// Requires: `parent` (with the preferences open) outlives this object and every save it starts
// (saves hold the store, not this object). UI thread only.
class ViewFilters : public QObject {
    Q_OBJECT
public:
    ViewFilters(state::Container& parent, std::string preferenceKey, QObject* owner = nullptr);
    ~ViewFilters() override;

    // Reads the stored filters (once); a failure other than an unreadable text passes on and
    // leaves the filters unloaded.
    QCoro::Task<void> load();
    [[nodiscard]] bool isLoaded() const { return m_filters.has_value(); }
    [[nodiscard]] const std::string& preferenceKey() const { return m_key; }

    // The stored value (null when absent or not loaded).
    [[nodiscard]] QJsonValue value(const QString& key) const;
    // The stored value when it has the expected type, else null.
    [[nodiscard]] QJsonValue valueOfType(const QString& key, QJsonValue::Type type) const;
    // Stores the value (null stays as a null) and chains a save of the whole object.
    void setViewFilter(const QString& key, const QJsonValue& value);

    // The container's scope, made once from the filters as they are at that moment. Requires:
    // loaded.
    [[nodiscard]] state::Container& scope();
    // Completes once every save started so far has ended.
    QCoro::Task<void> whenSaved();

signals:
    void loaded();
    void saveFailed(const QString& message);

private:
    state::Container& m_parent;
    std::string m_key;
    std::optional<QJsonObject> m_filters;
    std::shared_ptr<SerialQueue> m_saves;
    std::shared_ptr<std::optional<graph::SystemId>> m_system;
    std::unique_ptr<state::Container> m_scope;
    state::Subscription m_scopeChanges;
};

}  // namespace tambrel::table
