/*
 * Runs the ordering functions of the tag pool against one fixed tree of eight tags: stepping a tag
 * among its siblings, dropping it onto another, accepting a drag and listing the visible rows. The
 * cases call tree() anew, so no case sees the result of another. A move or drop is compared as the
 * whole tree's ids read depth first, where nullopt means that nothing changes. The orphan and the
 * two tags in a cycle appear in no expected list.
 */
#include "tags/tag_pool_order.h"

#include <gtest/gtest.h>

namespace tambrel::tags {
namespace {

using Ids = std::vector<std::string>;

graph::TagRecord tag(std::string id, int64_t order, std::optional<std::string> parent = {}) {
    graph::TagRecord t;
    t.id = id;
    t.label = id;
    t.order = order;
    t.parentId = std::move(parent);
    return t;
}

// Roots a, b, c (b holds b1, b2); an orphan whose parent is gone; x and y point at each other.
std::vector<graph::TagRecord> tree() {
    // Listed out of display order on purpose: c comes first and b2 before b1, so the expected
    // lists follow from `order` and the parent links, not from the input sequence.
    return {tag("c", 2),       tag("a", 0),         tag("b", 1),      tag("b2", 1, "b"),
            tag("b1", 0, "b"), tag("o", 0, "gone"), tag("x", 0, "y"), tag("y", 0, "x")};
}

TEST(TagPoolOrder, MovesSwapWithANeighbourAndRenumberTheWholeTree) {
    struct Case {
        const char* tag;
        int delta;
        std::optional<Ids> order;
    };
    // Moving b up turns the roots a, b, c into b, a, c, and b1 and b2 travel with their parent: b,
    // b1, b2, a, c.
    const Case cases[] = {
        {"b", -1, Ids{"b", "b1", "b2", "a", "c"}},
        {"b", +1, Ids{"a", "c", "b", "b1", "b2"}},
        {"a", -1, std::nullopt},  // the first sibling stays
        {"c", +1, std::nullopt},  // the last one too
        {"b2", -1, Ids{"a", "b", "b2", "b1", "c"}},
        {"missing", +1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(moveTagBy(tree(), c.tag, c.delta), c.order) << c.tag << " " << c.delta;
    }
}

TEST(TagPoolOrder, ADropTakesTheTargetsPlace) {
    struct Case {
        const char* dragged;
        const char* target;
        std::optional<Ids> order;
    };
    const Case cases[] = {
        {"a", "c", Ids{"b", "b1", "b2", "c", "a"}},  // dragged down: after the target
        {"c", "a", Ids{"c", "a", "b", "b1", "b2"}},  // dragged up: before it
        {"a", "a", std::nullopt},                    // onto itself
        {"b1", "a", std::nullopt},                   // another parent
        {"a", "missing", std::nullopt},
        {"b2", "b1", Ids{"a", "b", "b2", "b1", "c"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dropTagOnto(tree(), c.dragged, c.target), c.order)
            << c.dragged << " onto " << c.target;
    }
}

TEST(TagPoolOrder, OnlySiblingTagsAreAccepted) {
    const auto ref = [](graph::CardKind kind, std::string id) {
        return graph::CardRef{"", kind, std::move(id)};
    };
    EXPECT_TRUE(tagRowAcceptsDrop(tree(), "a", ref(graph::CardKind::Tag, "c")));
    EXPECT_FALSE(tagRowAcceptsDrop(tree(), "a", ref(graph::CardKind::Tag, "a")));
    EXPECT_FALSE(tagRowAcceptsDrop(tree(), "a", ref(graph::CardKind::Tag, "b1")));
    // A tag with the id "c" exists, so it is the card's kind that refuses this one.
    EXPECT_FALSE(tagRowAcceptsDrop(tree(), "a", ref(graph::CardKind::Member, "c")));
    EXPECT_FALSE(tagRowAcceptsDrop(tree(), "a", ref(graph::CardKind::Tag, "nope")));
    EXPECT_TRUE(tagRowAcceptsDrop(tree(), "b1", ref(graph::CardKind::Tag, "b2")));
}

TEST(TagPoolOrder, VisibleRowsShowExpandedBranchesOnlyAndNeverOrphansOrCycles) {
    // Writes each row as id:depth, so one comparison covers both sequence and nesting.
    const auto ids = [](const std::vector<TagTreeRowInfo>& rows) {
        Ids out;
        for (const auto& r : rows) out.push_back(r.tag.id + ":" + std::to_string(r.depth));
        return out;
    };
    EXPECT_EQ(ids(visibleTagRows(tree(), {})), (Ids{"a:0", "b:0", "c:0"}));
    const auto open = visibleTagRows(tree(), {"b", "a"});
    EXPECT_EQ(ids(open), (Ids{"a:0", "b:0", "b1:1", "b2:1", "c:0"}));
    EXPECT_FALSE(open[0].hasChildren);
    EXPECT_FALSE(open[0].expanded);  // nothing to open
    EXPECT_TRUE(open[1].hasChildren);
    EXPECT_TRUE(open[1].expanded);
}

}  // namespace
}  // namespace tambrel::tags
