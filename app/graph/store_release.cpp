#include "graph/store_release.h"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tambrel::graph {

namespace {

// The deleter of every store made here. It lives in the store's control block, so that a holder
// can leave word for after the free (whenReleased) without anything kept beside the store.
class StoreReleaser {
public:
    StoreReleaser() : m_after(std::make_shared<After>()) {}

    void operator()(InMemoryGraphStore* store) const {
        const size_t records = store->nodeCount() + store->edgeCount();
        std::shared_ptr<After> after = m_after;
        if (records < kBackgroundReleaseRecords) {
            delete store;
            after->run(records);
            return;
        }
        try {
            std::thread([store, records, after = std::move(after)] {
                delete store;
                after->run(records);
            }).detach();
        } catch (...) {
            // No thread to be had: it goes here.
            delete store;
            m_after->run(records);
        }
    }

    void add(std::function<void(size_t)> done) const {
        const std::lock_guard lock(m_after->mutex);
        m_after->calls.push_back(std::move(done));
    }

private:
    struct After {
        std::mutex mutex;
        std::vector<std::function<void(size_t)>> calls;

        void run(size_t records) {
            std::vector<std::function<void(size_t)>> taken;
            {
                const std::lock_guard lock(mutex);
                taken.swap(calls);
            }
            for (const auto& call : taken) call(records);
        }
    };
    // Shared with the copies the control block may make of the deleter.
    std::shared_ptr<After> m_after;
};

}  // namespace

std::shared_ptr<InMemoryGraphStore> makeSystemStore() {
    return std::shared_ptr<InMemoryGraphStore>(new InMemoryGraphStore(), StoreReleaser());
}

bool whenReleased(const std::shared_ptr<InMemoryGraphStore>& store,
                  std::function<void(size_t records)> done) {
    const StoreReleaser* releaser = std::get_deleter<StoreReleaser>(store);
    if (releaser == nullptr) return false;
    releaser->add(std::move(done));
    return true;
}

}  // namespace tambrel::graph
