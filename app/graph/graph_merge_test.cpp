/*
 * Pins down the merge of graph records by letting two in-memory stores with separate clocks drift
 * apart and merging them in both orders. The first tests use small, hand-written histories and
 * state the exact outcome. The random ones draw edits from fixed seeds and compare whole stores,
 * once against the reverse merge and once against a store written record by record. The last two
 * hold the shortcut for equal versions to the plain rules, first for the merged record and then
 * for the stamp that the clock receives. The helpers rely on one order of steps: build a common
 * history, copy it across, edit each side on its own, then merge.
 */
#include "graph/graph_merge.h"

#include <gtest/gtest.h>

#include <random>

#include "graph/field_stamps.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "testing/fake_clock.h"

namespace tambrel::graph {
namespace {

using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using graph::testing::textProp;

// The user fields and conflict lists of a property map, the part two merges must agree on.
Json visiblePart(const Json& props) {
    // Stamps and the version vector are left out, so two merges that differ only in this
    // bookkeeping compare equal, while a difference in liveness still shows through "__tombstone".
    Json out = Json::object();
    for (const auto& [k, v] : props.items()) {
        if (isUserField(k) || k.rfind("__conflict.", 0) == 0 || k == "__tombstone") out[k] = v;
    }
    return out;
}

// Two devices sharing a wall clock, each with its own hybrid logical clock and store.
struct Devices {
    // Members are built in the order they are declared, so the wall clock has to come before the
    // clocks that read it, and each clock before its store.
    tambrel::testing::FakeClock wall{1'700'000'000'000};
    HlcClock clockA{"a", wall};
    HlcClock clockB{"b", wall};
    InMemoryGraphStore a{clockA};
    InMemoryGraphStore b{clockB};

    // Copies every record of a into b, as a sync would before the two drift apart.
    void split() {
        // The copies keep the stamps they already carry, where an upsert would issue new ones.
        // Without that, the two sides would have no common history and even untouched fields would
        // look like separate writes.
        a.forEachNode([&](const GraphNode& n) { b.putNodeOp(n); });
        a.forEachEdge([&](const GraphEdge& e) { b.putEdgeOp(e); });
        // Moves time on so that edits made after the split are stamped at a later wall time than
        // the copied records.
        wall.advance(1);
    }
    // A lookup may give null for an id one store lacks, which the merge accepts for one side only,
    // so at least one of the stores must hold the id.
    GraphNode mergedNode(const std::string& id) {
        return mergeNodes(a.findNode(id), b.findNode(id));
    }
    GraphNode mergedNodeReversed(const std::string& id) {
        return mergeNodes(b.findNode(id), a.findNode(id));
    }
    GraphEdge mergedEdge(const std::string& id) {
        return mergeEdges(a.findEdge(id), b.findEdge(id));
    }
};

// The test framework builds a new fixture for each test, so both stores start empty and no clock
// state carries over.
class TwoDevices : public ::testing::Test, public Devices {};

// The edge cases of merging, one row each: what each device does after the split, and what the
// merged record must show. Every row is checked in both orders.
struct MergeCase {
    const char* name;
    // Runs after the split, when both devices hold the same "m1" with name "Ann" and desc "d". It
    // may edit, delete or move the wall clock.
    std::function<void(Devices&)> act;
    // Called once for each merge order, so it may only expect what holds in both.
    std::function<void(const GraphNode&)> check;
};

// Plays one row on fresh devices: write the common record, split, let the row act, then merge both
// ways and check each result. A failed assertion inside a check leaves only that check, so the
// other order is still examined.
void runMergeCase(const MergeCase& c) {
    Devices d;
    d.a.upsertNode(node("m1", NodeType::Member, R"({"name":"Ann","desc":"d"})"));
    d.split();
    c.act(d);
    const GraphNode forward = d.mergedNode("m1");
    const GraphNode backward = d.mergedNodeReversed("m1");
    {
        SCOPED_TRACE("a then b");
        c.check(forward);
    }
    {
        SCOPED_TRACE("b then a");
        c.check(backward);
    }
    // Compares the two orders directly, which also catches differences in fields the row's own
    // check does not mention. The type is compared apart because it is not part of the property
    // map.
    EXPECT_EQ(visiblePart(forward.properties.json()), visiblePart(backward.properties.json()));
    EXPECT_EQ(forward.type, backward.type);
}

TEST(MergeNodesTest, EdgeCaseTable) {
    const MergeCase cases[] = {
        {"both sides change a field: both values survive, the newer wins",
         [](Devices& d) {
             // An upsert states the whole record, so "desc" is repeated here; leaving it out would
             // count as a removal, which is what the third row does on purpose.
             d.a.upsertNode(node("m1", NodeType::Member, R"({"name":"Amy","desc":"d"})"));
             // Puts b's write later than a's. Neither side has seen the other's, so "Bea" becomes
             // the value and "Amy" goes into the conflict list with a's stamp.
             d.wall.advance(5);
             d.b.upsertNode(node("m1", NodeType::Member, R"({"name":"Bea","desc":"d"})"));
         },
         [](const GraphNode& n) {
             EXPECT_EQ(n.properties.at("name"), "Bea");
             const Json& conflicts = n.properties.at("__conflict.name");
             ASSERT_TRUE(conflicts.is_array());
             // Has to stop the check before the list is indexed, because reading element 0 of an
             // empty list is not allowed.
             ASSERT_EQ(conflicts.size(), 1u);
             EXPECT_EQ(conflicts[0]["value"], "Amy");
             // The node id inside a stamp names the device that issued it, so this shows that the
             // losing value kept its own stamp and did not take the winner's.
             EXPECT_EQ(HLC::parse(conflicts[0]["dot"].get<std::string>())->nodeId, "a");
             EXPECT_EQ(HLC::parse(textProp(n, "__hlc.name"))->nodeId, "b");
             EXPECT_EQ(n.properties.at("desc"), "d");
         }},
        {"one side changes a field: it wins cleanly, no conflict list",
         [](Devices& d) {
             d.a.upsertNode(node("m1", NodeType::Member, R"({"name":"Amy","desc":"d"})"));
         },
         [](const GraphNode& n) {
             EXPECT_EQ(n.properties.at("name"), "Amy");
             EXPECT_FALSE(n.properties.contains("__conflict.name"));
         }},
        {"a field removed on one side keeps the later removal",
         [](Devices& d) { d.a.upsertNode(node("m1", NodeType::Member, R"({"name":"Ann"})")); },
         [](const GraphNode& n) {
             EXPECT_FALSE(n.properties.contains("desc"));
             // The value is gone but its stamp stays. That stamp is what lets the removal beat the
             // older "d" that b still holds.
             EXPECT_EQ(HLC::parse(textProp(n, "__hlc.desc"))->nodeId, "a");
         }},
        {"deleted on one side, edited later on the other: stays deleted, the edit travels",
         [](Devices& d) {
             d.a.deleteNode("m1");
             d.wall.advance(5);
             // Only "desc" changes, so only it gets a stamp later than the deletion and survives
             // in the tombstone. "name" keeps its value and its old stamp, and is dropped. The
             // type stamp is not renewed either, so this counts as an edit and not as a
             // re-creation.
             d.b.upsertNode(node("m1", NodeType::Member, R"({"name":"Ann","desc":"later"})"));
         },
         [](const GraphNode& n) {
             EXPECT_TRUE(n.isTombstoned());
             EXPECT_EQ(n.properties.at("desc"), "later");
             EXPECT_FALSE(n.properties.contains("name"));
         }},
        {"revived after the other side deleted it: live with only the later fields",
         [](Devices& d) {
             d.b.deleteNode("m1");
             d.wall.advance(5);
             d.a.deleteNode("m1");
             d.wall.advance(5);
             // a writes over its own tombstone, which makes this a re-creation with a type stamp
             // later than both deletions: b's came first, a's 5 later and this write 5 after that.
             d.a.upsertNode(node("m1", NodeType::Member, R"({"name":"New"})"));
         },
         [](const GraphNode& n) {
             EXPECT_FALSE(n.isTombstoned());
             EXPECT_EQ(n.properties.at("name"), "New");
             EXPECT_FALSE(n.properties.contains("desc"));
             // A live record goes on remembering its deletion, so that an old copy of "desc",
             // stamped before it, cannot come back in a merge.
             EXPECT_TRUE(n.properties.contains("__hlc.__deleted"));
         }},
        {"given a new type after the other side deleted it: live, with the new type",
         [](Devices& d) {
             d.a.deleteNode("m1");
             d.wall.advance(5);
             // The fields are the same as before; the changed kind alone brings the new type stamp
             // that outranks the deletion.
             d.b.upsertNode(node("m1", NodeType::CustomFront, R"({"name":"Ann","desc":"d"})"));
         },
         [](const GraphNode& n) {
             EXPECT_FALSE(n.isTombstoned());
             EXPECT_EQ(n.type, NodeType::CustomFront);
         }},
        {"an edit the deletion had seen does not undo it",
         [](Devices& d) {
             d.b.upsertNode(node("m1", NodeType::Member, R"({"name":"Ann","desc":"seen"})"));
             // a takes in b's edit before it deletes, so the deletion covers that edit. Without
             // this step the edit would be concurrent, as in the fourth row.
             d.a.putNodeOp(*d.b.findNode("m1"));
             d.wall.advance(5);
             d.a.deleteNode("m1");
         },
         [](const GraphNode& n) { EXPECT_TRUE(n.isTombstoned()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runMergeCase(c);
    }
}

// With equal stamps nothing in time separates the two values, so the choice must rest on the
// values themselves, or each device would keep its own. Here "y" is greater than "x" and wins from
// either side.
TEST(MergeNodesTest, WithoutVersionVectorsEqualStampsPickTheGreaterText) {
    const GraphNode x =
        node("m", NodeType::Member, R"({"name":"x","__hlc.name":"5-0-n","__hlc.node":"5-0-n"})");
    // Only this version carries a version vector. One missing vector is enough to fall back to
    // last-writer-wins, which is why no conflict list is expected below.
    const GraphNode y =
        node("m", NodeType::Member,
             R"({"name":"y","__hlc.name":"5-0-n","__hlc.node":"5-0-n","__vv":{"n":"5-0-n"}})");
    EXPECT_EQ(mergeNodes(&x, &y).properties.at("name"), "y");
    EXPECT_EQ(mergeNodes(&y, &x).properties.at("name"), "y");
    EXPECT_FALSE(mergeNodes(&x, &y).properties.contains("__conflict.name"));
}

TEST(MergeNodesTest, WithoutVersionVectorsTheLaterStampWins) {
    const GraphNode older = node("m", NodeType::Member, R"({"name":"old","__hlc.name":"5-0-n"})");
    const GraphNode newer = node("m", NodeType::Member, R"({"name":"new","__hlc.name":"6-0-n"})");
    EXPECT_EQ(mergeNodes(&older, &newer).properties.at("name"), "new");
    EXPECT_EQ(mergeNodes(&newer, &older).properties.at("name"), "new");
    // A value without any stamp counts as the zero stamp and loses.
    const GraphNode bare = node("m", NodeType::Member, R"({"name":"bare"})");
    EXPECT_EQ(mergeNodes(&bare, &older).properties.at("name"), "old");
}

// Neither version has a type stamp, so the kinds themselves must break the tie, in the same way
// for both orders.
TEST(MergeNodesTest, TypesWithoutStampsTakeTheLaterKind) {
    const GraphNode tag = node("x", NodeType::Tag, R"({"label":"a"})");
    const GraphNode group = node("x", NodeType::Group, R"({"label":"a"})");
    EXPECT_EQ(mergeNodes(&tag, &group).type, NodeType::Group);
    EXPECT_EQ(mergeNodes(&group, &tag).type, NodeType::Group);
}

TEST(MergeNodesTest, SingleVersionsAreNormalised) {
    // The null "gone" is dropped, which leaves its conflict list an orphan that goes too, and a
    // false "__tombstone" says no more than its absence. Only "name" remains.
    const GraphNode live = node(
        "m", NodeType::Member,
        R"({"name":"A","gone":null,"__conflict.gone":[{"value":1,"dot":"1-0-x"}],"__tombstone":false})");
    const GraphNode merged = mergeNodes(&live, nullptr);
    // Comparing the dumped text checks for leftover keys and, in the tombstone case below, the
    // order of the keys as well.
    EXPECT_EQ(merged.properties.json().dump(), R"({"name":"A"})");
    // The name was stamped 1 and the record was deleted at 5, so the field goes together with its
    // stamp, and only the bookkeeping of the deletion stays.
    const GraphNode dead = node(
        "m", NodeType::Member,
        R"({"__tombstone":true,"name":"A","__hlc.name":"1-0-x","__hlc.node":"5-0-x","__vv":{"x":"5-0-x"}})");
    EXPECT_EQ(mergeNodes(nullptr, &dead).properties.json().dump(),
              R"({"__tombstone":true,"__hlc.node":"5-0-x","__vv":{"x":"5-0-x"}})");
    // A live node loses the fields written at or before its recorded deletion.
    const GraphNode revived = node(
        "m", NodeType::Member,
        R"({"old":1,"__hlc.old":"3-0-x","new":2,"__hlc.new":"9-0-x","__hlc.__deleted":"5-0-x"})");
    // The recorded deletion is at 5: "old" was written at 3 and is dropped, "new" was written at 9
    // and stays.
    const Json props = mergeNodes(&revived, nullptr).properties.json();
    EXPECT_FALSE(props.contains("old"));
    EXPECT_EQ(props["new"], 2);
}

TEST_F(TwoDevices, WorkedExampleRemovalSurvivesAMergeWithTheOldCopy) {
    a.upsertNode(node("m1", NodeType::Member, R"({"name":"Ann","pronouns":"she"})"));
    split();
    a.upsertNode(node("m1", NodeType::Member, R"({"name":"Ann"})"));
    // b still holds the old pronouns, stamped before the removal.
    const GraphNode n = mergedNode("m1");
    EXPECT_FALSE(n.properties.contains("pronouns"));
    EXPECT_TRUE(n.properties.contains("__hlc.pronouns"));
}

TEST_F(TwoDevices, EdgeDeletedOnOneSideAndRewrittenOnTheOther) {
    a.upsertEdge(edge("e1", "m1", "g1", EdgeType::InGroup, R"({"w":1})"));
    split();
    a.deleteEdge("e1");
    wall.advance(5);
    // A later write is enough to bring an edge back. A node in the same position stays deleted
    // unless it is created again with a new type stamp, so the two rules must not be mixed up.
    b.upsertEdge(edge("e1", "m1", "g1", EdgeType::InGroup, R"({"w":2})"));
    EXPECT_FALSE(mergedEdge("e1").isTombstoned());
    EXPECT_EQ(mergedEdge("e1").properties.at("w"), 2);
    EXPECT_FALSE(mergeEdges(b.findEdge("e1"), a.findEdge("e1")).isTombstoned());
}

TEST_F(TwoDevices, EdgeRewrittenBeforeTheDeletionStaysDeleted) {
    a.upsertEdge(edge("e1", "m1", "g1", EdgeType::InGroup, R"({"w":1})"));
    split();
    b.upsertEdge(edge("e1", "m1", "g1", EdgeType::InGroup, R"({"w":2})"));
    wall.advance(5);
    // a has never received b's write of w = 2, yet its deletion carries the later stamp, and so
    // the edge stays deleted.
    a.deleteEdge("e1");
    EXPECT_TRUE(mergedEdge("e1").isTombstoned());
    EXPECT_TRUE(mergeEdges(b.findEdge("e1"), a.findEdge("e1")).isTombstoned());
}

// Both ends come from one write. Taking each end on its own could join m2 from b with g2 from a,
// an edge that neither device ever wrote.
TEST_F(TwoDevices, EdgeEndsFollowTheLaterWrite) {
    a.upsertEdge(edge("e1", "m1", "g1", EdgeType::InGroup));
    split();
    a.upsertEdge(edge("e1", "m1", "g2", EdgeType::InGroup));
    wall.advance(5);
    b.upsertEdge(edge("e1", "m2", "g1", EdgeType::InGroup));
    EXPECT_EQ(mergedEdge("e1").from, "m2");
    EXPECT_EQ(mergedEdge("e1").to, "g1");
}

TEST_F(TwoDevices, SharesFieldStampIgnoresTheRecordStamp) {
    a.upsertNode(node("sys", NodeType::System, R"({"username":"S"})"));
    split();
    // The split copied the system node together with its stamps, so the username stamp has the
    // same text in both stores.
    EXPECT_TRUE(sharesFieldStamp(a, b));
    InMemoryGraphStore onlyRecord(clockB);
    // This node shares the id and the record stamp with a's, but has no stamp for its username. It
    // is put as it stands, because an upsert would stamp it anew.
    onlyRecord.putNodeOp(node("sys", NodeType::System,
                              R"({"username":"T","__hlc.node":")" +
                                  textProp(*a.findNode("sys"), "__hlc.node") + R"("})"));
    EXPECT_FALSE(sharesFieldStamp(a, onlyRecord));
    InMemoryGraphStore other(clockB);
    // Stamps are compared only between system nodes with the same id, so an equal username under
    // another id proves nothing.
    other.upsertNode(node("sys2", NodeType::System, R"({"username":"S"})"));
    EXPECT_FALSE(sharesFieldStamp(a, other));
}

TEST(IdentityKindTest, ByPrefix) {
    EXPECT_EQ(identityKindOf("pk:abcde"), SystemIdentityKind::PluralKit);
    EXPECT_EQ(identityKindOf("sp:x"), SystemIdentityKind::SimplyPlural);
    EXPECT_EQ(identityKindOf("tambrel:u"), SystemIdentityKind::Tambrel);
    EXPECT_EQ(identityKindOf(""), std::nullopt);
    // Prefixes are matched with regard to case, and text without a known prefix has no kind.
    EXPECT_EQ(identityKindOf("PK:abc"), std::nullopt);
}

// ---- Property: independent edits on two clocks converge whatever the merge order
// ------------------

class Editor {
public:
    // Keeps references to both, so the store and the generator must outlive the editor. Two
    // editors share one generator, which makes the whole interleaving follow from a single seed.
    Editor(InMemoryGraphStore& store, std::mt19937& rng) : m_store(store), m_rng(rng) {}

    // Makes one random change. Six node ids and six edge ids are few enough for two devices to hit
    // the same record often. Of ten draws, one deletes a node, one deletes an edge, one writes an
    // edge, one replaces a node, and the other six change a single field.
    void randomEdit() {
        const std::string id = "n" + std::to_string(pick(6));
        const std::string eid = "e" + std::to_string(pick(6));
        switch (pick(10)) {
            case 0:
                m_store.deleteNode(id);
                break;
            case 1:
                m_store.deleteEdge(eid);
                break;
            case 2:
                // The ends are drawn without asking whether such nodes exist, so edges may point
                // at missing or deleted nodes, or from a node to itself.
                m_store.upsertEdge(GraphEdge(eid, "n" + std::to_string(pick(6)),
                                             "n" + std::to_string(pick(6)), EdgeType::InGroup,
                                             randomProps()));
                break;
            case 3:
                // Replaces the whole field set, so fields that were not drawn count as removed.
                // One write in four uses another kind, which gives the type merge something to
                // decide.
                m_store.upsertNode(
                    GraphNode(id, pick(4) == 0 ? NodeType::Tag : NodeType::Member, randomProps()));
                break;
            default: {
                // Edit a few fields of the current version, as an editor form does.
                const GraphNode* current = m_store.findNode(id);
                // A missing or deleted node starts from an empty map, so what is left in a
                // tombstone is not written back as if a user had entered it.
                Json props = current != nullptr && !current->isTombstoned()
                                 ? current->properties.copy()
                                 : Json::object();
                const std::string field = fields()[pick(fields().size())];
                if (pick(4) == 0) {
                    props.erase(field);
                } else {
                    props[field] = values()[pick(values().size())];
                }
                // Keeps the kind of the current record, even of a tombstone, and so the kind
                // changes only through the replacing write above.
                m_store.upsertNode(
                    GraphNode(id, current ? current->type : NodeType::Member, std::move(props)));
            }
        }
    }

private:
    // Gives a number from 0 to n - 1. n must be at least 1, since 0 would wrap around to the
    // largest size.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_rng); }
    static const std::vector<std::string>& fields() {
        static const std::vector<std::string> f = {"name", "desc", "pronouns", "color"};
        return f;
    }
    static const std::vector<Json>& values() {
        // The list is short so that both sides sometimes write the same value, and mixes types,
        // including null, which a merge treats as no value.
        static const std::vector<Json> v = {Json("a"), Json("b"),           Json(1),
                                            Json(2.5), Json::array({1, 2}), Json(nullptr)};
        return v;
    }
    Json randomProps() {
        Json p = Json::object();
        for (const auto& f : fields()) {
            if (pick(2) == 0) p[f] = values()[pick(values().size())];
        }
        return p;
    }

    InMemoryGraphStore& m_store;
    std::mt19937& m_rng;
};

// Two devices: a edits a store, b receives a copy, then both go on editing on their own clocks,
// drawn from one seeded sequence.
struct Diverged {
    tambrel::testing::FakeClock wall{1'700'000'000'000};
    HlcClock clockA{"a", wall};
    HlcClock clockB{"b", wall};
    InMemoryGraphStore a{clockA};
    InMemoryGraphStore b{clockB};

    explicit Diverged(uint32_t seed) {
        std::mt19937 rng(seed);
        Editor editA(a, rng);
        Editor editB(b, rng);
        // These edits form the common history. They have to come before the copy, or b would start
        // with nothing to disagree about.
        for (int i = 0; i < 15; ++i) editA.randomEdit();
        a.forEachNode([&](const GraphNode& n) { b.putNodeOp(n); });
        a.forEachEdge([&](const GraphEdge& e) { b.putEdgeOp(e); });
        // Each round draws which device edits. Nothing is exchanged any more, so every edit from
        // here on is unseen by the other side.
        for (int i = 0; i < 40; ++i) {
            (rng() % 2 == 0 ? editA : editB).randomEdit();
            // Advances by 0, 1 or 2, so some edits on the two devices fall on the same wall time
            // and the rest of the stamp has to order them.
            wall.advance(static_cast<int64_t>(rng() % 3));
        }
    }
};

TEST(MergePropertyTest, IndependentEditsMergeToTheSameFieldsInEitherOrder) {
    // The runs must reach the interesting paths, or the property says little.
    int conflicts = 0;
    int tombstones = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Diverged d(seed);
        const InMemoryGraphStore& a = d.a;
        const InMemoryGraphStore& b = d.b;

        const InMemoryGraphStore ab = mergeGraphStores(a, b);
        const InMemoryGraphStore ba = mergeGraphStores(b, a);
        // Equal counts, together with the lookup of every id of one result in the other, show that
        // both hold the same set of ids.
        ASSERT_EQ(ab.nodeCount(), ba.nodeCount());
        ASSERT_EQ(ab.edgeCount(), ba.edgeCount());
        ab.forEachNode([&](const GraphNode& n) {
            const GraphNode* other = ba.findNode(n.id);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(n.type, other->type) << n.id;
            EXPECT_EQ(visiblePart(n.properties.json()), visiblePart(other->properties.json()))
                << n.id;
            tombstones += n.isTombstoned() ? 1 : 0;
            // Counts conflict lists, not the values in them; the comparison adds 1 for each
            // matching key and 0 otherwise.
            for (const auto& [k, v] : n.properties.json().items())
                conflicts += k.rfind("__conflict.", 0) == 0;
        });
        ab.forEachEdge([&](const GraphEdge& e) {
            const GraphEdge* other = ba.findEdge(e.id);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(e.from, other->from) << e.id;
            EXPECT_EQ(e.to, other->to) << e.id;
            EXPECT_EQ(visiblePart(e.properties.json()), visiblePart(other->properties.json()))
                << e.id;
        });
        // Both results list the same live records.
        EXPECT_EQ(ab.liveNodes().size(), ba.liveNodes().size());
        EXPECT_EQ(ab.liveEdges().size(), ba.liveEdges().size());
    }
    // The bounds apply to all seeds together. If a change to the random edits made conflicts or
    // deletions rare, the comparisons above would still pass while testing little.
    EXPECT_GT(conflicts, 10);
    EXPECT_GT(tombstones, 10);
}

// The merged store must index its records exactly as writing them one by one, in its own order,
// would: kinds, adjacency sets (also of ids that name no node), liveness and versions.
TEST(MergePropertyTest, MergedStoreIndexesItsRecordsAsWritingThemWould) {
    // Counts edges whose ends in the merge differ from those in a. These are the ones that would
    // leave stale adjacency entries if the merged store were indexed by a's version.
    int movedEnds = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Diverged d(seed);
        const InMemoryGraphStore& a = d.a;
        const InMemoryGraphStore& b = d.b;

        const InMemoryGraphStore merged = mergeGraphStores(a, b);
        // The second store gets a clock of its own, so writing into it cannot move the clocks of
        // the stores under test.
        tambrel::testing::FakeClock otherWall{0};
        HlcClock otherClock{"c", otherWall};
        InMemoryGraphStore written(otherClock);
        // Replays the merged records in the order the merged store lists them, nodes before edges,
        // because versions and the order of live records depend on the order of writing.
        merged.forEachNode([&](const GraphNode& n) { written.putNodeOp(n); });
        merged.forEachEdge([&](const GraphEdge& e) {
            written.putEdgeOp(e);
            const GraphEdge* before = a.findEdge(e.id);
            if (before != nullptr && (before->from != e.from || before->to != e.to)) ++movedEnds;
        });

        EXPECT_EQ(merged.version(), written.version());
        for (NodeType type : {NodeType::Member, NodeType::Tag}) {
            EXPECT_EQ(merged.nodeIdsOfType(type), written.nodeIdsOfType(type));
        }
        // Runs through every node id an editor can draw, whether or not a node with that id was
        // ever written.
        for (int i = 0; i < 6; ++i) {
            const std::string id = "n" + std::to_string(i);
            EXPECT_EQ(merged.outgoingEdgeIds(id), written.outgoingEdgeIds(id)) << id;
            EXPECT_EQ(merged.incomingEdgeIds(id), written.incomingEdgeIds(id)) << id;
            EXPECT_EQ(merged.nodeVersion(id), written.nodeVersion(id)) << id;
            EXPECT_EQ(merged.isNodeTombstoned(id), written.isNodeTombstoned(id)) << id;
            EXPECT_EQ(merged.liveEdgesFrom(id).size(), written.liveEdgesFrom(id).size()) << id;
        }
        merged.forEachEdge([&](const GraphEdge& e) {
            EXPECT_EQ(merged.edgeVersion(e.id), written.edgeVersion(e.id)) << e.id;
        });
        // Collects the ids in listing order, so the order of the live edges has to agree and not
        // just their number.
        std::vector<std::string> mergedLive;
        std::vector<std::string> writtenLive;
        for (const auto& e : merged.liveEdges()) mergedLive.push_back(e.id);
        for (const auto& e : written.liveEdges()) writtenLive.push_back(e.id);
        EXPECT_EQ(mergedLive, writtenLive);
    }
    EXPECT_GT(movedEnds, 0);
}

}  // namespace
}  // namespace tambrel::graph

namespace tambrel::graph {
namespace {

// The shortcut for a record merged with an equal copy of itself must give what the rules give,
// value for value, for well-formed records and for odd ones alike.
TEST(MergeShortcutTest, EqualVersionsMergeAsTheRulesSay) {
    std::mt19937 rng(7);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    // Mixes ordinary stamps with ones in another form, text that is no stamp and a value that is
    // not text at all. A shortcut that assumed tidy stamps would part from the rules here.
    const std::vector<Json> stamps = {Json("1-0-a"), Json("a-1-b"), Json("A-1-b"),  Json("01-0-a"),
                                      Json("junk"),  Json(5),       Json("2-3-a-b")};
    const std::vector<Json> values = {Json("x"), Json(1), Json(nullptr), Json::array({1}),
                                      Json::object()};
    tambrel::testing::FakeClock wall;
    HlcClock clock("dev", wall);
    InMemoryGraphStore store(clock);
    int shortcuts = 0;
    for (int round = 0; round < 3000; ++round) {
        Json p = Json::object();
        // Even rounds take a record from the store, odd rounds put one together from loose parts.
        const bool wellFormed = round % 2 == 0;
        if (wellFormed) {
            // What the store writes: stamp a random node against a random prior.
            Json fresh = Json::object();
            for (const char* f : {"name", "desc", "pronouns"}) {
                if (pick(2) == 0) fresh[f] = values[pick(2)];
            }
            store.upsertNode(GraphNode("n" + std::to_string(pick(20)), NodeType::Member, fresh));
            wall.advance(static_cast<int64_t>(pick(3)));
            // Reads another random id than the one just written, so records of different ages turn
            // up. If that id has not been written yet, the unstamped fields are used as they are.
            const GraphNode* stored = store.findNode("n" + std::to_string(pick(20)));
            p = stored != nullptr ? stored->properties.copy() : fresh;
        } else {
            for (const char* f : {"name", "desc"}) {
                if (pick(3) != 0) p[f] = values[pick(values.size())];
                // Value and stamp are drawn separately, so a field may have either without the
                // other.
                if (pick(2) == 0) p[std::string("__hlc.") + f] = stamps[pick(stamps.size())];
            }
            // A stamp with no field beside it is what a removed field leaves behind.
            if (pick(3) == 0) p["__hlc.gone"] = stamps[pick(stamps.size())];
            if (pick(2) == 0) p["__hlc.node"] = stamps[pick(stamps.size())];
            if (pick(2) == 0) p["__hlc.__type"] = stamps[pick(stamps.size())];
            if (pick(4) == 0) p["__hlc.__deleted"] = stamps[pick(stamps.size())];
            // May be absent, empty, or hold keys out of order with an entry that does not parse,
            // since each of these could be rewritten by the rules.
            if (pick(3) != 0)
                p["__vv"] = pick(4) == 0 ? Json::object() : J(R"({"b":"1-0-b","a":"junk"})");
            if (pick(5) == 0) p["__conflict.name"] = J(R"([{"value":"old","dot":"0-1-z"}])");
            if (pick(6) == 0) p["__tombstone"] = pick(2) == 0;
            if (pick(8) == 0) p["__hlc.__odd"] = "1-0-a";
        }
        const GraphNode a("n", NodeType::Member, p);
        const GraphNode b("n", NodeType::Member, p);  // equal values, another map
        // The first partner shares its map with a, the second has an equal map of its own, so both
        // ways of recognising equal versions are covered.
        for (const GraphNode* other : {&a, &b}) {
            const GraphNode fast = mergeNodes(&a, other);
            const GraphNode rule = detail::mergeNodesByRule(&a, other);
            ASSERT_TRUE(deepEquals(fast.properties.json(), rule.properties.json()))
                << p.dump() << "\nshortcut: " << fast.properties.json().dump()
                << "\nrules: " << rule.properties.json().dump();
            ASSERT_EQ(fast.type, rule.type);
            // A result that holds the very map of a was handed back and not rebuilt, which is how
            // a use of the shortcut is told.
            shortcuts += fast.properties.sameMap(a.properties) ? 1 : 0;

            // Gives the same maps to the edge merge, including keys that belong to nodes, such as
            // "__hlc.node".
            const GraphEdge ea("e", "x", "y", EdgeType::InGroup, a.properties);
            const GraphEdge eb("e", "x", "y", EdgeType::InGroup, other->properties);
            ASSERT_TRUE(deepEquals(mergeEdges(&ea, &eb).properties.json(),
                                   detail::mergeEdgesByRule(&ea, &eb).properties.json()))
                << p.dump();
        }
    }
    // If the shortcut were never taken, both sides of each comparison would come from the rules
    // and the test would prove nothing.
    EXPECT_GT(shortcuts, 100);
}

}  // namespace
}  // namespace tambrel::graph

namespace tambrel::graph {
namespace {

// A merge lets the clock of the merged store receive the newest stamp of every record it
// writes. The shortcut finds that stamp while it reads the record; it must be the one the
// record's own stamp texts give, whatever shape the record has. One record per store, and a
// clock started over before the merge, so the clock's last stamp tells which stamp it received.
TEST(MergeShortcutTest, TheMergedClockReceivesEachRecordsNewestStamp) {
    struct Row {
        const char* name;
        const char* props;
    };
    // Each row puts the newest stamp somewhere else. Where the counter decides, the field has
    // a-5-x and the record a-4-x, so the clock must receive the field's stamp although the
    // record's own is at hand.
    const Row nodeRows[] = {
        {"fresh: the type stamp is every field's",
         R"({"name":"A","__hlc.name":"a-0-x","__hlc.node":"a-0-x","__vv":{"x":"a-0-x"},)"
         R"("__hlc.__type":"a-0-x"})"},
        {"renamed later: the type stamp is the earliest field's",
         R"({"name":"B","desc":"d","__hlc.name":"k-0-x","__hlc.desc":"a-0-x","__hlc.node":"k-0-x",)"
         R"("__hlc.__type":"a-0-x"})"},
        {"type stamp newer than every field",
         R"({"name":"A","__hlc.name":"a-0-x","__hlc.node":"a-0-x","__hlc.__type":"u-0-x"})"},
        {"a removed field's stamp is the newest",
         R"({"name":"A","__hlc.name":"a-0-x","__hlc.gone":"u-0-x","__hlc.node":"k-0-x"})"},
        {"a field stamp that does not parse",
         R"({"name":"A","__hlc.name":"junk","__hlc.node":"k-0-x","__hlc.__type":"k-0-x"})"},
        {"the counter decides", R"({"name":"A","__hlc.name":"a-5-x","__hlc.node":"a-4-x"})"},
        {"more distinct stamps than fit inline",
         R"({"a":1,"b":2,"c":3,"d":4,"e":5,"__hlc.a":"a-1-x","__hlc.b":"a-3-x","__hlc.c":"a-9-x",)"
         R"("__hlc.d":"a-2-x","__hlc.e":"a-7-x","__hlc.node":"a-6-x"})"},
        {"no stamp at all", R"({"name":"A"})"},
        {"a record stamp in another form (the rules rewrite it)",
         R"({"name":"A","__hlc.name":"a-0-x","__hlc.node":"K-0-x"})"},
        {"a tombstone", R"({"__tombstone":true,"__hlc.node":"u-0-x","__vv":{"x":"u-0-x"}})"},
    };
    const Row edgeRows[] = {
        {"stamped edge", R"({"__hlc.edge":"k-0-x","__vv":{"x":"k-0-x"}})"},
        {"edge with a field", R"({"w":1,"__hlc.w":"u-0-x","__hlc.edge":"k-0-x"})"},
        {"edge with a type stamp (the rules drop it)",
         R"({"__hlc.edge":"a-0-x","__hlc.__type":"u-0-x"})"},
        {"edge tombstone", R"({"__tombstone":true,"__hlc.edge":"u-0-x"})"},
    };

    // Wall time 0 lies below the stamps in the rows, so what a clock holds after a merge comes
    // from the stamp it received and not from its own reading.
    tambrel::testing::FakeClock wall{0};
    // What the clock holds after receiving the newest stamp of the given map, from a fresh start.
    const auto expectedLast = [&](const Json& props) {
        HlcClock reference("z", wall);
        // A map without any stamp leaves the reference clock untouched, and the merged clock is
        // then expected to be untouched too.
        if (auto stamp = newestStampIn(props)) reference.receive(*stamp);
        return reference.last();
    };
    for (bool sharedMap : {true, false}) {
        for (const auto& row : nodeRows) {
            SCOPED_TRACE(std::string(row.name) + (sharedMap ? ", shared map" : ", equal copy"));
            // Both stores use one clock, which the merged store takes over from a, so this is the
            // clock to look at afterwards.
            HlcClock clock("z", wall);
            InMemoryGraphStore a(clock);
            InMemoryGraphStore b(clock);
            const GraphNode n = node("n", NodeType::Member, row.props);
            a.putNodeOp(n);
            b.putNodeOp(sharedMap ? n : node("n", NodeType::Member, row.props));
            // Must come after both puts and before the merge. Otherwise a stamp the clock took in
            // while the stores were filled could pass for one received from the merge.
            clock.reset("z");
            const InMemoryGraphStore merged = mergeGraphStores(a, b);
            const GraphNode* result = merged.findNode("n");
            ASSERT_NE(result, nullptr);
            EXPECT_TRUE(deepEquals(result->properties.json(),
                                   detail::mergeNodesByRule(a.findNode("n"), b.findNode("n"))
                                       .properties.json()));
            // The expected stamp is worked out from the merged record and not from the input,
            // since the rules may rewrite or drop stamps on the way.
            EXPECT_EQ(clock.last().toString(),
                      expectedLast(result->properties.json()).toString());
        }
        for (const auto& row : edgeRows) {
            SCOPED_TRACE(std::string(row.name) + (sharedMap ? ", shared map" : ", equal copy"));
            HlcClock clock("z", wall);
            InMemoryGraphStore a(clock);
            InMemoryGraphStore b(clock);
            const GraphEdge e = edge("e", "m", "g", EdgeType::InGroup, row.props);
            a.putEdgeOp(e);
            b.putEdgeOp(sharedMap ? e : edge("e", "m", "g", EdgeType::InGroup, row.props));
            // Starts the clock over for the same reason as with the nodes.
            clock.reset("z");
            const InMemoryGraphStore merged = mergeGraphStores(a, b);
            const GraphEdge* result = merged.findEdge("e");
            ASSERT_NE(result, nullptr);
            EXPECT_TRUE(deepEquals(result->properties.json(),
                                   detail::mergeEdgesByRule(a.findEdge("e"), b.findEdge("e"))
                                       .properties.json()));
            // In the row with a type stamp the input's newest stamp is u-0-x, but the rules drop
            // it from an edge, so the clock must end up with a-0-x.
            EXPECT_EQ(clock.last().toString(),
                      expectedLast(result->properties.json()).toString());
        }
    }
}

}  // namespace
}  // namespace tambrel::graph
