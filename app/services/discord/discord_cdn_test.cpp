/*
 * Exercises the refreshing of expiring Discord attachment links against the fixture's fake web
 * server and a clock the tests move by hand. The client sends the refresh requests, and the link
 * service in front of it decides which links need one and remembers the answers. Tests queue
 * server answers, ask for a link, then compare the returned text and the number of requests that
 * reached the server. A test that needs time to pass starts the task, pumps the event loop until
 * the expected timer or request is there, and only then advances the clock.
 */
#include "services/discord/discord_cdn.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <cstdio>

#include "companion_bot/tallowquill_providers.h"
#include "core/log.h"
#include "images/image_upload_config.h"
#include "online/online_setup.h"
#include "services/discord/discord_test_support.h"
#include "systems/clock_provider.h"

namespace tambrel::services {
namespace {

using test::DiscordFixture;
using test::pumpUntil;
using test::start;
using testing::runTask;

constexpr char kRefreshPath[] = "/api/v10/attachments/refresh-urls";

// Lower-case hexadecimal without a prefix, the form the ex parameter takes: 3600 becomes "e10". A
// 64-bit value needs at most 16 digits and the terminator, so the buffer cannot run short.
std::string hex(int64_t seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(seconds));
    return buffer;
}

// Counts the answers its client has taken in, so a test knows a reply was handled, and the sends
// under way.
class CountingHttpClient final : public HttpClient {
public:
    // The counter is held by reference, so the test reads the current count after handing the
    // client over.
    CountingHttpClient(int& answered, std::shared_ptr<int> inFlight)
        : m_inner(std::move(inFlight)), m_answered(answered) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        auto sending = m_inner.send(std::move(request));
        HttpResponse response = co_await std::move(sending);
        // Reached only when the inner send delivered a response; one that throws leaves the count
        // alone. The count rises before the caller sees the response, so a test that needs the
        // caller to have acted on it must check for something more.
        ++m_answered;
        co_return response;
    }

private:
    testing::InFlightHttpClient m_inner;
    int& m_answered;
};

// Each test gets a client and a link service built on the same token store and fake clock, so
// signing in through the fixture and advancing the clock affect both.
class DiscordCdnTest : public ::testing::Test, protected DiscordFixture {
protected:
    void SetUp() override {
        // The sink captures this fixture, which is why the previous one is kept and put back in
        // TearDown; otherwise later log lines would be written into a destroyed object.
        m_previousSink = setConsoleSink([this](const std::string& l) { lines.push_back(l); });
        store = make();
        cdn = std::make_shared<DiscordCdnClient>(
            store, std::make_unique<CountingHttpClient>(answered, inFlight), "cdn.discordapp.com",
            "media.discordapp.net");
        urls = std::make_unique<DiscordAttachmentUrls>(cdn, clock);
    }
    void TearDown() override { setConsoleSink(std::move(m_previousSink)); }

    // An attachment link that expires `inMs` from now.
    [[nodiscard]] std::string linkExpiringIn(int64_t inMs,
                                             const std::string& name = "a.png") const {
        // ex holds whole seconds, so the division drops the milliseconds and a link can expire up
        // to 999 ms sooner than asked. With the clock at 1,500 ms and inMs of 3,600,000 the result
        // is 3601 seconds, "e11".
        return "https://cdn.discordapp.com/attachments/1/2/" + name +
               "?ex=" + hex((clock.nowMs() + inMs) / 1000) + "&is=0&hm=abc";
    }
    // Counts since the server started, so tests that loop over cases compare it with a value taken
    // beforehand.
    [[nodiscard]] size_t refreshRequests() const { return web->requestsTo(kRefreshPath).size(); }
    // Runs the task to its end within the call, which suits answers that need no clock movement.
    // Tests that must advance time use start instead.
    std::string fresh(const std::string& url) { return runTask(urls->fresh(url)); }

    std::shared_ptr<DiscordOAuthStore> store;
    std::shared_ptr<DiscordCdnClient> cdn;
    std::unique_ptr<DiscordAttachmentUrls> urls;
    std::vector<std::string> lines;
    int answered = 0;

private:
    std::function<void(const std::string&)> m_previousSink;
};

TEST_F(DiscordCdnTest, OnlyDiscordLinksExpiringWithinTheHourAreRefreshed) {
    link(3'600'000);
    struct Case {
        const char* name;
        std::string url;
        bool refreshed;
    };
    // The two rows around the limit are 3,540,000 ms and 3,601,000 ms against an hour of 3,600,000
    // ms. The extra second in the latter outweighs the part of a second linkExpiringIn may drop,
    // so that link stays beyond the hour. The rows with a missing, empty or unreadable ex show
    // that such a link is returned as it is instead of counting as expired.
    const Case cases[] = {
        {"expires in 59 minutes", linkExpiringIn(59 * 60'000, "a.png"), true},
        {"media proxy, long expired", "https://media.discordapp.net/attachments/1/2/b.png?ex=0",
         true},
        {"expires in an hour and a second", linkExpiringIn(3'601'000, "c.png"), false},
        {"another host", "https://images.example.test/d.png?ex=0", false},
        {"no ex", "https://cdn.discordapp.com/attachments/1/2/e.png?is=0", false},
        {"ex not hexadecimal", "https://cdn.discordapp.com/attachments/1/2/f.png?ex=zz", false},
        {"empty ex", "https://cdn.discordapp.com/attachments/1/2/g.png?ex=", false},
        {"not a link", "cdn.discordapp.com/attachments/h.png?ex=0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = refreshRequests();
        const std::string got = fresh(c.url);
        EXPECT_EQ(refreshRequests() - before, c.refreshed ? 1U : 0U);
        // A link that needs no refresh must come back unchanged to the character, and a refreshed
        // one must differ.
        EXPECT_EQ(got != c.url, c.refreshed) << got;
        if (c.refreshed) {
            EXPECT_NE(got.find("ex=7fffffff"), std::string::npos) << got;
        }
    }
}

TEST_F(DiscordCdnTest, AnswersAreRememberedForFiveMinutes) {
    struct Case {
        const char* name;
        bool linkedFirst;
        int64_t laterMs;
        size_t requestsAfterSecondCall;
    };
    // The request count covers both calls. For the linked rows the first call already makes one
    // request, so 1 means the second came from memory and 2 means it asked again.
    const Case cases[] = {
        // While unlinked the stored link is remembered, so signing in within five minutes does
        // not change the answer; after five minutes the link is decided again.
        {"unlinked, 4:59 later", false, 299'000, 0},
        {"unlinked, 5:00 later", false, 300'000, 1},
        {"linked, 4:59 later", true, 299'000, 1},
        {"linked, 5:00 later", true, 300'000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a sign-in behind, and the unlinked rows need to start
        // without one.
        wipe();
        const size_t before = refreshRequests();
        // The case index makes each link distinct. The service lives through all the cases, so a
        // shared link could be answered from an earlier case's memory.
        const std::string url =
            std::string("https://cdn.discordapp.com/attachments/9/9/x.png?ex=0&case=") +
            std::to_string(&c - cases);
        if (c.linkedFirst) link(24 * 3'600'000);
        const std::string first = fresh(url);
        EXPECT_EQ(first == url, !c.linkedFirst);
        if (!c.linkedFirst) link(24 * 3'600'000);
        clock.advance(c.laterMs);
        const std::string second = fresh(url);
        EXPECT_EQ(refreshRequests() - before, c.requestsAfterSecondCall);
        // True when the second call added no request: the total is then what the first call alone
        // made, 1 if linked and 0 if not. Only in that case must both answers be equal.
        if (c.requestsAfterSecondCall == (c.linkedFirst ? 1U : 0U)) {
            EXPECT_EQ(second, first) << "the remembered answer";
        }
    }
}

TEST_F(DiscordCdnTest, ManyLinksGoTwentyFiveToARequest) {
    link(3'600'000);
    std::vector<std::string> links;
    for (int i = 0; i < 60; ++i) links.push_back(linkExpiringIn(0, std::to_string(i) + ".png"));
    links.push_back("https://images.example.test/not-discord.png?ex=0");
    // Calls the client directly, past the memory and the expiry decision. The 61st link is on
    // another host and appears neither in the result nor in the request sizes, which add up to 60.
    const auto fresh = runTask(cdn->refreshUrls(links));
    EXPECT_EQ(fresh.size(), 60U);
    std::vector<size_t> sizes;
    for (const auto& request : web->requestsTo(kRefreshPath)) {
        sizes.push_back(Json::parse(request.body.toStdString())["attachment_urls"].size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{25, 25, 10}));
}

TEST(DiscordRetryAfterTest, WaitsAsAskedWithinThirtySeconds) {
    struct Case {
        std::optional<std::string> header;
        int64_t ms;
    };
    // The header is in seconds and the result in milliseconds. 120 would be 120,000 and is cut to
    // 30,000, while a missing or unreadable header gives one second. Fractions are rounded to the
    // nearest millisecond: 0.4 becomes 0 and 0.6 becomes 1.
    const Case cases[] = {{"2.5", 2500},  {"120", 30'000}, {std::nullopt, 1000},
                          {"soon", 1000}, {"0.0004", 0},   {"0.0006", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        EXPECT_EQ(discordRetryAfterMs(c.header), c.ms);
    }
}

TEST_F(DiscordCdnTest, RateLimitsAreWaitedOutThreeTimesThenTheStoredLinkStays) {
    link(3'600'000);
    const std::string url = linkExpiringIn(0);
    // Four refusals are needed: one for the first request and one for each of the three retries.
    // With fewer, a retry would get the server's normal answer and the link would change.
    for (int i = 0; i < 4; ++i) {
        testing::FakeHttpAnswer limited;
        limited.status = 429;
        limited.headers.emplace_back("retry-after", "2.5");
        web->queueAnswer(kRefreshPath, limited);
    }
    // The task is started without waiting for its end, because it can only go on when the loop
    // below moves the clock.
    auto outcome = start(urls->fresh(url));
    for (size_t sent = 1; sent <= 3; ++sent) {
        SCOPED_TRACE(sent);
        // The wait has begun once its timer is the only one left. An answer is taken in a turn
        // of the event loop before the request's time limit is cancelled, so until then the one
        // timer pending is that limit's; advancing the clock then would start the wait after
        // the advance.
        ASSERT_TRUE(pumpUntil([&] {
            // The due time tells the retry wait apart from the request's own time limit, which can
            // also be the single pending timer.
            return answered == static_cast<int>(sent) && clock.pendingTimers() == 1 &&
                   clock.nextDueMs() == clock.nowMs() + 2500;
        }));
        // One millisecond short of the 2,500 asked for, followed by a turn of the event loop,
        // gives a retry that comes too early the chance to show itself. The last millisecond then
        // releases it.
        clock.advance(2499);
        QCoreApplication::processEvents();
        EXPECT_EQ(refreshRequests(), sent) << "still waiting";
        clock.advance(1);
    }
    ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
    EXPECT_EQ(refreshRequests(), 4U);
    EXPECT_EQ(outcome->value, url);
    // Giving up is remembered too, so the next call for this link does not go through the waits
    // again.
    EXPECT_TRUE(urls->remembers(url));
}

TEST_F(DiscordCdnTest, UnusableAnswersKeepTheStoredLinkAndAreLogged) {
    link(3'600'000);
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool kept;
        bool logged;
    };
    const std::string url = linkExpiringIn(0);
    // A different link from the one asked for, so an answer about it is well formed but of no use
    // here.
    const std::string other = "https://cdn.discordapp.com/attachments/1/2/other.png?ex=1";
    // A bare list is accepted as well as an object with refreshed_urls, so the first row does
    // replace the link. A log line is expected only when the answer as a whole is unusable; a
    // readable answer that lacks the link keeps it silently.
    const Case cases[] = {
        {"a bare list", 200,
         R"([{"original":")" + url + R"(","refreshed":"https://cdn.discordapp.com/new"}])", false,
         false},
        {"an object without the list", 200, R"({"urls":[]})", true, true},
        {"not JSON", 200, "<html>", true, true},
        {"another status", 500, "oops", true, true},
        // Items that name no link are skipped: the answer has nothing for this one.
        {"the link missing from the answer", 200,
         R"({"refreshed_urls":[{"original":")" + other + R"(","refreshed":"x"}]})", true, false},
        {"items of the wrong shape", 200, R"({"refreshed_urls":[1,{"original":3}]})", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows ask for the same link. Without this, the second row would be answered from
        // memory and its queued answer would stay for a later request.
        urls->clearCache();
        lines.clear();
        web->queueAnswer(kRefreshPath, c.status, c.body);
        const std::string got = fresh(url);
        EXPECT_EQ(got == url, c.kept) << got;
        EXPECT_TRUE(urls->remembers(url));
        const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("[DiscordCdn] link kept") != std::string::npos;
        });
        EXPECT_EQ(logged, c.logged);
    }
}

TEST_F(DiscordCdnTest, ARefusedTokenIsRenewedOnceThenTheLinkIsDroppedForReconnect) {
    {
        SCOPED_TRACE("renewal helps");
        link(3'600'000);
        // Only the first request is refused. After the renewal the retry gets the server's normal
        // answer, hence a changed link and one call to the token endpoint.
        web->queueAnswer(kRefreshPath, 401, "{}");
        const std::string url = linkExpiringIn(0);
        EXPECT_NE(fresh(url), url);
        EXPECT_EQ(web->requestsTo("/api/oauth2/token").size(), 1U);
        EXPECT_TRUE(runTask(store->hasTokens()));
    }
    {
        SCOPED_TRACE("refused again");
        // The link can be the same text as in the block above, and a remembered answer would leave
        // the queued refusals unused. The flags are emptied so that the last one seen belongs to
        // this block.
        urls->clearCache();
        flags.clear();
        // One refusal for the first request and one for the retry with the renewed token.
        web->queueAnswer(kRefreshPath, 401, "{}");
        web->queueAnswer(kRefreshPath, 401, "{}");
        const std::string url = linkExpiringIn(0);
        EXPECT_EQ(fresh(url), url);
        EXPECT_FALSE(runTask(store->hasTokens())) << "the link is wiped";
        ASSERT_FALSE(flags.empty());
        EXPECT_TRUE(flags.back()) << "and the card asks to reconnect";
        EXPECT_TRUE(urls->remembers(url));
    }
}

TEST_F(DiscordCdnTest, FailuresOfTheSignInAndTheNetworkReachTheCaller) {
    {
        SCOPED_TRACE("no refresh token for an expired access token");
        // Written straight to storage: an access token that expired at time 0 and no refresh token
        // beside it, so the failure comes before any refresh request can be made.
        put("discord.oauth.access_token", "stale");
        put("discord.oauth.access_token_expires_at", "0");
        auto outcome = start(urls->fresh(linkExpiringIn(0)));
        ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
        // Unlike an unusable answer from the server, this failure is passed on instead of being
        // turned into the stored link.
        EXPECT_EQ(outcome->error,
                  "DiscordOAuthFailed: no refresh token stored; caller must trigger signIn()");
    }
    {
        SCOPED_TRACE("a hung request gives up after 30 s");
        // Clears the stale token entries of the block above before signing in properly.
        wipe();
        link(3'600'000);
        testing::FakeHttpAnswer silent;
        silent.neverAnswer = true;
        web->queueAnswer(kRefreshPath, silent);
        auto outcome = start(urls->fresh(linkExpiringIn(0, "hung.png")));
        // The clock may move only once the request is under way. Advanced earlier, it could pass
        // before the time limit had started, and the limit would then never come due.
        ASSERT_TRUE(pumpUntil([&] { return refreshRequests() > 0; }));
        clock.advance(kDiscordRefreshLimitMs);
        ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
        EXPECT_NE(outcome->error.find("timed out"), std::string::npos) << outcome->error;
        // The abandoned request ends with the server's connection, before the test does.
        web.reset();
        EXPECT_TRUE(testing::waitUntilNoneInFlight(inFlight));
    }
}

TEST_F(DiscordCdnTest, TheMemoryHoldsTheLatest256Links) {
    // Runs from 0 to 256, which is 257 links, one more than the memory holds. No sign-in exists,
    // so each is remembered as it stands. Link 0 is the oldest and must make room, while 1 and 256
    // mark the two ends of what stays.
    for (int i = 0; i <= 256; ++i) {
        (void)fresh("https://cdn.discordapp.com/attachments/1/2/" + std::to_string(i) +
                    ".png?ex=0");
    }
    EXPECT_EQ(urls->cachedLinks(), 256U);
    EXPECT_FALSE(urls->remembers("https://cdn.discordapp.com/attachments/1/2/0.png?ex=0"));
    EXPECT_TRUE(urls->remembers("https://cdn.discordapp.com/attachments/1/2/1.png?ex=0"));
    EXPECT_TRUE(urls->remembers("https://cdn.discordapp.com/attachments/1/2/256.png?ex=0"));
}

// The sign-in follow-ups as start-up wires them: a Discord sign-in makes links remembered while
// unlinked be decided again.
TEST(DiscordSignInFollowUpTest, ASignInForgetsLinksRememberedWhileUnlinked) {
    DiscordFixture fixture;
    // The overrides point into the fixture, so the fixture is declared first and is destroyed
    // after the container.
    state::Container container(std::vector<state::Override>{
        systems::clockProvider.overrideWithValue(static_cast<Clock*>(&fixture.clock)),
        images::uploadSecureStorageProvider.overrideWithValue(
            static_cast<SecureStorage*>(&fixture.storage)),
        discordWebSettingsProvider.overrideWithValue(
            DiscordWebSettings{test::kClientId, fixture.web->baseUrl(), "cdn.discordapp.com",
                               "media.discordapp.net", fixture.web->baseUrl()}),
        companion_bot::systemBrowserProvider.overrideWithValue(
            companion_bot::BrowserOpener([&fixture](const std::string& url) {
                // The visit runs on its own and the opener returns at once, so signIn is not held
                // up by the browser it has just opened.
                startDetached(test::visit(fixture.browser, url), "test", "browser");
                return true;
            }))});
    state::Container* c = &container;
    // Setting the action alone changes nothing yet; the first block below signs in before the
    // hooks are installed and finds the link still remembered.
    container.read(online::signInFollowUpsProvider)->setRefreshAfterSignIn([c] {
        afterDiscordSignIn(*c);
    });
    const auto urls = container.read(discordAttachmentUrlsProvider);
    ASSERT_TRUE(urls);
    const std::string url = "https://cdn.discordapp.com/attachments/1/2/a.png?ex=0";

    {
        SCOPED_TRACE("before the hooks are installed");
        // No one is signed in, so the stored link comes back and is remembered. This is the state
        // the later sign-in has to clear.
        EXPECT_EQ(runTask(urls->fresh(url)), url);
        runTask(container.read(discordOAuthStoreProvider)->signIn());
        EXPECT_TRUE(urls->remembers(url)) << "nothing refreshed, nothing failed";
        runTask(container.read(discordOAuthStoreProvider)->signOut());
    }
    online::installSignInFollowUpHooks(container);
    runTask(container.read(discordOAuthStoreProvider)->signIn());
    // The follow-up may run after signIn has returned, so the loop is pumped until the link is
    // forgotten instead of checking once.
    ASSERT_TRUE(pumpUntil([&] { return !urls->remembers(url); }));
    EXPECT_NE(runTask(urls->fresh(url)), url);
}

}  // namespace
}  // namespace tambrel::services
