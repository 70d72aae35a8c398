#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "core/state/state_container.h"
#include "systems/system_registry_entry.h"

namespace tambrel::systems {

// What the sync scopes, the store mutator, the history applier and the boot hydration need of
// graph persistence, in one place: the default goes to GraphPersistence; tests override the
// provider with recorders or slow writers.
struct GraphFileOps {
    // GraphPersistence.saveGraph: writes the store's graph file and index entry under the
    // address's write lock; fails when either write fails. A save of an address that is being
    // retired waits for the retirement, and one of a retired address goes to the address the
    // system moved to.
    std::function<QCoro::Task<void>(StoreRef store, WillowAddress address)> save;
    // After a system was moved to a freshly minted address (its key material was gone) and saved
    // there: takes the old address out of the graph index and renames its graph files aside, so
    // that the next start does not load the old copy again. Never deletes the bytes. Waits until
    // every save of the old address started before it has finished (file and index entry), so
    // that no save can put a file back at the old address or write into a renamed one.
    std::function<QCoro::Task<void>(WillowAddress from, WillowAddress to)> retireMoved;
};

[[nodiscard]] std::shared_ptr<const GraphFileOps> defaultGraphFileOps(state::Ref& ref);

extern const state::Provider<std::shared_ptr<const GraphFileOps>> graphFileOpsProvider;

}  // namespace tambrel::systems
