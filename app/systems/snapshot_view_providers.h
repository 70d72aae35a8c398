#pragma once

// The lists of the snapshots view of the viewed system: they follow the viewed address.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/state/state_container.h"
#include "persistence/graph_persistence_provider.h"
#include "persistence/orphaned_graphs.h"
#include "persistence/snapshot_record.h"
#include "systems/system_session.h"

namespace tambrel::systems {

// Bumped by the snapshots page when its lists may have changed; the lists read again.
inline const state::NotifierProvider<state::VersionCounter> snapshotVersionProvider{
    "snapshotVersionProvider"};

// The orphans of the viewed system with their rows; empty when nothing is viewed.
inline const state::AsyncProvider<std::vector<persistence::OrphanedGraphRow>> viewOrphanedGraphsProvider{
    "viewOrphanedGraphsProvider",
    [](state::Ref ref) -> QCoro::Task<std::vector<persistence::OrphanedGraphRow>> {
        ref.watch(snapshotVersionProvider);
        const std::optional<graph::SystemId> viewed = ref.watch(viewAddressProvider);
        if (!viewed) co_return std::vector<persistence::OrphanedGraphRow>{};
        const std::shared_ptr<persistence::GraphPersistence> service =
            ref.read(persistence::graphPersistenceProvider);
        auto task = persistence::viewOrphanedGraphs(*service, viewed->address);
        std::vector<persistence::OrphanedGraphRow> rows = co_await std::move(task);
        co_return rows;
    },
    {.dependencies = state::dependsOn({&viewAddressProvider})}};

// The snapshots of the viewed system, newest first; empty when nothing is viewed.
// TODO: list the viewed system's snapshot index through the snapshot store once that store is
// built; until then no system has snapshots, so the list is empty.
inline const state::AsyncProvider<std::vector<persistence::SnapshotRecord>> viewSnapshotsProvider{
    "viewSnapshotsProvider",
    [](state::Ref ref) -> QCoro::Task<std::vector<persistence::SnapshotRecord>> {
        ref.watch(snapshotVersionProvider);
        (void)ref.watch(viewAddressProvider);
        co_return std::vector<persistence::SnapshotRecord>{};
    },
    {.dependencies = state::dependsOn({&viewAddressProvider})}};

}  // namespace tambrel::systems
