/*
 * Pins down how atoms are built, stored as graph nodes and read back, and how the id of the
 * writing device is attached to them. Literal nodes go through the readers first, then structs
 * through toNode() and back. The fixture tests run AtomRecorder against an in-memory store, with
 * the clock and the device id store replaced by fakes. DeviceIdentity links the two halves: the
 * recorder takes each atom's deviceId from it, and it keeps its id in the fake preferences. Exact
 * ids, key order and texts are compared as literals, so changing a stored format shows up here.
 */
#include "graph/provenance_atoms.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/errors.h"
#include "graph/device_id.h"
#include "graph/graph_errors.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::graph {
namespace {

using graph::testing::J;
using graph::testing::node;
using tambrel::testing::runTask;

// Holds the device id in a plain member that tests can inspect. Both overrides are coroutines, so
// a throw inside them reaches the caller when the task is awaited, not at the call.
class MemoryDeviceIdStore : public DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        ++reads;
        if (failReads) throw Error("preferences unreadable");
        co_return std::optional<std::string>(stored);  // a copy: co_return moves
    }
    QCoro::Task<void> writeDeviceId(std::string id) override {
        // Checked before the assignment, so a failed write leaves stored as it was.
        if (failWrites) throw Error("preferences read-only");
        stored = std::move(id);
        co_return;
    }
    std::optional<std::string> stored;
    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
};

// WrongKind means the node's type does not suit the reader (ArgumentError); WrongType means the
// node suits it but a property holds the wrong JSON type (GraphTypeError).
enum class Read { Ok, WrongKind, WrongType };

// One row of the table: a node described by type and JSON text, and the outcome expected. check
// calls the reader itself, so in the failing rows it must let the exception escape.
struct ReaderCase {
    const char* name;
    NodeType type;
    const char* props;
    Read outcome;
    std::function<void(const GraphNode&)> check;
};

TEST(AtomReadersTest, EdgeCaseTable) {
    const ReaderCase cases[] = {
        {"switch atom without provenance, revision and payload", NodeType::TambrelSwitchAtom,
         R"({})", Read::Ok,
         [](const GraphNode& n) {
             const SwitchAtom a = readAtomNode(n);
             EXPECT_EQ(a.kind, AtomKind::TambrelSwitch);
             EXPECT_EQ(a.provenance, AtomProvenance::LegacyImport);
             // Absent properties get defaults instead of failing the read: 0 for the revision, an
             // empty object for the payload, empty text for sourceId. supersededBy alone stays
             // unset, which keeps "not superseded" apart from an empty id.
             EXPECT_EQ(a.sourceRev, 0);
             EXPECT_EQ(a.payload, Json::object());
             EXPECT_EQ(a.sourceId, "");
             EXPECT_EQ(a.supersededBy, std::nullopt);
         }},
        {"unknown provenance reads as legacyImport", NodeType::PkSwitchAtom,
         R"({"provenance":"somethingNew","mineLocally":true})", Read::Ok,
         [](const GraphNode& n) {
             const SwitchAtom a = readAtomNode(n);
             EXPECT_EQ(a.provenance, AtomProvenance::LegacyImport);
             EXPECT_EQ(a.mineLocally, true);
         }},
        {"mineLocally is read only on PluralKit atoms", NodeType::SpFrontAtom,
         R"({"mineLocally":true})", Read::Ok,
         [](const GraphNode& n) { EXPECT_EQ(readAtomNode(n).mineLocally, std::nullopt); }},
        {"member node is no atom", NodeType::Member, R"({})", Read::WrongKind,
         [](const GraphNode& n) {
             try {
                 (void)readAtomNode(n);
             } catch (const ArgumentError& e) {
                 // The message is checked in here because EXPECT_THROW looks only at the
                 // exception's type. The rethrow below is needed for the loop to see the
                 // ArgumentError.
                 EXPECT_STREQ(e.what(), "not an atom node: NodeType.member");
                 throw;
             }
         }},
        {"payload that is not a map", NodeType::TambrelSwitchAtom, R"({"payload":[1]})",
         Read::WrongType, [](const GraphNode& n) { (void)readAtomNode(n); }},
        {"observedAt that is a real", NodeType::TambrelSwitchAtom, R"({"observedAt":1.5})",
         Read::WrongType, [](const GraphNode& n) { (void)readAtomNode(n); }},
        {"provenance that is not text", NodeType::AmpersandSwitchAtom, R"({"provenance":3})",
         Read::WrongType, [](const GraphNode& n) { (void)readAtomNode(n); }},
        {"field atom with unknown target type", NodeType::FieldAtom,
         R"({"targetType":"nothing","provenance":"pkApi","value":null})", Read::Ok,
         [](const GraphNode& n) {
             const FieldAtom a = readFieldAtomNode(n);
             // An unrecognised target type falls back to Member, while the provenance beside it is
             // still read normally. A JSON null is a valid field value.
             EXPECT_EQ(a.targetType, FieldAtomTargetType::Member);
             EXPECT_EQ(a.provenance, AtomProvenance::PkApi);
             EXPECT_TRUE(a.value.is_null());
         }},
        {"edge atom without present", NodeType::EdgeAtom, R"({"edgeType":"hasMember"})", Read::Ok,
         [](const GraphNode& n) {
             const EdgeAtom a = readEdgeAtomNode(n);
             EXPECT_FALSE(a.present);
             EXPECT_EQ(a.edgeType, "hasMember");
         }},
        {"field atom reader on a tag", NodeType::Tag, R"({})", Read::WrongKind,
         [](const GraphNode& n) { (void)readFieldAtomNode(n); }},
        {"edge atom reader on a field atom", NodeType::FieldAtom, R"({})", Read::WrongKind,
         [](const GraphNode& n) { (void)readEdgeAtomNode(n); }},
    };
    for (const auto& c : cases) {
        // Every row runs through the same few assertions, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(c.name);
        const GraphNode n = node("x", c.type, c.props);
        switch (c.outcome) {
            case Read::Ok:
                // An exception escaping here ends the whole test, and the rows after it do not
                // run.
                c.check(n);
                break;
            case Read::WrongKind:
                EXPECT_THROW(c.check(n), ArgumentError);
                break;
            case Read::WrongType:
                EXPECT_THROW(c.check(n), GraphTypeError);
                break;
        }
    }
}

TEST(AtomNodeFormTest, NodeFormsRoundTripAndWriteTheirKeysInOrder) {
    SwitchAtom s;
    s.id = "pk_atom_sw1";
    s.kind = AtomKind::PkSwitch;
    s.provenance = AtomProvenance::PkApi;
    s.sourceId = "sw1";
    s.observedAt = 10;
    s.sourceRev = 20;
    s.payload = J(R"({"members":["a"]})");
    s.deviceId = "dev";
    s.mineLocally = true;
    const GraphNode sn = s.toNode();
    EXPECT_EQ(sn.type, NodeType::PkSwitchAtom);
    // Comparing the dumped text checks key order as well as values. supersededBy is unset and must
    // not appear at all.
    EXPECT_EQ(
        sn.properties.json().dump(),
        R"({"provenance":"pkApi","sourceId":"sw1","observedAt":10,"sourceRev":20,"payload":{"members":["a"]},"deviceId":"dev","mineLocally":true})");
    EXPECT_EQ(readAtomNode(sn).payload, s.payload);
    // rev is sourceRev (20), not observedAt (10).
    EXPECT_EQ(s.toString(), "FrontAtom(AtomKind.pkSwitch, pk_atom_sw1, rev=20)");

    FieldAtom f;
    f.id = "field_atom_m1_name_3";
    f.targetNodeId = "m1";
    f.field = "name";
    f.provenance = AtomProvenance::ManualEdit;
    f.sourceRev = 3;
    const GraphNode fn = f.toNode();
    EXPECT_TRUE(fn.properties.contains("value"));  // always written, null here
    // Unlike value, an unset supersededBy leaves no key; once set below, it survives the round
    // trip.
    EXPECT_FALSE(fn.properties.contains("supersededBy"));
    EXPECT_EQ(f.toString(), "FieldAtom(m1.name = null, rev=3, AtomProvenance.manualEdit)");
    f.supersededBy = "other";
    EXPECT_EQ(readFieldAtomNode(f.toNode()).supersededBy, "other");

    EdgeAtom e;
    // The id is built from these arguments, not from the fields of e, so revision 42 has to be
    // repeated in sourceRev.
    e.id = edgeAtomId(EdgeType::HasMember, "sys", "m1", 42);
    e.edgeType = "hasMember";
    e.fromNodeId = "sys";
    e.toNodeId = "m1";
    e.present = true;
    e.sourceRev = 42;
    EXPECT_EQ(e.id, "edge_atom_hasMember_sys_m1_42");
    EXPECT_EQ(readEdgeAtomNode(e.toNode()).present, true);
    EXPECT_EQ(
        e.toString(),
        "EdgeAtom(hasMember, sys \u2192 m1, present=true, rev=42, AtomProvenance.legacyImport)");
}

// GoogleTest builds a new fixture for each test, so no node or device id carries over. Declaration
// order matters: clock needs wall, store needs clock, identity needs prefs, and recorder needs
// identity.
class AtomRecordingTest : public ::testing::Test {
protected:
    tambrel::testing::FakeClock wall{1'700'000'000'123};
    HlcClock clock{"dev", wall};
    InMemoryGraphStore store{clock};
    MemoryDeviceIdStore prefs;
    DeviceIdentity identity{prefs};
    AtomRecorder recorder{identity, wall};
};

TEST_F(AtomRecordingTest, WriteFieldAtomsWithAndWithoutSkippingNulls) {
    const auto skipped = runTask(recorder.writeFieldAtoms(J(R"({"name":"A","pronouns":null})"),
                                                          AtomProvenance::PkApi, 7, store, "m1",
                                                          FieldAtomTargetType::Member, true));
    // With the last argument true the null pronouns is dropped, leaving only name. The revision 7
    // ends the atom's id, while observedAt comes from the fake clock.
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].id, "field_atom_m1_name_7");
    EXPECT_EQ(skipped[0].observedAt, 1'700'000'000'123);
    const auto all = runTask(recorder.writeFieldAtoms(J(R"({"name":"A","pronouns":null})"),
                                                      AtomProvenance::PkApi, 8, store, "m1",
                                                      FieldAtomTargetType::Member));
    // Without the flag the null is recorded too. Revision 8 gives ids different from those of the
    // first call.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[1].value.is_null());
    EXPECT_TRUE(store.nodeById("field_atom_m1_pronouns_8"));
    // Writing the atoms has already obtained the device id, so cached() holds a value to
    // dereference.
    EXPECT_EQ(all[0].deviceId, *identity.cached());
}

TEST_F(AtomRecordingTest, RecordFieldAtomsOfAMemberAndOfAJournalEntry) {
    const GraphNode member =
        node("m1", NodeType::Member,
             R"({"name":"A","customFields":{"cf1":"x","":"ignored"},"deckRank":"a0"})");
    const auto atoms = runTask(recorder.recordFieldAtoms(member, AtomProvenance::PkApi, 1, store));
    // Eight atoms from name to birthday plus one for cf1 make nine. birthday gets an atom though
    // the node lacks it; the custom field with an empty key gets none.
    ASSERT_EQ(atoms.size(), 9u);
    EXPECT_EQ(atoms[0].field, "name");
    EXPECT_EQ(atoms[7].field, "birthday");
    EXPECT_EQ(atoms[8].field, "customFields.cf1");
    // A node type without recorded fields yields an empty list, not an error.
    EXPECT_TRUE(
        runTask(recorder.recordFieldAtoms(node("j1", NodeType::JournalEntry, R"({"body":"x"})"),
                                          AtomProvenance::PkApi, 1, store))
            .empty());
}

TEST_F(AtomRecordingTest, RecordEdgeAtom) {
    const EdgeAtom atom = runTask(recorder.recordEdgeAtom(EdgeType::HasMember, "sys", "m1", true,
                                                          AtomProvenance::SpApi, 42, store));
    EXPECT_EQ(atom.id, "edge_atom_hasMember_sys_m1_42");
    // ASSERT stops the test here if the node is missing, before the next line dereferences it.
    ASSERT_TRUE(store.nodeById(atom.id));
    EXPECT_EQ(store.nodeById(atom.id)->type, NodeType::EdgeAtom);
}

TEST_F(AtomRecordingTest, DeviceIdIsMadeOnceAndKept) {
    const std::string first = runTask(identity.currentDeviceId());
    // regex_match must cover the whole text, so this means exactly twelve lower-case hex digits.
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{12}")));
    EXPECT_EQ(prefs.stored, first);
    EXPECT_EQ(runTask(identity.currentDeviceId()), first);
    // A restart reads the stored id.
    DeviceIdentity restarted(prefs);
    // This second identity shares only prefs with the first, so an equal id must have come from
    // the stored one.
    EXPECT_EQ(runTask(restarted.currentDeviceId()), first);
}

TEST_F(AtomRecordingTest, DeviceIdFailuresNeverFailAtomWriting) {
    prefs.failWrites = true;
    // Reading works but finds nothing, so a new id is made and saving it fails. currentDeviceId
    // passes that error on; deviceIdOrUnknown turns it into "unknown", or returns the id it was
    // given.
    EXPECT_THROW((void)runTask(identity.currentDeviceId()), Error);
    EXPECT_EQ(runTask(identity.deviceIdOrUnknown()), "unknown");
    EXPECT_EQ(runTask(identity.deviceIdOrUnknown(std::string("given"))), "given");
    const auto atoms = runTask(recorder.writeFieldAtoms(
        J(R"({"name":"A"})"), AtomProvenance::PkApi, 1, store, "m1", FieldAtomTargetType::Member));
    // The recorder takes the tolerant path, so the atom is still written.
    EXPECT_EQ(atoms[0].deviceId, "unknown");
}

TEST(AtomKeySetTest, CollectsKeysAndRejectsOtherKinds) {
    FieldAtom f;
    f.id = "f";
    f.targetNodeId = "m1";
    f.field = "name";
    const auto keys = fieldAtomKeySet({f.toNode()});
    // The key is target node and field, without the revision or the atom's own id.
    EXPECT_EQ(keys.count({"m1", "name"}), 1u);
    EXPECT_THROW((void)fieldAtomKeySet({node("m1", NodeType::Member)}), ArgumentError);
    EdgeAtom e;
    e.id = "e";
    e.edgeType = "taggedWith";
    e.fromNodeId = "m1";
    e.toNodeId = "t1";
    // Edge keys run edge type, from, to; swapping the ends would give another key.
    EXPECT_EQ(edgeAtomKeySet({e.toNode()}).count({"taggedWith", "m1", "t1"}), 1u);
}

TEST(AtomEnumTest, NamesAndLookups) {
    EXPECT_EQ(toText(AtomKind::PkSwitch), "AtomKind.pkSwitch");
    EXPECT_EQ(toText(AtomProvenance::TallowQuillApi), "AtomProvenance.tallowQuillApi");
    EXPECT_EQ(atomProvenanceFromName("tambrelWatch"), AtomProvenance::TambrelWatch);
    // Lookup is case-sensitive and takes the bare name, without the "AtomProvenance." that toText
    // puts in front. An unknown name gives nullopt; the fallback to LegacyImport belongs to the
    // readers.
    EXPECT_EQ(atomProvenanceFromName("TambrelWatch"), std::nullopt);
    EXPECT_EQ(fieldAtomTargetTypeFromName("spaceMessage"), FieldAtomTargetType::SpaceMessage);
    EXPECT_EQ(toText(CustomFieldType::MemberConnection), "CustomFieldType.memberConnection");
    // The prefix is shorter than the kind's name, so it cannot be derived from toText.
    EXPECT_EQ(switchAtomIdPrefix(AtomKind::AmpersandFront), "amp_atom_");
    EXPECT_EQ(fieldAtomId("m1", "customFields.cf", 5), "field_atom_m1_customFields.cf_5");
}

}  // namespace
}  // namespace tambrel::graph
