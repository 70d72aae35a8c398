/*
 * Checks the word replacement on its own with short texts, then whole tips looked up by screen id.
 * Two sets of words are used: the defaults, which must give back the written text, and a set that
 * differs from them in each replaced word. The expected texts are the English source, so the tests
 * rely on no translation being installed.
 */
#include "onboarding/screen_tips.h"

#include <gtest/gtest.h>

namespace tambrel::onboarding {
namespace {

// Each of the seven replaced words gets a value unlike the built-in one, so a missed or mixed-up
// replacement shows. All are stored with a capital, which makes the lowering visible as well.
Terminology headmates() {
    Terminology words;
    words.memberSingular = "Headmate";
    words.memberPlural = "Headmates";
    words.systemSingular = "Collective";
    words.systemPlural = "Collectives";
    words.frontSingular = "Switch";
    words.tagsLabel = "Labels";
    words.deckLabel = "Roster";
    return words;
}

// The cases cover both letter cases, several matches in one text, longer words that must stay
// whole, an apostrophe right after a match and an empty text. "MEMBERS here" shows that capitals
// past the first letter have no influence on the result.
TEST(ScreenTips, TheUsersWordsTakeThePlaceOfWholeWordsOnly) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"Member details", "Headmate details"},
        {"open a member", "open a headmate"},
        {"MEMBERS here", "Headmates here"},
        {"Your systems and one system", "Your collectives and one collective"},
        {"The Front and the front", "The Switch and the switch"},
        {"tags and Tags, deck and Deck", "labels and Labels, roster and Roster"},
        {"can describe subsystems", "can describe subsystems"},
        {"membership frontier decks", "membership frontier decks"},
        {"member\u2019s card", "headmate\u2019s card"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Both sides are decoded as UTF-8 because of the curly apostrophe in one case. The input
        // is printed on failure to tell which case it was.
        EXPECT_EQ(withUserWords(QString::fromUtf8(c.text), headmates()), QString::fromUtf8(c.want))
            << c.text;
    }
}

TEST(ScreenTips, TheSettingsTipNamesTheGuide) {
    const auto tip = screenTipFor("settings", Terminology::defaults());
    // Stops the test when there is no tip, as the next check reads through the optional.
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->body, QStringLiteral("Start with Systems to choose which system to manage. "
                                        "Appearance and Dozi guidance apply throughout this app. "
                                        "Online holds your account and passkeys."));
}

// The replacement still runs with the default words; they just have to reproduce what they
// replace. "Member" must come back with its capital, "tags" and "front" in small letters.
TEST(ScreenTips, BuiltInWordsLeaveTheTextAsWritten) {
    const auto tip = screenTipFor("member", Terminology::defaults());
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->title, QStringLiteral("Member details"));
    EXPECT_EQ(tip->body, QString::fromUtf8("Read this card\u2019s profile, tags and available "
                                           "actions. Edit changes the card; front actions change "
                                           "the current front."));
}

// The ids are written out separately from the table, so a renamed or dropped row fails here, while
// a new row goes unchecked until its id joins the list.
TEST(ScreenTips, EveryScreenOfTheTableHasATipAndOthersHaveNone) {
    for (const char* id : {"headspaceScene",
                           "memberNew",
                           "member",
                           "memberEdit",
                           "groups",
                           "groupNew",
                           "groupEdit",
                           "imageImportDefaults",
                           "wizmode",
                           "settings",
                           "settingsSystems",
                           "settingsIntegrations",
                           "settingsMembersTags",
                           "settingsAppearance",
                           "settingsData",
                           "settingsPrivacy",
                           "settingsAbout",
                           "systemEdit",
                           "portable",
                           "portableReader",
                           "members",
                           "front",
                           "tags",
                           "spaces",
                           "journals",
                           "headspace",
                           "deck",
                           "identityRoster",
                           "actionHistory",
                           "timeline",
                           "timelineLegacy",
                           "compass",
                           "space",
                           "journalNew",
                           "journalEntry",
                           "tagDetail",
                           "frontEventDetail",
                           "collection",
                           "create",
                           "wizmodeFuzz",
                           "sharingAccess",
                           "friends"}) {
        const auto tip = screenTipFor(id, Terminology::defaults());
        ASSERT_TRUE(tip) << id;
        EXPECT_FALSE(tip->title.isEmpty()) << id;
        EXPECT_FALSE(tip->body.isEmpty()) << id;
    }
    // Two missing tips would compare equal too; the loop above has already shown that "collection"
    // has one.
    EXPECT_EQ(screenTipFor("collections", headmates()), screenTipFor("collection", headmates()));
    // "Member" differs from an existing id only in its capital, and the empty id must not match
    // either.
    for (const char* id : {"settingsUpdate", "onlineAccount", "", "Member"}) {
        EXPECT_FALSE(screenTipFor(id, Terminology::defaults())) << id;
    }
    // The tags tip keeps "subsystems" whatever the system word.
    EXPECT_TRUE(screenTipFor("tags", headmates())->body.contains(QStringLiteral("subsystems")));
    // The same sentence does have a whole word to replace, so the replacement did run on this tip.
    EXPECT_TRUE(screenTipFor("tags", headmates())->body.contains(QStringLiteral("headmates")));
}

}  // namespace
}  // namespace tambrel::onboarding
