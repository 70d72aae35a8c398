/*
 * Checks the three picture rules through tables of cases, with one loop per test that calls the
 * rule and compares its answer. Each loop uses EXPECT with a label streamed in, so a failing row
 * is named and the rows after it still run. The rules get plain values and a freshly filled form,
 * so no store or sign-in is needed and no row depends on another.
 */
#include "members/member_picture_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace tambrel::members {
namespace {

// The host must match as a whole: a CDN name used as the start of a longer host, or placed in the
// path, does not count. Letter case and outer spaces do not matter, but leading words do, since
// the text must itself be the URL.
TEST(DiscordCdnUrl, OnlyTheTwoPictureHostsCount) {
    const struct {
        const char* text;
        bool discord;
    } cases[] = {
        {"https://cdn.discordapp.com/attachments/1/2/a.png", true},
        {"  https://media.discordapp.net/attachments/1/2/a.png?width=64  ", true},
        {"https://CDN.DiscordApp.com/a.png", true},
        {"https://discordapp.com/a.png", false},
        {"https://images-ext-1.discordapp.net/a.png", false},
        {"https://cdn.discordapp.com.evil.test/a.png", false},
        {"https://example.com/cdn.discordapp.com/a.png", false},
        {"see https://cdn.discordapp.com/a.png", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isDiscordCdnUrl(c.text), c.discord) << c.text;
}

TEST(DiscordImageLink, SearchesEveryLinkUnlessSignedInOrNotLookedUp) {
    const std::string link = "https://cdn.discordapp.com/attachments/1/2/a.png";
    // The order is lookedUp, signedIn, hasAvatarPicture: the check has answered, nobody is signed
    // in and the member has no picture.
    const DiscordLinkState missing{true, false, false};
    const struct {
        const char* name;
        void (*fill)(MemberEditForm&, const std::string&);
        DiscordLinkState state;
        bool expected;
    } cases[] = {
        {"avatar link", [](MemberEditForm& f, const std::string& l) { f.avatarUrl = l; }, missing,
         true},
        {"avatar link with its own picture",
         [](MemberEditForm& f, const std::string& l) { f.avatarUrl = l; },
         {true, false, true},
         false},
        {"avatar link replaced by the profile link",
         [](MemberEditForm& f, const std::string& l) {
             // Both links are set, and only the avatar link is Discord's, so the expected false
             // proves that the profile link hides it.
             f.avatarUrl = l;
             f.profileAvatarUrl = "https://example.com/p.png";
         },
         missing, false},
        {"profile link", [](MemberEditForm& f, const std::string& l) { f.profileAvatarUrl = l; },
         missing, true},
        {"card art", [](MemberEditForm& f, const std::string& l) { f.cardArtUrl = l; }, missing,
         true},
        {"PluralKit description", [](MemberEditForm& f, const std::string& l) { f.pkDesc = l; },
         missing, true},
        {"custom field",
         [](MemberEditForm& f, const std::string& l) { f.customFieldValues["cf"] = l; }, missing,
         true},
        {"signed in",
         [](MemberEditForm& f, const std::string& l) { f.bannerUrl = l; },
         {true, true, false},
         false},
        {"not looked up yet",
         [](MemberEditForm& f, const std::string& l) { f.bannerUrl = l; },
         {false, false, false},
         false},
    };
    for (const auto& c : cases) {
        // A new form for each row keeps a link set by one row from making the next one true.
        MemberEditForm form;
        c.fill(form, link);
        EXPECT_EQ(hasDiscordImageLink(form, c.state), c.expected) << c.name;
    }
}

TEST(AlterFieldWithinLimit, ShortenedCopiesOfTheBotStillMatch) {
    // 1200 characters against a limit of 1000: the bot's copy matches as the first 1000.
    const std::string longDesc(1200, 'd');
    const struct {
        const char* field;
        Json local;
        Json bot;
        bool matches;
    } cases[] = {
        {"desc", longDesc, std::string(1000, 'd'), true},
        {"desc", std::string(900, 'd'), std::string(900, 'e'), false},
        {"desc", std::string(1000, 'd'), std::string(999, 'd'), false},  // not over the limit
        {"displayName", std::string(120, 'n'), std::string(100, 'n'), true},
        {"pronouns", std::string(101, 'p'), std::string(100, 'p'), true},
        {"name", "Ash @Kay", "AshKay", true},
        {"name", "a/b\\c d", "abcd", true},
        {"name", std::string(120, 'x') + " y", std::string(100, 'x'), true},
        {"name", "Ash", "Kay", false},
        {"color", std::string(200, 'c'), std::string(100, 'c'), false},  // no limit
        {"desc", Json(nullptr), "", false},
    };
    for (const auto& c : cases) {
        // The value's dump is cut to 20 characters to keep long rows readable, and it also prints
        // the null row.
        EXPECT_EQ(alterFieldMatchesWithinLimit(c.field, c.local, c.bot), c.matches)
            << c.field << " " << c.local.dump().substr(0, 20);
    }
}

}  // namespace
}  // namespace tambrel::members
