#pragma once

// The last part every service pull shares: the freshly pulled store merged with the system it
// lands in, saved, and only then put in place.

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "import/store_merge.h"
#include "systems/sync_notifier.h"

namespace tambrel::services {

using systems::StoreRef;

// The member rule of one service over (container, live store, pulled store).
using PullMerge = std::function<QCoro::Task<importing::StoreMergeReport>(
    state::Container& container, StoreRef live, StoreRef pulled)>;

struct AppliedPull {
    // The store now in place: the live store with the pulled contents, or the pulled store when
    // no system was open.
    StoreRef store;
    // The system's address after the save.
    std::optional<systems::WillowAddress> address;
};

// With a system open in `scope` (which must be bound to its address, or the default scope):
// `merge` folds the live store into `pulled`; the result is saved under the system's address;
// edits the user made to the live store while the merge and the save ran are laid over it; then
// the live store takes the result as one undoable step (`undoLabel`) and is saved again when
// such edits came in; the cached copies of member and system avatars whose link changed are
// released. With no system open the pulled store is saved (a fresh address minted)
// and then becomes the active store. A failure before the swap leaves the live store, its file
// and the active store as they were.
//
// Throws importing::SystemNotImportableError for a read-only system, or for an address whose
// store is not loaded. Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<AppliedPull> applyPulledStore(state::Container& container,
                                                        systems::SyncScope scope, StoreRef pulled,
                                                        PullMerge merge, std::string undoLabel);

}  // namespace tambrel::services
