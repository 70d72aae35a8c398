/*
 * Checks the member merge on two levels. A table of small stores settles who belongs to a group,
 * who survives and how many go. One larger store then follows a single merge through properties,
 * links, id lists, a poll, the headspace and edges. Both also check by `version()` that a run
 * without duplicates writes nothing.
 */
#include "history/member_dedupe.h"

#include <gtest/gtest.h>

#include "graph/graph_test_util.h"
#include "graph/json_value.h"

namespace tambrel::history {
namespace {

using graph::EdgeType;
using graph::InMemoryGraphStore;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::node;
using graph::testing::textProp;

// The ids come in the store's own order, and the table relies on it. In "SeparateGroups" the
// members go in as x2, y1, x1, y2 and the rest is expected as y1, x1: a survivor keeps its place
// when it is written again.
std::vector<std::string> liveMemberIds(const InMemoryGraphStore& store) {
    std::vector<std::string> ids;
    for (const auto& m : store.nodesOfType(NodeType::Member)) ids.push_back(m.id);
    return ids;
}

// The canonical id is "member_pk_" plus the UUID; it wins even against "a", which sorts before it.
// Without such a member the smallest id stays, whatever the order of insertion. A UUID that is
// blank, missing or a number forms no group, so "m4" and "m5" stay apart although both hold 7.
TEST(DedupeMembers, WhoSurvivesAndHowManyGo) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> members;  // id, properties
        int merged;
        std::vector<std::string> left;
    } cases[] = {
        {"CaseAndSpacesIgnored",
         {{"m2", R"({"pkUuid":" ABC-1 "})"}, {"m1", R"({"pkUuid":"abc-1"})"}},
         1,
         {"m1"}},
        {"CanonicalIdWinsThoughItSortsLater",
         {{"a", R"({"pkUuid":"u1"})"}, {"member_pk_u1", R"({"pkUuid":"u1"})"}},
         1,
         {"member_pk_u1"}},
        {"ThreeLeaveOne",
         {{"m3", R"({"pkUuid":"u"})"}, {"m1", R"({"pkUuid":"u"})"}, {"m2", R"({"pkUuid":"U"})"}},
         2,
         {"m1"}},
        {"TemplatesTakeNoPart",
         {{"m1", R"({"pkUuid":"u"})"}, {"m0", R"({"pkUuid":"u","isTemplate":true})"}},
         0,
         {"m1", "m0"}},
        {"BlankUuidsTakeNoPart",
         {{"m1", R"({"pkUuid":"  "})"},
          {"m2", R"({"pkUuid":""})"},
          {"m3", "{}"},
          {"m4", R"({"pkUuid":7})"},
          {"m5", R"({"pkUuid":7})"}},
         0,
         {"m1", "m2", "m3", "m4", "m5"}},
        {"SeparateGroups",
         {{"x2", R"({"pkUuid":"x"})"},
          {"y1", R"({"pkUuid":"y"})"},
          {"x1", R"({"pkUuid":"x"})"},
          {"y2", R"({"pkUuid":"y"})"}},
         2,
         {"y1", "x1"}},
    };
    for (const auto& c : cases) {
        InMemoryGraphStore store;
        for (const auto& [id, props] : c.members)
            store.upsertNode(node(id, NodeType::Member, props));
        const uint64_t before = store.version();
        EXPECT_EQ(dedupeMembersByPkUuid(store), c.merged) << c.name;
        EXPECT_EQ(liveMemberIds(store), c.left) << c.name;
        if (c.merged == 0) {
            EXPECT_EQ(store.version(), before) << c.name;
        }
    }
}

// "m1" and "m2" share the UUID "u" and neither has the canonical id, so "m1" survives as the
// smaller one. Each node below holds a reference to "m2" in a different form.
TEST(DedupeMembers, FoldsPropertiesAndMovesEveryReference) {
    InMemoryGraphStore store;
    store.upsertNode(
        node("sys", NodeType::System,
             R"({"headspace":{"zones":[{"layers":[{"tiles":[{"memberId":"m2"}]}]}]}})"));
    store.upsertNode(node("m1", NodeType::Member, R"({"pkUuid":"u","name":"Ash","pronouns":""})"));
    store.upsertNode(
        node("m2", NodeType::Member,
             R"({"pkUuid":"u","name":"Other","pronouns":"they","desc":"tambrel:///members/m2"})"));
    store.upsertNode(node("t", NodeType::Tag));
    // Once "m2" is replaced, this list would name "m1" twice; one entry is expected to remain. The
    // joined text of the space below is a second form of the same case.
    store.upsertNode(node("fe", NodeType::FrontEvent, R"({"memberIds":["m2","m1"]})"));
    store.upsertNode(node("sp", NodeType::Space, R"({"memberIds":"m1||m2"})"));
    store.upsertNode(node(
        "msg", NodeType::SpaceMessage,
        R"({"authorMemberId":"m2","body":"{\"poll\":{\"options\":[{\"memberRef\":\"m2\"}]}}"})"));
    store.upsertEdge(edge("edge_tag_m2_t", "m2", "t", EdgeType::TaggedWith));
    store.upsertEdge(edge("fb_fe_m2", "fe", "m2", EdgeType::FrontedBy));
    // Taken before the merge, to compare with the properties the tag holds afterwards.
    const auto untouched = store.nodeById("t");

    EXPECT_EQ(dedupeMembersByPkUuid(store), 1);

    const auto m1 = store.nodeById("m1");
    ASSERT_TRUE(m1.has_value());
    EXPECT_EQ(textProp(*m1, "name"), "Ash");                    // the survivor's own value stays
    EXPECT_EQ(textProp(*m1, "pronouns"), "they");               // a blank is filled from the other
    EXPECT_EQ(textProp(*m1, "desc"), "tambrel:///members/m1");  // and its links rewritten
    EXPECT_TRUE(store.isNodeTombstoned("m2"));
    EXPECT_TRUE(store.liveEdgesFrom("m2").empty());

    EXPECT_EQ(store.nodeById("fe")->properties.at("memberIds"), graph::testing::J(R"(["m1"])"));
    EXPECT_EQ(textProp(*store.nodeById("sp"), "memberIds"), "m1");
    const auto msg = store.nodeById("msg");
    EXPECT_EQ(textProp(*msg, "authorMemberId"), "m1");
    EXPECT_EQ(textProp(*msg, "body"), R"({"poll":{"options":[{"memberRef":"m1"}]}})");
    EXPECT_EQ(store.systemNode()->properties.at(
                  "headspace")["zones"][0]["layers"][0]["tiles"][0]["memberId"],
              "m1");
    // The edge is found under a new id, in which "m2" has been replaced by "m1".
    ASSERT_NE(store.findEdge("edge_tag_m1_t"), nullptr);
    EXPECT_EQ(store.liveEdgesTo("m1", EdgeType::FrontedBy).size(), 1u);
    // A node without references is not written again.
    EXPECT_TRUE(store.nodeById("t")->properties.sameMap(untouched->properties));

    // "m1" is now alone in its group, so the second run stops before its first write.
    const uint64_t settled = store.version();
    EXPECT_EQ(dedupeMembersByPkUuid(store), 0);
    EXPECT_EQ(store.version(), settled);
}

}  // namespace
}  // namespace tambrel::history
