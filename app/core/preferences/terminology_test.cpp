/*
 * Checks how stored text becomes a word record, how the record is written back, and how words come
 * out in each letter case. Expected values are mostly built from the default record, with single
 * fields changed where a test needs to tell a stored word from a built-in one.
 */
#include "core/preferences/terminology.h"

#include <gtest/gtest.h>

namespace tambrel {
namespace {

TEST(Terminology, StoredTextIsReadWholeOrNotAtAll) {
    struct Case {
        const char* stored;
        Terminology expected;
    };
    Terminology alter;
    alter.memberSingular = "Alter";
    // In the second case "Alter" is read before the number under memberPlural fails, yet the
    // result is the full default record, which shows that the valid word is dropped too. A null or
    // unknown key is no failure and leaves the other words in force.
    const Case cases[] = {
        {R"({"memberSingular":"Alter"})", alter},
        {R"({"memberSingular":"Alter","memberPlural":5})", Terminology::defaults()},
        {R"({"frontPlural":null})", Terminology::defaults()},
        {"{}", Terminology::defaults()},
        {"not json", Terminology::defaults()},
        {R"(["System"])", Terminology::defaults()},
        {R"({"memberSingular":"Alter","unknown":1})", alter},
    };
    for (const auto& c : cases) EXPECT_EQ(parseTerminologyText(c.stored), c.expected) << c.stored;
}

TEST(Terminology, JsonAlwaysCarriesAllElevenKeysInOrder) {
    // Comparing the whole text, not the parsed object, pins the key order and the compact form as
    // well as the words.
    EXPECT_EQ(terminologyToJsonText(Terminology::defaults()),
              R"({"systemSingular":"System","systemPlural":"Systems","memberSingular":"Member",)"
              R"("memberPlural":"Members","frontSingular":"Front","frontPlural":"Fronters",)"
              R"("frontingVerb":"Fronting","deckLabel":"Deck","tagsLabel":"Tags",)"
              R"("flowLabel":"Flow","loreLabel":"Lore"})");
    EXPECT_EQ(terminologyJsonFromText(std::nullopt), Terminology::defaults().toJson());
    EXPECT_EQ(terminologyJsonFromText(""), Terminology::defaults().toJson());
    // One stored key is kept and the other ten are filled in, hence the size of 11 below.
    EXPECT_EQ(terminologyJsonFromText(R"({"deckLabel":"Roster"})")["deckLabel"], "Roster");
    EXPECT_EQ(terminologyJsonFromText(R"({"deckLabel":"Roster"})").size(), 11u);
}

TEST(Terminology, WordsInTheCaseAsked) {
    Terminology t;
    t.memberSingular = "HeadMate";
    t.frontPlural = "Vordere";
    EXPECT_EQ(t.memberWord(), "HeadMate");
    EXPECT_EQ(t.memberWordLower(), "headmate");
    // Gives "MEMBERS" although the singular was changed above, because the plural field still
    // holds its built-in word.
    EXPECT_EQ(t.memberWordUpper(true), "MEMBERS");
    const Terminology& d = Terminology::defaults();
    EXPECT_EQ(d.frontWordLower(true), "fronters");
    EXPECT_EQ(d.frontWordUpper(true), "FRONTERS");
    EXPECT_EQ(d.frontWord(), "Front");
    EXPECT_EQ(d.systemWordUpper(), "SYSTEM");
    EXPECT_EQ(d.systemWord(TerminologyCase::Lower, true), "systems");
    EXPECT_EQ(d.frontingVerbLower(), "fronting");
    // The whole text changes case, beyond ASCII too.
    EXPECT_EQ(applyTerminologyCase("Äther Straße", TerminologyCase::Upper), "ÄTHER STRASSE");
    EXPECT_EQ(applyTerminologyCase("ÄTHER", TerminologyCase::Lower), "äther");
}

}  // namespace
}  // namespace tambrel
