/*
 * Checks random ids, the edge form of lineage links, the resolving of fusions, forms and custom
 * fronts, the copying of front history and the recording of manual edits. Most tests write nodes
 * and edges from JSON text into an in-memory store, run one operation and compare ids or dumped
 * JSON. The LineageTest fixture supplies the store and two shortcuts, one that writes a lineage
 * edge and one that resolves ids. Tables run their cases against one shared store, so a case that
 * writes can affect the ones after it.
 */
#include "graph/member_lineage.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "graph/device_id.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member_copy.h"
#include "graph/random_id.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::graph {
namespace {

using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using Ids = std::vector<std::string>;

TEST(RandomIdTest, UuidsAreVersion4AndDistinct) {
    std::set<std::string> seen;
    // The fixed 4 opens the third group and [89ab] the fourth, as version 4 requires; index 14 is
    // that 4, after 8 + 1 + 4 + 1 characters.
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 200; ++i) {
        const std::string id = newUuidV4();
        EXPECT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    // A set drops repeats, so 200 entries mean no id came twice.
    EXPECT_EQ(seen.size(), 200u);
    // A search from position 0 backwards can match only at the start, so this is a prefix test.
    EXPECT_EQ(newMemberId().rfind("member_", 0), 0u);
    EXPECT_TRUE(std::regex_match(newDeviceId(), std::regex("[0-9a-f]{12}")));
}

TEST(LineageLinkTest, EdgeFormAndReading) {
    EXPECT_EQ(lineageEdgeId(LineageRelation::FusedFrom, "f1", "m1"), "edge_fusedFrom_f1_m1");
    LineageLink link;
    link.relation = LineageRelation::FormOf;
    link.from = "f";
    link.to = "m";
    // One microsecond before the epoch has to be written as -1 ms: the conversion rounds down,
    // where truncating would give 0.
    link.startedAt = Instant(std::chrono::microseconds(-1));
    link.note = "n";
    const GraphEdge e = link.toEdge();
    EXPECT_EQ(e.id, "edge_formOf_f_m");
    EXPECT_EQ(e.type, EdgeType::FormOf);
    // Comparing the dumped text also pins the key order and shows that an unset endedAt leaves no
    // key.
    EXPECT_EQ(e.properties.json().dump(), R"({"startedAt":-1,"active":true,"note":"n"})");

    const struct {
        const char* props;
        bool active;
        bool hasStart;
    } cases[] = {
        {R"({"active":"false"})", true, false},  // a text false reads as active
        {R"({"active":false,"startedAt":5})", false, true},
        {R"({"startedAt":1.5})", true, false},  // a real is no time
        {R"({"note":""})", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.props);
        const auto read = LineageLink::fromEdge(edge("e", "a", "b", EdgeType::Contains, c.props));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->active, c.active);
        EXPECT_EQ(read->startedAt.has_value(), c.hasStart);
        // Holds for each case: three have no note, and the empty one reads as none.
        EXPECT_EQ(read->note, std::nullopt);
    }
    // An edge type outside the lineage kinds gives no link at all.
    EXPECT_FALSE(LineageLink::fromEdge(edge("e", "a", "b", EdgeType::InGroup)));
}

// The members build on each other in declaration order: the clock is made from wall and the store
// from the clock. GoogleTest makes a new fixture for each test, so nothing written here carries
// over to another.
class LineageTest : public ::testing::Test {
protected:
    tambrel::testing::FakeClock wall{1'700'000'000'000};
    HlcClock clock{"dev", wall};
    InMemoryGraphStore store{clock};

    void link(LineageRelation r, const std::string& from, const std::string& to,
              const char* props = "{}") {
        // Builds the edge directly instead of through toEdge, so a test can leave out properties
        // or give odd ones. The id comes from the relation and the ends, so a second call with the
        // same three rewrites the first edge.
        store.upsertEdge(GraphEdge(lineageEdgeId(r, from, to), from, to, edgeTypeOf(r), J(props)));
    }
    Ids resolve(const Ids& ids) { return resolveMemberLineage(MemberLineageResolver(store), ids); }
};

TEST_F(LineageTest, RelatedIsOrderedByStartAndSkipsInactiveLinks) {
    // Only the fusion gets a node. The index is built from edges alone, so a to d can be bare ids.
    store.upsertNode(node("f", NodeType::Member, R"({"kind":"fusion"})"));
    link(LineageRelation::FusedFrom, "f", "a", R"({"startedAt":300})");
    link(LineageRelation::FusedFrom, "f", "b", R"({})");
    link(LineageRelation::FusedFrom, "f", "c", R"({"startedAt":100})");
    link(LineageRelation::FusedFrom, "f", "d", R"({"active":false})");
    const auto index = buildLineageEdgeIndex(store);
    // b has no start and counts as 0, so it comes before c at 100 and a at 300; d is inactive and
    // left out.
    EXPECT_EQ(index.related("f", LineageRelation::FusedFrom), (Ids{"b", "c", "a"}));
    EXPECT_EQ(index.activeLinks(LineageRelation::FusedFrom).size(), 3u);
}

struct ResolveCase {
    const char* name;
    Ids input;
    Ids expected;
};

// The graph is built once and each case resolves against it, which works because resolving doesn't
// write. Nodes without a "kind" act as alters here, as A and B show.
TEST_F(LineageTest, ResolveTable) {
    store.upsertNode(node("A", NodeType::Member));
    store.upsertNode(node("B", NodeType::Member));
    store.upsertNode(node("F", NodeType::Member, R"({"kind":"fusion"})"));
    store.upsertNode(node("FP", NodeType::Member, R"({"kind":"fusion","pkId":"abcde"})"));
    store.upsertNode(node("Form", NodeType::Member, R"({"kind":"form"})"));
    // The "pkId" is there to show that it can't bring a custom front into the result.
    store.upsertNode(node("CF", NodeType::Member, R"({"kind":"customFront","pkId":"zzzzz"})"));
    store.upsertNode(node("Dead", NodeType::Member));
    store.deleteNode("Dead");
    store.upsertNode(node("Loop", NodeType::Member, R"({"kind":"fusion"})"));
    link(LineageRelation::FusedFrom, "F", "A");
    link(LineageRelation::FusedFrom, "F", "B");
    link(LineageRelation::FusedFrom, "FP", "A");
    link(LineageRelation::FormOf, "Form", "F");  // a form of a fusion resolves to its sources
    // A fusion of itself would recurse without end if visited ids were not skipped.
    link(LineageRelation::FusedFrom, "Loop", "Loop");

    const ResolveCase cases[] = {
        {"fusion without a PluralKit id", {"F"}, {"A", "B"}},
        {"fusion with a PluralKit id", {"FP"}, {"FP"}},
        {"no repeats", {"A", "F"}, {"A", "B"}},
        {"form of a fusion", {"Form"}, {"A", "B"}},
        {"custom front", {"CF"}, {}},
        {"tombstoned member", {"Dead"}, {}},
        {"missing member", {"nobody"}, {}},
        {"cycle", {"Loop"}, {}},
    };
    // SCOPED_TRACE adds the case name to a failure, which would otherwise not tell which row
    // broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve(c.input), c.expected);
    }
}

TEST_F(LineageTest, CustomFrontForReadsItsContainedMembers) {
    store.upsertNode(
        node("cf", NodeType::Member,
             R"({"kind":"customFront","name":"Tired","profileAvatarUrl":"p","avatarUrl":"a"})"));
    // The link to m1 is written first but starts later, so the expected m2, m1 shows that start
    // order beats write order.
    link(LineageRelation::Contains, "cf", "m1", R"({"startedAt":2})");
    link(LineageRelation::Contains, "cf", "m2", R"({"startedAt":1})");
    const MemberLineageResolver resolver(store);
    const auto front = resolver.customFrontFor("cf");
    ASSERT_TRUE(front);
    EXPECT_EQ(front->memberIds, (Ids{"m2", "m1"}));
    // Both picture properties are set, and "profileAvatarUrl" wins over "avatarUrl".
    EXPECT_EQ(front->avatarUrl, "p");
    EXPECT_TRUE(front->leavesFront);
    // A live member of another kind gives no custom front.
    store.upsertNode(node("alter", NodeType::Member));
    EXPECT_FALSE(resolver.customFrontFor("alter"));
}

// The resolver reads the links leaving each id it visits; among the edges at an id only the live,
// active ones of the relation asked for count, by start and then in the order they were written.
TEST_F(LineageTest, ResolvingReadsOnlyTheLiveActiveLinksOfTheRelation) {
    for (const char* id : {"A", "B", "C", "E", "G", "H", "K", "m1", "m2", "m3", "m4"}) {
        store.upsertNode(node(id, NodeType::Member));
    }
    store.upsertNode(node("F", NodeType::Member, R"({"kind":"fusion"})"));
    link(LineageRelation::FusedFrom, "F", "A", R"({"startedAt":200})");
    link(LineageRelation::FusedFrom, "F", "B", R"({"startedAt":100})");
    link(LineageRelation::FusedFrom, "F", "C", R"({"startedAt":50})");
    // Rewrites the edge just above, which stays live but inactive, so C drops out despite its
    // early start.
    link(LineageRelation::FusedFrom, "F", "C", R"({"startedAt":50,"active":false})");  // ended
    link(LineageRelation::FusedFrom, "F", "E", R"({"startedAt":10})");
    // With start 10, E would come first if deleted edges were still read.
    store.deleteEdge(lineageEdgeId(LineageRelation::FusedFrom, "F", "E"));
    link(LineageRelation::FormOf, "F", "G");     // another relation
    link(LineageRelation::FusedFrom, "H", "F");  // entering F
    link(LineageRelation::FusedFrom, "F", "K", R"({"startedAt":100})");
    // B and K both start at 100 and keep the order they were written in; A follows at 200. The
    // index must agree with the resolver.
    EXPECT_EQ(resolve({"F"}), (Ids{"B", "K", "A"}));
    EXPECT_EQ(buildLineageEdgeIndex(store).related("F", LineageRelation::FusedFrom),
              (Ids{"B", "K", "A"}));

    store.upsertNode(node("cf", NodeType::Member, R"({"kind":"customFront","name":"Tired"})"));
    link(LineageRelation::Contains, "cf", "m1", R"({"startedAt":5})");
    link(LineageRelation::Contains, "cf", "m2", R"({"startedAt":5})");
    link(LineageRelation::Contains, "cf", "m3", R"({"active":false})");
    link(LineageRelation::Contains, "cf", "m4");
    // The link from cf to m4 is active and, without a start, would sort first; deleting the node
    // m4 is enough to take it out of the list.
    store.deleteNode("m4");
    // A link of another relation from the same node must not add A to the contained members.
    link(LineageRelation::FusedFrom, "cf", "A");
    const auto front = MemberLineageResolver(store).customFrontFor("cf");
    ASSERT_TRUE(front);
    EXPECT_EQ(front->memberIds, (Ids{"m1", "m2"}));
}

// ---- Copying front history ------------------------------------------------------------------

GraphNode frontNode(const std::string& id, Ids members, int64_t startMs, bool live) {
    // Goes through FrontEvent and frontEventToNode so the node has the stored form the copy code
    // reads. An ended event lasts one second; a live one has no end.
    FrontEvent e;
    e.id = id;
    e.memberIds = std::move(members);
    e.start = instantFromEpochMs(startMs);
    e.isLive = live;
    if (!live) e.end = instantFromEpochMs(startMs + 1000);
    return frontEventToNode(e);
}

// `written` tells whether the input's id is expected in the store after the copy.
struct CopyCase {
    const char* name;
    GraphNode input;
    bool dropLive;
    bool written;
};

TEST_F(LineageTest, CopyFrontNodesTable) {
    const int64_t t = 1'700'000'000'000;
    store.upsertNode(node("A", NodeType::Member));
    store.upsertNode(node("B", NodeType::Member));
    // The members are stored as B, A while the first case brings A, B: their order must not matter
    // when duplicates are looked for.
    store.upsertNode(frontNode("existing", {"B", "A"}, t + 45'000, false));
    // Starts are spaced so that each case meets just its own rule. c1 lies 45 s from the existing
    // event and is a duplicate; c2 lies 120 + 45 = 165 s away and is not. c4 and c5 share members
    // and start, so c5 can be written only because c4 was skipped.
    const CopyCase cases[] = {
        {"same members 45 s earlier: a duplicate", frontNode("c1", {"A", "B"}, t, false), false,
         false},
        {"same members 2 min earlier", frontNode("c2", {"A", "B"}, t - 120'000, false), false,
         true},
        {"a member missing in the target", frontNode("c3", {"A", "ghost"}, t - 600'000, false),
         false, false},
        {"live event with dropLive", frontNode("c4", {"A"}, t - 900'000, true), true, false},
        {"live event without dropLive", frontNode("c5", {"A"}, t - 900'000, true), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rewriteFrontMemberIds({c.input}, store, c.dropLive, std::nullopt);
        EXPECT_EQ(store.nodeById(c.input.id).has_value(), c.written);
    }
}

TEST_F(LineageTest, CopyRemapsMembersAndSkipsDuplicatesWithinOneInput) {
    // Only the new id has a node, so e1 gets in only if ids are replaced before the members are
    // looked up in the target. e2 starts 30 s after e1 with the same member and is dropped as a
    // duplicate of it.
    store.upsertNode(node("new", NodeType::Member));
    const std::map<std::string, std::string> remap = {{"old", "new"}};
    rewriteFrontMemberIds(
        {frontNode("e1", {"old"}, 0, false), frontNode("e2", {"old"}, 30'000, false)}, store, false,
        remap);
    ASSERT_TRUE(store.nodeById("e1"));
    EXPECT_EQ(store.nodeById("e1")->properties.at("memberIds"), J(R"(["new"])"));
    EXPECT_FALSE(store.nodeById("e2"));
}

TEST_F(LineageTest, CopySwitchAtomsRemapsPayloadsAndNeverOverwrites) {
    const GraphNode atom =
        node("tb_atom_x", NodeType::TambrelSwitchAtom,
             R"({"payload":{"memberIds":["old"],"member":"old","isLive":true,"live":true}})");
    // No member node exists in this store: the check for missing members applies to front events,
    // not to switch atoms.
    rewriteFrontMemberIds({atom}, store, true, std::map<std::string, std::string>{{"old", "new"}});
    const Json payload = store.nodeById("tb_atom_x")->properties.at("payload");
    EXPECT_EQ(payload.dump(),
              R"({"memberIds":["new"],"member":"new","isLive":false,"live":false})");

    store.upsertNode(
        node("tb_atom_y", NodeType::TambrelSwitchAtom, R"({"payload":{"memberIds":["keep"]}})"));
    // The map renames the id held by the stored atom, not the incoming one, so an unchanged "keep"
    // shows that the target's atom is neither overwritten nor remapped.
    rewriteFrontMemberIds(
        {node("tb_atom_y", NodeType::TambrelSwitchAtom, R"({"payload":{"memberIds":["old"]}})")},
        store, false, std::map<std::string, std::string>{{"keep", "changed"}});
    EXPECT_EQ(store.nodeById("tb_atom_y")->properties.at("payload")["memberIds"], J(R"(["keep"])"));
}

TEST(MemberCopyTest, ReferencesAndIdentity) {
    // Front events are matched on a list of ids, so the text "b" in the next check doesn't count.
    // For other nodes the payload must be a map, and either of its two keys is enough.
    EXPECT_TRUE(nodeReferencesMember(frontNode("e", {"a", "b"}, 0, true), "b"));
    EXPECT_FALSE(
        nodeReferencesMember(node("e", NodeType::FrontEvent, R"({"memberIds":"b"})"), "b"));
    EXPECT_TRUE(nodeReferencesMember(
        node("x", NodeType::PkSwitchAtom, R"({"payload":{"member":"b"}})"), "b"));
    EXPECT_TRUE(nodeReferencesMember(
        node("x", NodeType::PkSwitchAtom, R"({"payload":{"memberIds":["b"]}})"), "b"));
    EXPECT_FALSE(nodeReferencesMember(node("x", NodeType::PkSwitchAtom, R"({"payload":[]})"), "b"));
    EXPECT_TRUE(edgeTouchesNode(edge("e", "a", "b", EdgeType::InGroup), "b"));

    tambrel::testing::FakeClock wall;
    HlcClock clock("dev", wall);
    InMemoryGraphStore store(clock);
    EXPECT_EQ(systemIdentityOf(store), std::nullopt);
    // The first key is blank after trimming, so the next one is used, itself trimmed to "sp1".
    store.upsertNode(node("sys", NodeType::System, R"({"pkSystemId":"  ","spSystemId":" sp1 "})"));
    EXPECT_EQ(systemIdentityOf(store), "sp1");
    // Writing the node again replaces its properties, so no key is left and the identity falls
    // back to the node id.
    store.upsertNode(node("sys", NodeType::System, R"({})"));
    EXPECT_EQ(systemIdentityOf(store), "sys");
}

// A device id store with a fixed id, so the atoms' deviceId can be predicted; writes are dropped.
class MemoryDeviceIds : public DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        co_return std::optional<std::string>("0123456789ab");
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

TEST(ManualEditAtomsTest, RecordsTrackedAndCustomFieldChangesOnly) {
    tambrel::testing::FakeClock wall;
    HlcClock clock("dev", wall);
    InMemoryGraphStore store(clock);
    MemoryDeviceIds prefs;
    DeviceIdentity identity(prefs);
    AtomRecorder recorder(identity, wall);
    const GraphNode before =
        node("m1", NodeType::Member, R"({"name":"A","customFields":{"cf":"x"},"deckRank":"a"})");
    // Only the custom field differs from `before`; the equal name must not produce an atom.
    const GraphNode customOnly =
        node("m1", NodeType::Member, R"({"name":"A","customFields":{"cf":"y"},"deckRank":"a"})");
    auto atoms =
        tambrel::testing::runTask(recordManualEditAtoms(recorder, customOnly, before, 9, store));
    // Has to be an ASSERT: the lines after it index atoms[0], which would be out of range on an
    // empty result.
    ASSERT_EQ(atoms.size(), 1u);
    EXPECT_EQ(atoms[0].field, "customFields.cf");
    EXPECT_EQ(atoms[0].provenance, AtomProvenance::ManualEdit);
    EXPECT_EQ(atoms[0].deviceId, "0123456789ab");
    // A changed "deckRank" alone records nothing, as it is not among the tracked fields.
    const GraphNode rankOnly =
        node("m1", NodeType::Member, R"({"name":"A","customFields":{"cf":"x"},"deckRank":"b"})");
    EXPECT_TRUE(
        tambrel::testing::runTask(recordManualEditAtoms(recorder, rankOnly, before, 9, store))
            .empty());
    // Dropping the whole "customFields" map counts as removing each field in it: the one field cf
    // gives one atom, with a null value.
    const GraphNode removed = node("m1", NodeType::Member, R"({"name":"A","deckRank":"a"})");
    atoms = tambrel::testing::runTask(recordManualEditAtoms(recorder, removed, before, 10, store));
    ASSERT_EQ(atoms.size(), 1u);
    EXPECT_TRUE(atoms[0].value.is_null());
}

}  // namespace
}  // namespace tambrel::graph
