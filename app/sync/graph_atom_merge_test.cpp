/*
 * Exercises how fetched atoms are merged into an in-memory graph store that may already hold
 * local, stamped data. A test usually seeds the store, runs the merge task to its end through the
 * shared fixture, and then compares the returned outcome with the properties left behind. Equal
 * timestamps are settled by digest and then by length, so several tests also ask the ordering
 * object directly and check it against entries sealed or made up here. The later tests split one
 * list of atoms into batches that must end in the same store, and divert front event atoms before
 * the merge.
 */
#include "sync/graph_atom_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "sync/graph_projection.h"
#include "sync/sealed_payload_test_support.h"
#include "testing/run_task.h"

namespace tambrel::sync {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using tambrel::testing::runTask;
using testing::keyOf;

// The tests that seal an atom themselves build their cipher from keyOf(1) again and compare its
// digest with the ordering's, so these numbers must stay in step with those calls.
GraphSyncKeys testKeys() { return {keyOf(1), keyOf(2)}; }

// The stamp must parse, since the result is dereferenced unchecked. Its parts are read in base 36,
// so "5-0-d" stands for 5000 microseconds. Leaving the value out makes a deletion marker on a node
// path, a removal on a field path and a deletion on an edge path.
GraphAtom atom(std::vector<std::string> path, const char* stamp,
               std::optional<Json> value = std::nullopt) {
    return *atomFromStamp(std::move(path), Json(stamp), std::move(value));
}

// The ordering is built from the keys, and members are initialised in the order they are declared,
// so keys has to stay above it.
struct Fixture {
    GraphSyncKeys keys = testKeys();
    AtomOrdering ordering{keys};
    fronts::StoreRef store = std::make_shared<graph::InMemoryGraphStore>();

    // Runs the merge task to its end before returning, so the store can be inspected at once. The
    // atoms come by value, which lets a test apply one list twice.
    ApplyOutcome apply(std::vector<GraphAtom> atoms) {
        return runTask(applyFetchedAtoms(store, std::move(atoms), ordering));
    }
    // The node must exist, because findNode gives a null pointer for an unknown id. The result is
    // a copy, so later merges leave it as it was.
    Json props(const std::string& id) const { return store->findNode(id)->properties.copy(); }
};

// A member named "Local" with its field stamped 5 and its type stamped 1.
void putLocalMember(graph::InMemoryGraphStore& store) {
    // The node stamp equals the newest of the other stamps, here the name's 5, which is the state
    // a merge would leave too.
    store.putNodeOp(GraphNode(
        "m1", NodeType::Member,
        parseJson(
            R"({"name":"Local","__hlc.name":"5-0-d","__hlc.__type":"1-0-d","__hlc.node":"5-0-d"})")));
}

// wins is judged against the local name stamped 5-0-d: of the three stamps used, only 6-0-d is
// expected to replace it.
struct FieldCase {
    const char* name;
    const char* stamp;
    bool wins;
};

class FieldStamps : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldStamps, TheNewerAtomWins) {
    const FieldCase& c = GetParam();
    Fixture f;
    putLocalMember(*f.store);
    const ApplyOutcome out = f.apply({atom({"n", "m1", "name"}, c.stamp, Json("Remote"))});
    const Json p = f.props("m1");
    EXPECT_EQ(p["name"], c.wins ? "Remote" : "Local");
    // A losing atom must leave no trace in the outcome either: it is not counted as applied and
    // its node is not reported as changed.
    EXPECT_EQ(out.applied, c.wins ? 1 : 0);
    EXPECT_EQ(out.changedNodeIds.count("m1"), c.wins ? 1u : 0u);
    if (c.wins) {
        EXPECT_EQ(p["__hlc.name"], c.stamp);
        // The winning field lifts the node's own stamp with it, from 5-0-d to 6-0-d.
        EXPECT_EQ(p["__hlc.node"], c.stamp);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldStamps,
                         ::testing::Values(FieldCase{"Older", "4-0-d", false},
                                           FieldCase{"Newer", "6-0-d", true},
                                           FieldCase{"SameAtom", "5-0-d", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Both atoms share path and stamp and differ in value alone, so time cannot separate them and the
// digests of their sealed payloads must.
TEST(AtomMerge, EqualTimestampsAreSettledByDigestOnEveryDevice) {
    Fixture f;
    const GraphAtom a = atom({"n", "m1", "name"}, "5-0-d", Json("A"));
    const GraphAtom b = atom({"n", "m1", "name"}, "5-0-d", Json("B"));
    const bool aWins = f.ordering.isNewer(a, b);
    // Exactly one direction may hold: if both or neither did, two devices could keep different
    // values.
    EXPECT_NE(aWins, f.ordering.isNewer(b, a));
    // Sealing here repeats what the ordering does by itself, so it only agrees if the same atom
    // and keys give the same digest each time. The last argument drops the payload bytes, as the
    // digest is all that is needed.
    const SealedAtom sa =
        sealAtomPayloadInApp(a, f.keys.pathKey, OwnedPayloadCipher(keyOf(1)), false);
    const SealedAtom sb =
        sealAtomPayloadInApp(b, f.keys.pathKey, OwnedPayloadCipher(keyOf(1)), false);
    EXPECT_EQ(aWins, sa.digest > sb.digest);
    // Whichever comes first, the winner is the same.
    for (const auto& order : {std::vector<GraphAtom>{a, b}, std::vector<GraphAtom>{b, a}}) {
        // A new store and a new ordering for each sequence, so nothing remembered from the first
        // run can decide the second.
        Fixture g;
        g.apply(order);
        EXPECT_EQ(g.props("m1")["name"], aWins ? "A" : "B");
    }
}

// The bytes between the first and the last stay zero, so two digests can be made to differ in the
// final byte alone.
willow::PayloadDigest digestOf(uint8_t first, uint8_t last = 0) {
    willow::Id32 bytes{};
    bytes[0] = first;
    bytes[31] = last;
    return willow::PayloadDigest(bytes);
}

// A fetched entry of the given digest and length, as the sender sent it.
willow::WillowEntry sentEntry(const willow::PayloadDigest& digest, int64_t length) {
    // The entry's time is a fixed 5, while an atom stamped 5-0-d has 5000. The expected order
    // further down takes its time from the atom and only digest and length from the entry.
    return *willow::WillowEntry::create(willow::Id32{}, willow::Id32{},
                                        *willow::WillowPath::create({"x"}), 5, length, digest);
}

// Holds two atoms' stamps and sent entries but no expected winner: the test works that out from
// the entry order itself.
struct TieCase {
    const char* name;
    const char* stampA;
    const char* stampB;
    // Each atom's remembered entries, in order; none: sealed here.
    std::vector<std::pair<willow::PayloadDigest, int64_t>> sentA;
    std::vector<std::pair<willow::PayloadDigest, int64_t>> sentB;
};

class EntryOrderTies : public ::testing::TestWithParam<TieCase> {};

// The order is the entry order of what was sent, whichever way it is asked and however many
// other atoms the ordering holds.
TEST_P(EntryOrderTies, FollowTheSentEntries) {
    const TieCase& c = GetParam();
    const GraphAtom a = atom({"n", "m1", "name"}, c.stampA, Json("A"));
    const GraphAtom b = atom({"n", "m1", "name"}, c.stampB, Json("B"));
    // With room made beforehand for fewer than come, for as many, or for none.
    const std::pair<size_t, size_t> runs[] = {{0, 0}, {3000, 0}, {3000, 100}, {3000, 4000}};
    for (const auto& [others, room] : runs) {
        Fixture f;
        // With a room of 0 nothing is reserved, so the 3000 others have to make the ordering grow
        // as they arrive, and a room of 100 is outgrown along the way.
        if (room > 0) f.ordering.reserve(room);
        for (size_t i = 0; i < others; ++i) {
            // The low and high byte of i go into the digest, which keeps all 3000 apart: 2999
            // gives 183 first and 11 last. An entry mixed up with another one would therefore
            // show.
            f.ordering.remember(
                atom({"n", "o" + std::to_string(i), "name"}, c.stampA, Json("A")),
                sentEntry(digestOf(static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)), 1));
        }
        // These go in after the others, so the two atoms under test are added to an ordering that
        // is already filled. A second entry for the same atom takes the place of the first.
        for (const auto& [digest, length] : c.sentA) f.ordering.remember(a, sentEntry(digest, length));
        for (const auto& [digest, length] : c.sentB) f.ordering.remember(b, sentEntry(digest, length));
        // Works out the digest and length the ordering should hold for an atom: those of the last
        // entry sent, or those of a payload sealed here when none was.
        auto keyFor = [&](const GraphAtom& x, const auto& sent) {
            if (!sent.empty()) return sent.back();
            const SealedAtom sealed =
                sealAtomPayloadInApp(x, f.keys.pathKey, OwnedPayloadCipher(keyOf(1)), false);
            // The cast is needed because both returns of the lambda must have one type, and the
            // sent pairs hold an int64_t length.
            return std::make_pair(sealed.digest, static_cast<int64_t>(sealed.length));
        };
        const auto ka = keyFor(a, c.sentA);
        const auto kb = keyFor(b, c.sentB);
        EXPECT_EQ(f.ordering.entryKeyOf(a), ka) << others;
        EXPECT_EQ(f.ordering.entryKeyOf(b), kb) << others;
        EXPECT_EQ(f.ordering.isNewer(a, b),
                  isNewerInEntryOrder({a.timeMicros(), ka.first, ka.second},
                                      {b.timeMicros(), kb.first, kb.second}))
            << others;
        // Asked the other way round as well, since a full tie must be false in both directions.
        // EqualDigestsAndLengths is that case: neither atom is newer.
        EXPECT_EQ(f.ordering.isNewer(b, a),
                  isNewerInEntryOrder({b.timeMicros(), kb.first, kb.second},
                                      {a.timeMicros(), ka.first, ka.second}))
            << others;
        // The order is strict, so an atom never beats itself. Merging the same atoms again without
        // a change depends on this.
        EXPECT_FALSE(f.ordering.isNewer(a, a));
        // An atom sent twice counts once, and an atom that was sealed only because it was asked
        // for is kept too: 3000 others give 3002 in each case.
        EXPECT_EQ(f.ordering.size(), others + 2) << others;
        // Looks at every 97th of the others, 31 of 3000. The atoms are built anew, so they must be
        // found by their content and not by identity.
        for (size_t i = 0; i < others; i += 97) {
            const auto key = f.ordering.entryKeyOf(
                atom({"n", "o" + std::to_string(i), "name"}, c.stampA, Json("A")));
            EXPECT_EQ(key.first, digestOf(static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)));
        }
    }
}

// The losing side is often given the larger lesser value, so a wrong order of comparison shows.
// GreaterDigestWins pairs digest 2, length 10 with digest 1, length 99, and LaterTimeBeatsDigest
// gives the later atom the smaller digest. In LaterEntryReplaces the first atom's digest 9 would
// beat 2, but it is replaced by 1, so the second atom is newer.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryOrderTies,
    ::testing::Values(
        TieCase{"GreaterDigestWins", "5-0-d", "5-0-d", {{digestOf(2), 10}}, {{digestOf(1), 99}}},
        TieCase{"LastByteDecides", "5-0-d", "5-0-d", {{digestOf(1, 1), 10}}, {{digestOf(1, 2), 10}}},
        TieCase{"EqualDigestsLongerWins", "5-0-d", "5-0-d", {{digestOf(3), 7}}, {{digestOf(3), 8}}},
        TieCase{"EqualDigestsAndLengths", "5-0-d", "5-0-d", {{digestOf(3), 7}}, {{digestOf(3), 7}}},
        TieCase{"LaterTimeBeatsDigest", "6-0-d", "5-0-d", {{digestOf(1), 1}}, {{digestOf(9), 9}}},
        TieCase{"LaterEntryReplaces", "5-0-d", "5-0-d", {{digestOf(9), 1}, {digestOf(1), 1}},
                {{digestOf(2), 1}}},
        TieCase{"OneSealedHere", "5-0-d", "5-0-d", {{digestOf(0x80), 4}}, {}},
        TieCase{"BothSealedHere", "5-0-d", "5-0-d", {}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AtomMerge, ADeletionMarkerNewerThanEveryFieldTombstonesTheNode) {
    Fixture f;
    putLocalMember(*f.store);
    // A two-part node path without a value is the marker. Its 9 is newer than the name's 5 and the
    // type's 1.
    const ApplyOutcome out = f.apply({atom({"n", "m1"}, "9-0-d")});
    EXPECT_EQ(out.applied, 1);
    const Json p = f.props("m1");
    EXPECT_EQ(p["__tombstone"], true);
    // The value goes together with its stamp, and so does the type's stamp. What remains is the
    // tombstone flag and the marker's time, held both as the deletion stamp and as the node stamp.
    EXPECT_FALSE(p.contains("name"));
    EXPECT_FALSE(p.contains("__hlc.name"));
    EXPECT_FALSE(p.contains("__hlc.__type"));
    EXPECT_EQ(p["__hlc.__deleted"], "9-0-d");
    EXPECT_EQ(p["__hlc.node"], "9-0-d");
}

TEST(AtomMerge, AFieldOlderThanTheLocalMarkerIsIgnoredAndATypeAtomRevives) {
    Fixture f;
    f.store->putNodeOp(GraphNode(
        "m1", NodeType::Member,
        parseJson(R"({"__tombstone":true,"__hlc.__deleted":"5-0-d","__hlc.node":"5-0-d"})")));
    // Stamp 4 lies behind the marker's 5, so the field is dropped although the node holds no name
    // to compare it with.
    EXPECT_EQ(f.apply({atom({"n", "m1", "name"}, "4-0-d", Json("Old"))}).applied, 0);
    EXPECT_TRUE(f.store->isNodeTombstoned("m1"));

    // Both atoms are newer than the marker at 5. The type atom lifts the tombstone and also sets
    // the kind, which turns the stored Member into a Tag.
    const ApplyOutcome out = f.apply({atom({"n", "m1", "__type"}, "6-0-d", Json("tag")),
                                      atom({"n", "m1", "label"}, "6-0-d", Json("x"))});
    EXPECT_EQ(out.applied, 2);
    EXPECT_FALSE(f.store->isNodeTombstoned("m1"));
    EXPECT_EQ(f.store->findNode("m1")->type, NodeType::Tag);
    EXPECT_EQ(f.props("m1")["label"], "x");
    EXPECT_EQ(f.props("m1")["__hlc.node"], "6-0-d");
}

TEST(AtomMerge, ANewNodeIsBuiltFromItsAtoms) {
    Fixture f;
    const ApplyOutcome out = f.apply({atom({"n", "t1", "__type"}, "2-0-d", Json("tag")),
                                      atom({"n", "t1", "label"}, "3-0-d", Json("x")),
                                      atom({"n", "t1", "gone"}, "3-0-d")});
    // The field without a value counts as applied too: it has no value to store, but its stamp is
    // new.
    EXPECT_EQ(out.applied, 3);
    EXPECT_EQ(f.store->findNode("t1")->type, NodeType::Tag);
    // The whole object is compared, so a leftover key fails the test as well. The removed field
    // leaves only its stamp, against which an older write can still be judged, and the node stamp
    // is the highest of 2, 3 and 3.
    EXPECT_EQ(f.props("t1"),
              parseJson(R"({"__hlc.__type":"2-0-d","label":"x","__hlc.label":"3-0-d",)"
                        R"("__hlc.gone":"3-0-d","__hlc.node":"3-0-d"})"));
}

TEST(AtomMerge, AnEdgeWithoutValueTombstonesAndKeepsItsEnds) {
    Fixture f;
    f.store->putEdgeOp(GraphEdge("e1", "a", "b", EdgeType::HasMember,
                                 parseJson(R"({"__hlc.edge":"2-0-d","note":"kept?"})")));
    const ApplyOutcome out = f.apply({atom({"e", "e1"}, "3-0-d")});
    EXPECT_EQ(out.changedEdgeIds, (std::set<std::string>{"e1"}));
    const GraphEdge* e = f.store->findEdge("e1");
    EXPECT_TRUE(e->isTombstoned());
    // The atom carries no ends, so these can only come from the stored edge, while other
    // properties such as the note are dropped.
    EXPECT_EQ(e->from, "a");
    EXPECT_EQ(e->to, "b");
    EXPECT_FALSE(e->properties.contains("note"));
    // An older atom does not beat the stored edge.
    EXPECT_EQ(f.apply({atom({"e", "e1"}, "1-0-d",
                            parseJson(R"({"from":"x","to":"y","type":"taggedWith"})"))})
                  .applied,
              0);
}

TEST(AtomMerge, ReapplyingTheSameAtomsChangesNothing) {
    Fixture f;
    const std::vector<GraphAtom> atoms = {
        atom({"n", "t1", "__type"}, "2-0-d", Json("tag")),
        atom({"n", "t1", "label"}, "3-0-d", Json("x")),
        atom({"e", "e1"}, "3-0-d", parseJson(R"({"from":"a","to":"t1","type":"taggedWith"})"))};
    EXPECT_EQ(f.apply(atoms).applied, 3);
    const uint64_t version = f.store->version();
    // Each atom now meets itself in the store and is not newer. The unchanged version shows that
    // the store is not even rewritten with equal content.
    const ApplyOutcome again = f.apply(atoms);
    EXPECT_EQ(again.applied, 0);
    EXPECT_TRUE(again.changedNodeIds.empty());
    EXPECT_TRUE(again.changedEdgeIds.empty());
    EXPECT_EQ(f.store->version(), version);
}

TEST(AtomMerge, NewestPerPathDropsWhatTheMarkerIsNewerThan) {
    Fixture f;
    // For field a the 4 replaces the 2 and outlives the marker at 3, while b at 1 falls behind the
    // marker. Two atoms remain, the field ahead of the marker as in the input.
    const auto newest = newestAtomsByPath(
        {atom({"n", "m", "a"}, "2-0-d", Json(1)), atom({"n", "m", "a"}, "4-0-d", Json(2)),
         atom({"n", "m"}, "3-0-d"), atom({"n", "m", "b"}, "1-0-d", Json(3))},
        f.ordering);
    // Stops the test on a wrong size, since the lines below index the result.
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].stamp(), "4-0-d");
    EXPECT_TRUE(isDeletionMarker(newest[1]));
}

// More groups than one turn of the event loop takes: every node and edge still lands once.
TEST(AtomMerge, ManyItemsAreAppliedAcrossTurns) {
    Fixture f;
    std::vector<GraphAtom> atoms;
    // Gives 150 nodes and 150 edges with one atom each, so 300 separate items. The edge for t149
    // has the id et149.
    for (int i = 0; i < 150; ++i) {
        const std::string id = "t" + std::to_string(i);
        atoms.push_back(atom({"n", id, "__type"}, "2-0-d", Json("tag")));
        atoms.push_back(
            atom({"e", "e" + id}, "2-0-d",
                 parseJson(R"({"from":"a","to":")" + id + R"(","type":"taggedWith"})")));
    }
    const ApplyOutcome out = f.apply(atoms);
    EXPECT_EQ(out.applied, 300);
    EXPECT_EQ(out.changedNodeIds.size(), 150u);
    EXPECT_EQ(out.changedEdgeIds.size(), 150u);
    EXPECT_EQ(f.store->findEdge("et149")->to, "t149");
}

// Atoms that meet across batches and the local member: a field written three times out of
// order, a fetched field older than the local one and a newer one beside it, fields on both
// sides of a deletion marker, a node deleted and brought back, a field of a node without a
// kind, an edge written, deleted and written older, and an edge that arrives before its node.
std::vector<GraphAtom> crossingAtoms() {
    // The order of this list matters, because the batches are cut from it. The stamps of m6's name
    // run 2, 4, 3 and those of e1 run 2, 3, 1, so the last atom to arrive is not the newest. The
    // edge e2 comes fourth, while its end m5 comes last.
    return {atom({"n", "m6", "__type"}, "1-0-d", Json("member")),
            atom({"n", "m6", "name"}, "2-0-d", Json("A")),
            atom({"n", "m1", "name"}, "4-0-d", Json("not newer than the local name")),
            atom({"e", "e2"}, "1-0-d", parseJson(R"({"from":"m5","to":"m1","type":"hasMember"})")),
            atom({"n", "m2", "__type"}, "1-0-d", Json("member")),
            atom({"n", "m2", "name"}, "2-0-d", Json("before")),
            atom({"n", "m6", "name"}, "4-0-d", Json("B")),
            atom({"n", "m2"}, "3-0-d"),
            atom({"e", "e1"}, "2-0-d", parseJson(R"({"from":"m1","to":"m2","type":"hasMember"})")),
            atom({"n", "m3"}, "2-0-d"),
            atom({"n", "m2", "pronouns"}, "4-0-d", Json("after")),
            atom({"n", "m6", "name"}, "3-0-d", Json("Old")),
            atom({"n", "m1", "pronouns"}, "6-0-d", Json("they")),
            atom({"e", "e1"}, "3-0-d"),
            atom({"n", "m3", "__type"}, "3-0-d", Json("member")),
            atom({"n", "m4", "name"}, "5-0-d", Json("kindless")),
            atom({"e", "e1"}, "1-0-d", parseJson(R"({"from":"m1","to":"m3","type":"hasMember"})")),
            atom({"n", "m3", "name"}, "4-0-d", Json("back")),
            atom({"n", "m5", "__type"}, "1-0-d", Json("member"))};
}

// Properties with their keys in one order: the order of a node's keys follows the order its
// fields were first merged in, on every device as it happens there.
nlohmann::json keysSorted(const Json& properties) {
    // The default nlohmann::json keeps object keys sorted, so reading the dumped text back into it
    // takes the merge order out of the comparison.
    return nlohmann::json::parse(properties.dump());
}

class BatchMerge : public ::testing::TestWithParam<size_t> {};

// A pull merges each batch as it comes: whatever the batches, the store ends as one merge of
// all the atoms leaves it. A deleted edge keeps the ends it was last seen with, as it does on a
// device that merged it before its deletion: nothing reads the ends of a deleted edge.
TEST_P(BatchMerge, GivesTheStoreOfTheWholeMerge) {
    const std::vector<GraphAtom> atoms = crossingAtoms();
    Fixture whole;
    // Both stores must start from the same local member, or m1 would differ for reasons other than
    // the batching.
    putLocalMember(*whole.store);
    const ApplyOutcome all = whole.apply(atoms);
    Fixture batched;
    putLocalMember(*batched.store);
    std::set<std::string> changedNodes;
    std::set<std::string> changedEdges;
    for (size_t start = 0; start < atoms.size(); start += GetParam()) {
        const auto from = atoms.begin() + static_cast<std::ptrdiff_t>(start);
        // The last batch may be short: with 19 atoms and size 5 it starts at 15 and ends at 19,
        // not 20, which would run past the end.
        const auto to =
            atoms.begin() + static_cast<std::ptrdiff_t>(std::min(atoms.size(), start + GetParam()));
        // Not const, because set::merge moves the ids out of the outcome. An id changed by several
        // batches is still held once.
        ApplyOutcome out = batched.apply(std::vector<GraphAtom>(from, to));
        changedNodes.merge(out.changedNodeIds);
        changedEdges.merge(out.changedEdgeIds);
    }
    EXPECT_EQ(changedNodes, all.changedNodeIds);
    EXPECT_EQ(changedEdges, all.changedEdgeIds);
    for (const char* id : {"m1", "m2", "m3", "m4", "m5", "m6"}) {
        SCOPED_TRACE(id);
        const GraphNode* a = whole.store->findNode(id);
        const GraphNode* b = batched.store->findNode(id);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->type, a->type);
        EXPECT_EQ(keysSorted(b->properties.copy()), keysSorted(a->properties.copy()));
    }
    for (const char* id : {"e1", "e2"}) {
        SCOPED_TRACE(id);
        const GraphEdge* a = whole.store->findEdge(id);
        const GraphEdge* b = batched.store->findEdge(id);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->isTombstoned(), a->isTombstoned());
        // With size 1, e1 is stored with its ends at stamp 2 before it is deleted at 3, so only
        // the live edge e2 has its ends compared.
        if (!a->isTombstoned()) {
            EXPECT_EQ(std::tie(b->from, b->to, b->type), std::tie(a->from, a->to, a->type));
        }
        EXPECT_EQ(keysSorted(b->properties.copy()), keysSorted(a->properties.copy()));
    }
    // The whole merge itself: the newest name, the marker's work, the node brought back.
    EXPECT_EQ(whole.props("m6")["name"], "B");
    // The fetched name at 4 loses to the local 5, while the pronouns at 6 on the same node are
    // taken: fields are judged one by one.
    EXPECT_EQ(whole.props("m1")["name"], "Local");
    EXPECT_EQ(whole.props("m1")["pronouns"], "they");
    EXPECT_FALSE(whole.props("m2").contains("name"));
    EXPECT_EQ(whole.props("m2")["pronouns"], "after");
    // The marker at 2 is older than the type at 3 and the name at 4, so both survive it.
    EXPECT_EQ(whole.props("m3")["name"], "back");
    EXPECT_TRUE(whole.store->findEdge("e1")->isTombstoned());
}

// All sizes are below the 19 atoms, so each run really splits the list. Size 16 leaves e1's older
// write and the node m5 to a second batch, after e1's deletion and the edge that names m5.
INSTANTIATE_TEST_SUITE_P(BatchSizes, BatchMerge, ::testing::Values(1, 2, 3, 5, 16),
                         [](const auto& p) { return "Of" + std::to_string(p.param); });

// Only the path differs between entries made here; ids, time, length and digest are fixed.
willow::WillowEntry entryAt(std::vector<std::string> path) {
    return *willow::WillowEntry::create(willow::Id32{}, willow::Id32{},
                                        *willow::WillowPath::create(std::move(path)), 1, 0, {});
}

TEST(AtomMerge, FrontEventAtomsAreHeldAndTheRestMerged) {
    Fixture f;
    // The startTime atom below does not say what kind of node it belongs to, so fe1 has to be in
    // the store as a front event for the atom to be recognised.
    f.store->putNodeOp(GraphNode("fe1", NodeType::FrontEvent,
                                 parseJson(R"({"__hlc.__type":"1-0-d","__hlc.node":"1-0-d"})")));
    fronts::HeldEntries held;
    const std::vector<std::pair<std::vector<std::string>, GraphAtom>> fetched = {
        {{"p", "1"}, atom({"n", "fe2", "__type"}, "2-0-d", Json("frontEvent"))},
        {{"p", "2"}, atom({"n", "fe1", "startTime"}, "2-0-d", Json(5))},
        {{"p", "3"},
         atom({"e", "x"}, "2-0-d", parseJson(R"({"from":"a","to":"b","type":"frontedBy"})"))},
        {{"p", "4"}, atom({"n", "m9", "name"}, "2-0-d", Json("kept"))}};
    std::vector<GraphAtom> merged;
    for (const auto& [path, a] : fetched) {
        // A true result means the entry went into held, and its atom must then stay out of the
        // merge. Three are caught: by the type value, by the stored node's kind and by the edge
        // type.
        if (!fronts::holdBackFrontChange(*f.store, held, entryAt(path), a)) merged.push_back(a);
    }
    const ApplyOutcome out = runTask(applyFetchedAtoms(f.store, std::move(merged), f.ordering));
    EXPECT_EQ(out.applied, 1);
    EXPECT_EQ(out.changedNodeIds, (std::set<std::string>{"m9"}));
    EXPECT_EQ(held.count(), 3u);
    // Held atoms must leave the store untouched: fe2 is not created and fe1 gains no start time.
    EXPECT_EQ(f.store->findNode("fe2"), nullptr);
    EXPECT_FALSE(f.props("fe1").contains("startTime"));
}

}  // namespace
}  // namespace tambrel::sync
