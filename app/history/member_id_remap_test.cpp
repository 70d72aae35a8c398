/*
 * Pins down the member id rewriting with small worked cases, working outward from single texts to
 * whole nodes and then to the edges of a store. The text and node tests pass literal JSON through
 * one function and compare both the result and whether there was one, since an empty optional
 * tells the caller to write nothing. The link scanner is also compared with a regular expression
 * over generated texts. The edge tests fill an in-memory store, call rewireEdges and then look up
 * edges by id or compare the store's version to see whether anything was written.
 */
#include "history/member_id_remap.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <algorithm>
#include <random>

#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"

namespace tambrel::history {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::InMemoryGraphStore;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using graph::testing::textProp;

// The survivor "b" is not itself a key, so a result that already names "b" has nothing further to
// replace.
const MemberIdMap kAtoB{{"a", "b"}};

// ---- Id lists ----------------------------------------------------------------------------------

TEST(JoinedIds, RemapReplacesRemovedIdsAndAnswersNoneOtherwise) {
    // The items between separators are compared whole, and an empty item keeps its place: "a||||a"
    // is "a", "" and "a", and comes back as "b||||b".
    struct Case {
        const char* text;
        std::optional<std::string> remapped;
    } cases[] = {
        {"", std::nullopt},     {"x||y", std::nullopt},   {"a", "b"},
        {"x||a||y", "x||b||y"}, {"a||b", "b||b"},          // repeats are dedupeJoinedIds' business
        {"a||||a", "b||||b"},   {"ab||xa", std::nullopt},  // whole ids only
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remapJoinedIds(c.text, kAtoB), c.remapped) << c.text;
        // The same texts with an empty map must give none, including those that kAtoB changes.
        EXPECT_EQ(remapJoinedIds(c.text, {}), std::nullopt) << c.text;
    }
}

// An empty item counts as an id here: "a||||a" splits into "a", "" and "a", the last one repeats
// the first, and what remains joins to "a||". A single bar does not separate, so "a|b||a|b" is one
// id given twice.
TEST(JoinedIds, DedupeKeepsFirstOccurrences) {
    struct Case {
        const char* text;
        std::optional<std::string> deduped;
    } cases[] = {
        {"", std::nullopt},     {"a", std::nullopt}, {"a||b", std::nullopt}, {"c||c", "c"},
        {"b||a||b||a", "b||a"}, {"a||||a", "a||"},   {"a|b||a|b", "a|b"},
    };
    for (const auto& c : cases) EXPECT_EQ(dedupeJoinedIds(c.text), c.deduped) << c.text;
}

// Repeats are judged after the replacement: ["b","a","c"] becomes b, b, c and then b, c. The
// returned list alone does not tell whether an id was replaced, as it also shrinks when repeats or
// non-texts are dropped, so anyIdRemapped is checked beside it. A map with the key "a" and the
// bare text "a" are not lists, so both give an empty list and false.
TEST(IdList, RemapDropsNonTextsAndRepeats) {
    struct Case {
        const char* list;
        std::vector<std::string> remapped;
        bool anyRemapped;
    } cases[] = {
        {"[]", {}, false},
        {R"(["x","y"])", {"x", "y"}, false},
        {R"(["a","b"])", {"b"}, true},
        {R"(["b","a","c"])", {"b", "c"}, true},
        {R"([1,"a",null,"x","x"])", {"b", "x"}, true},
        {R"({"a":1})", {}, false},
        {R"("a")", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remapIdList(J(c.list), kAtoB), c.remapped) << c.list;
        EXPECT_EQ(anyIdRemapped(J(c.list), kAtoB), c.anyRemapped) << c.list;
    }
}

// ---- Member links ------------------------------------------------------------------------------

TEST(MemberLinks, RewritesOnlyLinksToRemovedMembers) {
    struct Case {
        const char* text;
        std::optional<std::string> rewritten;
    } cases[] = {
        {"plain", std::nullopt},
        {"see tambrel:///members/a now", "see tambrel:///members/b now"},
        {"[x](tambrel://ns:sub:o/members/a)", "[x](tambrel://ns:sub:o/members/b)"},
        {"tambrel:///members/a and tambrel:///members/a.",
         "tambrel:///members/b and "
         "tambrel:///members/b."},
        {"tambrel:///members/ab", std::nullopt},   // another member
        {"tambrel:///members/a-1", std::nullopt},  // "-" belongs to the id
        {"tambrel:///members/a?x", "tambrel:///members/b?x"},
        {"tambrel:///tags/a", std::nullopt},
        {"TAMBREL:///members/a", std::nullopt},      // case-sensitive
        {"tambrel://h st/members/a", std::nullopt},  // no white space in the host
        {"tambrel://h\xC2\xA0st/members/a", std::nullopt},
        {"tambrel://host/x/members/a", std::nullopt},  // the host holds no "/"
        {"tambrel://caf\xC3\xA9/members/a", "tambrel://caf\xC3\xA9/members/b"},
        {"tambrel://tambrel:///members/a", "tambrel://tambrel:///members/b"},
        {"tambrel:///members/", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = remapMemberLinks(Json(c.text), kAtoB);
        // Presence is asserted first, so below this point a result implies an expected text and
        // both can be dereferenced.
        ASSERT_EQ(got.has_value(), c.rewritten.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, Json(*c.rewritten)) << c.text;
        }
    }
}

// The scanner against the pattern itself, over texts pieced together from the fragments where
// the two could part ways (ASCII only: the regex engine's white space differs beyond it).
TEST(MemberLinks, AgreesWithThePattern) {
    // A string_view carries its length separately, so the length is handed over rather than
    // relying on a terminating zero.
    const QRegularExpression pattern(QString::fromUtf8(
        memberLinkPattern.data(), static_cast<qsizetype>(memberLinkPattern.size())));
    ASSERT_TRUE(pattern.isValid());
    // Neighbouring pieces fuse into longer ids: "a" then "b" reads as "ab", and "a" then "-" as
    // "a-", both with survivors of their own, while "a" then "x" gives an id that is not in the
    // map. The survivors are capital letters, which no piece contains, so a replacement cannot be
    // mistaken for the original text.
    const char* pieces[] = {"tambrel://", "/members/", "a", "b", "ab", "-",       " ",
                            "(",          "/",         "]", "x", "\t", "members", "tambrel:"};
    const MemberIdMap idMap{{"a", "B"}, {"ab", "C"}, {"a-", "D"}};
    // The fixed seed makes a failure repeatable. The engine's output sequence is set by the C++
    // standard, and taking remainders avoids the library's distributions, whose results may differ
    // between implementations.
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];

        const QString q = QString::fromStdString(text);
        QString expected;
        qsizetype copied = 0;
        bool replaced = false;
        auto it = pattern.globalMatch(q);
        while (it.hasNext()) {
            const auto m = it.next();
            const auto survivor = idMap.find(m.captured(2).toStdString());
            // Skipping without moving copied leaves this link in the stretch that the next
            // replacement, or the tail, copies verbatim.
            if (survivor == idMap.end()) continue;
            expected += q.mid(copied, m.capturedStart(2) - copied);
            expected += QString::fromStdString(survivor->second);
            copied = m.capturedEnd(2);
            replaced = true;
        }
        expected += q.mid(copied);
        const auto got = remapMemberLinks(Json(text), idMap);
        // The optional must be filled exactly when some matched id was in the map.
        ASSERT_EQ(got.has_value(), replaced) << text;
        if (got) {
            ASSERT_EQ(got->get<std::string>(), expected.toStdString()) << text;
        }
    }
}

// The link sits in a map inside a list inside a map, so the walk has to pass a change up through
// each level while the number, the boolean and the plain text beside it stay as they were.
TEST(MemberLinks, WalksMapsAndListsAndLeavesOtherValues) {
    const Json value = J(R"({"n":1,"l":["x",{"d":"tambrel:///members/a"}],"t":true})");
    const auto got = remapMemberLinks(value, kAtoB);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, J(R"({"n":1,"l":["x",{"d":"tambrel:///members/b"}],"t":true})"));
    EXPECT_EQ(remapMemberLinks(J(R"({"l":["tambrel:///members/x",3]})"), kAtoB), std::nullopt);
    EXPECT_EQ(remapMemberLinks(Json(5), kAtoB), std::nullopt);
    EXPECT_EQ(remapMemberLinks(Json("tambrel:///members/a"), {}), std::nullopt);
}

// ---- Polls -------------------------------------------------------------------------------------

TEST(PollMemberRefs, RewritesOptionsThatPointAtRemovedMembers) {
    // Options that name another member, or are not maps at all like the 3, must keep their place
    // in the list.
    const auto got = remapPollMemberRefs(
        R"({"kind":"poll","poll":{"q":"?","options":[{"memberRef":"a","t":"A"},{"memberRef":"x"},3]}})",
        kAtoB);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(
        J(*got),
        J(R"({"kind":"poll","poll":{"q":"?","options":[{"memberRef":"b","t":"A"},{"memberRef":"x"},3]}})"));
    // Key order survives the round trip.
    EXPECT_EQ(got->substr(0, 15), R"({"kind":"poll",)");
}

// Each body fails at a different step of the descent. In the one with "memberRef":7 the option's
// reference is not a text, and the "a" that would match lies outside the options, where it must
// not be picked up.
TEST(PollMemberRefs, LeavesEverythingElseAlone) {
    const char* bodies[] = {
        R"({"poll":{"options":[{"memberRef":"x"}]}})",  // nothing to rewrite
        R"({"poll":{"options":[{"ref":"a"}]}})",        // no "memberRef" at all
        R"({"poll":{"options":[{"memberRef":"a"})",     // not valid JSON
        R"(["memberRef","a"])",                         // not a map
        R"({"poll":"x","memberRef":"a"})",              // poll not a map
        R"({"poll":{"options":{"memberRef":"a"}}})",    // options not a list
        R"({"poll":{"options":[{"memberRef":7}]},"memberRef":"a"})",
        "",
    };
    for (const char* body : bodies)
        EXPECT_EQ(remapPollMemberRefs(body, kAtoB), std::nullopt) << body;
    // A self-mapping id is no change.
    EXPECT_EQ(remapPollMemberRefs(R"({"poll":{"options":[{"memberRef":"a"}]}})", {{"a", "a"}}),
              std::nullopt);
}

// ---- Nodes -------------------------------------------------------------------------------------

struct NodeCase {
    // Becomes the last part of the test's name, so it has to be unique among the rows and hold
    // only letters, digits or underscores.
    const char* name;
    NodeType type;
    const char* before;
    const char* after;  // nullptr: unchanged
};

class RemapNodeTest : public ::testing::TestWithParam<NodeCase> {};

TEST_P(RemapNodeTest, RewritesTheKindsReferences) {
    const NodeCase& c = GetParam();
    const auto before = node("n1", c.type, c.before);
    // Two removed ids let one row show that different fields are each mapped to their own
    // survivor.
    const auto got = remapMemberRefs(before, MemberIdMap{{"a", "b"}, {"c", "d"}});
    if (c.after == nullptr) {
        // The streamed message is evaluated only when the check fails, which is when got holds a
        // node to dump.
        EXPECT_FALSE(got.has_value()) << got->properties.json().dump();
        return;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->id, "n1");
    EXPECT_EQ(got->type, c.type);
    EXPECT_TRUE(graph::deepEquals(got->properties.json(), J(c.after)))
        << got->properties.json().dump();
}

// Repeats go only where a rewrite happened: a journal's "c||d" becomes "d||d" and then "d", while
// a space's "x||x" is left alone. Mentions collapse in the same way, as the link to a turns into
// the link to b that follows it, yet the 7 stays, unlike in remapIdList. Id fields belong to their
// kind: a tag's "memberIds" is not touched, although a link in its description is. Malformed
// parts, such as the "layers" text, are passed over without stopping the rest.
const NodeCase kNodeCases[] = {
    {"FrontEventMembersCollapse", NodeType::FrontEvent, R"({"memberIds":["a","b"],"x":1})",
     R"({"memberIds":["b"],"x":1})"},
    {"FrontEventUntouched", NodeType::FrontEvent, R"({"memberIds":["b","x"]})", nullptr},
    {"FrontEventJoinedTextIsNotAList", NodeType::FrontEvent, R"({"memberIds":"a||x"})", nullptr},
    {"CustomFront", NodeType::CustomFront, R"({"memberIds":["a"],"primaryMemberId":"c"})",
     R"({"memberIds":["b"],"primaryMemberId":"d"})"},
    {"MemberPrimaryAndMentions", NodeType::Member,
     R"({"primaryMemberId":"a","mentions":["tambrel://s/members/a","tambrel://s/members/b",
        "tambrel:///tags/a",7]})",
     R"({"primaryMemberId":"b","mentions":["tambrel://s/members/b","tambrel:///tags/a",7]})"},
    {"MemberMentionsUntouched", NodeType::Member, R"({"mentions":["tambrel:///members/x"]})",
     nullptr},
    {"JournalJoinedIdsDeduped", NodeType::JournalEntry, R"({"memberIds":"c||d"})",
     R"({"memberIds":"d"})"},
    {"SpaceJoinedIds", NodeType::Space, R"({"memberIds":"x||a"})", R"({"memberIds":"x||b"})"},
    {"SpaceRepeatsStayWithoutARemap", NodeType::Space, R"({"memberIds":"x||x"})", nullptr},
    {"MessageAuthorAndPoll", NodeType::SpaceMessage,
     R"({"authorMemberId":"a","body":"{\"poll\":{\"options\":[{\"memberRef\":\"c\"}]}}"})",
     R"({"authorMemberId":"b","body":"{\"poll\":{\"options\":[{\"memberRef\":\"d\"}]}}"})"},
    {"MessageBodyLink", NodeType::SpaceMessage,
     R"({"body":"{\"kind\":\"text\",\"markdown\":\"hi tambrel:///members/a\"}"})",
     R"({"body":"{\"kind\":\"text\",\"markdown\":\"hi tambrel:///members/b\"}"})"},
    {"MessageInvalidBodyUnchanged", NodeType::SpaceMessage, R"({"body":"{\"memberRef\":\"a\""})",
     nullptr},
    {"FieldAtomMemberIds", NodeType::FieldAtom, R"({"field":"memberIds","value":"a||x"})",
     R"({"field":"memberIds","value":"b||x"})"},
    {"FieldAtomAuthor", NodeType::FieldAtom, R"({"field":"authorMemberId","value":"c"})",
     R"({"field":"authorMemberId","value":"d"})"},
    {"FieldAtomOtherField", NodeType::FieldAtom, R"({"field":"name","value":"a"})", nullptr},
    {"SwitchAtomPayload", NodeType::PkSwitchAtom,
     R"({"payload":{"memberIds":["a","x"],"member":"c","t":1}})",
     R"({"payload":{"memberIds":["b","x"],"member":"d","t":1}})"},
    {"AmpersandSwitchAtomMemberOnly", NodeType::AmpersandSwitchAtom,
     R"({"payload":{"member":"a"}})", R"({"payload":{"member":"b"}})"},
    {"SwitchAtomUntouched", NodeType::TambrelSwitchAtom, R"({"payload":{"memberIds":["x"]}})",
     nullptr},
    {"HeadspaceTiles", NodeType::System,
     R"({"headspace":{"version":2,"zones":[{"layers":[{"tiles":[{"memberId":"a"},{"memberId":"x"}]}]},
        {"layers":"bad"}]}})",
     R"({"headspace":{"version":2,"zones":[{"layers":[{"tiles":[{"memberId":"b"},{"memberId":"x"}]}]},
        {"layers":"bad"}]}})"},
    {"HeadspaceUntouched", NodeType::System,
     R"({"headspace":{"zones":[{"layers":[{"tiles":[{"memberId":"x"}]}]}]}})", nullptr},
    {"LinkInAnyFieldOfAnyKind", NodeType::Tag,
     R"({"description":"tambrel:///members/c","memberIds":["a"]})",
     R"({"description":"tambrel:///members/d","memberIds":["a"]})"},
    {"StampsAreNotRewritten", NodeType::Tag, R"({"__conflict.x":"tambrel:///members/a"})", nullptr},
};

// Names each instance after its row, so a failure shows the case's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Kinds, RemapNodeTest, ::testing::ValuesIn(kNodeCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Both nodes name "a" in a field that their kind does rewrite, so the empty map is the only reason
// for no change.
TEST(RemapNode, AnEmptyMapChangesNothing) {
    const auto front = node("f", NodeType::FrontEvent, R"({"memberIds":["a"]})");
    EXPECT_FALSE(remapMemberRefs(front, {}).has_value());
    EXPECT_FALSE(remapMemberRefsInContent(node("s", NodeType::Space, R"({"memberIds":"a"})"), {})
                     .has_value());
}

// The content pass is narrower than remapMemberRefs, which would reduce this journal's ids to a
// single "b" and rewrite the link in the note too.
TEST(RemapNode, ContentRewriteLeavesRepeatsAndLinks) {
    const auto journal =
        node("j", NodeType::JournalEntry, R"({"memberIds":"a||b","note":"tambrel:///members/a"})");
    const auto got = remapMemberRefsInContent(journal, kAtoB);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(textProp(*got, "memberIds"), "b||b");
    EXPECT_EQ(textProp(*got, "note"), "tambrel:///members/a");
    // Only texts are read.
    EXPECT_FALSE(remapMemberRefsInContent(
                     node("m", NodeType::SpaceMessage, R"({"authorMemberId":["a"]})"), kAtoB)
                     .has_value());
}

// ---- Edges -------------------------------------------------------------------------------------

// Ids as the app makes them: the edge id rewrite replaces every occurrence of an old end.
class RewireTest : public ::testing::Test {
protected:
    // Gives the edges live nodes at both ends. The ids are long enough that replacing "mem_a"
    // inside an edge id hits only the end it names.
    void SetUp() override {
        for (const char* id : {"mem_a", "mem_b", "mem_c", "mem_g"})
            store.upsertNode(node(id, NodeType::Member));
        for (const char* id : {"tag_1", "tag_2"}) store.upsertNode(node(id, NodeType::Tag));
    }
    // The framework builds a new fixture for each test, so edges from one test do not reach the
    // next.
    InMemoryGraphStore store;
    const MemberIdMap aToB{{"mem_a", "mem_b"}};
};

// Covers an edge leaving the removed member and one arriving at it. The first id contains "mem_a"
// and is rewritten in place; "e_in" does not, so its copy needs the suffix to be distinct from the
// original.
TEST_F(RewireTest, CopiesEdgesToTheSurvivorWithUserFieldsOnly) {
    store.upsertEdge(
        edge("edge_tag_mem_a_tag_1", "mem_a", "tag_1", EdgeType::TaggedWith, R"({"w":2})"));
    store.upsertEdge(edge("e_in", "mem_g", "mem_a", EdgeType::Contains));
    rewireEdges(store, aToB);

    const GraphEdge* tag = store.findEdge("edge_tag_mem_b_tag_1");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->from, "mem_b");
    EXPECT_EQ(tag->to, "tag_1");
    EXPECT_EQ(tag->type, EdgeType::TaggedWith);
    EXPECT_TRUE(graph::deepEquals(tag->properties.at("w"), Json(2)));
    EXPECT_EQ(tag->properties.find("__tombstone"), nullptr);
    const GraphEdge* in = store.findEdge("e_in_merged");  // the id names neither end
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->from, "mem_g");
    EXPECT_EQ(in->to, "mem_b");
    // The old edge stays: deleting the removed member takes it.
    ASSERT_NE(store.findEdge("edge_tag_mem_a_tag_1"), nullptr);
    EXPECT_FALSE(store.findEdge("edge_tag_mem_a_tag_1")->isTombstoned());
}

// With a and c both mapped to b, e1 and e2 would each become mem_b to tag_1. Edges are taken in id
// order, so e1 wins although it was inserted later, and e2 then finds its place filled. The edge
// e_ab would run from mem_b to itself, and e_at would repeat e_bt.
TEST_F(RewireTest, CollapsingEdgesYieldOneAndMeetingEndsNone) {
    store.upsertEdge(edge("e2", "mem_a", "tag_1", EdgeType::TaggedWith, R"({"n":2})"));
    store.upsertEdge(edge("e1", "mem_c", "tag_1", EdgeType::TaggedWith, R"({"n":1})"));
    store.upsertEdge(edge("e_ab", "mem_a", "mem_b", EdgeType::FusedFrom));
    store.upsertEdge(edge("e_bt", "mem_b", "tag_2", EdgeType::TaggedWith));
    store.upsertEdge(edge("e_at", "mem_a", "tag_2", EdgeType::TaggedWith));  // exists at b already
    // Read after the setup, so that the difference counts only the writes made by rewireEdges.
    const uint64_t before = store.version();
    rewireEdges(store, MemberIdMap{{"mem_a", "mem_b"}, {"mem_c", "mem_b"}});

    // One edge written: the smaller id of the two that collapse.
    EXPECT_EQ(store.version(), before + 1);
    const GraphEdge* kept = store.findEdge("e1_merged");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->from, "mem_b");
    EXPECT_TRUE(graph::deepEquals(kept->properties.at("n"), Json(1)));
    EXPECT_EQ(store.findEdge("e2_merged"), nullptr);
    for (const auto& e : store.liveEdgesFrom("mem_b")) EXPECT_NE(e.to, "mem_b") << e.id;
}

// The two copies would point at different tags, so the check for an equal edge does not stop the
// second; the limit of one primary tag per node does. In id order p_mem_a comes first, which is
// why tag_2 is kept.
TEST_F(RewireTest, ASurvivorKeepsOnePrimaryTag) {
    store.upsertEdge(edge("p_mem_a", "mem_a", "tag_2", EdgeType::PrimaryTag));
    store.upsertEdge(edge("p_mem_c", "mem_c", "tag_1", EdgeType::PrimaryTag));
    rewireEdges(store, MemberIdMap{{"mem_a", "mem_g"}, {"mem_c", "mem_g"}});
    const auto primaries = store.liveEdgesFrom("mem_g", EdgeType::PrimaryTag);
    ASSERT_EQ(primaries.size(), 1u);
    EXPECT_EQ(primaries[0].id, "p_mem_g");
    EXPECT_EQ(primaries[0].to, "tag_2");

    // A survivor that holds one already gets none.
    store.upsertEdge(edge("held", "mem_b", "tag_1", EdgeType::PrimaryTag));
    // The earlier call left p_mem_a in place, so this one again has a primary tag to carry over,
    // now to mem_b, and must decline because of "held".
    rewireEdges(store, aToB);
    const auto held = store.liveEdgesFrom("mem_b", EdgeType::PrimaryTag);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].id, "held");
}

// Replacing the end in "x_mem_a" gives "x_mem_b", an id that an unrelated edge already holds.
// Upserting under it would overwrite that edge, so the suffix is added to the rewritten id, giving
// "x_mem_b_merged".
TEST_F(RewireTest, ARewrittenIdNeverMovesAnotherEdge) {
    store.upsertEdge(edge("x_mem_a", "mem_a", "tag_1", EdgeType::TaggedWith));
    store.upsertEdge(edge("x_mem_b", "mem_g", "tag_2", EdgeType::ChildOf));
    rewireEdges(store, aToB);
    EXPECT_EQ(store.findEdge("x_mem_b")->from, "mem_g");
    const GraphEdge* moved = store.findEdge("x_mem_b_merged");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->from, "mem_b");
    EXPECT_EQ(moved->to, "tag_1");
}

// The first call has a map but no edge at mem_a, the second has no map; neither may raise the
// version.
TEST_F(RewireTest, NothingHappensWithoutTouchedEdges) {
    store.upsertEdge(edge("e", "mem_c", "tag_1", EdgeType::TaggedWith));
    const uint64_t before = store.version();
    rewireEdges(store, aToB);
    rewireEdges(store, {});
    EXPECT_EQ(store.version(), before);
}

// One edge is itself deleted, the other has lost its far end. Neither may get a copy at mem_b, and
// the version is read after the deletions so that they do not count as writes.
TEST_F(RewireTest, TombstonedEdgesAndEndsAreLeftBehind) {
    store.upsertEdge(edge("gone", "mem_a", "tag_1", EdgeType::TaggedWith));
    store.deleteEdge("gone");
    store.upsertEdge(edge("dead_end", "mem_a", "tag_2", EdgeType::TaggedWith));
    store.deleteNode("tag_2");
    const uint64_t before = store.version();
    rewireEdges(store, aToB);
    EXPECT_EQ(store.version(), before);
}

}  // namespace
}  // namespace tambrel::history
