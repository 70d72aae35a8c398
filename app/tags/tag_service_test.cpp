/*
 * Drives the tag service against in-memory stores and checks the nodes, edges, undo labels and
 * outgoing group requests it leaves behind. The fixture supplies two systems, a and b, with storeA
 * as the default target, a clock that stands still and a recorder for pushes. Operations run to
 * completion through runTask before the checks. Some edges are written straight into the store
 * under foreign ids, to stand for imports and older data.
 */
#include "tags/tag_service.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "graph/tag_record.h"
#include "tags/tags_test_support.h"

namespace tambrel::tags {
namespace {

using namespace testing;
using Ids = std::vector<std::string>;

class TagServiceTest : public TagsFixture {
protected:
    // The node's user fields as JSON text (stamps and other reserved keys left out).
    std::string propsOf(const std::string& id, const StoreRef& store = nullptr) {
        Json props = Json::object();
        for (const auto& [key, value] :
             (store ? store : storeA)->nodeById(id)->properties.json().items()) {
            if (!key.starts_with("__")) props[key] = value;
        }
        // The comparison is on text, so the expected strings also pin down the sequence of the
        // keys.
        return toJsonText(props);
    }
};

TEST_F(TagServiceTest, CreateWritesTheNodeInItsOrderWithAnIdFromTheClock) {
    const auto first = runTask(tags().createTag({.label = "hosts"}));
    // The number is the fixture clock's reading in milliseconds. It does not advance between
    // calls, which is what makes the second creation below collide.
    ASSERT_EQ(first, "tag_1700000000000");
    EXPECT_EQ(propsOf(*first),
              R"({"label":"hosts","symbol":"","order":1})");  // nulls are stored as absent
    EXPECT_TRUE(edgeIds(EdgeType::ChildOf).empty());

    tag("t3", R"({"label":"x","order":3})");
    tag("t7", R"({"label":"y","order":7})");
    // Same millisecond: the next free number, not an overwrite of the first tag.
    const auto second = runTask(tags().createTag(
        {.color = "#CDA84C", .description = "", .label = "kid", .parentId = "t3", .symbol = "♠"}));
    ASSERT_EQ(second, "tag_1700000000001");
    // The order is 8 because the largest in the whole store is 7, although the parent t3 has 3.
    // The empty description leaves no key.
    EXPECT_EQ(propsOf(*second),
              R"({"label":"kid","color":"#CDA84C","symbol":"♠","parentId":"t3","order":8})");
    EXPECT_EQ(edgeIds(EdgeType::ChildOf), Ids{"edge_childof_tag_1700000000001_t3"});
    // Shows that the first tag was not overwritten.
    EXPECT_EQ(graph::testing::textProp(*storeA->nodeById(*first), "label"), "hosts");
    EXPECT_EQ(undoLabels(), (Ids{"create tag", "create tag"}));
}

TEST_F(TagServiceTest, UpdateWritesOnlyWhatChangesAndMovesTheParentEdge) {
    tag("p1", R"({"label":"P1"})");
    tag("p2", R"({"label":"P2"})");
    // importSource is a key the service does not know; it has to come through the updates
    // unchanged.
    tag("t", R"({"label":"T","parentId":"p1","importSource":"pluralkit","description":"d"})");
    // Has an id the service would not generate, so the move to p2 succeeds only if old edges are
    // found by type and child, not by id.
    storeA->upsertEdge(edge("old_childof", "t", "p1", EdgeType::ChildOf));

    // An unchanged version shows that the store was not altered, although the call still records
    // an undo step.
    const uint64_t before = storeA->version();
    runTask(tags().updateTag("t", {.parentId = "p1"}));  // the same parent: nothing to write
    EXPECT_EQ(storeA->version(), before);

    runTask(tags().updateTag("t", {.description = "", .parentId = "p2", .subsystem = true}));
    // The description set to the empty text became null and so is missing here.
    EXPECT_EQ(propsOf("t"),
              R"({"label":"T","parentId":"p2","importSource":"pluralkit","subsystem":true})");
    EXPECT_EQ(edgeIds(EdgeType::ChildOf), Ids{"edge_childof_t_p2"});

    runTask(tags().updateTag("t", {.clearParent = true}));
    EXPECT_FALSE(graph::tagRecordFromNode(*storeA->nodeById("t")).parentId);
    EXPECT_TRUE(edgeIds(EdgeType::ChildOf).empty());

    runTask(tags().updateTag("missing", {.label = "x"}));
    runTask(tags().updateTag("p1", {.clearParent = true}));  // a root: null again, no edge to drop
    // Five updates ran but four labels remain: the missing tag ends before any step, while the
    // update with the same parent is counted.
    EXPECT_EQ(undoLabels(), (Ids{"update tag", "update tag", "update tag", "update tag"}));
}

TEST_F(TagServiceTest, DeletingAParentLeavesItsChildrensParentIdButNotTheirEdges) {
    member("m");
    tag("p", R"({"label":"P"})");
    tag("c", R"({"label":"C","parentId":"p"})");
    // One edge of each type ends at p, so a deletion that handled just some types would leave the
    // store with live edges.
    storeA->upsertEdge(edge("e_c", "c", "p", EdgeType::ChildOf));
    storeA->upsertEdge(edge("e_t", "m", "p", EdgeType::TaggedWith));
    storeA->upsertEdge(edge("e_p", "m", "p", EdgeType::PrimaryTag));
    runTask(tags().deleteTag("p"));
    EXPECT_FALSE(storeA->nodeById("p"));
    EXPECT_TRUE(storeA->liveEdges().empty());
    // The child goes on naming a parent that no longer exists, which is how orphans come about.
    EXPECT_EQ(graph::testing::textProp(*storeA->nodeById("c"), "parentId"), "p");
    EXPECT_TRUE(storeA->nodeById("m"));
}

TEST_F(TagServiceTest, DeleteTagsCountsDistinctIdsWithThePluralAlways) {
    tag("a", R"({"label":"A"})");
    tag("b", R"({"label":"B"})");
    runTask(tags().deleteTags({}));
    // The empty call before this one leaves no label, and the repeated id counts once.
    runTask(tags().deleteTags({"a", "a"}));
    EXPECT_EQ(undoLabels(), Ids{"delete 1 tags"});
    EXPECT_FALSE(storeA->nodeById("a"));
    EXPECT_TRUE(storeA->nodeById("b"));
}

TEST_F(TagServiceTest, ReorderWritesPositionsAndSkippedIdsUseTheirPlace) {
    tag("x", R"({"label":"X","order":5})");
    tag("y", R"({"label":"Y","order":2})");
    tag("z", R"({"label":"Z","order":0})");
    runTask(tags().reorderTags({"z", "x", "no-such-tag", "y"}));
    EXPECT_EQ(graph::intAt(storeA->nodeById("z")->properties.json(), "order"), 0);
    EXPECT_EQ(graph::intAt(storeA->nodeById("x")->properties.json(), "order"), 1);
    // Position 2 belongs to the unknown id, so y gets 3 and the stored orders have a gap.
    EXPECT_EQ(graph::intAt(storeA->nodeById("y")->properties.json(), "order"), 3);
    EXPECT_EQ(undoLabels(), Ids{"reorder tags"});
}

TEST_F(TagServiceTest, AssigningSkipsMembersAlreadyTaggedAndCountsEveryIdGiven) {
    for (const char* id : {"m1", "m2", "m3"}) member(id);
    tag("t", R"({"label":"T"})");
    // The same relation under another id; m2 must be recognised as tagged through its ends and
    // type.
    storeA->upsertEdge(edge("imported_edge", "m2", "t", EdgeType::TaggedWith));
    runTask(tags().assignTagToMembers("t", {"m1", "m2", "m3"}));
    EXPECT_EQ(edgeIds(EdgeType::TaggedWith),
              (Ids{"imported_edge", "edge_tag_m1_t", "edge_tag_m3_t"}));
    runTask(tags().assignTag("m1", "t"));  // the same edge again: one edge
    // The tag an import gave, under the import's id: tagging again adds no second edge.
    runTask(tags().assignTag("m2", "t"));
    EXPECT_EQ(edgeIds(EdgeType::TaggedWith).size(), 3u);
    // The first label counts the three ids given, though two edges were written. The last two
    // steps added nothing and are recorded all the same.
    EXPECT_EQ(undoLabels(), (Ids{"assign tag to 3", "assign tag", "assign tag"}));
}

TEST_F(TagServiceTest, OnePrimaryPerMemberAndUnassignTakesItsPrimaryAlong) {
    member("m");
    for (const char* id : {"t1", "t2"}) tag(id, R"({"label":"T"})");
    runTask(tags().assignTag("m", "t1"));
    runTask(tags().setPrimaryTag("m", "t1"));
    runTask(tags().setPrimaryTag("m", "t2"));
    // The edge to t1 is gone: choosing t2 replaced it instead of adding to it.
    EXPECT_EQ(edgeIds(EdgeType::PrimaryTag), Ids{"edge_primary_tag_m_t2"});

    runTask(tags().setPrimaryTag("m", "t1"));
    // Written directly, because setPrimaryTag would have removed the primary mark on t1.
    // Unassigning t1 must then leave this one alone.
    storeA->upsertEdge(edge("other_primary", "m", "t2", EdgeType::PrimaryTag));
    runTask(tags().unassignTag("m", "t1"));
    EXPECT_TRUE(edgeIds(EdgeType::TaggedWith).empty());
    EXPECT_EQ(edgeIds(EdgeType::PrimaryTag), Ids{"other_primary"});
}

TEST_F(TagServiceTest, UndoTakesTheStepBack) {
    const auto id = runTask(tags().createTag({.label = "gone soon"}));
    ASSERT_TRUE(id && storeA->nodeById(*id));
    (void)runTask(stack()->undo());
    // Asks the registry again instead of using storeA, so the check reads the store that is
    // current after the undo.
    StoreRef now = registry().storeFor(a);
    EXPECT_FALSE(now->nodeById(*id));
}

TEST_F(TagServiceTest, AScopeBoundToAnotherSystemWritesThatSystemOnly) {
    // Both systems hold a tag with the same id, so a write to the wrong store would show in the
    // label instead of failing to find its node.
    tag("t", R"({"label":"A's"})", storeA);
    tag("t", R"({"label":"B's"})", storeB);
    member("m", R"({"name":"x"})", storeB);
    TagService viewing = tags().boundTo(notifier().scopeFor(b));
    runTask(viewing.updateTag("t", {.label = "renamed"}));
    runTask(viewing.assignTag("m", "t"));
    EXPECT_EQ(graph::testing::textProp(*storeB->nodeById("t"), "label"), "renamed");
    EXPECT_EQ(graph::testing::textProp(*storeA->nodeById("t"), "label"), "A's");
    EXPECT_EQ(edgeIds(EdgeType::TaggedWith, storeB), Ids{"edge_tag_m_t"});
    for (const auto& save : files.saves) EXPECT_EQ(save.address, b);
}

TEST_F(TagServiceTest, NoStoreMeansNoStep) {
    // With no active system the operations return before their step: no id, no group and no undo
    // label.
    registry().setActive(std::nullopt);
    EXPECT_FALSE(runTask(tags().createTag({.label = "x"})));
    runTask(tags().deleteTag("x"));
    EXPECT_FALSE(runTask(tags().ensureLinkedGroup("x")).id);
    EXPECT_TRUE(undoLabels().empty());
}

TEST_F(TagServiceTest, ALinkedGroupIsMadeFromTheDirectCarriersWhenTheOldOneIsGone) {
    // Archived, yet still expected among the group's members below.
    member("m1", R"({"name":"a","pkId":"aaaaa","archived":true})");
    member("m2", R"({"name":"b","pkId":"bbbbb"})");
    member("m3", R"({"name":"c","pkId":"ccccc"})");
    tag("t", R"({"label":"  Hosts ","color":"#112233","linkedGroupId":"group_dead"})");
    tag("kid", R"({"label":"Kid","parentId":"t"})");
    // Created and then deleted, so that the tag's link names a group that did exist but is no
    // longer live.
    storeA->upsertNode(node("group_dead", NodeType::Group, R"({"name":"old"})"));
    storeA->deleteNode("group_dead");
    storeA->upsertEdge(edge("e1", "m1", "t", EdgeType::TaggedWith));
    storeA->upsertEdge(edge("e2", "m2", "t", EdgeType::TaggedWith));
    storeA->upsertEdge(edge("e3", "m3", "kid", EdgeType::TaggedWith));

    const CreatedGroup made = runTask(tags().ensureLinkedGroup("t"));
    ASSERT_TRUE(made.id);
    EXPECT_EQ(made.push.status, PkPushStatus::Pushed);
    EXPECT_EQ(graph::testing::textProp(*storeA->nodeById("t"), "linkedGroupId"), *made.id);
    const auto group = storeA->nodeById(*made.id);
    // The blanks around the label are gone from the group's name.
    EXPECT_EQ(graph::testing::textProp(*group, "name"), "Hosts");
    EXPECT_EQ(graph::testing::textProp(*group, "pkId"), "abcde");
    ASSERT_EQ(pk.requests.size(), 2u);
    // The body is made from the whole new group: its empty texts go too.
    EXPECT_EQ(pk.requests[0].body, J(R"({"name":"Hosts","display_name":"","description":"",)"
                                     R"("icon":"","banner":"","color":"112233"})"));
    // The second request goes to the id the first one brought back, so creation has to finish
    // before the members are set. The member tagged just with the child tag is absent.
    EXPECT_EQ(pk.requests[1], (PkRequest{"members", "abcde", J(R"(["aaaaa","bbbbb"])")}));
    // Two entries, both from the group operations; writing the link on the tag adds none.
    EXPECT_EQ(undoLabels(), (Ids{"create group", "set group members"}));

    // Asked again: the live group is the answer and nothing is sent.
    EXPECT_EQ(runTask(tags().ensureLinkedGroup("t")).id, made.id);
    EXPECT_EQ(pk.requests.size(), 2u);
}

}  // namespace
}  // namespace tambrel::tags
