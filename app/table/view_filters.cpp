/*
 * Holds one container's filters as a JSON object in memory and offers a child state container
 * whose providers start from those filters and write back to them. load() fills the object, and
 * scope() may be called only after that. A change made through the scope ends in setViewFilter,
 * which updates memory at once and queues a save of the whole object. The shown system also sits
 * in a shared cell, written by the container's system notifier and read by the view address. Saves
 * own copies of their inputs, so they can finish after the filters are gone.
 */
#include "table/view_filters.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <algorithm>

#include "core/async/serial_queue.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "fronts/front_queries.h"
#include "systems/system_session.h"

namespace tambrel::table {

namespace {

constexpr const char* kLogTag = "[ViewFilters]";
// These keys are part of the stored text, so renaming one would leave values saved earlier unread.
const QString kSystemKey = QStringLiteral("system");
const QString kScopeKey = QStringLiteral("scope");

// A missing, non-text, empty or unparsable value gives none, so a bad stored system means
// following the active one instead of an error.
std::optional<graph::SystemId> parseSystem(const QJsonValue& value) {
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    const auto address = willow::WillowAddress::parseKey(value.toString().toStdString());
    if (!address) return std::nullopt;
    return graph::SystemId{*address};
}

// One save of the chain, with its inputs copied: the filters may be gone when it runs.
QCoro::Task<void> chainedSave(std::shared_ptr<SerialQueue> chain, PreferenceStore* store,
                              std::string key, std::string text, QPointer<ViewFilters> owner) {
    // Capturing by reference holds because the parameters and this lambda live in the coroutine's
    // frame, which stays until the awaited run has ended.
    auto step = [&]() -> QCoro::Task<void> {
        QCoro::Task<bool> write = store->setString(key, text);
        const bool wrote = co_await std::move(write);
        // A false result is turned into an exception so that both kinds of failure reach the same
        // handler below.
        if (!wrote) throw StateError(QStringLiteral("View preferences were not saved"));
    };
    try {
        QCoro::Task<void> run = chain->run(step);
        co_await std::move(run);
    } catch (const std::exception& e) {
        log(LogLevel::Warning, kLogTag, std::string("saving view filters failed: ") + e.what());
        // Tested after the wait, since the filters can be deleted while the save is queued; the
        // failure is then only logged.
        if (owner) {
            emit owner->saveFailed(QCoreApplication::translate(
                "ViewFilters", "Could not save this view\u2019s filters."));
        }
    }
}

}  // namespace

// m_current is set first so that a later build() returns the latest choice, not the initial one.
// The callback comes last, when the notifier already holds the new state.
void ContainerSystemNotifier::set(std::optional<graph::SystemId> system) {
    m_current = system;
    setState(system);
    if (m_onChange) m_onChange(system);
}

std::vector<ContainerSystemChoice> containerSystemChoices(
    std::vector<systems::SystemRegistryEntry> systems,
    const std::optional<graph::SystemId>& shown) {
    // The stable sort keeps the incoming order of names that differ only in case, such as "Bob"
    // and "bob".
    std::stable_sort(systems.begin(), systems.end(), [](const auto& a, const auto& b) {
        return QString::fromStdString(a.name).toLower() < QString::fromStdString(b.name).toLower();
    });
    std::vector<ContainerSystemChoice> choices;
    choices.push_back(
        {"", QCoreApplication::translate("ContainerSystemPicker", "Follow the active system"),
         !shown.has_value()});
    for (const auto& entry : systems) {
        choices.push_back({entry.address.key(), QString::fromStdString(entry.name),
                           shown && shown->address == entry.address});
    }
    return choices;
}

std::optional<std::optional<graph::SystemId>> containerSystemForChoice(const std::string& value) {
    // The inner type is spelled out because a bare nullopt would make the outer value empty, which
    // means "change nothing" instead of "follow the active system".
    if (value.empty()) return std::optional<graph::SystemId>();
    const auto address = willow::WillowAddress::parseKey(value);
    if (!address) return std::nullopt;
    return std::optional<graph::SystemId>(graph::SystemId{*address});
}

std::string viewFilterKey(const std::string& tableKey, const std::string& containerId) {
    return tableKey + "_view_" + containerId;
}

QJsonObject decodeViewFilters(const std::optional<std::string>& text) {
    if (!text) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(*text), &error);
    // A list such as [1,2] parses without error, so the object test is needed besides the error
    // test.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    return doc.object();
}

ViewFilters::ViewFilters(state::Container& parent, std::string preferenceKey, QObject* owner)
    : QObject(owner),
      m_parent(parent),
      m_key(std::move(preferenceKey)),
      m_saves(std::make_shared<SerialQueue>()),
      m_system(std::make_shared<std::optional<graph::SystemId>>()) {}

// Members are destroyed in reverse order of declaration, so the subscription ends before the scope
// it listens to.
ViewFilters::~ViewFilters() = default;

QCoro::Task<void> ViewFilters::load() {
    if (m_filters) co_return;
    PreferenceStore* store = m_parent.read(preferenceStoreProvider);
    // Filled before the signal goes out, because a slot may call scope() straight away and that
    // throws while the filters are unset.
    m_filters = decodeViewFilters(store->getString(m_key));
    emit loaded();
}

QJsonValue ViewFilters::value(const QString& key) const {
    if (!m_filters) return QJsonValue::Null;
    const auto it = m_filters->constFind(key);
    return it == m_filters->constEnd() ? QJsonValue(QJsonValue::Null) : *it;
}

QJsonValue ViewFilters::valueOfType(const QString& key, QJsonValue::Type type) const {
    const QJsonValue v = value(key);
    return v.type() == type ? v : QJsonValue(QJsonValue::Null);
}

void ViewFilters::setViewFilter(const QString& key, const QJsonValue& value) {
    if (!m_filters) m_filters = QJsonObject();
    m_filters->insert(key, value);
    // The text is made now, not when the save runs, so each queued save writes the object as it
    // stood at its own change. Setting "sort" and then "size" queues {"sort":"name"} first and
    // {"size":3,"sort":"name"} second.
    const QByteArray text = QJsonDocument(*m_filters).toJson(QJsonDocument::Compact);
    PreferenceStore* store = m_parent.read(preferenceStoreProvider);
    startDetached(chainedSave(m_saves, store, m_key, text.toStdString(), QPointer(this)), "table",
                  "saving view filters");
}

QCoro::Task<void> ViewFilters::whenSaved() {
    // Waits by queuing an empty step, which runs once the earlier ones have ended. The local copy
    // of the pointer keeps the queue alive if the filters are deleted meanwhile.
    const auto chain = m_saves;
    auto nothing = []() -> QCoro::Task<void> { co_return; };
    QCoro::Task<void> run = chain->run(nothing);
    co_await std::move(run);
}

state::Container& ViewFilters::scope() {
    if (m_scope) return *m_scope;
    if (!m_filters) throw StateError(QStringLiteral("view filters are not loaded"));
    *m_system = parseSystem(value(kSystemKey));
    // The lambdas below hold this copy of the pointer, so the cell stays valid for them even
    // without the filters.
    const auto system = m_system;
    QPointer<ViewFilters> self(this);
    // The view address reads the shown system from the shared cell rather than watching the
    // scope's containerSystemProvider, which the view address does not list; a change of the
    // system refreshes it instead.
    std::vector<state::Override> overrides;
    // The cell is read each time the notifier is created, so a recreated one starts from the last
    // choice and not from the stored value read here.
    overrides.push_back(containerSystemProvider.overrideWith([system, self] {
        return std::make_unique<ContainerSystemNotifier>(
            *system, [system, self](const std::optional<graph::SystemId>& next) {
                *system = next;
                if (!self) return;
                self->setViewFilter(kSystemKey,
                                    next ? QJsonValue(QString::fromStdString(next->address.key()))
                                         : QJsonValue(QJsonValue::Null));
                // Must follow the write to the cell, since the recomputed view address reads its
                // value from there.
                if (self->m_scope) self->m_scope->invalidate(systems::viewAddressProvider);
            });
    }));
    overrides.push_back(systems::viewAddressProvider.overrideWith(
        [system](state::Ref& ref) -> std::optional<graph::SystemId> {
            // Watched even when the cell holds a system, so the dependency is always registered.
            // With system 1 active, a cell holding system 2 gives 2 and an empty cell gives 1.
            const std::optional<graph::SystemId> active = ref.watch(systems::activeAddressProvider);
            return *system ? *system : active;
        }));
    // The view's own subsystem scope: seeded from the "scope" filter, written back on change.
    const QJsonValue storedScope = valueOfType(kScopeKey, QJsonValue::String);
    std::optional<std::string> scope;
    if (storedScope.isString() && !storedScope.toString().isEmpty()) {
        scope = storedScope.toString().toStdString();
    }
    overrides.push_back(fronts::subsystemScopeProvider.overrideWith([scope] {
        return std::make_unique<state::SimpleValueNotifier<std::optional<std::string>>>(scope);
    }));
    m_scope = std::make_unique<state::Container>(m_parent, std::move(overrides));
    m_scopeChanges = m_scope->listen(
        fronts::subsystemScopeProvider, [self](const std::optional<std::string>& next) {
            if (!self) return;
            // Clearing the scope stores a null and does not remove the key, so the text becomes
            // {"scope":null}; on the next load a null reads as no scope.
            self->setViewFilter(kScopeKey, next ? QJsonValue(QString::fromStdString(*next))
                                                : QJsonValue(QJsonValue::Null));
        });
    return *m_scope;
}

// The dependency list is empty because build() reads no other provider. A default-made notifier
// has no callback, so its choice is not stored.
const state::NotifierProvider<ContainerSystemNotifier> containerSystemProvider{
    "containerSystemProvider", {.dependencies = state::dependsOn()}};

}  // namespace tambrel::table
