/*
 * Drives the Discord link through sign-in, expiry, renewal, sign-out and account lookup, and
 * judges it by the keys left in storage, the exact error texts and the requests that reached a
 * fake Discord server. The fixture holds the state that the store under test and the checks share:
 * the server, a clock that moves when told to, the opened authorize URLs and the counts kept by
 * the hooks. Calls that must overlap or wait are begun with start() and driven by pumpUntil().
 * Table cases run against one fixture, so they wipe the storage first and compare request counts
 * with those before the case.
 */
#include "services/discord/discord_oauth.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>

#include "core/net/uri.h"
#include "core/text.h"
#include "services/discord/discord_test_support.h"

namespace tambrel::services {
namespace {

using test::asEmpty;
using test::DiscordFixture;
using test::pumpUntil;
using test::start;
using testing::runTask;

// The storage keys are written out here, so a store that moves to other names fails these tests.
// Tokens that a device already holds under the old names would no longer be found.
constexpr char kAccess[] = "discord.oauth.access_token";
constexpr char kRefresh[] = "discord.oauth.refresh_token";
constexpr char kExpiry[] = "discord.oauth.access_token_expires_at";
constexpr char kName[] = "discord.oauth.username";
constexpr char kUserId[] = "discord.oauth.user_id";

class DiscordOAuthTest : public ::testing::Test, protected DiscordFixture {};

// Gives the parameter names in the order of the URL, so a test can pin both the set and the order.
// The URL must have a query, because it is dereferenced without a test.
std::vector<std::string> queryNames(const std::string& url) {
    std::vector<std::string> names;
    const auto uri = Uri::parse(url);
    for (const auto& [name, value] : parseQuery(*uri->query)) names.push_back(name);
    return names;
}

TEST_F(DiscordOAuthTest, SignInWithPkceStoresTheTokensAndJoinsARunningSignIn) {
    // Leftovers of an earlier account, so that the later checks for a missing name and id prove a
    // removal and not just an empty storage.
    put(kName, "old account");
    put(kUserId, "1");
    const auto store = make();
    // Both calls are made before the test pumps, so the second one finds the first still running
    // and has to join it.
    auto first = start(asEmpty(store->signIn()));
    auto second = start(asEmpty(store->signIn()));
    ASSERT_TRUE(pumpUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(first->error, "");
    EXPECT_EQ(second->error, "");

    ASSERT_EQ(authorizeUrls.size(), 1U) << "the second call joined the first";
    // Compared as a whole list, so an extra, missing or reordered parameter fails as well.
    EXPECT_EQ(
        queryNames(authorizeUrls[0]),
        (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "scope",
                                  "code_challenge", "code_challenge_method", "state", "prompt"}));
    const auto exchange = web->requestsTo("/api/oauth2/token");
    ASSERT_EQ(exchange.size(), 1U);
    const auto form = testing::FakeDiscordWeb::formOf(exchange[0]);
    EXPECT_EQ(form.at("grant_type"), "authorization_code");
    // PKCE allows verifiers of 43 to 128 characters; this pins the length the store uses.
    EXPECT_EQ(form.at("code_verifier").size(), 96U);

    ASSERT_TRUE(value(kAccess));
    EXPECT_TRUE(web->accessTokenLive(*value(kAccess)));
    EXPECT_TRUE(value(kRefresh));
    // Epoch milliseconds: receipt + expires_in - 60 s.
    EXPECT_EQ(value(kExpiry), std::to_string(clock.nowMs() + 604800LL * 1000 - 60'000));
    EXPECT_FALSE(value(kName)) << "the old account's name went";
    EXPECT_FALSE(value(kUserId));
    // The needs-reconnect mark is cleared once and each hook below runs once, although two callers
    // waited for the sign-in.
    EXPECT_EQ(flags, std::vector<bool>{false});
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(signedIn, 1);
    EXPECT_TRUE(runTask(store->hasTokens()));
    EXPECT_EQ(store->phase(), DiscordOAuthStore::Phase::Idle);
}

// Each case spoils one step: the redirect's query or the answer of the token endpoint. A step
// given as nullopt is left to the fake server. Error texts are compared whole, prefix included.
TEST_F(DiscordOAuthTest, BadSignInsStoreNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> redirectQuery;
        std::optional<std::pair<int, std::string>> tokenAnswer;
        const char* error;
    };
    const Case cases[] = {
        {"wrong state", "code=abc&state=forged", std::nullopt,
         "DiscordOAuthFailed: OAuth state mismatch: possible CSRF, refusing to continue"},
        {"no state", "code=abc", std::nullopt,
         "DiscordOAuthFailed: OAuth state mismatch: possible CSRF, refusing to continue"},
        {"no access token", std::nullopt, std::make_pair(200, R"({"token_type":"Bearer"})"),
         "DiscordOAuthFailed: token response missing access_token"},
        {"token answer not JSON", std::nullopt, std::make_pair(200, "<html>"),
         "DiscordOAuthFailed: token response was not a JSON object"},
        {"exchange refused", std::nullopt, std::make_pair(400, R"({"error":"invalid_grant"})"),
         R"(DiscordOAuthFailed: token exchange failed (400): {"error":"invalid_grant"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wipe();
        // Set in every case, even to nullopt, so the forged query of an earlier case does not
        // reach the cases that test the token answer.
        web->setAuthorizeRedirectQuery(c.redirectQuery);
        if (c.tokenAnswer) {
            web->queueAnswer("/api/oauth2/token", c.tokenAnswer->first, c.tokenAnswer->second);
        }
        const auto store = make();
        auto outcome = start(asEmpty(store->signIn()));
        ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->error, c.error);
        EXPECT_TRUE(stored().empty());
        // The count is not reset between cases, so it also proves that no earlier case ran the
        // signed-in hook.
        EXPECT_EQ(signedIn, 0);
    }
}

// Four ways a sign-in ends without a code. The blocks share one fixture, so the switches for the
// browser carry over, and the later blocks wait for the URL list to grow past its size at their
// start.
TEST_F(DiscordOAuthTest, StateBasedErrorsOfTheSignInPage) {
    {
        SCOPED_TRACE("denied on the page");
        const auto store = make();
        // The authorize URL is recorded but not visited, which keeps the sign-in waiting while the
        // test plays the browser itself.
        browserFollows = false;
        auto outcome = start(asEmpty(store->signIn()));
        ASSERT_TRUE(pumpUntil([&] { return authorizeUrls.size() == 1; }));
        // The state and the redirect address belong to this one sign-in, so they are taken from
        // its URL. The answer must carry the right state, or it would fail as a mismatch before
        // the page's own error is looked at.
        const auto uri = Uri::parse(authorizeUrls[0]);
        std::string state;
        std::string redirect;
        for (const auto& [n, v] : parseQuery(*uri->query)) {
            if (n == "state") state = v;
            if (n == "redirect_uri") redirect = v;
        }
        startDetached(
            test::visit(browser, redirect + "?error=access_denied&state=" + percentEncode(state)),
            "test", "browser");
        ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->error, "DiscordOAuthFailed: authorize returned no code (access_denied)");
    }
    {
        SCOPED_TRACE("no browser");
        // The opener reports failure, and the sign-in has to end by that alone: the clock is not
        // moved here.
        browserWorks = false;
        const auto store = make();
        auto outcome = start(asEmpty(store->signIn()));
        ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->error,
                  "DiscordOAuthFailed: web-auth failed: the system browser could not be opened");
        browserWorks = true;
    }
    {
        SCOPED_TRACE("closed by the user");
        browserFollows = false;
        const size_t before = authorizeUrls.size();
        const auto store = make();
        auto outcome = start(asEmpty(store->signIn()));
        // cancelSignIn() ends a sign-in that is waiting for the browser, so the test first makes
        // sure that the URL went out.
        ASSERT_TRUE(pumpUntil([&] { return authorizeUrls.size() > before; }));
        store->cancelSignIn();
        ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->error, "DiscordOAuthCanceled");
    }
    {
        SCOPED_TRACE("never finished");
        browserFollows = false;
        const size_t before = authorizeUrls.size();
        const auto store = make();
        auto outcome = start(asEmpty(store->signIn()));
        ASSERT_TRUE(pumpUntil([&] { return authorizeUrls.size() > before; }));
        // Five minutes pass on the test's clock only; reaching the limit exactly is enough to end
        // the wait.
        clock.advance(kDiscordWebAuthLimitMs);
        ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->error,
                  "DiscordOAuthFailed: Discord did not finish signing in. Close the Discord page "
                  "and try connecting again.");
    }
    EXPECT_TRUE(stored().empty());
}

// The sign-in carries the generation it started with, and signOut() raises the store's. When the
// callback arrives, the two differ, so the sign-in fails before it spends the code.
TEST_F(DiscordOAuthTest, SignOutWhileTheBrowserIsOpenWinsOverTheLateCallback) {
    browserFollows = false;
    const auto store = make();
    auto outcome = start(asEmpty(store->signIn()));
    ASSERT_TRUE(pumpUntil([&] { return authorizeUrls.size() == 1; }));
    runTask(store->signOut());
    // The visit uses the genuine authorize URL, so the redirect brings a matching state; the
    // generation is what stops this sign-in.
    startDetached(test::visit(browser, authorizeUrls[0]), "test", "browser");
    ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error,
              "DiscordOAuthFailed: Discord credentials changed while the request was in flight");
    EXPECT_TRUE(web->requestsTo("/api/oauth2/token").empty()) << "the code was never exchanged";
    EXPECT_TRUE(stored().empty());
}

// close() ends the wait like a cancel by the user, but it also cuts the hooks, since the container
// behind them is going away.
TEST_F(DiscordOAuthTest, ClosingTheStoreEndsASignInThatWaitsForTheBrowser) {
    browserFollows = false;
    const auto store = make();
    auto outcome = start(asEmpty(store->signIn()));
    ASSERT_TRUE(pumpUntil([&] { return authorizeUrls.size() == 1; }));
    store->close();
    ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, "DiscordOAuthCanceled");
    EXPECT_EQ(signedIn, 0);
    EXPECT_TRUE(flags.empty()) << "no hook into the closed container ran";
}

TEST(DiscordExpiryTest, ReadsEpochMillisecondsAndOlderDateTimeText) {
    // Text without a zone means local time, so the expected value is worked out in the zone of the
    // machine that runs the test. A fixed number would hold in some zones only.
    const int64_t local =
        QDateTime::fromString("2026-12-29T10:00:00.000", Qt::ISODateWithMs).toMSecsSinceEpoch();
    struct Case {
        const char* text;
        std::optional<int64_t> ms;
    };
    // "0" is a real time, the start of the epoch, and not a missing one. "12abc" must not be read
    // as 12: the whole text has to be a number or a date.
    const Case cases[] = {
        {"1767002400000", 1767002400000},
        {"0", 0},
        {"2026-12-29T10:00:00.000", local},
        {"2026-12-29T10:00:00Z", 1798538400000},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"12abc", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDiscordExpiry(c.text), c.ms);
    }
}

// A token counts as valid only while the clock is before the stored expiry: with expiry = now + 1
// it is kept, with expiry = now it is renewed. An expiry that cannot be read counts as past.
TEST_F(DiscordOAuthTest, AValidTokenIsKeptAndAnExpiredOneRenewedOnce) {
    struct Case {
        const char* name;
        std::function<std::string()> expiry;
        bool renewed;
    };
    const Case cases[] = {
        {"one ms ahead", [this] { return std::to_string(clock.nowMs() + 1); }, false},
        {"older text form ahead",
         [this] {
             // Qt writes a local time in this format without a zone, which is the older stored
             // form.
             return toUtf8(QDateTime::fromMSecsSinceEpoch(clock.nowMs() + 60'000)
                               .toString(Qt::ISODateWithMs));
         },
         false},
        {"exactly now", [this] { return std::to_string(clock.nowMs()); }, true},
        {"unreadable", [] { return std::string("tomorrow"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wipe();
        // This only puts tokens in place; the expiry it stores is replaced by the one of the case
        // two lines on.
        link(0);
        const std::string old = *value(kAccess);
        put(kExpiry, c.expiry());
        const size_t before = web->requestsTo("/api/oauth2/token").size();
        const auto store = make();
        // Two calls at once on one store: a renewal must cost one request, not two, and give both
        // callers the same token.
        auto first = start(store->validAccessToken());
        auto second = start(store->validAccessToken());
        ASSERT_TRUE(pumpUntil([&] { return first->done && second->done; }));
        ASSERT_EQ(first->error, "");
        EXPECT_EQ(first->value, second->value);
        // The server's request list grows over the cases, so the difference is checked.
        EXPECT_EQ(web->requestsTo("/api/oauth2/token").size() - before, c.renewed ? 1U : 0U);
        EXPECT_EQ(*first->value != old, c.renewed);
    }
}

// A 401, or a 400 whose body says invalid_grant, means the grant is rejected: all keys go and the
// reconnect mark is set. The other failures in the table keep the tokens and leave the mark alone,
// so a later try can succeed.
TEST_F(DiscordOAuthTest, RenewalOutcomesByAnswer) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* error;  // empty: renewed
        bool tokensKept;
        // The values passed to the reconnect hook, in order: false clears the mark, true sets it,
        // and an empty list means it was not called.
        std::vector<bool> flags;
    };
    const Case cases[] = {
        {"no expiry nor refresh token in the answer",
         200,
         R"({"access_token":"fresh-access"})",
         "",
         true,
         {false}},
        {"401",
         401,
         "{}",
         "DiscordOAuthNeedsReconnect: token refresh failed (401): {}",
         false,
         {true}},
        {"invalid grant",
         400,
         R"({"error":"invalid_grant"})",
         R"(DiscordOAuthNeedsReconnect: token refresh failed (400): {"error":"invalid_grant"})",
         false,
         {true}},
        {"other 400",
         400,
         R"({"error":"invalid_request"})",
         R"(DiscordOAuthRetryableFailure: token refresh failed (400): {"error":"invalid_request"})",
         true,
         {}},
        {"400 not JSON",
         400,
         "oops",
         "DiscordOAuthRetryableFailure: token refresh failed (400): oops",
         true,
         {}},
        {"server error",
         503,
         "busy",
         "DiscordOAuthRetryableFailure: token refresh failed (503): busy",
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wipe();
        flags.clear();
        // The stored expiry is already past, so validAccessToken() has to go to the token
        // endpoint.
        link(-1);
        // Kept for comparison, because a renewal answer without a refresh token or an expiry must
        // not erase the stored ones.
        const std::string refresh = *value(kRefresh);
        const std::string expiry = *value(kExpiry);
        put(kName, "Rowan");
        web->queueAnswer("/api/oauth2/token", c.status, c.body);
        const auto store = make();
        auto outcome = start(store->validAccessToken());
        ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->error, c.error);
        EXPECT_EQ(flags, c.flags);
        if (c.tokensKept) {
            EXPECT_EQ(value(kRefresh), refresh) << "an answer without one keeps it";
            EXPECT_EQ(value(kExpiry), expiry) << "an answer without one keeps it";
            EXPECT_EQ(value(kName), "Rowan");
        } else {
            EXPECT_TRUE(stored().empty());
        }
        if (c.error[0] == '\0') {
            EXPECT_EQ(outcome->value, "fresh-access");
        }
    }
}

TEST_F(DiscordOAuthTest, ARejectedGrantRenewedOnAnotherDeviceIsUsedWithoutWiping) {
    link(-1);
    const std::string newer = web->issueRefreshToken();
    // The stored refresh token was already replaced on the other device.
    web->queueAnswer("/api/oauth2/token", 400, R"({"error":"invalid_grant"})");
    // Counts the pulls, since the moment at which the newer token arrives is what this test is
    // about.
    int calls = 0;
    pull = [&] {
        // The first pull (before renewing) brings nothing new; the second brings the other
        // device's refresh token.
        if (++calls == 2) put(kRefresh, newer);
    };
    const auto store = make();
    const std::string token = runTask(store->validAccessToken());
    EXPECT_TRUE(web->accessTokenLive(token));
    // The queued refusal takes the first request; the second one succeeds with the refresh token
    // that the pull brought.
    EXPECT_EQ(web->requestsTo("/api/oauth2/token").size(), 2U);
    // The mark may be cleared or left alone, but never set: the user still has a working link.
    EXPECT_TRUE(flags.empty() || flags == std::vector<bool>{false});
    EXPECT_TRUE(value(kRefresh));
}

TEST_F(DiscordOAuthTest, ASilentTokenEndpointFailsAfterTwentySeconds) {
    link(-1);
    testing::FakeHttpAnswer silent;
    silent.neverAnswer = true;
    web->queueAnswer("/api/oauth2/token", silent);
    const auto store = make();
    auto outcome = start(store->validAccessToken());
    // The request must have reached the server before the clock moves. A time limit that started
    // after the jump would not run out.
    ASSERT_TRUE(pumpUntil([&] { return !web->requestsTo("/api/oauth2/token").empty(); }));
    clock.advance(kDiscordRequestLimitMs);
    ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error,
              "DiscordOAuthFailed: Discord did not respond. Check your connection and try again.");
    EXPECT_TRUE(value(kRefresh)) << "the tokens stay";
    // The abandoned request ends with the server's connection, before the test does.
    web.reset();
    EXPECT_TRUE(testing::waitUntilNoneInFlight(inFlight));
}

TEST_F(DiscordOAuthTest, TheUserRecordNamesTheAccountOnce) {
    {
        SCOPED_TRACE("fetched once, then read from storage");
        link(3'600'000);
        // An empty global_name does not count as a name, so the username is expected.
        web->setUser(Json{{"id", "42"}, {"username", "rowan"}, {"global_name", ""}});
        const auto store = make();
        EXPECT_EQ(runTask(store->readDiscordUsername()), "rowan");
        EXPECT_EQ(runTask(store->readDiscordUsername()), "rowan");
        // Two reads but one request: the second name came from storage.
        EXPECT_EQ(web->requestsTo("/api/v10/users/@me").size(), 1U);
        EXPECT_EQ(value(kUserId), "42");
    }
    {
        SCOPED_TRACE("an answer that is not JSON");
        wipe();
        link(3'600'000);
        web->queueAnswer("/api/v10/users/@me", 200, "<html>");
        const auto store = make();
        EXPECT_EQ(runTask(store->fetchDiscordUser()), std::nullopt);
        EXPECT_FALSE(value(kName));
    }
    {
        SCOPED_TRACE("Discord unreachable");
        wipe();
        link(3'600'000);
        // Points the store away from the fake server, so the request fails at the connection and
        // not with an HTTP status. The failure must come back as none, not as an exception.
        base = "http://127.0.0.1:9";
        const auto store = make();
        EXPECT_EQ(runTask(store->fetchDiscordUser()), std::nullopt);
        base.clear();
    }
    {
        SCOPED_TRACE("not linked");
        wipe();
        const auto store = make();
        EXPECT_EQ(runTask(store->readDiscordUsername()), std::nullopt);
    }
}

}  // namespace
}  // namespace tambrel::services
