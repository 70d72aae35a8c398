#include "willow_store/entry_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "willow_store/store_test_util.h"

namespace tambrel::willow_store {
namespace {

using testing::bare;
using testing::id;

std::vector<std::vector<std::string>> paths(const std::vector<StoredEntry>& entries) {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : entries) out.push_back(e.path.components());
    return out;
}

TEST(EntryIndexTest, IndexKeyLayout) {
    const std::string key = build_index_key(id(1), id(2), StorePath({"ab", ""}));
    ASSERT_EQ(key.size(), 64u + 2 + 2 + 2);
    EXPECT_EQ(base::to_hex(base::as_bytes(key.substr(64))),
              "00026162"
              "0000");
    EXPECT_EQ(build_index_key(id(1), id(2), StorePath()).size(), 64u);
}

struct OrderCase {
    const char* name;
    StoredEntry stored;
    StoredEntry incoming;
    PutOutcome outcome;
};

class NewerThanAtOneKeyTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NewerThanAtOneKeyTest, KeepsTheNewer) {
    const OrderCase& c = GetParam();
    EntryIndex index;
    ASSERT_EQ(index.insert(c.stored), PutOutcome::Stored);
    EXPECT_EQ(index.decide(c.incoming), c.outcome);
    EXPECT_EQ(index.insert(c.incoming), c.outcome);
    const auto held = index.lookup(id(1), id(1), StorePath({"a"}));
    ASSERT_TRUE(held.has_value());
    const StoredEntry& expected = c.outcome == PutOutcome::Stored ? c.incoming : c.stored;
    EXPECT_EQ(testing::describe(*held), testing::describe(expected));
    EXPECT_EQ(index.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewerThanAtOneKeyTest,
    ::testing::Values(OrderCase{"Identical", bare(1, 1, {"a"}, 5, 9, 10),
                                bare(1, 1, {"a"}, 5, 9, 10), PutOutcome::Obsolete},
                      OrderCase{"OlderTimestamp", bare(1, 1, {"a"}, 5, 9, 10),
                                bare(1, 1, {"a"}, 4, 200, 99), PutOutcome::Obsolete},
                      OrderCase{"NewerTimestamp", bare(1, 1, {"a"}, 5, 9, 10),
                                bare(1, 1, {"a"}, 6, 0, 0), PutOutcome::Stored},
                      OrderCase{"GreaterDigest", bare(1, 1, {"a"}, 5, 9, 10),
                                bare(1, 1, {"a"}, 5, 10, 0), PutOutcome::Stored},
                      OrderCase{"SmallerDigest", bare(1, 1, {"a"}, 5, 9, 10),
                                bare(1, 1, {"a"}, 5, 8, 99), PutOutcome::Obsolete},
                      OrderCase{"GreaterLength", bare(1, 1, {"a"}, 5, 9, 10),
                                bare(1, 1, {"a"}, 5, 9, 11), PutOutcome::Stored},
                      OrderCase{"SmallerLength", bare(1, 1, {"a"}, 5, 9, 10),
                                bare(1, 1, {"a"}, 5, 9, 9), PutOutcome::Obsolete}),
    [](const ::testing::TestParamInfo<OrderCase>& p) { return p.param.name; });

TEST(EntryIndexTest, TheSameEntryBringingItsPayloadReplacesOneWithout) {
    EntryIndex index;
    StoredEntry without = testing::entry(1, 1, {"a"}, 5, "abc");
    without.payload.reset();
    ASSERT_EQ(index.insert(without), PutOutcome::Stored);
    EXPECT_EQ(index.insert(without), PutOutcome::Obsolete);
    EXPECT_EQ(index.insert(testing::entry(1, 1, {"a"}, 5, "abc")), PutOutcome::Stored);
    auto held = index.lookup(id(1), id(1), StorePath({"a"}));
    ASSERT_TRUE(held && held->payload);
    EXPECT_EQ(base::to_string(*held->payload), "abc");
    // Once held, the payload is not replaced by an equal entry.
    EXPECT_EQ(index.insert(testing::entry(1, 1, {"a"}, 5, "abc")), PutOutcome::Obsolete);
}

TEST(EntryIndexTest, NewerPrefixBlocksAnExtension) {
    EntryIndex index;
    ASSERT_EQ(index.insert(bare(1, 1, {"a"}, 10, 1, 1)), PutOutcome::Stored);
    EXPECT_EQ(index.insert(bare(1, 1, {"a", "b"}, 9, 1, 1)), PutOutcome::Obsolete);
    // Equal in the newer-than fields does not block.
    EXPECT_EQ(index.insert(bare(1, 1, {"a", "b"}, 10, 1, 1)), PutOutcome::Stored);
    EXPECT_EQ(index.size(), 2u);
}

TEST(EntryIndexTest, NewEntryPrunesOlderExtensionsOnly) {
    EntryIndex index;
    ASSERT_EQ(index.insert(bare(1, 1, {"a", "b"}, 1, 1, 1)), PutOutcome::Stored);
    ASSERT_EQ(index.insert(bare(1, 1, {"a", "b", "c"}, 2, 1, 1)), PutOutcome::Stored);
    ASSERT_EQ(index.insert(bare(1, 1, {"a", "x"}, 9, 1, 1)), PutOutcome::Stored);
    ASSERT_EQ(index.insert(bare(1, 1, {"ab"}, 1, 1, 1)), PutOutcome::Stored);
    ASSERT_EQ(index.insert(bare(1, 1, {"a"}, 5, 1, 1)), PutOutcome::Stored);
    EXPECT_THAT(paths(index.all()), ::testing::ElementsAre(std::vector<std::string>{"a"},
                                                           std::vector<std::string>{"a", "x"},
                                                           std::vector<std::string>{"ab"}));
    EXPECT_FALSE(index.lookup(id(1), id(1), StorePath({"a", "b"})).has_value());
}

TEST(EntryIndexTest, EmptyPathPrunesTheSubspaceAndNothingElse) {
    EntryIndex index;
    ASSERT_EQ(index.insert(bare(1, 1, {"a"}, 1, 1, 1)), PutOutcome::Stored);
    ASSERT_EQ(index.insert(bare(1, 1, {"b", "c"}, 2, 1, 1)), PutOutcome::Stored);
    ASSERT_EQ(index.insert(bare(1, 2, {"a"}, 1, 1, 1)), PutOutcome::Stored);
    ASSERT_EQ(index.insert(bare(2, 1, {"a"}, 1, 1, 1)), PutOutcome::Stored);
    ASSERT_EQ(index.insert(bare(1, 1, {}, 3, 1, 1)), PutOutcome::Stored);
    EXPECT_EQ(index.collect_range(build_index_key(id(1), id(1), StorePath())).size(), 1u);
    EXPECT_EQ(index.size(), 3u);
}

TEST(EntryIndexTest, ListingOrder) {
    EntryIndex index;
    for (auto path : std::vector<std::vector<std::string>>{{"aa"}, {"b"}, {"a", "b"}, {"a"}}) {
        ASSERT_EQ(index.insert(bare(1, 1, path, 1, 1, 1)), PutOutcome::Stored);
    }
    const std::string ns(reinterpret_cast<const char*>(id(1).data()), 32);
    EXPECT_THAT(
        paths(index.collect_range(ns)),
        ::testing::ElementsAre(std::vector<std::string>{"a"}, std::vector<std::string>{"a", "b"},
                               std::vector<std::string>{"b"}, std::vector<std::string>{"aa"}));
    const std::string empty(reinterpret_cast<const char*>(id(7).data()), 32);
    EXPECT_TRUE(index.collect_range(empty).empty());
}

TEST(EntryIndexTest, CopiesShareThePayloadAndOutliveReplacement) {
    EntryIndex index;
    ASSERT_EQ(index.insert(testing::entry(1, 1, {"a"}, 1, "first")), PutOutcome::Stored);
    const auto copy = index.lookup(id(1), id(1), StorePath({"a"}));
    ASSERT_TRUE(copy && copy->payload);
    ASSERT_EQ(index.insert(testing::entry(1, 1, {"a"}, 2, "second")), PutOutcome::Stored);
    EXPECT_EQ(base::to_string(*copy->payload), "first");
}

}  // namespace
}  // namespace tambrel::willow_store
