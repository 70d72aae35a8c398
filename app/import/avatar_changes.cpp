/*
 * Compares the avatar links of a store with those of the store replacing it, and has the image
 * cache forget the pictures of links that changed. The old links are copied into a map by node id
 * first, so the comparison needs only that map and the new store. Saving a replaced store runs
 * this step first and then writes the new store, whatever became of the pictures.
 */
#include "import/avatar_changes.h"

#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "images/remote_image_cache.h"
#include "import/import_values.h"

namespace tambrel::importing {

using graph::GraphNode;
using graph::NodeType;

std::map<std::string, std::string> collectAvatarUrls(const graph::InMemoryGraphStore& store) {
    std::map<std::string, std::string> urls;
    for (NodeType type : {NodeType::Member, NodeType::System}) {
        store.forEachNodeOfType(type, [&](const GraphNode& n) {
            std::string url = textOr(n.properties.json(), "avatarUrl");
            // `emplace` keeps the first entry, so if a member and a system node shared an id, the
            // member's link would stay.
            if (!url.empty()) urls.emplace(n.id, std::move(url));
        });
    }
    return urls;
}

QCoro::Task<void> forgetChangedAvatarImages(std::map<std::string, std::string> recorded,
                                            std::shared_ptr<graph::InMemoryGraphStore> store,
                                            std::shared_ptr<images::RemoteImageCache> cache,
                                            bool skipWhenEmpty) {
    if (skipWhenEmpty && recorded.empty()) co_return;
    if (!cache || !store) co_return;
    // The links are gathered first and forgotten afterwards, so the walk over the store is
    // finished before the task first waits.
    std::vector<std::string> stale;
    for (NodeType type : {NodeType::Member, NodeType::System}) {
        store->forEachNodeOfType(type, [&](const GraphNode& n) {
            const auto it = recorded.find(n.id);
            // Only nodes of the new store are visited: the picture of a member that is gone from
            // it stays cached.
            if (it == recorded.end() || it->second.empty()) return;
            if (it->second != textOr(n.properties.json(), "avatarUrl")) stale.push_back(it->second);
        });
    }
    for (std::string& url : stale) co_await cache->forget(std::move(url));
}

QCoro::Task<void> saveReplacedStore(systems::SyncScope scope,
                                    std::shared_ptr<graph::InMemoryGraphStore> newStore,
                                    std::shared_ptr<graph::InMemoryGraphStore> oldStore) {
    if (oldStore) {
        // A stale picture only takes room: failing to let it go never holds back the save.
        try {
            auto forgetting = forgetChangedAvatarImages(
                collectAvatarUrls(*oldStore), newStore,
                scope.ref().read(images::avatarCacheManagerProvider), true);
            co_await std::move(forgetting);
        } catch (...) {
            log("SyncNotifier",
                "stale avatar copies not released: " + errorMessage(std::current_exception()));
        }
    }
    // This frame goes only once the caller has resumed: held here, the old store would keep the
    // caller from handing a large one to a worker to free.
    oldStore.reset();
    // Outside the `try`, so a failed save is not swallowed like a failed release of pictures.
    auto saving = scope.saveStore(std::move(newStore), scope.address(), true);
    co_await std::move(saving);
}

}  // namespace tambrel::importing
