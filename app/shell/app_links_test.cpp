/*
 * Pins down how texts from outside become locations, requests and delivered links. Several tests
 * walk a table of inputs with expected results, so a new rule is mostly a new row. Card links are
 * checked in stages: parsing alone, then parsing with routing, then appLinkTarget on top, which
 * helps to show the stage where a change took effect. The link source tests depend on the order of
 * calls instead, since a source keeps its queue and listener between them.
 */
#include "shell/app_links.h"

#include <gtest/gtest.h>

#include <variant>

#include "shell/app_link_source.h"
#include "shell/card_link.h"
#include "shell/command_line.h"

namespace tambrel::shell {
namespace {

std::string repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// Two parts of 64 characters each, the first being "ab" 32 times, then ":o". The notification test
// expects key() to give back this very text, so it must stay in the form that key() writes.
const std::string kAddressKey = repeat("ab", 32) + ":" + std::string(64, 'b') + ":o";

TEST(ShareLinkRoute, TurnsShareLinksIntoTheViewerLocation) {
    struct Case {
        std::string_view link;
        std::optional<std::string_view> route;
    };
    // 64 is the longest id accepted, 65 the first refused. These strings are named locals because
    // the table holds only views; a string built inside a row would be gone before the loop reads
    // it.
    const std::string longId(64, 'x');
    const std::string tooLong(65, 'x');
    const std::string okLong = "tambrel://s/" + longId + "#k=K&t=T&e=E";
    const std::string badLong = "tambrel://s/" + tooLong + "#k=K&t=T&e=E";
    const std::string okLongRoute = "/s/" + longId + "?k=K&t=T&e=E";
    // The accepted rows also show that parameters are carried over as they stand: "e=E&t=T&k=K"
    // keeps its order and the extra "x=1" stays. In the row with host "anything" the location
    // comes from the fragment alone.
    const Case cases[] = {
        {"https://tambrel.app/s/abc#k=K&t=T&e=E", "/s/abc?k=K&t=T&e=E"},
        {"tambrel://s/abc#k=K&t=T&e=E", "/s/abc?k=K&t=T&e=E"},
        {"https://tambrel.app/#/s/abc?k=K&t=T&e=E", "/s/abc?k=K&t=T&e=E"},
        {"tambrel://anything#/s/abc?k=K&t=T&e=E&x=1", "/s/abc?k=K&t=T&e=E&x=1"},
        {"tambrel://s/a_b-C9#e=E&t=T&k=K", "/s/a_b-C9?e=E&t=T&k=K"},
        {okLong, okLongRoute},
        {badLong, std::nullopt},
        {"tambrel://s/abc#k=K&t=T", std::nullopt},          // no "e"
        {"tambrel://s/abc?x=1#k=K&t=T&e=E", std::nullopt},  // a query of its own
        {"tambrel://u@s/abc#k=K&t=T&e=E", std::nullopt},    // user information
        {"tambrel://s/abc/#k=K&t=T&e=E", std::nullopt},     // trailing "/"
        {"tambrel://s/a.c#k=K&t=T&e=E", std::nullopt},      // "." is no id character
        {"https://evil.example/s/abc#k=K&t=T&e=E", std::nullopt},
        {"http://tambrel.app/s/abc#k=K&t=T&e=E", std::nullopt},
        {"tambrel://s/abc", std::nullopt},
        {"tambrel://x#/s/abc?k=K&t=T&e=E#more", std::nullopt},
        {"tambrel://s/abc#k=K&t=T&e=E#more", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto route = shareLinkRoute(c.link);
        if (c.route) {
            ASSERT_TRUE(route) << c.link;
            EXPECT_EQ(*route, *c.route) << c.link;
        } else {
            EXPECT_FALSE(route) << c.link << " gave " << route.value_or("");
        }
    }
}

TEST(CardLink, ParsesAndWritesTheCardUri) {
    struct Case {
        std::string_view text;
        std::optional<CardRef> ref;
    };
    const Case cases[] = {
        {"tambrel:///members/m1", CardRef{"", CardKind::Member, "m1"}},
        {"tambrel://abcde/tags/t1", CardRef{"abcde", CardKind::Tag, "t1"}},
        {"tambrel:///x/y/members/m1", CardRef{"", CardKind::Member, "m1"}},
        {"tambrel:///custom-fronts/cf_local_1", CardRef{"", CardKind::CustomFront, "cf_local_1"}},
        {"tambrel:///Members/m1", CardRef{"", CardKind::Unknown, "m1"}},
        {"tambrel:///members/a%2Fb", CardRef{"", CardKind::Member, "a/b"}},
        {"tambrel://members/m1", std::nullopt},
        {"https:///members/m1", std::nullopt},
        {"tambrel:///m1", std::nullopt},
        {"not a link", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseCardLink(c.text), c.ref) << c.text;
    }
    // An empty system part still writes its slashes, hence three in a row.
    EXPECT_EQ((CardRef{"", CardKind::JournalEntry, "j1"}).toUri(), "tambrel:///journal/j1");
    EXPECT_EQ((CardRef{"sys", CardKind::FrontEvent, "f1"}).toUri(),
              "tambrel://sys/front-events/f1");
    EXPECT_EQ(toText(CardKind::CustomFront), "CardKind.customFront");
}

TEST(CardRoutes, GiveEachKindItsDetailPage) {
    struct Case {
        std::string_view link;
        std::string_view activePk;
        std::string_view route;  // empty: no route
        std::string_view error;  // the error message, when the result is one
        // Last and false by default, so only the rows about another system need to name it.
        bool otherSystem = false;
    };
    // "zzzzz" is another system both against "abcde" and against no active id at all. In the
    // escaped rows the id is decoded and encoded again: "..%2Fsettings" is "../settings" in the
    // CardRef and "..%2Fsettings" once more in the location.
    const Case cases[] = {
        {"tambrel:///members/m1", "", "/member/m1", ""},
        {"tambrel://abcde/members/m1", "abcde", "/member/m1", ""},
        {"tambrel://zzzzz/members/m1", "abcde", "", "", true},
        {"tambrel://zzzzz/members/m1", "", "", "", true},
        {"tambrel:///tags/t1", "", "/tag/t1", ""},
        {"tambrel:///custom-fronts/cf1", "", "/custom-front/cf1", ""},
        {"tambrel:///journal/j1", "", "/journal/j1", ""},
        {"tambrel:///front-events/f1", "", "", "front event has no detail route"},
        {"tambrel:///media/p1", "", "", "media has no detail route"},
        {"tambrel:///whatever/w1", "", "", "unknown card kind"},
        {"tambrel://x", "", "", "malformed tambrel:// URI"},
        // The id is one segment of the location whatever it holds.
        {"tambrel:///members/..%2Fsettings", "", "/member/..%2Fsettings", ""},
        {"tambrel:///members/m%3Fsys%3Dx", "", "/member/m%3Fsys%3Dx", ""},
    };
    for (const auto& c : cases) {
        const auto result = cardLinkRoute(c.link, c.activePk);
        if (!c.route.empty()) {
            // Asserted, not just expected, because std::get throws when the variant holds another
            // kind.
            ASSERT_TRUE(std::holds_alternative<CardRoute>(result)) << c.link;
            EXPECT_EQ(std::get<CardRoute>(result).location, c.route) << c.link;
        } else if (c.otherSystem) {
            EXPECT_TRUE(std::holds_alternative<CardOtherSystem>(result)) << c.link;
        } else {
            ASSERT_TRUE(std::holds_alternative<CardRouteError>(result)) << c.link;
            EXPECT_EQ(std::get<CardRouteError>(result).message, c.error) << c.link;
        }
    }
    // Uses a hand-made ref to reach the id check directly; its empty system part passes the system
    // check that comes first.
    EXPECT_EQ(
        std::get<CardRouteError>(cardDetailRoute(CardRef{"", CardKind::Member, ""}, "")).message,
        "missing card id");
}

// Route results compare by kind first, then by their parts; the same text in another kind
// never counts as the same result.
TEST(CardRoutes, ResultsCompareByKindAndValue) {
    // Shared by the other-system rows, which also show that the inner ref takes part in the
    // comparison: with "abc" on both sides, a different system or kind inside the ref still makes
    // them unequal.
    const CardRef member{"", CardKind::Member, "m1"};
    struct Case {
        CardRouteResult a;
        CardRouteResult b;
        bool equal;
    };
    const Case cases[] = {
        {CardRoute{"/member/m1"}, CardRoute{"/member/m1"}, true},
        {CardRoute{"/member/m1"}, CardRoute{"/member/m2"}, false},
        {CardRoute{"unknown card kind"}, CardRouteError{"unknown card kind"}, false},
        {CardRouteError{"missing card id"}, CardRouteError{"missing card id"}, true},
        {CardRouteError{"missing card id"}, CardRouteError{"unknown card kind"}, false},
        {CardOtherSystem{"abc", member}, CardOtherSystem{"abc", member}, true},
        {CardOtherSystem{"abc", member}, CardOtherSystem{"abd", member}, false},
        {CardOtherSystem{"abc", member},
         CardOtherSystem{"abc", CardRef{"abc", CardKind::Member, "m1"}}, false},
        {CardOtherSystem{"abc", member}, CardOtherSystem{"abc", CardRef{"", CardKind::Tag, "m1"}},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.index() << " against " << c.b.index();
        // Asked the other way round too, so equality must be symmetric.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
    EXPECT_EQ(cardLinkRoute("tambrel:///members/m1", ""), CardRouteResult(CardRoute{"/member/m1"}));
}

TEST(AppLinkTarget, ShareLinksFirstThenCardLinksElseDropped) {
    EXPECT_EQ(appLinkTarget("tambrel://s/abc#k=K&t=T&e=E", ""), "/s/abc?k=K&t=T&e=E");
    EXPECT_EQ(appLinkTarget("tambrel:///members/m1", ""), "/member/m1");
    EXPECT_FALSE(appLinkTarget("tambrel:///front-events/f1", ""));
    EXPECT_FALSE(appLinkTarget("tambrel:///media/p1", ""));
    // The card parses and has a detail page, but "other" is not the active "mine1", so the link is
    // dropped.
    EXPECT_FALSE(appLinkTarget("tambrel://other/members/m1", "mine1"));
    // Neither the share host nor the app's own scheme, so it is refused before card parsing.
    EXPECT_FALSE(appLinkTarget("https://example.com/members/m1", ""));
    EXPECT_FALSE(appLinkTarget("tambrel://x", ""));
}

TEST(NotificationRoute, AcceptsOnlyItsTwoPathsAndAValidOwner) {
    auto front = parseNotificationRoute("/notifications/front?owner=" + kAddressKey);
    ASSERT_TRUE(front);
    ASSERT_TRUE(front->owner);
    EXPECT_EQ(front->owner->key(), kAddressKey);
    // The location keeps the owner in its query, although the parsed owner is handed over
    // separately.
    EXPECT_EQ(front->location, "/notifications/front?owner=" + kAddressKey);

    auto friends = parseNotificationRoute("/friends");
    ASSERT_TRUE(friends);
    EXPECT_FALSE(friends->owner);

    EXPECT_FALSE(parseNotificationRoute("/settings"));
    // The path is allowed here; the bad owner alone refuses it.
    EXPECT_FALSE(parseNotificationRoute("/notifications/front?owner=bogus"));
    // Without its leading "/" the text names neither of the two paths.
    EXPECT_FALSE(parseNotificationRoute("notifications/front"));
    EXPECT_EQ(pendingFileImportLocation(false), "/onboarding/systems");
    EXPECT_EQ(pendingFileImportLocation(true), "/onboarding/systems?addNew=1");
}

TEST(CommandLine, TheFirstLinkAndTheLastFileMadeAbsolute) {
    const struct {
        std::vector<std::string> arguments;
        // An empty string in either field stands for nothing found.
        const char* link;
        const char* file;
    } cases[] = {
        {{}, "", ""},
        {{"tambrel://a", "tambrel://b"}, "tambrel://a", ""},
        {{"export.json"}, "", "/work/here/export.json"},
        {{"--no-such-option", "-x", "sub/../pk.json"}, "", "/work/here/pk.json"},
        {{"/abs/a.json", "b.json"}, "", "/work/here/b.json"},
        {{"file:///data/My%20Export.json", "tambrel://s/x"},
         "tambrel://s/x",
         "/data/My Export.json"},
        {{"file://elsewhere.test/x.json"}, "", ""},  // not on this machine
        {{""}, "", ""},
        // A share link as the web gives it is a link, not a file name.
        {{"https://tambrel.app/s/x#k=1&t=2&e=3"}, "https://tambrel.app/s/x#k=1&t=2&e=3", ""},
        {{"export.json", "https://tambrel.app/s/x"},
         "https://tambrel.app/s/x",
         "/work/here/export.json"},
    };
    for (const auto& c : cases) {
        // Relative names are resolved against this directory and tidied: "sub/../pk.json" becomes
        // "/work/here/pk.json". An absolute name is no stronger than a relative one, so "b.json"
        // wins over the earlier "/abs/a.json". Links and files are picked separately, so their
        // order among each other does not matter.
        const CommandLineRequest request = readCommandLine(c.arguments, "/work/here");
        EXPECT_EQ(request.link, c.link);
        EXPECT_EQ(request.file, c.file);
    }
}

TEST(AppLinkSource, KeepsLinksUntilSomeoneListensThenPassesThemStraightOn) {
    AppLinkSource source;
    source.deliver("tambrel://a");
    source.deliver("tambrel://b");
    std::vector<std::string> seen;
    // The listener gets the two waiting links within this call, in order of arrival; the third,
    // delivered afterwards, never enters the queue.
    source.subscribe([&](const std::string& link) { seen.push_back(link); });
    source.deliver("tambrel://c");
    EXPECT_EQ(seen, (std::vector<std::string>{"tambrel://a", "tambrel://b", "tambrel://c"}));
    EXPECT_EQ(source.pending(), 0u);
}

TEST(AppLinkSource, BoundsWhatItKeeps) {
    AppLinkSource source;
    // With a limit of 16 this delivers 19 links, numbered 0 to 18. Each of the last three pushes
    // out the oldest, so 0, 1 and 2 are gone and 3 is the first one handed over.
    for (size_t i = 0; i < AppLinkSource::kMaxPending + 3; ++i) {
        source.deliver("tambrel://" + std::to_string(i));
    }
    EXPECT_EQ(source.pending(), AppLinkSource::kMaxPending);
    std::vector<std::string> seen;
    source.subscribe([&](const std::string& link) { seen.push_back(link); });
    EXPECT_EQ(seen.front(), "tambrel://3");
}

}  // namespace
}  // namespace tambrel::shell
