/*
 * Checks the parsers on single nodes with hand-written properties, then the queries on a small
 * in-memory store. The parser tests need no store. The last test fills one through addMessage,
 * removes an edge, and reads it first by direct query and then through the providers, with and
 * without a viewed store.
 */
#include "fronts/space_queries.h"

#include <gtest/gtest.h>

#include "fronts/front_queries_test_support.h"
#include "graph/graph_errors.h"

namespace tambrel::fronts {
namespace {

using namespace testing;
using graph::instantFromEpochMs;

// The node goes in before the edge that points to it. The edge id is built from the message id
// alone, so ids must differ across spaces within one store; the last test uses this pattern to
// delete an edge.
void addMessage(graph::InMemoryGraphStore& s, const std::string& space, const std::string& id,
                int64_t createdAt) {
    s.upsertNode(graph::GraphNode(id, NodeType::SpaceMessage,
                                  Json{{"createdAt", createdAt}, {"spaceId", space}}));
    s.upsertEdge(
        graph::GraphEdge("edge_msg_" + id, space, id, EdgeType::HasMessage, Json::object()));
}

TEST(Spaces, AnEmptyNodeReadsAsALocalChatSpace) {
    const Space s = parseSpace(graph::testing::node("spc_1", NodeType::Space));
    EXPECT_EQ(s.kind, SpaceKind::Chat);
    EXPECT_EQ(s.title, "");
    EXPECT_EQ(s.createdAt, graph::Instant{});
    EXPECT_EQ(s.updatedAt, graph::Instant{});
    EXPECT_EQ(s.visibility, SpaceVisibility::Local);
    // No list is stored, so this value comes from the record's own initializer.
    EXPECT_EQ(s.privacyBucketIds, (Ids{"friends"}));
    EXPECT_TRUE(s.tagIds.empty() && s.memberIds.empty() && s.invitedFriendIds.empty() &&
                s.approvedFriendIds.empty() && s.knockRequests.empty());
}

// The rows cover the flag alone, a known name that wins over the flag, and an unknown name that
// leaves the choice to the flag.
TEST(Spaces, VisibilityFollowsTheNameElseTheSharingFlag) {
    struct Case {
        const char* props;
        SpaceVisibility expected;
    } const cases[] = {
        {R"({"sharedWithFriends":true})", SpaceVisibility::Public},
        {R"({"sharedWithFriends":false,"visibility":"hangout"})", SpaceVisibility::Hangout},
        {R"({"sharedWithFriends":true,"visibility":"private"})", SpaceVisibility::Private},
        {R"({"sharedWithFriends":false,"visibility":"secret"})", SpaceVisibility::Local},
        {R"({"sharedWithFriends":true,"visibility":"secret"})", SpaceVisibility::Public},
    };
    // The properties are streamed into the message so that a failure shows which row it came from.
    for (const auto& c : cases) {
        EXPECT_EQ(parseSpace(graph::testing::node("s", NodeType::Space, c.props)).visibility,
                  c.expected)
            << c.props;
    }
}

// A single bar does not separate, so "a|b" stays one id, while "a||" ends with an empty one.
TEST(Spaces, IdListsSplitAtEverySeparator) {
    struct Case {
        const char* text;
        Ids expected;
    } const cases[] = {
        {"", {}}, {"a", {"a"}}, {"a||b", {"a", "b"}}, {"a||", {"a", ""}}, {"a|b", {"a|b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitIdList(c.text), c.expected) << c.text;
}

TEST(Spaces, TypedReadsRefuseWrongTypes) {
    // Each row has one wrong type. The number 1 is not accepted as true, and in the last row the
    // map itself is right but a value inside it is text.
    const char* bad[] = {
        R"({"title":3})",
        R"({"createdAt":"today"})",
        R"({"sharedWithFriends":1})",
        R"({"privacyBucketIds":"friends"})",
        R"({"knockRequests":{"f":"soon"}})",
    };
    for (const char* props : bad) {
        EXPECT_THROW((void)parseSpace(graph::testing::node("s", NodeType::Space, props)),
                     graph::GraphTypeError)
            << props;
    }
    // Kept out of the loop because the type is right and the error differs: 9,000,000,000,000,000
    // is an integer, but above the limit of 8,640,000,000,000,000.
    EXPECT_THROW((void)parseSpace(graph::testing::node("s", NodeType::Space,
                                                       R"({"createdAt":9000000000000000})")),
                 ArgumentError);
}

TEST(SpaceMessages, BodyDefaultsAndRefusals) {
    const SpaceMessage plain =
        parseSpaceMessage(graph::testing::node("smsg_1_0", NodeType::SpaceMessage,
                                               R"({"createdAt":5,"attachments":"x||y"})"),
                          "spc_1");
    EXPECT_EQ(plain.spaceId, "spc_1");
    // The outer parentheses are needed, since the preprocessor would split the macro's arguments
    // at the commas inside the braces.
    EXPECT_EQ(plain.body, (Json{{"kind", "text"}, {"markdown", ""}}));
    // Only createdAt is stored, so its 5 ms serves as the update time too.
    EXPECT_EQ(plain.updatedAt, instantFromEpochMs(5));
    EXPECT_EQ(plain.attachments, (Ids{"x", "y"}));
    EXPECT_THROW(
        (void)parseSpaceMessage(
            graph::testing::node("m", NodeType::SpaceMessage, R"({"body":"not json"})"), "s"),
        FormatError);
    // Unlike the case above, this text parses, but to an array, so it is the object check that
    // refuses it.
    EXPECT_THROW((void)parseSpaceMessage(
                     graph::testing::node("m", NodeType::SpaceMessage, R"({"body":"[1]"})"), "s"),
                 FormatError);
}

TEST(SpaceQueries, MessagesOfLiveEdgesOldestFirst) {
    auto s = newStore();
    s->upsertNode(graph::testing::node("spc_1", NodeType::Space, R"({"title":"Chat"})"));
    // Added out of time order, at 300, 100 and 200. Once the edge to "cut" is gone, 100 and 300
    // remain, which gives early, then late.
    addMessage(*s, "spc_1", "late", 300);
    addMessage(*s, "spc_1", "early", 100);
    addMessage(*s, "spc_1", "cut", 200);
    s->deleteEdge("edge_msg_cut");  // the message node itself stays
    addTag(*s, "tagTarget");
    // The edge has the right type but its target is not a message node, so the query must drop it
    // by the node's type.
    s->upsertEdge(graph::GraphEdge("edge_msg_tag", "spc_1", "tagTarget", EdgeType::HasMessage,
                                   Json::object()));
    EXPECT_EQ(idsOf(spaceMessages(*s, "spc_1")), (Ids{"early", "late"}));
    // Shows that "cut" is left out because its edge is gone, not because the node is.
    EXPECT_TRUE(s->nodeById("cut").has_value());

    ViewedStore view(s);
    EXPECT_EQ(view.value(spaceByIdProvider("spc_1"))->title, "Chat");
    // A node of another kind and an id with no node both read as none, without an error.
    EXPECT_FALSE(view.value(spaceByIdProvider("tagTarget")).has_value());
    EXPECT_FALSE(view.value(spaceByIdProvider("nothing")).has_value());
    EXPECT_EQ(view.value(spaceMessagesProvider("spc_1")).size(), 2u);
    // With no store to view, the providers still complete, with no space and an empty list.
    ViewedStore none(nullptr);
    EXPECT_FALSE(none.value(spaceByIdProvider("spc_1")).has_value());
    EXPECT_TRUE(none.value(spaceMessagesProvider("spc_1")).empty());
}

}  // namespace
}  // namespace tambrel::fronts
