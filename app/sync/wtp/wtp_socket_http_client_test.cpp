#include "sync/wtp/wtp_socket_http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/testing/fake_online_server.h"
#include "sync/wtp/wtp_errors.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::sync::wtp {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::FakeHttpRequest;
using tambrel::testing::FakeOnlineServer;
using tambrel::testing::runTask;

using tambrel::testing::errorOf;

FakeHttpAnswer raw(QByteArray bytes, bool keepOpen = false) {
    FakeHttpAnswer a;
    a.raw = std::move(bytes);
    a.keepOpen = keepOpen;
    return a;
}

struct AnswerCase {
    const char* name;
    QByteArray answer;
    int status;  // 0: fails
    const char* bodyOrError;
};

class SocketHttpAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Each way an answer may end, and each way it may be refused, read from real bytes on the
// loopback interface.
TEST_P(SocketHttpAnswerTest, ReadsTheAnswerWithinItsBounds) {
    const AnswerCase& c = GetParam();
    FakeOnlineServer fake;
    fake.queueHttpAnswer(raw(c.answer));
    SocketWtpHttpClient client(systemClock());
    if (c.status != 0) {
        const HttpReply reply = runTask(client.post(fake.httpUrl("/wtp?token=t"), {1, 2}, 5000));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), c.bodyOrError);
    } else {
        const std::string error = errorOf(client.post(fake.httpUrl("/wtp"), {1, 2}, 5000));
        EXPECT_NE(error.find(c.bodyOrError), std::string::npos) << error;
    }
}

QByteArray repeated(char c, qsizetype n) { return QByteArray(n, c); }

INSTANTIATE_TEST_SUITE_P(
    Answers, SocketHttpAnswerTest,
    ::testing::Values(
        AnswerCase{"Content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200,
                   "hello"},
        AnswerCase{"Chunked",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "3\r\nhel\r\n2;x=y\r\nlo\r\n0\r\n\r\n",
                   200, "hello"},
        AnswerCase{"Up to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close",
                   200, "until close"},
        AnswerCase{"No content", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        AnswerCase{"Lower case headers", "HTTP/1.1 404 NF\r\ncontent-length: 2\r\n\r\nno", 404,
                   "no"},
        AnswerCase{"Declared too large", "HTTP/1.1 200 OK\r\nContent-Length: 2097153\r\n\r\n", 0,
                   "HTTP WTP response exceeded the 2 MiB safety limit"},
        AnswerCase{"Chunks too large",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n200001\r\n", 0,
                   "HTTP WTP response exceeded the 2 MiB safety limit"},
        AnswerCase{"Head too large",
                   "HTTP/1.1 200 OK\r\nX: " + repeated('a', 70 * 1024) + "\r\n\r\n", 0,
                   "answer head too large"},
        AnswerCase{"Not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", 0, "not an HTTP/1.x answer"},
        AnswerCase{"Bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0,
                   "bad chunk"},
        AnswerCase{"Cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", 0,
                   "connection closed"}),
    tambrel::testing::ByCaseName());

TEST(SocketHttpClientTest, SendsThePostAsTheServerExpectsIt) {
    FakeOnlineServer fake;
    fake.queueHttpAnswer(raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    SocketWtpHttpClient client(systemClock());
    (void)runTask(client.post(fake.httpUrl("/wtp?token=a%2Bb"), {0, 1, 2}, 5000));
    ASSERT_EQ(fake.httpRequests().size(), 1u);
    const FakeHttpRequest& r = fake.httpRequests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/wtp?token=a%2Bb");
    EXPECT_EQ(r.body, QByteArray("\x00\x01\x02", 3));
    bool contentType = false;
    for (const auto& [name, value] : r.headers) {
        contentType |= name == "Content-Type" && value == "application/octet-stream";
    }
    EXPECT_TRUE(contentType);
}

// A kept-alive connection carries the next POST; one the server closed meanwhile is replaced
// without the caller seeing it.
TEST(SocketHttpClientTest, KeepsConnectionsAliveAndReplacesAClosedOne) {
    FakeOnlineServer fake;
    fake.queueHttpAnswer(raw("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", true));
    fake.queueHttpAnswer(raw("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb", false));
    fake.queueHttpAnswer(raw("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nc", false));
    SocketWtpHttpClient client(systemClock());
    EXPECT_EQ(runTask(client.post(fake.httpUrl("/wtp"), {1}, 5000)).body, base::Bytes{'a'});
    EXPECT_EQ(client.idleConnections(), 1u);
    EXPECT_EQ(runTask(client.post(fake.httpUrl("/wtp"), {1}, 5000)).body, base::Bytes{'b'});
    EXPECT_EQ(fake.connections(), 1u);
    // "b" came with the server closing the connection: the next POST opens a new one.
    EXPECT_EQ(runTask(client.post(fake.httpUrl("/wtp"), {1}, 5000)).body, base::Bytes{'c'});
    EXPECT_EQ(fake.connections(), 2u);
}

// Two POSTs, the second from the first's answer, then the client destroyed from the second's.
QCoro::Task<std::string> postTwiceThenDestroy(std::unique_ptr<SocketWtpHttpClient>* owner,
                                              std::string url) {
    base::Bytes one(1, 1);
    base::Bytes two(1, 2);
    const HttpReply first = co_await (*owner)->post(url, std::move(one), 5000);
    const HttpReply second = co_await (*owner)->post(url, std::move(two), 5000);
    owner->reset();
    std::string bodies(first.body.begin(), first.body.end());
    bodies.append(second.body.begin(), second.body.end());
    co_return bodies;
}

// An answer's bytes resume its POST inside the socket's own signal: a caller that goes on at
// once with the next POST on the same connection, and then destroys the client, is served and
// ends cleanly.
TEST(SocketHttpClientTest, ACallerMayGoOnAndCloseFromTheAnswer) {
    FakeOnlineServer fake;
    fake.queueHttpAnswer(raw("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", true));
    fake.queueHttpAnswer(raw("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb", true));
    auto client = std::make_unique<SocketWtpHttpClient>(systemClock());
    EXPECT_EQ(runTask(postTwiceThenDestroy(&client, fake.httpUrl("/wtp"))), "ab");
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(fake.connections(), 1u);
    EXPECT_EQ(fake.httpRequests().size(), 2u);
}

// Many POSTs at once: the client opens all its connections and pipelines the rest on them; each
// POST gets the answer to its own request (the fake answers with the request's body, in the
// order the requests came on each connection). A connection that fails before it ever answered
// fails every POST on it with its reason, and the others go on.
TEST(SocketHttpClientTest, PipelinesOnEveryConnectionAndEachPostGetsItsOwnAnswer) {
    struct Case {
        const char* name;
        int posts;
        std::vector<int> dropped;  // the POSTs the fake answers by closing their connection
        std::vector<int> failing;  // the POSTs that fail
    };
    const Case cases[] = {
        {"a full pipeline on each connection",
         kWtpSocketHttpConnections * kWtpHttpPipelineDepth,
         {},
         {}},
        // The POST after one on each connection goes behind the first, on the first connection.
        {"a lost connection fails the POSTs behind the lost one",
         kWtpSocketHttpConnections + 1,
         {0},
         {0, kWtpSocketHttpConnections}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOnlineServer fake;
        fake.setHttpHandler([&](const FakeHttpRequest& request) {
            FakeHttpAnswer a;
            const int index = request.body.toInt();
            if (std::find(c.dropped.begin(), c.dropped.end(), index) != c.dropped.end()) {
                a.dropConnection = true;
                return a;
            }
            a.body = request.body;
            a.keepOpen = true;
            return a;
        });
        SocketWtpHttpClient client(systemClock());
        std::vector<std::string> outcomes(static_cast<size_t>(c.posts));
        int finished = 0;
        auto run = [](QCoro::Task<HttpReply> posting, std::string* outcome,
                      int* count) -> QCoro::Task<void> {
            try {
                const HttpReply reply = co_await std::move(posting);
                *outcome = std::string(reply.body.begin(), reply.body.end());
            } catch (const std::exception& e) {
                *outcome = std::string("failed: ") + e.what();
            }
            ++*count;
        };
        std::vector<QCoro::Task<void>> posts;
        for (int i = 0; i < c.posts; ++i) {
            const std::string text = std::to_string(i);
            posts.push_back(
                run(client.post(fake.httpUrl("/wtp"), base::Bytes(text.begin(), text.end()), 5000),
                    &outcomes[static_cast<size_t>(i)], &finished));
        }
        QDeadlineTimer deadline(10000);
        while (finished < c.posts && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        }
        ASSERT_EQ(finished, c.posts);
        EXPECT_EQ(fake.connections(), static_cast<size_t>(kWtpSocketHttpConnections));
        for (int i = 0; i < c.posts; ++i) {
            const std::string& outcome = outcomes[static_cast<size_t>(i)];
            if (std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end()) {
                EXPECT_NE(outcome.find("connection closed"), std::string::npos)
                    << "#" << i << ": " << outcome;
            } else {
                EXPECT_EQ(outcome, std::to_string(i)) << "#" << i;
            }
        }
    }
}

TEST(SocketHttpClientTest, ASilentServerTimesOutOnTheClock) {
    FakeOnlineServer fake;
    FakeHttpAnswer silent;
    silent.neverAnswer = true;
    fake.queueHttpAnswer(silent);
    static FakeClock clock;  // outlives the test, as the abandoned read's timer does
    SocketWtpHttpClient client(clock);
    auto posting = client.post(fake.httpUrl("/wtp?token=secret"), {1}, 60000);
    QDeadlineTimer deadline(10000);
    while (fake.httpRequests().empty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    clock.advance(60000);
    const std::string error = errorOf(std::move(posting));
    EXPECT_EQ(error, "POST http://127.0.0.1:" + std::to_string(fake.port()) +
                         "/wtp?token=<redacted>: timed out");
}

TEST(SocketHttpClientTest, ARefusedConnectionIsAConnectionFailure) {
    SocketWtpHttpClient client(systemClock());
    EXPECT_THROW((void)runTask(client.post("http://127.0.0.1:1/wtp", {1}, 5000)),
                 WtpConnectionFailure);
}

TEST(SocketHttpClientTest, TheDefaultClientIsThisOneForPlainHttpOnly) {
    EXPECT_NE(dynamic_cast<SocketWtpHttpClient*>(
                  defaultWtpHttpClient("http://127.0.0.1:1/wtp", systemClock()).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<QtWtpHttpClient*>(
                  defaultWtpHttpClient("https://sync.invalid/wtp", systemClock()).get()),
              nullptr);
}

}  // namespace
}  // namespace tambrel::sync::wtp
