/*
 * Keeps the active system's storage entry current by rebuilding it from the registries whenever
 * the active address or the system registry changes.
 */
#include "pluralkit/system_storage_status.h"

#include "online/sync_status.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

void SystemStorageStatusBinder::report(state::Container& container) {
    const std::optional<systems::SystemId> active = container.read(systems::activeAddressProvider);
    // Entries written earlier stay when no system is active.
    if (!active) return;
    const auto registry = container.read(systems::systemRegistryProvider);
    // A missing registry or an unknown address yields no entry, which counts as localOnly below.
    const auto entry = registry ? registry->entryFor(active->address) : std::nullopt;
    online::SyncSystemStatus status;
    status.address = active->address;
    status.mode = entry && entry->cloudSyncEnabled ? online::SyncSystemStorageMode::mirrored
                                                   : online::SyncSystemStorageMode::localOnly;
    status.operation = online::SyncSystemStorageOperation::idle;
    container.notifier(online::syncStatusRegistryProvider).putSystem(status);
}

std::vector<state::Subscription> SystemStorageStatusBinder::bind(state::Container& container) {
    // The callbacks keep this pointer, so the container must outlive the subscriptions.
    state::Container* held = &container;
    std::vector<state::Subscription> subscriptions;
    state::ListenOptions immediately;
    immediately.fireImmediately = true;
    subscriptions.push_back(container.listen(
        systems::activeAddressProvider,
        [held](const std::optional<systems::SystemId>&) { report(*held); }, immediately));
    // Registered without the immediate option, since the first listener has already reported once.
    subscriptions.push_back(container.listen(systems::registryVersionProvider,
                                             [held](const int64_t&) { report(*held); }));
    return subscriptions;
}

}  // namespace tambrel::pluralkit
