#include "willow_store/entry_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "willow_store/store_test_util.h"

namespace tambrel::willow_store {
namespace {

using testing::bare;
using testing::build_index_key;
using testing::build_path_order_key;
using testing::id;

std::vector<std::vector<std::string>> paths(const std::vector<StoredEntry>& entries) {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : entries) out.push_back(e.path.components());
    return out;
}

// The flat buffer gives back exactly the components it was made from, boundaries included.
TEST(StorePathTest, HoldsItsComponentsAndTheirBoundaries) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"", ""},
        {"a", "", "bc"},
        {std::string("\0x\0", 3), "\xFF\x80"},
        {std::string(kMaxPathComponentLength, 'x'), "y"},
    };
    for (const auto& components : cases) {
        const StorePath path(components);
        SCOPED_TRACE(::testing::PrintToString(components));
        ASSERT_EQ(path.size(), components.size());
        EXPECT_EQ(path.empty(), components.empty());
        uint64_t total = 0;
        for (size_t i = 0; i < components.size(); ++i) {
            EXPECT_EQ(path[i], components[i]);
            total += components[i].size();
        }
        EXPECT_EQ(path.total_length(), total);
        EXPECT_EQ(path.components(), components);
        std::vector<std::string> iterated;
        for (const std::string_view c : path) iterated.emplace_back(c);
        EXPECT_EQ(iterated, components);
        EXPECT_EQ(path, StorePath(components));
        EXPECT_TRUE(path.within_limits());
        // From views as from strings.
        const std::vector<std::string_view> views(components.begin(), components.end());
        EXPECT_EQ(StorePath(std::span<const std::string_view>(views)), path);
    }
}

TEST(StorePathTest, ComparesComponentsNotTheirJoinedBytes) {
    struct Case {
        std::vector<std::string> a;
        std::vector<std::string> b;
        bool equal;
        bool aIsPrefix;
    };
    const Case cases[] = {
        {{"ab"}, {"a", "b"}, false, false},
        {{"a", ""}, {"a"}, false, false},
        {{"a"}, {"a", ""}, false, true},
        {{}, {"a"}, false, true},
        {{}, {}, true, true},
        {{"a", "bc"}, {"a", "bc", "d"}, false, true},
        {{"a", "b"}, {"a", "bc"}, false, false},
        {{"", "b"}, {"", "b"}, true, true},
    };
    for (const Case& c : cases) {
        const StorePath a(c.a);
        const StorePath b(c.b);
        SCOPED_TRACE(::testing::PrintToString(c.a) + " " + ::testing::PrintToString(c.b));
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(a.is_prefix_of(b), c.aIsPrefix);
        EXPECT_TRUE(a.is_prefix_of(a));
    }
}

TEST(StorePathTest, LimitsAtTheirBoundaries) {
    EXPECT_TRUE(StorePath(std::vector<std::string>(kMaxPathComponents, "")).within_limits());
    EXPECT_FALSE(StorePath(std::vector<std::string>(kMaxPathComponents + 1, "")).within_limits());
    EXPECT_TRUE(StorePath({"a", std::string(kMaxPathComponentLength, 'x')}).within_limits());
    EXPECT_FALSE(
        StorePath({"a", std::string(kMaxPathComponentLength + 1, 'x'), "b"}).within_limits());
    // Every component at its longest is the longest path in all.
    EXPECT_TRUE(StorePath(std::vector<std::string>(kMaxPathComponents,
                                                   std::string(kMaxPathComponentLength, 'x')))
                    .within_limits());
}

// A path that reads its leading components from another's buffer, directly or through a chain
// of such paths, reads, compares and measures as the flat path of the same components, and
// outlives the paths it reads from.
TEST(StorePathTest, SharedPrefixReadsAsItsFlatPath) {
    const std::string longA(40, 'a');
    const std::string longB(300, 'b');
    struct Case {
        const char* name;
        std::vector<std::string> holder;
        size_t count;
        std::vector<std::string> path;
    };
    const Case cases[] = {
        {"one of two", {longA, "x"}, 1, {longA, "y"}},
        {"two of three", {longA, longB, "x"}, 2, {longA, longB, "y", ""}},
        {"the whole path", {longA, longB, "x"}, 2, {longA, longB}},
        {"the whole holder", {longA, longB}, 2, {longA, longB, "z"}},
        {"empty components", {"", longA, ""}, 3, {"", longA, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<StorePath> holder(std::in_place, c.holder);
        const StorePath flat(c.path);
        StorePath shared = StorePath::sharing_prefix(*holder, c.count, flat);
        // A path shared from the shared one reads through it to the first holder's buffer.
        StorePath second = StorePath::sharing_prefix(shared, c.count, StorePath(c.path));
        holder.reset();
        for (const StorePath* path : {&shared, &second}) {
            EXPECT_TRUE(path->shares_prefix());
            EXPECT_EQ(*path, flat);
            EXPECT_EQ(flat, *path);
            EXPECT_EQ(path->components(), c.path);
            EXPECT_EQ(path->total_length(), flat.total_length());
            EXPECT_TRUE(path->within_limits());
            EXPECT_TRUE(path->is_prefix_of(flat));
            EXPECT_EQ(path->common_components(flat), c.path.size());
        }
        EXPECT_EQ(shared.known_common(second), c.count);
        EXPECT_EQ(shared.common_components(second), c.path.size());
        // A path of the same prefix and another tail compares by its own components.
        std::vector<std::string> otherTail = c.path;
        otherTail.push_back("tail");
        const StorePath longer = StorePath::sharing_prefix(second, c.count, StorePath(otherTail));
        EXPECT_TRUE(shared.is_prefix_of(longer));
        EXPECT_FALSE(longer.is_prefix_of(shared));
        EXPECT_FALSE(longer == shared);
        EXPECT_EQ(longer.common_components(shared), c.path.size());
    }
}

TEST(StorePathTest, KnownCommonCountsOnlyWhatOneBufferHolds) {
    const std::string item(64, 'i');
    const StorePath first({"n", item, "__type"});
    const StorePath name = StorePath::sharing_prefix(first, 2, StorePath({"n", item, "name"}));
    const StorePath colour =
        StorePath::sharing_prefix(name, 2, StorePath({"n", item, "colour", "x"}));
    EXPECT_EQ(name.known_common(colour), 2u);
    EXPECT_EQ(colour.known_common(first), 2u);
    EXPECT_EQ(first.known_common(first), 3u);
    // Equal components in buffers of their own are not known without reading them.
    EXPECT_EQ(first.known_common(StorePath({"n", item, "__type"})), 0u);
    EXPECT_EQ(first.common_components(StorePath({"n", item, "__type"})), 3u);
    EXPECT_EQ(name.common_components(StorePath({"n", item})), 2u);
    EXPECT_EQ(StorePath().known_common(first), 0u);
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

// A batch entered at once answers and keeps what the same entries inserted one at a time do,
// also where later entries of the batch replace, prune or lose to earlier ones.
TEST(EntryIndexTest, InsertAllEqualsInsertingOneByOne) {
    struct Case {
        const char* name;
        std::vector<StoredEntry> entries;
    };
    const Case cases[] = {
        {"none", {}},
        {"one", {bare(1, 1, {"a"}, 1, 1, 1)}},
        {"one place twice, newer last", {bare(1, 1, {"a"}, 1, 1, 1), bare(1, 1, {"a"}, 2, 1, 1)}},
        {"one place twice, older last", {bare(1, 1, {"a"}, 2, 1, 1), bare(1, 1, {"a"}, 1, 1, 1)}},
        {"a newer prefix after its extensions",
         {bare(1, 1, {"a", "b"}, 1, 1, 1), bare(1, 1, {"a", "c"}, 9, 1, 1),
          bare(1, 1, {"a"}, 5, 1, 1)}},
        {"an older extension after its prefix",
         {bare(1, 1, {"a"}, 5, 1, 1), bare(1, 1, {"a", "b"}, 4, 1, 1),
          bare(1, 2, {"a", "b"}, 4, 1, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryIndex one;
        ASSERT_EQ(one.insert(bare(1, 1, {"a", "z"}, 3, 1, 1)), PutOutcome::Stored);
        EntryIndex all;
        ASSERT_EQ(all.insert(bare(1, 1, {"a", "z"}, 3, 1, 1)), PutOutcome::Stored);
        std::vector<PutOutcome> expected;
        for (const StoredEntry& e : c.entries) expected.push_back(one.insert(e));
        EXPECT_EQ(all.insert_all(c.entries), expected);
        EXPECT_EQ(paths(all.all()), paths(one.all()));
        EXPECT_EQ(all.generation(), one.generation());
    }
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

// Path order of two component lists: bytewise, component by component, a path before its
// extensions (what a path range means).
bool path_less(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

bool in_path_range(const willow::PathRange& range, const std::vector<std::string>& path) {
    if (const auto* prefix = std::get_if<willow::PathRangePrefix>(&range)) {
        const auto& p = prefix->prefix.components();
        return p.size() <= path.size() && std::equal(p.begin(), p.end(), path.begin());
    }
    if (const auto* between = std::get_if<willow::PathRangeBetween>(&range)) {
        return !path_less(path, between->start.components().toVector()) &&
               path_less(path, between->end.components().toVector());
    }
    return true;
}

TEST(EntryIndexTest, PathOrderKeysCompareAsPaths) {
    // Components with zero bytes, empty ones and prefixes of one another, in path order.
    const std::vector<std::vector<std::string>> ordered = {{},
                                                           {""},
                                                           {"", ""},
                                                           {std::string("\0", 1)},
                                                           {std::string("\0\0", 2)},
                                                           {std::string("\0\x01", 2)},
                                                           {"a"},
                                                           {"a", ""},
                                                           {"a", "b"},
                                                           {std::string("a\0", 2)},
                                                           {"aa"},
                                                           {"b"},
                                                           {"\xC3\xA9"}};
    for (size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_LT(build_path_order_key(id(1), id(2), ordered[i]),
                  build_path_order_key(id(1), id(2), ordered[i + 1]))
            << i;
    }
}

// The index orders its entries by their keys without holding them: listings follow
// build_index_key, path ranges build_path_order_key, and a listing by any prefix of a key (cut
// inside an id, a length or a component) gives exactly the entries whose keys start with it.
// Components hold the bytes that the keys treat apart (0x00, 0x01, 0xFF) and lengths on both
// sides of 256, where the high byte of a length moves. A newer entry then prunes exactly the
// extensions of its path in its subspace.
TEST(EntryIndexTest, OrdersAndPrefixesFollowTheKeys) {
    const std::vector<std::string> alphabet = {"",
                                               std::string("\0", 1),
                                               std::string("\0\xFF", 2),
                                               "\x01",
                                               "\xFF",
                                               "a",
                                               std::string("a\0", 2),
                                               std::string(255, 'b'),
                                               std::string(256, 'a'),
                                               std::string(257, '\0')};
    std::mt19937 rng(67);
    auto randomPath = [&] {
        std::vector<std::string> path(rng() % 4);
        for (auto& c : path) c = alphabet[rng() % alphabet.size()];
        return path;
    };
    auto subspaceId = [](uint8_t tag) {
        Id32 out = id(1);
        out[31] = tag;
        return out;
    };
    EntryIndex index;
    std::map<std::string, std::string> byKey;  // index key -> entry
    for (int i = 0; i < 600; ++i) {
        // Equal entries but for their places: none is newer than another, so none prunes.
        StoredEntry e = bare(1, 1, randomPath(), 1, 1, 1);
        e.subspace_id = subspaceId(std::array<uint8_t, 3>{0x00, 0x01, 0xFF}[rng() % 3]);
        const std::string key = build_index_key(e.namespace_id, e.subspace_id, e.path);
        const PutOutcome expected = byKey.count(key) ? PutOutcome::Obsolete : PutOutcome::Stored;
        ASSERT_EQ(index.insert(e), expected) << i;
        byKey.emplace(key, testing::describe(e));
    }
    const std::vector<StoredEntry> all = index.all();
    ASSERT_EQ(all.size(), byKey.size());
    std::vector<std::string> expectedOrder;
    for (const auto& [key, described] : byKey) expectedOrder.push_back(described);
    EXPECT_EQ(testing::describe_all(all), expectedOrder);

    const std::string ns(reinterpret_cast<const char*>(id(1).data()), 32);
    for (const uint8_t tag : {0x00, 0x01, 0xFF}) {
        const Id32 ss = subspaceId(tag);
        std::vector<std::pair<std::string, std::string>> inPathOrder;
        for (const StoredEntry& e : all) {
            if (e.subspace_id != ss) continue;
            inPathOrder.emplace_back(build_path_order_key(id(1), ss, e.path.components()),
                                     testing::describe(e));
        }
        std::sort(inPathOrder.begin(), inPathOrder.end());
        std::vector<std::string> expected;
        for (const auto& [key, described] : inPathOrder) expected.push_back(described);
        std::vector<std::string> visited;
        (void)index.visit_path_range(
            ns + std::string(reinterpret_cast<const char*>(ss.data()), 32),
            willow::PathRangePrefix{willow::WillowPath::create({}).value()},
            [&](const StoredEntry& e) { visited.push_back(testing::describe(e)); });
        EXPECT_EQ(visited, expected) << "subspace " << int{tag};
    }

    for (int round = 0; round < 200; ++round) {
        const std::string& key = std::next(byKey.begin(), rng() % byKey.size())->first;
        const std::string prefix = key.substr(0, rng() % (key.size() + 1));
        std::vector<std::string> expected;
        for (const auto& [k, described] : byKey) {
            if (k.starts_with(prefix)) expected.push_back(described);
        }
        EXPECT_EQ(testing::describe_all(index.collect_range(prefix)), expected)
            << "prefix of " << prefix.size() << " bytes";
        size_t visited = 0;
        EXPECT_EQ(index.visit_range(prefix, [&](const StoredEntry&) { ++visited; }),
                  expected.size());
    }

    for (int round = 0; round < 20; ++round) {
        StoredEntry newer = bare(1, 1, randomPath(), 2 + round, 1, 1);
        newer.subspace_id = subspaceId(std::array<uint8_t, 3>{0x00, 0x01, 0xFF}[rng() % 3]);
        const std::string key = build_index_key(newer.namespace_id, newer.subspace_id, newer.path);
        ASSERT_EQ(index.insert(newer), PutOutcome::Stored);
        // The extensions of its path in its subspace are the keys that start with its own.
        std::erase_if(byKey, [&](const auto& held) { return held.first.starts_with(key); });
        byKey.emplace(key, testing::describe(newer));
        std::vector<std::string> expected;
        for (const auto& [k, described] : byKey) expected.push_back(described);
        EXPECT_EQ(testing::describe_all(index.all()), expected) << "round " << round;
    }
}

// visit_path_range visits exactly the entries of the prefix that lie in the range, whatever the
// range, the subspaces and the paths (zero bytes, empty components, prefixes of one another).
TEST(EntryIndexTest, PathRangeVisitsExactlyTheRange) {
    const std::vector<std::string> alphabet = {
        "", "a", "b", "aa", std::string("\0", 1), std::string("a\0", 2), "\xC3\xA9"};
    std::mt19937 rng(59);
    auto randomPath = [&] {
        std::vector<std::string> path(rng() % 4);
        for (auto& c : path) c = alphabet[rng() % alphabet.size()];
        return path;
    };
    EntryIndex index;
    std::vector<StoredEntry> all;
    for (int i = 0; i < 400; ++i) {
        // Longer paths are newer, so that few entries prune others.
        std::vector<std::string> path = randomPath();
        const uint64_t timestamp = 1 + path.size();
        StoredEntry e = bare(static_cast<uint8_t>(1 + rng() % 2), static_cast<uint8_t>(rng() % 3),
                             std::move(path), timestamp, static_cast<uint8_t>(rng()), 1);
        (void)index.insert(e);
    }
    all = index.all();
    ASSERT_GT(all.size(), 150u);
    auto willowPath = [](std::vector<std::string> c) {
        return willow::WillowPath::create(std::move(c)).value();
    };

    for (int round = 0; round < 300; ++round) {
        willow::PathRange range;
        switch (round % 3) {
            case 0:
                range = willow::PathRangeAll{};
                break;
            case 1:
                range = willow::PathRangePrefix{willowPath(randomPath())};
                break;
            default:
                range =
                    willow::PathRangeBetween{willowPath(randomPath()), willowPath(randomPath())};
        }
        const uint8_t ns = static_cast<uint8_t>(1 + rng() % 2);
        const bool oneSubspace = rng() % 2 == 0;
        const uint8_t ss = static_cast<uint8_t>(rng() % 3);
        std::string prefix(reinterpret_cast<const char*>(id(ns).data()), 32);
        if (oneSubspace) prefix.append(reinterpret_cast<const char*>(id(ss).data()), 32);

        std::multiset<std::string> expected;
        for (const StoredEntry& e : all) {
            if (e.namespace_id != id(ns) || (oneSubspace && e.subspace_id != id(ss))) continue;
            if (in_path_range(range, e.path.components())) expected.insert(testing::describe(e));
        }
        std::multiset<std::string> visited;
        const size_t count = index.visit_path_range(
            prefix, range, [&](const StoredEntry& e) { visited.insert(testing::describe(e)); });
        EXPECT_EQ(count, visited.size());
        EXPECT_EQ(visited, expected) << "round " << round;
    }
}

// The kept sums answer every range as a scan of what the index holds would, while entries come,
// replace others and prune them, across many runs of the path order: the count, the saturating
// payload length and the digest XOR; none when a counted entry is irregular (not text, or dated
// beyond 2^63 - 1), and dot paths only when asked for.
TEST(EntryIndexTest, RangeSummariesEqualAScan) {
    const std::vector<std::string> alphabet = {
        "", "a", "b", "aa", ".d", std::string("a\0", 2), "\xC3\xA9", "m", "n", "zz"};
    std::mt19937 rng(61);
    auto randomPath = [&] {
        std::vector<std::string> path(1 + rng() % 3);
        for (auto& c : path) c = alphabet[rng() % alphabet.size()];
        return path;
    };
    auto willowPath = [](std::vector<std::string> c) {
        return willow::WillowPath::create(std::move(c)).value();
    };
    auto randomEntry = [&] {
        const auto ss = static_cast<uint8_t>(rng() % 3);
        std::vector<std::string> path = randomPath();
        uint64_t timestamp = 10 * path.size() + rng() % 10;
        // Subspace 2 alone holds irregular entries, so the others' ranges give answers.
        if (ss == 2 && rng() % 8 == 0) path.back() = "\xFF";
        if (ss == 2 && rng() % 8 == 0) timestamp = uint64_t{1} << 63;
        StoredEntry e = bare(1, ss, std::move(path), timestamp, 0, rng() % 100);
        for (auto& byte : e.payload_digest) byte = static_cast<uint8_t>(rng());
        if (rng() % 50 == 0) e.payload_length = std::numeric_limits<uint64_t>::max() - rng() % 5;
        return e;
    };

    EntryIndex index;
    for (int round = 0; round < 400; ++round) {
        // Enough entries for several runs, some replacing or pruning others.
        for (int i = 0; i < (round == 0 ? 3000 : 10); ++i) (void)index.insert(randomEntry());
        willow::PathRange range;
        switch (round % 3) {
            case 0:
                range = willow::PathRangeAll{};
                break;
            case 1:
                range = willow::PathRangePrefix{willowPath(randomPath())};
                break;
            default:
                range =
                    willow::PathRangeBetween{willowPath(randomPath()), willowPath(randomPath())};
        }
        const auto ss = static_cast<uint8_t>(round % 3);
        const bool withDots = rng() % 2 == 0;
        std::string prefix(reinterpret_cast<const char*>(id(1).data()), 32);
        prefix.append(reinterpret_cast<const char*>(id(ss).data()), 32);

        AreaSummary expected;
        bool irregular = false;
        for (const StoredEntry& e : index.all()) {
            if (e.subspace_id != id(ss) || !in_path_range(range, e.path.components())) continue;
            if (!withDots && e.path[0].starts_with('.')) continue;
            if (e.timestamp > (uint64_t{1} << 63) - 1 || e.path.components().back() == "\xFF") {
                irregular = true;
            }
            ++expected.count;
            expected.total_payload_length =
                e.payload_length >
                        std::numeric_limits<uint64_t>::max() - expected.total_payload_length
                    ? std::numeric_limits<uint64_t>::max()
                    : expected.total_payload_length + e.payload_length;
            for (size_t i = 0; i < 32; ++i) expected.fingerprint[i] ^= e.payload_digest[i];
        }
        const std::optional<AreaSummary> summary =
            index.summarize_path_range(prefix, range, withDots);
        if (irregular) {
            EXPECT_FALSE(summary.has_value()) << "round " << round;
            continue;
        }
        ASSERT_TRUE(summary.has_value()) << "round " << round;
        EXPECT_EQ(summary->count, expected.count) << "round " << round;
        EXPECT_EQ(summary->total_payload_length, expected.total_payload_length)
            << "round " << round;
        EXPECT_EQ(summary->fingerprint, expected.fingerprint) << "round " << round;
    }
}

// Entries pruned or replaced leave the path order with them.
// The entries of one item read their item's leading components from one buffer, and each keeps
// its path, whole, after the entry it reads them from has been pruned or replaced.
TEST(EntryIndexTest, EntriesOfOneItemShareLeadingComponents) {
    const std::string item(70, 'i');
    const std::string other(70, 'o');
    EntryIndex index;
    ASSERT_EQ(index.insert(bare(1, 1, {"n", item, "a", "leaf"}, 1, 1, 1)), PutOutcome::Stored);
    for (const char* field : {"b", "c", "d"}) {
        ASSERT_EQ(index.insert(bare(1, 1, {"n", item, field}, 1, 1, 1)), PutOutcome::Stored);
    }
    ASSERT_EQ(index.insert(bare(1, 1, {"n", other, "a"}, 1, 1, 1)), PutOutcome::Stored);
    // A short prefix is copied rather than shared.
    ASSERT_EQ(index.insert(bare(1, 2, {"n", "x"}, 1, 1, 1)), PutOutcome::Stored);
    ASSERT_EQ(index.insert(bare(1, 2, {"n", "y"}, 1, 1, 1)), PutOutcome::Stored);
    EXPECT_FALSE(index.lookup(id(1), id(2), StorePath({"n", "y"}))->path.shares_prefix());
    const auto shared = index.lookup(id(1), id(1), StorePath({"n", item, "c"}));
    ASSERT_TRUE(shared.has_value());
    EXPECT_TRUE(shared->path.shares_prefix());

    // The first entry goes (pruned by a newer one at a prefix), then one is replaced.
    ASSERT_EQ(index.insert(bare(1, 1, {"n", item, "a"}, 2, 1, 1)), PutOutcome::Stored);
    ASSERT_EQ(index.insert(bare(1, 1, {"n", item, "b"}, 3, 1, 1)), PutOutcome::Stored);
    const std::vector<std::vector<std::string>> expected = {
        {"n", item, "a"}, {"n", item, "b"}, {"n", item, "c"}, {"n", item, "d"},
        {"n", other, "a"}, {"n", "x"}, {"n", "y"}};
    EXPECT_EQ(paths(index.all()), expected);
    for (const auto& path : expected) {
        const Id32 ss = id(path[1].size() == 1 ? 2 : 1);
        const auto found = index.lookup(id(1), ss, StorePath(path));
        ASSERT_TRUE(found.has_value()) << path[1].size() << path.back();
        EXPECT_EQ(found->path.components(), path);
    }
    EXPECT_EQ(index.lookup(id(1), id(1), StorePath({"n", item, "b"}))->timestamp, 3u);
    EXPECT_FALSE(index.lookup(id(1), id(1), StorePath({"n", item, "a", "leaf"})).has_value());
}

TEST(EntryIndexTest, PathOrderFollowsPruningAndReplacement) {
    EntryIndex index;
    (void)index.insert(bare(1, 1, {"a", "b"}, 1, 1, 1));
    (void)index.insert(bare(1, 1, {"a", "c"}, 1, 1, 1));
    (void)index.insert(bare(1, 1, {"a", "c"}, 3, 1, 1));
    (void)index.insert(bare(1, 1, {"a"}, 2, 1, 1));  // prunes ["a","b"], not the newer ["a","c"]
    std::vector<std::string> seen;
    const std::string prefix(reinterpret_cast<const char*>(id(1).data()), 32);
    (void)index.visit_path_range(
        prefix, willow::PathRangePrefix{willow::WillowPath::create({"a"}).value()},
        [&](const StoredEntry& e) { seen.push_back(testing::describe(e)); });
    EXPECT_EQ(seen, (std::vector<std::string>{testing::describe(bare(1, 1, {"a"}, 2, 1, 1)),
                                              testing::describe(bare(1, 1, {"a", "c"}, 3, 1, 1))}));
}

// Pruning that takes entries out of many blocks of both orders, scattered and then all at once,
// leaves both orders and the sums as a fresh index holding the same entries would have them, and
// gives back each capability once no entry holds it.
TEST(EntryIndexTest, ScatteredPruningKeepsBothOrdersAndGivesBackCapabilities) {
    const auto capability = std::make_shared<const base::Bytes>(base::Bytes{1, 2, 3});
    const auto other = std::make_shared<const base::Bytes>(base::Bytes{4, 5});
    EntryIndex index;
    EntryIndex fresh;  // only what should remain
    for (int i = 0; i < 6000; ++i) {
        StoredEntry e =
            bare(1, 1, {std::to_string(i % 50), std::to_string(i)}, 1, static_cast<uint8_t>(i), 10);
        e.capability = capability;
        e.auth_token.fill(static_cast<uint8_t>(i));
        (void)index.insert(e);
        if (i % 50 % 10 == 1) (void)fresh.insert(e);
    }
    StoredEntry elsewhere = bare(1, 2, {"x"}, 1, 9, 3);
    elsewhere.capability = other;
    (void)index.insert(elsewhere);
    (void)fresh.insert(elsewhere);
    // Nine groups in ten go, each taken out by a newer entry at its prefix: blocks of both
    // orders shrink until they join their neighbours.
    for (int g = 0; g < 50; ++g) {
        if (g % 10 == 1) continue;
        const StoredEntry pruner = bare(1, 1, {std::to_string(g)}, 2, 0, 0);
        EXPECT_EQ(index.insert(pruner), PutOutcome::Stored);
        (void)fresh.insert(pruner);
    }

    auto listed = [](const EntryIndex& from, bool byPath) {
        std::vector<std::string> out;
        const std::string ns(reinterpret_cast<const char*>(id(1).data()), 32);
        const auto add = [&](const StoredEntry& e) { out.push_back(testing::describe(e)); };
        if (byPath) {
            (void)from.visit_path_range(
                ns,
                willow::PathRangeBetween{willow::WillowPath::create({"1"}).value(),
                                         willow::WillowPath::create({"4"}).value()},
                add);
        } else {
            (void)from.visit_range(ns, add);
        }
        return out;
    };
    EXPECT_EQ(index.size(), fresh.size());
    EXPECT_EQ(listed(index, false), listed(fresh, false));
    EXPECT_EQ(listed(index, true), listed(fresh, true));
    std::string subspace(reinterpret_cast<const char*>(id(1).data()), 32);
    subspace.append(reinterpret_cast<const char*>(id(1).data()), 32);
    const auto sum = index.summarize_path_range(subspace, willow::PathRangeAll{}, true);
    const auto freshSum = fresh.summarize_path_range(subspace, willow::PathRangeAll{}, true);
    ASSERT_TRUE(sum && freshSum);
    EXPECT_EQ(sum->count, freshSum->count);
    EXPECT_EQ(sum->fingerprint, freshSum->fingerprint);
    {
        const auto kept = index.lookup(id(1), id(1), StorePath({"1", "101"}));
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->capability, capability);
        EXPECT_EQ(kept->auth_token[0], 101);
    }

    // The whole subspace goes: its capability is no longer held, the other subspace's still is.
    (void)index.insert(bare(1, 1, {}, 3, 0, 0));
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(capability.use_count(), 2);  // here and in `fresh`
    EXPECT_EQ(other.use_count(), 4);       // here, in `elsewhere`, and once in each index
    EXPECT_EQ(index.lookup(id(1), id(2), StorePath({"x"}))->capability, other);
}

// Records leave and come back in waves, whole groups at a time and scattered ones, so that
// many places records are kept in fall empty, are given back and are taken again: every entry
// the index still holds reads back with all of its own fields, and only those.
TEST(EntryIndexTest, RecordsComingAndGoingKeepEachOthersFields) {
    EntryIndex index;
    std::map<std::string, StoredEntry> held;  // by path text
    std::mt19937 random(7);
    uint64_t timestamp = 1;
    const auto put = [&](const std::string& group, int i) {
        StoredEntry e = bare(1, 1, {group, std::to_string(i)}, timestamp, static_cast<uint8_t>(i),
                             static_cast<uint64_t>(i) * 3);
        e.auth_token.fill(static_cast<uint8_t>(timestamp));
        e.payload_on_disk = {timestamp * 100, static_cast<uint32_t>(i + 1), 7};
        ++timestamp;
        ASSERT_EQ(index.insert(e), PutOutcome::Stored);
        held[group + "/" + std::to_string(i)] = std::move(e);
    };
    const auto prune = [&](const std::string& group) {
        ASSERT_EQ(index.insert(bare(1, 1, {group}, timestamp++, 0, 0)), PutOutcome::Stored);
        std::erase_if(held, [&](const auto& kept) { return kept.first.starts_with(group + "/"); });
        held[group] = index.lookup(id(1), id(1), StorePath({group})).value();
    };
    for (int wave = 0; wave < 6; ++wave) {
        const std::string group = "g" + std::to_string(wave);
        for (int i = 0; i < 700; ++i) put(group, i);
        // A few replaced in place, among entries of other groups.
        for (int k = 0; k < 40; ++k) put(group, static_cast<int>(random() % 700));
        // The group of two waves ago goes at once; one of its entries comes back.
        if (wave >= 2) {
            const std::string old = "g" + std::to_string(wave - 2);
            prune(old);
            ASSERT_EQ(index.insert(bare(1, 1, {old}, timestamp++, 9, 9)), PutOutcome::Stored);
            held[old] = index.lookup(id(1), id(1), StorePath({old})).value();
        }
        ASSERT_EQ(index.size(), held.size());
        std::vector<std::string> expected;
        for (const auto& [path, e] : held) expected.push_back(testing::describe(e));
        std::vector<std::string> listed;
        for (const StoredEntry& e : index.all()) listed.push_back(testing::describe(e));
        std::sort(expected.begin(), expected.end());
        std::sort(listed.begin(), listed.end());
        ASSERT_EQ(listed, expected) << "wave " << wave;
        for (const auto& [path, e] : held) {
            const auto found = index.lookup(id(1), id(1), e.path);
            ASSERT_TRUE(found.has_value()) << path;
            EXPECT_EQ(found->payload_on_disk.offset, e.payload_on_disk.offset) << path;
            EXPECT_EQ(found->payload_on_disk.text_length, e.payload_on_disk.text_length) << path;
        }
    }
    // Everything goes, and the index takes new entries as a fresh one does.
    ASSERT_EQ(index.insert(bare(1, 1, {}, timestamp++, 0, 0)), PutOutcome::Stored);
    EXPECT_EQ(index.size(), 1u);
    held.clear();
    for (int i = 0; i < 300; ++i) put("h", i);
    EXPECT_EQ(index.size(), 301u);
    EXPECT_EQ(index.lookup(id(1), id(1), StorePath({"h", "299"}))->auth_token[0],
              static_cast<uint8_t>(timestamp - 1));
}

// A replacement under another capability gives back the one it replaced.
TEST(EntryIndexTest, ReplacementGivesBackTheOldCapability) {
    auto first = std::make_shared<const base::Bytes>(base::Bytes{1});
    auto second = std::make_shared<const base::Bytes>(base::Bytes{2});
    EntryIndex index;
    StoredEntry e = bare(1, 1, {"a"}, 1, 1, 1);
    e.capability = first;
    (void)index.insert(e);
    e = bare(1, 1, {"a"}, 2, 1, 1);
    e.capability = second;
    (void)index.insert(std::move(e));
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(index.lookup(id(1), id(1), StorePath({"a"}))->capability, second);
}

}  // namespace
}  // namespace tambrel::willow_store
