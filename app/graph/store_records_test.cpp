/*
 * Checks that snapshots, store copies and stores built from snapshots stay apart although they
 * share record chunks, and that the cached size estimates follow the writes. A typical test fills
 * a store, takes a snapshot or copy, writes to one side, then reads both: the written side must
 * show the change and the other must not. Record i lies in chunk i / 1024, so the counts and
 * indices decide which chunks a write clones. Estimates are compared with a plain sum that uses no
 * cache. The last tests drive the chunked vector directly with ints, where clones and recomputed
 * slots can be counted.
 */
#include "graph/store_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "graph/graph_test_util.h"
#include "graph/record_chunks.h"
#include "testing/fake_clock.h"

namespace tambrel::graph {
namespace {

using graph::testing::edge;
using graph::testing::node;
using graph::testing::textProp;

std::string nodeId(size_t i) { return "n" + std::to_string(i); }
std::string edgeId(size_t i) { return "e" + std::to_string(i); }

// Adds up the nodes one by one, past the per-chunk sums behind estimatedNodeBytes, so a stale
// cached part shows up as a difference between the two.
int64_t summedEstimate(const StoreRecords& records) {
    int64_t total = 0;
    records.forEachNode([&](const GraphNode& n) { total += estimateNodeBytes(n); });
    return total;
}

// GoogleTest builds a new fixture for each test, so no records or versions carry over from one
// test to the next.
class StoreRecordsTest : public ::testing::Test {
protected:
    // Nodes n0..n<count-1> and edges e<i> from n<i> to n0, written in that order.
    void fill(size_t count) {
        // Nodes go first, so both ends of an edge exist when it is written. Store order is write
        // order: n<i> and e<i> both land at index i, which the tests rely on when they read by
        // index.
        for (size_t i = 0; i < count; ++i) {
            // The name property counts 4 + 1 units in the estimate. The byte differences expected
            // further down are worked out from this one-letter name.
            store.putNodeOp(node(nodeId(i), NodeType::Member, R"({"name":"A"})"));
        }
        // With a count of 1 the only edge is e0, a loop from n0 to itself.
        for (size_t i = 0; i < count; ++i) {
            store.putEdgeOp(edge(edgeId(i), nodeId(i), "n0", EdgeType::HasMember));
        }
    }

    // Members are initialised in declaration order, and each of these is passed to the next one,
    // so the order must stay.
    tambrel::testing::FakeClock wall{1'700'000'000'000};
    HlcClock clock{"dev", wall};
    InMemoryGraphStore store{clock};
};

// ---- The estimate of one node ---------------------------------------------------------------

TEST(EstimateNodeBytesTest, Table) {
    struct Case {
        const char* name;
        GraphNode node;
        int64_t bytes;
    };
    // In the map row each of the three properties costs 1 for its key plus a flat 32, so 99 in
    // all, however long the text inside the map is. In the row of long texts the id has 10 units
    // (42 with the 32), the key 1, and the value 16 digits and letters plus a surrogate pair, 18.
    const Case cases[] = {
        // 2+32, then 4+3 (text), 4+32 (two elements), 3+32 (number).
        {"text, list and number",
         node("ab", NodeType::Member, R"({"name":"Abe","tags":["x","y"],"age":7})"), 112},
        {"no properties", node("abc", NodeType::Tag), 35},
        {"map, null and flag count as other values",
         node("a", NodeType::Tag, R"({"m":{"k":"long text"},"n":null,"b":true})"), 33 + 99},
        {"empty list and empty text", node("a", NodeType::Tag, R"({"l":[],"t":""})"), 33 + 2},
        // "é" is one UTF-16 unit (two UTF-8 bytes); "😀" is two (four bytes).
        {"lengths in UTF-16 units", node("é", NodeType::Tag, R"({"ké":"😀"})"), 33 + 2 + 2},
        // Past the first eight bytes: ASCII and non-ASCII texts longer than a machine word.
        {"long texts", node("abcdefgh-é", NodeType::Tag, R"({"k":"0123456789abcdef😀"})"),
         42 + 1 + 18},
        {"long ASCII texts", node("abcdefghijklmnopq", NodeType::Tag, R"({"key":"0123456789"})"),
         49 + 3 + 10},
    };
    // The loop goes on after a mismatch, so the name in the message is what tells the failing row.
    for (const auto& c : cases) {
        EXPECT_EQ(estimateNodeBytes(c.node), c.bytes) << c.name;
    }
}

// ---- Snapshots without a store --------------------------------------------------------------

TEST(StoreRecordsListsTest, EmptyHasNoRecords) {
    // A default snapshot still has a data object, an empty one, so counts, loops and sums work on
    // it without a null check.
    const StoreRecords none;
    EXPECT_EQ(none.nodeCount(), 0U);
    EXPECT_EQ(none.edgeCount(), 0U);
    EXPECT_TRUE(none.nodes().empty());
    EXPECT_TRUE(none.edges().empty());
    EXPECT_EQ(none.estimatedNodeBytes(), 0);
    int calls = 0;
    none.forEachNode([&](const GraphNode&) { ++calls; });
    none.forEachEdge([&](const GraphEdge&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// The ids are given out of alphabetical order, so a snapshot that sorted its records would fail
// here.
TEST(StoreRecordsListsTest, FromListsKeepsOrderAndTombstonesWithVersionZero) {
    const StoreRecords records = StoreRecords::fromLists(
        {node("b", NodeType::Member, R"({"name":"B"})"),
         node("a", NodeType::Member, R"({"__tombstone":true})")},
        {edge("e2", "b", "a", EdgeType::HasMember), edge("e1", "a", "b", EdgeType::HasMember)});
    ASSERT_EQ(records.nodeCount(), 2U);
    ASSERT_EQ(records.edgeCount(), 2U);
    EXPECT_EQ(records.node(0).id, "b");
    EXPECT_EQ(records.node(1).id, "a");
    EXPECT_TRUE(records.node(1).isTombstoned());
    EXPECT_EQ(records.edge(0).id, "e2");
    EXPECT_EQ(records.edge(1).id, "e1");
    EXPECT_EQ(records.nodeVersion(0), 0U);
    EXPECT_EQ(records.nodeVersion(1), 0U);
    EXPECT_EQ(records.edgeVersion(1), 0U);
    EXPECT_EQ(records.estimatedNodeBytes(), summedEstimate(records));

    // Both walks append to one list, so a single comparison checks the order of the nodes and of
    // the edges.
    std::vector<std::string> ids;
    records.forEachNode([&](const GraphNode& n) { ids.push_back(n.id); });
    records.forEachEdge([&](const GraphEdge& e) { ids.push_back(e.id); });
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "e2", "e1"}));
}

TEST(StoreRecordsListsTest, FromListsAcrossChunks) {
    // 2500 nodes make two full chunks and a third with 452. Index 1024 is the first record of the
    // second chunk, 2499 the last one of the third.
    std::vector<GraphNode> nodes;
    for (size_t i = 0; i < 2500; ++i) nodes.push_back(node(nodeId(i), NodeType::Tag));
    const StoreRecords records = StoreRecords::fromLists(nodes, {});
    ASSERT_EQ(records.nodeCount(), 2500U);
    EXPECT_EQ(records.node(1024).id, "n1024");
    EXPECT_EQ(records.node(2499).id, "n2499");
    EXPECT_EQ(records.nodes().size(), 2500U);
    EXPECT_EQ(records.estimatedNodeBytes(), summedEstimate(records));
}

// ---- Snapshots of a store -------------------------------------------------------------------

TEST_F(StoreRecordsTest, ChunkBoundaries) {
    // 1023 leaves one slot of a chunk free, 1024 fills it exactly and 1025 starts the next; 0
    // covers a store without records.
    for (const size_t count : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025},
                               size_t{2048}, size_t{2049}}) {
        SCOPED_TRACE(count);
        // The rounds share one store. Emptied first, it gets all its records appended, where the
        // same ids would otherwise overwrite those of the round before.
        store.clear();
        fill(count);
        const StoreRecords records = store.records();
        ASSERT_EQ(records.nodeCount(), count);
        ASSERT_EQ(records.edgeCount(), count);
        EXPECT_EQ(store.nodeCount(), count);
        size_t seen = 0;
        // `seen` is both the count and the index of the id expected next, so a skipped, repeated
        // or misplaced record fails.
        records.forEachNode([&](const GraphNode& n) { EXPECT_EQ(n.id, nodeId(seen++)); });
        EXPECT_EQ(seen, count);
        seen = 0;
        store.forEachEdge([&](const GraphEdge& e) { EXPECT_EQ(e.id, edgeId(seen++)); });
        EXPECT_EQ(seen, count);
        EXPECT_EQ(store.liveNodes().size(), count);
        EXPECT_EQ(store.liveEdges().size(), count);
        // The snapshot is asked by index and the store by id. ASSERT stops at the first mismatch
        // instead of reporting up to 2049 of them.
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(records.nodeVersion(i), store.nodeVersion(nodeId(i)));
            ASSERT_EQ(records.edgeVersion(i), store.edgeVersion(edgeId(i)));
        }
        EXPECT_EQ(records.estimatedNodeBytes(), summedEstimate(records));
        EXPECT_EQ(records.nodes().size(), count);
        EXPECT_EQ(records.edges().size(), count);
    }
}

// The nodes fill chunk 0 (0 to 1023), chunk 1 (1024 to 2047) and one slot of chunk 2. The node
// writes below reach chunks 0 and 2 only, so chunk 1 must stay shared between the two snapshots.
TEST_F(StoreRecordsTest, WritesAfterASnapshotLeaveItUnchanged) {
    fill(2049);  // the last chunk holds one record
    const StoreRecords before = store.records();
    const uint64_t v1023 = before.nodeVersion(1023);
    const uint64_t v2048 = before.nodeVersion(2048);
    const uint64_t ve0 = before.edgeVersion(0);
    const int64_t bytes = before.estimatedNodeBytes();  // cached before the writes

    store.putNodeOp(node("n1023", NodeType::Member, R"({"name":"B"})"));  // end of a full chunk
    store.putNodeOp(node("n2048", NodeType::Tag, R"({"name":"C"})"));     // the partial chunk
    store.deleteNode("n0");                            // tombstones n0 and every edge at it
    store.putNodeOp(node("n2049", NodeType::Member));  // appends to the shared last chunk
    store.putEdgeOp(edge("e2049", "n2049", "n1", EdgeType::HasMember));

    ASSERT_EQ(before.nodeCount(), 2049U);
    ASSERT_EQ(before.edgeCount(), 2049U);
    EXPECT_EQ(textProp(before.node(1023), "name"), "A");
    EXPECT_EQ(before.node(2048).type, NodeType::Member);
    EXPECT_EQ(textProp(before.node(2048), "name"), "A");
    EXPECT_FALSE(before.node(0).isTombstoned());
    EXPECT_FALSE(before.edge(0).isTombstoned());
    EXPECT_EQ(before.nodeVersion(1023), v1023);
    EXPECT_EQ(before.nodeVersion(2048), v2048);
    EXPECT_EQ(before.edgeVersion(0), ve0);

    const StoreRecords after = store.records();
    ASSERT_EQ(after.nodeCount(), 2050U);
    ASSERT_EQ(after.edgeCount(), 2050U);
    EXPECT_EQ(textProp(after.node(1023), "name"), "B");
    EXPECT_EQ(after.node(2048).type, NodeType::Tag);
    EXPECT_TRUE(after.node(0).isTombstoned());
    // e2048 runs from n2048 to n0, so deleting n0 tombstoned it although it lies in the last
    // chunk.
    EXPECT_TRUE(after.edge(2048).isTombstoned());
    EXPECT_EQ(after.node(2049).id, "n2049");
    EXPECT_EQ(after.edge(2049).id, "e2049");
    EXPECT_EQ(after.nodeVersion(1023), store.nodeVersion("n1023"));
    EXPECT_GT(after.nodeVersion(1023), v1023);
    EXPECT_EQ(after.edgeVersion(0), store.edgeVersion("e0"));
    // Untouched records are the very same values.
    EXPECT_EQ(&before.node(1500), &after.node(1500));
    // None of the writes touched this record, so its version stays as well, even though the
    // store's own version moved on.
    EXPECT_EQ(before.nodeVersion(1500), after.nodeVersion(1500));
    EXPECT_EQ(before.estimatedNodeBytes(), bytes);
    EXPECT_EQ(after.estimatedNodeBytes(), summedEstimate(after));
}

TEST_F(StoreRecordsTest, EdgeEndsLinkedAfterACopyStayApart) {
    // An edge written before its end node: writing the node later points the edge's slot at it.
    // That write must reach neither a copy of the store nor a snapshot taken before it.
    fill(3);
    store.putEdgeOp(edge("late", "n1", "ghost", EdgeType::HasMember));
    const InMemoryGraphStore copy = store;
    const StoreRecords before = store.records();
    store.putNodeOp(node("ghost", NodeType::Member));
    store.deleteNode("ghost");  // tombstones "late" too

    // n1 had two edges, e1 and "late". Only the written store lost "late" with its end node; the
    // copy still has both.
    EXPECT_EQ(store.liveEdgesFrom("n1").size(), 1U);
    EXPECT_EQ(copy.liveEdgesFrom("n1").size(), 2U);  // "ghost" names no node there: live
    EXPECT_EQ(copy.liveEdges().size(), 4U);
    // An edge that names a missing node adds no node record: the copy has just n0, n1 and n2.
    EXPECT_EQ(copy.nodeCount(), 3U);
    EXPECT_EQ(before.edge(3).id, "late");
    EXPECT_FALSE(before.edge(3).isTombstoned());
    EXPECT_EQ(before.nodeCount(), 3U);
}

TEST_F(StoreRecordsTest, CopiesOfAStoreAreIndependent) {
    fill(1500);
    InMemoryGraphStore copy = store;
    // n10 lies in chunk 0 and is written on both sides with different names; n1200 lies in chunk 1
    // and is written in the copy alone.
    store.putNodeOp(node("n10", NodeType::Member, R"({"name":"original"})"));
    copy.putNodeOp(node("n10", NodeType::Member, R"({"name":"copy"})"));
    copy.putNodeOp(node("n1200", NodeType::Member, R"({"name":"copy"})"));
    copy.putNodeOp(node("only-in-copy", NodeType::Member));
    store.deleteEdge("e1499");

    EXPECT_EQ(textProp(*store.findNode("n10"), "name"), "original");
    EXPECT_EQ(textProp(*copy.findNode("n10"), "name"), "copy");
    EXPECT_EQ(textProp(*store.findNode("n1200"), "name"), "A");
    EXPECT_EQ(textProp(*copy.findNode("n1200"), "name"), "copy");
    EXPECT_EQ(store.findNode("only-in-copy"), nullptr);
    EXPECT_EQ(store.nodeCount(), 1500U);
    EXPECT_EQ(copy.nodeCount(), 1501U);
    EXPECT_TRUE(store.findEdge("e1499")->isTombstoned());
    EXPECT_FALSE(copy.findEdge("e1499")->isTombstoned());
    EXPECT_EQ(copy.liveEdges().size(), 1500U);
    EXPECT_EQ(store.liveEdges().size(), 1499U);

    // A copy of a copy, then the middle one written again.
    const InMemoryGraphStore third = copy;
    // By now `copy` had a chunk 0 that `store` does not share, but making `third` shared it again.
    // This write must therefore clone once more, or "again" would show up in `third`.
    copy.putNodeOp(node("n10", NodeType::Member, R"({"name":"again"})"));
    EXPECT_EQ(textProp(*third.findNode("n10"), "name"), "copy");
    EXPECT_EQ(textProp(*copy.findNode("n10"), "name"), "again");
    EXPECT_EQ(textProp(*store.findNode("n10"), "name"), "original");
}

// ---- A store of its own from a snapshot -----------------------------------------------------

// Every id's records as the store's queries give them, in their order.
std::vector<std::string> viewOf(const InMemoryGraphStore& s, const std::vector<std::string>& ids) {
    // Each query result becomes a labelled line in one list, so comparing two stores takes one
    // comparison that also covers the order within each query.
    std::vector<std::string> out;
    for (const GraphNode& n : s.liveNodes()) out.push_back("node " + n.id);
    for (const GraphEdge& e : s.liveEdges()) out.push_back("edge " + e.id);
    // The cast relies on the NodeType values running from 0 to kNodeTypeCount - 1 without gaps.
    for (size_t t = 0; t < kNodeTypeCount; ++t) {
        for (const std::string& id : s.nodeIdsOfType(static_cast<NodeType>(t))) {
            out.push_back("kind " + std::to_string(t) + " " + id);
        }
    }
    for (const std::string& id : ids) {
        // An id that names no node, such as "nowhere", gets the same " -" as a live one.
        out.push_back(id + (s.isNodeTombstoned(id) ? " tombstoned" : " -"));
        for (const std::string& e : s.outgoingEdgeIds(id)) out.push_back(id + " out " + e);
        for (const std::string& e : s.incomingEdgeIds(id)) out.push_back(id + " in " + e);
        for (const GraphEdge& e : s.liveEdgesFrom(id)) out.push_back(id + " from " + e.id);
        for (const GraphEdge& e : s.liveEdgesTo(id, EdgeType::HasMember)) {
            out.push_back(id + " to " + e.id);
        }
    }
    return out;
}

TEST_F(StoreRecordsTest, AStoreFromASnapshotSharesItsRecordsAndReadsAsOneWrittenAfresh) {
    fill(1030);  // across a chunk boundary
    store.putEdgeOp(edge("early", "n3", "ghost", EdgeType::HasMember));  // before its end node
    // fill wrote e5 from n5 to n0. Both ends change here, so the indices of n5 and n0 must let go
    // of it and those of n6 and n7 take it up.
    store.putEdgeOp(edge("e5", "n6", "n7", EdgeType::HasMember));        // ends moved
    store.putNodeOp(node("ghost", NodeType::Member));
    store.putNodeOp(node("n8", NodeType::Tag));  // kind changed
    store.deleteNode("n9");
    store.putEdgeOp(edge("dangling", "n2", "nowhere", EdgeType::TaggedWith));
    store.putNodeOp(node("alone", NodeType::System));
    const StoreRecords records = store.records();
    const std::vector<std::string> ids = {"n0", "n2", "n3", "n5", "n6", "n7", "n8",
                                          "n9", "ghost", "nowhere", "alone", "n1029"};

    InMemoryGraphStore shared = storeFromRecords(records, clock);
    // Records gathered from lists are written one by one: what the store must read as.
    const InMemoryGraphStore written =
        storeFromRecords(StoreRecords::fromLists(records.nodes(), records.edges()), clock);
    EXPECT_EQ(viewOf(shared, ids), viewOf(written, ids));
    EXPECT_TRUE(shared.findNode("n1029")->properties.sameMap(store.findNode("n1029")->properties));
    EXPECT_EQ(shared.nodeVersion("n8"), store.nodeVersion("n8"));
    EXPECT_EQ(shared.edgeVersion("e5"), store.edgeVersion("e5"));
    // The last write stored "alone" with the version the store has now, so the highest record
    // version, which the new store starts from, equals the store's own.
    EXPECT_EQ(shared.version(), store.version());

    // Writes on either side stay on that side, the moved ends and the change log included.
    const uint64_t at = shared.version();
    shared.putEdgeOp(edge("e5", "n6", "n0", EdgeType::HasMember));
    shared.putNodeOp(node("n1", NodeType::Member, R"({"name":"shared"})"));
    store.deleteNode("ghost");
    EXPECT_EQ(shared.liveEdgesTo("n7").size(), 0U);
    EXPECT_EQ(store.liveEdgesTo("n7").size(), 1U);
    // An edge written again with another end joins that end's list last, behind the edges that
    // already pointed at n0.
    EXPECT_EQ(shared.incomingEdgeIds("n0").back(), "e5");
    EXPECT_EQ(textProp(*store.findNode("n1"), "name"), "A");
    EXPECT_FALSE(shared.isNodeTombstoned("ghost"));
    // Deleting "ghost" in `store` tombstoned "early" there only; here n3 still has both e3 and
    // "early".
    EXPECT_EQ(shared.liveEdgesFrom("n3").size(), 2U);
    const auto changed = shared.changedIdsSince(at);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->nodeIds, std::vector<std::string>{"n1"});
    EXPECT_EQ(changed->edgeIds, std::vector<std::string>{"e5"});
    // The change log starts at `at`, so a question about an earlier version gets no answer rather
    // than an incomplete list.
    EXPECT_FALSE(shared.changedIdsSince(at - 1));
}

TEST_F(StoreRecordsTest, EstimateFollowsWritesInOneChunk) {
    fill(3000);
    const StoreRecords first = store.records();
    const int64_t firstBytes = first.estimatedNodeBytes();
    EXPECT_EQ(firstBytes, summedEstimate(first));

    // Chunk 1 is shared with `first`: the write clones it.
    store.putNodeOp(node("n1500", NodeType::Member, R"({"name":"a much longer name"})"));
    const StoreRecords second = store.records();
    EXPECT_EQ(second.estimatedNodeBytes(), summedEstimate(second));
    // The new name has 18 units where "A" had 1, so the sum grows by 17.
    EXPECT_EQ(second.estimatedNodeBytes(), firstBytes + 17);
    EXPECT_EQ(first.estimatedNodeBytes(), firstBytes);

    store.putNodeOp(node("n2500", NodeType::Member, R"({})"));
    const StoreRecords fourth = store.records();
    EXPECT_EQ(fourth.estimatedNodeBytes(), summedEstimate(fourth));
    // Dropping the name property takes away its key (4) and its value "A" (1), so 5 less.
    EXPECT_EQ(fourth.estimatedNodeBytes(), firstBytes + 17 - 5);
}

TEST_F(StoreRecordsTest, EstimateOfAChunkWrittenInPlaceIsRecomputed) {
    fill(10);
    int64_t bytes = 0;
    {
        // The inner scope ends the snapshot's life before the write below; held any longer, it
        // would make that write clone the chunk.
        const StoreRecords records = store.records();
        bytes = records.estimatedNodeBytes();  // cached on the store's own chunk
    }
    // No snapshot holds the chunk now, so the write changes it in place.
    store.putNodeOp(node("n3", NodeType::Member, R"({"name":"ABC"})"));
    // "ABC" is two units longer than "A". A sum left over from before the write would still give
    // `bytes`.
    EXPECT_EQ(store.records().estimatedNodeBytes(), bytes + 2);
}

TEST_F(StoreRecordsTest, SnapshotReadOnAnotherThreadWhileTheStoreWrites) {
    fill(4000);
    const StoreRecords records = store.records();
    // Summed directly, so no chunk has cached its sum yet: the reader's first estimatedNodeBytes
    // call works the sums out while the store is writing.
    const int64_t bytes = summedEstimate(records);
    std::atomic<bool> ok{true};
    std::thread reader([&] {
        for (int round = 0; round < 20; ++round) {
            // The reader only lowers an atomic flag; the main thread checks it after the join.
            if (records.estimatedNodeBytes() != bytes) ok = false;
            size_t i = 0;
            records.forEachNode([&](const GraphNode& n) {
                if (n.id != nodeId(i++) || textProp(n, "name") != "A") ok = false;
            });
        }
    });
    // Steps of 7 reach all four chunks. The snapshot still holds the old ones, so the first write
    // in each chunk must clone it.
    for (size_t i = 0; i < 4000; i += 7) {
        store.putNodeOp(node(nodeId(i), NodeType::Member, R"({"name":"written"})"));
    }
    // The reader uses locals of this test by reference, so it has to end before they do;
    // destroying a std::thread that is still joinable would also terminate the process.
    reader.join();
    EXPECT_TRUE(ok);
}

// ---- The chunked vector itself --------------------------------------------------------------

TEST(ChunkedVecTest, SizesAroundChunkBoundaries) {
    for (const size_t count :
         {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{3072}}) {
        SCOPED_TRACE(count);
        detail::ChunkedVec<int> v;
        v.reserve(count);
        for (size_t i = 0; i < count; ++i) v.push_back(static_cast<int>(i));
        EXPECT_EQ(v.size(), count);
        EXPECT_EQ(v.empty(), count == 0);
        // Rounded up: 1025 items give 2048 / 1024 = 2 chunks, and 0 items give none.
        EXPECT_EQ(v.chunks().size(), (count + 1023) / 1024);
        size_t i = 0;
        for (const int x : v) EXPECT_EQ(x, static_cast<int>(i++));
        EXPECT_EQ(i, count);

        detail::ChunkedVec<int> copy = v;
        // With 3072 items, steps of 511 write to each of the three chunks (0, 1533 and 2555 are
        // among the indices), so each is cloned and `v` must keep its values.
        for (size_t k = 0; k < count; k += 511) copy.mut(k) = -1;
        copy.push_back(-2);
        for (size_t k = 0; k < count; ++k) ASSERT_EQ(v[k], static_cast<int>(k));
        EXPECT_EQ(v.size(), count);
        EXPECT_EQ(copy.size(), count + 1);
        EXPECT_EQ(copy[count], -2);
        // With a count of 0 the copy's first item is the -2 just pushed, not a -1.
        if (count > 0) {
            EXPECT_EQ(copy[0], -1);
        }

        v.clear();
        EXPECT_TRUE(v.empty());
        EXPECT_EQ(v.begin(), v.end());
    }
}

TEST(ChunkedVecTest, WriteClonesOnlyTheSharedChunkAndDropsOnlyItsEstimate) {
    constexpr int64_t kNone = detail::RecordChunk<int>::kNoEstimate;
    detail::ChunkedVec<int> v;
    for (int i = 0; i < 3000; ++i) v.push_back(i);
    // Set before the copy is made, so both vectors share chunks that carry this mark; after a
    // write, a chunk without it is one whose estimate was dropped.
    for (const auto& chunk : v.chunks()) chunk->estimate = 42;
    const detail::ChunkedVec<int> copy = v;
    // Index 1500 lies in chunk 1, so chunks 0 and 2 stay the same objects in both vectors.
    v.mut(1500) = 7;
    EXPECT_EQ(v.chunks()[0], copy.chunks()[0]);
    EXPECT_NE(v.chunks()[1], copy.chunks()[1]);
    EXPECT_EQ(v.chunks()[2], copy.chunks()[2]);
    EXPECT_EQ(v.chunks()[0]->estimate, 42);
    EXPECT_EQ(v.chunks()[1]->estimate, kNone);  // the clone
    EXPECT_EQ(copy.chunks()[1]->estimate, 42);

    // A raw pointer adds no holder. A shared_ptr kept here would make the next write clone the
    // chunk instead of changing it in place.
    const auto* cloned = v.chunks()[1].get();
    v.chunks()[1]->estimate = 43;
    v.mut(1501) = 8;  // the clone is v's own now: written in place, its estimate dropped
    EXPECT_EQ(v.chunks()[1].get(), cloned);
    EXPECT_EQ(v.chunks()[1]->estimate, kNone);
    EXPECT_EQ(copy[1500], 1500);
    EXPECT_EQ(copy[1501], 1501);

    v.push_back(3000);  // the shared partial last chunk is cloned too
    EXPECT_NE(v.chunks()[2], copy.chunks()[2]);
    EXPECT_EQ(copy.size(), 3000U);
    // The copy's last chunk keeps its 952 items; the pushed one went into the clone.
    EXPECT_EQ(copy.chunks()[2]->items.size(), 3000U - 2048U);
}

TEST(ChunkedVecTest, SumAfterAWriteComputesOnlyTheWrittenSlots) {
    detail::ChunkedVec<int> v;
    for (int i = 0; i < 1500; ++i) v.push_back(i);
    int calls = 0;
    const auto part = [&calls](int x) {
        ++calls;
        return int64_t{x};
    };
    // `calls` is reset at the start, so after each sum it tells how many slots that sum alone had
    // to compute.
    const auto sumOf = [&](const detail::ChunkedVec<int>& w) {
        calls = 0;
        int64_t total = 0;
        for (const auto& chunk : w.chunks()) total += chunk->sum(part);
        return total;
    };
    // 0 + 1 + ... + 1499 = 1124250.
    const int64_t base = 1499 * 1500 / 2;
    EXPECT_EQ(sumOf(v), base);
    EXPECT_EQ(calls, 1500);
    EXPECT_EQ(sumOf(v), base);
    EXPECT_EQ(calls, 0);

    const detail::ChunkedVec<int> copy = v;
    v.mut(10) = 1000;   // clones chunk 0
    v.push_back(1500);  // clones chunk 1
    // Slot 10 goes from 10 to 1000 and 1500 is added. The clones keep the parts of their other
    // slots, so only these two are computed, while the copy's chunks still have their whole sums.
    EXPECT_EQ(sumOf(v), base - 10 + 1000 + 1500);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sumOf(copy), base);
    EXPECT_EQ(calls, 0);

    v.mut(11) = 0;  // in place: the clone is v's own
    // Slot 11 held 11 and now holds 0. A write in place drops the chunk's sum but only this slot's
    // part, hence one call.
    EXPECT_EQ(sumOf(v), base - 10 + 1000 + 1500 - 11);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tambrel::graph
