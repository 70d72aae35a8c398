#include "tags/tag_tree.h"

#include <gtest/gtest.h>

#include "tags/tag_search.h"
#include "tags/tags_test_support.h"

namespace tambrel::tags {
namespace {

using graph::TagRecord;

TagRecord rec(std::string id, std::optional<std::string> parent = std::nullopt,
              std::string label = "", std::optional<std::string> symbol = std::nullopt) {
    TagRecord t;
    t.id = std::move(id);
    t.parentId = std::move(parent);
    t.label = label.empty() ? t.id : std::move(label);
    t.symbol = std::move(symbol);
    return t;
}

std::vector<std::string> idsOf(const std::vector<TagRecord>& tags) {
    std::vector<std::string> ids;
    for (const auto& t : tags) ids.push_back(t.id);
    return ids;
}

using Ids = std::vector<std::string>;

TEST(TagTreeTest, DescendantsComeLevelByLevelAndACycleEndsTheWalk) {
    // root -> a, b; a -> a1; b -> b1 -> b2. Listed out of level order on purpose.
    const std::vector<TagRecord> tags = {rec("b1", "b"), rec("a"),        rec("root"),
                                         rec("a1", "a"), rec("b2", "b1"), rec("b", "root")};
    std::vector<TagRecord> fixed = tags;
    fixed[1].parentId = "root";
    EXPECT_EQ(idsOf(descendantTagsOf(rec("root"), fixed)),
              (Ids{"a", "b", "b1", "a1", "b2"}));  // a level keeps list order: b1 before a1
    EXPECT_EQ(idsOf(descendantTagsOf(rec("b2", "b1"), fixed)), Ids{});

    const std::vector<TagRecord> cycle = {rec("A", "B"), rec("B", "A")};
    EXPECT_EQ(idsOf(descendantTagsOf(cycle[0], cycle)), Ids{"B"});
    // The walk counts the tag as seen too: a self-parent is not its own descendant.
    const std::vector<TagRecord> self = {rec("S", "S")};
    EXPECT_EQ(idsOf(descendantTagsOf(self[0], self)), Ids{});
}

TEST(TagTreeTest, AncestorPathRunsRootFirstAndStopsAtGapsAndCycles) {
    const std::vector<TagRecord> tags = {rec("root"),        rec("mid", "root"),
                                         rec("leaf", "mid"), rec("orphan", "gone"),
                                         rec("x", "y"),      rec("y", "x")};
    EXPECT_EQ(idsOf(ancestorPathOf(tags[2], tags)), (Ids{"root", "mid"}));
    EXPECT_EQ(idsOf(ancestorPathOf(tags[0], tags)), Ids{});
    EXPECT_EQ(idsOf(ancestorPathOf(tags[3], tags)), Ids{});
    EXPECT_EQ(idsOf(ancestorPathOf(tags[4], tags)), Ids{"y"});
}

// The indexed walk over one index of the set gives what the plain walk gives for every tag:
// gaps, cycles through the tag or above it, a repeated id (the first tag holding it counts) and a
// chain long enough that the walk stops checking its ids one by one.
TEST(TagTreeTest, IndexedAncestorPathMatchesThePlainWalk) {
    std::vector<TagRecord> tags = {rec("root"),        rec("mid", "root"), rec("leaf", "mid"),
                                   rec("orphan", "gone"), rec("x", "y"),   rec("y", "x"),
                                   rec("self", "self"),   rec("below", "x"),
                                   rec("dup", "root"),    rec("dup", "leaf"),
                                   rec("underDup", "dup")};
    // c0 <- c1 <- ... <- c39, and c0 under c39: a cycle of 40 entered from c40.
    for (int i = 0; i < 41; ++i) {
        tags.push_back(rec("c" + std::to_string(i),
                           i == 0 ? std::optional<std::string>("c39")
                                  : std::optional<std::string>("c" + std::to_string(i - 1))));
    }
    const TagIndex index(tags);
    for (const TagRecord& t : tags) {
        EXPECT_EQ(idsOf(ancestorPathOf(t, index)), idsOf(ancestorPathOf(t, tags))) << t.id;
    }
    EXPECT_EQ(idsOf(ancestorPathOf(tags[10], index)), (Ids{"root", "dup"}));
    EXPECT_EQ(idsOf(ancestorPathOf(tags[7], index)), (Ids{"y", "x"}));  // x, y, then x again
    EXPECT_EQ(idsOf(ancestorPathOf(tags[6], index)), Ids{});
    const std::vector<TagRecord> c40 = ancestorPathOf(tags.back(), index);
    ASSERT_EQ(c40.size(), 40u);  // every tag of the cycle once, c0 first (met last)
    EXPECT_EQ(c40.front().id, "c0");
    EXPECT_EQ(c40.back().id, "c39");
    EXPECT_EQ(ancestorPathOf(tags[11 + 5], index).size(), 39u);  // c5: round to c6, then stops
}

TEST(TagTreeTest, MembersSortByLowerCasedDisplayNameElseName) {
    std::vector<graph::Member> members(4);
    members[0].id = "1", members[0].name = "zed", members[0].displayName = "Bea";
    members[1].id = "2", members[1].name = "ann", members[1].displayName = "";
    members[2].id = "3", members[2].name = "Carl";
    members[3].id = "4", members[3].name = "bea";
    std::vector<std::string> ids;
    for (const auto& m : sortMembersByDisplayName(members)) ids.push_back(m.id);
    EXPECT_EQ(ids, (Ids{"2", "1", "4", "3"}));  // equal keys keep their order
}

struct SearchCase {
    const char* name;
    const char* query;
    Ids expected;
};

class TagSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(TagSearchTest, MatchesKeepTheirAncestorsInInputOrder) {
    const std::vector<TagRecord> tags = {rec("root", std::nullopt, "Root"),
                                         rec("kid", "root", "Kid"),
                                         rec("sib", "root", "Sibling"),
                                         rec("grand", "kid", "Grandchild"),
                                         rec("dark", std::nullopt, "dark red"),
                                         rec("sym", std::nullopt, "plain", "RED"),
                                         rec("split", std::nullopt, "re d"),
                                         rec("lost", "missing", "Lost one"),
                                         rec("c1", "c2", "cyc one"),
                                         rec("c2", "c1", "cyc two")};
    EXPECT_EQ(idsOf(filterTagsByQuery(tags, GetParam().query)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TagSearchTest,
    ::testing::Values(SearchCase{"BlanksAroundAndCaseIgnored", "  Red ", {"dark", "sym"}},
                      SearchCase{
                          "GrandchildBringsParentAndRoot", "grand", {"root", "kid", "grand"}},
                      SearchCase{"MissingParentEndsTheWalk", "lost", {"lost"}},
                      SearchCase{"CycleEndsAtAKeptId", "cyc one", {"c1", "c2"}},
                      SearchCase{"NoMatch", "nothing", {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TagSearchTest, ABlankQueryGivesTheInputItself) {
    const std::vector<TagRecord> tags = {rec("b"), rec("a")};
    EXPECT_EQ(idsOf(filterTagsByQuery(tags, "   ")), (Ids{"b", "a"}));
}

// ---- Providers over a loaded system -----------------------------------------------------------

using namespace tambrel::tags::testing;

class TagProvidersTest : public TagsFixture {};

TEST_F(TagProvidersTest, SubtreeIdsHoldTheTagItselfAndFollowEdits) {
    tag("t1", R"({"label":"A","parentId":"t2"})");
    tag("t2", R"({"label":"B","parentId":"t1"})");
    EXPECT_EQ(runTask(container->future(tagSubtreeIdsProvider("t1"))),
              (std::set<std::string>{"t1", "t2"}));
    EXPECT_EQ(runTask(container->future(tagSubtreeIdsProvider("nope"))),
              std::set<std::string>{"nope"});
}

TEST_F(TagProvidersTest, MemberTagsPutThePrimaryFirstAndFollowARename) {
    member("m");
    tag("low", R"({"label":"Low","order":1})");
    tag("high", R"({"label":"High","order":5})");
    tag("onlyPrimary", R"({"label":"P","order":0})");
    storeA->upsertEdge(edge("e1", "m", "low", EdgeType::TaggedWith));
    storeA->upsertEdge(edge("e2", "m", "high", EdgeType::TaggedWith));
    storeA->upsertEdge(edge("e3", "m", "high", EdgeType::PrimaryTag));
    storeA->upsertEdge(edge("e4", "m", "onlyPrimary", EdgeType::PrimaryTag));

    std::vector<std::string> seen;
    auto sub = container->listen(
        memberTagsProvider("m"),
        [&](const MemberTagList& v) {
            seen.clear();
            for (const auto& t : v.tags) seen.push_back(t.id + ":" + t.label);
        },
        state::ListenOptions{.fireImmediately = true, .onError = {}, .onDisposed = {}});
    // e4 is the primary met last, but "onlyPrimary" is not carried: the list is the two tags,
    // and with no primary among them they fall back to order.
    EXPECT_EQ(seen, (Ids{"low:Low", "high:High"}));

    runTask(tags().unassignTag("m", "onlyPrimary"));
    runTask(tags().updateTag("low", {.label = "Lower"}));
    runTask(stack()->archiveSettled());
    notifier().flushNow();  // the graph version bump, without waiting out its debounce
    EXPECT_EQ(seen, (Ids{"high:High", "low:Lower"}));
    EXPECT_TRUE(container->read(memberTagsProvider("nobody")).tags.empty());

    // A rename alone changes no id: the chips must still hear of it.
    runTask(tags().updateTag("high", {.label = "Highest"}));
    runTask(stack()->archiveSettled());
    notifier().flushNow();
    EXPECT_EQ(seen, (Ids{"high:Highest", "low:Lower"}));
}

TEST_F(TagProvidersTest, TheListsAgreeWithTheFrontingModulesMap) {
    member("m1");
    member("m2");
    member("gone");
    tag("a", R"({"label":"b","order":0})");
    tag("b", R"({"label":"B","order":0})");
    tag("c", R"({"label":"a","order":2})");
    for (const char* t : {"a", "b", "c"}) {
        storeA->upsertEdge(edge(std::string("x1") + t, "m1", t, EdgeType::TaggedWith));
        storeA->upsertEdge(edge(std::string("x2") + t, "m1", t, EdgeType::TaggedWith));  // twice
    }
    storeA->upsertEdge(edge("p1", "m1", "c", EdgeType::PrimaryTag));
    storeA->upsertEdge(edge("y", "m2", "c", EdgeType::TaggedWith));
    storeA->upsertEdge(edge("z", "gone", "a", EdgeType::TaggedWith));
    storeA->upsertEdge(edge("n", "nobody", "a", EdgeType::TaggedWith));
    storeA->deleteNode("gone");

    const auto expected = fronts::memberTagsMap(*storeA);
    const MemberTagLists lists = memberTagLists(*storeA);
    EXPECT_EQ(lists.byMember.size(), expected.size());
    for (const auto& [id, tagsOfNode] : expected) {
        const auto got = lists.tagsOf(id);
        ASSERT_EQ(got.size(), tagsOfNode.size()) << id;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(sameTagFields(got[i], tagsOfNode[i]));
    }
    std::vector<std::string> m1;
    for (const auto& t : lists.tagsOf("m1")) m1.push_back(t.id);
    EXPECT_EQ(m1, (Ids{"c", "b", "a"}));  // primary, then order 0 by label: "B" before "b"
}

}  // namespace
}  // namespace tambrel::tags
