#include "graph/store_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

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

// Word left for after the free runs once the records are gone, with their count, on the thread
// that freed them; a store made elsewhere takes none.
TEST(StoreReleaseTest, WordLeftForAfterTheFreeRunsOnceTheRecordsAreGone) {
    for (const size_t records : {size_t{3}, kBackgroundReleaseRecords}) {
        SCOPED_TRACE(records);
        FreedProbe probe;
        std::shared_ptr<InMemoryGraphStore> store = makeSystemStore();
        probe.attachTo(*store);
        fillTo(*store, records);
        std::promise<std::pair<size_t, std::thread::id>> after;
        std::atomic<int> calls{0};
        ASSERT_TRUE(whenReleased(store, [&](size_t count) {
            // The store's side values went with it before this runs.
            EXPECT_EQ(probe.freed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
            if (calls++ == 0) after.set_value({count, std::this_thread::get_id()});
        }));
        std::future<std::pair<size_t, std::thread::id>> ran = after.get_future();
        store.reset();
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto [count, thread] = ran.get();
        EXPECT_EQ(count, records);
        EXPECT_EQ(thread, probe.freed.get());
        EXPECT_EQ(calls.load(), 1);
    }
    auto plain = std::make_shared<InMemoryGraphStore>();
    EXPECT_FALSE(whenReleased(plain, [](size_t) { ADD_FAILURE() << "a plain store took word"; }));
}

}  // namespace
}  // namespace tambrel::graph
