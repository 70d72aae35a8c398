/*
 * Runs the load-time passes against small in-memory stores and checks the nodes, edges and atoms
 * they leave behind. Each test seeds a store with JSON properties, runs one pass and reads the
 * result back, with `runTask` driving the passes that are coroutines. The answer of a pass is
 * checked as well: true when it changed the store, false when it found nothing to do. Several
 * tests therefore run a pass twice, and some compare `version()` to show that the second run wrote
 * nothing. Where a test needs a second starting state it builds a further store, since one pass
 * over the fixture's store has already altered it.
 */
#include "history/load_time_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "graph/device_id.h"
#include "graph/graph_errors.h"
#include "graph/graph_test_util.h"
#include "graph/json_value.h"
#include "graph/system_address.h"
#include "history/history_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::history {
namespace {

using graph::EdgeType;
using graph::InMemoryGraphStore;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using graph::testing::textProp;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// Hands the recorder a fixed device id, so that no test depends on a generated one. Writes are
// dropped, and a read after a write still answers the same id.
class FixedIds final : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        std::optional<std::string> id = std::string("dev000000001");
        co_return id;
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

// The members are built in the order they are declared, and the later ones take the earlier ones:
// the identity needs `ids`, the recorder needs the identity and the clock. Moving one up would
// pass on an object not yet constructed. GoogleTest makes a new fixture for each test, so `store`
// starts empty every time.
class PassesTest : public ::testing::Test {
protected:
    FakeClock clock{1234};
    FixedIds ids;
    graph::DeviceIdentity identity{ids};
    graph::AtomRecorder recorder{identity, clock};
    InMemoryGraphStore store;
};

// The number in the entry's id carries through: "jrn_42" gives the space "spc_42", the message
// "smsg_42_0" and an edge id made of both. The space is titled "Journal", and the entry's own
// title survives, trimmed, as "legacyTitle".
TEST_F(PassesTest, AJournalEntryBecomesASpaceWithOneMessage) {
    store.upsertNode(node(
        "jrn_42", NodeType::JournalEntry,
        R"({"title":"  Trip  ","createdAt":100,"updatedAt":150,"content":"hello","tagIds":"t1"})"));
    // This edge leads from the entry to "m1", yet the space is expected to have empty "memberIds":
    // the edge does not make "m1" a member of the space.
    store.upsertEdge(edge("edge_x", "jrn_42", "m1", EdgeType::TaggedWith));
    EXPECT_TRUE(runTask(migrateJournalEntriesToSpaces(store, recorder)));

    const auto space = store.nodeById("spc_42");
    ASSERT_TRUE(space.has_value());
    EXPECT_EQ(textProp(*space, "title"), "Journal");
    EXPECT_EQ(textProp(*space, "legacyTitle"), "Trip");
    EXPECT_EQ(space->properties.at("createdAt"), 100);  // no entryDate: the creation time
    EXPECT_EQ(textProp(*space, "memberIds"), "");
    EXPECT_EQ(textProp(*space, "migratedFromJournalEntry"), "jrn_42");
    const auto message = store.nodeById("smsg_42_0");
    ASSERT_TRUE(message.has_value());
    // The plain "content" text is wrapped as a JSON document held in a string, with the original
    // under "markdown".
    EXPECT_EQ(textProp(*message, "body"), R"({"kind":"text","markdown":"hello"})");
    EXPECT_EQ(message->properties.at("pinned"), false);
    const auto link = store.liveEdgesFrom("spc_42", EdgeType::HasMessage);
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0].id, "edge_hasmsg_spc_42_smsg_42_0");
    EXPECT_TRUE(store.isNodeTombstoned("jrn_42"));
    // The store held no atoms at the start, so whatever is found here came from the pass through
    // the recorder.
    EXPECT_FALSE(store.nodesOfType(NodeType::FieldAtom).empty());

    // A blank title leaves no "legacyTitle" key at all, rather than an empty one. The second run
    // answers false because the first left no live entry to move.
    InMemoryGraphStore untitled;
    untitled.upsertNode(node("jrn_1", NodeType::JournalEntry, R"({"title":""})"));
    EXPECT_TRUE(runTask(migrateJournalEntriesToSpaces(untitled, recorder)));
    EXPECT_FALSE(untitled.nodeById("spc_1")->properties.contains("legacyTitle"));
    EXPECT_FALSE(runTask(migrateJournalEntriesToSpaces(untitled, recorder)));
}

// "createdAt" holds a text where a number is needed. The error has to come out through the
// coroutine and `runTask` to the caller, not be turned into a false answer.
TEST_F(PassesTest, AJournalEntryOfTheWrongShapeFailsThePass) {
    store.upsertNode(node("jrn_1", NodeType::JournalEntry, R"({"createdAt":"yesterday"})"));
    EXPECT_THROW(runTask(migrateJournalEntriesToSpaces(store, recorder)), graph::GraphTypeError);
}

// The old zones are appended behind those already in the headspace: one zone "h" and two old ones
// make three, with "h" still first. Both old zones have the id "z", so the count also shows that
// zones with equal ids are not folded.
TEST_F(PassesTest, CardArrangementsMoveIntoTheHeadspace) {
    const char* zone = R"({"id":"z","name":"Z","layers":[]})";
    store.upsertNode(
        node("sys", NodeType::System,
             std::string(R"({"cardArrangement":{"version":2,"zones":[)") + zone + "," + zone +
                 R"(]},"headspace":{"version":2,"zones":[{"id":"h","name":"H","layers":[]}]}})"));
    EXPECT_TRUE(migrateCardArrangementToHeadspace(store));
    const auto sys = store.systemNode();
    EXPECT_FALSE(sys->properties.contains("cardArrangement"));
    const Json& zones = sys->properties.at("headspace")["zones"];
    ASSERT_EQ(zones.size(), 3u);
    EXPECT_EQ(zones[0]["id"], "h");

    // An arrangement without zones still counts as a change, since its key is removed, but it
    // creates no headspace. With the key gone, the next run has nothing to do.
    InMemoryGraphStore empty;
    empty.upsertNode(
        node("sys", NodeType::System, R"({"cardArrangement":{"version":2,"zones":[]}})"));
    EXPECT_TRUE(migrateCardArrangementToHeadspace(empty));
    EXPECT_FALSE(empty.systemNode()->properties.contains("cardArrangement"));
    EXPECT_FALSE(empty.systemNode()->properties.contains("headspace"));
    EXPECT_FALSE(migrateCardArrangementToHeadspace(empty));
}

// The node keeps its id and changes its type, so whatever refers to "cf1" still finds it.
// "description" is carried to "desc" and "colorHex" to "color". The blank entry in "memberIds"
// gets no edge, which leaves one live edge for "m1".
TEST_F(PassesTest, CustomFrontsBecomeMembersWithContainsEdges) {
    store.upsertNode(
        node("cf1", NodeType::CustomFront,
             R"({"name":"Tired","description":"zzz","colorHex":"#112233","memberIds":["m1",""]})"));
    EXPECT_TRUE(migrateCustomFrontsToMembers(store));
    const auto member = store.nodeById("cf1");
    ASSERT_TRUE(member.has_value());
    EXPECT_EQ(member->type, NodeType::Member);
    EXPECT_EQ(textProp(*member, "kind"), "customFront");
    EXPECT_EQ(textProp(*member, "desc"), "zzz");
    EXPECT_EQ(textProp(*member, "color"), "#112233");
    ASSERT_NE(store.findEdge("edge_contains_cf1_m1"), nullptr);
    EXPECT_EQ(store.liveEdges().size(), 1u);
    EXPECT_FALSE(migrateCustomFrontsToMembers(store));
}

// Each row gives the properties before and after. In the first, a boolean "leavesFront" of false
// is kept, the blank description yields no "desc", and the numeric "colorHex" turns into an empty
// text without yielding a "color". In the second, "leavesFront" is a text, so it is replaced by
// true, while the "desc" already there stays because no description is there to replace it.
TEST_F(PassesTest, CustomFrontConversionKeepsWhatIsThere) {
    struct Case {
        const char* name;
        const char* props;
        const char* expected;
    } cases[] = {
        {"KeptFlagAndBlankTexts", R"({"leavesFront":false,"description":"","colorHex":7})",
         R"({"leavesFront":false,"description":"","colorHex":"","kind":"customFront",
             "memberIds":[]})"},
        {"FlagOfAnotherType", R"({"leavesFront":"no","desc":"old"})",
         R"({"leavesFront":true,"desc":"old","kind":"customFront","description":"",
             "colorHex":"","memberIds":[]})"},
    };
    for (const auto& c : cases) {
        InMemoryGraphStore one;
        one.upsertNode(node("cf", NodeType::CustomFront, c.props));
        EXPECT_TRUE(migrateCustomFrontsToMembers(one)) << c.name;
        const auto member = one.nodeById("cf");
        ASSERT_TRUE(member.has_value()) << c.name;
        EXPECT_EQ(member->type, NodeType::Member) << c.name;
        EXPECT_TRUE(graph::equalUserFields(member->properties.json(), J(c.expected)))
            << c.name << ": " << member->properties.json().dump();
    }
}

// Edges state the same relation when type, source and target agree. Of such a group, the one whose
// id has today's form stays, "edge_tag_" or "edge_primary_tag_" followed by both ends; if none has
// it, the smallest id stays. Nine edges go in and four are folded away, which leaves five.
TEST_F(PassesTest, TagEdgesStatingOneRelationTwiceFoldIntoOne) {
    for (const char* id : {"m1", "m2"}) store.upsertNode(node(id, NodeType::Member, "{}"));
    for (const char* id : {"t1", "t2"}) store.upsertNode(node(id, NodeType::Tag, "{}"));
    // An import's edge, then the same relation as older tagging wrote it.
    store.upsertEdge(edge("edge_tag_m1", "m1", "t1", EdgeType::TaggedWith));
    store.upsertEdge(edge("edge_tagged_m1_t1", "m1", "t1", EdgeType::TaggedWith));
    // Today's form, so this one stays although "edge_tag_m1" is a prefix of it and sorts first.
    store.upsertEdge(edge("edge_tag_m1_t1", "m1", "t1", EdgeType::TaggedWith));
    // Two ids, none of today's: the smallest stays.
    store.upsertEdge(edge("edge_tagged_m2_t2", "m2", "t2", EdgeType::TaggedWith));
    // Smaller than "edge_tagged_m2_t2", because "_" sorts before "g" at the first character that
    // differs.
    store.upsertEdge(edge("edge_tag_m2", "m2", "t2", EdgeType::TaggedWith));
    store.upsertEdge(edge("edge_primary_m2_t2", "m2", "t2", EdgeType::PrimaryTag));
    // This one stays for its form: by order alone "edge_primary_m2_t2" would win, as "m" sorts
    // before "t".
    store.upsertEdge(edge("edge_primary_tag_m2_t2", "m2", "t2", EdgeType::PrimaryTag));
    // Other relations stay whole: another tag, and a primary edge beside its tagging edge.
    store.upsertEdge(edge("edge_tag_m2_t1", "m2", "t1", EdgeType::TaggedWith));
    store.upsertEdge(edge("edge_primary_tag_m1_t1", "m1", "t1", EdgeType::PrimaryTag));

    EXPECT_TRUE(foldDuplicateTagEdges(store));
    std::vector<std::string> live;
    for (const auto& e : store.liveEdges()) live.push_back(e.id);
    // Sorted so that the comparison does not depend on the order in which the store lists its
    // edges.
    std::sort(live.begin(), live.end());
    EXPECT_EQ(live, (std::vector<std::string>{"edge_primary_tag_m1_t1", "edge_primary_tag_m2_t2",
                                              "edge_tag_m1_t1", "edge_tag_m2", "edge_tag_m2_t1"}));
    EXPECT_TRUE(store.findEdge("edge_tagged_m1_t1")->isTombstoned());

    // An equal version is stricter than the false answer: the second run may not even rewrite an
    // edge with the same content.
    const uint64_t folded = store.version();
    EXPECT_FALSE(foldDuplicateTagEdges(store));
    EXPECT_EQ(store.version(), folded);
}

// The list names "m1" twice, "m2" once and holds a number. "m1" gets one edge, the number none,
// and "m2" none either because an edge with that id exists already, though deleted. A deleted
// custom front is neither converted nor given edges.
TEST_F(PassesTest, CustomFrontEdgesAreMadeOnceAndNeverOverwritten) {
    store.upsertNode(node("cf", NodeType::CustomFront, R"({"memberIds":["m1","m1","m2",3]})"));
    store.upsertNode(node("gone", NodeType::CustomFront, R"({"memberIds":["m1"]})"));
    store.deleteNode("gone");
    store.upsertEdge(
        edge("edge_contains_cf_m2", "cf", "m2", EdgeType::Contains, R"({"active":false})"));
    store.deleteEdge("edge_contains_cf_m2");
    EXPECT_TRUE(migrateCustomFrontsToMembers(store));

    const auto made = store.liveEdgesFrom("cf", EdgeType::Contains);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].id, "edge_contains_cf_m1");
    EXPECT_EQ(made[0].to, "m1");
    EXPECT_EQ(made[0].properties.at("active"), true);
    // An edge of that id, even a deleted one, is the user's: it stays as it is.
    EXPECT_TRUE(store.findEdge("edge_contains_cf_m2")->isTombstoned());
    EXPECT_EQ(store.findEdge("edge_contains_gone_m1"), nullptr);
    EXPECT_TRUE(store.isNodeTombstoned("gone"));
    EXPECT_EQ(store.findNode("gone")->type, NodeType::CustomFront);

    const uint64_t migrated = store.version();
    EXPECT_FALSE(migrateCustomFrontsToMembers(store));
    EXPECT_EQ(store.version(), migrated);
}

// A system gets an id derived from the address when nothing marks it as coming from elsewhere. A
// "pkSystemId" of spaces counts as absent, and the kind "userLockedPrivate" does not stand in the
// way. Another kind, an "spSystemId" or an existing "tambrelSystemId" each stop the pass.
TEST_F(PassesTest, OwnSystemsWithoutAnIdGetTheirAddressesId) {
    const WillowAddress a = testing::address(0x10);
    struct Case {
        const char* props;
        bool backfilled;
    };
    const Case cases[] = {
        {R"({})", true},
        {R"({"pkSystemId":"   "})", true},
        {R"({"kind":"userLockedPrivate"})", true},
        {R"({"kind":"touhouGen"})", false},
        {R"({"spSystemId":"sp1"})", false},
        {R"({"tambrelSystemId":"own"})", false},
    };
    for (const auto& c : cases) {
        InMemoryGraphStore s;
        s.upsertNode(node("sys", NodeType::System, c.props));
        EXPECT_EQ(backfillTambrelSystemId(s, a), c.backfilled) << c.props;
        if (c.backfilled) {
            EXPECT_EQ(textProp(*s.systemNode(), "tambrelSystemId"), graph::systemUuidFor(a));
        }
    }
    // The same address has to give the same id on every call; otherwise two runs of the backfill
    // could name one system differently.
    EXPECT_EQ(graph::systemUuidFor(a), graph::systemUuidFor(a));
}

// The front event "fe_7" gives "atom_legacy_7", whose source revision is the event's start time,
// 77, and not the 5 handed to the pass. The atom made by the first run is what stops the second.
TEST_F(PassesTest, LegacySwitchAtomsOnlyForStoresWithoutAny) {
    store.upsertNode(node("fe_7", NodeType::FrontEvent, R"({"startTime":77,"memberIds":["m1"]})"));
    EXPECT_TRUE(backfillLegacySwitchAtoms(store, "dev", 5));
    const auto atom = store.nodeById("atom_legacy_7");
    ASSERT_TRUE(atom.has_value());
    EXPECT_EQ(atom->type, NodeType::TambrelSwitchAtom);
    const auto read = graph::readAtomNode(*atom);
    EXPECT_EQ(read.sourceRev, 77);
    EXPECT_EQ(read.sourceId, "fe_7");
    EXPECT_EQ(read.provenance, graph::AtomProvenance::LegacyImport);
    EXPECT_FALSE(backfillLegacySwitchAtoms(store, "dev", 5));  // it has one now

    // One atom of another switch kind is enough to hold the pass back: ten front events are
    // waiting, and still no atom is made for them.
    InMemoryGraphStore withPk;
    withPk.upsertNode(node("pk_atom_1", NodeType::PkSwitchAtom));
    for (int i = 0; i < 10; ++i) {
        withPk.upsertNode(
            node("fe_" + std::to_string(i), NodeType::FrontEvent, R"({"startTime":1})"));
    }
    EXPECT_FALSE(backfillLegacySwitchAtoms(withPk, "dev", 5));
    EXPECT_EQ(withPk.nodesOfType(NodeType::TambrelSwitchAtom).size(), 0u);
}

// The check for existing atoms is made per node, not per field. "m1" has an atom for its name
// alone and is passed over whole, so "displayName" gets none. "m2" and "t1" have no atoms and get
// them even for fields they do not hold, such as "birthday" and "parentId"; each custom field has
// its own key, "customFields.x1".
TEST_F(PassesTest, ProvenanceAtomsFillOnlyWhatHasNone) {
    auto s = std::make_shared<InMemoryGraphStore>();
    s->upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    s->upsertNode(node("field_atom_m1_name_0", NodeType::FieldAtom,
                       R"({"targetNodeId":"m1","targetType":"member","field":"name"})"));
    s->upsertNode(node("m2", NodeType::Member, R"({"name":"B","customFields":{"x1":"v"}})"));
    s->upsertNode(node("t1", NodeType::Tag, R"({"label":"L"})"));
    s->upsertNode(node("gone", NodeType::Tag));
    s->upsertEdge(edge("e1", "m2", "t1", EdgeType::TaggedWith));
    s->upsertEdge(edge("e2", "m2", "gone", EdgeType::TaggedWith));
    s->upsertEdge(edge("e3", "m2", "t1", EdgeType::TaggedWith));
    // Deleted only after "e2" was added, so the store holds an edge whose target is a tombstone
    // when the pass runs.
    s->deleteNode("gone");

    EXPECT_TRUE(runTask(backfillProvenanceAtoms(s, "dev", clock)));
    const auto fieldAtoms = graph::fieldAtomKeySet(s->nodesOfType(NodeType::FieldAtom));
    EXPECT_FALSE(fieldAtoms.contains({"m1", "displayName"}));  // m1 had an atom already
    EXPECT_TRUE(fieldAtoms.contains({"m2", "birthday"}));
    EXPECT_TRUE(fieldAtoms.contains({"m2", "customFields.x1"}));
    EXPECT_TRUE(fieldAtoms.contains({"t1", "parentId"}));
    const auto edgeAtoms = graph::edgeAtomKeySet(s->nodesOfType(NodeType::EdgeAtom));
    EXPECT_EQ(edgeAtoms.size(), 1u);  // e1 and e3 share one; e2 ends at a tombstone
    EXPECT_TRUE(edgeAtoms.contains({"taggedWith", "m2", "t1"}));
    EXPECT_FALSE(runTask(backfillProvenanceAtoms(s, "dev", clock)));
}

// Which stored layouts the migration keeps: the headspace map's own version 1 documents and the
// older version 2 shape are both read; a layout of any other version is never dropped.
TEST_F(PassesTest, CardArrangementMigrationNeverDropsALayoutItCannotRead) {
    struct Case {
        const char* name;
        const char* props;
        bool written;
        const char* headspaceZoneIds;  // the ids of the headspace's zones after the pass
        bool arrangementKept;
    };
    // The rows differ in which side can be read. With both readable, the old zones go behind the
    // headspace's own, hence "h a". An arrangement that is no layout at all loses its key, and
    // that counts as a write. A version unknown on either side makes the pass answer false and
    // keep the arrangement.
    const Case cases[] = {
        {"current headspace gains the old zones",
         R"({"cardArrangement":{"version":2,"zones":[{"id":"a"}]},)"
         R"("headspace":{"version":1,"zones":[{"id":"h"}]}})",
         true, "h a", false},
        {"no headspace yet", R"({"cardArrangement":{"version":2,"zones":[{"id":"a"},{"id":"b"}]}})",
         true, "a b", false},
        {"arrangement not a layout: only the key goes",
         R"({"cardArrangement":"cards","headspace":{"version":1,"zones":[{"id":"h"}]}})", true, "h",
         false},
        {"headspace of an unknown version stays untouched",
         R"({"cardArrangement":{"version":2,"zones":[{"id":"a"}]},)"
         R"("headspace":{"version":3,"zones":[{"id":"h"}]}})",
         false, "h", true},
        {"arrangement of an unknown version stays",
         R"({"cardArrangement":{"version":7,"zones":[{"id":"a"}]}})", false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryGraphStore one;
        one.upsertNode(node("sys", NodeType::System, c.props));
        EXPECT_EQ(migrateCardArrangementToHeadspace(one), c.written);
        const auto sys = one.systemNode();
        EXPECT_EQ(sys->properties.contains("cardArrangement"), c.arrangementKept);
        // The zone ids are joined in document order, so "h a" checks their order as well as their
        // presence. Without a headspace the text stays empty, as the last row expects.
        std::string zoneIds;
        if (sys->properties.contains("headspace")) {
            for (const auto& zone : sys->properties.at("headspace")["zones"]) {
                zoneIds += (zoneIds.empty() ? "" : " ") + zone["id"].get<std::string>();
            }
        }
        EXPECT_EQ(zoneIds, c.headspaceZoneIds);
    }
}

}  // namespace
}  // namespace tambrel::history
