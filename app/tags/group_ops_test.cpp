/*
 * Runs the group operations to completion and checks what they leave behind: the nodes and edges
 * in the store, the requests the fake behind `pk` recorded, and the undo labels. A test steers the
 * push through the fields of `pk` (backgroundSync, writeBack, token, failNext), which it sets
 * before the operation that should see them. Across the tests the local change is expected to
 * stand whether the push is sent, held back or refused. A refused create, update or member
 * overwrite also leaves a mark on the group so that it can be sent again.
 */
#include "tags/group_ops.h"

#include <gtest/gtest.h>

#include "tags/tags_test_support.h"

namespace tambrel::tags {
namespace {

using namespace testing;
using Ids = std::vector<std::string>;
using graph::testing::textProp;

class GroupOpsTest : public TagsFixture {
protected:
    // Writes the node straight into storeA, past the operations, so the undo labels and requests a
    // test counts come from the operation it exercises. The id is "g" on every call, so a second
    // call in one test would write the same node again.
    std::string makeGroup(std::string_view props) {
        storeA->upsertNode(node("g", NodeType::Group, props));
        return "g";
    }
    std::vector<std::string> membersOf(const std::string& id) {
        return groupMemberIds(*storeA, id);
    }
};

TEST_F(GroupOpsTest, CreateWithNoFieldsWritesTheDefaultsAndAFreshTambrelId) {
    // Without write-back no answer can fill pkId and pkUuid, so the loop below sees their empty
    // defaults.
    pk.writeBack = false;
    const CreatedGroup made = runTask(groups().createGroup(Json::object()));
    ASSERT_TRUE(made.id);
    EXPECT_TRUE(made.id->starts_with("group_"));
    // The 6 characters of "group_" and 36 generated ones; tambrelId below has those 36 without a
    // prefix.
    EXPECT_EQ(made.id->size(), 6u + 36u);
    const Json& p = storeA->nodeById(*made.id)->properties.json();
    EXPECT_EQ(p["name"], "New Group");
    for (const char* key : {"displayName", "desc", "color", "icon", "bannerUrl", "pkId", "pkUuid"})
        EXPECT_EQ(p[key], "") << key;
    // The one default that is an object and not an empty text, hence checked outside the loop.
    EXPECT_EQ(p["pkPrivacy"], Json::object());
    EXPECT_EQ(textProp(*storeA->nodeById(*made.id), "tambrelId").size(), 36u);
    EXPECT_EQ(made.push.status, PkPushStatus::NotSent);
    EXPECT_EQ(undoLabels(), Ids{"create group"});
}

// One row of the push rules: pushFlag is the second argument of createGroup, the next three set up
// `pk`, and `sent` tells whether exactly one request or none is expected.
struct CreatePushCase {
    // Becomes the suffix of the test's name, so it must be unique in the list and hold only
    // characters GoogleTest allows there, such as letters and digits.
    const char* name;
    const char* fields;
    bool pushFlag, backgroundSync, writeBack, token;
    bool sent;
};

class CreatePushTest : public GroupOpsTest, public ::testing::WithParamInterface<CreatePushCase> {};

// A create is sent when the flag or background sync asks for it, write-back is on, a token is
// there and the fields carry no pkId yet. The last condition keeps a group that is already linked
// from being created a second time.
TEST_P(CreatePushTest, PushesOnlyWhenEveryRuleHolds) {
    const CreatePushCase& c = GetParam();
    pk.backgroundSync = c.backgroundSync;
    pk.writeBack = c.writeBack;
    // The fixture starts with a token, so only the rows without one have to change it.
    if (!c.token) pk.token.reset();
    const CreatedGroup made = runTask(groups().createGroup(J(c.fields), c.pushFlag));
    const auto group = storeA->nodeById(*made.id);
    EXPECT_EQ(pk.requests.size(), c.sent ? 1u : 0u);
    if (c.sent) {
        EXPECT_EQ(textProp(*group, "pkId"), "abcde");  // compact form of "Abc-De"
        EXPECT_EQ(textProp(*group, "pkUuid"), "uuid-1");
        EXPECT_EQ(pk.echoNotes, Ids{"uuid-1"});
        EXPECT_EQ(made.push.status, PkPushStatus::Pushed);
    } else {
        EXPECT_EQ(made.push.status, PkPushStatus::NotSent);
    }
}

// The first two rows turn on one trigger each, which shows that either is enough. Each later row
// breaks a single condition and keeps the others true, so a failing row points at the rule that no
// longer holds.
INSTANTIATE_TEST_SUITE_P(
    Rules, CreatePushTest,
    ::testing::Values(
        CreatePushCase{"FlagWriteBackToken", "{}", true, false, true, true, true},
        CreatePushCase{"BackgroundSyncInsteadOfFlag", "{}", false, true, true, true, true},
        CreatePushCase{"NeitherFlagNorBackgroundSync", "{}", false, false, true, true, false},
        CreatePushCase{"WriteBackOff", "{}", true, true, false, true, false},
        CreatePushCase{"NoToken", "{}", true, true, true, false, false},
        CreatePushCase{"AlreadyOnPluralKit", R"({"pkId":"zzzzz"})", true, true, true, true, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The name is kept as typed in the store, but it trims to nothing, so the body mapping leaves it
// out and the create has to supply "New Group" itself.
TEST_F(GroupOpsTest, ABlankNameStaysHereAndPluralKitGetsNewGroup) {
    const CreatedGroup made = runTask(groups().createGroup(
        J(R"({"name":"   ","color":"#ff0000","pkPrivacy":{"visibility":"private","x":1}})"), true));
    EXPECT_EQ(textProp(*storeA->nodeById(*made.id), "name"), "   ");
    ASSERT_EQ(pk.requests.size(), 1u);
    // The empty texts come from the defaults the create filled in for fields the caller left out.
    // The color loses its "#", and the privacy entry "x" is dropped because its value is a number.
    EXPECT_EQ(pk.requests[0].body,
              J(R"({"display_name":"","description":"","icon":"","banner":"","color":"ff0000",)"
                R"("privacy":{"visibility":"private"},"name":"New Group"})"));
}

TEST_F(GroupOpsTest, AFailedCreateIsReportedLoggedAndMarkedForRetry) {
    pk.failNext = true;
    const CreatedGroup made = runTask(groups().createGroup(J(R"({"name":"G"})"), true));
    ASSERT_TRUE(made.id);
    const auto group = storeA->nodeById(*made.id);
    EXPECT_EQ(textProp(*group, "pkId"), "");
    // The mark is a plain property of the group's own node, so it is stored together with the
    // group.
    EXPECT_EQ(group->properties.json()[std::string(kPushPendingKey)], true);
    EXPECT_EQ(made.push.status, PkPushStatus::Failed);
    // The tail after "accept it: " is the reason of the request error: the status, then the
    // message PluralKit gave.
    EXPECT_EQ(
        pkPushNotice(made.push),
        "Saved here; PluralKit didn't accept it: PluralKit answered 500: down for maintenance");
}

TEST_F(GroupOpsTest, UpdatesSendTheChangedFieldsOnlyUnderBackgroundSync) {
    // "extra" is no field the requests carry; it is there to show that an update merges into the
    // properties and does not replace them.
    makeGroup(R"({"name":"G","pkId":"abcde","pkUuid":"u9","extra":"kept"})");
    runTask(groups().updateGroup("g", J(R"({"desc":"new"})")));
    EXPECT_TRUE(pk.requests.empty());  // background sync off: local only

    pk.backgroundSync = true;
    // An empty name is left out of the body and "local" has no PluralKit name, so the body is
    // empty and no request is made even with background sync on.
    runTask(groups().updateGroup("g", J(R"({"name":"","local":"x"})")));  // nothing PK carries
    EXPECT_TRUE(pk.requests.empty());
    const PkPushResult pushed = runTask(groups().updateGroup("g", J(R"({"displayName":"D"})")));
    EXPECT_EQ(pushed.status, PkPushStatus::Pushed);
    ASSERT_EQ(pk.requests.size(), 1u);
    // The group is addressed by its pkId, not by "g", and the body holds this call's field alone:
    // the "desc" changed while background sync was off is not added to it.
    EXPECT_EQ(pk.requests[0], (PkRequest{"update", "abcde", J(R"({"display_name":"D"})")}));
    EXPECT_EQ(textProp(*storeA->nodeById("g"), "extra"), "kept");
    EXPECT_EQ(textProp(*storeA->nodeById("g"), "desc"), "new");
    // One undo entry for each update, including the two that sent nothing.
    EXPECT_EQ(undoLabels(), (Ids{"update group", "update group", "update group"}));

    pk.failNext = true;
    EXPECT_EQ(runTask(groups().updateGroup("g", J(R"({"icon":"i"})"))).status,
              PkPushStatus::Failed);
    EXPECT_EQ(storeA->nodeById("g")->properties.json()[std::string(kPushPendingKey)], true);
    EXPECT_EQ(textProp(*storeA->nodeById("g"), "icon"), "i");
}

// The refused request must not bring the group back: the node and its membership edge are gone,
// the member node stays, and the failure shows only in the returned status.
TEST_F(GroupOpsTest, DeleteEndsMembershipsKeepsMembersAndSurvivesAFailedPush) {
    member("m");
    makeGroup(R"({"name":"G","pkId":"abcde"})");
    // A membership edge runs from the member to the group.
    storeA->upsertEdge(edge("edge_ig_m_g", "m", "g", EdgeType::InGroup));
    pk.backgroundSync = true;
    pk.failNext = true;
    const PkPushResult pushed = runTask(groups().deleteGroup("g"));
    EXPECT_EQ(pushed.status, PkPushStatus::Failed);
    // The request still names the group by its pkId although the node no longer exists afterwards;
    // a delete has no body, hence the null Json.
    EXPECT_EQ(pk.requests, (std::vector<PkRequest>{{"delete", "abcde", Json()}}));
    EXPECT_FALSE(storeA->nodeById("g"));
    EXPECT_TRUE(storeA->nodeById("m"));
    EXPECT_TRUE(edgeIds(EdgeType::InGroup).empty());
    EXPECT_EQ(undoLabels(), Ids{"delete group"});
    runTask(groups().deleteGroup("g"));  // gone: nothing, no entry
    EXPECT_EQ(undoLabels(), Ids{"delete group"});
}

TEST_F(GroupOpsTest, SetMembersWritesTheDifferenceAndKeepsOddEdgesOfWantedMembers) {
    for (const char* id : {"m1", "m2", "m3"}) member(id, R"({"name":"x","pkId":"p"})");
    makeGroup(R"({"name":"G","pkId":"abcde"})");
    storeA->upsertEdge(edge("imported_m1", "m1", "g", EdgeType::InGroup));
    storeA->upsertEdge(edge("imported_m2", "m2", "g", EdgeType::InGroup));

    // From {m1, m2} to {m1, m3, m1}: m1 keeps its edge under the imported id, the edge of m2 is
    // removed, and m3 gets a new edge named after both ends. The repeated m1 counts once.
    runTask(groups().setGroupMembers("g", {"m1", "m3", "m1"}));
    EXPECT_EQ(edgeIds(EdgeType::InGroup), (Ids{"imported_m1", "edge_ig_m3_g"}));
    EXPECT_EQ(membersOf("g"), (Ids{"m1", "m3"}));
    ASSERT_EQ(pk.requests.size(), 1u);
    // One entry for each wanted member: m1 and m3 share the pkId "p", so it appears twice. The
    // request goes out although background sync is off, unlike that of an update.
    EXPECT_EQ(pk.requests[0], (PkRequest{"members", "abcde", J(R"(["p","p"])")}));

    // An unchanged version proves that the store was not written at all; the overwrite is still
    // sent and the undo entry still added.
    const uint64_t before = storeA->version();
    runTask(groups().setGroupMembers("g", {"m1", "m3"}));  // the same set: no edge written
    EXPECT_EQ(storeA->version(), before);
    EXPECT_EQ(pk.requests.size(), 2u);
    EXPECT_EQ(undoLabels(), (Ids{"set group members", "set group members"}));

    runTask(groups().setGroupMembers("g", {}));
    EXPECT_TRUE(membersOf("g").empty());
    // An empty set is sent as an empty array, so the group is emptied on PluralKit too.
    EXPECT_EQ(pk.requests.back(), (PkRequest{"members", "abcde", Json::array()}));
}

// The request replaces the whole member list, so one member without a pkId holds all of it back
// and no partial list is sent. The status is Skipped, which has a notice giving the number of such
// members.
TEST_F(GroupOpsTest, AnUnlinkedMemberHoldsTheOverwriteBack) {
    member("linked", R"({"name":"x","pkId":"aaaaa"})");
    member("local", R"({"name":"y"})");
    makeGroup(R"({"name":"G","pkId":"abcde"})");
    const PkPushResult pushed = runTask(groups().setGroupMembers("g", {"linked", "local"}));
    EXPECT_EQ(pushed.status, PkPushStatus::Skipped);
    EXPECT_EQ(pkPushNotice(pushed),
              "Saved here; not sent to PluralKit: 1 member isn't on PluralKit yet");
    EXPECT_TRUE(pk.requests.empty());
    EXPECT_EQ(membersOf("g"), (Ids{"linked", "local"}));  // the local change stands
}

// The member is linked, so the overwrite is really attempted, and the mark lands on the group, not
// on the member.
TEST_F(GroupOpsTest, AFailedOverwriteLeavesTheRetryMark) {
    member("m", R"({"name":"x","pkId":"aaaaa"})");
    makeGroup(R"({"name":"G","pkId":"abcde"})");
    pk.failNext = true;
    EXPECT_EQ(runTask(groups().setGroupMembers("g", {"m"})).status, PkPushStatus::Failed);
    EXPECT_EQ(storeA->nodeById("g")->properties.json()[std::string(kPushPendingKey)], true);
    EXPECT_EQ(membersOf("g"), Ids{"m"});
    EXPECT_EQ(undoLabels(), Ids{"set group members"});
}

TEST_F(GroupOpsTest, OperationsAimedAtAnotherSystemLeaveTheActiveOneAlone) {
    pk.writeBack = false;
    // The operations are bound to the scope of system b while a stays the active one; both the new
    // node and every recorded save must belong to b.
    const CreatedGroup made =
        runTask(groups(notifier().scopeFor(b)).createGroup(J(R"({"name":"B"})")));
    EXPECT_TRUE(storeB->nodeById(*made.id));
    EXPECT_FALSE(storeA->nodeById(*made.id));
    for (const auto& save : files.saves) EXPECT_EQ(save.address, b);
}

TEST_F(GroupOpsTest, NothingHappensWithoutAStoreOrForANodeOfAnotherKind) {
    member("m");
    EXPECT_EQ(runTask(groups().updateGroup("m", J(R"({"name":"x"})"))).status,
              PkPushStatus::NotSent);
    runTask(groups().setGroupMembers("m", {"m"}));
    EXPECT_EQ(textProp(*storeA->nodeById("m"), "name"), "x");
    // With no active system there is no store to write to, so the create returns no id. The empty
    // undo list below covers the two calls on the member node as well.
    registry().setActive(std::nullopt);
    EXPECT_FALSE(runTask(groups().createGroup(Json::object())).id);
    EXPECT_TRUE(undoLabels().empty());
}

TEST_F(GroupOpsTest, TheMemberIdsProviderFollowsTheViewedStore) {
    member("m");
    makeGroup(R"({"name":"G"})");
    // Read once before the change, so that the later read has to show an updated value and not a
    // first one.
    EXPECT_TRUE(runTask(container->future(groupMemberIdsProvider("g"))).empty());
    runTask(groups().setGroupMembers("g", {"m"}, false));
    // Pending archive work is awaited and the notifier flushed before the second read, so that the
    // new edge has reached the provider.
    runTask(stack()->archiveSettled());
    notifier().flushNow();
    EXPECT_EQ(runTask(container->future(groupMemberIdsProvider("g"))), Ids{"m"});
}

TEST_F(GroupOpsTest, UndoOfADeleteBringsTheGroupAndItsMembershipsBack) {
    member("m");
    makeGroup(R"({"name":"G"})");
    storeA->upsertEdge(edge("edge_ig_m_g", "m", "g", EdgeType::InGroup));
    runTask(groups().deleteGroup("g"));
    (void)runTask(stack()->undo());
    // Asks the registry for the store again, so the check looks at what system a holds after the
    // undo and not at a reference taken before it.
    const StoreRef now = registry().storeFor(a);
    ASSERT_TRUE(now->nodeById("g"));
    EXPECT_EQ(groupMemberIds(*now, "g"), Ids{"m"});
}

// The push flag is true here and the create still sends nothing: the flag asks for a push but
// cannot stand in for a token.
TEST_F(GroupOpsTest, WithoutALinkTheNotifiersOperationsPushNothing) {
    // The member service's callbacks hold no token until the PluralKit integration fills them.
    const CreatedGroup made = runTask(groupOpsFor(notifier()).createGroup(Json::object(), true));
    ASSERT_TRUE(made.id);
    EXPECT_EQ(made.push.status, PkPushStatus::NotSent);
    EXPECT_EQ(textProp(*storeA->nodeById(*made.id), "pkId"), "");
}

}  // namespace
}  // namespace tambrel::tags
