/*
 * Tests the tag functions on small hand-built stores, then the providers over a ViewedStore. The
 * function tests cover ordering, import prefixes, duplicate edges, archived nodes and parent
 * cycles; the provider tests cover lookups by id, recomputation after a version bump, and the
 * results without a store.
 */
#include "fronts/tag_providers.h"

#include <gtest/gtest.h>

#include "fronts/carry_over.h"
#include "fronts/front_queries_test_support.h"

namespace tambrel::fronts {
namespace {

using namespace testing;

TEST(Tags, SortByOrderThenLabelWithDefaultsForMissingFields) {
    auto s = newStore();
    addTag(*s, "t_b", R"({"label":"b","order":1})");
    addTag(*s, "t_B", R"({"label":"B","order":1})");
    addTag(*s, "t_none", R"({"label":"zzz"})");
    addTag(*s, "t_neg", R"({"label":"x","order":-2})");
    // Its label and default order would place it among the results, so its absence shows that
    // deleted tags are left out.
    addTag(*s, "t_gone", R"({"label":"a"})");
    s->deleteNode("t_gone");
    const auto tags = sortedTags(*s);
    // Orders are -2, 0 (the default for t_none), 1 and 1. The tie at 1 goes to "B" before "b",
    // although t_b was added first.
    EXPECT_EQ(idsOf(tags), (Ids{"t_neg", "t_none", "t_B", "t_b"}));
    EXPECT_EQ(tags[1].color, graph::kFallbackColor);
    EXPECT_EQ(tags[1].order, 0);
}

// The prefix must open the id: "my_tag_flor_9" contains one further in and still counts as an own
// tag.
TEST(Tags, OwnTagsAreThoseWithoutAnImportPrefix) {
    struct Case {
        const char* id;
        bool own;
    } const cases[] = {{"tag_1", true},       {"tag_default_pk", false}, {"tag_group_g1", false},
                       {"tag_flor_9", false}, {"my_tag_flor_9", true},   {"", true}};
    for (const auto& c : cases) EXPECT_EQ(!isImportGeneratedTag(c.id), c.own) << c.id;
}

TEST(Tags, MembersForATagAreEachListedOnceWithoutTemplates) {
    auto s = newStore();
    addTag(*s, "t");
    addMember(*s, "a");
    addMember(*s, "tmpl", R"({"isTemplate":true})");
    addMember(*s, "old", R"({"archived":true})");
    s->upsertNode(graph::testing::node("grp", NodeType::Group));
    // Tagged in a different order than added, so the expected "old" before "a" proves edge order.
    // The group must drop out by type and "tmpl" as a template.
    for (const char* id : {"old", "a", "tmpl", "grp"}) tagWith(*s, id, "t");
    // A second edge between the same two nodes; "a" must still be listed once.
    tagWith(*s, "a", "t", "_twice");
    addMember(*s, "gone");
    tagWith(*s, "gone", "t");
    s->deleteNode("gone");
    const auto members = membersForTag(*s, "t", {{"a", "https://imported"}});
    EXPECT_EQ(idsOf(members), (Ids{"old", "a"}));
    EXPECT_EQ(members[1].avatarUrl, "https://imported");
}

TEST(Tags, SubtreeCountsEachMemberOnceAndArchivedOnesApart) {
    auto s = newStore();
    addTag(*s, "parent");
    addTag(*s, "child", R"({"parentId":"parent"})");
    addTag(*s, "other");
    addMember(*s, "both");
    addMember(*s, "childOnly");
    addMember(*s, "arch", R"({"archived":true})");
    addMember(*s, "elsewhere");
    tagWith(*s, "both", "parent");
    tagWith(*s, "both", "child");
    tagWith(*s, "childOnly", "child");
    tagWith(*s, "arch", "child");
    tagWith(*s, "elsewhere", "other");
    const auto tags = sortedTags(*s);
    // For "parent" the walk covers parent and child: directly tagged is only "both" (1), the
    // subtree adds "childOnly" while "both" is not counted again (2), and "arch" is the one
    // archived node (1). "nothing" matches no tag and has no edges, hence zeros.
    struct Case {
        const char* tag;
        TagSubtreeCounts expected;
    } const cases[] = {
        {"parent", {1, 2, 1}},
        {"child", {2, 2, 1}},
        {"other", {1, 1, 0}},
        {"nothing", {0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(tagSubtreeCounts(*s, tags, c.tag), c.expected) << c.tag;
}

TEST(Tags, ParentCyclesEndTheWalk) {
    auto s = newStore();
    addTag(*s, "a", R"({"parentId":"b"})");
    addTag(*s, "b", R"({"parentId":"a"})");
    addTag(*s, "c", R"({"parentId":"b"})");
    addMember(*s, "m");
    tagWith(*s, "m", "c");
    const auto tags = sortedTags(*s);
    EXPECT_EQ(tagSubtreeIds(tags, "a"), (Ids{"a", "b", "c"}));
    // From b the walk reaches a and c. Only c carries "m", so the direct count is 0 and the
    // subtree count 1.
    EXPECT_EQ(tagSubtreeCounts(*s, tags, "b"), (TagSubtreeCounts{0, 1, 0}));
}

TEST(TagProviders, ByIdOnlyForLiveTagNodes) {
    ViewedStore view(newStore());
    addTag(*view.store, "t", R"({"label":"T"})");
    addTag(*view.store, "dead");
    view.store->deleteNode("dead");
    // A live node that is not a tag, which separates the type check from the check for existence.
    view.store->upsertNode(graph::testing::node("g", NodeType::Group));
    struct Case {
        const char* id;
        bool found;
    } const cases[] = {{"t", true}, {"dead", false}, {"g", false}, {"none", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(view.value(tagByIdProvider(c.id)).has_value(), c.found) << c.id;
    }
}

TEST(TagProviders, RecomputeOnTheGraphVersionAndAreEmptyWithoutStore) {
    ViewedStore view(newStore());
    addTag(*view.store, "t1");
    EXPECT_EQ(view.value(allTagsProvider).size(), 1u);
    // The store is changed in place and remains the same viewed store, so the version bump below
    // is what tells the providers to recompute.
    addTag(*view.store, "t2");
    addMember(*view.store, "m");
    tagWith(*view.store, "m", "t2");
    view.bumpGraphVersion();
    EXPECT_EQ(view.value(allTagsProvider).size(), 2u);
    EXPECT_EQ(view.value(tagSubtreeCountProvider("t2")), (TagSubtreeCounts{1, 1, 0}));
    EXPECT_EQ(idsOf(view.value(membersForTagProvider("t2"))), (Ids{"m"}));

    // A null store must give empty results from the builders rather than be dereferenced.
    ViewedStore none(nullptr);
    EXPECT_TRUE(none.value(allTagsProvider).empty());
    EXPECT_EQ(none.value(tagSubtreeCountProvider("t2")), TagSubtreeCounts{});
    EXPECT_TRUE(none.value(membersForTagProvider("t2")).empty());
}

}  // namespace
}  // namespace tambrel::fronts
