/*
 * Exercises the carry-over steps one at a time on small hand-built stores, then a plan of two
 * steps, and checks what lands in the new store. In most tests an old store and a fresh store are
 * filled, one step captures the first and is applied to the second through carry(), and the fresh
 * store is queried. Parameterised suites cover the rules that depend on a choice: remap or none,
 * selected or not, present in the import or absent. The system node test calls a plain function
 * instead, and the plan test at the end checks the order of steps with a recorded call list.
 */
#include "fronts/carry_over.h"

#include <gtest/gtest.h>

#include "graph/graph_test_util.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::fronts {
namespace {

using graph::EdgeType;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::runTask;

StoreRef newStore() { return std::make_shared<InMemoryGraphStore>(); }

// Goes through the awaitable interface, so an in-place step is tested through the capture and
// apply that forward to captureNow and applyNow. Both stores are complete before the call; nothing
// changes the old store between the two halves. By default there is no remap at all, which several
// steps treat differently from a remap that is present.
void carry(LocalDataCarryOver& step, const StoreRef& from, const StoreRef& to,
           std::optional<IdRemap> remap = std::nullopt, CarryOverSelection selection = {}) {
    runTask(step.capture(from));
    runTask(step.apply(to, std::move(remap), std::move(selection)));
}

// Gives an empty Json when the store returns no node, so a record that was not carried shows up as
// a failed comparison and not as access to an empty optional.
Json propsOf(const StoreRef& s, const std::string& id) {
    auto n = s->nodeById(id);
    return n ? n->properties.json() : Json();
}

struct DeletionCase {
    const char* name;
    bool importBringsItBack;
    bool liveAfter;
};

class DeletedRecords : public ::testing::TestWithParam<DeletionCase> {};

// The rule is applied to each record by its own id. In the second case the import holds m1, so m1
// stays live, but it does not hold e1, so the edge's tombstone is still put in.
TEST_P(DeletedRecords, StayDeletedUnlessTheImportBringsThemBack) {
    auto old = newStore();
    old->upsertNode(node("m1", NodeType::Member, R"({"name":"a"})"));
    old->upsertEdge(edge("e1", "s", "m1", EdgeType::HasMember));
    // Deletes the node only. The tombstone expected on e1 follows from deleting its end m1, since
    // nothing here deletes the edge directly.
    old->deleteNode("m1");
    auto fresh = newStore();
    if (GetParam().importBringsItBack) fresh->upsertNode(node("m1", NodeType::Member));
    DeletedRecordsCarryOver step;
    carry(step, old, fresh);
    EXPECT_EQ(fresh->nodeById("m1").has_value(), GetParam().liveAfter) << GetParam().name;
    ASSERT_TRUE(fresh->findEdge("e1"));
    EXPECT_TRUE(fresh->findEdge("e1")->isTombstoned());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeletedRecords,
                         ::testing::Values(DeletionCase{"absent from the import", false, false},
                                           DeletionCase{"present in the import", true, true}),
                         tambrel::testing::ByCaseName());

// Covers both halves of the step: which nodes are put in, and which edges follow them. The nodes
// "gone" and "tag" mark the limits, as neither a deleted record nor a kind owned by another step
// may be written, not even as a tombstone.
TEST(LocalOnlyRecords, KindsNoOtherStepCarriesSurviveTheImport) {
    auto old = newStore();
    old->upsertNode(node("m_old", NodeType::Member));
    old->upsertNode(node("side", NodeType::SideSystem, R"({"name":"Side"})"));
    old->upsertNode(node("bucket", NodeType::PrivacyBucket, R"({"name":"Close"})"));
    old->upsertNode(node("fa", NodeType::FieldAtom, R"({"field":"name"})"));
    old->upsertNode(node("ea", NodeType::EdgeAtom));
    old->upsertNode(node("gone", NodeType::SideSystem));
    old->deleteNode("gone");
    old->upsertNode(node("tag", NodeType::Tag));  // the tag steps' business
    // The remap turns the end m_old into m_new, so the edge id becomes "c_moved" + "_" + "m_new"
    // and nothing is left under the old id.
    old->upsertEdge(edge("c_moved", "side", "m_old", EdgeType::Contains));
    // m_kept has no node in the old store and no entry in the remap. The edge is carried all the
    // same, because its ends are looked up in the new store, and it keeps its id because neither
    // end moved.
    old->upsertEdge(edge("c_kept", "side", "m_kept", EdgeType::Contains));
    // No store holds m_nowhere, so this edge would point at nothing and is dropped, although its
    // other end "side" is carried.
    old->upsertEdge(edge("c_dangling", "side", "m_nowhere", EdgeType::Contains));

    auto fresh = newStore();
    fresh->upsertNode(node("m_new", NodeType::Member));
    fresh->upsertNode(node("m_kept", NodeType::Member));
    fresh->upsertNode(node("bucket", NodeType::PrivacyBucket, R"({"name":"Imported"})"));
    LocalOnlyRecordsCarryOver step;
    carry(step, old, fresh, IdRemap{{"m_old", "m_new"}});

    EXPECT_EQ(propsOf(fresh, "side").value("name", ""), "Side");
    EXPECT_EQ(propsOf(fresh, "bucket").value("name", ""), "Imported");  // the import's own wins
    EXPECT_TRUE(fresh->nodeById("fa"));
    EXPECT_TRUE(fresh->nodeById("ea"));
    EXPECT_FALSE(fresh->findNode("gone"));  // a deletion is the tombstone step's
    EXPECT_FALSE(fresh->findNode("tag"));
    ASSERT_TRUE(fresh->findEdge("c_kept"));
    ASSERT_TRUE(fresh->findEdge("c_moved_m_new"));  // follows the member to its new id
    EXPECT_EQ(fresh->findEdge("c_moved_m_new")->to, "m_new");
    EXPECT_FALSE(fresh->findEdge("c_moved"));
    EXPECT_FALSE(fresh->findEdge("c_dangling"));
}

// TagCarryOver is only the suite name here. The step under test is TagTreeCarryOver, whereas the
// alias of that name in the header stands for TagAssignmentsCarryOver. The fresh store holds the
// member but no tags, so both tags and both edges must come from the step, with no id translated.
TEST(TagCarryOver, TheTagTreeSurvivesAReimportThatKeepsMemberIds) {
    auto old = newStore();
    old->upsertNode(node("m", NodeType::Member));
    old->upsertNode(node("t0", NodeType::Tag));
    old->upsertNode(node("t1", NodeType::Tag, R"({"parentId":"t0"})"));
    old->upsertEdge(edge("c", "t1", "t0", EdgeType::ChildOf));
    old->upsertEdge(edge("tw", "m", "t1", EdgeType::TaggedWith));
    auto fresh = newStore();
    fresh->upsertNode(node("m", NodeType::Member));
    TagTreeCarryOver step;
    carry(step, old, fresh);
    EXPECT_TRUE(fresh->nodeById("t1"));
    EXPECT_EQ(fresh->liveEdgesFrom("m", EdgeType::TaggedWith).size(), 1u);
    EXPECT_EQ(fresh->liveEdgesFrom("t1", EdgeType::ChildOf).size(), 1u);
}

struct AssignmentCase {
    const char* name;
    const char* tag;
    bool memberSelected;
    bool carried;
};

class TagAssignments : public ::testing::TestWithParam<AssignmentCase> {};

// The member is matched by the remap in every case, so the outcome turns on the kind of tag and on
// the selection. A tag that is not carried must leave neither its node nor its assignment behind.
TEST_P(TagAssignments, FollowTheMemberToItsNewId) {
    const AssignmentCase& c = GetParam();
    auto old = newStore();
    old->upsertNode(node("m", NodeType::Member));
    old->upsertNode(node("t0", NodeType::Tag));
    // The parent t0 is a user's own tag, so it is expected even in the case where its
    // import-generated child is left out.
    old->upsertNode(node(c.tag, NodeType::Tag, R"({"parentId":"t0"})"));
    old->upsertEdge(edge("tw", "m", c.tag, EdgeType::TaggedWith));
    auto fresh = newStore();
    fresh->upsertNode(node("m2", NodeType::Member));
    TagAssignmentsCarryOver step;
    CarryOverSelection selection;
    if (c.memberSelected) selection.selectedMemberIds = {"m"};
    carry(step, old, fresh, IdRemap{{"m", "m2"}}, selection);
    // A carried assignment gets an id built from its new ends and does not keep "tw": member m2
    // and tag t1 give "taggedWith_m2_t1".
    const std::string edgeId = std::string("taggedWith_m2_") + c.tag;
    EXPECT_EQ(fresh->findEdge(edgeId) != nullptr, c.carried) << c.name;
    EXPECT_EQ(fresh->nodeById(c.tag).has_value(), c.carried) << c.name;
    EXPECT_TRUE(fresh->nodeById("t0"));  // the user's own tag always comes along
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TagAssignments,
    ::testing::Values(AssignmentCase{"own tag of a matched member", "t1", false, true},
                      AssignmentCase{"import tag of a matched member", "tag_group_x", false, false},
                      AssignmentCase{"import tag of a selected member", "tag_group_x", true, true}),
    tambrel::testing::ByCaseName());

// A member ends with one live primary tag. The new store already has p9 from m2 to t9; the carried
// edge from m to t1 becomes "primaryTag_m2_t1" and p9 must no longer be live. No selection is
// needed, because t1 is not import-generated.
TEST(TagAssignments, ACarriedPrimaryTagReplacesTheNewOne) {
    auto old = newStore();
    old->upsertNode(node("m", NodeType::Member));
    old->upsertNode(node("t1", NodeType::Tag));
    old->upsertEdge(edge("p", "m", "t1", EdgeType::PrimaryTag));
    auto fresh = newStore();
    fresh->upsertNode(node("m2", NodeType::Member));
    fresh->upsertNode(node("t9", NodeType::Tag));
    fresh->upsertEdge(edge("p9", "m2", "t9", EdgeType::PrimaryTag));
    TagAssignmentsCarryOver step;
    carry(step, old, fresh, IdRemap{{"m", "m2"}});
    auto primaries = fresh->liveEdgesFrom("m2", EdgeType::PrimaryTag);
    ASSERT_EQ(primaries.size(), 1u);
    EXPECT_EQ(primaries[0].id, "primaryTag_m2_t1");
}

struct FieldCase {
    const char* name;
    bool withRemap;
    const char* expected;
};

class CustomFieldValues : public ::testing::TestWithParam<FieldCase> {};

// Key "a" is in both stores and shows which side wins; key "b" is only in the old one and must
// arrive either way. Without a remap the result is a=old, b=old; with one it is a=new, b=old.
TEST_P(CustomFieldValues, ReplaceOrFillTheNewMembersValues) {
    auto old = newStore();
    old->upsertNode(node("m", NodeType::Member, R"({"customFields":{"a":"old","b":"old"}})"));
    auto fresh = newStore();
    fresh->upsertNode(node("m", NodeType::Member, R"({"customFields":{"a":"new"}})"));
    CustomFieldValuesCarryOver step;
    std::optional<IdRemap> remap;
    // Maps the id to itself on purpose: the presence of a remap switches the precedence, not a
    // changed id.
    if (GetParam().withRemap) remap = IdRemap{{"m", "m"}};
    carry(step, old, fresh, remap);
    EXPECT_EQ(propsOf(fresh, "m")["customFields"], J(GetParam().expected)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CustomFieldValues,
    ::testing::Values(FieldCase{"no remap: recorded map wins", false, R"({"a":"old","b":"old"})"},
                      FieldCase{"remap: new values win", true, R"({"a":"new","b":"old"})"}),
    tambrel::testing::ByCaseName());

struct DefinitionCase {
    CustomFieldDefinitionRestore mode;
    const char* expectedName;
};

class CustomFieldDefinitions : public ::testing::TestWithParam<DefinitionCase> {};

// The id "cf" is in both stores, so the mode decides whose name stays. "cf2" is only in the old
// store and has to be carried in both modes.
TEST_P(CustomFieldDefinitions, FillMissingOrOverwrite) {
    auto old = newStore();
    old->upsertNode(node("cf", NodeType::CustomField, R"({"name":"local"})"));
    old->upsertNode(node("cf2", NodeType::CustomField, R"({"name":"only local"})"));
    auto fresh = newStore();
    fresh->upsertNode(node("cf", NodeType::CustomField, R"({"name":"imported"})"));
    CustomFieldDefinitionsCarryOver step(GetParam().mode);
    carry(step, old, fresh);
    EXPECT_EQ(propsOf(fresh, "cf")["name"], GetParam().expectedName);
    EXPECT_TRUE(fresh->nodeById("cf2"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CustomFieldDefinitions,
    ::testing::Values(DefinitionCase{CustomFieldDefinitionRestore::FillMissing, "imported"},
                      DefinitionCase{CustomFieldDefinitionRestore::Overwrite, "local"}),
    [](const auto& p) {
        // DefinitionCase has no name field, so the suffix is derived from the mode. GoogleTest
        // needs these suffixes to be unique within the suite and made of letters, digits and
        // underscores.
        return std::string(p.param.mode == CustomFieldDefinitionRestore::FillMissing ? "FillMissing"
                                                                                     : "Overwrite");
    });

struct LineageCase {
    const char* name;
    bool fusionInNewStore;
    bool carried;
};

class LineageEdges : public ::testing::TestWithParam<LineageCase> {};

// The edge id contains both member ids, so it is rebuilt from the translated ends: f and a become
// f2 and a2, giving "edge_fusedFrom_f2_a2". The old id must not appear in either case.
TEST_P(LineageEdges, AreRemappedOntoTheNewIdsOrSkipped) {
    auto old = newStore();
    old->upsertNode(node("f", NodeType::Member));
    old->upsertNode(node("a", NodeType::Member));
    old->upsertEdge(edge("edge_fusedFrom_f_a", "f", "a", EdgeType::FusedFrom));
    auto fresh = newStore();
    // The remap names f2 in both cases, but an entry there does not prove that the node exists.
    // Without f2 in the new store the edge is skipped.
    if (GetParam().fusionInNewStore) fresh->upsertNode(node("f2", NodeType::Member));
    fresh->upsertNode(node("a2", NodeType::Member));
    GroupsAndLineageCarryOver step;
    carry(step, old, fresh, IdRemap{{"f", "f2"}, {"a", "a2"}});
    EXPECT_EQ(fresh->findEdge("edge_fusedFrom_f2_a2") != nullptr, GetParam().carried)
        << GetParam().name;
    EXPECT_FALSE(fresh->findEdge("edge_fusedFrom_f_a"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LineageEdges,
                         ::testing::Values(LineageCase{"both ends exist", true, true},
                                           LineageCase{"an end is missing", false, false}),
                         tambrel::testing::ByCaseName());

// Member references inside the custom front's properties are translated too. From ["a",5,"b"], "a"
// becomes "a2", the number is dropped, and "b" stays as it is because the remap does not list it.
// The group edge "ig" gets its moved end appended and becomes "ig_a2".
TEST(GroupsAndLineage, CustomFrontMembersAreRemappedAndGroupEdgesRenamed) {
    auto old = newStore();
    old->upsertNode(
        node("cf", NodeType::CustomFront, R"({"memberIds":["a",5,"b"],"primaryMemberId":"a"})"));
    old->upsertNode(node("g", NodeType::Group));
    old->upsertNode(node("a", NodeType::Member));
    old->upsertEdge(edge("ig", "a", "g", EdgeType::InGroup));
    auto fresh = newStore();
    fresh->upsertNode(node("a2", NodeType::Member));
    GroupsAndLineageCarryOver step;
    carry(step, old, fresh, IdRemap{{"a", "a2"}});
    EXPECT_EQ(propsOf(fresh, "cf")["memberIds"], J(R"(["a2","b"])"));
    EXPECT_EQ(propsOf(fresh, "cf")["primaryMemberId"], "a2");
    EXPECT_TRUE(fresh->findEdge("ig_a2"));
}

struct MemberCase {
    const char* name;
    bool selected;
    bool written;
};

class MemberNodes : public ::testing::TestWithParam<MemberCase> {};

// With selectedOnly an empty selection means no members, not all of them. The member node and its
// system edge are written together or not at all. No node "sys" is ever added, so the edge is
// written from the id in the selection alone.
TEST_P(MemberNodes, SelectedOnlyWritesTheSelectionWithItsSystemEdge) {
    auto old = newStore();
    old->upsertNode(node("m", NodeType::Member, R"({"name":"x"})"));
    auto fresh = newStore();
    MemberNodesCarryOver step(true);
    CarryOverSelection selection;
    selection.systemNodeId = "sys";
    if (GetParam().selected) selection.selectedMemberIds = {"m"};
    carry(step, old, fresh, std::nullopt, selection);
    EXPECT_EQ(fresh->nodeById("m").has_value(), GetParam().written) << GetParam().name;
    EXPECT_EQ(fresh->findEdge("edge_sys_sys_m") != nullptr, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemberNodes,
                         ::testing::Values(MemberCase{"empty selection", false, false},
                                           MemberCase{"member selected", true, true}),
                         tambrel::testing::ByCaseName());

// Once a remap is given, only members listed in it are followed. The new store has a member "b"
// under the same id, yet its flag is not set, because "b" is not in the remap.
TEST(ArchivedFlags, FollowTheRemapAndSkipUnmatchedMembers) {
    auto old = newStore();
    old->upsertNode(node("a", NodeType::Member, R"({"archived":true})"));
    old->upsertNode(node("b", NodeType::Member, R"({"archived":true})"));
    auto fresh = newStore();
    fresh->upsertNode(node("a2", NodeType::Member));
    fresh->upsertNode(node("b", NodeType::Member));
    ArchivedFlagsCarryOver step;
    carry(step, old, fresh, IdRemap{{"a", "a2"}});
    EXPECT_EQ(propsOf(fresh, "a2")["archived"], true);
    EXPECT_FALSE(propsOf(fresh, "b").contains("archived"));
}

// Only the end of the edge "ab" is translated; its id stays, unlike the group and local-only
// steps, which rename a moved edge. "az" is dropped because z is neither in the remap nor in the
// new store.
TEST(JournalAndSpaces, ContentIsRemappedAndDanglingEdgesSkipped) {
    auto old = newStore();
    old->upsertNode(node("j", NodeType::JournalEntry, R"({"memberIds":["a"]})"));
    old->upsertNode(node("a", NodeType::Member));
    old->upsertNode(node("z", NodeType::Member));
    old->upsertEdge(edge("ab", "j", "a", EdgeType::AuthoredBy));
    old->upsertEdge(edge("az", "j", "z", EdgeType::AuthoredBy));
    auto fresh = newStore();
    fresh->upsertNode(node("a2", NodeType::Member));
    int remapped = 0;
    // Returns the node unchanged, so the new end of the edge must come from the step itself. The
    // count of one shows that the journal node passes through here and the two members do not.
    JournalAndSpacesCarryOver step([&](const GraphNode& n, const IdRemap&) {
        ++remapped;
        return n;
    });
    carry(step, old, fresh, IdRemap{{"a", "a2"}});
    EXPECT_EQ(remapped, 1);
    EXPECT_TRUE(fresh->nodeById("j"));
    auto edges = fresh->liveEdgesFrom("j");
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].id, "ab");
    EXPECT_EQ(edges[0].to, "a2");
}

// A null old store must leave each of these steps with nothing to write, even when a remap, here
// an empty one, is given.
TEST(CarryOver, WithoutAnOldStoreEveryStepAppliesNothing) {
    auto fresh = newStore();
    fresh->upsertNode(node("m", NodeType::Member));
    // Read after the setup write, so the comparison at the end covers only what the steps do.
    const uint64_t version = fresh->version();
    DeletedRecordsCarryOver a;
    TagAssignmentsCarryOver b;
    FrontEventCarryOver c(false);
    GroupsAndLineageCarryOver d;
    for (LocalDataCarryOver* step : std::initializer_list<LocalDataCarryOver*>{&a, &b, &c, &d}) {
        carry(*step, nullptr, fresh, IdRemap{});
    }
    EXPECT_EQ(fresh->version(), version);
}

// The result takes its id from the imported node and starts from the previous node's properties.
// The system id is made canonical in both modes, "ABCDE" to "abcde", while the username changes
// only when the imported profile is applied.
TEST(CarrySystemNode, AppliesTheProfileAndCanonicalisesTheSystemId) {
    const GraphNode previous = node("old", NodeType::System, R"({"username":"Local","note":"n"})");
    const GraphNode imported = node("new", NodeType::System,
                                    R"({"username":"Imported","desc":null,"pkSystemId":"ABCDE"})");
    // keepLocallyEditedFields stays empty, and calling an empty std::function throws. Both calls
    // pass false for preserveLocalEdits, so a test that asks for local edits has to set it first.
    PkFieldMerge merge;
    Json seen;
    merge.applyPkFields = [&](const Json& prev, const Json& values) {
        seen = values;
        Json out = prev;
        out["username"] = values["username"];
        return out;
    };
    const GraphNode plain = carrySystemNodeIntoImport(imported, previous, false, false, merge);
    EXPECT_EQ(plain.id, "new");
    EXPECT_EQ(plain.properties.json()["username"], "Local");
    EXPECT_EQ(plain.properties.json()["pkSystemId"], "abcde");
    const GraphNode withProfile = carrySystemNodeIntoImport(imported, previous, false, true, merge);
    EXPECT_EQ(withProfile.properties.json()["username"], "Imported");
    EXPECT_EQ(withProfile.properties.json()["note"], "n");
    // The imported null description reaches the merge rule as an empty string, so the rule sees a
    // value for that field and not null.
    EXPECT_EQ(seen["desc"], "");
}

}  // namespace
}  // namespace tambrel::fronts

namespace tambrel::fronts {
namespace {

// A plan with a step that waits (the avatar tracker calls out to the image cache) runs through
// its asynchronous form only; its steps capture before and restore after, in list order.
TEST(LocalDataCarryOverPlan, CapturesThenRestoresEachStepInOrder) {
    auto old = std::make_shared<InMemoryGraphStore>();
    old->upsertNode(graph::testing::node("m1", graph::NodeType::Member,
                                         R"({"archived":true,"avatarUrl":"https://a/1.png"})"));
    std::vector<std::string> calls;
    CarryOverSteps steps;
    // Comes before the tracker on purpose: the forget callback reads the archived flag from the
    // new store, which is true only if this step has already been applied.
    steps.push_back(std::make_unique<ArchivedFlagsCarryOver>());
    // The forget callback is a coroutine lambda. Its captures live in the closure and not in the
    // coroutine frame, so the step has to keep the callback until the task has finished.
    steps.push_back(std::make_unique<AvatarChangeTracker>(
        [&](const InMemoryGraphStore& s) {
            calls.push_back("collect");
            std::map<std::string, std::string> urls;
            for (const auto& m : s.nodesOfType(graph::NodeType::Member)) {
                // Each member passed in must have a text avatarUrl, as the result is dereferenced
                // directly. The fresh member has none, which works because only the old store is
                // collected from.
                urls[m.id] = std::string(*graph::textAt(m.properties.json(), "avatarUrl"));
            }
            return urls;
        },
        [&](std::map<std::string, std::string> recorded, StoreRef fresh,
            bool) -> QCoro::Task<void> {
            // The flags step before it has already run.
            calls.push_back(
                "forget " + recorded.at("m1") + " archived=" +
                graph::valueOrNull(fresh->nodeById("m1")->properties.json(), "archived").dump());
            co_return;
        },
        true));
    LocalDataCarryOverPlan plan =
        tambrel::testing::runTask(captureLocalDataCarryOver(old, std::move(steps)));
    // One step whose inPlace() gives null is enough to rule out the in-place form, although the
    // flags step supports it.
    EXPECT_FALSE(plan.runsInPlace());
    // Captured from the old store as it was.
    old->deleteNode("m1");

    auto fresh = std::make_shared<InMemoryGraphStore>();
    // Starts as false, so the true seen by the callback can only come from the restored flag.
    fresh->upsertNode(graph::testing::node("m1", graph::NodeType::Member, R"({"archived":false})"));
    tambrel::testing::runTask(plan.restoreInto(fresh, IdRemap{{"m1", "m1"}}));
    // One "collect" from the capture, then one "forget" from the restore. The URL is the one
    // recorded before m1 was deleted from the old store.
    EXPECT_EQ(calls, (std::vector<std::string>{"collect", "forget https://a/1.png archived=true"}));
}

}  // namespace
}  // namespace tambrel::fronts
