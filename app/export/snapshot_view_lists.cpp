/*
 * Overrides the viewed system's snapshot provider with a coroutine that watches the version and
 * the viewed address, then awaits the store's list; with nothing viewed it returns an empty vector
 * without touching the store.
 */
#include "export/snapshot_view_lists.h"

#include "export/snapshot_scheduler.h"
#include "systems/snapshot_view_providers.h"

namespace tambrel::exporting {

state::Override viewSnapshotsOverride() {
    return systems::viewSnapshotsProvider.overrideWith(
        [](state::Ref ref) -> QCoro::Task<std::vector<persistence::SnapshotRecord>> {
            ref.watch(systems::snapshotVersionProvider);
            const std::optional<graph::SystemId> viewed = ref.watch(systems::viewAddressProvider);
            if (!viewed) co_return std::vector<persistence::SnapshotRecord>{};
            // Held by shared pointer in the coroutine frame, so the store stays alive across the
            // await.
            const std::shared_ptr<const SnapshotStore> store =
                ref.read(systemSnapshotStoreProvider);
            auto listing = store->list(viewed->address);
            std::vector<persistence::SnapshotRecord> records = co_await std::move(listing);
            co_return records;
        });
}

}  // namespace tambrel::exporting
