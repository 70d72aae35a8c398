/*
 * Drives the in-memory graph store through its public calls and checks records, versions, stamps,
 * list order and the change log, then checks how a system node's properties are read into a
 * profile. Stores built directly here use a hybrid logical clock fed by a fake wall clock, so
 * stamps depend on the test alone and not on real time. Several tests compare a fast walk or a
 * catch-up answer with a slower list taken from the same store. Fixture tests share one clock and
 * store within a test, while the table tests build fresh ones for each row. The JSON texts passed
 * to the node and edge helpers become the record properties.
 */
#include "graph/in_memory_graph_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "graph/graph_errors.h"
#include "graph/graph_merge.h"
#include "graph/graph_test_util.h"
#include "graph/store_records.h"
#include "graph/system_profile.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::graph {
namespace {

using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using graph::testing::textProp;

// Ids come out in list order and repeats are kept, so comparing the result with an Ids list checks
// order and duplicates as well as membership.
std::vector<std::string> idsOf(const std::vector<GraphNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.id);
    return out;
}
std::vector<std::string> idsOf(const std::vector<GraphEdge>& edges) {
    std::vector<std::string> out;
    for (const auto& e : edges) out.push_back(e.id);
    return out;
}
using Ids = std::vector<std::string>;

// Member order matters here: the clock is built on wall and the store keeps a pointer to the
// clock. Members are constructed top to bottom and destroyed in reverse, which gives the store a
// clock that outlives it.
class GraphStoreTest : public ::testing::Test {
protected:
    tambrel::testing::FakeClock wall{1'700'000'000'000};
    HlcClock clock{"dev", wall};
    InMemoryGraphStore store{clock};
};

// The edge cases of the store, one row each, every row on a fresh store.
struct StoreCase {
    const char* name;
    // Gets the wall clock as well as the store, so that a row can move time between writes.
    std::function<void(InMemoryGraphStore&, tambrel::testing::FakeClock&)> run;
};

TEST(GraphStoreTableTest, EdgeCaseTable) {
    const StoreCase cases[] = {
        {"upsert of an equal node writes nothing while put always writes",
         [](InMemoryGraphStore& store, tambrel::testing::FakeClock&) {
             // The null field x is there for the next upsert, which leaves x out. User fields are
             // compared with a missing key read as null, so the two nodes count as equal.
             store.upsertNode(node("m1", NodeType::Member, R"({"name":"A","x":null})"));
             const uint64_t v = store.version();
             // A copy, not the pointer from findNode, because the record in the store may be
             // replaced by the writes below. The copy shares the frozen property map, which is
             // what lets sameMap tell "left alone" from "rewritten with equal content".
             const GraphNode before = *store.findNode("m1");
             store.upsertNode(
                 node("m1", NodeType::Member, R"({"name":"A"})"));  // null and absent are equal
             EXPECT_EQ(store.version(), v);
             EXPECT_TRUE(store.findNode("m1")->properties.sameMap(before.properties));
             // The put family has no equality test: storing the very same record again still
             // counts as one write and moves the record's version with it.
             store.putNodeOp(before);
             EXPECT_EQ(store.version(), v + 1);
             EXPECT_EQ(store.nodeVersion("m1"), v + 1);
         }},
        {"upsert over a tombstone revives",
         [](InMemoryGraphStore& store, tambrel::testing::FakeClock&) {
             store.upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
             store.deleteNode("m1");
             EXPECT_FALSE(store.nodeById("m1"));
             // The fields equal those of the first write, but the skip applies only against a live
             // node. With a tombstone in place the write has to go through.
             store.upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
             ASSERT_TRUE(store.nodeById("m1"));
             EXPECT_EQ(store.nodeById("m1")->properties.at("name"), "A");
         }},
        {"changing type moves the id to the end of the new kind",
         [](InMemoryGraphStore& store, tambrel::testing::FakeClock&) {
             store.upsertNode(node("t1", NodeType::Tag));
             store.upsertNode(node("g1", NodeType::Group));
             store.upsertNode(node("t2", NodeType::Tag));
             // g1 was the second node written but becomes a tag last, so it stands after t2 in the
             // tag list. The group list must lose it in the same write.
             store.upsertNode(node("g1", NodeType::Tag));
             EXPECT_EQ(idsOf(store.nodesOfType(NodeType::Tag)), (Ids{"t1", "t2", "g1"}));
             EXPECT_TRUE(store.nodesOfType(NodeType::Group).empty());
             // Store order stays first-write order.
             EXPECT_EQ(idsOf(store.liveNodes()), (Ids{"t1", "g1", "t2"}));
             // Rewriting with the same type keeps the place.
             store.upsertNode(node("t1", NodeType::Tag, R"({"label":"x"})"));
             EXPECT_EQ(idsOf(store.nodesOfType(NodeType::Tag)), (Ids{"t1", "t2", "g1"}));
         }},
        {"edge to a missing node is live until that node is tombstoned",
         [](InMemoryGraphStore& store, tambrel::testing::FakeClock&) {
             store.upsertNode(node("a", NodeType::Member));
             // No node is stored under ghost. An end that names no node counts as live, so the
             // edge is listed by both queries below.
             store.upsertEdge(edge("e1", "a", "ghost", EdgeType::InGroup));
             EXPECT_EQ(idsOf(store.liveEdges()), (Ids{"e1"}));
             EXPECT_EQ(idsOf(listEdgesFrom(store, "a")), (Ids{"e1"}));
             // A put stores this tombstone as it is and touches no edge. The edge disappears from
             // the live queries only because one of its ends is now tombstoned, and its own record
             // stays unmarked, as the last check of the row shows.
             store.putNodeOp(node("ghost", NodeType::Group, R"({"__tombstone":true})"));
             EXPECT_TRUE(store.liveEdges().empty());
             EXPECT_TRUE(listEdgesFrom(store, "a").empty());
             EXPECT_FALSE(store.findEdge("e1")->isTombstoned());
         }},
        {"delete node of a missing id still tombstones its edges",
         [](InMemoryGraphStore& store, tambrel::testing::FakeClock&) {
             // e1 leaves ghost and e2 enters it, so deleteNode has to gather both directions. e3
             // touches ghost at neither end and must survive.
             store.upsertEdge(edge("e1", "ghost", "b", EdgeType::HasMember));
             store.upsertEdge(edge("e2", "c", "ghost", EdgeType::HasMember));
             store.upsertEdge(edge("e3", "c", "b", EdgeType::HasMember));
             store.deleteNode("ghost");
             // The delete does not invent a tombstone record for an id that was never stored.
             EXPECT_FALSE(store.findNode("ghost"));
             EXPECT_TRUE(store.findEdge("e1")->isTombstoned());
             EXPECT_TRUE(store.findEdge("e2")->isTombstoned());
             EXPECT_FALSE(store.findEdge("e3")->isTombstoned());
         }},
        {"delete node stamps the node and all its edges alike",
         [](InMemoryGraphStore& store, tambrel::testing::FakeClock& wall) {
             store.upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
             store.upsertEdge(edge("e1", "s", "m1", EdgeType::HasMember));
             store.upsertEdge(edge("e2", "m1", "g", EdgeType::InGroup));
             store.upsertEdge(
                 edge("loop", "m1", "m1", EdgeType::Contains));  // in both sets, taken once
             // Moves the wall time on, so the delete happens at a later time than the writes that
             // built the graph.
             wall.advance(3);
             const uint64_t before = store.version();
             store.deleteNode("m1");
             // Four writes: the node, e1, e2 and loop. The self-edge sits in both the outgoing and
             // the incoming set of m1, and counting it twice would give five.
             EXPECT_EQ(store.version(), before + 4);
             // The node keeps its record stamp under __hlc.node and an edge under __hlc.edge. The
             // texts must be identical because one stamp covers the whole delete.
             const std::string s = textProp(*store.findNode("m1"), "__hlc.node");
             for (const char* id : {"e1", "e2", "loop"}) {
                 EXPECT_EQ(textProp(*store.findEdge(id), "__hlc.edge"), s) << id;
             }
             EXPECT_TRUE(store.isNodeTombstoned("m1"));
         }},
        {"delete edges where does not reach edges at tombstoned nodes",
         [](InMemoryGraphStore& store, tambrel::testing::FakeClock&) {
             store.upsertNode(node("dead", NodeType::Member));
             store.upsertEdge(edge("e1", "dead", "x", EdgeType::InGroup));
             store.upsertEdge(edge("e2", "y", "x", EdgeType::InGroup));
             // deleteNode would have tombstoned e1 too. The put leaves e1 untombstoned at a dead
             // end, which is the state this row needs.
             store.putNodeOp(node("dead", NodeType::Member, R"({"__tombstone":true})"));
             // The test accepts every edge it is shown, yet e1 stays: only live edges are offered,
             // and e1 is not live while its from node is tombstoned.
             store.deleteEdgesWhere([](const GraphEdge&) { return true; });
             EXPECT_FALSE(store.findEdge("e1")->isTombstoned());
             EXPECT_TRUE(store.findEdge("e2")->isTombstoned());
         }},
        {"moving an edge end updates both adjacency sets",
         [](InMemoryGraphStore& store, tambrel::testing::FakeClock&) {
             store.upsertEdge(edge("e1", "a", "b", EdgeType::InGroup));
             store.upsertEdge(edge("e0", "x", "b", EdgeType::InGroup));
             // Only the from end changes, a to c. The incoming set of b held e1, e0 before this
             // write and holds e0, e1 after it.
             store.upsertEdge(edge("e1", "c", "b", EdgeType::InGroup));
             EXPECT_TRUE(store.outgoingEdgeIds("a").empty());
             EXPECT_EQ(store.outgoingEdgeIds("c"), (Ids{"e1"}));
             // The unchanged end is left and re-joined, so the edge goes last there.
             EXPECT_EQ(store.incomingEdgeIds("b"), (Ids{"e0", "e1"}));
             EXPECT_EQ(idsOf(store.liveEdgesTo("b")), (Ids{"e0", "e1"}));
         }},
        {"is node tombstoned of an unknown id is false",
         [](InMemoryGraphStore& store, tambrel::testing::FakeClock&) {
             EXPECT_FALSE(store.isNodeTombstoned("nobody"));
             EXPECT_FALSE(store.nodeById("nobody"));
         }},
    };
    // Each row gets its own wall clock, logical clock and store, so no version count or stamp
    // carries over from the row before. The trace puts the row's name into any failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tambrel::testing::FakeClock wall{1'700'000'000'000};
        HlcClock clock{"dev", wall};
        InMemoryGraphStore store{clock};
        c.run(store, wall);
    }
}

TEST_F(GraphStoreTest, RecordsHandedOutStayUnchangedAfterLaterWrites) {
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    // Holds records by value across the next write to the same id. The stored record is replaced,
    // not edited, so the list keeps reading A.
    const auto handedOut = store.nodesOfType(NodeType::Member);
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"B"})"));
    EXPECT_EQ(handedOut[0].properties.at("name"), "A");
    EXPECT_EQ(store.nodeById("m1")->properties.at("name"), "B");
}

// Atoms held as text read as the same maps, on demand; nothing else changes: not the other
// kinds, the versions, nor a snapshot taken before, which keeps its own maps.
TEST_F(GraphStoreTest, HoldingAKindsPropertiesAsTextKeepsWhatTheyRead) {
    // The loop stores 3003 nodes: 3000 atoms plus m0, m1000 and m2000. With 1024 records to a
    // chunk, the members fall in the first two chunks and the third holds atoms only, so both
    // mixed and single-kind chunks are covered.
    for (int i = 0; i < 3000; ++i) {  // more than two record chunks
        const std::string n = std::to_string(i);
        store.upsertNode(node("fa_" + n, NodeType::FieldAtom,
                              R"({"targetNodeId":"m)" + n + R"(","field":"name","value":"Ünï )" +
                                  n + R"(","sourceRev":)" + n + R"(,"ratio":0.1})"));
        if (i % 1000 == 0) store.upsertNode(node("m" + n, NodeType::Member, R"({"name":"A"})"));
    }
    // Leaves a tombstone of the kind. It is still a stored atom, so the conversion below counts it
    // among the 3000, while nodesOfType leaves it out and the maps list has 2999 entries.
    store.deleteNode("fa_7");
    // Taken before the conversion, so it shares its chunks with the store. The conversion has to
    // work on clones of them, or this snapshot's maps would turn to text as well.
    const StoreRecords before = store.records();
    const uint64_t version = store.version();
    std::vector<Json> maps;
    for (const GraphNode& n : store.nodesOfType(NodeType::FieldAtom)) {
        maps.push_back(n.properties.json());
    }
    EXPECT_EQ(store.holdPropertiesAsText(NodeType::FieldAtom), 3000u);
    // Only decoded maps are converted, and after the first call the kind has none left, so a
    // repeat does nothing.
    EXPECT_EQ(store.holdPropertiesAsText(NodeType::FieldAtom), 0u);
    EXPECT_EQ(store.version(), version);
    const StoreRecords after = store.records();
    size_t atoms = 0;
    for (size_t i = 0; i < after.nodeCount(); ++i) {
        const GraphNode& n = after.node(i);
        SCOPED_TRACE(n.id);
        // Positions agree between the two snapshots because no record was added, so the same index
        // names the same node in both.
        EXPECT_EQ(after.nodeVersion(i), before.nodeVersion(i));
        EXPECT_TRUE(before.node(i).properties.isDecoded());
        if (n.type != NodeType::FieldAtom) {
            EXPECT_TRUE(n.properties.sameMap(before.node(i).properties));
            continue;
        }
        ++atoms;
        // Has to run before anything reads the properties by key, since a read decodes the map.
        EXPECT_FALSE(n.properties.isDecoded());
        EXPECT_EQ(n.properties.isTombstoned(), n.id == "fa_7");
    }
    EXPECT_EQ(atoms, 3000u);
    std::vector<Json> reread;
    // These reads decode the text again. Comparing whole lists shows that non-ASCII text, whole
    // numbers and the fraction 0.1 all survive the round trip, in the same node order.
    for (const GraphNode& n : store.nodesOfType(NodeType::FieldAtom)) {
        reread.push_back(n.properties.json());
    }
    EXPECT_EQ(reread, maps);
    EXPECT_EQ(store.findNode("fa_12")->properties.at("value"), Json("Ünï 12"));
}

TEST_F(GraphStoreTest, ForEachNodeOfTypeVisitsWhatNodesOfTypeLists) {
    store.upsertNode(node("t1", NodeType::Tag));
    store.upsertNode(node("g1", NodeType::Group));
    store.upsertNode(node("t2", NodeType::Tag));
    store.upsertNode(node("t3", NodeType::Tag));
    // Turns g1 into a tag, which leaves the group kind empty. Together with Member, which never
    // had a node, the loop below covers a kind that was emptied and one that was never used.
    store.upsertNode(node("g1", NodeType::Tag));
    store.deleteNode("t2");
    for (const NodeType type : {NodeType::Tag, NodeType::Group, NodeType::Member}) {
        Ids visited;
        store.forEachNodeOfType(type, [&visited](const GraphNode& n) { visited.push_back(n.id); });
        EXPECT_EQ(visited, idsOf(store.nodesOfType(type)));
    }
    Ids tags;
    store.forEachNodeOfType(NodeType::Tag, [&tags](const GraphNode& n) { tags.push_back(n.id); });
    EXPECT_EQ(tags, (Ids{"t1", "t3", "g1"}));
}

// The walk by kind sees exactly the live edges of that kind between stored nodes, whatever
// moved an edge from one kind or end to another, and also in a store a merge built slot by slot.
TEST_F(GraphStoreTest, ForEachLiveLinkOfTypeMatchesTheLiveEdgesOfThatKind) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The walk hands out record positions, not ids, so a snapshot of the same store translates
    // them. The result is sorted because the walk promises no order.
    const auto walked = [](const InMemoryGraphStore& s, EdgeType type) {
        const StoreRecords records = s.records();
        Pairs out;
        s.forEachLiveLinkOfType(type, [&](uint32_t from, uint32_t to) {
            out.emplace_back(records.node(from).id, records.node(to).id);
        });
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto expected = [](const InMemoryGraphStore& s, EdgeType type) {
        Pairs out;
        for (const GraphEdge& e : s.liveEdges()) {
            // liveEdges also lists edges whose end names no node. The walk by kind skips those, so
            // they are filtered out here as well.
            if (e.type == type && s.findNode(e.from) && s.findNode(e.to))
                out.emplace_back(e.from, e.to);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // HasMember has no edges in this test, so the check also covers a kind with nothing to walk.
    const auto check = [&](const InMemoryGraphStore& s, const char* where) {
        for (const EdgeType type : {EdgeType::TaggedWith, EdgeType::PrimaryTag, EdgeType::HasMember})
            EXPECT_EQ(walked(s, type), expected(s, type)) << where << " " << toText(type);
    };
    for (const char* id : {"m1", "m2", "m3", "t1", "t2"})
        store.upsertNode(node(id, id[0] == 't' ? NodeType::Tag : NodeType::Member));
    store.upsertEdge(edge("e1", "m1", "t1", EdgeType::TaggedWith));
    store.upsertEdge(edge("e2", "m2", "t1", EdgeType::TaggedWith));
    store.upsertEdge(edge("e3", "m1", "t2", EdgeType::PrimaryTag));
    store.upsertEdge(edge("e4", "m3", "later", EdgeType::TaggedWith));  // its end comes later
    store.upsertEdge(edge("e5", "m3", "nobody", EdgeType::TaggedWith));
    store.upsertEdge(edge("e3", "m1", "t2", EdgeType::TaggedWith));  // changes kind
    store.upsertEdge(edge("e2", "m3", "t2", EdgeType::TaggedWith));  // changes ends
    // e4 was stored while later named no node, so it had no position for that end. This write has
    // to give e4 its missing end, or the walk would go on skipping it.
    store.upsertNode(node("later", NodeType::Tag));
    store.deleteEdge("e1");
    store.upsertEdge(edge("e6", "m2", "t1", EdgeType::PrimaryTag));
    check(store, "written");
    // e1 is deleted and e5 points at an id with no node. That leaves e3 from m1 to t2, now of this
    // kind, e4 from m3 to later, and e2 from m3 to t2 after its move.
    EXPECT_EQ(walked(store, EdgeType::TaggedWith),
              (Pairs{{"m1", "t2"}, {"m3", "later"}, {"m3", "t2"}}));

    InMemoryGraphStore copy = store;
    // Also tombstones e2, e4 and e5, all at m3. The copy shares its immutable records with the
    // original, so the second check below makes sure that none of this shows there.
    copy.deleteNode("m3");
    copy.upsertEdge(edge("e6", "m2", "t1", EdgeType::TaggedWith));
    check(copy, "copied");
    check(store, "original after the copy's writes");

    InMemoryGraphStore other{clock};
    other.upsertNode(node("m4", NodeType::Member));
    // t1 is not a node of this store, only of the one it is merged with. The link can be walked
    // only once the merge has joined the edge to the t1 record from the other side.
    other.upsertEdge(edge("e7", "m4", "t1", EdgeType::TaggedWith));
    InMemoryGraphStore merged = mergeGraphStores(store, other);
    check(merged, "merged");
    // The check above has already made the merged store bring its index by kind up to date, so
    // this change of kind and the new edge after it must be kept up in an index that is in use.
    merged.upsertEdge(edge("e7", "m4", "t1", EdgeType::PrimaryTag));
    merged.upsertEdge(edge("e8", "m4", "t2", EdgeType::TaggedWith));
    check(merged, "merged, then written");
    // The index by kind holds edge positions, so it has to be emptied together with the records.
    merged.clear();
    check(merged, "cleared");
}

// The walk over some kinds gives what liveEdges() gives of those kinds, in the same order, also
// after an edge changed kind (it joined its new kind's list last) and once an end went.
TEST_F(GraphStoreTest, ForEachLiveEdgeOfTypesKeepsStoreOrder) {
    // Unlike the walk over links, this one promises an order, so the ids are compared as they
    // come, without sorting.
    const auto walked = [](const InMemoryGraphStore& s, std::vector<EdgeType> types) {
        Ids out;
        s.forEachLiveEdgeOfTypes(types, [&out](const GraphEdge& e) { out.push_back(e.id); });
        return out;
    };
    const auto expected = [](const InMemoryGraphStore& s, const std::vector<EdgeType>& types) {
        Ids out;
        for (const GraphEdge& e : s.liveEdges()) {
            if (std::find(types.begin(), types.end(), e.type) != types.end()) out.push_back(e.id);
        }
        return out;
    };
    for (const char* id : {"m1", "m2", "m3", "m4"}) store.upsertNode(node(id, NodeType::Member));
    store.upsertEdge(edge("a", "m1", "m2", EdgeType::FusedFrom));
    store.upsertEdge(edge("b", "m1", "m3", EdgeType::TaggedWith));
    store.upsertEdge(edge("c", "m2", "m3", EdgeType::SplitFrom));
    store.upsertEdge(edge("d", "m3", "m4", EdgeType::FormOf));
    store.upsertEdge(edge("e", "m4", "m1", EdgeType::FusedFrom));
    // b joins FormOf after d, so that kind's own list reads d, b. Store order still puts b second,
    // and the walk has to give a, b, d, e across the kinds.
    store.upsertEdge(edge("b", "m1", "m3", EdgeType::FormOf));  // changes kind: keeps its place
    store.deleteEdge("c");
    // FusedFrom is named twice and the order differs from that of the edges. Neither may show in
    // the result: a and e come once each, in their store places.
    const std::vector<EdgeType> lineage = {EdgeType::FusedFrom, EdgeType::FormOf,
                                           EdgeType::SplitFrom, EdgeType::FusedFrom};
    EXPECT_EQ(walked(store, lineage), (Ids{"a", "b", "d", "e"}));
    EXPECT_EQ(walked(store, lineage), expected(store, lineage));
    // d enters m4 and e leaves it, so both go and only a and b remain.
    store.deleteNode("m4");  // its edges go with it
    EXPECT_EQ(walked(store, lineage), (Ids{"a", "b"}));
    // The only edge that ever had this kind is b, which has since moved to FormOf, so its old kind
    // must list nothing.
    EXPECT_EQ(walked(store, {EdgeType::TaggedWith}), Ids{});
    EXPECT_EQ(walked(store, {}), Ids{});
}

TEST_F(GraphStoreTest, ApplyingAStampedRecordAdvancesTheClock) {
    // A stamp time the wall clock has not reached, as if the record came from a device whose clock
    // runs ahead.
    const int64_t ahead = wall.nowMs() + 60'000;
    store.putNodeOp(
        node("m1", NodeType::Member,
             R"({"name":"A","__hlc.name":")" + HLC{ahead, 4, "peer"}.format() + R"("})"));
    // Receiving a stamp from ahead takes over its time and goes one past its counter, 4 to 5,
    // under this clock's own device name.
    EXPECT_EQ(clock.last(), (HLC{ahead, 5, "dev"}));
    // The wall clock is still a minute behind the received stamp. The new stamp is nevertheless
    // greater, because the clock goes on from the last value it holds and not from wall time
    // alone.
    store.upsertNode(node("m2", NodeType::Member));
    EXPECT_GT(
        HLC::parse(textProp(*store.findNode("m2"), "__hlc.node"))->compareTo(HLC{ahead, 4, "peer"}),
        0);
}

TEST_F(GraphStoreTest, AsyncLookupGivesLiveNodesOnly) {
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    store.upsertNode(node("m2", NodeType::Member, R"({"name":"B"})"));
    store.deleteNode("m2");

    const auto live = tambrel::testing::runTask(nodeByIdAsync(store, "m1"));
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(textProp(*live, "name"), "A");
    EXPECT_FALSE(tambrel::testing::runTask(nodeByIdAsync(store, "m2")).has_value());
    EXPECT_FALSE(tambrel::testing::runTask(nodeByIdAsync(store, "missing")).has_value());
}

TEST_F(GraphStoreTest, EdgeFilterAndTextForm) {
    store.upsertNode(node("s", NodeType::System));
    store.upsertEdge(edge("e1", "s", "m1", EdgeType::HasMember));
    store.upsertEdge(edge("e2", "s", "t1", EdgeType::TaggedWith));
    // Without the kind argument both edges would be listed, as they leave the same node.
    EXPECT_EQ(idsOf(listEdgesFrom(store, "s", EdgeType::TaggedWith)), (Ids{"e2"}));
    EXPECT_TRUE(listEdgesFrom(store, "nobody").empty());
    // m1 and t1 were never stored as nodes, so one node is counted, while both edges count as
    // live.
    EXPECT_EQ(store.toString(), "InMemoryGraphStore(1 nodes, 2 edges)");
    EXPECT_EQ(store.systemNode()->id, "s");
}

TEST_F(GraphStoreTest, ClearEmptiesAndAdvancesTheVersion) {
    store.upsertNode(node("m1", NodeType::Member));
    const uint64_t v = store.version();
    store.clear();
    // Clearing counts as a change and does not reset the number, so a follower holding an older
    // version can tell that something happened.
    EXPECT_EQ(store.version(), v + 1);
    EXPECT_EQ(store.nodeCount(), 0u);
    EXPECT_TRUE(store.nodesOfType(NodeType::Member).empty());
}

// The change log a follower of the store catches up from: each id once, nodes and edges apart,
// and no answer where the log cannot tell.
TEST_F(GraphStoreTest, ChangedIdsSinceListsEachWrittenRecordOnce) {
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    store.upsertNode(node("m2", NodeType::Member));
    // The mark is 2 after two node writes. What follows is m1, e1, m1 again, and then the
    // tombstones of m2 and e1.
    const uint64_t mark = store.version();
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"B"})"));
    store.upsertEdge(edge("e1", "m1", "m2", EdgeType::HasMember));
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"C"})"));
    store.deleteNode("m2");  // tombstones the node and its edge

    const auto changed = store.changedIdsSince(mark);
    ASSERT_TRUE(changed.has_value());
    // m1 was written twice after the mark and is listed once, at its first write. e1 was written
    // and then tombstoned, and is likewise listed once.
    EXPECT_EQ(changed->nodeIds, (Ids{"m1", "m2"}));
    EXPECT_EQ(changed->edgeIds, (Ids{"e1"}));
    // A follower that is up to date gets an empty list, which differs from no answer: none means
    // it has to scan the records itself.
    EXPECT_EQ(store.changedIdsSince(store.version())->nodeIds, Ids{});
    EXPECT_EQ(store.changedIdsSince(0)->nodeIds, (Ids{"m1", "m2"}));
    EXPECT_FALSE(store.changedIdsSince(store.version() + 1).has_value());
}

TEST_F(GraphStoreTest, ChangedIdsSinceDoesNotReachBehindAClear) {
    store.upsertNode(node("m1", NodeType::Member));
    const uint64_t before = store.version();
    store.clear();
    const uint64_t cleared = store.version();
    store.upsertNode(node("m2", NodeType::Member));
    // The log starts again at the clear. An empty or partial answer here would hide from the
    // follower that m1 is gone.
    EXPECT_FALSE(store.changedIdsSince(before).has_value());
    EXPECT_EQ(store.changedIdsSince(cleared)->nodeIds, Ids{"m2"});
}

TEST(GraphStoreChangeLogTest, AMergedStoreAnswersOnlyFromItsOwnWritesOn) {
    tambrel::testing::FakeClock wall{1'700'000'000'000};
    HlcClock clock{"dev", wall};
    InMemoryGraphStore a{clock};
    InMemoryGraphStore b{clock};
    a.upsertNode(node("m1", NodeType::Member));
    b.upsertNode(node("m2", NodeType::Member));
    InMemoryGraphStore merged = mergeGraphStores(a, b);
    // A merge builds its records without logging them, so the store refuses to answer from the
    // start instead of reporting that nothing changed.
    EXPECT_FALSE(merged.changedIdsSince(0).has_value());
    const uint64_t mark = merged.version();
    merged.upsertNode(node("m3", NodeType::Member));
    EXPECT_EQ(merged.changedIdsSince(mark)->nodeIds, Ids{"m3"});
}

struct LimitCase {
    // JSON text placed as it stands into the property map, so quotes in it make the value a
    // string.
    const char* value;
    int limit;
};

TEST(SystemProfileTest, TagDisplayLimitTable) {
    // Whole numbers from 0 to 20 are taken, as the rows for both ends show. Anything else falls
    // back to 1 and is not clamped: 21 gives 1 and not 20, and -1 gives 1 and not 0. A number
    // written as 5.0 is refused because it is not stored as an integer.
    const LimitCase cases[] = {{"21", 1}, {"-1", 1},  {R"("5")", 1}, {"5.0", 1},
                               {"0", 0},  {"20", 20}, {"null", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto profile = systemProfileOf(
            node("s", NodeType::System, std::string(R"({"tagDisplayLimit":)") + c.value + "}"));
        EXPECT_EQ(profile.tagDisplayLimit, c.limit);
    }
}

TEST(SystemProfileTest, ReadsTextFieldsMapsAndTheImportedAvatar) {
    const GraphNode n = node(
        "s", NodeType::System,
        R"({"username":"","desc":"","customFields":{"a":"x","b":3},"pkSystemPrivacy":{"p":"public","q":1},"avatarUrl":"u"})");
    const auto profile = systemProfileOf(n);
    EXPECT_EQ(profile.name, "");  // an empty text stays empty
    EXPECT_EQ(profile.description, std::nullopt);
    ASSERT_EQ(profile.customFields.size(), 1u);  // the numeric value is left out
    EXPECT_EQ(profile.customFields[0].first, "a");
    // As with the custom fields, only the text entry p is kept and the numeric q is dropped.
    EXPECT_EQ(profile.pkSystemPrivacy.size(), 1u);
    EXPECT_EQ(profile.avatarUrl, "u");
    // An imported avatar given by the caller wins over the avatarUrl stored in the node.
    EXPECT_EQ(systemProfileOf(n, std::string("imported")).avatarUrl, "imported");
    // The fallback name applies only when the node has no username. The empty username above is
    // kept as it is.
    EXPECT_EQ(systemProfileOf(node("s", NodeType::System)).name, "System");
    // Inside the two maps a value of the wrong type is skipped, but a text field of the node
    // itself, such as color, raises an error.
    EXPECT_THROW((void)systemProfileOf(node("s", NodeType::System, R"({"color":5})")),
                 GraphTypeError);
}

}  // namespace
}  // namespace tambrel::graph

namespace tambrel::graph {
namespace {

// A first write of a record stamps every field it carries with the write's stamp (T below),
// drops a node's null fields, and keeps the caller's keys (reserved ones too) in their order.
// One row per shape the stamping tells apart.
TEST(GraphStoreFreshWriteTest, AFirstWriteStampsEachFieldInItsPlace) {
    // Nodes and edges differ in three ways here. A node loses its null fields, while an edge keeps
    // and stamps them. A live node also gets a __type stamp, and a tombstoned one a __deleted
    // stamp instead; an edge gets neither. A stamp the caller supplied is overwritten in its
    // place, and a given version vector keeps its foreign entries beside the new one for dev.
    const struct {
        const char* name;
        const char* props;
        bool edge;
        // The expected properties as dumped text, with T standing where the write's stamp goes.
        const char* stamped;
    } cases[] = {
        {"plain fields", R"({"name":"Ash","n":1,"tags":["a"]})", false,
         R"({"name":"Ash","n":1,"tags":["a"],"__hlc.name":"T","__hlc.n":"T","__hlc.tags":"T",)"
         R"("__hlc.node":"T","__vv":{"dev":"T"},"__hlc.__type":"T"})"},
        {"a null field and a reserved key", R"({"name":"Ash","desc":null,"__tombstone":false})",
         false,
         R"({"name":"Ash","__tombstone":false,"__hlc.name":"T","__hlc.node":"T",)"
         R"("__vv":{"dev":"T"},"__hlc.__type":"T"})"},
        {"fields named like the record stamps", R"({"node":"x","edge":"y"})", false,
         R"({"node":"x","edge":"y","__hlc.node":"T","__hlc.edge":"T","__hlc.node":"T",)"
         R"("__vv":{"dev":"T"},"__hlc.__type":"T"})"},
        {"a tombstone", R"({"__tombstone":true})", false,
         R"({"__tombstone":true,"__hlc.node":"T","__vv":{"dev":"T"},"__hlc.__deleted":"T"})"},
        {"given stamps and a version vector",
         R"({"name":"Ash","__hlc.name":"0-0-old","__vv":{"old":"0-0-old"}})", false,
         R"({"name":"Ash","__hlc.name":"T","__vv":{"dev":"T","old":"0-0-old"},"__hlc.node":"T",)"
         R"("__hlc.__type":"T"})"},
        {"no fields", R"({})", false, R"({"__hlc.node":"T","__vv":{"dev":"T"},"__hlc.__type":"T"})"},
        {"edge fields with a null", R"({"seq":3,"gone":null})", true,
         R"({"seq":3,"gone":null,"__hlc.seq":"T","__hlc.gone":"T","__hlc.edge":"T",)"
         R"("__vv":{"dev":"T"}})"},
        {"no edge fields", R"({})", true, R"({"__hlc.edge":"T","__vv":{"dev":"T"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tambrel::testing::FakeClock wall{1'700'000'000'000};
        HlcClock clock{"dev", wall};
        InMemoryGraphStore store{clock};
        // The first stamp of a fresh clock is the wall time with counter 0. It can be built before
        // the write because the fake clock does not move.
        const std::string t = HLC{wall.nowMs(), 0, "dev"}.format();
        std::string expected = c.stamped;
        // Looks for T with its quotes, so that no other letter T is touched, and replaces only the
        // letter between them. The search goes on after the closing quote: a stamp of n characters
        // found at position p ends with its quote at p + n + 1, so the next search starts at p + n
        // + 2.
        for (size_t at = expected.find("\"T\""); at != std::string::npos;
             at = expected.find("\"T\"", at + t.size() + 2)) {
            expected.replace(at + 1, 1, t);
        }
        if (c.edge) {
            store.upsertEdge(GraphEdge("e1", "a", "b", EdgeType::HasMember, J(c.props)));
            // Compares text and not JSON values, so the order of the keys is checked too.
            EXPECT_EQ(store.findEdge("e1")->properties.json().dump(), expected);
        } else {
            store.upsertNode(GraphNode("n1", NodeType::Member, J(c.props)));
            EXPECT_EQ(store.findNode("n1")->properties.json().dump(), expected);
        }
    }
}

}  // namespace
}  // namespace tambrel::graph
