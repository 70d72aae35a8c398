/*
 * Checks the visibility rules and row builders on hand-built members, spaces, friends and
 * in-memory stores, without a controller or network. Two tests run tables of cases through the
 * yes-or-no rules; the others build rows and compare ids, order and JSON fields. The front and
 * profile tests start from graph nodes, so reading the store is covered along with the row.
 */
#include "sharing/friend_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"

namespace tambrel::sharing {
namespace {

using journal::Space;
using journal::SpaceVisibility;

// The bucket argument keeps two cases apart: nullopt means no stored list, so friendVisible
// decides, while an empty vector is a stored list that names nobody and wins over friendVisible.
graph::Member member(std::string id, std::optional<std::vector<std::string>> buckets,
                     bool friendVisible = false) {
    graph::Member m;
    m.id = std::move(id);
    m.name = m.id;
    m.privacyBucketIds = std::move(buckets);
    m.friendVisible = friendVisible;
    return m;
}

PrivacyAudience audience(std::string id) {
    PrivacyAudience a;
    a.id = std::move(id);
    a.name = a.id;
    return a;
}

// Included asks about one audience, shared asks whether the member is in some bucket at all. A
// member listed under close is therefore shared yet not included for friends, and a friend-visible
// member without a list counts for friends but not for close.
TEST(FriendRows, MembershipFollowsStoredBucketsThenFriendVisibility) {
    struct Case {
        const char* name;
        graph::Member member;
        const char* audienceId;
        bool included;
        bool shared;
    };
    // Both carry what would otherwise admit them to friends, a listed bucket for one and
    // friendVisible for the other, so a false result can come from the flag alone.
    graph::Member archived = member("a", std::vector<std::string>{"friends"});
    archived.archived = true;
    graph::Member templated = member("t", std::nullopt, true);
    templated.isTemplate = true;
    const std::vector<Case> cases = {
        {"listed", member("m", std::vector<std::string>{"close"}), "close", true, true},
        {"listed elsewhere", member("m", std::vector<std::string>{"close"}), "friends", false,
         true},
        {"friend-visible without a list", member("m", std::nullopt, true), "friends", true, true},
        {"friend-visible, other bucket", member("m", std::nullopt, true), "close", false, true},
        {"empty list overrides friend-visible", member("m", std::vector<std::string>{}, true),
         "friends", false, false},
        {"neither", member("m", std::nullopt, false), "friends", false, false},
        {"archived", archived, "friends", false, false},
        {"template", templated, "friends", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(audienceIncludesMember(audience(c.audienceId), c.member), c.included);
        EXPECT_EQ(isSharedMember(c.member), c.shared);
    }
}

// The asker is fixed for the whole table: friend f1 with subspace aa in the friends audience.
// Seeing and joining are judged apart, so a space can be unseen and still answer true to joining;
// callers that need both must ask both.
TEST(FriendRows, SpaceVisibilityAndJoining) {
    struct Case {
        const char* name;
        SpaceVisibility visibility;
        bool sharedWithFriends;
        std::vector<std::string> buckets;
        std::vector<std::string> invited;
        std::vector<std::string> approved;
        std::optional<std::string> owner;
        std::vector<std::string> participants;
        bool seen;
        bool joins;
    };
    // An invitation does not open the unshared local space, but it does open a private one and a
    // public one listed for another audience. An owner changes the rules: f1 sees its own unshared
    // local space, and with f2 as owner the listed audience is not enough, as aa must be among the
    // participants.
    const std::vector<Case> cases = {
        {"local, not shared", SpaceVisibility::Local, false, {"friends"}, {"f1"}, {}, {}, {},
         false, true},
        {"local, shared", SpaceVisibility::Local, true, {"friends"}, {}, {}, {}, {}, true, true},
        {"public, audience listed", SpaceVisibility::Public, false, {"friends"}, {}, {}, {}, {},
         true, true},
        {"public, audience not listed", SpaceVisibility::Public, false, {"close"}, {}, {}, {},
         {}, false, true},
        {"public, not listed but invited", SpaceVisibility::Public, false, {"close"}, {"f1"}, {},
         {}, {}, true, true},
        {"private, audience listed", SpaceVisibility::Private, false, {"friends"}, {}, {}, {},
         {}, false, true},
        {"private, invited", SpaceVisibility::Private, false, {"friends"}, {"f1"}, {}, {}, {},
         true, true},
        {"hangout, neither invited nor approved", SpaceVisibility::Hangout, false, {"friends"},
         {}, {}, {}, {}, true, false},
        {"hangout, approved", SpaceVisibility::Hangout, false, {"friends"}, {}, {"f1"}, {}, {},
         true, true},
        {"owned by this friend", SpaceVisibility::Local, false, {}, {}, {}, "f1", {}, true, true},
        {"owned by another, not a participant", SpaceVisibility::Public, false, {"friends"}, {},
         {}, "f2", {"bb"}, false, true},
        {"owned by another, a participant", SpaceVisibility::Public, false, {"friends"}, {}, {},
         "f2", {"aa"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Space space;
        space.id = "s";
        space.visibility = c.visibility;
        space.sharedWithFriends = c.sharedWithFriends;
        space.privacyBucketIds = c.buckets;
        space.invitedFriendIds = c.invited;
        space.approvedFriendIds = c.approved;
        space.ownerFriendId = c.owner;
        space.participantSubspaceHexes = c.participants;
        EXPECT_EQ(canFriendSeeSpace(space, "f1", "friends", "aa"), c.seen);
        EXPECT_EQ(canJoin(space, "f1"), c.joins);
    }
}

TEST(FriendRows, MemberRowsUseTheShownNameAndLeaveOutWhatIsNotShared) {
    // showOnlyDisplayName is off, so the plain name is used, trimmed from "  Ash  " to "Ash", and
    // the display name is ignored.
    graph::Member both = member("m1", std::nullopt, true);
    both.name = "  Ash  ";
    both.displayName = "Ashling";
    both.showOnlyDisplayName = false;
    graph::Member display = member("m2", std::nullopt, true);
    display.displayName = "Bee";
    display.showOnlyDisplayName = true;
    // Asks for a display name it does not have, so the trimmed plain name stands in; the profile
    // avatar wins over the plain one.
    graph::Member emptyDisplay = member("m3", std::nullopt, true);
    emptyDisplay.name = " Cy ";
    emptyDisplay.displayName = std::nullopt;
    emptyDisplay.showOnlyDisplayName = true;
    emptyDisplay.avatarUrl = "https://a/plain.png";
    emptyDisplay.profileAvatarUrl = "https://a/profile.png";
    // The top byte FF is dropped and the other three become lower-case hex: 0xFFABCDEF gives
    // #abcdef.
    emptyDisplay.color = 0xFFABCDEF;
    graph::Member hidden = member("m4", std::vector<std::string>{}, true);
    graph::Member archived = member("m5", std::nullopt, true);
    archived.archived = true;

    const std::vector<BucketRow> rows =
        buildMemberRows({both, display, emptyDisplay, hidden, archived}, audience("friends"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "m1");
    EXPECT_EQ(rows[0].data.at("name"), "Ash");
    EXPECT_EQ(rows[1].data.at("name"), "Bee");
    EXPECT_EQ(rows[2].data.at("name"), "Cy");
    EXPECT_EQ(rows[2].data.at("avatarUrl"), "https://a/profile.png");
    EXPECT_EQ(rows[2].data.at("accent"), "#abcdef");
    EXPECT_EQ(rows[2].data.at("archived"), false);
    // An unset optional field leaves its key out instead of writing null.
    EXPECT_FALSE(rows[0].data.contains("pronouns"));
    EXPECT_EQ(rows[0].bucket, PrivacyBucket::member);
}

// Reading the store skips e0, takes 2'000 and busy from e1, and gathers m2, m1 and m3. The row for
// friends then drops m3, whose bucket list is empty, and sorts the rest, so m1 precedes m2
// although e1 lists m2 first.
TEST(FriendRows, FrontRowTakesTheFirstLiveEventAndSortedSharedFronters) {
    graph::InMemoryGraphStore store;
    // Goes through the node form of an event, so the reader has to parse it back. An event that is
    // not live ends 10 ms after its start.
    auto addEvent = [&](const char* id, std::vector<std::string> ids, int64_t startMs, bool live,
                        std::optional<std::string> status) {
        graph::FrontEvent e;
        e.id = id;
        e.memberIds = std::move(ids);
        e.start = graph::instantFromEpochMs(startMs);
        e.isLive = live;
        if (!live) e.end = graph::instantFromEpochMs(startMs + 10);
        e.customStatus = std::move(status);
        store.upsertNode(graph::frontEventToNode(e));
    };
    addEvent("e0", {"m9"}, 100, false, "old");
    addEvent("e1", {"m2", "m1"}, 2'000, true, "busy");
    addEvent("e2", {"m1", "m3"}, 3'000, true, "later");
    std::vector<graph::Member> members = {member("m3", std::vector<std::string>{}),
                                          member("m2", std::nullopt, true),
                                          member("m1", std::nullopt, true),
                                          member("m9", std::nullopt, true)};
    const FrontInputs front = frontInputsOf(store, members);
    EXPECT_EQ(front.sinceMs, 2'000);
    EXPECT_EQ(front.status, "busy");
    ASSERT_EQ(front.fronters.size(), 3u);  // m1 once, m9 not live

    const BucketRow row = buildFrontRow(front, audience("friends"));
    EXPECT_EQ(row.id, "now");
    EXPECT_EQ(row.data.at("since"), 2'000);
    EXPECT_EQ(row.data.at("status"), "busy");
    ASSERT_EQ(row.data.at("fronters").size(), 2u);
    EXPECT_EQ(row.data.at("fronters")[0].at("id"), "m1");
    EXPECT_EQ(row.data.at("fronters")[1].at("id"), "m2");

    // With nobody in front the row still exists: fronters is an empty array, and since and status
    // have no key.
    const BucketRow nobody = buildFrontRow(FrontInputs{}, audience("friends"));
    EXPECT_EQ(nobody.data, (Json{{"fronters", Json::array()}}));
}

TEST(FriendRows, ProfileRowFromTheSystemNode) {
    graph::InMemoryGraphStore none;
    EXPECT_FALSE(sharedProfileOf(none).has_value());

    graph::InMemoryGraphStore store;
    // A missing name becomes an empty string, a present but empty desc is kept as description, and
    // the other missing fields leave no key.
    store.upsertNode(graph::GraphNode("sys", graph::NodeType::System,
                                      Json{{"pronouns", "they/them"}, {"desc", ""}}));
    const BucketRow row = buildProfileRow(*sharedProfileOf(store));
    EXPECT_EQ(row.id, "self");
    EXPECT_EQ(row.data, (Json{{"name", ""}, {"pronouns", "they/them"}, {"description", ""}}));

    graph::InMemoryGraphStore wrong;
    wrong.upsertNode(graph::GraphNode("sys", graph::NodeType::System, Json{{"username", 7}}));
    EXPECT_THROW((void)sharedProfileOf(wrong), FormatError);
}

// The spaces differ in id and visibility alone, and f1 is neither invited nor approved. The public
// one gives a row and a message, the hangout a row without its message, the private one nothing,
// which makes three rows.
TEST(FriendRows, SpaceRowsCarryParticipantsAndOnlyJoinableMessages) {
    Space open;
    open.id = "s1";
    open.title = "Open";
    open.visibility = SpaceVisibility::Public;
    open.createdAt = graph::instantFromEpochMs(5);
    Space hangout = open;
    hangout.id = "s2";
    hangout.visibility = SpaceVisibility::Hangout;
    Space privateSpace = open;
    privateSpace.id = "s3";
    privateSpace.visibility = SpaceVisibility::Private;

    journal::SpaceMessage text;
    text.id = "t1";
    text.body = journal::MessageBody::ofText("hi");
    text.createdAt = graph::instantFromEpochMs(7);
    text.updatedAt = graph::instantFromEpochMs(8);
    text.authorMemberId = "m1";

    FriendRecord me;
    me.id = "f1";
    me.subspaceHex = "cc";
    me.state = FriendState::active;
    FriendRecord other = me;
    other.id = "f2";
    other.subspaceHex = "00";
    other.privacyBucketId = "gone";  // names no audience: never a participant
    FriendRecord third = me;
    third.id = "f3";
    third.subspaceHex = "bb";

    SpaceInputs inputs;
    inputs.spaces = {open, hangout, privateSpace};
    // s2 has a message too, so its absence from the rows shows the join rule at work and not an
    // empty list.
    inputs.messagesBySpace = {{"s1", {text}}, {"s2", {text}}, {"s3", {}}};
    inputs.ownSubspaceHex = "dd";
    inputs.activeFriends = {me, other, third};
    inputs.audiences = {audience("friends")};

    const std::vector<BucketRow> rows = buildSpaceRows(inputs, audience("friends"), me);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "space:s1");
    // The sharing system's dd is sorted in with the friends; 00 would come first if f2 counted.
    EXPECT_EQ(rows[0].data.at("participants"), (Json{"bb", "cc", "dd"}));
    EXPECT_EQ(rows[0].data.at("canJoin"), true);
    EXPECT_EQ(rows[0].data.at("kind"), "chat");
    EXPECT_EQ(rows[0].data.at("visibility"), "public");
    EXPECT_EQ(rows[0].data.at("createdAt"), 5);
    EXPECT_EQ(rows[1].id, "msg:s1:t1");
    EXPECT_EQ(rows[1].data, (Json{{"spaceId", "s1"},
                                  {"body", {{"kind", "text"}, {"markdown", "hi"}}},
                                  {"createdAt", 7},
                                  {"updatedAt", 8},
                                  {"authorMemberId", "m1"}}));
    EXPECT_EQ(rows[2].id, "space:s2");  // a hangout it may not join: no messages
    EXPECT_EQ(rows[2].data.at("canJoin"), false);
    EXPECT_EQ(rows[2].data.at("participants"), (Json{"dd"}));
}

}  // namespace
}  // namespace tambrel::sharing
