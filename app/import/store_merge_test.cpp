/*
 * Exercises the store merge by building a small old store and a small imported one, merging the
 * first into the second, and checking what the second then holds along with the returned report.
 * Tables of JSON texts drive the matching rules and the field conflicts. Longer tests cover
 * carried-over data, the worker-thread variant, the member rule and the system node. The imported
 * store is both input and output of a merge, so each test builds its stores anew and none shares
 * state with another.
 */
#include "import/store_merge.h"

#include <gtest/gtest.h>

#include "graph/graph_errors.h"
#include "graph/graph_test_util.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using graph::deepEquals;
using graph::EdgeType;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::runTask;

// The label conflicts are recorded under. The expected JSON texts below spell it out as
// "Portable", so the two must change together.
constexpr const char* kSource = "Portable";

// A store holding a system node and the members of a JSON map (id -> properties), in map order.
StoreRef storeWith(std::string_view members, const char* systemId = "system_1") {
    // A null `systemId` gives a store without a system node. With the default, the old and the
    // imported store have the same system id, so a merge of the two has no system node to retire.
    auto store = std::make_shared<InMemoryGraphStore>();
    if (systemId != nullptr) store->upsertNode(node(systemId, NodeType::System));
    const Json map = J(members);
    for (auto it = map.begin(); it != map.end(); ++it) {
        store->upsertNode(GraphNode(it.key(), NodeType::Member, it.value()));
    }
    return store;
}

// An id without a node gives a null Json. In the merge table a missing member is caught by the
// comparison of the live ids, not here: its expected properties may all be null, or there may be
// none.
Json propsOf(const InMemoryGraphStore& store, const std::string& id) {
    auto n = store.nodeById(id);
    return n ? n->properties.json() : Json();
}

// ---- The merge table ---------------------------------------------------------------------------

struct MergeCase {
    const char* name;
    // JSON text for storeWith, as is `importedMembers`. The order of the members matters when two
    // old ones want the same imported one, since the first to claim it gets it.
    const char* oldMembers;
    const char* importedMembers;
    bool preserveLocal;
    // Old member id -> result id.
    const char* idMap;
    // The live members of the result, each with the properties checked (null: absent).
    const char* expected;
    // The name key the report names as keeping members apart ("" for none).
    const char* sharedName = "";
};

// Only the listed properties are compared, so `{}` asks just that the member is live, but every
// live member must be listed. In "an id match outranks an earlier name match" the old sp1 claims
// the imported sp1 by id before names are tried, so member_a stays apart though its name key "ash"
// fits. No shared name is reported there, because the imported "Ash" is already claimed. In the
// case of the shared application id, "T1" and "t1" are one id once lower-cased, so it is not
// unique and matches nobody.
const MergeCase kMergeCases[] = {
    {"same id", R"({"m1":{"name":"Ash","pronouns":"she/her"}})",
     R"({"m1":{"name":"Ash","pronouns":"they/them"}})", false, R"({"m1":"m1"})",
     R"({"m1":{"pronouns":"they/them","pkId":"","scale":"medium","archived":false}})"},
    {"same PluralKit id written two ways", R"({"member_a":{"name":"Ash","pkId":"ABC-DEF"}})",
     R"({"pk_x":{"name":"Ashley","pkId":" abcdef"}})", false, R"({"member_a":"pk_x"})",
     R"({"pk_x":{"name":"Ashley","pkId":"abcdef"}})"},
    {"same name once", R"({"member_a":{"name":"Blue Moon","desc":"old"}})",
     R"({"sp1":{"name":" blue  Moon","spId":"sp1"}})", false, R"({"member_a":"sp1"})",
     R"({"sp1":{"name":" blue  Moon","desc":"old","spId":"sp1"}})"},
    {"same name twice in the import", R"({"member_a":{"name":"Blue"}})",
     R"({"sp1":{"name":"Blue"},"sp2":{"name":" blue"}})", false, R"({"member_a":"member_a"})",
     R"({"member_a":{"name":"Blue"},"sp1":{},"sp2":{}})", "blue"},
    {"same name twice in the old store",
     R"({"member_a":{"name":"Blue"},"member_b":{"name":"BLUE"}})", R"({"sp1":{"name":"Blue"}})",
     false, R"({"member_a":"member_a","member_b":"member_b"})",
     R"({"member_a":{},"member_b":{},"sp1":{}})", "blue"},
    {"kind differs", R"({"member_a":{"name":"Echo"}})",
     R"({"cf1":{"name":"Echo","kind":"customFront"}})", false, R"({"member_a":"member_a"})",
     R"({"member_a":{"name":"Echo"},"cf1":{"kind":"customFront"}})"},
    {"an imported member claimed twice",
     R"({"member_a":{"name":"Ash","pkId":"abcde"},"member_b":{"name":"Sam","pkId":"ABCDE"}})",
     R"({"pk_x":{"name":"Ash","pkId":"abcde"}})", false,
     R"({"member_a":"pk_x","member_b":"member_b"})",
     R"({"pk_x":{"name":"Ash"},"member_b":{"name":"Sam"}})"},
    {"an id match outranks an earlier name match",
     R"({"member_a":{"name":"Ash"},"sp1":{"name":"Other"}})", R"({"sp1":{"name":"Ash"}})", false,
     R"({"member_a":"member_a","sp1":"sp1"})",
     R"({"member_a":{"name":"Ash"},"sp1":{"name":"Ash"}})"},
    {"the same application id in another letter case",
     R"({"member_a":{"name":"X","tambrelId":"ABC"}})",
     R"({"member_z":{"name":"Y","tambrelId":"abc"}})", false, R"({"member_a":"member_z"})",
     R"({"member_z":{"name":"Y","tambrelId":"abc"}})"},
    {"an outside id", R"({"sp9":{"name":"X","pkId":"zzzzz"}})",
     R"({"member_n":{"name":"Y","spId":"sp9"}})", false, R"({"sp9":"member_n"})",
     R"({"member_n":{"name":"Y","spId":"sp9","pkId":"zzzzz"}})"},
    {"an application id two old members share",
     R"({"member_a":{"name":"A","tambrelId":"T1"},"member_b":{"name":"B","tambrelId":"t1"}})",
     R"({"member_c":{"name":"C","tambrelId":"t1"}})", false,
     R"({"member_a":"member_a","member_b":"member_b"})",
     R"({"member_a":{},"member_b":{},"member_c":{}})"},
    {"no name and no ids", R"({"member_a":{"pronouns":"he/him"}})", R"({"member_b":{}})", false,
     R"({"member_a":"member_a"})", R"({"member_a":{"pronouns":"he/him"},"member_b":{}})"},
    {"a local-only field", R"({"m1":{"name":"Ash","birthday":"03-01"}})",
     R"({"m1":{"name":"Ash"}})", true, R"({"m1":"m1"})",
     R"({"m1":{"birthday":"03-01","fieldConflicts":null}})"},
    {"a locally edited field, keep local on",
     R"({"m1":{"name":"Ash","pronouns":"she/her","localEdits":"pronouns"}})",
     R"({"m1":{"name":"Ash","pronouns":"they/them"}})", true, R"({"m1":"m1"})",
     R"({"m1":{"pronouns":"she/her","fieldConflicts":{"pronouns":{"Portable":"they/them"}}}})"},
    {"a locally edited field, keep local off",
     R"({"m1":{"name":"Ash","pronouns":"she/her","localEdits":"pronouns"}})",
     R"({"m1":{"name":"Ash","pronouns":"they/them"}})", false, R"({"m1":"m1"})",
     R"({"m1":{"pronouns":"they/them","fieldConflicts":null}})"},
};

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, GivesTheExpectedStoreAndIdMap) {
    const MergeCase& c = GetParam();
    auto old = storeWith(c.oldMembers);
    // Starts as the imported store and is written in place by the merge, so everything read from
    // it further down is the merged state.
    auto result = storeWith(c.importedMembers);
    const StoreMergeReport report =
        mergeStoresNow(importMemberMerge(kSource), old, c.preserveLocal, *result);

    IdRemap expectedMap;
    // Kept in a named variable because items() only refers to the Json it is called on: in a
    // range-for over `J(c.idMap).items()` the temporary would be gone before the first pass under
    // the rules before C++23. The same goes for `expected` below.
    const Json idMap = J(c.idMap);
    for (auto& [from, to] : idMap.items()) expectedMap[from] = to.get<std::string>();
    // The whole map is compared, so an old member that matched nobody must be in it too, mapped to
    // its own id.
    EXPECT_EQ(report.idMap, expectedMap);

    const Json expected = J(c.expected);
    // Sets make the comparison independent of the order in which the store lists its members, and
    // show both missing and surplus ones.
    std::set<std::string> live;
    for (const GraphNode& m : result->nodesOfType(NodeType::Member)) live.insert(m.id);
    std::set<std::string> wanted;
    for (auto& [id, props] : expected.items()) wanted.insert(id);
    EXPECT_EQ(live, wanted);
    for (auto& [id, props] : expected.items()) {
        const Json actual = propsOf(*result, id);
        for (auto& [key, value] : props.items()) {
            // An absent key reads as null, so `"fieldConflicts":null` in the table fails if the
            // merge wrote even an empty map.
            EXPECT_TRUE(deepEquals(graph::valueOrNull(actual, key), value))
                << id << "." << key << " is " << graph::valueOrNull(actual, key).dump();
        }
    }
    if (*c.sharedName == '\0') {
        EXPECT_TRUE(report.sharedNames.empty());
    } else {
        // ASSERT rather than EXPECT, as the next lines index the first element and must not run on
        // an empty vector.
        ASSERT_EQ(report.sharedNames.size(), 1u);
        EXPECT_EQ(report.sharedNames[0].nameKey, c.sharedName);
        // A name is reported only with somebody left on both sides. For two imported "Blue" and
        // one old one, that is member_a on the old side, and sp1 and sp2 on the imported side.
        EXPECT_FALSE(report.sharedNames[0].oldMemberIds.empty());
        EXPECT_FALSE(report.sharedNames[0].importedMemberIds.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeTable, ::testing::ValuesIn(kMergeCases),
                         tambrel::testing::ByCaseName());

// ---- What the old store alone holds ------------------------------------------------------------

TEST(MergeStores, CarriesLocalDataToTheMatchedMembersAndRetiresTheirOldIds) {
    // member_a will match sp_a by the name key "ash", member_b has no counterpart, and member_gone
    // is deleted before the merge. The system nodes of the two stores differ on purpose, so that
    // the old one has to be retired.
    auto old = storeWith(R"({
        "member_a":{"name":"Ash","archived":true,"customFields":{"cf_1":"tea","cf_2":"old"}},
        "member_b":{"name":"Sam"},
        "member_gone":{"name":"Gone"}})",
                         "system_old");
    // Known to the old store alone, while member_a holds a value for it: the definition has to
    // come along or that value would point at nothing.
    old->upsertNode(node("cf_1", NodeType::CustomField, R"({"label":"Drink"})"));
    old->upsertEdge(
        edge("edge_hm_system_old_member_a", "system_old", "member_a", EdgeType::HasMember));
    // No member is tagged with tag_0. It can reach the result only as the parent of tag_1.
    old->upsertNode(node("tag_0", NodeType::Tag, R"({"label":"Root"})"));
    old->upsertNode(node("tag_1", NodeType::Tag, R"({"label":"Mine","parentId":"tag_0"})"));
    old->upsertNode(node("tag_default_member_a", NodeType::Tag));
    old->upsertEdge(edge("tw1", "member_a", "tag_1", EdgeType::TaggedWith));
    old->upsertEdge(edge("tw2", "member_a", "tag_default_member_a", EdgeType::TaggedWith));
    // Has no counterpart in the import, so it must be carried, with its member id rewritten to
    // sp_a.
    old->upsertNode(node("fe_1", NodeType::FrontEvent,
                         R"({"memberIds":["member_a"],"startTime":600000,"endTime":900000})"));
    // Starts at minute 100 (6000000 / 60000), and the imported fe_sp at minute 100.5, with the
    // same end. They are one front only when member_a is read as sp_a.
    old->upsertNode(node("fe_2", NodeType::FrontEvent,
                         R"({"memberIds":["member_a"],"startTime":6000000,"endTime":9000000})"));
    // The node stays in the old store as a tombstone, and the merge has to take that over so that
    // the deletion is not lost.
    old->deleteNode("member_gone");

    auto result = storeWith(R"({
        "sp_a":{"name":"ash","archived":false,"customFields":{"cf_2":"new"}},
        "sp_c":{"name":"Cal"}})",
                            "system_new");
    // The import already holds the second front, 30 s later in the same minute.
    result->upsertNode(node("fe_sp", NodeType::FrontEvent,
                            R"({"memberIds":["sp_a"],"startTime":6030000,"endTime":9000000})"));

    const StoreMergeReport report = mergeStoresNow(importMemberMerge(kSource), old, true, *result);

    EXPECT_EQ(report.matched, 1);
    EXPECT_EQ(report.newMembers, 1);
    // member_gone is counted neither here nor as matched, since it was already deleted when the
    // merge read the old store.
    EXPECT_EQ(report.unmatchedOldIds, std::vector<std::string>{"member_b"});
    const Json a = propsOf(*result, "sp_a");
    // "archived" follows the old member although the import says false.
    EXPECT_EQ(a["archived"], true);
    // Custom fields are merged key by key: cf_2, held by both, takes the imported "new", and cf_1
    // is added from the old member.
    EXPECT_EQ(a["customFields"], J(R"({"cf_1":"tea","cf_2":"new"})"));
    EXPECT_TRUE(result->nodeById("cf_1"));
    // The unmatched old member is carried and tied to the new system node.
    EXPECT_TRUE(result->nodeById("member_b"));
    EXPECT_TRUE(result->findEdge("edge_sys_system_new_member_b"));
    // A user tag with its parent follows the member; the import's own default tag does not.
    EXPECT_TRUE(result->nodeById("tag_0"));
    // The carried edge is found under an id made of its new end points, not under its old id
    // "tw1".
    EXPECT_TRUE(result->findEdge("taggedWith_sp_a_tag_1"));
    EXPECT_FALSE(result->nodeById("tag_default_member_a"));
    // Front history moves to the new id without doubling the front the import has.
    ASSERT_TRUE(result->nodeById("fe_1"));
    EXPECT_EQ(propsOf(*result, "fe_1")["memberIds"], J(R"(["sp_a"])"));
    EXPECT_FALSE(result->nodeById("fe_2"));
    // Deletions survive; the old ids are tombstones, with the edges at them.
    ASSERT_TRUE(result->findNode("member_gone"));
    EXPECT_TRUE(result->isNodeTombstoned("member_gone"));
    EXPECT_TRUE(result->isNodeTombstoned("member_a"));
    EXPECT_TRUE(result->isNodeTombstoned("system_old"));
    // The edge is put into the result before its retired end points are deleted there, which is
    // how it ends up a tombstone as well. ASSERT guards the dereference in the next line.
    ASSERT_TRUE(result->findEdge("edge_hm_system_old_member_a"));
    EXPECT_TRUE(result->findEdge("edge_hm_system_old_member_a")->isTombstoned());
    // member_a and system_old. member_gone is a deletion carried over, not an id that moved, so it
    // does not count.
    EXPECT_EQ(report.retiredIds, 2);
    // The old store is only read.
    EXPECT_TRUE(old->nodeById("member_a"));
    // findNode also finds tombstones, as member_gone above shows, so this rules out even a deleted
    // sp_a in the old store.
    EXPECT_FALSE(old->findNode("sp_a"));
}

TEST(MergeStores, RunsOnAWorkerWithTheSameOutcome) {
    const char* oldMembers = R"({"member_a":{"name":"Ash","pronouns":"she/her"},"member_b":{}})";
    const char* imported = R"({"sp_a":{"name":"Ash","pronouns":"they/them"}})";
    auto direct = storeWith(imported);
    // The direct run on equal stores is the yardstick for the worker run below.
    const StoreMergeReport expected =
        mergeStoresNow(importMemberMerge(kSource), storeWith(oldMembers), true, *direct);

    auto old = storeWith(oldMembers);
    auto result = storeWith(imported);
    // Read before the call, because the snapshot is taken within it. The report must name this
    // version, not the one after the late write.
    const uint64_t read = old->version();
    // The task is kept and finished only further down, so that the write of member_late falls
    // after the snapshot and before the result is used.
    QCoro::Task<StoreMergeReport> merging =
        mergeStores(importMemberMerge(kSource), old, true, result);
    // A write while the merge runs is not in the result, and the report tells it was missed.
    old->upsertNode(node("member_late", NodeType::Member, R"({"name":"Late"})"));
    const StoreMergeReport report = runTask(std::move(merging));
    EXPECT_EQ(report.oldStoreVersion, read);
    // This difference is what a caller checks to learn that the old store was written during the
    // merge.
    EXPECT_NE(old->version(), report.oldStoreVersion);
    EXPECT_FALSE(result->findNode("member_late"));
    EXPECT_EQ(report.idMap, expected.idMap);
    EXPECT_TRUE(graph::equalUserFields(propsOf(*result, "sp_a"), propsOf(*direct, "sp_a")));
    EXPECT_TRUE(result->nodeById("member_b"));
}

TEST(MergeStores, WithoutAnOldStoreLeavesTheImportAlone) {
    auto result = storeWith(R"({"sp_a":{"name":"Ash"}})");
    // An unchanged version shows that nothing was written at all, not even equal values over the
    // same nodes.
    const uint64_t before = result->version();
    const StoreMergeReport report =
        runTask(mergeStores(importMemberMerge(kSource), nullptr, true, result));
    EXPECT_TRUE(report.idMap.empty());
    EXPECT_EQ(result->version(), before);
}

TEST(MergeStores, APluralKitIdThatIsNotATextFailsTheMerge) {
    auto old = storeWith(R"({"m1":{"name":"Ash","pkId":12345}})");
    auto result = storeWith(R"({"m1":{"name":"Ash"}})");
    // The error arises on the worker, so this also checks that it travels through the task to
    // whoever waits for it.
    EXPECT_THROW(runTask(mergeStores(importMemberMerge(kSource), old, true, result)),
                 graph::GraphTypeError);
}

// ---- Keys --------------------------------------------------------------------------------------

TEST(MergeKeys, NameKeysAndOutsideIds) {
    // The run of space, tab and space becomes a single space, and the outer ones go.
    EXPECT_EQ(normalizeNameKey("  Blue \t Moon "), "blue moon");
    // Lower-casing has to reach beyond ASCII, or names with accented capitals would not match
    // their lower-case forms.
    EXPECT_EQ(normalizeNameKey("ÉCHO"), "écho");
    EXPECT_EQ(externalIdOf(node("member_1", NodeType::Member)), std::nullopt);
    EXPECT_EQ(externalIdOf(node("pk_abcde", NodeType::Member)), std::nullopt);
    // "spId" is looked at before the node id, so the "member_" prefix does not matter here.
    EXPECT_EQ(externalIdOf(node("member_1", NodeType::Member, R"({"spId":"sp9"})")), "sp9");
    // An empty "spId" counts as none. The node id takes its place, as it starts with neither
    // "member_" nor "pk_".
    EXPECT_EQ(externalIdOf(node("amp_7", NodeType::Member, R"({"spId":""})")), "amp_7");
}

// ---- Field conflicts ---------------------------------------------------------------------------

struct ConflictCase {
    const char* name;
    // Properties of the local member, including the records that steer the outcome: "localEdits",
    // "dismissedConflicts" and the "fieldConflicts" present so far.
    const char* local;
    const char* incoming;
    bool recordWhenLocalSet;
    const char* expected;
};

// In the last case the names agree, so the entry of "Portable" goes while that of "PluralKit"
// stays. "desc" is missing on one side and empty on the other, both blank and therefore equal, and
// as its only entry goes, the field goes with it.
const ConflictCase kConflictCases[] = {
    {"an edited field that differs", R"({"name":"Ash","localEdits":"name"})",
     R"({"name":"Ashley"})", false, R"({"name":{"Portable":"Ashley"}})"},
    {"a field not edited", R"({"name":"Ash"})", R"({"name":"Ashley"})", false, "{}"},
    {"a set field when set fields count", R"({"name":"Ash"})", R"({"name":"Ashley"})", true,
     R"({"name":{"Portable":"Ashley"}})"},
    {"a blank local value", R"({"pronouns":""})", R"({"pronouns":"they/them"})", true, "{}"},
    {"colours in another letter case", R"({"color":"#AABBCC","localEdits":"color"})",
     R"({"color":"#aabbcc"})", true, "{}"},
    {"the value the user dismissed",
     R"({"name":"Ash","dismissedConflicts":{"name":{"Portable":"Ashley"}}})",
     R"({"name":"Ashley"})", true, "{}"},
    {"a value other than the one dismissed",
     R"({"name":"Ash","dismissedConflicts":{"name":{"Portable":"Ashley"}}})", R"({"name":"Ashe"})",
     true, R"({"name":{"Portable":"Ashe"}})"},
    {"a former conflict now agreed",
     R"({"name":"Ash","fieldConflicts":{"name":{"Portable":"X","PluralKit":"Y"},"desc":{"Portable":"Z"}}})",
     R"({"name":"Ash","desc":""})", true, R"({"name":{"PluralKit":"Y"}})"},
};

class FieldConflicts : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(FieldConflicts, RecordWhatDiffersAndCounts) {
    const ConflictCase& c = GetParam();
    // Compares the complete map, so a field left behind with no entries would fail the case.
    EXPECT_EQ(buildFieldConflicts(J(c.local), kSource, J(c.incoming), c.recordWhenLocalSet),
              J(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldConflicts, ::testing::ValuesIn(kConflictCases),
                         tambrel::testing::ByCaseName());

TEST(ImportMemberMerge, ADismissedValueKeepsTheLocalOneAndStaysDismissed) {
    const GraphNode old("m1", NodeType::Member,
                        J(R"({"name":"Ash","avatarUrl":"a","avatarUuid":"u","localAvatarPath":"p",
                              "dismissedConflicts":{"avatarUrl":{"Portable":"b"}}})"));
    // Its empty "dismissedConflicts" would wipe the user's dismissal if it were laid over the old
    // member like other properties.
    const GraphNode imported("m1", NodeType::Member,
                             J(R"({"name":"Ash","avatarUrl":"b","avatarUuid":"v",
                                   "dismissedConflicts":{}})"));
    const Json merged = importMemberMerge(kSource)(imported, old, true).properties.json();
    // The incoming "b" is the dismissed value: no conflict is recorded, yet the local "a" stays,
    // and the other avatar fields stay with it so that they still describe the same picture.
    EXPECT_EQ(merged["avatarUrl"], "a");
    EXPECT_EQ(merged["avatarUuid"], "u");
    EXPECT_EQ(merged["localAvatarPath"], "p");
    // Neither member had the key, so no empty map is added. contains() is used because `merged` is
    // const, and operator[] on a const Json requires the key to exist.
    EXPECT_FALSE(merged.contains("fieldConflicts"));
    EXPECT_EQ(merged["dismissedConflicts"], J(R"({"avatarUrl":{"Portable":"b"}})"));
}

TEST(ImportMemberMerge, AResolvedConflictLeavesAnEmptyMap) {
    const GraphNode old("m1", NodeType::Member,
                        J(R"({"name":"Ash","fieldConflicts":{"name":{"Portable":"Ashley"}}})"));
    const GraphNode imported("m1", NodeType::Member, J(R"({"name":"Ash"})"));
    const Json merged = importMemberMerge(kSource)(imported, old, true).properties.json();
    // The key was present before, so it is emptied rather than removed: sync carries the clearing
    // to peers as a change of the field.
    EXPECT_EQ(merged["fieldConflicts"], Json::object());
}

// ---- The system node ---------------------------------------------------------------------------

TEST(CombineSystemNodes, ANewSystemTakesTheImportedProfileAnExistingOneFillsItsBlanks) {
    const GraphNode imported("system_new", NodeType::System,
                             J(R"({"username":"Imported","desc":"from the file","color":"#111111",
                                   "pkSystemId":"ABCDE","tambrelSystemId":"theirs"})"));
    const GraphNode active("system_old", NodeType::System,
                           J(R"({"username":"Mine","desc":"","tambrelSystemId":"ours"})"));

    // With `newSystem` true the imported profile goes first, so "Mine" gives way to "Imported".
    const Json fresh = combineSystemNodes(imported, active, true).properties.json();
    EXPECT_EQ(fresh["username"], "Imported");
    EXPECT_EQ(fresh["desc"], "from the file");

    // Now the active node goes first, and the import only fills blanks: the active "desc" is empty
    // and "color" is missing, so both come from the imported node.
    const GraphNode existing = combineSystemNodes(imported, active, false);
    const Json kept = existing.properties.json();
    // The result takes the imported node's id even when the active profile wins.
    EXPECT_EQ(existing.id, "system_new");
    EXPECT_EQ(kept["username"], "Mine");
    EXPECT_EQ(kept["desc"], "from the file");
    EXPECT_EQ(kept["color"], "#111111");
    EXPECT_EQ(kept["tambrelSystemId"], "ours");
    // The active node has no "pkSystemId", so the imported "ABCDE" is used in its canonical form.
    EXPECT_EQ(kept["pkSystemId"], "abcde");

    // A text that is no PluralKit id yields nothing canonical, and the imported node offers none
    // either, which leaves an empty text.
    const GraphNode bare("system_old", NodeType::System, J(R"({"pkSystemId":"not an id"})"));
    const Json noPk =
        combineSystemNodes(GraphNode("s", NodeType::System, J(R"({"tambrelSystemId":"x"})")), bare,
                           false)
            .properties.json();
    EXPECT_EQ(noPk["pkSystemId"], "");
    // The imported "x" must not slip in: the application's system id comes from the active node or
    // not at all.
    EXPECT_FALSE(noPk.contains("tambrelSystemId"));
}

}  // namespace
}  // namespace tambrel::importing
