#include "companion_bot/tallowquill_oauth.h"

#include "companion_bot/tallowquill_api.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>

#include "core/async/shared_result.h"
#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/net/uri.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_tallowquill_server.h"
#include "core/text.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::companion_bot {
namespace {

using testing::FakeTallowquillServer;
using testing::runTask;

// Both the fake server and the instance settings are built with this ID, so the two sides agree on
// the client unless a test clears the instance's copy.
constexpr char kClient[] = "tq-test-client";

// Lets the event loop run until `done` holds (or 10 s passed, which fails the caller's check).
void pumpUntil(const std::function<bool()>& done) {
    // The condition is tested before the first round of events, so one that already holds returns
    // without processing any. A timeout is not reported here, which is why callers check the state
    // again or go on to a step that depends on it.
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// Holds token requests until the test lets them go, so a test can act while one is in flight.
class GatedHttpClient final : public HttpClient {
public:
    // The request is taken by value, so it stays in the coroutine frame while the send is
    // suspended. Whether to hold is decided once, on entry: clearing `holding` later lets new
    // token requests through but does not wake those already waiting.
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        if (holding && request.url.find("/oauth2/token") != std::string::npos) {
            auto gate = std::make_shared<SharedResult<bool>>();
            // The gate is published before the wait begins, so a non-empty `gates` tells a test
            // that a token request is in flight and has not yet reached the server.
            gates.push_back(gate);
            (void)co_await *gate;
        }
        auto sending = m_inner.send(std::move(request));
        HttpResponse response = co_await std::move(sending);
        co_return response;
    }
    // Wakes the held requests, which then go out to the server as usual. The gates stay in the
    // list, so its size counts the requests held so far, not those still waiting.
    void releaseAll() {
        for (auto& gate : gates) gate->resolve(true);
    }
    // Tests set this through a raw pointer taken before the client is moved into make. The pointer
    // stays usable for as long as the object that received the client keeps it.
    bool holding = false;
    std::vector<std::shared_ptr<SharedResult<bool>>> gates;

private:
    PlatformHttpClient m_inner;
};

// Plays the user's browser by fetching the authorize URL and dropping the response, since the
// tests look at what the sign-in makes of it. It runs detached: the URL is owned by the coroutine,
// but the client is a reference and must outlive it, which is why it is a fixture member.
QCoro::Task<void> visit(HttpClient& browser, std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    auto sending = browser.send(std::move(request));
    (void)co_await std::move(sending);
}

// The callbacks given out by make capture this fixture, so an object made here must not be used
// after the test body's fixture is gone. Tests change the public-to-them members directly to steer
// the browser, the settings and the synced copy.
class TallowquillOAuthTest : public ::testing::Test {
protected:
    TallowquillOAuthTest() { reset(); }

    // A fresh service and an empty device.
    void reset() {
        // Storage and server are replaced, not emptied, and make hands out a raw storage pointer,
        // so an object made before a reset must not be used after it. The clock, the browser
        // switches and `pull` keep their values across a reset.
        server = std::make_unique<FakeTallowquillServer>(kClient);
        // The last value is the base URL override, so by default requests go to the fake server
        // and the token keys are those of an overriding host, not the shared keys of the built-in
        // one.
        instance =
            TallowquillInstance{TallowquillInstanceId::Upstream, "https://api.tallowquill.test",
                                kClient, "built-in-secret", server->baseUrl()};
        storage = std::make_unique<MemorySecureStorage>();
        authorizeUrls.clear();
        flags.clear();
        changed = 0;
        signedIn.clear();
    }

    // Builds the object under test from the fixture's current state. Passing an HTTP client
    // replaces the real one, which is how the gated client gets in.
    std::shared_ptr<TallowquillOAuth> make(std::unique_ptr<HttpClient> http = nullptr) {
        TallowquillOAuthParts parts;
        parts.id = TallowquillInstanceId::Upstream;
        // A getter returning a fresh copy, so a test can change the client ID or the override
        // after make and the existing object sees it the next time it asks.
        parts.instance = [this] { return instance; };
        parts.http = http ? std::move(http) : std::make_unique<PlatformHttpClient>();
        parts.storage = storage.get();
        parts.clock = &clock;
        parts.openBrowser = [this](const std::string& url) {
            // The URL is recorded before the switches are looked at, so an attempt whose browser
            // fails to open is counted too. With `browserFollows` off the call reports success but
            // no page is fetched, which leaves the sign-in waiting until it is cancelled or the
            // clock runs out.
            authorizeUrls.push_back(url);
            if (!browserWorks) return false;
            if (browserFollows) startDetached(visit(browser, url), "test", "browser");
            return true;
        };
        parts.setReconnectFlag = [this](std::string name, bool flag) -> QCoro::Task<void> {
            // Changes are appended in order, so the last entry is the state the flag was left in.
            flags.emplace_back(std::move(name), flag);
            co_return;
        };
        parts.secretsChanged = [this] { ++changed; };
        // Whether a pull exists is decided here, so `pull` must be set before make. Its body is
        // looked up at call time, and the answer is true whether or not the pull changed anything
        // in storage.
        if (pull) {
            parts.pullSyncedCopy = [this](std::string name) -> QCoro::Task<bool> {
                auto pulling = pull(std::move(name));
                co_await std::move(pulling);
                co_return true;
            };
        }
        parts.afterSignIn = [this](const std::string& name) { signedIn.push_back(name); };
        return TallowquillOAuth::create(std::move(parts));
    }

    // Copies keys and values and leaves out the access class, which a test must read from the
    // storage items themselves.
    [[nodiscard]] std::map<std::string, std::string> stored() const {
        std::map<std::string, std::string> out;
        for (const auto& [key, item] : storage->items()) out.emplace(key, item.value);
        return out;
    }
    void put(const std::string& key, const std::string& value) {
        runTask(storage->write(key, value));
    }
    // The text form the expiry is stored in: local time with milliseconds and no zone suffix.
    // Keeping the milliseconds lets tests compare expiries exactly.
    std::string localTime(int64_t ms) const {
        return toUtf8(QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODateWithMs));
    }
    // The query of the last authorize URL the browser was given.
    std::map<std::string, std::string> authorizeQuery() const {
        // Needs at least one recorded authorize URL with a query, because neither the list nor the
        // parsed parts are checked. If a name came twice, emplace would keep its first value.
        std::map<std::string, std::string> out;
        const auto uri = Uri::parse(authorizeUrls.back());
        for (auto& [k, v] : parseQuery(*uri->query)) out.emplace(k, v);
        return out;
    }
    // Whether anything still listens at the redirect URI of the last sign-in.
    bool redirectStillListens() {
        // Any HTTP answer counts as listening, whatever its status, and a socket error counts as
        // closed. Other exceptions pass through and fail the test. The address comes from the last
        // authorize URL, so the sign-in must have got as far as the browser.
        PlatformHttpClient probe;
        HttpRequest request;
        request.url = authorizeQuery().at("redirect_uri");
        try {
            (void)runTask(probe.send(request));
            return true;
        } catch (const SocketError&) {
            return false;
        }
    }

    // Stands in for real time: a test moves it to expire a token or to end the wait for the
    // browser without actually waiting.
    testing::FakeClock clock;
    std::unique_ptr<FakeTallowquillServer> server;
    TallowquillInstance instance;
    std::unique_ptr<MemorySecureStorage> storage;
    PlatformHttpClient browser;
    bool browserWorks = true;
    bool browserFollows = true;
    std::vector<std::string> authorizeUrls;
    std::vector<std::pair<std::string, bool>> flags;
    int changed = 0;
    std::vector<std::string> signedIn;
    // Left empty, make gives the object no way to pull a synced copy. A test that sets it to a
    // closure over its own locals has to clear it before they go out of scope.
    std::function<QCoro::Task<void>(std::string)> pull;
};

// Runs one complete sign-in and checks what it leaves at the browser, the server, the storage and
// the callbacks. Two callers start together, so the single URL, token form and change notice also
// show that the second caller joined the first.
TEST_F(TallowquillOAuthTest, SignsInWithPkceOverTheLoopbackListener) {
    auto oauth = make();
    auto first = oauth->signIn();
    auto second = oauth->signIn();  // joins the attempt in flight
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(authorizeUrls.size(), 1U);
    EXPECT_EQ(oauth->phase(), TallowquillOAuth::Phase::Idle);

    const std::string url = authorizeUrls[0];
    // Here rfind with position 0 can match at the very start or not at all, so comparing with 0 is
    // a starts-with test. The same form is used for the redirect URI and the body below.
    EXPECT_EQ(url.rfind(server->baseUrl() + "/api/auth/oauth2/authorize?client_id=", 0), 0U);
    const auto query = authorizeQuery();
    EXPECT_EQ(query.at("scope"),
              "profile openid offline_access system:ai-ap alters:read alters:write tags:read");
    EXPECT_EQ(query.at("redirect_uri").rfind("http://127.0.0.1:", 0), 0U);
    // The path has 8 characters, hence the size minus 8. Together with the prefix check this pins
    // both ends of the URI and leaves the port free.
    EXPECT_EQ(query.at("redirect_uri").substr(query.at("redirect_uri").size() - 8), "/tq.auth");
    EXPECT_FALSE(redirectStillListens());

    const auto forms = server->tokenForms();
    ASSERT_EQ(forms.size(), 1U);
    EXPECT_EQ(forms[0].at("grant_type"), "authorization_code");
    EXPECT_EQ(forms[0].at("resource"), server->baseUrl());
    // The deployment's secret stays with the built-in host.
    EXPECT_EQ(forms[0].count("client_secret"), 0U);
    // The raw body is read because looking fields up by name says nothing about their order, and
    // here grant_type and code must come first.
    const std::string body = server->requests().back().body.toStdString();
    EXPECT_EQ(body.rfind("grant_type=authorization_code&code=", 0), 0U);
    EXPECT_NE(body.find("&code_verifier="), std::string::npos);

    const auto keys = stored();
    // The exact count matters: access token, refresh token, expiry, scope and account label make
    // five, so a leftover such as the code verifier would fail the test.
    ASSERT_EQ(keys.size(), 5U);
    EXPECT_TRUE(server->accessTokenLive(keys.at(instance.accessTokenKey())));
    EXPECT_TRUE(server->refreshTokenLive(keys.at(instance.refreshTokenKey())));
    // 3,540,000 ms is 59 minutes: a lifetime of 3,600 s less the 60 s by which the expiry is
    // stored early.
    EXPECT_EQ(keys.at(instance.expiresAtKey()), localTime(clock.nowMs() + 3'540'000));
    EXPECT_EQ(keys.at(instance.grantedScopeKey()), query.at("scope"));
    EXPECT_EQ(keys.at(instance.accountLabelKey()), "Rowan");
    EXPECT_EQ(storage->items().at(instance.accessTokenKey()).access.accessClass,
              SecureAccessClass::AfterFirstUnlockThisDevice);
    EXPECT_EQ(flags, (std::vector<std::pair<std::string, bool>>{{"tallowquill.upstream", false}}));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(signedIn, std::vector<std::string>{"upstream"});

    // Scopes match as whole words: "system" is a prefix of the granted "system:ai-ap" and must
    // still be refused, as must an empty name.
    struct ScopeCase {
        const char* scope;
        bool has;
    } scopes[] = {{"system:ai-ap", true}, {"system", false}, {"tags:read", true}, {"", false}};
    for (const ScopeCase& c : scopes) {
        EXPECT_EQ(runTask(oauth->hasScope(c.scope)), c.has) << c.scope;
    }
    // Runs of spaces, a tab and a trailing newline must separate scopes just as a single space
    // does.
    put(instance.grantedScopeKey(), "  a\t system:ai-ap\n");
    EXPECT_TRUE(runTask(oauth->hasScope("system:ai-ap")));
}

// Walks the sign-in through a rejected callback or token answer at each stage. Whatever the stage,
// the outcome must be the same: a failure with its own message, nothing stored, no callback told,
// the listener closed and the phase back to Idle.
TEST_F(TallowquillOAuthTest, BadCallbacksAndAnswersStoreNothingAndCloseTheListener) {
    struct Case {
        const char* name;
        std::function<void(FakeTallowquillServer&)> setUp;
        std::string message;
    } cases[] = {
        {"state differs",
         [](FakeTallowquillServer& s) { s.setAuthorizeRedirectQuery("code=abc&state=forged"); },
         "OAuth state mismatch: possible CSRF, refusing to continue"},
        {"error with description",
         [](FakeTallowquillServer& s) {
             // The percent-encoded description must arrive decoded, and it is preferred over the
             // error code. The next case sends no description, so its message falls back to the
             // code itself.
             s.setAuthorizeRedirectQuery("error=access_denied&error_description=User%20said%20no");
         },
         "authorize returned no code (User said no)"},
        {"bare error",
         [](FakeTallowquillServer& s) { s.setAuthorizeRedirectQuery("error=access_denied"); },
         "authorize returned no code (access_denied)"},
        {"token answer not JSON",
         [](FakeTallowquillServer& s) { s.queueTokenAnswer(200, "<html>"); },
         "token response was not JSON"},
        {"token answer not an object",
         [](FakeTallowquillServer& s) { s.queueTokenAnswer(200, "[1]"); },
         "token response was not an object"},
        {"no access token",
         [](FakeTallowquillServer& s) {
             // The answer is complete apart from the access token, which shows that a refresh
             // token arriving alone is not stored.
             s.queueTokenAnswer(200, R"({"refresh_token":"r-123456","expires_in":60})");
         },
         "token response missing access_token"},
        {"ID token that does not read",
         [](FakeTallowquillServer& s) {
             s.queueTokenAnswer(200, R"({"access_token":"a-123456","id_token":"garbage"})");
         },
         "the ID token could not be read"},
        {"ID token of another issuer",
         [](FakeTallowquillServer& s) { s.setIssuer("https://elsewhere.test"); },
         "the ID token was issued by another server"},
        {"ID token for another application",
         [](FakeTallowquillServer& s) {
             // The issuer is the right one here, so the audience is the claim that gets this token
             // rejected.
             const Json claims{{"iss", s.baseUrl()}, {"aud", "someone-else"}, {"sub", "u"}};
             const std::string payload =
                 QByteArray::fromStdString(claims.dump())
                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                     .toStdString();
             // The payload is base64url without padding, as a JWT needs, so the token can be read
             // and the failure comes from its claims, unlike the unreadable one above.
             s.queueTokenAnswer(
                 200,
                 Json{{"access_token", "a-123456"}, {"id_token", "e30." + payload + "."}}.dump());
         },
         "the ID token was issued for another application"},
        {"refused exchange",
         [](FakeTallowquillServer& s) {
             // Both fields are present, and the message must carry the description, not the error
             // code.
             s.queueTokenAnswer(400,
                                R"({"error":"invalid_grant","error_description":"code used"})");
         },
         "token exchange failed (400): code used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset must come before setUp, since it replaces the server that setUp configures.
        reset();
        c.setUp(*server);
        auto oauth = make();
        try {
            runTask(oauth->signIn());
            ADD_FAILURE() << "signed in";
        } catch (const TallowquillOAuthFailed& e) {
            EXPECT_EQ(e.message(), c.message);
            // what() is the type name, a colon and the message. The texts expected from errorOf in
            // the other tests have the same form.
            EXPECT_EQ(std::string(e.what()), "TallowquillOAuthFailed: " + c.message);
        }
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(changed, 0);
        EXPECT_TRUE(signedIn.empty());
        EXPECT_FALSE(redirectStillListens());
        EXPECT_EQ(oauth->phase(), TallowquillOAuth::Phase::Idle);
    }
}

// Goes through the ways a sign-in ends before any code arrives. One object is used throughout, so
// each later attempt also shows that the one before it left nothing in the way.
TEST_F(TallowquillOAuthTest, CancelTimeOutAndNoBrowser) {
    browserFollows = false;
    auto oauth = make();
    auto cancelled = oauth->signIn();
    // Cancelling before the browser was given its URL would leave redirectStillListens without an
    // address to probe.
    pumpUntil([&] { return !authorizeUrls.empty(); });
    oauth->cancelSignIn();
    EXPECT_THROW(runTask(std::move(cancelled)), TallowquillOAuthCanceled);
    EXPECT_FALSE(redirectStillListens());

    auto waiting = oauth->signIn();
    // The first attempt's URL is still in the list, so the second attempt has reached the browser
    // once there are two.
    pumpUntil([&] { return authorizeUrls.size() == 2; });
    // Moves the fake clock by the whole limit at once. This has to follow the pump, so that the
    // attempt is already under way when its time runs out.
    clock.advance(kTallowquillWebAuthLimitMs);
    EXPECT_EQ(testing::errorOf(std::move(waiting)),
              "TallowquillOAuthFailed: web-auth failed: the sign-in page did not answer within "
              "300 s");
    EXPECT_FALSE(redirectStillListens());

    browserWorks = false;
    EXPECT_EQ(testing::errorOf(oauth->signIn()),
              "TallowquillOAuthFailed: web-auth failed: the system browser could not be opened");

    // Takes effect on the existing object, because it reads the settings through the getter.
    instance.clientId.clear();
    EXPECT_EQ(testing::errorOf(oauth->signIn()),
              "TallowquillOAuthFailed: Tallowquill client ID is not configured; see "
              "tallowquill_config");
    EXPECT_TRUE(stored().empty());
}

// Covers a sign-in and a refresh that overlap: ending the sign-in must free the way for a new one
// even though the refresh is still waiting for its answer.
TEST_F(TallowquillOAuthTest, ASignInAfterAnEndedOneStartsAfreshWhileARefreshRuns) {
    browserFollows = false;
    // Gives the refresh something to send. No access token is stored, so validAccessToken cannot
    // answer from storage.
    put(instance.refreshTokenKey(), server->issueRefreshToken());
    auto gated = std::make_unique<GatedHttpClient>();
    GatedHttpClient* gate = gated.get();
    // The browser does not follow in this test, so neither sign-in gets a code to exchange, and a
    // held request can only be the refresh.
    gate->holding = true;
    auto oauth = make(std::move(gated));
    auto first = oauth->signIn();
    pumpUntil([&] { return authorizeUrls.size() == 1; });
    auto refreshing = oauth->validAccessToken();  // carries the running sign-in
    pumpUntil([&] { return !gate->gates.empty(); });
    // Both a sign-in and a refresh are running at this point, and the phase reports the refresh.
    EXPECT_EQ(oauth->phase(), TallowquillOAuth::Phase::Refreshing);
    oauth->cancelSignIn();
    EXPECT_THROW(runTask(std::move(first)), TallowquillOAuthCanceled);
    // The refresh still carries the ended attempt; a new sign-in must not just repeat its end.
    auto second = oauth->signIn();
    pumpUntil([&] { return authorizeUrls.size() == 2; });
    // The pump also returns on timeout, so the count is checked here to show that a second page
    // really was opened.
    EXPECT_EQ(authorizeUrls.size(), 2U);
    oauth->cancelSignIn();
    EXPECT_THROW(runTask(std::move(second)), TallowquillOAuthCanceled);
    // The held refresh is let go only after the second sign-in has ended as well. Its answer must
    // be refused all the same, as a sign-in that was started and cancelled still counts as a
    // change.
    gate->holding = false;
    gate->releaseAll();
    // The new sign-in made the refresh's answer stale.
    EXPECT_EQ(testing::errorOf(std::move(refreshing)),
              "TallowquillOAuthRetryableFailure: sign-in changed during token refresh; retry");
}

// The browser follows here, so the code has been received and the exchange is waiting at the gate
// when the user signs out.
TEST_F(TallowquillOAuthTest, ASignOutWhileTheCodeIsExchangedDiscardsTheAnswer) {
    auto gated = std::make_unique<GatedHttpClient>();
    GatedHttpClient* gate = gated.get();
    gate->holding = true;
    auto oauth = make(std::move(gated));
    auto signing = oauth->signIn();
    pumpUntil([&] { return !gate->gates.empty(); });
    ASSERT_EQ(gate->gates.size(), 1U);
    // Sign-out has to finish while token requests are still being held, so it must not wait for
    // the exchange it overtakes.
    runTask(oauth->revokeAndClear());
    // The server now gives the exchange a normal answer, and the tokens in it must be dropped
    // instead of bringing back the sign-in that was just cleared.
    gate->releaseAll();
    try {
        runTask(std::move(signing));
        ADD_FAILURE() << "signed in";
    } catch (const TallowquillOAuthRetryableFailure& e) {
        EXPECT_EQ(e.message(), "sign-in was superseded while exchanging the code; retry");
    }
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(signedIn.empty());
}

TEST_F(TallowquillOAuthTest, RefreshIsSingleFlightAndKeepsWhatTheAnswerLacks) {
    const std::string refresh = server->issueRefreshToken();
    put(instance.accessTokenKey(), "old-access");  // no expiry: treated as expired
    put(instance.refreshTokenKey(), refresh);
    put(instance.grantedScopeKey(), "alters:read");
    put(instance.accountLabelKey(), "Rowan");
    // With these three settings the answer carries an access token but no new refresh token,
    // lifetime or ID token, so the stored refresh token, scope and label have to survive the
    // refresh.
    server->setIssueRefreshToken(false);
    server->setExpiresIn(std::nullopt);
    server->setIssueIdToken(false);
    auto oauth = make();
    // Both calls are made before either is run to its end, so the second must share the first
    // one's request. The server sees one request and both callers get the same token.
    auto a = oauth->validAccessToken();
    auto b = oauth->validAccessToken();
    const std::string first = runTask(std::move(a));
    EXPECT_EQ(runTask(std::move(b)), first);
    EXPECT_EQ(server->requestsTo("/api/auth/oauth2/token"), 1U);
    EXPECT_TRUE(server->accessTokenLive(first));
    const auto keys = stored();
    EXPECT_EQ(keys.at(instance.accessTokenKey()), first);
    EXPECT_EQ(keys.at(instance.refreshTokenKey()), refresh);
    // An answer without a lifetime leaves no expiry behind, and a missing expiry counts as expired
    // at the next use.
    EXPECT_EQ(keys.count(instance.expiresAtKey()), 0U);
    EXPECT_EQ(keys.at(instance.grantedScopeKey()), "alters:read");
    EXPECT_EQ(keys.at(instance.accountLabelKey()), "Rowan");
    EXPECT_EQ(server->tokenForms()[0].at("grant_type"), "refresh_token");
    EXPECT_EQ(oauth->phase(), TallowquillOAuth::Phase::Idle);

    // The expiry is kept 60 s early: a token for 60 s is renewed at its next use.
    server->setExpiresIn(60);
    server->setIssueRefreshToken(true);
    // One millisecond in the past is enough to make the stored token expired.
    put(instance.expiresAtKey(), localTime(clock.nowMs() - 1));
    const std::string second = runTask(oauth->validAccessToken());
    EXPECT_NE(second, first);
    // The new token lasts 60 s and is stored 60 s early, so its expiry is exactly the current
    // time.
    EXPECT_EQ(stored().at(instance.expiresAtKey()), localTime(clock.nowMs()));
    // An expiry equal to now already counts as expired, which brings the third token request: the
    // shared one, the one after the forced expiry and this one.
    EXPECT_NE(runTask(oauth->validAccessToken()), second);
    EXPECT_EQ(server->requestsTo("/api/auth/oauth2/token"), 3U);
    // A valid one is handed out as it is.
    clock.setNowMs(clock.nowMs() - 1000);
    // With the clock set back 1,000 ms the same stored expiry lies one second ahead, so the token
    // comes from storage and the request count stays at 3.
    EXPECT_EQ(runTask(oauth->validAccessToken()), stored().at(instance.accessTokenKey()));
    EXPECT_EQ(server->requestsTo("/api/auth/oauth2/token"), 3U);
}

// The stored time must come back as the same millisecond it was written from. A missing entry or
// text that is not a time reads as no expiry, not as an error.
TEST_F(TallowquillOAuthTest, TheStoredExpiryReadsAsMillisecondsOrNone) {
    const auto oauth = make();
    EXPECT_EQ(runTask(oauth->accessTokenExpiresAtMs()), std::nullopt);
    const int64_t at = clock.nowMs() + 3'540'000;
    const struct {
        std::string stored;
        std::optional<int64_t> read;
    } cases[] = {{localTime(at), at}, {"", std::nullopt}, {"not a time", std::nullopt}};
    for (const auto& c : cases) {
        put(instance.expiresAtKey(), c.stored);
        EXPECT_EQ(runTask(oauth->accessTokenExpiresAtMs()), c.read) << c.stored;
    }
}

// When the server refuses the refresh token, the synced copy is pulled once more before giving up.
// The two rounds differ in whether that second pull brings a newer refresh token.
TEST_F(TallowquillOAuthTest, ARefusedGrantAsksToReconnectUnlessAnotherDeviceRenewedIt) {
    for (const bool renewedElsewhere : {false, true}) {
        SCOPED_TRACE(renewedElsewhere ? "renewed elsewhere" : "refused");
        reset();
        put(instance.accessTokenKey(), "old-access");
        // The fake server did not issue this token, so it answers the refresh with invalid_grant.
        put(instance.refreshTokenKey(), "revoked-refresh");
        int pulls = 0;
        // The closure is kept in the fixture, so its captures stay valid while the coroutine it
        // starts is suspended. It is cleared at the end of the round because it refers to `pulls`,
        // a local of the loop body.
        pull = [&, renewedElsewhere](std::string name) -> QCoro::Task<void> {
            EXPECT_EQ(name, "tallowquill.upstream");
            // The first pull (before the refresh) brings nothing; the second the other
            // device's grant, whose access token has expired too.
            if (++pulls == 2 && renewedElsewhere) {
                // Writes just the refresh token. The old access token stays in place, so getting a
                // live one takes a second refresh with the new grant.
                auto writing =
                    storage->write(instance.refreshTokenKey(), server->issueRefreshToken());
                co_await std::move(writing);
            }
        };
        auto oauth = make();
        const uint64_t before = oauth->generation();
        if (renewedElsewhere) {
            const std::string token = runTask(oauth->validAccessToken());
            EXPECT_TRUE(server->accessTokenLive(token));
            EXPECT_EQ(stored().at(instance.accessTokenKey()), token);
            // The reconnect flag may have been left alone or cleared, but it must not end up
            // raised.
            EXPECT_TRUE(flags.empty() || !flags.back().second);
        } else {
            EXPECT_EQ(testing::errorOf(oauth->validAccessToken()),
                      "TallowquillOAuthNeedsReconnect: token refresh failed (400): invalid_grant");
            EXPECT_TRUE(stored().empty());
            EXPECT_EQ(flags.back(), (std::pair<std::string, bool>{"tallowquill.upstream", true}));
            // Dropping the grant raises the generation by exactly one.
            EXPECT_EQ(oauth->generation(), before + 1);
        }
        // Holds in both rounds: one pull before the refresh and one after the refusal.
        EXPECT_EQ(pulls, 2);
        pull = nullptr;
    }
}

// A refresh that fails for reasons other than a refused grant must keep the stored token for
// another try, and the token must not appear in the error or the log.
TEST_F(TallowquillOAuthTest, FailedRefreshesAreRetryableAndTellNoToken) {
    // Serves both as the stored refresh token and as the text the server echoes. The second case's
    // body therefore reads "bad" followed by the token, and the message must show "bad
    // [redacted]".
    const std::string echoed = "refresh-secret-abcdef";
    // 300 characters, longer than the message may quote: the expected text keeps the first 200 and
    // ends with an ellipsis.
    const std::string longBody(300, 'e');
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string message;
    } cases[] = {
        {"server trouble, long body", 503, longBody,
         "TallowquillOAuthRetryableFailure: token refresh failed (503): " + std::string(200, 'e') +
             "…"},
        {"an answer that echoes the token", 500, R"({"error":"bad )" + echoed + R"("})",
         "TallowquillOAuthRetryableFailure: token refresh failed (500): bad [redacted]"},
    };
    std::vector<std::string> lines;
    // The sink captures the local `lines` by reference, so the previous one must be put back
    // before this test returns.
    const ConsoleSink previous =
        setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        put(instance.refreshTokenKey(), echoed);
        server->queueTokenAnswer(c.status, c.body);
        auto oauth = make();
        EXPECT_EQ(testing::errorOf(oauth->validAccessToken()), c.message);
        EXPECT_EQ(stored().at(instance.refreshTokenKey()), echoed);  // kept for the next try
    }
    // The service out of reach.
    reset();
    // The override must be set before the token is stored, because the key depends on the host in
    // use.
    instance.baseUrlOverride = "http://127.0.0.1:1";
    put(instance.refreshTokenKey(), echoed);
    const std::string unreachable = testing::errorOf(make()->validAccessToken());
    // The comparison stops at the prefix, since the rest is the text of the underlying network
    // error.
    EXPECT_EQ(
        unreachable.rfind("TallowquillOAuthRetryableFailure: token refresh network error: ", 0),
        0U);
    EXPECT_EQ(unreachable.find(echoed), std::string::npos);
    // Nothing stored: the caller must sign in.
    reset();
    // The temporary object lives to the end of the full expression, and errorOf has run the task
    // to its end by then.
    EXPECT_EQ(testing::errorOf(make()->validAccessToken()),
              "TallowquillOAuthFailed: no refresh token stored; caller must trigger signIn()");
    setConsoleSink(previous);
    for (const std::string& line : lines) EXPECT_EQ(line.find(echoed), std::string::npos) << line;
}

// Unlike a sign-out during the code exchange, this one overtakes a refresh of a grant that is
// already stored. The late answer must not write tokens back into the emptied storage.
TEST_F(TallowquillOAuthTest, ASignOutDuringARefreshMakesItsAnswerStale) {
    put(instance.refreshTokenKey(), server->issueRefreshToken());
    auto gated = std::make_unique<GatedHttpClient>();
    GatedHttpClient* gate = gated.get();
    gate->holding = true;
    auto oauth = make(std::move(gated));
    auto refreshing = oauth->validAccessToken();
    pumpUntil([&] { return !gate->gates.empty(); });
    // The refresh is already waiting at its own gate, so clearing this does not let it go. It just
    // keeps later token requests from being held.
    gate->holding = false;
    runTask(oauth->revokeAndClear());
    gate->releaseAll();
    EXPECT_EQ(testing::errorOf(std::move(refreshing)),
              "TallowquillOAuthRetryableFailure: sign-in changed during token refresh; retry");
    EXPECT_TRUE(stored().empty());
}

TEST_F(TallowquillOAuthTest, SignOutRevokesAndDeletesEvenWhenTheServiceIsAway) {
    auto oauth = make();
    runTask(oauth->signIn());
    // Read before the sign-out, which deletes it, so that the server can be asked about it
    // afterwards.
    const std::string refresh = stored().at(instance.refreshTokenKey());
    runTask(oauth->revokeAndClear());
    EXPECT_FALSE(server->refreshTokenLive(refresh));
    // The revocation is the last request the server received, and its hint shows that the refresh
    // token was the one named.
    const auto revoke = FakeTallowquillServer::formOf(server->requests().back());
    EXPECT_EQ(revoke.at("token_type_hint"), "refresh_token");
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(runTask(oauth->hasTokens()));
    EXPECT_FALSE(flags.back().second);

    std::vector<std::string> lines;
    const ConsoleSink previous =
        setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
    // Signed in at a host that is now away (its tokens are that host's own).
    instance.baseUrlOverride = "http://127.0.0.1:1";
    // Stored after the override changed, so it lands under the key of the host that is away. There
    // is no refresh token beside it, so this sign-out has just an access token to revoke.
    put(instance.accessTokenKey(), "access-only-123456");
    // The failed revocation must not throw: it is logged and the local tokens are deleted anyway.
    runTask(oauth->revokeAndClear());
    setConsoleSink(previous);
    EXPECT_TRUE(stored().empty());
    // Stops the test here if nothing was logged, as back() on an empty list is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("[TallowquillOAuth] revoke failed (ignored): "), std::string::npos);
    EXPECT_EQ(lines.back().find("access-only-123456"), std::string::npos);
}

}  // namespace
}  // namespace tambrel::companion_bot

namespace tambrel::companion_bot {
namespace {

// Should a token ever reach a line in the forms a request carries it, the log sink removes it.
TEST(TallowquillOAuthLogging, TheSinkRedactsTokensInTheirRequestForms) {
    const std::string token = "tq-access-7-" + std::string(24, 'x');
    // Four places a token can turn up: a bearer header, a form body, the query of the callback URL
    // and a quoted JSON field.
    for (const std::string& line :
         {"Authorization: Bearer " + token, "refresh_token=" + token + "&client_id=c",
          "http://127.0.0.1:5/tq.auth?code=" + token + "&state=s",
          "\"access_token\":\"" + token + "\""}) {
        EXPECT_EQ(redactSecrets(line).find(token), std::string::npos) << line;
    }
}

// A token goes only to the host that gave it. `server` stands for the instance's built-in host
// and `other` for a developer server an override points it at; the sign-in, the API client and
// the storage are the same throughout, as they are in the application.
TEST_F(TallowquillOAuthTest, AnOverrideSendsTheBuiltInHostsTokenNowhereElseAndLosesIt) {
    // Declared before the sign-in object and the API client, so it is still running when they are
    // destroyed.
    FakeTallowquillServer other(kClient);
    // The two fakes number their tokens alike; one spent token keeps the hosts' tokens apart.
    (void)other.issueAccessToken();
    (void)other.issueRefreshToken();
    // Swaps the fixture's usual roles: the fake server becomes the built-in host and no override
    // is set, so the token keys are now the shared ones.
    instance.builtInBaseUrl = server->baseUrl();
    instance.baseUrlOverride.reset();
    const std::string builtInToken = server->issueAccessToken();
    const std::string builtInRefresh = server->issueRefreshToken();
    put(instance.accessTokenKey(), builtInToken);
    put(instance.refreshTokenKey(), builtInRefresh);
    // An hour ahead of the clock, so the token is handed out as it is and the steps cause no
    // refresh requests.
    put(instance.expiresAtKey(), localTime(clock.nowMs() + 3'600'000));
    ASSERT_EQ(instance.accessTokenKey(), online::companionOAuthKey(
                                             TallowquillInstanceId::Upstream, online::CompanionOAuthKey::AccessToken))
        << "the built-in host's sign-in lives under the keys the user's devices share";

    auto oauth = make();
    TallowquillApiParts parts;
    parts.id = TallowquillInstanceId::Upstream;
    // The API client and the sign-in object read the same settings, so a step that changes the
    // override moves both to the other host at once.
    parts.instance = [this] { return instance; };
    parts.http = std::make_unique<PlatformHttpClient>();
    parts.clock = &clock;
    // The callbacks hold the sign-in object by shared pointer, so it lives at least as long as the
    // API client that calls it.
    parts.accessToken = [oauth] { return oauth->validAccessToken(); };
    parts.renewToken = [oauth](std::string rejected) {
        return oauth->renewRejectedToken(std::move(rejected));
    };
    parts.grantRefused = [oauth](std::string reason) {
        return oauth->dropRefusedGrant(std::move(reason));
    };
    const std::shared_ptr<TallowquillApi> api = TallowquillApi::create(std::move(parts));
    // Every token either host was ever sent, in order.
    const auto sentTo = [](const FakeTallowquillServer& host) {
        std::vector<std::string> out;
        for (const auto& request : host.requests()) {
            for (const auto& [name, value] : request.headers) {
                // HTTP header names are case-insensitive, so the name is compared without regard
                // to case.
                if (QString::fromStdString(name).compare(QLatin1String("authorization"),
                                                         Qt::CaseInsensitive) == 0) {
                    out.push_back(value);
                }
            }
            const auto form = FakeTallowquillServer::formOf(request);
            // Tokens and codes also travel as form fields, so a refresh, a revocation or a code
            // exchange at the wrong host would show up here too.
            for (const char* field : {"refresh_token", "token", "code"}) {
                if (const auto it = form.find(field); it != form.end()) out.push_back(it->second);
            }
        }
        return out;
    };
    const std::string builtInBearer = "Bearer " + builtInToken;
    std::string otherToken;  // the developer server's, once signed in there

    // The steps build on each other: storage carries over from one to the next, so their order is
    // part of the test. signInAtOther is meant for a step that is also overridden, since the keys
    // it writes follow the current host.
    struct Step {
        const char* name;
        bool overridden;
        bool signInAtOther;
        bool signedIn;     // what the instance card shows
        bool pushWorks;
    } steps[] = {
        {"no override", false, false, true, true},
        {"override set: nothing to send", true, false, false, false},
        {"override cleared: the built-in sign-in is back", false, false, true, true},
        {"signed in under the override", true, true, true, true},
        {"cleared again", false, false, true, true},
        {"set again: the developer server's own sign-in is still there", true, false, true, true},
    };
    size_t builtInSeen = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        instance.baseUrlOverride =
            step.overridden ? std::optional<std::string>(other.baseUrl()) : std::nullopt;
        if (step.signInAtOther) {
            // Writes the tokens straight into storage instead of running a sign-in, so the change
            // count stays at zero unless the switching itself reports something.
            otherToken = other.issueAccessToken();
            put(instance.accessTokenKey(), otherToken);
            put(instance.refreshTokenKey(), other.issueRefreshToken());
            put(instance.expiresAtKey(), localTime(clock.nowMs() + 3'600'000));
        }
        EXPECT_EQ(runTask(oauth->hasTokens()), step.signedIn);
        // errorOf gives "<no error>" for a task that finished, so one string tells both whether
        // the push worked and why it did not.
        const std::string failure = testing::errorOf(api->pushFront("1000"));
        EXPECT_EQ(failure == "<no error>", step.pushWorks) << failure;
        if (!step.pushWorks) {
            // The caller is told to sign in (the card offers it), and nothing was sent.
            EXPECT_EQ(failure,
                      "TallowquillOAuthFailed: no refresh token stored; caller must trigger signIn()");
        }
        // The built-in host only ever saw its own token; the other host never saw it.
        for (const std::string& sent : sentTo(*server)) EXPECT_EQ(sent, builtInBearer);
        for (const std::string& sent : sentTo(other)) {
            EXPECT_NE(sent, builtInBearer);
            EXPECT_NE(sent, builtInToken);
            EXPECT_NE(sent, builtInRefresh);
            // Until the fourth step the other host has been sent nothing, so this loop does not
            // run while otherToken is still empty.
            EXPECT_EQ(sent, "Bearer " + otherToken);
        }
        // The count must grow in a step without an override and stay the same in one with it.
        const size_t seen = sentTo(*server).size();
        EXPECT_EQ(seen > builtInSeen, !step.overridden) << "the built-in host is used exactly "
                                                           "while no override is set";
        builtInSeen = seen;
    }
    // The fourth and sixth steps are the two in which a push goes to the developer server.
    EXPECT_EQ(other.pushedFronts().size(), 2U);
    // The built-in sign-in is untouched: the shared slot still carries it.
    EXPECT_EQ(stored().at(online::companionOAuthKey(TallowquillInstanceId::Upstream,
                                                    online::CompanionOAuthKey::AccessToken)),
              builtInToken);
    EXPECT_EQ(changed, 0) << "nothing told the other devices of a change";
}

// A refusal by the developer server drops its own sign-in only, never the built-in host's (whose
// removal would reach every device).
TEST_F(TallowquillOAuthTest, ARefusedGrantAtTheOverridingHostLeavesTheBuiltInSignIn) {
    // The built-in host and the fake server now differ, so the shared key and the overriding
    // host's key are two separate slots.
    instance.builtInBaseUrl = "https://api.tallowquill.test";
    const std::string sharedKey =
        online::companionOAuthKey(TallowquillInstanceId::Upstream, online::CompanionOAuthKey::RefreshToken);
    put(sharedKey, "built-in-refresh");
    put(instance.refreshTokenKey(), "revoked-refresh");  // the fake's host: the override
    // Checked first because, if both keys were the same, the second put would have overwritten the
    // built-in token and the checks below would mean nothing.
    ASSERT_NE(instance.refreshTokenKey(), sharedKey);
    server->queueTokenAnswer(400, R"({"error":"invalid_grant"})");
    auto oauth = make();
    EXPECT_NE(testing::errorOf(oauth->validAccessToken()).find("TallowquillOAuthNeedsReconnect"),
              std::string::npos);
    // The refusal empties the slot of the host that refused, while the shared slot keeps its
    // token.
    EXPECT_EQ(stored().count(instance.refreshTokenKey()), 0U);
    EXPECT_EQ(stored().at(sharedKey), "built-in-refresh");
}

}  // namespace
}  // namespace tambrel::companion_bot

namespace tambrel::companion_bot {
namespace {

// The sentence shown to the user depends on the type of the failure. The technical details in the
// messages, such as a status or an address, must not reach it, except for StateError, whose own
// text is shown unchanged.
TEST(TallowquillSignInSentence, EveryFailureReadsAsOnePlainSentence) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* sentence;
    };
    // A cancelled sign-in gives an empty sentence, since the user ended it and there is nothing to
    // explain.
    const Case cases[] = {
        {"cancelled", std::make_exception_ptr(TallowquillOAuthCanceled()), ""},
        {"timed out", std::make_exception_ptr(TallowquillOAuthTimedOut("web-auth failed: 300 s")),
         "The Mossvane sign-in was not finished in the browser in time, so nothing was linked. "
         "Press Link to try again."},
        {"network",
         std::make_exception_ptr(TallowquillOAuthRetryableFailure(
             "token exchange network error: tambrel::TimeoutError: POST "
             "http://127.0.0.1:9/api/auth/oauth2/token: timed out")),
         "Couldn't finish signing in to Mossvane because the connection failed, so nothing was "
         "linked. Check your network and try again."},
        {"refused", std::make_exception_ptr(TallowquillOAuthFailed("token exchange failed (500)")),
         "Couldn't sign in to Mossvane, so nothing was linked. Try again in a moment, and let us "
         "know if it keeps failing."},
        {"no browser",
         std::make_exception_ptr(
             TallowquillOAuthNoBrowser("web-auth failed: the system browser could not be opened")),
         "Couldn't open the Mossvane sign-in page — no browser answered, so nothing was linked. "
         "Set up a default web browser on this device and press Link again."},
        {"state", std::make_exception_ptr(StateError(QStringLiteral("No sign-in here."))),
         "No sign-in here."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tallowquillSignInSentence(c.error, "Mossvane"), c.sentence);
    }
}

}  // namespace
}  // namespace tambrel::companion_bot
