/*
 * Decides whether one system may be written and ties a write to the save that must follow it.
 * forAddress collects the shared registries from the state container and binds saveSystemAndBump
 * to them as the change step, which onChanged later runs. isReadOnly asks the registries afresh on
 * each call, so a mutator that is kept around follows later changes of mode and identity.
 */
#include "persistence/history/store_mutator.h"

#include "graph/systems/graph_files.h"
#include "persistence/history/history_providers.h"

namespace tambrel::history {

std::optional<keys::Identity> identityContaining(const keys::IdentityRegistry& identities,
                                                 const WillowAddress& address) {
    for (const auto& identity : identities.document().identities) {
        for (const auto& held : identity.addresses) {
            if (held == address) return identity;
        }
    }
    return std::nullopt;
}

// Parameters are taken by value because the coroutine may suspend in the save, when references
// could already dangle. A save that throws skips the flush; an address without a store goes
// straight to it.
QCoro::Task<void> saveSystemAndBump(std::shared_ptr<SystemRegistry> registry, SyncScope scope,
                                    WillowAddress address) {
    if (StoreRef store = registry->storeFor(address)) {
        auto ops = scope.ref().read(systems::graphFileOpsProvider);
        auto save = ops->save(store, address);
        co_await std::move(save);
    }
    scope.flushNow();
}

StoreMutator::StoreMutator(std::shared_ptr<SystemRegistry> registry,
                           std::shared_ptr<HistoryStack> history, WillowAddress address,
                           std::shared_ptr<keys::IdentityRegistry> identities, OnChanged onChanged)
    : m_registry(std::move(registry)),
      m_history(std::move(history)),
      m_address(address),
      m_identities(std::move(identities)),
      m_onChanged(std::move(onChanged)) {}

std::shared_ptr<const StoreMutator> StoreMutator::forAddress(
    state::Ref& ref, const std::optional<systems::SystemId>& address) {
    if (!address) return nullptr;
    auto registry = ref.read(systems::systemRegistryProvider);
    auto history = ref.read(historyStackProvider);
    auto identities = ref.read(systems::identityRegistryProvider);
    ref.watch(systems::identityVersionProvider);
    SyncScope scope = ref.notifier(systems::syncNotifierProvider).scopeFor(std::nullopt);
    const WillowAddress target = address->address;
    // The lambda is no coroutine itself: it copies its captures into the task's parameters, so a
    // running save does not need the mutator to stay alive.
    return std::make_shared<StoreMutator>(
        registry, history, target, identities,
        [registry, scope, target]() { return saveSystemAndBump(registry, scope, target); });
}

bool StoreMutator::isReadOnly() const {
    if (auto entry = m_registry->entryFor(m_address)) {
        if (entry->mode == graph::SystemMode::Collectathon) return true;
    }
    if (m_identities) {
        if (auto identity = identityContaining(*m_identities, m_address)) {
            // The first identity that holds the address decides, even if a later one holds it too.
            return identity->onlineFanIn;
        }
    }
    return false;
}

}  // namespace tambrel::history
