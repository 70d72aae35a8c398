#include "systems/store_memory_return.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "core/heap_return.h"
#include "graph/store_release.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/run_task.h"

namespace tambrel::systems {
namespace {

using namespace std::chrono_literals;
using tambrel::testing::drainEvents;
using tambrel::testing::waitIdleUntil;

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
    std::shared_ptr<HeapReturn> heap = std::make_shared<HeapReturn>([this] { ++returns; }, 100ms);
    state::Container root{{heapReturnProvider.overrideWithValue(heap)}};
    SystemRegistry& registry() { return *root.read(systemRegistryProvider); }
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
    ASSERT_TRUE(waitIdleUntil([&] { return returns.load() == 1; }));
    registry().remove(large);
    ASSERT_TRUE(waitIdleUntil([&] { return returns.load() == 2; }));
}

}  // namespace
}  // namespace tambrel::systems
