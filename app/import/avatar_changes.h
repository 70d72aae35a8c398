#pragma once

// The cached pictures of avatar links a store replacement changed. A picture is cached under its
// link; once a member's or the system's link changes, the copy of the old link would only take
// room and, were the link used again, show a face from before. Every path that puts a new store
// in place of a system's store forgets those copies.

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <string>

#include "graph/in_memory_graph_store.h"
#include "systems/sync_notifier.h"

namespace tambrel::images {
class RemoteImageCache;
}

namespace tambrel::importing {

// The map node id -> "avatarUrl" of a store's members, then its system nodes; non-empty only.
[[nodiscard]] std::map<std::string, std::string> collectAvatarUrls(
    const graph::InMemoryGraphStore& store);

// With `skipWhenEmpty` and nothing recorded: nothing. Otherwise the cache forgets each recorded
// URL whose member or system node in `store` now has another avatar URL (none counts as empty).
// Nodes `recorded` does not name are left alone.
[[nodiscard]] QCoro::Task<void> forgetChangedAvatarImages(
    std::map<std::string, std::string> recorded, std::shared_ptr<graph::InMemoryGraphStore> store,
    std::shared_ptr<images::RemoteImageCache> cache, bool skipWhenEmpty);

// Saves `newStore`, which takes the place of `oldStore` (may be none), under the scope's address
// at once; first the avatar cache (avatarCacheManagerProvider of the scope's container) forgets
// the pictures of the links that changed between the two (a failure there is logged). A save
// failure reaches the caller.
//
// Requires: UI thread; the scope's container outlives the task.
[[nodiscard]] QCoro::Task<void> saveReplacedStore(
    systems::SyncScope scope, std::shared_ptr<graph::InMemoryGraphStore> newStore,
    std::shared_ptr<graph::InMemoryGraphStore> oldStore);

}  // namespace tambrel::importing
