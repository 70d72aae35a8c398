// InMemoryGraphStore::applyPrepared and applyPreparedInBulk against applyNodeOp / applyEdgeOp of
// the same ops in turn: the same records in the same order, versions, tombstones, kind sets,
// adjacency and change log.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "graph/graph_test_util.h"
#include "graph/hlc.h"
#include "graph/in_memory_graph_store.h"
#include "graph/node_type.h"
#include "testing/fake_clock.h"

namespace tambrel::graph {
namespace {

using testing::edge;
using testing::node;

using Op = std::variant<NodeOp, EdgeOp>;

// Builds a node op with no stamp, which is what the second field holds in the clock test. The
// tables of cases below can then list ops as plain literals, and the place in the list is the only
// order they carry.
Op n(const std::string& id, NodeType type, std::string_view props = "{}") {
    return NodeOp{node(id, type, props), std::nullopt};
}
// The kind defaults to HasMember, so a case that passes EdgeType::TaggedWith for an id already
// written is one that changes the edge's kind.
Op e(const std::string& id, const std::string& from, const std::string& to,
     EdgeType type = EdgeType::HasMember, std::string_view props = "{}") {
    return EdgeOp{edge(id, from, to, type, props), std::nullopt};
}
// Properties that make a record a tombstone. They are passed as the props of n() or e(), so a
// deletion goes through the same ops as any other write.
constexpr std::string_view kDead = R"({"__tombstone":true})";

// Everything the store holds, as text.
std::vector<std::string> describe(const InMemoryGraphStore& s) {
    // The lines are compared element by element, so the order in which the store walks its records
    // counts as much as their content.
    std::vector<std::string> out;
    // Gathers node ids and both ends of each edge. An end that has no node record, such as "ghost"
    // in the cases, still gets its adjacency listed below. Being a set, it also fixes one order of
    // ids for both stores.
    std::set<std::string> ids;
    s.forEachNode([&](const GraphNode& x) {
        ids.insert(x.id);
        out.push_back("node " + x.id + " " + std::string(nodeTypeName(x.type)) + " " +
                      x.properties.json().dump() + " v" +
                      std::to_string(s.nodeVersion(x.id).value_or(0)) +
                      (s.isNodeTombstoned(x.id) ? " dead" : ""));
    });
    s.forEachEdge([&](const GraphEdge& x) {
        ids.insert(x.from);
        ids.insert(x.to);
        out.push_back("edge " + x.id + " " + x.from + ">" + x.to + " " +
                      std::string(edgeTypeName(x.type)) + " " + x.properties.json().dump() +
                      " v" + std::to_string(s.edgeVersion(x.id).value_or(0)));
    });
    // The edge lines above carry no dead mark as the node lines do, so a difference in which edges
    // count as live shows here.
    for (const GraphEdge& x : s.liveEdges()) out.push_back("live " + x.id);
    for (const std::string& id : ids) {
        // Raw adjacency and live adjacency are listed apart, since a tombstone on an edge or on
        // one of its ends can change one without the other.
        for (const std::string& x : s.outgoingEdgeIds(id)) out.push_back(id + " out " + x);
        for (const std::string& x : s.incomingEdgeIds(id)) out.push_back(id + " in " + x);
        for (const GraphEdge& x : s.liveEdgesFrom(id)) out.push_back(id + " live out " + x.id);
        for (const GraphEdge& x : s.liveEdgesTo(id)) out.push_back(id + " live in " + x.id);
    }
    for (NodeType type : {NodeType::System, NodeType::Member, NodeType::Tag}) {
        for (const std::string& id : s.nodeIdsOfType(type)) {
            out.push_back(std::string(nodeTypeName(type)) + " " + id);
        }
    }
    // The version makes the number of counted writes part of the comparison: a bulk write that
    // folded repeated records of an id and counted them once would differ here.
    out.push_back("version " + std::to_string(s.version()));
    out.push_back(s.toString());
    return out;
}

// describe(), and what the store's other indexes give: every kind set, the edges by kind, the
// links by kind and the change log from several revisions.
std::vector<std::string> describeAll(const InMemoryGraphStore& s) {
    std::vector<std::string> out = describe(s);
    // Walks the kinds by number up to the count, so a kind added to the enum is covered with no
    // change here, unlike the three kinds that describe() names.
    for (size_t t = 0; t < kNodeTypeCount; ++t) {
        const auto type = static_cast<NodeType>(t);
        // Prints the index itself and not the id, so the two stores must have numbered their nodes
        // alike, not just hold the same ones.
        for (uint32_t i : s.nodeIndicesOfType(type)) {
            out.push_back(std::string(nodeTypeName(type)) + " at " + std::to_string(i));
        }
        for (const GraphNode& x : s.nodesOfType(type)) out.push_back("live kind " + x.id);
    }
    for (size_t t = 0; t < kEdgeTypeCount; ++t) {
        const auto type = static_cast<EdgeType>(t);
        // One kind per call, so that an edge filed under a wrong kind appears under the wrong name
        // instead of being lost in a mixed list.
        const std::array<EdgeType, 1> one = {type};
        s.forEachLiveEdgeOfTypes(one, [&](const GraphEdge& x) {
            out.push_back(std::string(edgeTypeName(type)) + " " + x.id);
        });
        // Links are collected and sorted first, which leaves their order out of the comparison.
        // Repeats are kept, so parallel links reported twice by one store must be reported twice
        // by the other. The sort is on text, which is enough because both sides use it.
        std::vector<std::string> links;
        s.forEachLiveLinkOfType(type, [&](uint32_t from, uint32_t to) {
            links.push_back(std::to_string(from) + ">" + std::to_string(to));
        });
        std::sort(links.begin(), links.end());
        for (const auto& link : links) out.push_back(std::string(edgeTypeName(type)) + " " + link);
    }
    // Asks from the start, the middle and three versions before the end. At version 10 that is 0,
    // 5 and 7. The min keeps the unsigned subtraction from wrapping on a short history: at version
    // 1 it gives 1 - 1 = 0, and an empty store asks for 0 three times.
    for (const uint64_t from : {uint64_t{0}, s.version() / 2, s.version() - std::min<uint64_t>(
                                                                                 s.version(), 3)}) {
        const auto changed = s.changedIdsSince(from);
        // The result may hold no value. That outcome is written down as "none", so a store that
        // gives up on a revision cannot pass for one that reports no changes.
        out.push_back("since " + std::to_string(from) + (changed ? "" : " none"));
        if (!changed) continue;
        for (const auto& id : changed->nodeIds) out.push_back("changed node " + id);
        for (const auto& id : changed->edgeIds) out.push_back("changed edge " + id);
    }
    return out;
}

// The ops as runs of `runSize` (all in one run when 0), applied in bulk on `threads` threads.
void applyInBulk(InMemoryGraphStore& s, const std::vector<Op>& ops, size_t runSize,
                 size_t threads) {
    // Starts with one empty run, so an empty list of ops is passed on as a single empty run and
    // back() is valid from the first op.
    std::vector<std::vector<PreparedOp>> runs(1);
    for (const Op& op : ops) {
        // A run is closed only when another op arrives, so none is left empty at the end: five ops
        // in runs of 2 become 2, 2 and 1. Read one after another, the runs give the ops in their
        // first order.
        if (runSize != 0 && runs.back().size() == runSize) runs.emplace_back();
        if (const auto* x = std::get_if<NodeOp>(&op)) {
            runs.back().push_back(PreparedOp::of(*x));
        } else {
            runs.back().push_back(PreparedOp::of(std::get<EdgeOp>(op)));
        }
    }
    s.applyPreparedInBulk(runs, threads);
}

// Builds the reference store that the bulk paths are held against, and also the starting contents
// of stores that are not new.
void applyOneByOne(InMemoryGraphStore& s, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        if (const auto* x = std::get_if<NodeOp>(&op)) {
            s.applyNodeOp(*x);
        } else {
            s.applyEdgeOp(std::get<EdgeOp>(op));
        }
    }
}

// Same ops as applyOneByOne, but prepared up front and handed over as one flat list, with no runs
// and no thread count, through applyPrepared.
void applyBulk(InMemoryGraphStore& s, const std::vector<Op>& ops) {
    std::vector<PreparedOp> prepared;
    for (const Op& op : ops) {
        if (const auto* x = std::get_if<NodeOp>(&op)) {
            prepared.push_back(PreparedOp::of(*x));
        } else {
            prepared.push_back(PreparedOp::of(std::get<EdgeOp>(op)));
        }
    }
    s.applyPrepared(prepared);
}

TEST(BulkInsert, GivesTheStoreOfTheOpsAppliedInTurn) {
    struct Case {
        const char* name;
        std::vector<Op> before;  // applied one by one first, on both stores
        std::vector<Op> ops;
    } cases[] = {
        {"nothing", {}, {}},
        {"nodes and edges", {},
         {n("sys", NodeType::System), n("m1", NodeType::Member), n("m2", NodeType::Member),
          e("h1", "sys", "m1"), e("h2", "sys", "m2")}},
        {"edges before their nodes", {},
         {e("h1", "sys", "m1"), e("h2", "m1", "m1"), n("m1", NodeType::Member),
          n("sys", NodeType::System)}},
        {"edges naming absent nodes", {},
         {n("m1", NodeType::Member), e("h1", "ghost", "m1"), e("h2", "m1", "nobody")}},
        {"a later record of an id wins in its first place", {},
         {n("m1", NodeType::Member, R"({"name":"A"})"), n("m2", NodeType::Member),
          n("m1", NodeType::Member, R"({"name":"B"})"), e("h1", "m1", "m2"),
          e("h1", "m1", "m2", EdgeType::HasMember, R"({"x":1})")}},
        {"a record changing its kind", {},
         {n("m1", NodeType::Member), n("m2", NodeType::Member), n("m1", NodeType::Tag),
          n("m1", NodeType::Member)}},
        {"tombstones", {},
         {n("sys", NodeType::System), n("m1", NodeType::Member), e("h1", "sys", "m1"),
          e("h2", "sys", "m1"), n("m1", NodeType::Member, kDead),
          e("h2", "sys", "m1", EdgeType::HasMember, kDead)}},
        {"a rewired edge", {},
         {n("a", NodeType::Member), n("b", NodeType::Member), n("c", NodeType::Member),
          e("x", "a", "b"), e("y", "a", "b"), e("x", "c", "a"), e("x", "c", "a")}},
        {"onto a store that holds records",
         {n("sys", NodeType::System), e("h1", "sys", "m1"), n("m9", NodeType::Member)},
         {n("m1", NodeType::Member), e("h1", "sys", "m9"), n("m9", NodeType::Tag, kDead),
          e("h3", "m9", "sys")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryGraphStore oneByOne;
        InMemoryGraphStore bulk;
        // Both stores get their earlier records the same way, so a difference found at the end can
        // only come from how c.ops went in.
        applyOneByOne(oneByOne, c.before);
        applyOneByOne(bulk, c.before);
        applyOneByOne(oneByOne, c.ops);
        applyBulk(bulk, c.ops);
        EXPECT_EQ(describe(bulk), describe(oneByOne));
    }
}

// Many ids, so that the id tables grow while the ops go in.
TEST(BulkInsert, LargeBatchesMatchTheOpsAppliedInTurn) {
    std::vector<Op> ops;
    for (int i = 0; i < 3000; ++i) {
        const std::string id = "m" + std::to_string(i);
        // Edge ids collide with those written further down. At i = 15 this writes h15 as sys to
        // m15, and at i = 30 the last push of the loop writes h15 again as m30 to m0, so edges are
        // rewired within the batch.
        if (i % 3 == 0) ops.push_back(e("h" + std::to_string(i), "sys", id));
        // The two remainders overlap at multiples of 77, which gives dead Tag nodes. The first is
        // m0, the target of the edges pushed below for multiples of 5.
        ops.push_back(n(id, i % 7 == 0 ? NodeType::Tag : NodeType::Member,
                        i % 11 == 0 ? kDead : "{}"));
        if (i % 5 == 0) ops.push_back(e("h" + std::to_string(i / 2), id, "m0"));
    }
    // Written last, after the 1000 edges that start at it, so those edges go in before their
    // source has a record.
    ops.push_back(n("sys", NodeType::System));
    InMemoryGraphStore oneByOne;
    InMemoryGraphStore bulk;
    applyOneByOne(oneByOne, ops);
    applyBulk(bulk, ops);
    EXPECT_EQ(describe(bulk), describe(oneByOne));
}

// The bulk write of a new store, whatever the runs and the threads: the shards must keep every
// id's writes in order, and the tables built apart must agree with each other.
TEST(BulkInsert, InBulkGivesTheStoreOfTheOpsAppliedInTurn) {
    struct Case {
        const char* name;
        std::vector<Op> ops;
    } cases[] = {
        {"nothing", {}},
        {"nodes and edges",
         {n("sys", NodeType::System), n("m1", NodeType::Member), n("m2", NodeType::Member),
          e("h1", "sys", "m1"), e("h2", "sys", "m2")}},
        {"edges before their nodes",
         {e("h1", "sys", "m1"), e("h2", "m1", "m1"), n("m1", NodeType::Member),
          n("sys", NodeType::System)}},
        {"edges naming absent nodes",
         {n("m1", NodeType::Member), e("h1", "ghost", "m1"), e("h2", "m1", "nobody"),
          e("h3", "nobody", "ghost")}},
        {"the last record of an id wins in its first place",
         {n("m1", NodeType::Member, R"({"name":"A"})"), n("m2", NodeType::Member),
          n("m3", NodeType::Member), n("m1", NodeType::Member, R"({"name":"B"})"),
          e("h1", "m1", "m2"), n("m1", NodeType::Member, R"({"name":"C"})"),
          e("h1", "m1", "m2", EdgeType::HasMember, R"({"x":1})")}},
        {"records changing their kind",
         {n("m1", NodeType::Member), n("m2", NodeType::Member), n("m3", NodeType::Tag),
          n("m1", NodeType::Tag), n("m2", NodeType::Tag), n("m1", NodeType::Member),
          n("m3", NodeType::Tag)}},
        {"edges changing their kind",
         {n("a", NodeType::Member), n("t", NodeType::Tag), e("x", "a", "t"), e("y", "a", "t"),
          e("x", "a", "t", EdgeType::TaggedWith), e("z", "a", "t", EdgeType::TaggedWith),
          e("y", "a", "t", EdgeType::TaggedWith), e("x", "a", "t", EdgeType::HasMember)}},
        {"a tombstone after a live record, and a live record after a tombstone",
         {n("sys", NodeType::System), n("m1", NodeType::Member), e("h1", "sys", "m1"),
          e("h2", "sys", "m1"), n("m1", NodeType::Member, kDead),
          e("h2", "sys", "m1", EdgeType::HasMember, kDead), n("m2", NodeType::Member, kDead),
          n("m2", NodeType::Member, R"({"name":"back"})")}},
        {"rewired edges",
         {n("a", NodeType::Member), n("b", NodeType::Member), n("c", NodeType::Member),
          e("x", "a", "b"), e("y", "a", "b"), e("w", "b", "a"), e("x", "c", "a"),
          e("x", "c", "a"), e("y", "a", "c"), e("w", "b", "a", EdgeType::HasMember, kDead),
          e("x", "a", "b")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryGraphStore oneByOne;
        // Built once per case and only read afterwards, since neither the run size nor the thread
        // count affects it.
        applyOneByOne(oneByOne, c.ops);
        // Size 0 puts the whole case in one run, while size 1 puts each op in its own, so that
        // repeated writes of an id fall into different runs. With five threads there are often
        // more threads than runs.
        for (const size_t runSize : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
            for (const size_t threads : {size_t{1}, size_t{2}, size_t{5}}) {
                SCOPED_TRACE("runs of " + std::to_string(runSize) + ", " +
                             std::to_string(threads) + " threads");
                // Has to be a fresh store on each pass. One that already holds records would take
                // the runs one by one, and the parallel build would no longer be tested.
                InMemoryGraphStore bulk;
                applyInBulk(bulk, c.ops, runSize, threads);
                EXPECT_EQ(describeAll(bulk), describeAll(oneByOne));
            }
        }
    }
}

// A store that was written to takes the runs one by one: the same store as the ops in turn.
TEST(BulkInsert, InBulkOntoAStoreThatWasWrittenTo) {
    // The edge h1 points at m1 before m1 has a record. The ops then add m1 and also move h1 to m9,
    // so they touch both records and adjacency that were there already.
    const std::vector<Op> before = {n("sys", NodeType::System), e("h1", "sys", "m1")};
    const std::vector<Op> ops = {n("m1", NodeType::Member), e("h1", "sys", "m9"),
                                 n("m9", NodeType::Tag, kDead), e("h3", "m9", "sys")};
    InMemoryGraphStore oneByOne;
    InMemoryGraphStore bulk;
    applyOneByOne(oneByOne, before);
    applyOneByOne(bulk, before);
    applyOneByOne(oneByOne, ops);
    applyInBulk(bulk, ops, 2, 4);
    EXPECT_EQ(describeAll(bulk), describeAll(oneByOne));
}

// Many ids over many runs and threads, ids written again in later runs, kinds and ends changed.
TEST(BulkInsert, InBulkLargeBatchesMatchTheOpsAppliedInTurn) {
    std::vector<Op> ops;
    for (int i = 0; i < 6000; ++i) {
        // Ids wrap at 4000, so the last 2000 rounds write m0 to m1999 again. m0 starts as a dead
        // Tag at i = 0 and comes back at i = 4000 as a live Member, since 4000 is a multiple of
        // neither 7 nor 11.
        const std::string id = "m" + std::to_string(i % 4000);
        if (i % 3 == 0) ops.push_back(e("h" + std::to_string(i % 2500), "sys", id));
        ops.push_back(n(id, i % 7 == 0 ? NodeType::Tag : NodeType::Member,
                        i % 11 == 0 ? kDead : "{}"));
        // Shares edge ids with the push above. h15 is written at i = 15 as HasMember from sys to
        // m15, then at i = 30 as TaggedWith from m30 to m0, which changes kind and both ends at
        // once.
        if (i % 5 == 0) {
            ops.push_back(e("h" + std::to_string(i / 2), id, "m0",
                            i % 10 == 0 ? EdgeType::TaggedWith : EdgeType::HasMember));
        }
    }
    ops.push_back(n("sys", NodeType::System));
    InMemoryGraphStore oneByOne;
    applyOneByOne(oneByOne, ops);
    for (const size_t threads : {size_t{1}, size_t{8}}) {
        SCOPED_TRACE(threads);
        InMemoryGraphStore bulk;
        // The loop makes 9201 ops, so runs of 700 give 13 full runs and one of 101. That is more
        // runs than threads even at 8.
        applyInBulk(bulk, ops, 700, threads);
        EXPECT_EQ(describeAll(bulk), describeAll(oneByOne));
    }
}

// More writes than the change log keeps: the bulk store keeps the same tail of it.
TEST(BulkInsert, InBulkKeepsTheChangeLogOfTheOpsAppliedInTurn) {
    constexpr size_t kWrites = (size_t{1} << 19) + 3000;
    std::vector<GraphNode> shapes;
    for (int i = 0; i < 300; ++i) shapes.push_back(node("n" + std::to_string(i), NodeType::Member));
    InMemoryGraphStore oneByOne;
    std::vector<std::vector<PreparedOp>> runs(1);
    // As 7 and 300 share no factor, each full block of 300 writes touches each id once, in steps
    // of 7: n0, n7, n14 and so on. The i / 300 term shifts the start by one per block, so the
    // second block begins at n1 and successive blocks differ in order.
    for (size_t i = 0; i < kWrites; ++i) {
        // Ids come back in an order that is not their first order.
        const GraphNode& shape = shapes[(i * 7 + i / 300) % shapes.size()];
        oneByOne.applyNodeOp(NodeOp{shape, std::nullopt});
        // Cuts the 527288 writes into 128 full runs and a last one of 3000.
        if (runs.back().size() == 4096) runs.emplace_back();
        runs.back().push_back(PreparedOp::of(NodeOp{shape, std::nullopt}));
    }
    InMemoryGraphStore bulk;
    bulk.applyPreparedInBulk(runs, 4);
    // Stops the test on a mismatch, because the revisions asked for below would mean different
    // points in the two histories.
    ASSERT_EQ(bulk.version(), oneByOne.version());
    for (const uint64_t from : {uint64_t{0}, uint64_t{100000}, uint64_t{kWrites / 2},
                                uint64_t{kWrites - 5000}, uint64_t{kWrites - 1}, uint64_t{kWrites}}) {
        SCOPED_TRACE(from);
        const auto want = oneByOne.changedIdsSince(from);
        const auto got = bulk.changedIdsSince(from);
        // Must be an assertion that ends the test: the check below looks only at want before got
        // is dereferenced.
        ASSERT_EQ(got.has_value(), want.has_value());
        if (want) {
            // Only node ids are compared, since this test writes no edges.
            EXPECT_EQ(got->nodeIds, want->nodeIds);
        }
    }
    EXPECT_EQ(describe(bulk), describe(oneByOne));
}

// The clock of a bulk-written store has received the newest stamp of the ops, whichever thread
// saw it.
TEST(BulkInsert, InBulkTheClockReceivesTheNewestStamp) {
    tambrel::testing::FakeClock wall(1000);
    HlcClock clock("here", wall);
    InMemoryGraphStore bulk(clock);
    // Ahead of the wall clock, within the window a received stamp may pull the clock.
    const HLC newest{1000 + 200000, 5, "elsewhere"};
    // The ops are dealt out in turn, so i = 17 lands in the third run with other stamps before and
    // after it. Taking the last stamp of a run, or of the whole input, would miss the newest one:
    // its time is 201000, while the others reach 151029 at most. The ids are all distinct, so the
    // dealing causes no conflict between runs.
    std::vector<std::vector<PreparedOp>> runs(3);
    for (int i = 0; i < 30; ++i) {
        std::optional<HLC> stamp =
            i == 17 ? newest : HLC{1000 + 150000 + int64_t{i}, 9, "elsewhere"};
        runs[static_cast<size_t>(i) % 3].push_back(PreparedOp::of(
            NodeOp{node("m" + std::to_string(i), NodeType::Member), std::move(stamp)}));
    }
    bulk.applyPreparedInBulk(runs, 3);
    // Nothing here moves the wall clock from 1000, so a stamp past the newest one shows that the
    // clock took it in from the ops.
    EXPECT_GT(clock.now(), newest);
    EXPECT_EQ(bulk.nodeCount(), 30u);
}

}  // namespace
}  // namespace tambrel::graph
