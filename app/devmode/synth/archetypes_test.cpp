/*
 * Runs applyArchetypes over small generated fixtures and checks both the notes it returns and the
 * members it rewrites in place. Each test builds its own SynthStream from a fixed seed, so no test
 * depends on the draws of another. The expectations lean on the fixtures: slot i lands on the
 * member whose id is "m" plus i, so a changed default, tag parent or field definition also changes
 * what the later checks prove.
 */
#include "devmode/synth/archetypes.h"

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <set>

namespace tambrel::synth {
namespace {

// Every member starts archived with both boolean display settings off, the opposite of what the
// bare slot is expected to leave, so those three checks cannot pass on leftover values. Member 7
// alone starts without a description, because the archived slot is checked for the text it puts
// there.
Json members(size_t n) {
    Json out = Json::array();
    for (size_t i = 0; i < n; ++i) {
        out.push_back({{"id", "m" + std::to_string(i)},
                       {"name", "Member " + std::to_string(i)},
                       {"displayName", "D"},
                       {"desc", i == 7 ? "" : "text"},
                       {"avatarUrl", ""},
                       {"color", "#112233"},
                       {"pronouns", "they"},
                       {"tagIds", Json::array({"t0"})},
                       {"primaryTagId", "t0"},
                       {"pkId", "abcde"},
                       {"customFields", {{"f_keep", "kept"}}},
                       {"supportDescMarkdown", false},
                       {"showOnlyDisplayName", false},
                       {"archived", true}});
    }
    return out;
}

// t0 <- t1 <- t2 (depth 3), t3 <- t4 (depth 2), t5 .. t7 roots.
Json tags() {
    Json out = Json::array();
    const char* parents[] = {nullptr, "t0", "t1", nullptr, "t3", nullptr, nullptr, nullptr};
    for (int i = 0; i < 8; ++i) {
        Json tag = {{"id", "t" + std::to_string(i)}, {"label", "T" + std::to_string(i)}};
        // Roots carry an explicit null parentId; the key is present on each tag.
        tag["parentId"] = parents[i] ? Json(parents[i]) : Json(nullptr);
        out.push_back(tag);
    }
    return out;
}

// One definition for each of four field types. The cf-stuffed slot is expected to fill the
// connection, colour and text fields and to leave the hyperlink one out.
const Json kDefs = Json::array({
    {{"id", "f_link"}, {"type", "memberConnection"}},
    {{"id", "f_colour"}, {"type", "color"}},
    {{"id", "f_url"}, {"type", "hyperlink"}},
    {{"id", "f_text"}, {"type", "text"}},
});

TEST(Archetypes, FewerThanFiveMembersAreLeftAlone) {
    SynthStream coverage(1);
    Json four = members(4);
    const Json before = four;
    EXPECT_TRUE(applyArchetypes(coverage, four, tags(), kDefs).empty());
    EXPECT_EQ(four, before);
    // A fresh stream with the same seed serves as the reference: equal states mean the early
    // return took no draw, so later users of the coverage stream see the same sequence.
    EXPECT_EQ(coverage.state(), SynthStream(1).state());
}

TEST(Archetypes, SevenMembersGetTheFirstSevenSlots) {
    SynthStream coverage(1);
    Json seven = members(7);
    const auto notes = applyArchetypes(coverage, seven, tags(), kDefs);
    // Slot numbers follow member positions, so seven members give min(12, 7) = 7 notes and the
    // last five slots go unused.
    EXPECT_EQ(notes, (std::vector<std::string>{"[0]=bare", "[1]=wall-of-md", "[2]=md-off-but-rich",
                                               "[3]=tag-heavy", "[4]=cf-stuffed",
                                               "[5]=unicode-bomb", "[6]=very-long-name"}));
}

TEST(Archetypes, EachSlotMakesItsShape) {
    SynthStream coverage(2);
    Json all = members(14);
    // This has to be a copy taken before the call, since the members are changed in place. Index
    // 12 is the first one past the twelve slots.
    const Json untouched = all[12];
    const auto notes = applyArchetypes(coverage, all, tags(), kDefs);
    // A fatal check, because the next line indexes notes[11].
    ASSERT_EQ(notes.size(), 12u);
    EXPECT_EQ(notes[11], "[11]=long-pronouns");

    const Json& bare = all[0];
    for (const char* key : {"desc", "avatarUrl", "color", "pronouns"}) EXPECT_EQ(bare[key], "");
    EXPECT_EQ(bare["tagIds"], Json::array());
    EXPECT_EQ(bare["customFields"], Json::object());
    EXPECT_EQ(bare["supportDescMarkdown"], true);
    EXPECT_EQ(bare["showOnlyDisplayName"], true);
    EXPECT_EQ(bare["archived"], false);
    for (const char* key : {"displayName", "primaryTagId", "pkId"})
        EXPECT_FALSE(bare.contains(key));

    // One markdown sample, rich in every construct, rendered once and once shown as text.
    const std::string sample = all[1]["desc"].get<std::string>();
    EXPECT_TRUE(sample.starts_with("### Section header\n"));
    for (const char* construct :
         {"\n>>> triple-deep\n", "\n  - nested again\n", "\n3. ordered three\n",
          "\n- [ ] check pending\n", "\n| --- | --- |\n", "\n```cpp\n", "\n---\n"})
        EXPECT_NE(sample.find(construct), std::string::npos) << construct;
    EXPECT_TRUE(sample.ends_with("**bold *italic inside* end** then `code`.\n"));
    EXPECT_EQ(all[1]["supportDescMarkdown"], true);
    // Slots 1 and 2 share one text and differ in the markdown switch, which gives the same source
    // both rendered and plain.
    EXPECT_EQ(all[2]["desc"], all[1]["desc"]);
    EXPECT_EQ(all[2]["supportDescMarkdown"], false);

    // Every tag, shuffled; its first as the primary tag.
    const Json& heavy = all[3]["tagIds"];
    ASSERT_EQ(heavy.size(), 8u);
    std::set<std::string> heavySet;
    for (const Json& id : heavy) heavySet.insert(id.get<std::string>());
    EXPECT_EQ(heavySet.size(), 8u);
    // A shuffle may by chance return the original order, so this holds for the seed used here and
    // has to be looked at again if the seed changes.
    EXPECT_NE(heavy, Json::array({"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}));
    EXPECT_EQ(all[3]["primaryTagId"], heavy[0]);

    const Json& stuffed = all[4]["customFields"];
    // The fixture's own f_keep is gone, so this slot replaces the custom fields instead of adding
    // to them; slot 9 below keeps it.
    EXPECT_FALSE(stuffed.contains("f_keep"));
    EXPECT_FALSE(stuffed.contains("f_url"));
    EXPECT_EQ(stuffed["f_colour"], "#abcdef");
    EXPECT_EQ(stuffed["f_text"], "archetype filler with **markdown**");
    ASSERT_TRUE(stuffed["f_link"].is_string());
    EXPECT_TRUE(stuffed["f_link"].get<std::string>().starts_with("member:m"));
    // The link target is drawn from the members, and the member must not be linked to itself.
    EXPECT_NE(stuffed["f_link"], "member:m4");

    // Mixed scripts: right-to-left letters, joiners and combining marks survive as text.
    const QString bomb = QString::fromStdString(all[5]["name"].get<std::string>());
    EXPECT_TRUE(bomb.contains(QChar(0x200D)));
    EXPECT_TRUE(bomb.contains(QChar(0x0301)));
    EXPECT_TRUE(bomb.isRightToLeft());
    EXPECT_TRUE(all[5]["desc"].get<std::string>().starts_with("RTL: "));
    EXPECT_TRUE(all[5]["displayName"].get<std::string>().ends_with(" \u2192 \u262F"));

    const std::string longName = all[6]["name"].get<std::string>();
    const size_t space = longName.find(' ');
    ASSERT_NE(space, std::string::npos);
    // Counts the bytes after the first space only; any further spaces are part of the 208.
    EXPECT_EQ(longName.size() - space - 1, 208u);

    EXPECT_EQ(all[7]["archived"], true);
    EXPECT_EQ(all[7]["desc"], "Archived but **content-rich**, full data on a hidden card.");
    EXPECT_EQ(all[7]["avatarUrl"], "touhou:archived");

    EXPECT_EQ(all[8]["name"], "a");
    EXPECT_TRUE(all[8]["displayName"].get<std::string>().starts_with("\u2726 "));
    EXPECT_EQ(all[8]["showOnlyDisplayName"], true);

    // Here the link does point at its own member, m9, next to the field that was already there.
    EXPECT_EQ(all[9]["customFields"], (Json{{"f_keep", "kept"}, {"f_link", "member:m9"}}));

    // t2 ends the longest parent chain, t0 to t1 to t2, and replaces the fixture's t0.
    EXPECT_EQ(all[10]["tagIds"], Json::array({"t2"}));
    EXPECT_EQ(all[10]["primaryTagId"], "t2");

    EXPECT_EQ(all[11]["name"], "Member 11");
    EXPECT_EQ(all[12], untouched);
}

TEST(Archetypes, WithoutTagsOrOtherMembersNothingIsInvented) {
    SynthStream coverage(3);
    // Five is the smallest count that is not left alone, and it still reaches the tag-heavy slot
    // at index 3.
    Json five = members(5);
    (void)applyArchetypes(coverage, five, Json::array(), kDefs);
    EXPECT_EQ(five[3]["tagIds"], Json::array());
    EXPECT_EQ(five[3]["primaryTagId"], "t0");  // kept: no tag to put first
}

}  // namespace
}  // namespace tambrel::synth
