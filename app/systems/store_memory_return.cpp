/*
 * Follows the registry's stores and sends the heap return's notice when a large one is released.
 * The provider first follows the stores already loaded, then a registry listener calls follow
 * again on changes, and the set of followed stores keeps one store from getting the callback
 * twice.
 */
#include "systems/store_memory_return.h"

#include <functional>
#include <set>

#include "core/heap_return.h"
#include "graph/store_release.h"
#include "systems/system_session.h"

namespace tambrel::systems {

// The stores already given the notice, held weakly so that none is kept alive here. UI thread.
class StoreMemoryReturn {
public:
    explicit StoreMemoryReturn(std::function<void()> notice) : m_notice(std::move(notice)) {}

    void follow(const SystemRegistry& registry) {
        std::erase_if(m_followed, [](const auto& store) { return store.expired(); });
        for (const auto& [address, store] : registry.stores()) {
            if (!store || m_followed.contains(store)) continue;
            m_followed.insert(store);
            // A small store's few blocks are not worth a walk of every heap.
            (void)graph::whenReleased(store, [notice = m_notice](size_t records) {
                // The callback has its own copy of the notice, so it does not need the follower to
                // be alive. Exactly kBackgroundReleaseRecords records already count as large.
                if (records >= graph::kBackgroundReleaseRecords) notice();
            });
        }
    }

private:
    std::function<void()> m_notice;
    // Ordering by owner keeps an entry's place stable after its store expires, and lets follow
    // look up a shared_ptr directly.
    std::set<std::weak_ptr<graph::InMemoryGraphStore>, std::owner_less<>> m_followed;
};

const state::Provider<std::shared_ptr<StoreMemoryReturn>> storeMemoryReturnProvider{
    "storeMemoryReturnProvider", [](state::Ref& ref) {
        const std::shared_ptr<SystemRegistry> registry = ref.read(systemRegistryProvider);
        auto follower =
            std::make_shared<StoreMemoryReturn>(ref.read(heapReturnProvider)->releaseNotice());
        follower->follow(*registry);
        // The listener lives in the registry, so a strong handle to the registry here would keep
        // it alive in a circle.
        const SystemRegistry::ListenerId id =
            registry->addListener([weak = std::weak_ptr<StoreMemoryReturn>(follower),
                                   registryWeak = std::weak_ptr<SystemRegistry>(registry)] {
                const auto f = weak.lock();
                const auto r = registryWeak.lock();
                if (f && r) f->follow(*r);
            });
        ref.onDispose([registryWeak = std::weak_ptr<SystemRegistry>(registry), id] {
            if (const auto r = registryWeak.lock()) r->removeListener(id);
        });
        return follower;
    }};

}  // namespace tambrel::systems
