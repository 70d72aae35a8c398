#include "systems/store_memory_return.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/heap_return.h"
#include "graph/store_release.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::systems {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::waitUntil;

std::shared_ptr<graph::InMemoryGraphStore> storeOf(size_t records) {
    auto store = graph::makeSystemStore();
    for (size_t i = 0; i < records; ++i) {
        store->putNodeOp(graph::GraphNode("m_" + std::to_string(i), graph::NodeType::Member));
    }
    return store;
}

SystemRegistryEntry entryOf(const WillowAddress& a) {
    SystemRegistryEntry e;
    e.address = a;
    return e;
}

class StoreMemoryReturnTest : public ::testing::Test {
protected:
    std::atomic<int> returns{0};
    tambrel::testing::FakeClock clock;
    std::shared_ptr<HeapReturn> heap = std::make_shared<HeapReturn>(
        [this] { ++returns; }, clock, HeapReturn::kQuietWindow, [] { return int64_t{0}; });
    state::Container root{{heapReturnProvider.overrideWithValue(heap)}};
    SystemRegistry& registry() { return *root.read(systemRegistryProvider); }

    // Memory due once the store is freed, then a quiet window: the return that follows.
    [[nodiscard]] bool returnedAfterAWindow(int count) {
        if (!waitUntil([&] { return heap->due(); })) return false;
        clock.advance(HeapReturn::kQuietWindow.count());
        return waitUntil([&] { return returns.load() == count; });
    }
};

// A large system that is let go (removed, or replaced by another store) gives its memory back
// once its store is freed; a small one is not worth a walk of the heaps.
TEST_F(StoreMemoryReturnTest, ALargeSystemLetGoGivesItsMemoryBack) {
    const WillowAddress small = testing::address(0x10);
    const WillowAddress large = testing::address(0x20);
    // Registered before and after the return starts: both are followed.
    registry().load(small, storeOf(3), entryOf(small));
    (void)root.read(storeMemoryReturnProvider);
    registry().load(large, storeOf(graph::kBackgroundReleaseRecords), entryOf(large));

    registry().remove(small);
    drainEvents();
    EXPECT_FALSE(heap->due());
    EXPECT_EQ(returns.load(), 0);

    // Replaced: the old store goes, the new one is followed in its turn.
    registry().replaceStore(large, storeOf(graph::kBackgroundReleaseRecords), entryOf(large));
    ASSERT_TRUE(returnedAfterAWindow(1));
    registry().remove(large);
    ASSERT_TRUE(returnedAfterAWindow(2));
}

}  // namespace
}  // namespace tambrel::systems
