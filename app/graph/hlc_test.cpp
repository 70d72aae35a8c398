/*
 * Pins down the text form, ordering and advance of HLC stamps, then how an InMemoryGraphStore
 * places such stamps on nodes and edges, and how version vectors and stamp texts are merged. Clock
 * cases run on a FakeClock that stands still until a test moves it, so exact stamps can be
 * expected. Stamping cases write through the upsert and delete calls and read the result back from
 * bookkeeping keys such as "__hlc.name" and "__vv"; where a case needs a prior record with
 * hand-written stamps, putNodeOp plants it without stamping.
 */
#include "graph/hlc.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "graph/field_stamps.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "testing/fake_clock.h"

namespace tambrel::graph {
namespace {

using graph::testing::J;
using graph::testing::node;
using graph::testing::textProp;

// One row of the parse table. When parses is false the last three fields are fillers that the loop
// does not read.
struct ParseCase {
    const char* text;
    bool parses;
    int64_t ms;
    int64_t counter;
    const char* nodeId;
};

// Only the first two "-" separate fields, so "lx2k3a9c-0-dev-1" leaves "dev-1" whole as the node
// id. The counter "rs" is 27 * 36 + 28 = 1000, which parsing accepts although the clock itself
// issues no counter above 999.
TEST(HlcTextTest, ParseTable) {
    const ParseCase cases[] = {
        {"lx2k3a9c-0-dev-1", true, 1717635941040, 0, "dev-1"},
        {"LX2K3A9C-A-n", true, 1717635941040, 10, "n"},  // letters in either case
        {"0-0-0", true, 0, 0, "0"},
        {"1-rs-a1b2c3d4e5f6", true, 1, 1000, "a1b2c3d4e5f6"},  // parsed counters may exceed 999
        {"1-2-", false, 0, 0, ""},                             // empty node id
        {"1--n", false, 0, 0, ""},                             // empty counter
        {"1-2", false, 0, 0, ""},                              // two parts
        {"", false, 0, 0, ""},
        {"x!-0-n", false, 0, 0, ""},
        {"+1-0-n", false, 0, 0, ""},
        {"zzzzzzzzzzzzzzzz-0-n", false, 0, 0, ""},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = HLC::parse(c.text);
        // ASSERT leaves the test on a mismatch, and the rows expected to fail continue on the next
        // line, so parsed is dereferenced only when it holds a stamp.
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (!c.parses) continue;
        EXPECT_EQ(parsed->ms, c.ms);
        EXPECT_EQ(parsed->counter, c.counter);
        EXPECT_EQ(parsed->nodeId, c.nodeId);
    }
}

// 36 is the first value with two digits ("10") and 35 the last with one ("z"), so the pair catches
// an error at the carry. The round trip uses a node id with dashes, which must come back unsplit.
TEST(HlcTextTest, FormatWritesBase36WithoutLeadingZeros) {
    EXPECT_EQ((HLC{36, 35, "d"}).format(), "10-z-d");
    EXPECT_EQ((HLC{0, 0, "0"}).format(), "0-0-0");
    EXPECT_EQ((HLC{1717635941040, 0, "dev-1"}).format(), "lx2k3a9c-0-dev-1");
    EXPECT_EQ((HLC{36, 35, "d"}).toString(), "HLC(10-z-d)");
    const HLC round{1700000000000, 999, "a-b-c"};
    EXPECT_EQ(HLC::parse(round.format()), round);
}

// One row of the ordering table: sign is that of a compared with b.
struct OrderCase {
    HLC a;
    HLC b;
    int sign;
};

// In the last row the byte 0xEF is below 0xF0, so plain UTF-8 byte order would put a first. The
// expected sign is 1 because text order here is that of UTF-16 units, where 0xFF61 is above the
// leading surrogate 0xD83D.
TEST(HlcTextTest, OrderingTable) {
    const OrderCase cases[] = {
        {{5, 1, "a"}, {5, 1, "b"}, -1},  // equal ms and counter: node id decides
        {{5, 1, "b"}, {5, 1, "a"}, 1},
        {{5, 1, "a"}, {5, 1, "a"}, 0},
        {{4, 999, "z"}, {5, 0, "a"}, -1},  // ms first
        {{5, 2, "a"}, {5, 10, "a"}, -1},   // counter by value, not by text
        {{5, 1, "Z"}, {5, 1, "a"}, -1},    // code-unit order: upper case first
        {{5, 1, "a"}, {5, 1, "ab"}, -1},   // prefix first
        {{5, 1, "\xef\xbd\xa1"}, {5, 1, "\xf0\x9f\x98\x80"}, 1},  // U+FF61 after a surrogate pair
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.format() + " vs " + c.b.format());
        const int got = c.a.compareTo(c.b);
        // compareTo promises only a sign, so any magnitude is reduced to -1, 0 or 1 first: 7 gives
        // 1 - 0 = 1 and -7 gives 0 - 1 = -1.
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
        // Ordering and equality must agree: a comparison of zero is allowed only for stamps with
        // all fields equal.
        EXPECT_EQ(c.a == c.b, c.sign == 0);
    }
}

class HlcClockTest : public ::testing::Test {
protected:
    // Declared before the clock, which refers to it: members are built in this order and destroyed
    // in reverse.
    tambrel::testing::FakeClock wall{1'700'000'000'000};
    HlcClock clock{"dev", wall};
};

// The counter rises while the wall clock stands still and starts again at 0 as soon as the
// millisecond changes.
TEST_F(HlcClockTest, NowFollowsTheWallClockAndCountsWithinAMillisecond) {
    EXPECT_EQ(clock.now(), (HLC{1'700'000'000'000, 0, "dev"}));
    EXPECT_EQ(clock.now(), (HLC{1'700'000'000'000, 1, "dev"}));
    wall.advance(1);
    EXPECT_EQ(clock.now(), (HLC{1'700'000'000'001, 0, "dev"}));
}

// The last stamp is 100 ms ahead of the wall clock, so the clock counts on from it. Counter 999 +
// 1 would reach kCounterLimit, hence the carry to millisecond 101 with counter 0.
TEST_F(HlcClockTest, NowWithTheWallClockBehindCarriesPast999) {
    clock.setLastForTesting(HLC{1'700'000'000'100, 999, "dev"});
    EXPECT_EQ(clock.now(), (HLC{1'700'000'000'101, 0, "dev"}));
    // A wall clock that moves backwards does not move stamps back.
    wall.setNowMs(1'600'000'000'000);
    EXPECT_EQ(clock.now(), (HLC{1'700'000'000'101, 1, "dev"}));
}

// Counters 0 to 999 make a thousand stamps. The next one borrows the following millisecond,
// although the wall clock has not moved.
TEST_F(HlcClockTest, ThousandStampsFillOneMillisecond) {
    HLC last;
    for (int i = 0; i < 1000; ++i) last = clock.now();
    EXPECT_EQ(last, (HLC{1'700'000'000'000, 999, "dev"}));
    EXPECT_EQ(clock.now(), (HLC{1'700'000'000'001, 0, "dev"}));
}

// The remote is 600000 ms ahead and the window is 300000, so only the time is cut to w + 300000.
// The counter still follows the remote one: 7 + 1 = 8.
TEST_F(HlcClockTest, ReceiveAStampTenMinutesAheadMovesOnlyFiveMinutes) {
    const int64_t w = wall.nowMs();
    const HLC remote{w + 600000, 7, "peer"};
    EXPECT_EQ(clock.receive(remote), (HLC{w + HlcClock::kMaxDriftMs, 8, "dev"}));
    EXPECT_EQ(clock.last(), (HLC{w + 300000, 8, "dev"}));
    // Later local stamps sort after it.
    EXPECT_GT(clock.now().compareTo(HLC{w + 300000, 8, "dev"}), 0);
}

TEST_F(HlcClockTest, ReceiveWithinTheWindowTakesTheRemoteTime) {
    const int64_t w = wall.nowMs();
    EXPECT_EQ(clock.receive(HLC{w + 1000, 3, "peer"}), (HLC{w + 1000, 4, "dev"}));
    // Equal to both last.ms and the remote: the larger counter + 1.
    EXPECT_EQ(clock.receive(HLC{w + 1000, 9, "peer"}), (HLC{w + 1000, 10, "dev"}));
    // The remote counter 2 is below the clock's own 10, so the larger of the two counts: 10 + 1 =
    // 11.
    EXPECT_EQ(clock.receive(HLC{w + 1000, 2, "peer"}), (HLC{w + 1000, 11, "dev"}));
}

TEST_F(HlcClockTest, ReceiveOfAnOlderStampNeverMovesTheClockBack) {
    const int64_t w = wall.nowMs();
    // last.ms ahead of the wall clock: (last.ms, last.counter + 1).
    clock.setLastForTesting(HLC{w + 50, 4, "dev"});
    // The remote counter 9 plays no part, because its millisecond is older than the one the clock
    // keeps: 4 + 1 = 5.
    EXPECT_EQ(clock.receive(HLC{w - 1000, 9, "peer"}), (HLC{w + 50, 5, "dev"}));
    // last.ms behind the wall clock: (wall, 0).
    clock.setLastForTesting(HLC{w - 500, 4, "dev"});
    EXPECT_EQ(clock.receive(HLC{w - 1000, 9, "peer"}), (HLC{w, 0, "dev"}));
}

TEST_F(HlcClockTest, ReceiveCarriesACounterOf999) {
    const int64_t w = wall.nowMs();
    // The received counter would become 1000, so the result carries to the next millisecond, w +
    // 11, with counter 0.
    EXPECT_EQ(clock.receive(HLC{w + 10, 999, "peer"}), (HLC{w + 11, 0, "dev"}));
}

// A worker (a merge of two systems) stamps while the UI thread goes on stamping and receiving:
// each thread's stamps rise, no stamp is handed out twice, and the clock ends after them all.
// The wall clock stands still, so every stamp comes from the counter.
TEST_F(HlcClockTest, StampsFromTwoThreadsAtOnceAreDistinctAndEachRises) {
    // Both threads together take 40000 stamps, which is 40 milliseconds' worth of counters, so the
    // carry past 999 is exercised under contention as well.
    constexpr int kEach = 20000;
    std::vector<HLC> worker;
    std::vector<HLC> ui;
    worker.reserve(kEach);
    ui.reserve(kEach);
    std::thread thread([&] {
        for (int i = 0; i < kEach; ++i) worker.push_back(clock.now());
    });
    for (int i = 0; i < kEach; ++i) {
        // Odd turns receive a stamp older than the wall clock. Such a call cannot pull the clock
        // forward in time, yet it must still hand out a new stamp, distinct from what the worker
        // gets.
        ui.push_back(i % 2 == 0 ? clock.now() : clock.receive(HLC{wall.nowMs() - 5, 0, "peer"}));
    }
    thread.join();
    // The set drops equal stamps, so its size reaches 40000 only if none was handed out twice. Its
    // last element is the largest stamp of both threads.
    std::set<HLC> all;
    for (const auto* stamps : {&worker, &ui}) {
        for (size_t i = 1; i < stamps->size(); ++i) EXPECT_LT((*stamps)[i - 1], (*stamps)[i]);
        all.insert(stamps->begin(), stamps->end());
    }
    EXPECT_EQ(all.size(), 2u * kEach);
    EXPECT_EQ(clock.last(), *all.rbegin());
    EXPECT_LT(*all.rbegin(), clock.now());
}

TEST(DeviceClockTest, InstallResetsTheProcessClockInPlace) {
    HlcClock& before = deviceClock();
    tambrel::testing::FakeClock wall{1'000};
    installDeviceClock("0123456789ab", wall);
    HlcClock& after = deviceClock();
    // Holders of the device clock keep a reference to it, so an install must leave its address as
    // it was.
    EXPECT_EQ(&before, &after);
    EXPECT_EQ(after.nodeId(), "0123456789ab");
    EXPECT_EQ(after.last(), (HLC{0, 0, "0123456789ab"}));
    EXPECT_EQ(after.now(), (HLC{1'000, 0, "0123456789ab"}));
    // Takes the process-wide clock off `wall`, which is a local of this test and ends with it,
    // while an HlcClock keeps a pointer to its wall clock.
    installDeviceClock("0123456789ab");
}

// ---- Stamping -------------------------------------------------------------------------------

class StampingTest : public ::testing::Test {
protected:
    // The order of these members matters: the clock refers to the wall clock, and the store stamps
    // from the clock.
    tambrel::testing::FakeClock wall{1'700'000'000'000};
    HlcClock clock{"dev", wall};
    InMemoryGraphStore store{clock};

    // A copy of the record, so it stays as it was when later writes change the store. Tombstoned
    // nodes are found too; the id must have been written before, since the pointer is
    // dereferenced.
    GraphNode stored(const std::string& id) { return *store.findNode(id); }
    std::string stampOf(const std::string& id, const std::string& field) {
        return textProp(stored(id), "__hlc." + field);
    }
};

// The worked example: name stamped A, pronouns stamped B, record stamp B; an update changing the
// name gets C; an update dropping the pronouns gets D.
TEST_F(StampingTest, WorkedExampleOfANodeUpdate) {
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"Ann"})"));
    const std::string a = stampOf("m1", "name");
    wall.advance(10);
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"Ann","pronouns":"she"})"));
    const std::string b = stampOf("m1", "pronouns");
    // The wall clock moved by 10 ms between the writes, so equal stamps here would mean that the
    // second write issued none.
    ASSERT_NE(a, b);
    EXPECT_EQ(stampOf("m1", "name"), a);
    EXPECT_EQ(textProp(stored("m1"), "__hlc.node"), b);
    // The node's type was set by the first write and has not changed since, so its stamp stays at
    // a.
    EXPECT_EQ(textProp(stored("m1"), "__hlc.__type"), a);

    wall.advance(10);
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"Bea","pronouns":"she"})"));
    const std::string c = textProp(stored("m1"), "__hlc.node");
    EXPECT_EQ(stampOf("m1", "name"), c);
    EXPECT_EQ(stampOf("m1", "pronouns"), b);
    EXPECT_EQ(textProp(stored("m1"), "__hlc.__type"), a);
    // The version vector names each clock with its latest stamp on this record. One clock wrote it
    // throughout, so the entry is replaced rather than joined by a second.
    EXPECT_EQ(stored("m1").properties.at("__vv"), J(R"({"dev":")" + c + R"("})"));

    wall.advance(10);
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"Bea"})"));
    const GraphNode n = stored("m1");
    const std::string d = textProp(n, "__hlc.node");
    // The value goes but its stamp stays behind, now telling when the field was removed.
    EXPECT_FALSE(n.properties.contains("pronouns"));
    EXPECT_EQ(stampOf("m1", "pronouns"), d);
    EXPECT_EQ(stampOf("m1", "name"), c);
    EXPECT_EQ(n.properties.at("__vv"), J(R"({"dev":")" + d + R"("})"));
}

// The smallest of the field stamps 5-0-x and 9-0-x becomes the type stamp, and later writes then
// find it stored. The unchanged pronouns keep their own 9-0-x.
TEST_F(StampingTest, TypeStampFallsBackToTheEarliestFieldStampWhenNeverWritten) {
    // A prior that predates type stamps: its earliest field stamp stands in.
    store.putNodeOp(node(
        "m1", NodeType::Member,
        R"({"name":"A","pronouns":"p","__hlc.name":"5-0-x","__hlc.pronouns":"9-0-x","__hlc.node":"9-0-x"})"));
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"B","pronouns":"p"})"));
    EXPECT_EQ(textProp(stored("m1"), "__hlc.__type"), "5-0-x");
    EXPECT_EQ(stampOf("m1", "pronouns"), "9-0-x");
}

// desc has a value but no "__hlc.desc", so the record stamp 7-0-x is written as its own before the
// record stamp moves on. The changed name takes the new stamp instead.
TEST_F(StampingTest, UnchangedFieldWithoutOwnStampTakesThePriorRecordStamp) {
    store.putNodeOp(
        node("m1", NodeType::Member, R"({"name":"A","desc":"d","__hlc.node":"7-0-x"})"));
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"B","desc":"d"})"));
    EXPECT_EQ(stampOf("m1", "desc"), "7-0-x");
    EXPECT_NE(stampOf("m1", "name"), "7-0-x");
}

// The name must change too: a write with no changed user field is dropped whole, and then kept
// stamps would prove nothing about the comparison of single fields.
TEST_F(StampingTest, RewritingADeepEqualValueKeepsItsStamp) {
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"A","tags":{"x":[1,2.0]},"n":1})"));
    const std::string first = stampOf("m1", "tags");
    wall.advance(5);
    // Same map in another key order, 2.0 written as 2, 1 as 1.0, plus a changed field.
    store.upsertNode(node("m1", NodeType::Member, R"({"n":1.0,"tags":{"x":[1,2]},"name":"B"})"));
    EXPECT_EQ(stampOf("m1", "tags"), first);
    EXPECT_EQ(stampOf("m1", "n"), first);
    EXPECT_NE(stampOf("m1", "name"), first);
}

TEST_F(StampingTest, RevivalGetsAFreshTypeStampAndKeepsTheDeletionStamp) {
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    wall.advance(5);
    store.deleteNode("m1");
    const GraphNode dead = stored("m1");
    const std::string deleted = textProp(dead, "__hlc.__deleted");
    EXPECT_EQ(textProp(dead, "__hlc.node"), deleted);
    wall.advance(5);
    // The fields equal those before the deletion, yet the write is carried out, because the store
    // skips an equal write only when the stored node is live.
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    const GraphNode alive = stored("m1");
    EXPECT_FALSE(alive.isTombstoned());
    EXPECT_EQ(textProp(alive, "__hlc.__deleted"), deleted);
    EXPECT_EQ(textProp(alive, "__hlc.__type"), textProp(alive, "__hlc.node"));
    EXPECT_NE(textProp(alive, "__hlc.__type"), deleted);
}

TEST_F(StampingTest, DeletionHoldsExactlyTheBookkeepingKeys) {
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"A","desc":"d"})"));
    store.deleteNode("m1");
    const Json& p = stored("m1").properties.json();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p["__tombstone"], true);
    EXPECT_TRUE(p.contains("__hlc.node"));
    EXPECT_TRUE(p.contains("__hlc.__deleted"));
    EXPECT_TRUE(p.contains("__vv"));
    EXPECT_EQ(p["__hlc.node"], p["__hlc.__deleted"]);
}

// Unlike a node, an edge keeps no stamp for a field that was removed: both "w" and "__hlc.w" are
// gone after the second write.
TEST_F(StampingTest, EdgesGetNoTypeOrDeletionStampAndLoseRemovedFields) {
    store.upsertEdge(
        graph::testing::edge("e1", "a", "b", EdgeType::VotedBy, R"({"optionId":"o1","w":1})"));
    store.upsertEdge(
        graph::testing::edge("e1", "a", "b", EdgeType::VotedBy, R"({"optionId":"o2"})"));
    const Json& p = store.findEdge("e1")->properties.json();
    EXPECT_FALSE(p.contains("w"));
    EXPECT_FALSE(p.contains("__hlc.w"));
    EXPECT_FALSE(p.contains("__hlc.__type"));
    EXPECT_TRUE(p.contains("__hlc.optionId"));
    store.deleteEdge("e1");
    // Looked up again because the deletion replaced the edge's properties. Only the tombstone and
    // the edge's own bookkeeping may remain.
    const Json& dead = store.findEdge("e1")->properties.json();
    EXPECT_FALSE(dead.contains("__hlc.__deleted"));
    EXPECT_FALSE(dead.contains("optionId"));
    EXPECT_FALSE(dead.contains("__hlc.optionId"));
    EXPECT_EQ(dead["__tombstone"], true);
}

// Writing null means removal, the same as leaving the key out, and it is stamped as a change
// because desc had a value before.
TEST_F(StampingTest, AFieldSetToNullIsRemovedWithItsRemovalStamp) {
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"A","desc":"d"})"));
    wall.advance(1);
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"A","desc":null})"));
    const GraphNode n = stored("m1");
    EXPECT_FALSE(n.properties.contains("desc"));
    EXPECT_EQ(stampOf("m1", "desc"), textProp(n, "__hlc.node"));
    // A field that was already absent keeps its old removal stamp.
    const std::string removal = stampOf("m1", "desc");
    wall.advance(1);
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"B"})"));
    EXPECT_EQ(stampOf("m1", "desc"), removal);
}

// One row of the merge table, each field being JSON text.
struct VectorCase {
    const char* a;
    const char* b;
    const char* merged;
};

// Each key keeps the later of its two stamps. An entry that does not parse loses to one that does,
// and is dropped when the other side has nothing for that key.
TEST(VersionVectorTest, MergeTable) {
    const VectorCase cases[] = {
        {R"({})", R"({})", R"({})"},
        {R"({"b":"2-0-b"})", R"({"a":"1-0-a"})", R"({"a":"1-0-a","b":"2-0-b"})"},  // sorted keys
        {R"({"a":"1-0-a"})", R"({"a":"2-0-a"})", R"({"a":"2-0-a"})"},              // later wins
        {R"({"a":"3-0-a"})", R"({"a":"2-0-a"})", R"({"a":"3-0-a"})"},
        {R"({"a":"junk"})", R"({"a":"2-0-a"})", R"({"a":"2-0-a"})"},  // parses beats not
        {R"({"a":"2-0-a"})", R"({"a":"junk"})", R"({"a":"2-0-a"})"},
        {R"({})", R"({"a":"junk"})", R"({})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " + " + c.b);
        EXPECT_EQ(mergeVersionVectors(J(c.a), J(c.b)).dump(), J(c.merged).dump());
    }
}

// "a-0-a" has ms 10 and "10-0-a" has ms 36, so the second wins although "a" sorts after "1" as
// text. With "junk" no such comparison is possible and the text order decides. An absent stamp
// loses to a present one.
TEST(MaxStampTextTest, LaterOrTextOrder) {
    EXPECT_EQ(maxStampText("1-0-a", "2-0-a"), "2-0-a");
    EXPECT_EQ(maxStampText(std::nullopt, "2-0-a"), "2-0-a");
    EXPECT_EQ(maxStampText("a-0-a", "10-0-a"), "10-0-a");  // by stamp, not by text
    EXPECT_EQ(maxStampText("junk", "10-0-a"), "junk");     // text order when one does not parse
    EXPECT_EQ(maxStampText(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tambrel::graph

namespace tambrel::graph {
namespace {

// The canonical test is parse followed by format giving the text back, done without either.
TEST(HlcTextTest, CanonicalTextTable) {
    struct Case {
        const char* text;
        bool canonical;
    };
    // The two rows of thirteen digits mark the edge of int64_t: 36^12 is about 4.7e18 and fits
    // below 9.2e18, while thirteen "z" digits are about 1.7e20. In "kf12-0-a-" the node id is
    // "a-", so it is not empty.
    const Case cases[] = {
        {"kf12-0-a", true},
        {"0-0-x", true},
        {"a-b-c-d", true},  // the node id may hold "-"
        {"kf12-00-a", false},
        {"00-0-x", false},
        {"KF12-0-a", false},
        {"kf12-0-", false},
        {"kf12-0", false},
        {"-0-a", false},
        {"kf12--a", false},
        {"", false},
        {"1000000000000-0-a", true},   // thirteen digits that fit
        {"zzzzzzzzzzzzz-0-a", false},  // thirteen digits that do not
        {"kf12-0-a-", true},
        {"Kf12-0-a", false},  // parses, but not in canonical form
        {"kf12-0A-a", false},
        {"0-00-x", false},
        {"kf!2-0-a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HLC::isCanonicalText(c.text), c.canonical) << c.text;
        const auto parsed = HLC::parse(c.text);
        // The definition itself, used as the yardstick for the quicker test above.
        EXPECT_EQ(parsed.has_value() && parsed->format() == c.text, c.canonical) << c.text;
        // Starts as the opposite of the expected answer, so a parse that leaves the flag
        // untouched, for instance on failing text, is caught.
        bool canonical = !c.canonical;
        const auto both = HLC::parse(c.text, canonical);
        EXPECT_EQ(canonical, c.canonical) << c.text;
        EXPECT_EQ(both, parsed) << c.text;
    }
}

}  // namespace
}  // namespace tambrel::graph
