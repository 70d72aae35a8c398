/*
 * Exercises StoreTable on real InMemoryGraphStore objects: values are kept apart by table and by
 * store, end with their store, and stay behind when a store's contents are copied or assigned. The
 * tests share the two tables but make their own stores, so no value passes between them.
 */
#include "graph/drop_store_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"

namespace tambrel::drop {
namespace {

using graph::InMemoryGraphStore;

// The address of a table is its key within a store, so two tables never mix even on one store.
const StoreTable<std::string> kNames("names");
const StoreTable<std::shared_ptr<int>> kCounters("counters");

TEST(StoreTable, EachStoreHoldsItsOwnValueOfEachTable) {
    auto a = std::make_shared<InMemoryGraphStore>();
    auto b = std::make_shared<InMemoryGraphStore>();
    EXPECT_EQ(kNames.find(*a), nullptr);
    kNames.set(a, "a");
    // getOrCreate returns a reference to the held value, so this assignment changes what the store
    // keeps.
    kNames.getOrCreate(b) = "b";
    kCounters.set(a, std::make_shared<int>(7));

    ASSERT_NE(kNames.find(*a), nullptr);
    EXPECT_EQ(*kNames.find(*a), "a");
    EXPECT_EQ(*kNames.find(*b), "b");
    EXPECT_EQ(kCounters.find(*b), nullptr);
    EXPECT_EQ(**kCounters.find(*a), 7);

    kNames.set(a, "again");
    EXPECT_EQ(*kNames.find(*a), "again");
    kNames.erase(*a);
    EXPECT_EQ(kNames.find(*a), nullptr);
    EXPECT_NE(kCounters.find(*a), nullptr);  // other tables keep theirs
}

// The value is held by its store: it goes with the store, and a store made later never sees it.
TEST(StoreTable, EntriesGoWithTheirStore) {
    auto first = std::make_shared<InMemoryGraphStore>();
    auto value = std::make_shared<int>(7);
    std::weak_ptr<int> watched = value;
    // Moved in, so the store's entry holds the only strong reference and watched can tell when it
    // goes.
    kCounters.set(first, std::move(value));
    ASSERT_NE(kCounters.find(*first), nullptr);
    EXPECT_EQ(**kCounters.find(*first), 7);
    first.reset();
    EXPECT_TRUE(watched.expired());
    auto second = std::make_shared<InMemoryGraphStore>();
    EXPECT_EQ(kCounters.find(*second), nullptr);
    // The entry made here is a shared_ptr from T{}, which is null; the entry itself now exists.
    EXPECT_EQ(kCounters.getOrCreate(second), nullptr);
}

TEST(StoreTable, ValuesAreNotCopiedWithTheStoresContents) {
    auto store = std::make_shared<InMemoryGraphStore>();
    store->upsertNode(graph::GraphNode("m1", graph::NodeType::Member, Json::object()));
    kCounters.set(store, std::make_shared<int>(1));
    kNames.set(store, "kept");

    auto copy = std::make_shared<InMemoryGraphStore>(*store);
    EXPECT_EQ(copy->nodeCount(), 1u);
    EXPECT_EQ(kCounters.find(*copy), nullptr);

    // Assignment replaces the nodes but leaves the target's own side values in place.
    auto target = std::make_shared<InMemoryGraphStore>();
    kNames.set(target, "target's");
    *target = *store;
    EXPECT_EQ(target->nodeCount(), 1u);
    EXPECT_EQ(*kNames.find(*target), "target's");
    EXPECT_EQ(*kNames.find(*store), "kept");
}

}  // namespace
}  // namespace tambrel::drop
