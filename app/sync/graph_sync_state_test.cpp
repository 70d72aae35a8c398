#include "sync/graph_sync_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

#include "graph/graph_test_util.h"
#include "persistence/drop_persistence.h"
#include "sync/graph_projection.h"
#include "sync/range_reconciliation.h"
#include "sync/sealed_payload_test_support.h"
#include "sync/wtp/wtp_test_peer.h"
#include "testing/case_name.h"
#include "testing/run_task.h"
#include "willow/willow_test_util.h"

namespace tambrel::sync {
namespace {

using graph::NodeType;
using graph::testing::node;
using tambrel::testing::runTask;
using willow::testing::path_of;

constexpr int64_t kNow = 1'700'000'000'000'000;

GraphSyncKeys keysOf(uint8_t seed) {
    SecretBuffer content(32);
    SecretBuffer path(32);
    for (size_t i = 0; i < 32; ++i) {
        content.data()[i] = static_cast<uint8_t>(seed + i);
        path.data()[i] = static_cast<uint8_t>(seed * 3 + i);
    }
    return {std::move(content), std::move(path)};
}

willow::WillowAddress addressOf(uint8_t seed) {
    willow::WillowAddress address;
    address.namespaceId.fill(seed);
    address.namespaceId[31] |= 1;
    address.subspaceId.fill(static_cast<uint8_t>(seed + 1));
    return address;
}

willow::WillowEntry entryAt(std::initializer_list<std::string> path, int64_t timestamp,
                            uint8_t digest = 1) {
    willow::Id32 ns{};
    willow::Id32 bytes{};
    bytes.fill(digest);
    return willow::WillowEntry::create(ns, ns, path_of(path), timestamp, 10,
                                       willow::PayloadDigest(bytes))
        .value();
}

// One item "n\0a" holding the given entries.
fronts::ProjectionCacheMap snapshotOf(std::vector<willow::WillowEntry> entries) {
    auto record = std::make_shared<fronts::ProjectedRecord>();
    record->entries = std::move(entries);
    record->revision = 1;
    fronts::ProjectionCacheMap map;
    map.emplace(nodeItemKey("a"), std::move(record));
    return map;
}

TEST(GraphSyncBoundTest, SaturatesAndTrustsNoServerDateBeyondIt) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(futureBound(kNow), kNow + kFutureWindowMicros);
    EXPECT_EQ(futureBound(kMax - 1), kMax);
    const int64_t bound = futureBound(kNow);
    EXPECT_EQ(trustedRemoteTimestamp(kNow, bound), kNow);
    EXPECT_EQ(trustedRemoteTimestamp(kMax, bound), bound);
    // 2^63 and above on the wire read as negative.
    EXPECT_EQ(trustedRemoteTimestamp(std::numeric_limits<int64_t>::min(), bound), bound);
}

// ---- The local view ---------------------------------------------------------------------------

TEST(LocalEntryViewTest, ANewerEntryOnAPrefixPrunesWhatTheServerListsBelowIt) {
    fronts::HeldEntries held;
    const auto snapshot = snapshotOf({entryAt({".graph", "A"}, kNow)});
    const LocalEntryView view(snapshot, held, futureBound(kNow));
    EXPECT_FALSE(view.wants(entryAt({".graph", "A", "f"}, kNow - 1)));
    EXPECT_TRUE(view.wants(entryAt({".graph", "A", "f"}, kNow + 1)));
    // Equal to what stands at the path: nothing to fetch; newer: fetched.
    EXPECT_FALSE(view.wants(entryAt({".graph", "A"}, kNow)));
    EXPECT_TRUE(view.wants(entryAt({".graph", "A"}, kNow, 2)));
    EXPECT_TRUE(view.wants(entryAt({".graph", "B"}, 1)));
}

// A server date far beyond the bound counts as the bound: it beats what is dated now, but not a
// local entry dated later still (an atom merged with a far-future stamp is not fetched again).
TEST(LocalEntryViewTest, AFarFutureServerDateCountsAsTheBound) {
    fronts::HeldEntries held;
    const int64_t bound = futureBound(kNow);
    const int64_t yearAhead = kNow + 365 * kFutureWindowMicros;
    const auto snapshot =
        snapshotOf({entryAt({".graph", "A"}, kNow), entryAt({".graph", "B"}, yearAhead)});
    const LocalEntryView view(snapshot, held, bound);
    EXPECT_TRUE(view.wants(entryAt({".graph", "A"}, std::numeric_limits<int64_t>::max())));
    EXPECT_FALSE(view.wants(entryAt({".graph", "B"}, std::numeric_limits<int64_t>::max())));
    // Entries dated beyond the bound are not offered.
    ASSERT_EQ(view.offered().size(), 1u);
    EXPECT_EQ(view.offered()[0].path(), path_of({".graph", "A"}));
}

TEST(LocalEntryViewTest, HeldEntriesStayOnlyWhileNothingLocalSupersedesThem) {
    fronts::HeldEntries held;
    held.hold(entryAt({".graph", "A"}, kNow + 5));       // newer than local: shadows it
    held.hold(entryAt({".graph", "B"}, kNow - 5));       // older than local: dropped
    held.hold(entryAt({".graph", "C", "x"}, kNow - 5));  // under a newer local prefix: dropped
    const auto snapshot =
        snapshotOf({entryAt({".graph", "A"}, kNow), entryAt({".graph", "B"}, kNow),
                    entryAt({".graph", "C"}, kNow)});
    const LocalEntryView view(snapshot, held, futureBound(kNow));
    EXPECT_EQ(held.count(), 1u);
    ASSERT_NE(held.find(path_of({".graph", "A"})), nullptr);
    std::vector<std::string> offered;
    for (const auto& e : view.offered()) offered.push_back(pathKeyOf(e.path()));
    // The shadowed local A is not offered; the held A is, last.
    const std::string b = pathKeyOf(path_of({".graph", "B"}));
    const std::string c = pathKeyOf(path_of({".graph", "C"}));
    const std::string a = pathKeyOf(path_of({".graph", "A"}));
    EXPECT_EQ(offered, (std::vector<std::string>{b, c, a}));
    EXPECT_EQ(view.offered().back().timestamp(), kNow + 5);
}

// The view finds a local entry by its path key, the components joined by U+0000, and by
// nothing else: a component holding U+0000 is found by the key of the components it splits
// into, and no path is found by the key of a prefix, an extension or a near miss.
TEST(LocalEntryViewTest, FindsALocalEntryByItsPathKeyExactly) {
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::vector<std::string> stored;
        std::vector<std::string> asked;
        bool found;
    };
    const Case cases[] = {
        {"same path", {".graph", "A", "f"}, {".graph", "A", "f"}, true},
        {"joined component", {".graph", "A" + nul + "f"}, {".graph", "A", "f"}, true},
        {"split component", {".graph", "A", "f"}, {".graph", "A" + nul + "f"}, true},
        {"empty path", {}, {""}, true},
        {"trailing empty", {".graph", "A", ""}, {".graph", "A" + nul}, true},
        {"prefix", {".graph", "A", "f"}, {".graph", "A"}, false},
        {"extension", {".graph", "A"}, {".graph", "A", "f"}, false},
        {"one more empty", {".graph", "A"}, {".graph", "A", ""}, false},
        {"last byte", {".graph", "A", "f"}, {".graph", "A", "g"}, false},
        {"moved separator", {".graph", "Af"}, {".graph", "A", "f"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<fronts::ProjectedRecord>();
        record->entries = {willow::WillowEntry::create(willow::Id32{}, willow::Id32{},
                                                       willow::WillowPath::create(c.stored).value(),
                                                       kNow, 10, willow::PayloadDigest())
                               .value()};
        fronts::ProjectionCacheMap snapshot;
        snapshot.emplace(nodeItemKey("a"), std::move(record));
        fronts::HeldEntries held;
        const LocalEntryView view(snapshot, held, futureBound(kNow));
        const std::string key = pathKeyOf(willow::WillowPath::create(c.asked).value());
        const std::string* item = view.itemKeyAt(key);
        EXPECT_EQ(item != nullptr, c.found);
        if (item != nullptr) {
            EXPECT_EQ(*item, nodeItemKey("a"));
        }
    }
}

// A system large enough to be indexed in parts on workers: the view it gives is the one built
// on this thread, with a later item's entry at a shared path standing over an earlier one's.
TEST(LocalEntryViewTest, ALargeSnapshotBuiltOnWorkersGivesTheSameView) {
    const int items = static_cast<int>(3 * LocalEntryView::kViewOnWorkerAt + 5);
    auto name = [](int i) {
        std::string digits = std::to_string(i);
        return "P" + std::string(6 - digits.size(), '0') + digits;
    };
    fronts::ProjectionCacheMap snapshot;
    for (int i = 0; i < items; ++i) {
        auto record = std::make_shared<fronts::ProjectedRecord>();
        record->entries = {entryAt({".graph", name(i)}, kNow)};
        if (i == 0 || i == items - 1) {
            record->entries.push_back(entryAt({".graph", "D"}, kNow - i));
        }
        snapshot.emplace(nodeItemKey(name(i)), std::move(record));
    }
    fronts::HeldEntries held;
    held.hold(entryAt({".graph", name(items - 2)}, kNow + 5));  // shadows a late item
    held.hold(entryAt({".graph", name(5), "x"}, kNow - 5));     // under a newer local prefix
    fronts::HeldEntries heldToo = held;

    const LocalEntryView here(snapshot, held, futureBound(kNow));
    const std::unique_ptr<LocalEntryView> onWorkers =
        runTask(LocalEntryView::build(snapshot, heldToo, futureBound(kNow)));

    EXPECT_EQ(held.count(), 1u);
    EXPECT_EQ(heldToo.count(), 1u);
    EXPECT_EQ(onWorkers->offered(), here.offered());
    EXPECT_EQ(onWorkers->offeredCount(), here.offered().size());
    const std::string shared = pathKeyOf(path_of({".graph", "D"}));
    ASSERT_NE(onWorkers->itemKeyAt(shared), nullptr);
    EXPECT_EQ(*onWorkers->itemKeyAt(shared), nodeItemKey(name(items - 1)));
    EXPECT_EQ(*here.itemKeyAt(shared), nodeItemKey(name(items - 1)));
    for (const willow::WillowEntry& probe :
         {entryAt({".graph", name(7), "f"}, kNow - 1), entryAt({".graph", name(7), "f"}, kNow + 1),
          entryAt({".graph", name(items - 2)}, kNow + 1), entryAt({".graph", "D"}, kNow + 1),
          entryAt({".graph", "new"}, 1)}) {
        EXPECT_EQ(onWorkers->wants(probe), here.wants(probe)) << pathKeyOf(probe.path());
    }
    EXPECT_FALSE(onWorkers->wants(entryAt({".graph", name(7), "f"}, kNow - 1)));
    EXPECT_TRUE(onWorkers->wants(entryAt({".graph", "new"}, 1)));
}

// ---- A view kept between passes ----------------------------------------------------------------

// What a pass starts from: the projection, the held entries and the bound.
struct ViewWorld {
    TrackedProjection snapshot;
    fronts::HeldEntries held;
    int64_t bound = futureBound(kNow);

    void put(const std::string& id, std::vector<willow::WillowEntry> entries) {
        auto record = std::make_shared<fronts::ProjectedRecord>();
        record->entries = std::move(entries);
        snapshot.insert_or_assign(nodeItemKey(id), std::move(record));
    }
    void remove(const std::string& id) { snapshot.erase(nodeItemKey(id)); }
};

// Items "i000" … of three entries each: the item's own path, a field below it and one at
// ".graph/x/<id>".
std::string viewItem(int i) {
    std::string digits = std::to_string(i);
    return "i" + std::string(3 - digits.size(), '0') + digits;
}
void putViewItem(ViewWorld& world, int i, int64_t at, uint8_t digest = 1) {
    world.put(viewItem(i), {entryAt({".graph", viewItem(i)}, at, digest),
                            entryAt({".graph", viewItem(i), "f"}, at, digest),
                            entryAt({".graph", "x", viewItem(i)}, at, digest)});
}

using ViewStep = std::function<void(ViewWorld&)>;
struct KeptViewCase {
    const char* name;
    std::vector<ViewStep> steps;  // each followed by an update of the kept view
};

// The kept view equals a fresh one of the same world: the held entries it settles, the sorted
// list it offers (with its running XOR), and what it wants and whose each path is.
// How a kept view is brought up to date: from the projection as a plain map (every record
// compared), or from the tracked projection (only what it logged since the last update).
enum class ViewUpdate { FromMap, FromLog };

void expectEqualToFresh(LocalEntryView& kept, ViewWorld& world, const std::string& when,
                        ViewUpdate how = ViewUpdate::FromMap) {
    SCOPED_TRACE(when);
    fronts::HeldEntries heldForFresh = world.held;
    if (how == ViewUpdate::FromLog) {
        runTask(kept.update(world.snapshot, world.held, world.bound));
        EXPECT_EQ(kept.mark(), world.snapshot.mark());
    } else {
        runTask(kept.update(world.snapshot.map(), world.held, world.bound));
        EXPECT_EQ(kept.mark(), ProjectionMark{});
    }
    const LocalEntryView fresh(world.snapshot, heldForFresh, world.bound);
    EXPECT_EQ(world.held.entries(), heldForFresh.entries());
    const auto expected = SortedEntries::of(fresh.offered());
    ASSERT_NE(kept.sorted(), nullptr);
    EXPECT_EQ(kept.sorted()->entries(), expected->entries());
    EXPECT_EQ(kept.sorted()->leading(), expected->leading());
    EXPECT_EQ(kept.offeredCount(), fresh.offered().size());
    EXPECT_EQ(kept.records(), world.snapshot.map());
    std::vector<willow::WillowEntry> probes;
    for (const auto& [key, record] : world.snapshot) {
        for (const willow::WillowEntry& e : record->entries) probes.push_back(e);
    }
    for (const auto& [path, e] : world.held.entries()) probes.push_back(e);
    for (const willow::WillowEntry& e : std::vector<willow::WillowEntry>(probes)) {
        std::vector<std::string> below = e.path().components().toVector();
        below.push_back("sub");
        probes.push_back(willow::WillowEntry::create(e.namespaceId(), e.subspaceId(),
                                                     willow::WillowPath::create(below).value(),
                                                     e.timestamp() - 1, 10, e.payloadDigest())
                             .value());
        for (const int64_t delta : {-1, 1}) {
            probes.push_back(willow::WillowEntry::create(e.namespaceId(), e.subspaceId(), e.path(),
                                                         e.timestamp() + delta, 10,
                                                         e.payloadDigest())
                                 .value());
        }
    }
    for (const willow::WillowEntry& probe : probes) {
        const std::string pathKey = pathKeyOf(probe.path());
        EXPECT_EQ(kept.wants(probe), fresh.wants(probe)) << pathKey << " @" << probe.timestamp();
        const std::string* mine = kept.itemKeyAt(pathKey);
        const std::string* theirs = fresh.itemKeyAt(pathKey);
        ASSERT_EQ(mine == nullptr, theirs == nullptr) << pathKey;
        if (mine != nullptr) {
            EXPECT_EQ(*mine, *theirs) << pathKey;
        }
    }
}

class KeptViewTest : public ::testing::TestWithParam<KeptViewCase> {};

TEST_P(KeptViewTest, StaysEqualToAFreshView) {
    for (const ViewUpdate how : {ViewUpdate::FromMap, ViewUpdate::FromLog}) {
        SCOPED_TRACE(how == ViewUpdate::FromLog ? "from the log" : "from the map");
        ViewWorld world;
        for (int i = 0; i < 40; ++i) putViewItem(world, i, kNow - 1000 + i);
        const std::shared_ptr<LocalEntryView> kept = LocalEntryView::kept();
        expectEqualToFresh(*kept, world, "first update", how);
        int step = 0;
        for (const ViewStep& change : GetParam().steps) {
            change(world);
            expectEqualToFresh(*kept, world, "after step " + std::to_string(++step), how);
        }
    }
}

const std::vector<KeptViewCase> kKeptViewCases = {
    {"NothingChanged", {[](ViewWorld&) {}}},
    {"AnItemEditedAddedAndDeleted",
     {[](ViewWorld& w) { putViewItem(w, 3, kNow, 2); },
      [](ViewWorld& w) { putViewItem(w, 77, kNow); }, [](ViewWorld& w) { w.remove(viewItem(5)); },
      [](ViewWorld& w) {
          // Fewer entries than before, and back to the first projection.
          w.put(viewItem(3), {entryAt({".graph", viewItem(3)}, kNow, 3)});
      }}},
    {"TwoItemsAtOnePath",
     {// A later item's entry at the path of an earlier one's stands over it.
      [](ViewWorld& w) {
          w.put("z", {entryAt({".graph", viewItem(2)}, kNow - 5000, 4)});
      },
      // The standing one leaves: the covered one stands again; then the other way round.
      [](ViewWorld& w) { w.remove("z"); },
      [](ViewWorld& w) {
          w.put("z", {entryAt({".graph", viewItem(2)}, kNow + 9, 4)});
      },
      [](ViewWorld& w) { w.remove(viewItem(2)); }, [](ViewWorld& w) { putViewItem(w, 2, kNow); }}},
    {"HeldEntriesShadowAndLeave",
     {[](ViewWorld& w) {
          w.held.hold(entryAt({".graph", viewItem(4)}, kNow + 5, 9));  // newer: shadows
          w.held.hold(entryAt({".graph", viewItem(6)}, kNow - 5000));  // older: dropped
          w.held.hold(entryAt({".graph", "h"}, kNow));                 // nothing local there
      },
      [](ViewWorld&) {},
      // A newer local edit supersedes the held entry: it leaves, the local one is offered.
      [](ViewWorld& w) { putViewItem(w, 4, kNow + 10); },
      [](ViewWorld& w) {
          // Held again under a prefix, then the item at that prefix goes.
          w.held.hold(entryAt({".graph", viewItem(8), "f", "deep"}, kNow + 20));
      },
      [](ViewWorld& w) { w.remove(viewItem(8)); }}},
    {"TheBoundMoves",
     {[](ViewWorld& w) {
          w.put("future", {entryAt({".graph", "future"}, w.bound + 10),
                           entryAt({".graph", "future", "now"}, kNow)});
      },
      // Forward past the future entry: it joins.
      [](ViewWorld& w) { w.bound += 20; },
      // Back before it: it leaves again.
      [](ViewWorld& w) { w.bound -= 15; }, [](ViewWorld& w) { w.bound -= 1; }}},
    {"EveryRecordReplaced",
     {// A new projection of everything (other keys, a full reload): every record is new.
      [](ViewWorld& w) {
          for (int i = 0; i < 40; ++i) putViewItem(w, i, kNow - 1000 + i, 7);
      },
      [](ViewWorld& w) {
          w.snapshot = fronts::ProjectionCacheMap{};
          for (int i = 100; i < 400; ++i) putViewItem(w, i, kNow - 1000 + i);
      },
      // One edit in a list large enough to be patched in place.
      [](ViewWorld& w) { putViewItem(w, 250, kNow, 5); },
      [](ViewWorld& w) { w.snapshot = fronts::ProjectionCacheMap{}; }}},
    // A view kept of one projection is never brought up to date from another's log: a replaced
    // store's projection, a copy, one that logged more than it keeps.
    {"AnotherProjectionOrALogLetGo",
     {[](ViewWorld& w) {
          // As many changes as the first projection logged, other records.
          TrackedProjection other;
          for (int i = 0; i < 40; ++i) {
              other.insert_or_assign(nodeItemKey(viewItem(i)),
                                     w.snapshot.at(nodeItemKey(viewItem(i))));
          }
          w.snapshot = other;
          putViewItem(w, 9, kNow, 6);
      },
      [](ViewWorld& w) {
          TrackedProjection copy(w.snapshot);
          w.snapshot = copy;
          w.remove(viewItem(11));
      },
      [](ViewWorld& w) {
          // Far more changes than items: the log lets go of them and the view walks.
          for (int round = 0; round < 60; ++round) {
              for (int i = 0; i < 20; ++i) putViewItem(w, i, kNow + round, 8);
          }
          w.remove(viewItem(30));
      },
      [](ViewWorld& w) { putViewItem(w, 31, kNow, 9); }}},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeptViewTest, ::testing::ValuesIn(kKeptViewCases),
                         tambrel::testing::ByCaseName());

// A pass that still holds the sorted list reads what it had: the update patches a copy.
TEST(KeptViewListTest, AListAPassStillHoldsIsNotChanged) {
    ViewWorld world;
    for (int i = 0; i < 30; ++i) putViewItem(world, i, kNow - 1000 + i);
    const std::shared_ptr<LocalEntryView> kept = LocalEntryView::kept();
    runTask(kept->update(world.snapshot, world.held, world.bound));
    const std::shared_ptr<const SortedEntries> held = kept->sorted();
    const std::vector<willow::WillowEntry> before = held->entries();
    putViewItem(world, 7, kNow, 2);
    expectEqualToFresh(*kept, world, "after an edit");
    EXPECT_EQ(held->entries(), before);
    EXPECT_NE(kept->sorted(), held);
}

// The list's order, entry by entry: subspace bytes first, then components bytewise (a NUL and a
// byte above 0x7F in a component included), a path before its extensions, then timestamp,
// digest and length. Shuffled lists of every size (one part, several sorted side by side and
// merged) sort to it.
TEST(SortedEntriesTest, SortsBySubspaceThenPathThenTies) {
    auto at = [](uint8_t subspace, std::vector<std::string> path, int64_t timestamp,
                 uint8_t digest = 1, int64_t length = 10) {
        willow::Id32 ns{};
        willow::Id32 ss{};
        ss[0] = subspace;
        willow::Id32 bytes{};
        bytes.fill(digest);
        return willow::WillowEntry::create(ns, ss, willow::WillowPath::create(path).value(),
                                           timestamp, length, willow::PayloadDigest(bytes))
            .value();
    };
    const std::vector<willow::WillowEntry> ordered = {
        at(0, {}, kNow),
        at(0, {""}, kNow),
        at(0, {"", "a"}, kNow),
        at(0, {"a"}, kNow - 1),
        at(0, {"a"}, kNow),
        at(0, {"a"}, kNow, 2),
        at(0, {"a"}, kNow, 2, 11),
        at(0, {"a", ""}, kNow),
        at(0, {"a", "b"}, kNow),
        at(0, {std::string("a\0", 2)}, kNow),
        at(0, {std::string("a\0b", 3)}, kNow),
        at(0, {"ab"}, kNow),
        at(0, {"b"}, kNow),
        at(0, {"\xC3\xA9"}, kNow),
        at(1, {}, kNow),
        at(1, {"a"}, kNow),
        at(200, {"a"}, kNow),
    };
    std::mt19937 random(7);
    std::vector<willow::WillowEntry> shuffled = ordered;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    EXPECT_EQ(SortedEntries::of(shuffled)->entries(), ordered);

    // Enough entries for the sort to run in parts; item names of every length, so that paths
    // and their extensions meet at every part's edge.
    std::vector<willow::WillowEntry> many;
    for (int i = 0; i < 70'000; ++i) {
        std::vector<std::string> path = {".graph", std::to_string(i % 9'001)};
        if (i % 3 != 0) path.push_back(std::to_string(i % 7));
        many.push_back(at(static_cast<uint8_t>(i % 2), path, kNow + i % 5));
    }
    std::vector<willow::WillowEntry> expected = many;
    std::sort(expected.begin(), expected.end(),
              [](const willow::WillowEntry& a, const willow::WillowEntry& b) {
                  if (a.subspaceId() != b.subspaceId()) return a.subspaceId() < b.subspaceId();
                  const auto pa = a.path().components().toVector();
                  const auto pb = b.path().components().toVector();
                  if (pa != pb) return pa < pb;
                  return a.timestamp() < b.timestamp();
              });
    std::shuffle(many.begin(), many.end(), random);
    EXPECT_TRUE(SortedEntries::of(many)->entries() == expected);
}

// A patch names exactly what changes; an entry it would take out that is not there changes
// nothing.
TEST(SortedEntriesTest, PatchesAsASortAfreshWouldGive) {
    std::vector<willow::WillowEntry> all;
    for (int i = 0; i < 200; ++i) {
        all.push_back(entryAt({".graph", viewItem(i % 50), std::to_string(i)}, kNow + i % 3,
                              static_cast<uint8_t>(i)));
    }
    all.push_back(all[10]);  // the same entry twice
    auto list = SortedEntries::of(all);
    const std::vector<willow::WillowEntry> gone = {all[10], all[3], all[199]};
    const std::vector<willow::WillowEntry> added = {
        entryAt({".graph", viewItem(3), "3"}, kNow + 7, 3),  // beside one that leaves
        entryAt({".graph"}, kNow), entryAt({".graph", "zzz"}, kNow), all[10]};
    ASSERT_TRUE(list->patch(gone, added));
    std::vector<willow::WillowEntry> expected = all;
    for (const auto& e : gone) expected.erase(std::find(expected.begin(), expected.end(), e));
    expected.insert(expected.end(), added.begin(), added.end());
    const auto fresh = SortedEntries::of(expected);
    EXPECT_EQ(list->entries(), fresh->entries());
    EXPECT_EQ(list->leading(), fresh->leading());

    const std::vector<willow::WillowEntry> unchanged = list->entries();
    EXPECT_FALSE(list->patch({entryAt({".graph", "absent"}, kNow)}, {entryAt({".graph"}, 1)}));
    EXPECT_EQ(list->entries(), unchanged);
    // Three equal entries out where the list holds two: refused.
    EXPECT_FALSE(list->patch({all[10], all[10], all[10]}, {}));
    EXPECT_EQ(list->entries(), unchanged);
}

// A list of many chunks, patched at chunk ends, across them, until one is emptied and one is cut
// in two, gives at every step what a sort afresh gives, and a copy taken before a patch keeps
// what it had.
TEST(SortedEntriesTest, APatchOverManyChunksGivesWhatASortAfreshGives) {
    constexpr size_t kChunk = SortedEntries::kChunkEntries;
    auto entryNumber = [](size_t i, int64_t at, uint8_t digest) {
        std::string digits = std::to_string(i);
        return entryAt({".graph", "p" + std::string(6 - digits.size(), '0') + digits}, at, digest);
    };
    std::vector<willow::WillowEntry> all;
    for (size_t i = 0; i < 6 * kChunk; ++i) {
        all.push_back(entryNumber(2 * i, kNow, static_cast<uint8_t>(i)));
    }
    auto list = SortedEntries::of(all);
    struct Step {
        const char* name;
        std::vector<size_t> goneAt;  // places in `all` as it stands
        std::vector<willow::WillowEntry> added;
    };
    std::vector<Step> steps;
    steps.push_back({"first, last and both sides of a chunk end",
                     {0, kChunk - 1, kChunk, all.size() - 1},
                     {entryNumber(2 * kChunk - 1, kNow, 1), entryNumber(0, kNow - 1, 2),
                      entryNumber(99'999, kNow, 3)}});
    std::vector<size_t> aChunk;
    for (size_t i = 2 * kChunk; i < 3 * kChunk + 10; ++i) aChunk.push_back(i);
    steps.push_back({"a whole chunk and more", aChunk, {}});
    std::vector<willow::WillowEntry> many;
    for (size_t i = 0; i < 300; ++i)
        many.push_back(entryNumber(2 * 4 * kChunk + 1, kNow, 7 + i % 5));
    steps.push_back({"many at one place", {}, many});
    for (auto& e : many) e = entryNumber(2 * 4 * kChunk + 1, kNow + 1, 9);
    steps.push_back({"as many again: the chunk is cut", {5}, many});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::shared_ptr<const SortedEntries> copy = std::make_shared<SortedEntries>(*list);
        const std::vector<willow::WillowEntry> before = copy->entries();
        const std::vector<willow::Id32> leadingBefore = copy->leading();
        std::vector<willow::WillowEntry> gone;
        for (const size_t at : step.goneAt) gone.push_back(list->entries()[at]);
        ASSERT_TRUE(list->patch(gone, step.added));
        std::vector<willow::WillowEntry> remaining = before;
        for (const auto& e : gone)
            remaining.erase(std::find(remaining.begin(), remaining.end(), e));
        remaining.insert(remaining.end(), step.added.begin(), step.added.end());
        const auto fresh = SortedEntries::of(remaining);
        const std::vector<willow::WillowEntry> freshEntries = fresh->entries();
        EXPECT_EQ(list->entries(), freshEntries);
        EXPECT_EQ(list->leading(), fresh->leading());
        ASSERT_EQ(list->size(), freshEntries.size());
        for (size_t i = 0; i < list->size(); i += 97) EXPECT_EQ((*list)[i], freshEntries[i]) << i;
        EXPECT_EQ(list->slice(kChunk - 3, kChunk + 3),
                  std::vector<willow::WillowEntry>(freshEntries.begin() + kChunk - 3,
                                                   freshEntries.begin() + kChunk + 3));
        EXPECT_EQ(copy->entries(), before);
        EXPECT_EQ(copy->leading(), leadingBefore);
    }
    // Emptied, then filled again.
    ASSERT_TRUE(list->patch(list->entries(), {}));
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(list->leading(), std::vector<willow::Id32>(1));
    ASSERT_TRUE(list->patch({}, {all[3], all[1]}));
    EXPECT_EQ(list->entries(), (std::vector<willow::WillowEntry>{all[1], all[3]}));
}

// ---- The tracked projection
// ----------------------------------------------------------------------

struct TrackedCase {
    const char* name;
    std::function<void(TrackedProjection&)> change;
    std::optional<std::vector<std::string>> changed;  // none: the mark answers none
};

class TrackedProjectionTest : public ::testing::TestWithParam<TrackedCase> {};

TEST_P(TrackedProjectionTest, NamesEveryKeyThatChangedSinceAMark) {
    TrackedProjection projection;
    for (const char* id : {"a", "b", "c"}) {
        projection.insert_or_assign(nodeItemKey(id), snapshotOf({}).begin()->second);
    }
    const ProjectionMark mark = projection.mark();
    GetParam().change(projection);
    const auto changed = projection.changedSince(mark);
    ASSERT_EQ(changed.has_value(), GetParam().changed.has_value());
    if (changed) {
        EXPECT_EQ(*changed, *GetParam().changed);
    }
    // The mark of now names nothing, and no other projection's mark answers here.
    EXPECT_EQ(projection.changedSince(projection.mark()), std::vector<std::string>{});
    const TrackedProjection copy(projection);
    EXPECT_EQ(copy.changedSince(projection.mark()), std::nullopt);
    EXPECT_EQ(copy.map(), projection.map());
}

const auto kRecord = snapshotOf({}).begin() -> second;
const std::vector<TrackedCase> kTrackedCases = {
    {"NothingChanged", [](TrackedProjection&) {}, std::vector<std::string>{}},
    {"ReplacedAddedAndErased",
     [](TrackedProjection& p) {
         p.insert_or_assign(nodeItemKey("c"), kRecord);
         EXPECT_TRUE(p.emplace(edgeItemKey("z"), kRecord));
         EXPECT_EQ(p.erase(nodeItemKey("a")), 1u);
         EXPECT_EQ(p.erase(nodeItemKey("absent")), 0u);
         EXPECT_FALSE(p.emplace(nodeItemKey("b"), kRecord));  // has one: nothing changes
     },
     std::vector<std::string>{edgeItemKey("z"), nodeItemKey("a"), nodeItemKey("c")}},
    {"OneKeyManyTimes",
     [](TrackedProjection& p) {
         for (int i = 0; i < 5; ++i) p.insert_or_assign(nodeItemKey("b"), kRecord);
         p.erase(p.find(nodeItemKey("b")));
     },
     std::vector<std::string>{nodeItemKey("b")}},
    {"AssignedWhole",
     [](TrackedProjection& p) {
         p = fronts::ProjectionCacheMap{{nodeItemKey("a"), kRecord}};
     },
     std::nullopt},
    {"MoreChangesThanTheLogKeeps",
     [](TrackedProjection& p) {
         for (int i = 0; i < 1100; ++i) p.insert_or_assign(nodeItemKey("b"), kRecord);
     },
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, TrackedProjectionTest, ::testing::ValuesIn(kTrackedCases),
                         tambrel::testing::ByCaseName());

// ---- Push plans -------------------------------------------------------------------------------

TEST(PushPlanTest, LocalOnlyEntriesArePlannedUnlessHeldOrBeatenByTheServer) {
    fronts::HeldEntries held;
    const auto heldEntry = entryAt({".graph", "H"}, kNow);
    held.hold(heldEntry);
    const auto snapshot =
        snapshotOf({entryAt({".graph", "A"}, kNow), entryAt({".graph", "P", "x"}, kNow),
                    entryAt({".graph", "Q"}, kNow)});
    const LocalEntryView view(snapshot, held, futureBound(kNow));
    const std::vector<willow::WillowEntry> remoteOnly = {
        entryAt({".graph", "P"}, kNow + 1),  // prunes P/x
        entryAt({".graph", "Q"}, kNow + 1),  // beats Q
    };
    const std::vector<willow::WillowEntry> localOnly = {entryAt({".graph", "A"}, kNow),
                                                        entryAt({".graph", "P", "x"}, kNow),
                                                        entryAt({".graph", "Q"}, kNow), heldEntry};
    const PushPlan plan = runTask(planPushesInSlices(remoteOnly, localOnly, view, held));
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan.begin()->first, nodeItemKey("a"));
    EXPECT_EQ(plan.begin()->second,
              std::vector<willow::WillowEntry>{entryAt({".graph", "A"}, kNow)});
    // The server no longer has what was held: it leaves the held entries, unpushed.
    EXPECT_EQ(held.count(), 0u);
}

// An item's planned entries come in path order, one for each path, whatever order the listing
// gave them in and however many entries stood at a path; plansPath finds exactly those paths.
TEST(PushPlanTest, PlansOneEntryForEachPathInPathOrder) {
    fronts::HeldEntries held;
    ViewWorld world;
    world.put("a", {entryAt({".graph", "S"}, kNow)});
    world.put("b", {entryAt({".graph", "Z"}, kNow), entryAt({".graph", "S"}, kNow - 5, 2),
                    entryAt({".graph", "M"}, kNow)});
    const LocalEntryView view(world.snapshot, held, world.bound);
    const std::vector<willow::WillowEntry> localOnly = {
        entryAt({".graph", "Z"}, kNow), entryAt({".graph", "S"}, kNow),
        entryAt({".graph", "M"}, kNow), entryAt({".graph", "S"}, kNow - 5, 2)};
    const PushPlan plan = runTask(planPushesInSlices({}, localOnly, view, held));
    ASSERT_EQ(plan.size(), 1u);
    ASSERT_EQ(plan.begin()->first, nodeItemKey("b"));
    const std::vector<willow::WillowEntry>& planned = plan.begin()->second;
    std::vector<willow::WillowPath> paths;
    for (const willow::WillowEntry& e : planned) paths.push_back(e.path());
    EXPECT_EQ(paths,
              (std::vector<willow::WillowPath>{path_of({".graph", "M"}), path_of({".graph", "S"}),
                                               path_of({".graph", "Z"})}));
    struct Case {
        std::initializer_list<std::string> path;
        bool planned;
    };
    const Case cases[] = {
        {{".graph", "M"}, true},   {{".graph", "S"}, true},  {{".graph", "Z"}, true},
        {{".graph", "N"}, false},  {{".graph"}, false},      {{".graph", "S", "x"}, false},
        {{".graph", "ZZ"}, false}, {{".graph", "A"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plansPath(planned, path_of(c.path)), c.planned) << pathKeyOf(path_of(c.path));
    }
    EXPECT_FALSE(plansPath({}, path_of({".graph", "M"})));
}

// ---- The fetched paths ----------------------------------------------------------------------

TEST(PathDigestSetTest, TellsPathsApartByEveryComponent) {
    PathDigestSet paths;
    EXPECT_FALSE(paths.contains({".graph", "ab", "c"}));
    paths.insert({".graph", "ab", "c"});
    paths.insert({".graph", "ab", "c"});
    EXPECT_EQ(paths.size(), 1u);
    EXPECT_TRUE(paths.contains({".graph", "ab", "c"}));
    // The same bytes cut elsewhere, fewer components, one more, an empty one: other paths.
    const std::vector<std::vector<std::string>> others = {
        {".graph", "a", "bc"},     {".graph", "abc"},         {".graph", "ab"},
        {".graph", "ab", "c", ""}, {".graph", "ab", "", "c"}, {}};
    for (const auto& other : others) EXPECT_FALSE(paths.contains(other)) << other.size();
}

// ---- The commit after a complete pass -----------------------------------------------------------

TEST(CommitTest, FetchedItemsJoinWhatWasPushedAndOnlyTheyStayDirty) {
    const willow::WillowEntry mine = entryAt({".graph", "A"}, kNow);
    const willow::WillowEntry before = entryAt({".graph", "B0"}, kNow);
    const willow::WillowEntry fetchedB = entryAt({".graph", "B1"}, kNow, 2);
    const willow::WillowEntry fetchedC = entryAt({".graph", "C"}, kNow, 3);
    DerivedSetState state;
    state.current = snapshotOf({mine});
    auto recordB = std::make_shared<fronts::ProjectedRecord>();
    recordB->entries = {before};
    recordB->revision = 4;
    state.current.emplace(nodeItemKey("b"), recordB);
    // "c" arrives as an edge: the node of that id stays settled.
    state.dirty = {nodeItemKey("a"), nodeItemKey("b"), nodeItemKey("c"), nodeItemKey("gone")};
    FetchedEntries fetched;
    fetched.add({"n", "b", "name"}, fetchedB);
    fetched.add({"e", "c", "from"}, fetchedC);

    runTask(commitCompletePass(state, state.current, fetched));

    ASSERT_TRUE(state.pushed.has_value());
    EXPECT_EQ(state.pushed->at(nodeItemKey("a")), state.current.at(nodeItemKey("a")));
    const fronts::ProjectedRecord& b = *state.pushed->at(nodeItemKey("b"));
    EXPECT_EQ(b.entries, (std::vector<willow::WillowEntry>{before, fetchedB}));
    EXPECT_EQ(b.revision, -1);
    EXPECT_EQ(recordB->entries,
              std::vector<willow::WillowEntry>{before});  // never changed in place
    EXPECT_EQ(state.pushed->at(edgeItemKey("c"))->entries,
              std::vector<willow::WillowEntry>{fetchedC});
    EXPECT_EQ(state.dirty, std::set<std::string>{nodeItemKey("b")});
}

// A first pull projects every merged item again to just what it fetched: what was pushed then
// is that very record, not a second copy of every entry the pull brought.
TEST(CommitTest, AnItemProjectedToWhatWasFetchedSharesItsRecord) {
    const willow::WillowEntry before = entryAt({".graph", "A0"}, kNow);
    const willow::WillowEntry fetchedA = entryAt({".graph", "A1"}, kNow, 2);
    const willow::WillowEntry fetchedB = entryAt({".graph", "B"}, kNow, 3);
    const willow::WillowEntry other = entryAt({".graph", "C"}, kNow, 4);
    fronts::ProjectionCacheMap snapshot = snapshotOf({before});
    DerivedSetState state;
    const auto recordOf = [](std::vector<willow::WillowEntry> entries) {
        auto record = std::make_shared<fronts::ProjectedRecord>();
        record->entries = std::move(entries);
        record->revision = 7;
        return std::shared_ptr<const fronts::ProjectedRecord>(std::move(record));
    };
    // "a": its earlier entry and the fetched one, in another order; "b": the fetched one only;
    // "c": the fetched one and one more, which the server does not hold.
    state.current.emplace(nodeItemKey("a"), recordOf({fetchedA, before}));
    state.current.emplace(nodeItemKey("b"), recordOf({fetchedB}));
    state.current.emplace(nodeItemKey("c"), recordOf({fetchedB, other}));
    state.dirty = {nodeItemKey("a"), nodeItemKey("b"), nodeItemKey("c")};
    FetchedEntries fetched;
    fetched.add({"n", "a", "name"}, fetchedA);
    fetched.add({"n", "b", "name"}, fetchedB);
    fetched.add({"n", "c", "name"}, fetchedB);

    runTask(commitCompletePass(state, snapshot, fetched));

    ASSERT_TRUE(state.pushed.has_value());
    EXPECT_EQ(state.pushed->at(nodeItemKey("a")), state.current.at(nodeItemKey("a")));
    EXPECT_EQ(state.pushed->at(nodeItemKey("b")), state.current.at(nodeItemKey("b")));
    const fronts::ProjectedRecord& c = *state.pushed->at(nodeItemKey("c"));
    EXPECT_NE(&c, state.current.at(nodeItemKey("c")).get());
    EXPECT_EQ(c.entries, std::vector<willow::WillowEntry>{fetchedB});
    EXPECT_EQ(state.dirty, std::set<std::string>{nodeItemKey("c")});
    EXPECT_EQ(planDerivedPushes(state), (PushPlan{{nodeItemKey("c"), {other}}}));
}

// Commits from marks of the projection touch only what it logged and what was set apart since;
// after each, what was pushed and what stays dirty are what a commit walking every key gives.
TEST(CommitTest, ACommitFromAMarkGivesWhatAWalkOverEveryKeyGives) {
    auto recordOf = [](std::vector<willow::WillowEntry> entries, int64_t revision) {
        auto record = std::make_shared<fronts::ProjectedRecord>();
        record->entries = std::move(entries);
        record->revision = revision;
        return std::shared_ptr<const fronts::ProjectedRecord>(std::move(record));
    };
    auto item = [](int i) { return nodeItemKey(viewItem(i)); };
    auto entryOf = [](int i, uint8_t digest) {
        return entryAt({".graph", viewItem(i)}, kNow, digest);
    };
    DerivedSetState state;
    for (int i = 0; i < 30; ++i)
        state.current.insert_or_assign(item(i), recordOf({entryOf(i, 1)}, 1));
    struct Round {
        const char* name;
        std::function<void(DerivedSetState&)> beforePass;  // edits, pushes of derived changes
        std::vector<int> fetched;                          // items the pass fetched an entry of
        std::function<void(DerivedSetState&)> duringPass;  // merged and projected meanwhile
    };
    const std::vector<Round> rounds = {
        {"the first pass", [](DerivedSetState&) {}, {3}, [](DerivedSetState&) {}},
        {"edits and a derived push",
         [&](DerivedSetState& s) {
             s.current.insert_or_assign(item(4), recordOf({entryOf(4, 2)}, 2));
             s.current.erase(item(5));
             s.current.insert_or_assign(item(40), recordOf({entryOf(40, 1)}, 1));
             s.dirty = {item(4), item(40), item(6)};
             // pushDerivedChanges sends item 6 as it stands.
             s.pushed->insert_or_assign(item(6), s.current.at(item(6)));
             s.pushedApart.insert(item(6));
         },
         {7, 8},
         [&](DerivedSetState& s) {
             s.current.insert_or_assign(item(7), recordOf({entryOf(7, 1), entryOf(7, 3)}, 3));
         }},
        {"nothing new", [](DerivedSetState&) {}, {}, [](DerivedSetState&) {}},
        {"the item fetched last time is edited",
         [&](DerivedSetState& s) {
             s.current.insert_or_assign(item(8), recordOf({entryOf(8, 4)}, 4));
             s.dirty.insert(item(8));
         },
         {},
         [](DerivedSetState&) {}},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        round.beforePass(state);
        const fronts::ProjectionCacheMap snapshot = state.current.map();
        const ProjectionMark mark = state.current.mark();
        FetchedEntries fetched;
        for (const int i : round.fetched) fetched.add({"n", viewItem(i), "name"}, entryOf(i, 9));
        round.duringPass(state);
        // The same state committed by a walk over every key: a copy answers to no mark.
        DerivedSetState walked;
        walked.current = state.current;
        walked.dirty = state.dirty;
        walked.pushed = state.pushed;
        runTask(commitCompletePass(walked, snapshot, fetched));
        runTask(commitCompletePass(state, snapshot, fetched, mark));
        EXPECT_EQ(state.pushedMark, mark);
        ASSERT_TRUE(state.pushed.has_value());
        ASSERT_EQ(state.pushed->size(), walked.pushed->size());
        for (const auto& [key, record] : *walked.pushed) {
            ASSERT_TRUE(state.pushed->contains(key)) << key;
            const auto& mine = state.pushed->at(key);
            EXPECT_EQ(mine->entries, record->entries) << key;
            EXPECT_EQ(mine->revision, record->revision) << key;
            // A record the walk shares with the projection is shared here too.
            EXPECT_EQ(mine == record, record->revision != -1) << key;
        }
        EXPECT_EQ(state.dirty, walked.dirty);
    }
}

// ---- The per-store state ----------------------------------------------------------------------

// Merged items projected again take each entry the server is known to hold from where it is
// known (fetched, or the snapshot the pass started from), so that the two share one body; an
// item with an entry known nowhere joins dirty.
TEST(DerivedSetsTest, AMergedProjectionSharesWhatWasFetchedOrAlreadyHeld) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(node("m1", NodeType::Member, R"({"name":"Ana","pronouns":"she"})"));
    store->upsertNode(node("m2", NodeType::Member, R"({"name":"Bo","pronouns":"he"})"));
    const auto address = addressOf(9);
    const GraphSyncKeys keys = keysOf(1);
    // The same entries as the server would list them: projected from a copy of the store.
    auto elsewhere = std::make_shared<graph::InMemoryGraphStore>(*store);
    const auto served = runTask(loadDerivedSets(elsewhere, address, keys, nullptr));
    const std::vector<willow::WillowEntry> m1 = served->current.at(nodeItemKey("m1"))->entries;
    const std::vector<willow::WillowEntry> m2 = served->current.at(nodeItemKey("m2"))->entries;
    ASSERT_GE(m2.size(), 2u);
    FetchedEntries fetched;
    for (const willow::WillowEntry& e : m1) fetched.add({"n", "m1", "f"}, e);
    // m2's snapshot lacks its last entry, which nothing fetched either.
    fronts::ProjectionCacheMap snapshot;
    auto had = std::make_shared<fronts::ProjectedRecord>();
    had->entries.assign(m2.begin(), m2.end() - 1);
    snapshot.emplace(nodeItemKey("m2"), had);

    DerivedSetState state;
    const size_t projected = runTask(projectMergedItems(store, address, keys, nullptr, state,
                                                        {"m1", "m2"}, {}, snapshot, fetched));

    EXPECT_EQ(projected, 2u);
    EXPECT_EQ(state.dirty, std::set<std::string>{nodeItemKey("m2")});
    const auto& mine1 = state.current.at(nodeItemKey("m1"))->entries;
    const auto& mine2 = state.current.at(nodeItemKey("m2"))->entries;
    ASSERT_EQ(mine1, m1);
    ASSERT_EQ(mine2, m2);
    for (size_t i = 0; i < m1.size(); ++i) {
        EXPECT_TRUE(mine1[i].sharesBodyWith((*fetched.find(nodeItemKey("m1")))[i])) << i;
    }
    for (size_t i = 0; i + 1 < m2.size(); ++i) {
        EXPECT_TRUE(mine2[i].sharesBodyWith(had->entries[i])) << i;
    }
    EXPECT_FALSE(mine2.back().sharesBodyWith(m2.back()));
}

// A load and a merge of more items than several runs of the projection hold project each item
// once, to what a projection of all of them at once gives, with its revision; the merge shares
// every fetched entry and only the items of entries known nowhere join dirty.
TEST(DerivedSetsTest, ALoadOrAMergeOfManyRunsProjectsEveryItemOnce) {
    constexpr int kItems = 4'500;  // three runs and a part
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    std::vector<GraphItem> items;
    for (int i = 0; i < kItems; ++i) {
        store->upsertNode(node("m" + std::to_string(i), NodeType::Member,
                               R"({"name":"Member )" + std::to_string(i) + R"("})"));
        items.emplace_back(*store->findNode("m" + std::to_string(i)));
    }
    const auto address = addressOf(9);
    const GraphSyncKeys keys = keysOf(1);
    const auto projected =
        runTask(projectGraphItems(keys.clone(), address.namespaceId, items, false, nullptr));

    auto elsewhere = std::make_shared<graph::InMemoryGraphStore>(*store);
    const auto loaded = runTask(loadDerivedSets(elsewhere, address, keys, nullptr));
    ASSERT_EQ(loaded->current.size(), static_cast<size_t>(kItems));
    EXPECT_EQ(loaded->dirty.size(), static_cast<size_t>(kItems));
    FetchedEntries fetched;
    for (int i = 0; i < kItems; ++i) {
        const std::string id = "m" + std::to_string(i);
        SCOPED_TRACE(id);
        const auto& record = loaded->current.at(nodeItemKey(id));
        std::vector<willow::WillowEntry> alone;
        for (const ProjectedEntry& e : projected[static_cast<size_t>(i)]) alone.push_back(e.entry);
        EXPECT_EQ(record->entries, alone);
        EXPECT_EQ(record->revision, static_cast<int64_t>(*elsewhere->nodeVersion(id)));
        if (i % 2 == 0) {
            for (const auto& e : record->entries) fetched.add({"n", id, "f"}, e);
        }
    }

    std::set<std::string> ids;
    for (int i = 0; i < kItems; ++i) ids.insert("m" + std::to_string(i));
    DerivedSetState state;
    EXPECT_EQ(
        runTask(projectMergedItems(store, address, keys, nullptr, state, ids, {}, {}, fetched)),
        static_cast<size_t>(kItems));
    ASSERT_EQ(state.current.size(), static_cast<size_t>(kItems));
    std::set<std::string> unknown;
    for (int i = 1; i < kItems; i += 2) unknown.insert(nodeItemKey("m" + std::to_string(i)));
    EXPECT_EQ(state.dirty, unknown);
    for (int i = 0; i < kItems; i += 2) {
        const std::string key = nodeItemKey("m" + std::to_string(i));
        const auto& mine = state.current.at(key)->entries;
        const auto* from = fetched.find(key);
        ASSERT_NE(from, nullptr);
        ASSERT_EQ(mine.size(), from->size());
        for (size_t k = 0; k < mine.size(); ++k) EXPECT_TRUE(mine[k].sharesBodyWith((*from)[k]));
    }
}

// A run of a projection that fails (its first sealing refused) fails the load, after the run
// started beside it has ended (none of its work outlives the load); the next load projects
// every item.
TEST(DerivedSetsTest, ALoadWhoseProjectionRunFailsFails) {
    constexpr int kItems = 4'500;  // three runs and a part
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    for (int i = 0; i < kItems; ++i) {
        store->upsertNode(node("m" + std::to_string(i), NodeType::Member,
                               R"({"name":"Member )" + std::to_string(i) + R"("})"));
    }
    const auto address = addressOf(9);
    const GraphSyncKeys keys = keysOf(1);
    testing::LinkedNativeCrypto crypto;
    crypto.failNext = true;
    EXPECT_ANY_THROW((void)runTask(loadDerivedSets(store, address, keys, &crypto)));
    EXPECT_FALSE(crypto.failNext);

    const auto loaded = runTask(loadDerivedSets(store, address, keys, &crypto));
    EXPECT_EQ(loaded->current.size(), static_cast<size_t>(kItems));
}

TEST(DerivedSetsTest, FollowsTheStoreAndStartsAfreshWithOtherKeys) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(node("m1", NodeType::Member, R"({"name":"Ana"})"));
    store->upsertNode(node("fe1", NodeType::FrontEvent, R"({"startTime":1})"));
    const auto address = addressOf(9);
    const GraphSyncKeys keys = keysOf(1);

    auto state = runTask(loadDerivedSets(store, address, keys, nullptr));
    EXPECT_EQ(state->projectedRevision, static_cast<int64_t>(store->version()));
    ASSERT_TRUE(state->current.contains(nodeItemKey("m1")));
    EXPECT_FALSE(state->current.contains(nodeItemKey("fe1")));  // derived on each device
    const auto m1 = state->current.at(nodeItemKey("m1"));
    EXPECT_FALSE(m1->entries.empty());
    EXPECT_EQ(state->dirty, std::set<std::string>{nodeItemKey("m1")});

    // A later write re-projects only what changed.
    state->dirty.clear();
    state->pushed = state->current;
    state->held.hold(entryAt({".graph", "x"}, 1));
    store->upsertNode(node("m2", NodeType::Member));
    auto again = runTask(loadDerivedSets(store, address, keys, nullptr));
    EXPECT_EQ(again, state);
    EXPECT_EQ(again->current.at(nodeItemKey("m1")), m1);  // the very same record
    EXPECT_EQ(again->dirty, std::set<std::string>{nodeItemKey("m2")});

    // Other keys: projection, pushed and held entries are gone.
    auto fresh = runTask(loadDerivedSets(store, address, keysOf(2), nullptr));
    EXPECT_NE(fresh, state);
    EXPECT_FALSE(fresh->pushed.has_value());
    EXPECT_EQ(fresh->held.count(), 0u);
    EXPECT_NE(fresh->current.at(nodeItemKey("m1"))->entries, m1->entries);

    // The state belongs to the store object: another store starts without one.
    auto other = std::make_shared<graph::InMemoryGraphStore>(*store);
    auto ofCopy = runTask(loadDerivedSets(other, address, keysOf(2), nullptr));
    EXPECT_NE(ofCopy, fresh);
}

// The graph file signs its entries with times of its own; the projection takes its times from
// the field stamps alone, so a store read back from its file projects to the very same entries
// and nothing is signed or pushed again after a restart.
TEST(DerivedSetsTest, AStoreReadBackFromItsGraphFileProjectsToTheSameEntries) {
    const auto system = wtp::testpeer::makeTestSystem(12);
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(node("m1", NodeType::Member, R"({"name":"Ana","color":"#123456"})"));
    store->upsertNode(node("m2", NodeType::Member));
    store->upsertEdge(graph::testing::edge("e1", "m1", "m2", graph::EdgeType::HasMember));

    persistence::GraphEncodeJob job;
    job.items = persistence::snapshotGraph(*store);
    job.namespaceId = system.ns();
    job.subspaceId = system.ss();
    const auto seed = system.namespaceKey.seed();
    job.seed = std::make_shared<const base::SecretBytes>(seed.data(), seed.size());
    job.startMicros = 1000;  // file entries dated 1000, 1001, ...
    const persistence::GraphEncodeResult encoded = persistence::encodeGraphSnapshot(job);
    const persistence::DecodedGraph decoded =
        persistence::decodeGraphDrop(*encoded.bytes, system.address());
    auto reloaded = std::make_shared<graph::InMemoryGraphStore>();
    for (const auto& item : decoded.items) {
        if (const auto* n = std::get_if<graph::NodeOp>(&item)) reloaded->applyNodeOp(*n);
        if (const auto* e = std::get_if<graph::EdgeOp>(&item)) reloaded->applyEdgeOp(*e);
    }

    const GraphSyncKeys keys = keysOf(4);
    const auto before = runTask(loadDerivedSets(store, system.address(), keys, nullptr));
    const auto after = runTask(loadDerivedSets(reloaded, system.address(), keys, nullptr));
    ASSERT_EQ(before->current.size(), 3u);
    ASSERT_EQ(after->current.size(), before->current.size());
    for (const auto& [key, record] : before->current) {
        ASSERT_TRUE(after->current.contains(key)) << key;
        EXPECT_EQ(after->current.at(key)->entries, record->entries) << key;
        for (const auto& entry : record->entries) EXPECT_GT(entry.timestamp(), kNow);
    }
}

}  // namespace
}  // namespace tambrel::sync
