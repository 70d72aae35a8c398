/*
 * Writes single nodes of one system's store as undoable edits and decides whether that system may
 * be edited at all. An edit passes from the read-only check through the store write and the field
 * atoms to the history entry, and ends in a change callback. The factory wires that callback to a
 * save followed by a graph version bump. Registry and history stack are shared with the rest of
 * the program, so the store is looked up afresh for each call.
 */
#include "history/store_mutator.h"

#include "core/clock.h"
#include "graph/member_copy.h"
#include "graph/provenance_atoms.h"
#include "history/history_providers.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/graph_files.h"

namespace tambrel::history {

namespace {

// Stands in for the device identity of a mutator built without one: nothing is kept, so the
// atoms name the device "unknown".
class NoDeviceIdStore final : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override { co_return std::nullopt; }
    QCoro::Task<void> writeDeviceId(std::string) override {
        // The co_return after the throw is never reached, but it makes this function a coroutine,
        // so the error surfaces when the task is awaited and not at the call.
        throw StateError(QStringLiteral("no device id store"));
        co_return;
    }
};

// The identity refers to the store beside it, so the two must live and die together. The returned
// pointer shares ownership of the whole `Kept` while pointing at its identity, and the store is
// declared first so that it is built before the identity and destroyed after it.
std::shared_ptr<graph::DeviceIdentity> unknownDevice() {
    struct Kept {
        NoDeviceIdStore store;
        graph::DeviceIdentity identity{store};
    };
    auto kept = std::make_shared<Kept>();
    return std::shared_ptr<graph::DeviceIdentity>(kept, &kept->identity);
}

}  // namespace

std::optional<keys::Identity> identityContaining(const keys::IdentityRegistry& identities,
                                                 const WillowAddress& address) {
    for (const auto& identity : identities.document().identities) {
        for (const auto& held : identity.addresses) {
            if (held == address) return identity;
        }
    }
    return std::nullopt;
}

QCoro::Task<void> saveSystemAndBump(std::shared_ptr<SystemRegistry> registry, SyncScope scope,
                                    WillowAddress address) {
    // Without a loaded store the save is skipped but the flush still happens. A failing save
    // throws out of the await, and the flush is then not reached.
    if (StoreRef store = registry->storeFor(address)) {
        auto ops = scope.ref().read(systems::graphFileOpsProvider);
        auto save = ops->save(store, address);
        co_await std::move(save);
    }
    scope.flushNow();
}

// A null device identity or clock is replaced here, so the other methods can dereference both
// without a check.
StoreMutator::StoreMutator(std::shared_ptr<SystemRegistry> registry,
                           std::shared_ptr<HistoryStack> history, WillowAddress address,
                           std::shared_ptr<keys::IdentityRegistry> identities, OnChanged onChanged,
                           std::shared_ptr<graph::DeviceIdentity> deviceIds, const Clock* clock)
    : m_registry(std::move(registry)),
      m_history(std::move(history)),
      m_address(address),
      m_identities(std::move(identities)),
      m_onChanged(std::move(onChanged)),
      m_deviceIds(deviceIds ? std::move(deviceIds) : unknownDevice()),
      m_clock(clock != nullptr ? clock : &systemClock()) {}

std::shared_ptr<const StoreMutator> StoreMutator::forAddress(
    state::Ref& ref, const std::optional<systems::SystemId>& address) {
    if (!address) return nullptr;
    auto registry = ref.read(systems::systemRegistryProvider);
    auto history = ref.read(historyStackProvider);
    auto identities = ref.read(systems::identityRegistryProvider);
    ref.watch(systems::identityVersionProvider);
    auto deviceIds = ref.read(systems::deviceIdentityProvider);
    const Clock* clock = ref.read(systems::clockProvider);
    SyncScope scope = ref.notifier(systems::syncNotifierProvider).scopeFor(std::nullopt);
    const WillowAddress target = address->address;
    // The change callback captures the registry, scope and address by value and not the mutator,
    // so it can run on after the mutator is gone.
    return std::make_shared<StoreMutator>(
        registry, history, target, identities,
        [registry, scope, target]() { return saveSystemAndBump(registry, scope, target); },
        deviceIds, clock);
}

StoreRef StoreMutator::store() const { return m_registry->storeFor(m_address); }

QCoro::Task<bool> StoreMutator::patchNode(std::string nodeId, std::string label,
                                          Json fields) const {
    // Tested before anything else, so a patch that is no object is an error even on a read-only
    // system.
    if (!fields.is_object()) throw ArgumentError("a node patch is a map of properties");
    if (isReadOnly()) co_return false;
    StoreRef target = store();
    if (!target) co_return false;
    std::optional<graph::GraphNode> prior = target->nodeById(nodeId);
    if (!prior || prior->isTombstoned()) co_return false;

    Json merged = prior->properties.json();
    // With {"a":1,"b":{"x":1}} and the patch {"b":{"y":2}} the result is {"a":1,"b":{"y":2}}. A
    // null in the patch is set as the value; it does not erase the key here.
    for (auto it = fields.begin(); it != fields.end(); ++it) merged[it.key()] = it.value();
    target->upsertNode(prior->withData(std::move(merged)));
    // The node as the store keeps it, with the stamps of this write: what redo puts back.
    const graph::GraphNode written = target->nodeById(nodeId).value_or(*prior);

    // Everything the steps below need is held here: the mutator may be dropped meanwhile.
    auto deviceIds = m_deviceIds;
    auto history = m_history;
    const WillowAddress system = m_address;
    const OnChanged onChanged = m_onChanged;
    const Clock& clock = *m_clock;
    {
        graph::AtomRecorder recorder(*deviceIds, clock);
        auto atoms = graph::recordManualEditAtoms(recorder, written, prior,
                                                  history->nextUniqueMillis(clock), *target);
        (void)co_await std::move(atoms);
    }
    // Pushed after the atoms and before the change step: if the save fails, the edit can still be
    // undone. `prior` and `written` are the node's states on either side of the edit.
    history->push(std::make_shared<NodeWriteHistoryEntry>(system, prior, written, label,
                                                          clock.nowMicros()));
    auto changed = onChanged();
    co_await std::move(changed);
    co_return true;
}

// The system's mode is asked first, then the identity holding the address. A missing registry
// entry, identity registry or identity does not make the system read-only by itself.
bool StoreMutator::isReadOnly() const {
    if (auto entry = m_registry->entryFor(m_address)) {
        if (entry->mode == graph::SystemMode::Collectathon) return true;
    }
    if (m_identities) {
        if (auto identity = identityContaining(*m_identities, m_address)) {
            return identity->onlineFanIn;
        }
    }
    return false;
}

}  // namespace tambrel::history
