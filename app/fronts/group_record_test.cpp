/*
 * Checks how a group is read from node properties, how groups are sorted, and what the two
 * providers answer for a group, for a node of another kind and without a store. Nodes are written
 * as JSON texts, so that wrong types and empty values can be tried as easily as good ones.
 */
#include "fronts/group_record.h"

#include <gtest/gtest.h>

#include "fronts/front_queries_test_support.h"

namespace tambrel::fronts {
namespace {

using namespace testing;

TEST(Groups, ReadDefaultsAndDropEmptyTexts) {
    const Group bare = groupFromNode(graph::testing::node("g", NodeType::Group));
    EXPECT_EQ(bare.name, "Unknown");
    EXPECT_EQ(bare.shownName(), "Unknown");
    EXPECT_EQ(bare.color, graph::kFallbackColor);
    EXPECT_TRUE(bare.pkPrivacy.empty());

    const Group g = groupFromNode(graph::testing::node("g", NodeType::Group, R"({
        "name":"Name","displayName":"","desc":"","icon":"🌙","bannerUrl":"","color":"#102030",
        "pkId":"","pkPrivacy":{"name":"public","icon":"hidden","list":"private","n":1}})"));
    EXPECT_EQ(g.shownName(), "Name");
    EXPECT_FALSE(g.displayName.has_value());
    EXPECT_FALSE(g.desc.has_value());
    EXPECT_EQ(g.icon, "🌙");
    EXPECT_FALSE(g.bannerUrl.has_value());
    EXPECT_FALSE(g.pkId.has_value());
    // The hex text has no alpha; the colour read from it is opaque.
    EXPECT_EQ(g.color, 0xFF102030u);
    // "hidden" and the number are dropped entry by entry, without losing the valid ones.
    EXPECT_EQ(g.pkPrivacy, (graph::TextMap{{{"name", "public"}, {"list", "private"}}}));

    // A number, an empty text and an array each fall back to the default.
    const Group odd = groupFromNode(
        graph::testing::node("g", NodeType::Group, R"({"name":5,"color":"","pkPrivacy":[1]})"));
    EXPECT_EQ(odd.name, "Unknown");
    EXPECT_EQ(odd.color, graph::kFallbackColor);
    EXPECT_TRUE(odd.pkPrivacy.empty());
}

TEST(Groups, SortByShownNameInLowerCase) {
    auto s = newStore();
    s->upsertNode(graph::testing::node("beta", NodeType::Group, R"({"name":"Beta"})"));
    // Sorts first by its display name; by "Zed" it would come last.
    s->upsertNode(
        graph::testing::node("alpha", NodeType::Group, R"({"name":"Zed","displayName":"alpha"})"));
    s->upsertNode(graph::testing::node("gamma", NodeType::Group, R"({"name":"GAMMA"})"));
    s->upsertNode(graph::testing::node("dead", NodeType::Group, R"({"name":"a"})"));
    // Its name "a" would lead the list if deleted nodes were still read.
    s->deleteNode("dead");
    EXPECT_EQ(idsOf(sortedGroups(*s)), (Ids{"alpha", "beta", "gamma"}));
}

TEST(GroupProviders, ByIdOnlyForLiveGroupNodes) {
    ViewedStore view(newStore());
    view.store->upsertNode(graph::testing::node("g", NodeType::Group, R"({"name":"G"})"));
    addTag(*view.store, "t");
    EXPECT_EQ(view.value(groupByIdProvider("g"))->name, "G");
    // The node exists but is a tag, so the lookup gives none.
    EXPECT_FALSE(view.value(groupByIdProvider("t")).has_value());
    EXPECT_EQ(view.value(groupsProvider).size(), 1u);
    ViewedStore none(nullptr);
    EXPECT_TRUE(none.value(groupsProvider).empty());
}

}  // namespace
}  // namespace tambrel::fronts
