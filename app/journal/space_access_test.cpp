/*
 * Covers the access draft from its display rules to the saved node. The first three tests work on
 * plain values: which sections appear, how edits change the id lists, and which JSON comes out.
 * The fixture then adds an active system with a space of its own, a friend's space and a member,
 * so the save can be tried on a node it accepts and on ones it must refuse.
 */
#include "journal/space_access.h"

#include <gtest/gtest.h>

#include "history/history_test_support.h"
#include "journal/journal_queries.h"
#include "testing/run_task.h"

namespace tambrel::journal {
namespace {

using tambrel::testing::runTask;

TEST(SpaceAccessSections, FollowTheVisibilityAndWhatIsThere) {
    struct Case {
        SpaceVisibility visibility;
        bool knocks;    // a knock is waiting
        bool approved;  // a friend is approved
        SpaceAccessSections shown;
    };
    using V = SpaceVisibility;
    // The expected values are in the order buckets, invites, knocks, approved. The Local, Public
    // and Private rows have both a knock and an approval waiting, so what hides those sections is
    // the visibility and not missing data.
    const Case cases[] = {
        {V::Local, true, true, {false, false, false, false}},
        {V::Public, true, true, {true, true, false, false}},  // no knocks outside a hangout
        {V::Hangout, false, false, {true, true, false, false}},
        {V::Hangout, true, false, {true, true, true, false}},
        {V::Hangout, false, true, {true, true, false, true}},
        {V::Private, true, true, {false, true, false, false}},
    };
    for (const Case& c : cases) {
        SpaceAccessDraft draft;
        draft.visibility = c.visibility;
        if (c.knocks) draft.knockRequests["f1"] = 5;
        if (c.approved) draft.approvedFriendIds = {"f2"};
        EXPECT_EQ(accessSectionsFor(draft), c.shown) << nameOf(c.visibility) << c.knocks;
    }
}

TEST(SpaceAccessDraft, ApprovingMovesAKnockAndListsKeepTheirOrder) {
    Space space;
    space.visibility = SpaceVisibility::Hangout;
    // The repeated "b2" stands for a stored list with a duplicate, which the draft has to reduce
    // to its first occurrence.
    space.privacyBucketIds = {"b2", "b1", "b2"};
    space.knockRequests = {{"f1", 10}, {"f2", 20}};
    SpaceAccessDraft draft = SpaceAccessDraft::fromSpace(space);
    EXPECT_EQ(draft.bucketIds, (std::vector<std::string>{"b2", "b1"}));
    // Adding b0 gives b2, b1, b0; toggling b2 then takes it out and leaves b1, b0.
    draft.toggleBucket("b0");
    draft.toggleBucket("b2");
    EXPECT_EQ(draft.bucketIds, (std::vector<std::string>{"b1", "b0"}));
    draft.approveKnock("f1");
    // The second approval finds the id listed and the knock gone, so "f1" still appears once.
    draft.approveKnock("f1");
    // A dismissed knock goes away without an approval, which is why "f2" is missing from the
    // approved ids below.
    draft.dismissKnock("f2");
    EXPECT_EQ(draft.approvedFriendIds, std::vector<std::string>{"f1"});
    EXPECT_TRUE(draft.knockRequests.empty());
    draft.removeApproval("f1");
    EXPECT_TRUE(draft.approvedFriendIds.empty());
}

// Under Local the sheet shows none of these lists, yet they are written, so switching the
// visibility back later finds them again.
TEST(SpaceAccessProperties, LocalStillWritesEveryHiddenSection) {
    SpaceAccessDraft draft;
    draft.visibility = SpaceVisibility::Local;
    draft.bucketIds = {"friends"};
    draft.invitedFriendIds = {"f1"};
    draft.approvedFriendIds = {"f2"};
    draft.knockRequests = {{"f3", 7}};
    const Json props = spaceAccessProperties(Json{{"title", "Chat"}, {"kind", "chat"}}, draft);
    // Comparing the dumped text also fixes the order of the keys: the existing ones stay in front
    // and the new ones follow in the order they are set.
    EXPECT_EQ(props.dump(),
              R"({"title":"Chat","kind":"chat","visibility":"local","sharedWithFriends":false,)"
              R"("privacyBucketIds":["friends"],"invitedFriendIds":["f1"],)"
              R"("approvedFriendIds":["f2"],"knockRequests":{"f3":7}})");
    draft.visibility = SpaceVisibility::Hangout;
    EXPECT_TRUE(spaceAccessProperties(Json::object(), draft)["sharedWithFriends"].get<bool>());
}

class SaveSpaceAccess : public history::testing::HistoryFixture {
protected:
    // The store must be loaded and its address made active before a test asks for a scope, since
    // the save works on the scope's active store.
    void SetUp() override {
        HistoryFixture::SetUp();
        store = load(history::testing::address(0x21));
        registry().setActive(history::testing::address(0x21));
        store->upsertNode(graph::GraphNode("spc_own", graph::NodeType::Space,
                                           Json{{"kind", "chat"}, {"title", "Own"}}));
        // The owner id is what marks this space as a friend's; otherwise it is built like the
        // first one.
        store->upsertNode(
            graph::GraphNode("spc_friend", graph::NodeType::Space,
                             Json{{"kind", "chat"}, {"title", "Theirs"}, {"ownerFriendId", "f9"}}));
        // An existing node of the wrong type, used to show that finding the id is not enough.
        store->upsertNode(graph::GraphNode("m1", graph::NodeType::Member, Json{{"name", "M"}}));
    }
    systems::StoreRef store;
};

TEST_F(SaveSpaceAccess, WritesTheOwnSpaceAndRefusesEveryOtherCase) {
    SpaceAccessDraft draft;
    draft.visibility = SpaceVisibility::Private;
    draft.invitedFriendIds = {"f1"};
    runTask(saveSpaceAccess(notifier().scopeFor(), true, "spc_own", draft));
    // Reads the space back through the journal query, so the written properties are also shown to
    // parse into a Space.
    const auto own = spaceById(*store, "spc_own");
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->visibility, SpaceVisibility::Private);
    EXPECT_TRUE(own->sharedWithFriends);
    EXPECT_EQ(own->invitedFriendIds, std::vector<std::string>{"f1"});
    // The draft carries no title, so this shows that the save kept a property it does not manage.
    EXPECT_EQ(own->title, "Own");
    // Remembered so that the refusals below can be shown to add no save.
    const size_t saves = files.saves.size();
    EXPECT_GE(saves, 1u);

    struct Case {
        const char* id;
        bool editable;
    };
    // One row per ground for refusal: a system not editable here, a space with an owner, a node
    // that is not a space, and an id with no node. The draft is the one that was just accepted, so
    // the refusal cannot come from its contents.
    for (const Case c : {Case{"spc_own", false}, Case{"spc_friend", true}, Case{"m1", true},
                         Case{"spc_gone", true}}) {
        EXPECT_THROW(runTask(saveSpaceAccess(notifier().scopeFor(), c.editable, c.id, draft)),
                     SpaceAccessRefused)
            << c.id;
    }
    EXPECT_EQ(files.saves.size(), saves);
    // A refused write would have left a "visibility" key on the friend's node, which was created
    // without one.
    EXPECT_FALSE(store->nodeById("spc_friend")->properties.json().contains("visibility"));
    EXPECT_EQ(SpaceAccessRefused().reason(),
              QStringLiteral("Only the space owner can change entry permissions."));
}

}  // namespace
}  // namespace tambrel::journal
