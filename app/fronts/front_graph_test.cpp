/*
 * Checks the graph functions on small histories written in minutes from one fixed time. Events
 * from ev go through buildFrontGraph, and the result is either compared node by node through
 * NodeShape or passed on to the bucket and member queries. The tables hold one case per row, with
 * a trace naming the row that failed. Edges get the most attention: touching times, open ends,
 * empty spans and sets that nearly merge.
 */
#include "fronts/front_graph.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tambrel::fronts {
namespace {

using std::chrono::minutes;

const Instant kT0 = graph::instantFromEpochMs(1'700'000'000'000);

// Negative minutes are allowed and give times before the base, which the member query uses to ask
// about a moment before the first node.
Instant at(int minute) { return kT0 + minutes(minute); }

// An event from minute `from` to minute `to` (open when `to` < 0).
FrontEvent ev(std::string id, std::vector<std::string> members, int from, int to) {
    FrontEvent e;
    e.id = std::move(id);
    e.memberIds = std::move(members);
    e.start = at(from);
    if (to >= 0) e.end = at(to);
    e.isLive = to < 0;
    return e;
}

// Leaves out members and times, so a table row states just how a node arose and which events it
// holds.
struct NodeShape {
    std::string id;
    FrontGraphKind kind;
    std::vector<std::string> predecessors;
    std::vector<std::string> eventIds;
};

std::vector<NodeShape> shapes(const FrontGraph& g) {
    std::vector<NodeShape> out;
    for (const FrontGraphNode& n : g.nodes)
        out.push_back({n.id, n.kind, n.predecessors, n.eventIds});
    return out;
}

void expectShapes(const FrontGraph& g, const std::vector<NodeShape>& want) {
    const auto got = shapes(g);
    // The assertion ends this helper before the loop could index past the shorter list. It does
    // not end the calling test, which goes on to its next case.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(toText(got[i].kind), toText(want[i].kind));
        EXPECT_EQ(got[i].predecessors, want[i].predecessors);
        EXPECT_EQ(got[i].eventIds, want[i].eventIds);
    }
}

TEST(BuildFrontGraph, NamesEachChangeOfTheFrontingSet) {
    using K = FrontGraphKind;
    struct Case {
        const char* name;
        std::vector<FrontEvent> events;
        std::vector<NodeShape> nodes;
    };
    // Two rows differ in their ends alone. With A and B open, both are on the frontier when {A, B}
    // arrives, so it merges them. With ends at 4 and 9, A is dropped when B's node is made, which
    // leaves no pair; {A, B} then contains the previous {B} and counts as a split.
    const Case cases[] = {
        {"first node replaces nothing", {ev("a", {"A"}, 0, 10)}, {{"a", K::Replace, {}, {"a"}}}},
        {"gaining members splits",
         {ev("a", {"A"}, 0, 10), ev("ab", {"B", "A"}, 10, 20)},
         {{"a", K::Replace, {}, {"a"}}, {"ab", K::Split, {"a"}, {"ab"}}}},
        {"losing some replaces with a predecessor",
         {ev("ab", {"A", "B"}, 0, 10), ev("a", {"A"}, 10, 20)},
         {{"ab", K::Replace, {}, {"ab"}}, {"a", K::Replace, {"ab"}, {"a"}}}},
        {"a disjoint set replaces without one",
         {ev("a", {"A"}, 0, 10), ev("b", {"B"}, 10, 20)},
         {{"a", K::Replace, {}, {"a"}}, {"b", K::Replace, {}, {"b"}}}},
        {"an overlapping but not containing set replaces with a predecessor",
         {ev("ab", {"A", "B"}, 0, 10), ev("bc", {"B", "C"}, 10, 20)},
         {{"ab", K::Replace, {}, {"ab"}}, {"bc", K::Replace, {"ab"}, {"bc"}}}},
        {"two open sets joining merge",
         {ev("a", {"A"}, 0, -1), ev("b", {"B"}, 5, -1), ev("ab", {"A", "B"}, 10, 20)},
         {{"a", K::Replace, {}, {"a"}},
          {"b", K::Replace, {}, {"b"}},
          {"ab", K::Merge, {"a", "b"}, {"ab"}}}},
        {"ended sets leave the frontier, so they cannot merge",
         {ev("a", {"A"}, 0, 4), ev("b", {"B"}, 5, 9), ev("ab", {"A", "B"}, 10, 20)},
         {{"a", K::Replace, {}, {"a"}},
          {"b", K::Replace, {}, {"b"}},
          {"ab", K::Split, {"b"}, {"ab"}}}},
        {"three equal sets fold into one extend node",
         {ev("e1", {"A"}, 0, 10), ev("e2", {"A"}, 10, 20), ev("e3", {"A"}, 20, 30)},
         {{"e1", K::Extend, {}, {"e1", "e2", "e3"}}}},
        {"events without members are left out",
         {ev("x", {}, 0, 5), ev("a", {"A"}, 5, 10), ev("y", {}, 10, 15), ev("a2", {"A"}, 15, 20)},
         {{"a", K::Extend, {}, {"a", "a2"}}}},
        {"sorted by start whatever the given order",
         {ev("b", {"B", "A"}, 10, 20), ev("a", {"A"}, 0, 10)},
         {{"a", K::Replace, {}, {"a"}}, {"b", K::Split, {"a"}, {"b"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectShapes(buildFrontGraph(c.events), c.nodes);
    }
}

TEST(BuildFrontGraph, AnExtendedNodeKeepsItsStartAndTakesTheLastEnd) {
    const FrontGraph g =
        buildFrontGraph({ev("e1", {"A"}, 0, 10), ev("e2", {"A"}, 10, 20), ev("e3", {"A"}, 20, 30)});
    ASSERT_EQ(g.nodes.size(), 1U);
    // The events at 10 and 20 add no nodes: the start stays with e1 while the end moves from 10 to
    // 20 to 30.
    EXPECT_EQ(g.nodes[0].start, at(0));
    EXPECT_EQ(g.nodes[0].end, at(30));
    // An open last event leaves the node open.
    const FrontGraph open = buildFrontGraph({ev("e1", {"A"}, 0, 10), ev("e2", {"A"}, 10, -1)});
    EXPECT_FALSE(open.nodes[0].end.has_value());
}

TEST(BucketFrontGraph, CutsTheSpanIntoSlicesOfOverlappingNodes) {
    // a 0-10, b 10-20 (B+A: split), c 25-open (C alone).
    const FrontGraph g = buildFrontGraph(
        {ev("a", {"A"}, 0, 10), ev("b", {"A", "B"}, 10, 20), ev("c", {"C"}, 25, -1)});
    // Lies after the start of the open node c, so c covers minutes 25 to 40 in these cases.
    const Instant now = at(40);
    struct Case {
        const char* name;
        int count;
        Instant start;
        Instant end;
        std::vector<std::vector<uint32_t>> buckets;
    };
    // Three slices of 40 minutes are 13 min 20 s wide, cut at 13:20 and 26:40. Node b (10-20)
    // therefore falls in the first two, and c, from 25, in the last two. The slice from 50 to 60
    // exists but is empty, because c ends at 40; the later rows give no slices at all.
    const Case cases[] = {
        {"four slices of ten minutes", 4, at(0), at(40), {{0}, {1}, {2}, {2}}},
        // A node ending exactly at a slice's start is not in it; one starting at its end neither.
        {"touching ends stay out", 2, at(0), at(20), {{0}, {1}}},
        {"the last slice ends at the given end", 3, at(0), at(40), {{0, 1}, {1, 2}, {2}}},
        {"an open node ends at now", 1, at(50), at(60), {{}}},
        {"no slices", 0, at(0), at(40), {}},
        {"end not after start", 4, at(40), at(40), {}},
        {"a span shorter than the count in milliseconds",
         5,
         at(0),
         at(0) + std::chrono::milliseconds(4),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto buckets = bucketFrontGraph(g, c.count, c.end, c.start, now);
        ASSERT_EQ(buckets.size(), c.buckets.size());
        for (size_t i = 0; i < buckets.size(); ++i) EXPECT_EQ(buckets[i].nodes, c.buckets[i]) << i;
    }
}

TEST(CompassBucketCount, FollowsTheZoomWithinItsBounds) {
    // 0.25 lands exactly on the lower bound of 6, and 20 × 24 = 480 is cut to 240. 1.05 and 0.3
    // give 25.2 and 7.2, which test the rounding.
    const std::pair<double, int> cases[] = {{0.25, 6},   {1.0, 24},  {6.0, 144}, {0.1, 6},
                                            {20.0, 240}, {1.05, 25}, {0.3, 7}};
    for (const auto& [zoom, count] : cases) EXPECT_EQ(compassBucketCount(zoom), count) << zoom;
}

TEST(MembersFrontingAt, UnitesTheSetsOfTheNodesCoveringTheTime) {
    // Node b stays open across the change from a to ab, so two nodes cover minutes 5 to 20.
    const FrontGraph g = buildFrontGraph(
        {ev("a", {"A"}, 0, 10), ev("b", {"B"}, 5, -1), ev("ab", {"A", "C"}, 10, 20)});
    using V = std::vector<std::string>;
    EXPECT_EQ(membersFrontingAt(g, at(0)), V{"A"});
    // The outer parentheses keep the preprocessor from splitting the braced list at its comma into
    // extra macro arguments.
    EXPECT_EQ(membersFrontingAt(g, at(7)), (V{"A", "B"}));
    EXPECT_EQ(membersFrontingAt(g, at(10)), (V{"A", "B", "C"}));  // a ended at 10
    EXPECT_EQ(membersFrontingAt(g, at(30)), V{"B"});
    EXPECT_EQ(membersFrontingAt(g, at(-1)), V{});
}

TEST(FrontChangeBuckets, CountsTheChangesStartingInEachSliceWithTheirKinds) {
    using K = FrontGraphKind;
    // The node ab takes a and b off the frontier, so abc finds no pair to merge and splits off ab
    // instead.
    const FrontGraph g =
        buildFrontGraph({ev("a", {"A"}, 0, -1), ev("b", {"B"}, 5, -1), ev("ab", {"A", "B"}, 12, 20),
                         ev("abc", {"A", "B", "C"}, 20, 30)});
    // The slices are 0-10, 10-20 and 20-30. The node abc starts at 20 and belongs to the third,
    // since a start on a cut goes to the later slice.
    const auto buckets = frontChangeBuckets(g, 3, at(0), at(30));
    ASSERT_EQ(buckets.size(), 3U);
    EXPECT_EQ(buckets[0], (std::vector<K>{K::Replace, K::Replace}));
    EXPECT_EQ(buckets[1], (std::vector<K>{K::Merge}));
    EXPECT_EQ(buckets[2], (std::vector<K>{K::Split}));
    EXPECT_TRUE(frontChangeBuckets(g, 0, at(0), at(30)).empty());
    // Changes before the window are left out.
    const auto later = frontChangeBuckets(g, 2, at(10), at(30));
    // The window opens at 10, so the nodes from minutes 0 and 5 are skipped although they are
    // still open then; the merge at 12 is the first one counted.
    EXPECT_EQ(later[0], (std::vector<K>{K::Merge}));
}

}  // namespace
}  // namespace tambrel::fronts
