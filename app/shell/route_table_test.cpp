/*
 * Checks the way from a location text to the page that ends up on the router's stack. The first
 * tests parse a text and match it against the real table, without running redirects. The redirect
 * tests then drive a Router over a RouteFacts, whose plain fields stand for the application's
 * state, and compare the location it settles on. The last group covers signals, recording, the
 * page stack and pop guards. The facts are declared before the router, because the router keeps a
 * reference to them.
 */
#include "shell/route_table.h"

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include "shell/location.h"
#include "shell/route_redirect.h"
#include "shell/router.h"

namespace tambrel::shell {
namespace {

std::string repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// 64 characters from repeat("ab", 32), a colon, 64 times "b" and ":o", 131 characters in all. The
// tests need a key that parseKey accepts and key() returns unchanged.
const std::string kAddressKey = repeat("ab", 32) + ":" + std::string(64, 'b') + ":o";

// None has two causes, a text that Location refuses and a location that no row fits. Redirects are
// not run, so "/tags" would match its own row.
std::optional<RouteMatch> matchText(std::string_view text) {
    const auto location = Location::parse(text);
    if (!location) return std::nullopt;
    return matchRoute(*location);
}

TEST(RouteTable, EveryRowHasAPatternAndNamesAreUnique) {
    const auto table = routeTable();
    // Adding or removing a row means changing this count. Being an ASSERT, it also ends the test
    // before front() and back() when the count is off.
    ASSERT_EQ(table.size(), 55u);
    EXPECT_EQ(table.front().pattern, "/");
    EXPECT_EQ(table.back().pattern, "/create");
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_FALSE(table[i].pattern.empty());
        for (size_t j = i + 1; j < table.size(); ++j) {
            EXPECT_NE(table[i].pattern, table[j].pattern);
            // Several rows have no name, and two empty names are no clash.
            if (!table[i].name.empty()) {
                EXPECT_NE(table[i].name, table[j].name);
            }
        }
    }
}

TEST(RouteTable, MatchesByPatternInTableOrder) {
    struct Case {
        std::string_view location;
        std::string_view pattern;  // empty: no route
        // Empty also for rows without an ":id", since param() gives an empty string for a name the
        // match does not hold.
        std::string_view id;
    };
    // "/member/new" fits "/member/:id" too, so its case proves the order of the table. "/group/g1"
    // finds nothing because "/group/:id" exists only with "/edit" behind it.
    const Case cases[] = {
        {"/", "/", ""},
        {"/member/new", "/member/new", ""},
        {"/member/m1", "/member/:id", "m1"},
        {"/member/m1/edit", "/member/:id/edit", "m1"},
        {"/member/m1?sys=x", "/member/:id", "m1"},
        {"/group/new", "/group/new", ""},
        {"/group/g1/edit", "/group/:id/edit", "g1"},
        {"/group/g1", "", ""},
        {"/journal/new", "/journal/new", ""},
        {"/journal/j1", "/journal/:id", "j1"},
        {"/s/abc", "/s/:id", "abc"},
        {"/settings/", "/settings", ""},
        {"/Settings", "", ""},
        {"/friends", "", ""},
        {"/member", "", ""},
        // An encoded "/" stays inside its segment: the id cannot reach another route.
        {"/member/a%2Fedit", "/member/:id", "a/edit"},
        {"/member/%3Fx%3D1", "/member/:id", "?x=1"},
    };
    for (const auto& c : cases) {
        const auto match = matchText(c.location);
        if (c.pattern.empty()) {
            EXPECT_FALSE(match) << c.location;
            continue;
        }
        ASSERT_TRUE(match) << c.location;
        EXPECT_EQ(match->route->pattern, c.pattern) << c.location;
        EXPECT_EQ(match->param("id"), c.id) << c.location;
    }
}

// Covers the three outcomes of "sys": on a row with viewOverride a readable key becomes
// viewAddress, on a row without it the same key is ignored, and an unreadable value leaves
// viewAddress empty while the route still matches.
TEST(RouteTable, SysParameterOverridesTheViewedSystemOnMarkedRoutesOnly) {
    auto member = matchText("/member/m1?sys=" + kAddressKey);
    ASSERT_TRUE(member);
    ASSERT_TRUE(member->viewAddress);
    EXPECT_EQ(member->viewAddress->key(), kAddressKey);

    auto systemEdit = matchText("/system/edit?sys=" + kAddressKey);
    ASSERT_TRUE(systemEdit);
    ASSERT_TRUE(systemEdit->viewAddress);
    EXPECT_EQ(systemEdit->viewAddress->key(), kAddressKey);

    auto tag = matchText("/tag/t1?sys=" + kAddressKey);
    ASSERT_TRUE(tag);
    EXPECT_FALSE(tag->viewAddress);

    auto broken = matchText("/member/m1?sys=nonsense");
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->viewAddress);
}

// The router hands such texts to topLevelRedirect with a null location, which is how card links
// can still be redirected although parse refuses them.
TEST(Location, RefusesWhatIsNoRelativeLocation) {
    for (const std::string_view text :
         {"", "member", "//host/x", "https://x/y", "/a b", "/a#frag", "/a%zz", "tambrel:///x"}) {
        EXPECT_FALSE(Location::parse(text)) << text;
    }
    // The other direction: values are encoded on their way into a location, so the "/" and "?" of
    // "a/b?c" become %2F and %3F, and the colons of the key become %3A.
    EXPECT_EQ(memberLocation("a/b?c", kAddressKey),
              "/member/a%2Fb%3Fc?sys=" + repeat("ab", 32) + "%3A" + std::string(64, 'b') + "%3Ao");
}

// ---- Redirects ---------------------------------------------------------------------------------

struct RedirectCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    std::string_view name;
    std::optional<bool> systems;
    std::optional<bool> seenCredits;
    bool importInFlight;
    std::string_view from;
    std::string_view to;  // where the router ends up
};

class RouterRedirects : public ::testing::TestWithParam<RedirectCase> {};

// Only the final location is compared. "/dev/x", for instance, has no row in the table, so its
// text stays while the page behind it is the not-found page.
TEST_P(RouterRedirects, EndsWhereTheRulesSay) {
    const RedirectCase& c = GetParam();
    RouteFacts facts;
    facts.systems = c.systems;
    facts.seenCredits = c.seenCredits;
    facts.importInFlight = c.importInFlight;
    Router router(facts);
    router.go(c.from);
    EXPECT_EQ(router.location(), c.to);
}

// "/import" takes two steps: its row sends it to "/onboarding/systems", and the top-level
// redirect, with systems present and no import running, sends that to "/". With "addNew=1" the
// first step keeps the flag and the second does not happen. The lambda at the end builds names
// such as "Table/RouterRedirects.EndsWhereTheRulesSay/TagsGoHome".
INSTANTIATE_TEST_SUITE_P(
    Table, RouterRedirects,
    ::testing::Values(
        RedirectCase{"FreshDeviceHomeGoesToCredits", false, false, false, "/", "/credits"},
        RedirectCase{"CreditsStayForFreshDevice", false, false, false, "/credits", "/credits"},
        RedirectCase{"SeenCreditsNoSystemsGoesToOnboarding", false, true, false, "/",
                     "/onboarding"},
        RedirectCase{"CreditsStillLoadingStays", false, std::nullopt, false, "/", "/"},
        RedirectCase{"NoSystemsSettingsGoesToOnboarding", false, true, false, "/settings",
                     "/onboarding"},
        RedirectCase{"NoSystemsOnlineSetupStays", false, true, false, "/online/setup",
                     "/online/setup"},
        RedirectCase{"NoSystemsWizmodeStays", false, true, false, "/wizmode", "/wizmode"},
        RedirectCase{"NoSystemsFuzzStays", false, true, false, "/wizmode/fuzz", "/wizmode/fuzz"},
        RedirectCase{"NoSystemsCreateStays", false, true, false, "/create", "/create"},
        RedirectCase{"NoSystemsPrivacyStays", false, true, false, "/privacy", "/privacy"},
        RedirectCase{"NoSystemsDevStays", false, true, false, "/dev/x", "/dev/x"},
        RedirectCase{"NoSystemsImportInFlightStays", false, true, true, "/settings", "/settings"},
        RedirectCase{"SystemsOnboardingGoesHome", true, true, false, "/onboarding", "/"},
        RedirectCase{"SystemsAddNewStays", true, true, false, "/onboarding?addNew=1",
                     "/onboarding?addNew=1"},
        RedirectCase{"SystemsImportInFlightStays", true, true, true, "/onboarding/systems",
                     "/onboarding/systems"},
        RedirectCase{"LegacyImportChainsToHome", true, true, false, "/import", "/"},
        RedirectCase{"LegacyImportAddNew", true, true, false, "/import?addNew=1",
                     "/onboarding/systems?addNew=1"},
        RedirectCase{"HydrationLoadingStaysAnywhere", std::nullopt, false, false, "/settings",
                     "/settings"},
        RedirectCase{"HydrationLoadingStaysAtHome", std::nullopt, false, false, "/", "/"},
        RedirectCase{"HydrationLoadingCardLinkRedirects", std::nullopt, false, false,
                     "tambrel:///members/m1", "/member/m1"},
        RedirectCase{"CardLinkOfFrontEventGoesHome", true, true, false,
                     "tambrel:///front-events/f1", "/"},
        RedirectCase{"CardLinkOfOtherSystemGoesHome", true, true, false,
                     "tambrel://other/members/m1", "/"},
        RedirectCase{"CustomFrontKeepsQuery", true, true, false, "/custom-front/abc?sys=X",
                     "/member/abc?sys=X"},
        RedirectCase{"CustomFrontWithoutQuery", true, true, false, "/custom-front/abc",
                     "/member/abc"},
        RedirectCase{"TagsGoHome", true, true, false, "/tags", "/"},
        RedirectCase{"JournalGoesHome", true, true, false, "/journal", "/"},
        RedirectCase{"CollectionGoesHome", true, true, false, "/collection", "/"},
        RedirectCase{"ShareRouteNeverRedirects", false, false, false, "/s/abc?k=1&t=2&e=3",
                     "/s/abc?k=1&t=2&e=3"}),
    [](const auto& param) { return std::string(param.param.name); });

// The facts load one by one and in any order; whatever they say, every first-run location
// settles on a page of its own (never a chain that runs out into the not-found page), and that
// page redirects nowhere else.
TEST(RouterRedirects, TheFirstRunRulesNeverLoop) {
    // Three states for each of two facts, two flags and 11 locations make 3 * 3 * 2 * 2 * 11 = 396
    // runs, each with a new router.
    const std::optional<bool> states[] = {std::nullopt, false, true};
    const char* locations[] = {"/",
                               "/credits",
                               "/privacy",
                               "/onboarding",
                               "/onboarding?addNew=1",
                               "/onboarding/systems",
                               "/onboarding/systems?addNew=1",
                               "/import",
                               "/import?addNew=1",
                               "/settings",
                               "/online/setup"};
    for (const auto systems : states) {
        for (const auto credits : states) {
            for (const bool importing : {false, true}) {
                for (const bool visitOpen : {false, true}) {
                    for (const char* from : locations) {
                        RouteFacts facts;
                        facts.systems = systems;
                        facts.seenCredits = credits;
                        facts.importInFlight = importing;
                        facts.onboardingOpen = visitOpen;
                        Router router(facts);
                        router.go(from);
                        SCOPED_TRACE(std::string(from) + " -> " + router.location());
                        // A chain longer than kMaxRedirects ends on the not-found page, and all
                        // the start locations have rows, so this catches a loop.
                        ASSERT_FALSE(router.current().notFound());
                        const auto settled = Location::parse(router.location());
                        ASSERT_TRUE(settled);
                        // Asked again about the settled page, the top-level redirect must give
                        // none. The router alone would hide an answer naming the same location, as
                        // it treats that as no redirect.
                        EXPECT_EQ(topLevelRedirect(router.location(), &*settled, facts),
                                  std::nullopt);
                    }
                }
            }
        }
    }
}

// A system that the open systems stage just brought in does not end the visit; leaving it does.
TEST(RouterRedirects, AnOpenOnboardingVisitOutlivesItsNewSystem) {
    RouteFacts facts;
    facts.systems = false;
    facts.seenCredits = true;
    Router router(facts);
    router.go("/onboarding/systems");
    // Both facts change before refresh(), which is when they are read. With systems present and
    // this flag unset, the location would go to "/", as the last step shows.
    facts.onboardingOpen = true;
    facts.systems = true;
    router.refresh();
    EXPECT_EQ(router.location(), "/onboarding/systems");

    facts.onboardingOpen = false;
    router.go("/onboarding/systems");
    EXPECT_EQ(router.location(), "/");
}

TEST(Router, TimelineAsksTheTableToOpenItAndGoesHome) {
    RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    std::vector<std::string> opened;
    facts.onTableOpen = [&](const std::string& view) { opened.push_back(view); };
    Router router(facts);
    router.go("/timeline");
    EXPECT_EQ(router.location(), "/");
    // One entry only: the request is made on the pass for "/timeline", and the next pass resolves
    // "/", whose row has no redirect.
    EXPECT_EQ(opened, std::vector<std::string>{"timeline"});
}

TEST(Router, RecordsMatchedLocationsAndIgnoresRecordingFailures) {
    RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    std::vector<std::string> recorded;
    facts.onRecordRoute = [&](const std::string& matched) {
        // Stored before the throw, so the list proves that the callback ran and that its exception
        // did not stop the navigation.
        recorded.push_back(matched);
        throw std::runtime_error("container gone");
    };
    Router router(facts);
    router.go("/member/m1?sys=x");
    EXPECT_EQ(router.location(), "/member/m1?sys=x");
    EXPECT_EQ(recorded, std::vector<std::string>{"/member/m1"});
}

TEST(Router, UnknownLocationsShowTheNotFoundPage) {
    RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    Router router(facts);
    for (const std::string_view text : {"/friends", "/member", "/nope/x", "https://x/y"}) {
        router.go(text);
        EXPECT_TRUE(router.current().notFound()) << text;
        EXPECT_EQ(router.location(), text);
    }
}

TEST(Router, RefreshRerunsTheRedirectForTheCurrentLocation) {
    RouteFacts facts;  // hydration still loading: everything stays
    Router router(facts);
    router.go("/settings");
    EXPECT_EQ(router.location(), "/settings");
    // Created after the first go(), so that emission is not counted and the 1 below belongs to
    // refresh() alone.
    QSignalSpy changed(&router, &Router::changed);
    facts.systems = false;
    facts.seenCredits = true;
    router.refresh();
    EXPECT_EQ(router.location(), "/onboarding");
    EXPECT_EQ(changed.count(), 1);
    router.refresh();  // nothing changed: no new page
    EXPECT_EQ(changed.count(), 1);
}

TEST(Router, PushPopAndReplaceKeepAStack) {
    RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    Router router(facts);
    router.go("/");
    EXPECT_FALSE(router.canPop());
    router.push("/member/m1");
    router.push("/member/m1/edit");
    ASSERT_EQ(router.pages().size(), 3u);
    // Copied, because current() returns a reference to the page that replace() destroys.
    const uint64_t editKey = router.current().key;
    // The depth stays at three, so the pops below uncover "/member/m1" and then "/".
    router.replace("/member/m2/edit");
    EXPECT_NE(router.current().key, editKey);
    EXPECT_EQ(router.location(), "/member/m2/edit");
    router.pop();
    EXPECT_EQ(router.location(), "/member/m1");
    router.pop();
    router.pop();  // the last page stays
    EXPECT_EQ(router.location(), "/");
    EXPECT_EQ(router.pages().size(), 1u);
}

TEST(Router, AGuardRefusingThePopRunsItsHandlerAndKeepsThePage) {
    RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    Router router(facts);
    router.go("/");
    router.push("/member/m1/edit");
    bool dirty = true;
    int refused = 0;
    // Both callbacks capture locals by reference, so flipping `dirty` later changes the guard's
    // answer without setting it again.
    router.setPopGuard(router.current().key, PopGuard{[&] { return !dirty; }, [&] { ++refused; }});
    router.maybePop();
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(router.location(), "/member/m1/edit");
    dirty = false;
    router.maybePop();
    EXPECT_EQ(router.location(), "/");
    EXPECT_EQ(refused, 1);
    // The guard left with its page.
    EXPECT_FALSE(router.currentRefusesPop());
}

}  // namespace
}  // namespace tambrel::shell
