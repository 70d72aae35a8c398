/*
 * Checks that firstSystemNode looks among live nodes only and takes the first in store order, and
 * that systemNodeProvider answers none until a store is viewed and then gives that store's node.
 */
#include "members/system_node_provider.h"

#include <gtest/gtest.h>

#include "graph/graph_test_util.h"
#include "history/history_test_support.h"

namespace tambrel::members {
namespace {

using graph::NodeType;
using graph::testing::node;

TEST(SystemNode, FirstLiveSystemNodeInStoreOrder) {
    graph::InMemoryGraphStore store;
    EXPECT_EQ(firstSystemNode(store), std::nullopt);
    store.upsertNode(node("m", NodeType::Member));
    // Stored but tombstoned, so the answer must stay none.
    store.upsertNode(node("gone", NodeType::System, R"({"__tombstone":true})"));
    EXPECT_EQ(firstSystemNode(store), std::nullopt);
    store.upsertNode(node("s1", NodeType::System));
    store.upsertNode(node("s2", NodeType::System));
    ASSERT_TRUE(firstSystemNode(store).has_value());
    EXPECT_EQ(firstSystemNode(store)->id, "s1");
}

class SystemNodeProviderTest : public history::testing::HistoryFixture {};

TEST_F(SystemNodeProviderTest, FollowsTheViewedStore) {
    // Read before anything is loaded, so the later read passes only if the provider computes
    // again.
    EXPECT_EQ(container->read(systemNodeProvider), std::nullopt);
    load(history::testing::address(0x10), systems::testing::storeWith(R"({"username":"A"})"));
    registry().setActive(history::testing::address(0x10));
    const auto found = container->read(systemNodeProvider);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, "sys");
}

}  // namespace
}  // namespace tambrel::members
