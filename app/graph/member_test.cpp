/*
 * Checks how a node's JSON properties become a Member, and how members compare, print and sort.
 * The reading tests pass JSON text through one helper that builds a Member node with the id m1 and
 * converts it with memberFromNode. They separate fields that fall back quietly on odd input from
 * fields whose wrong type throws GraphTypeError. The ordering tests build members directly,
 * without JSON, and compare whole members under std::sort or names split into chunks.
 */
#include "graph/member.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "graph/graph_errors.h"
#include "graph/graph_test_util.h"

namespace tambrel::graph {
namespace {

using graph::testing::J;
using graph::testing::node;

Member read(std::string_view props) { return memberFromNode(node("m1", NodeType::Member, props)); }

TEST(MemberRecordTest, EmptyPropertiesReadAsTheDefaults) {
    const Member m = read("{}");
    EXPECT_EQ(m.id, "m1");
    // A missing name reads as "Unknown", while the table below shows that an empty one stays
    // empty.
    EXPECT_EQ(m.name, "Unknown");
    EXPECT_TRUE(m.showOnlyDisplayName);
    EXPECT_EQ(m.scale, MemberScale::Medium);
    EXPECT_FALSE(m.archived);
    EXPECT_EQ(m.kind, MemberKind::Alter);
    EXPECT_TRUE(m.supportDescMarkdown);
    EXPECT_TRUE(m.leavesFront);
    EXPECT_EQ(m.cardMask, CardMask::None);
    EXPECT_EQ(m.rarity, std::nullopt);
    // None is kept apart from false, so a node without the flag can be told from one that stores
    // false.
    EXPECT_EQ(m.autoproxyEnabled, std::nullopt);
    EXPECT_EQ(m.privacyBucketIds, std::nullopt);
    EXPECT_EQ(m.deckRank, std::nullopt);
    EXPECT_EQ(m.displayName, std::nullopt);
    EXPECT_FALSE(m.hasColor);
    EXPECT_EQ(m.color, kFallbackColor);
    EXPECT_FALSE(m.pendingWriteback);
    EXPECT_TRUE(m.proxyTags.empty());
    EXPECT_TRUE(m.tqAlterIds.empty());
    EXPECT_TRUE(m.fieldConflicts.empty());
}

struct MemberCase {
    const char* name;
    const char* props;
    // The check returns void because the ASSERT macros need that; a failed ASSERT leaves just its
    // own case and the loop goes on.
    std::function<void(const Member&)> check;
};

TEST(MemberRecordTest, EdgeCaseTable) {
    const MemberCase cases[] = {
        {"empty name stays empty", R"({"name":"","showOnlyDisplayName":false})",
         [](const Member& m) {
             EXPECT_EQ(m.name, "");
             EXPECT_EQ(m.shownName(), "");
         }},
        {"empty display name falls back to the trimmed name",
         R"({"name":"  Ann  ","displayName":""})",
         [](const Member& m) {
             // An empty text counts as no display name. Kept as a text it would be shown in place
             // of the name, since showOnlyDisplayName is true by default.
             EXPECT_EQ(m.displayName, std::nullopt);
             EXPECT_EQ(m.shownName(), "Ann");
         }},
        {"five hex digits: has a colour, the fallback", R"({"color":"#12345"})",
         [](const Member& m) {
             // hasColor follows the presence of a non-empty text, not whether it parses: "#12345"
             // sets it, yet the colour is the fallback.
             EXPECT_TRUE(m.hasColor);
             EXPECT_EQ(m.color, kFallbackColor);
         }},
        {"six and eight digits", R"({"color":"# 336699 "})",
         [](const Member& m) { EXPECT_EQ(m.color, 0xFF336699u); }},
        {"empty colour text", R"({"color":""})", [](const Member& m) { EXPECT_FALSE(m.hasColor); }},
        {"scale in capitals is medium", R"({"scale":"LARGE"})",
         [](const Member& m) { EXPECT_EQ(m.scale, MemberScale::Medium); }},
        {"scale small", R"({"scale":"small"})",
         [](const Member& m) { EXPECT_EQ(m.scale, MemberScale::Small); }},
        {"sync markers of other types",
         R"({"pending_writeback":"true","last_synced_at_millis":1.5})",
         [](const Member& m) {
             // The text "true" and the number 1.5 are dropped without an error, unlike
             // "archived":"yes", which makes the read throw.
             EXPECT_FALSE(m.pendingWriteback);
             EXPECT_EQ(m.lastSyncedAtMillis, std::nullopt);
         }},
        {"alter ids become texts", R"({"tqAlterId":12345,"tqAlterIds":{"a":"","b":7,"c":null}})",
         [](const Member& m) {
             EXPECT_EQ(m.tqAlterId, "12345");
             // Of the three entries, the empty text and the null are dropped and the number 7 is
             // kept as "7". The size is asserted first because the next line indexes the list.
             ASSERT_EQ(m.tqAlterIds.size(), 1u);
             EXPECT_EQ(m.tqAlterIds[0], (std::pair<std::string, std::string>{"b", "7"}));
         }},
        {"privacy keeps public and private only",
         R"({"pkPrivacy":{"name":"public","desc":"friends"}})",
         [](const Member& m) {
             ASSERT_EQ(m.pkPrivacy.size(), 1u);
             EXPECT_EQ(*m.pkPrivacy.find("name"), "public");
         }},
        {"truncated parts are not trimmed", R"({"pkTruncated":"name,, desc"})",
         [](const Member& m) {
             // Splitting at commas gives "name", an empty part and " desc"; the empty part is
             // dropped and the leading space stays.
             EXPECT_EQ(m.pkTruncated, (std::set<std::string>{"name", " desc"}));
         }},
        {"field conflicts: the newer key wins under PluralKit",
         R"({"fieldConflicts":{"name":{"PluralKit":"first"},"bad":{}},"pkFieldConflicts":{"name":"older","pronouns":"p"}})",
         [](const Member& m) {
             // The older key holds bare texts, so "p" is wrapped as {"PluralKit":"p"}; its "older"
             // loses to "first", and the empty map under "bad" disappears.
             EXPECT_EQ(m.fieldConflicts.dump(),
                       R"({"name":{"PluralKit":"first"},"pronouns":{"PluralKit":"p"}})");
         }},
        {"mentions keep card links only", R"({"mentions":["tambrel://sys/members/m2",5,"hello"]})",
         [](const Member& m) {
             ASSERT_EQ(m.mentions.size(), 1u);
             EXPECT_EQ(m.mentions[0], (CardRef{"sys", CardKind::Member, "m2"}));
         }},
        {"kind is case-sensitive", R"({"kind":"CustomFront"})",
         [](const Member& m) { EXPECT_EQ(m.kind, MemberKind::Alter); }},
        {"kind customFront", R"({"kind":"customFront"})",
         [](const Member& m) { EXPECT_EQ(m.kind, MemberKind::CustomFront); }},
        {"shown name without display-only",
         R"({"name":"  Ann  ","displayName":"Annie","showOnlyDisplayName":false})",
         [](const Member& m) { EXPECT_EQ(m.shownName(), "Ann"); }},
        {"shown name with display-only", R"({"name":"  Ann  ","displayName":"Annie"})",
         [](const Member& m) { EXPECT_EQ(m.shownName(), "Annie"); }},
        {"proxy tags keep empty pairs and skip non-maps",
         R"({"proxyTags":[{"prefix":"a:"},{"prefix":"","suffix":""},"x"]})",
         [](const Member& m) {
             ASSERT_EQ(m.proxyTags.size(), 2u);
             // An absent suffix stays none, and toJson leaves it out instead of writing null or an
             // empty text.
             EXPECT_EQ(m.proxyTags[0].suffix, std::nullopt);
             EXPECT_TRUE(m.proxyTags[1].isEmpty());
             EXPECT_EQ(m.proxyTags[0].toJson().dump(), R"({"prefix":"a:"})");
         }},
        {"card mask and rarity by name", R"({"cardMask":"notched","rarity":"mythic"})",
         [](const Member& m) {
             EXPECT_EQ(m.cardMask, CardMask::Notched);
             EXPECT_EQ(labelOf(m.cardMask), "Notched corners");
             EXPECT_EQ(m.rarity, Rarity::Mythic);
         }},
        {"privacy buckets", R"({"privacyBucketIds":["b1"]})",
         [](const Member& m) { EXPECT_EQ(m.privacyBucketIds, (std::vector<std::string>{"b1"})); }},
    };
    for (const auto& c : cases) {
        // Puts the case name on failures raised inside the check, which could not otherwise tell
        // which row it ran for.
        SCOPED_TRACE(c.name);
        c.check(read(c.props));
    }
}

TEST(MemberRecordTest, WrongTypesFailTheRead) {
    for (const char* props :
         {R"({"name":5})", R"({"archived":"yes"})", R"({"scale":[1]})",
          R"({"privacyBucketIds":"b1"})", R"({"privacyBucketIds":[1]})",
          R"({"proxyTags":[{"prefix":1}]})", R"({"color":1})", R"({"autoproxyEnabled":1})"}) {
        // A wrong type deeper in the value throws as well: the 1 in the bucket ids, and a prefix
        // of 1, although the tag list skips entries that are not maps.
        EXPECT_THROW((void)read(props), GraphTypeError) << props;
    }
    // The lenient fields never fail.
    EXPECT_NO_THROW((void)read(
        R"({"tqAlterIds":5,"cardMask":3,"rarity":[1],"mentions":{},"proxyTags":"x","pkPrivacy":1,"pkTruncated":2,"fieldConflicts":"x","kind":9})"));
}

TEST(MemberRecordTest, FieldsAreFoundAmongStampsAndLookalikeKeys) {
    const Member m = read(
        R"({"__hlc.name":"s","names":"X","nam":"Y","name":"Ann","__hlc.archived":"s","archived":true,"deckrank":"b","deckRank":"a1","kinds":"fusion","kind":"form"})");
    // Lookalikes come first in the text, so a loose match would give "X" or "Y", and taking the
    // stamp for the value would give "s".
    EXPECT_EQ(m.name, "Ann");
    EXPECT_TRUE(m.archived);
    EXPECT_EQ(m.deckRank, "a1");
    EXPECT_EQ(m.kind, MemberKind::Form);
    // A key that only looks like a field leaves the field at its default.
    const Member other = read(R"({"Name":"X","archive":true,"__hlc.deckRank":"a"})");
    EXPECT_EQ(other.name, "Unknown");
    EXPECT_FALSE(other.archived);
    EXPECT_EQ(other.deckRank, std::nullopt);
}

TEST(MemberRecordTest, EqualityAndTextForms) {
    // Both have the id m1, and the differing names do not make them unequal, so a test of contents
    // has to compare the fields themselves.
    EXPECT_EQ(read(R"({"name":"A"})"), read(R"({"name":"B"})"));
    EXPECT_EQ(read(R"({"name":"A"})").toString(), "Member(A, m1)");
    EXPECT_EQ(toText(MemberKind::Fusion), "MemberKind.fusion");
    EXPECT_EQ(toText(LineageRelation::FusedFrom), "LineageRelation.fusedFrom");
    EXPECT_EQ(toText(CardMask::Custom), "CardMask.custom");
    EXPECT_EQ((ProxyTag{"a", std::nullopt}), (ProxyTag{"a", std::nullopt}));
    EXPECT_NE((ProxyTag{"a", std::nullopt}), (ProxyTag{"a", ""}));
}

Member named(std::string id, std::string name, bool archived = false) {
    Member m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.archived = archived;
    return m;
}

TEST(MemberOrderTest, ByArchivedThenNaturalName) {
    std::vector<Member> members = {named("z", "Ann 10"), named("y", "ann 2"),
                                   named("x", "Aaron", true), named("b", "Zed"), named("a", "zed")};
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return byArchivedThenNaturalName(a, b) < 0; });
    std::vector<std::string> ids;
    for (const auto& m : members) ids.push_back(m.id);
    // 2 sorts before 10 as a number, case does not part "ann" from "Ann", and the archived "Aaron"
    // goes last. "Zed" and "zed" still need a fixed order, because std::sort does not keep equal
    // elements in place: a must precede b although b was put in first.
    EXPECT_EQ(ids, (std::vector<std::string>{"y", "z", "a", "b", "x"}));
}

TEST(MemberOrderTest, NaturalChunks) {
    const auto chunks = naturalSortChunks("ab12cd99999999999999999999");
    ASSERT_EQ(chunks.size(), 4u);
    // The text splits where letters and digits meet: "ab", 12, "cd" and the long run of nines.
    EXPECT_EQ(chunks[1].number, 12);
    EXPECT_EQ(chunks[3].number, std::nullopt);  // too long for 64 bits: compared as text
    // When one chunk list is the start of the other, the shorter sorts first.
    EXPECT_LT(naturalCompare(naturalSortChunks("a"), naturalSortChunks("a1")), 0);
}

}  // namespace
}  // namespace tambrel::graph
