#include "services/florality/florality_api_client.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include "core/log.h"
#include "core/testing/fake_florality_server.h"
#include "core/testing/fake_http_answers.h"
#include "services/service_pull_test_support.h"
#include "services/service_sync_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::services {
namespace {

using tambrel::testing::cannedAnswer;
using tambrel::testing::droppedConnection;
using tambrel::testing::FakeClock;
using tambrel::testing::FakeFloralityServer;
using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::runTask;
using testing::runWithClock;
using testing::serveUntil;

HttpResponse withStatus(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpResponse r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = "{}";
    return r;
}

TEST(FloralityPacer, RetryAfterReadsSecondsOrAnIsoTimeCappedAt30s) {
    const int64_t now = 1'700'000'000'000;
    const std::string inFive = QDateTime::fromMSecsSinceEpoch(now + 5000, QTimeZone::utc())
                                   .toString(Qt::ISODateWithMs)
                                   .toStdString();
    const std::string past = QDateTime::fromMSecsSinceEpoch(now - 5000, QTimeZone::utc())
                                 .toString(Qt::ISODate)
                                 .toStdString();
    const struct {
        std::string value;
        std::optional<int64_t> delay;
    } cases[] = {
        {"2", 2000},
        {" 7 ", 7000},
        {"120", 30'000},
        {"0", 0},
        {"-3", std::nullopt},
        {inFive, 5000},
        {past, std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloralityRequestPacer::retryAfterDelay(c.value, now), c.delay) << c.value;
    }
}

TEST(FloralityPacer, OverloadAnswersAreRetriedAfterTheirWaitsUpToFourAttempts) {
    const struct {
        const char* name;
        std::vector<HttpResponse> answers;
        std::vector<int64_t> waits;  // between the starts of consecutive attempts
        int finalStatus;
    } cases[] = {
        {"four 503s back off 250, 500, 1000 ms plus jitter",
         {withStatus(503), withStatus(503), withStatus(503), withStatus(503)},
         {257, 507, 1007},
         503},
        {"retry-after in seconds",
         {withStatus(429, {{"Retry-After", "2"}}), withStatus(200)},
         {2000},
         200},
        {"retry-after above the cap",
         {withStatus(429, {{"retry-after", "120"}}), withStatus(200)},
         {30'000},
         200},
        {"an HTTP-date falls back",
         {withStatus(502, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}), withStatus(204)},
         {257},
         204},
        {"other errors are not retried", {withStatus(500)}, {}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FloralityRequestPacer pacer(clock, [] { return int64_t{7}; });
        std::vector<int64_t> starts;
        size_t next = 0;
        const HttpResponse answer =
            runWithClock(clock, pacer.runWithRetry([&]() -> QCoro::Task<HttpResponse> {
                starts.push_back(clock.nowMs());
                co_return c.answers.at(next++);
            }));
        EXPECT_EQ(answer.status, c.finalStatus);
        ASSERT_EQ(starts.size(), c.waits.size() + 1);
        for (size_t i = 0; i < c.waits.size(); ++i) {
            // The fake clock moves in 10 ms steps while the test serves it.
            EXPECT_NEAR(starts[i + 1] - starts[i], c.waits[i], 10) << i;
        }
    }
}

TEST(FloralityPacer, AtMostFourRunAtOnceAndStartsAre60msApart) {
    FakeClock clock;
    FloralityRequestPacer pacer(clock, [] { return int64_t{0}; });
    std::vector<int64_t> starts;
    std::vector<std::shared_ptr<SharedResult<bool>>> gates;
    int done = 0;
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 5; ++i) {
        tasks.push_back([](FloralityRequestPacer& p, std::vector<int64_t>& s, FakeClock& c,
                           std::vector<std::shared_ptr<SharedResult<bool>>>& g,
                           int& d) -> QCoro::Task<void> {
            (void)co_await p.runPaced([&]() -> QCoro::Task<HttpResponse> {
                s.push_back(c.nowMs());
                auto gate = std::make_shared<SharedResult<bool>>();
                g.push_back(gate);
                (void)co_await *gate;
                co_return withStatus(200);
            });
            ++d;
        }(pacer, starts, clock, gates, done));
    }
    ASSERT_TRUE(serveUntil(clock, [&] { return starts.size() == 4; }));
    // Let time pass: the fifth still waits for a free place.
    clock.advance(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(starts.size(), 4u);
    EXPECT_EQ(pacer.inFlight(), 4);
    EXPECT_EQ(pacer.waiting(), 1u);
    gates.front()->resolve(true);
    ASSERT_TRUE(serveUntil(clock, [&] { return starts.size() == 5; }));
    for (auto& g : gates) {
        if (!g->settled()) g->resolve(true);
    }
    ASSERT_TRUE(serveUntil(clock, [&] { return done == 5; }));
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 60) << i;
    EXPECT_EQ(pacer.inFlight(), 0);
}

TEST(FloralityPacer, ATransportFailureIsNotRetriedAndFreesItsPlace) {
    FakeClock clock;
    FloralityRequestPacer pacer(clock);
    int attempts = 0;
    EXPECT_THROW((void)runWithClock(clock, pacer.runWithRetry([&]() -> QCoro::Task<HttpResponse> {
                     ++attempts;
                     throw SocketError("refused");
                     co_return HttpResponse{};
                 })),
                 SocketError);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(pacer.inFlight(), 0);
}

class FloralityClientTest : public ::testing::Test {
protected:
    std::unique_ptr<FloralityApiClient> client() {
        auto http = std::make_unique<PlatformHttpClient>();
        http->setSslConfiguration(flor.clientConfiguration());
        return std::make_unique<FloralityApiClient>("flor-key", std::move(http), flor.baseUrl(),
                                                    clock, [] { return int64_t{0}; });
    }
    template <typename T>
    std::string failureOf(QCoro::Task<T> task) {
        try {
            (void)runWithClock(clock, std::move(task));
        } catch (...) {
            return serviceSyncErrorMessage(std::current_exception());
        }
        return "<no error>";
    }
    // The technical cause a failure keeps for the log.
    template <typename T>
    std::string causeOf(QCoro::Task<T> task) {
        try {
            (void)runWithClock(clock, std::move(task));
        } catch (const FloralityApiException& e) {
            return e.message();
        } catch (...) {
            return "<another error>";
        }
        return "<no error>";
    }
    FakeClock clock;
    FakeFloralityServer flor;
};

constexpr const char* kKeyRefused =
    "Florality refused the API key, so nothing was imported - check the key and try again.";
constexpr const char* kMissingScope =
    "The Florality API key lacks a permission Tambrel needs, so nothing was imported - make a key "
    "with read access and try again.";
constexpr const char* kRefused =
    "Florality refused the request, so nothing was imported - try again later.";
constexpr const char* kUnreadable =
    "Florality sent data Tambrel could not read, so nothing was imported - try again later.";

TEST_F(FloralityClientTest, ErrorAnswersBecomeTheirSentences) {
    const struct {
        const char* route;
        FakeHttpAnswer answer;
        std::string sentence;
        std::string cause;  // what the log keeps
    } cases[] = {
        {"/systems", cannedAnswer(401), kKeyRefused, "Invalid or expired Florality API key."},
        {"/systems", cannedAnswer(403, R"({"message":"needs systems:read"})"), kMissingScope,
         "Florality token is missing a required scope: needs systems:read"},
        {"/systems", cannedAnswer(404, R"({"code":"GONE_AWAY","message":"No system"})"), kRefused,
         "Florality API error (GONE_AWAY): No system"},
        {"/systems", cannedAnswer(404, "<html>"), kRefused,
         "Florality API error (HTTP_404): Not Found"},
        {"/systems", cannedAnswer(418), kRefused, "Florality API error (HTTP_418): Request failed"},
        {"/systems", cannedAnswer(200, "[]"), kUnreadable, "Unexpected response shape at /systems"},
        {"/systems", cannedAnswer(200, "{oops"),
         "The server sent something unexpected - try again shortly.", "<another error>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        flor.queueAnswer(c.route, c.answer);
        EXPECT_EQ(failureOf(client()->getSystems()), c.sentence);
        flor.queueAnswer(c.route, c.answer);
        EXPECT_EQ(causeOf(client()->getSystems()), c.cause);
    }
    // A key the fake does not know.
    flor.setKey("other");
    EXPECT_EQ(failureOf(client()->getSystems()), kKeyRefused);
}

TEST_F(FloralityClientTest, FourOverloadAnswersEndInTheirErrorAndAFifthIsNeverAsked) {
    for (int i = 0; i < 4; ++i) flor.queueAnswer("/members", cannedAnswer(429));
    flor.queueAnswer("/members", cannedAnswer(200, "[]"));
    EXPECT_EQ(failureOf(client()->getMembers()),
              "Florality is limiting requests right now, so nothing was imported - wait a minute "
              "and try again.");
    EXPECT_EQ(flor.requestsTo("/api/v1/members").size(), 4u);

    flor.queueAnswer("/groups", cannedAnswer(503, {}, {{"Retry-After", "1"}}));
    EXPECT_EQ(runWithClock(clock, client()->getGroups()).size(), 0u);
}

TEST_F(FloralityClientTest, OptionalRoutesReadRefusalsAsAbsentAndStrictOnesFail) {
    std::vector<std::string> lines;
    ConsoleSink previous = setConsoleSink([&](const std::string& line) { lines.push_back(line); });
    flor.refuse("/groups/tree", 403);
    flor.refuse("/privacy-buckets", 404);
    flor.refuse("/members", 403);
    auto c = client();
    EXPECT_EQ(runWithClock(clock, c->getGroupTree()), std::nullopt);
    EXPECT_EQ(runWithClock(clock, c->getPrivacyBuckets()), std::nullopt);
    EXPECT_EQ(failureOf(c->getMembers()), kMissingScope);
    setConsoleSink(std::move(previous));
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.find(
                                          "[Florality] skipping /groups/tree: HTTP 403 "
                                          "(key scope or route unavailable)") != std::string::npos;
                           }),
              lines.end());
}

TEST_F(FloralityClientTest, ListsReadBareOrUnderItemsAndTheRequestsCarryTheKey) {
    const Json members = parseJson(R"([{"_id":"a"},{"_id":"b"}])");
    flor.setRoute("/members", members);
    flor.setRoute("/groups", Json{{"items", members}});
    flor.setRoute("/member-statuses", Json{{"total", 2}});
    auto c = client();
    EXPECT_EQ(runWithClock(clock, c->getMembers()), runWithClock(clock, c->getGroups()));
    EXPECT_EQ(failureOf(c->getStatusDefinitions()), kUnreadable);
    (void)runWithClock(clock, c->getMemberEntries("a b"));
    const auto entries = flor.requestsTo("/api/v1/entries");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].target, "/api/v1/entries?memberId=a%20b&limit=100");
    for (const auto& request : flor.requests()) {
        bool keyed = false;
        for (const auto& [name, value] : request.headers) {
            if (name == "Authorization") keyed = value == "Bearer flor-key";
        }
        EXPECT_TRUE(keyed) << request.target;
    }
}

TEST_F(FloralityClientTest, FrontHistoryFollowsTheCursorOverEveryPage) {
    for (int i = 0; i < 250; ++i) {
        flor.addFrontItem(
            Json{{"session",
                  {{"_id", "s" + std::to_string(i)}, {"memberId", "a"}, {"startedAt", 1000 + i}}}});
    }
    const std::vector<Json> items = runWithClock(clock, client()->getFrontHistory());
    ASSERT_EQ(items.size(), 250u);
    for (int i = 0; i < 250; ++i) EXPECT_EQ(items[i]["session"]["_id"], "s" + std::to_string(i));
    const auto pages = flor.requestsTo("/api/v1/front/history");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].target, "/api/v1/front/history?limit=100");
    EXPECT_EQ(pages[1].target, "/api/v1/front/history?limit=100&cursorStartedAt=1099&cursorId=s99");

    // A page without items ends the listing; a cursor naming nothing does too.
    flor.queueAnswer("/front/history", cannedAnswer(200, R"({"nextCursor":{"id":"x"}})"));
    EXPECT_TRUE(runWithClock(clock, client()->getFrontHistory()).empty());
    flor.queueAnswer("/front/history",
                     cannedAnswer(200, R"({"items":[{"a":1}],"nextCursor":{"id":"x"}})"));
    EXPECT_EQ(runWithClock(clock, client()->getFrontHistory()).size(), 1u);
}

TEST_F(FloralityClientTest, AnUnreachableHostIsAConnectionFailureAndNotRetried) {
    std::string gone;
    {
        FakeFloralityServer closed;
        gone = closed.baseUrl();
    }
    auto http = std::make_unique<PlatformHttpClient>();
    http->setSslConfiguration(flor.clientConfiguration());
    FloralityApiClient nowhere("flor-key", std::move(http), gone, clock);
    EXPECT_EQ(failureOf(nowhere.getSystems()),
              "Connection failed - check your network and try again.");
    EXPECT_EQ(nowhere.pacer().inFlight(), 0);
}

TEST(FloralityOrigin, TheOriginIsSchemeHostAndPort) {
    EXPECT_EQ(floralityOrigin("https://api.florality.app/api/v1"), "https://api.florality.app");
    EXPECT_EQ(floralityOrigin("https://127.0.0.1:8443/api/v1"), "https://127.0.0.1:8443");
}

}  // namespace
}  // namespace tambrel::services
