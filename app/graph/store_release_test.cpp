#include "graph/store_release.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

namespace tambrel::graph {
namespace {

// Which thread a store was freed on: a value kept beside it tells it as it goes.
struct FreedProbe {
    std::promise<std::thread::id> freedOn;
    std::future<std::thread::id> freed = freedOn.get_future();

    void attachTo(InMemoryGraphStore& store) {
        store.sideValues().put(this, std::shared_ptr<void>(new int(0), [this](void* value) {
                                   delete static_cast<int*>(value);
                                   freedOn.set_value(std::this_thread::get_id());
                               }));
    }
};

void fillTo(InMemoryGraphStore& store, size_t records) {
    for (size_t i = store.nodeCount(); i < records; ++i) {
        store.putNodeOp(GraphNode("m_" + std::to_string(i), NodeType::Member));
    }
}

// The last holder of a large system's store does not wait for its records to be freed: they go
// on another thread. A small store goes at once, on the thread that lets it go.
TEST(StoreReleaseTest, ALargeStoreIsFreedOffTheThreadThatLetsItGo) {
    const struct Case {
        const char* name;
        size_t records;
        bool offThread;
    } cases[] = {
        {"large", kBackgroundReleaseRecords, true},
        {"small", kBackgroundReleaseRecords - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreedProbe probe;
        std::shared_ptr<InMemoryGraphStore> store = makeSystemStore();
        probe.attachTo(*store);
        fillTo(*store, c.records);
        ASSERT_EQ(store->nodeCount(), c.records);
        store.reset();
        EXPECT_EQ(probe.freed.get() != std::this_thread::get_id(), c.offThread);
    }
}

}  // namespace
}  // namespace tambrel::graph
