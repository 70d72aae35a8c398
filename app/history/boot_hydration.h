#pragma once

// Loading the device's systems at start-up. One entry point, hydrateDeviceSystems, runs the
// whole order (migrations, the stored settings, the primary system, the siblings in the
// background, the active store and the graph version); the app shell's boot hydration provider
// calls it first thing in its body.
//
//   inline const state::AsyncProvider<MemberView> importResultProvider{"importResultProvider",
//       [](state::Ref ref) -> QCoro::Task<MemberView> {
//           auto hydration = history::hydrateDeviceSystems(ref);  // watches the registry version
//           StoreRef primary = co_await std::move(hydration);
//           if (!primary || !ref.isAlive()) co_return MemberView{};
//           ... keychain boot pass, vault migration, avatar backfill, the member view ...
//       }};

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/in_memory_graph_store.h"
#include "history/load_time_passes.h"
#include "persistence/graph_persistence.h"
#include "systems/system_registry.h"

namespace tambrel {
class Clock;
}

namespace tambrel::history {

using persistence::GraphPersistence;
using systems::StoreRef;
using systems::SystemRegistry;
using systems::WillowAddress;

// What hydration uses of other subsystems. Every field may be left empty: the default applies.
struct HydrationHooks {
    // The device id stamped on atoms; empty: the device clock's node id (start-up installs the
    // clock with the device id before any system is loaded).
    std::function<std::string()> deviceId;
    // The time of atoms and registry entries; null: the system clock.
    const Clock* clock = nullptr;
    // The import subsystem's merge of members sharing a PluralKit UUID (answers how many were
    // merged); empty: the pass is skipped.
    std::function<QCoro::Task<int>(graph::InMemoryGraphStore&)> dedupeMembersByPkUuid;
    // Queues the front-event staleness check of a loaded store (front events subsystem), with
    // the device id and time the hydration stamps its atoms with; empty: nothing is queued.
    std::function<void(const StoreRef&, const std::string& deviceId, int64_t nowMs)>
        queueFrontEventStalenessCheck;
    // Runs in hydrateDeviceSystems after the older layouts are converted and before the stored
    // systems are looked at (the import subsystem removes a system whose import never finished);
    // empty: nothing runs.
    std::function<QCoro::Task<void>()> beforeListing;
};

// Loads one system: reads its graph file, runs the load-time passes, saves when one of the
// first seven changed it, and registers it, resolving identity collisions with systems already
// registered elsewhere. None when the address is registered already, has no readable file, or
// was refused (a copy of a registered system is merged into it instead).
[[nodiscard]] QCoro::Task<StoreRef> hydrateSystem(std::shared_ptr<GraphPersistence> persistence,
                                                  std::shared_ptr<SystemRegistry> registry,
                                                  WillowAddress address, HydrationHooks hooks = {});

// hydrateSystem for each address in turn; a failure is logged, recorded as a load failure, and
// the next address follows.
[[nodiscard]] QCoro::Task<void> hydrateDeferredSystems(
    std::shared_ptr<GraphPersistence> persistence, std::shared_ptr<SystemRegistry> registry,
    std::vector<WillowAddress> addresses, HydrationHooks hooks = {});

// The start-up order, run from a provider's build with that build's ref:
//  1. watches registryVersionProvider; when an active store is known already, answers it;
//  2. moves a root "graph.json" into its system folder, converts older documents (logging the
//     report when it did or failed anything), and answers none when nothing is stored;
//     then runs hooks.beforeListing;
//  3. reads the stored active address and cloud-sync settings once;
//  4. tries the stored systems, the last active one first and then newest graph file first,
//     until one loads (a failing one is recorded as a load failure and passed over); the rest
//     load one after another in the background;
//  5. unless the provider was rebuilt or disposed meanwhile: makes the primary the active store
//     and bumps the graph version.
// Answers the primary store, or none.
[[nodiscard]] QCoro::Task<StoreRef> hydrateDeviceSystems(state::Ref ref, HydrationHooks hooks = {});

// Writes every live system node back with a new random "tambrelSystemId".
void remintTambrelSystemIds(graph::InMemoryGraphStore& store);
// Blanks the target's "pkSystemId" and "spSystemId" that equal the reference's (trimmed, lower
// case) and gives each of its system nodes a new random "tambrelSystemId".
void unlinkSharedSystemIds(graph::InMemoryGraphStore& target,
                           const graph::InMemoryGraphStore& reference);
// Writes into `target` every record of `source` that it lacks or holds differently; answers
// whether the target changed.
bool absorbStore(graph::InMemoryGraphStore& target, const graph::InMemoryGraphStore& source);
// Merges a copy of a registered system into it (keeping the registered system's own id);
// answers whether the registered store changed.
[[nodiscard]] QCoro::Task<bool> mergeCopyIntoRegistered(StoreRef incoming, StoreRef registered,
                                                        HydrationHooks hooks = {});

}  // namespace tambrel::history
