/*
 * Tests the platform HTTP client and the layers around it without needing an outside server. The
 * client tests talk to a local canned server, which records the raw requests it receives, so both
 * the parsed response and the bytes sent can be checked. The capture and container tests use a
 * stub client with a fixed status instead, since they look only at reporting and at which maker is
 * chosen. Each asynchronous send is driven to its end by runTask, which also lets its exceptions
 * reach the test.
 */
#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <memory>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "shell/friendly_error.h"
#include "shell/shell_boot_steps.h"
#include "testing/canned_http_server.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using tambrel::testing::runTask;

using CannedServer = tambrel::testing::CannedHttpServer;

// Content-Length is taken from the body, so reply(404, "notFound") announces 8 bytes. Each header
// line in extra must bring its own CRLF, because the blank line that ends the headers is added
// straight after it.
std::string reply(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extra + "\r\n" + body;
}

TEST(PlatformHttpClient, AnswersStatusHeadersAndBodyForEveryStatus) {
    struct Case {
        int status;
        std::string body;
    } cases[] = {{200, "{\"ok\":true}"}, {204, ""}, {404, "notFound"}, {503, "down"}};
    for (const auto& c : cases) {
        CannedServer server(reply(c.status, c.body, "X-Answer: yes\r\n"));
        PlatformHttpClient client;
        HttpRequest request;
        request.method = "POST";
        request.url = server.url("/v1/thing?x=1");
        request.headers = {{"Content-Type", "application/json"}};
        request.body = "{\"a\":1}";
        const HttpResponse response = runTask(client.send(request));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        // The server sends X-Answer and the lookup uses x-answer, so header names must match
        // whatever their case.
        EXPECT_EQ(response.header("x-answer"), std::optional<std::string>("yes"));
        ASSERT_EQ(server.requests.size(), 1u);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test on the request line, query included.
        EXPECT_EQ(server.requests[0].rfind("POST /v1/thing?x=1 HTTP/1.1\r\n", 0), 0u);
    }
}

TEST(PlatformHttpClient, TransportFailuresAreNamedKinds) {
    // A port that was just free: nothing listens there.
    std::string refusedUrl;
    {
        // Listening on port 0 lets the system pick a free port. The inner block matters: leaving
        // it destroys the probe and closes the listener before the client connects.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        refusedUrl = "http://127.0.0.1:" + std::to_string(probe.serverPort()) + "/";
    }
    PlatformHttpClient client;
    HttpRequest request;
    request.url = refusedUrl;
    try {
        (void)runTask(client.send(request));
        FAIL() << "no error";
    } catch (const SocketError&) {
        // The sentence is built inside the handler because std::current_exception is null once no
        // exception is being handled.
        EXPECT_EQ(friendlyErrorSentence(std::current_exception(), "reach PluralKit"),
                  "Couldn't reach PluralKit — the connection dropped. Check your network and try "
                  "again.");
    }
}

TEST(PlatformHttpClient, ServerThatNeverAnswersTimesOut) {
    CannedServer server("");
    PlatformHttpClient client;
    HttpRequest request;
    request.url = server.url("/slow");
    // A short limit keeps the wait brief; the failure must surface as TimeoutError, not as the
    // SocketError of a refused connection.
    request.timeoutMs = 200;
    EXPECT_THROW((void)runTask(client.send(request)), TimeoutError);
}

TEST(PlatformHttpClient, AnswerPastTheLimitIsRefused) {
    CannedServer server(reply(200, std::string(4096, 'a')));
    // The limit is 1024 bytes and the body is 4096, so the answer must end in an error, not in a
    // shortened body.
    PlatformHttpClient client(1024);
    HttpRequest request;
    request.url = server.url("/big");
    EXPECT_THROW((void)runTask(client.send(request)), HttpBodyTooLargeError);
}

TEST(PlatformHttpClient, OnlyWebAddressesAreSent) {
    PlatformHttpClient client;
    // Two well-formed addresses with other schemes and one string with no scheme: all must fail as
    // bad arguments.
    for (const char* url : {"file:///etc/passwd", "ftp://example.com/", "not a url"}) {
        HttpRequest request;
        request.url = url;
        EXPECT_THROW((void)runTask(client.send(request)), ArgumentError) << url;
    }
}

TEST(BuildHttpClient, RemovesTraceHeadersAndKeepsTheRest) {
    CannedServer server(reply(200, "ok"));
    auto client = buildHttpClient([] { return std::make_unique<PlatformHttpClient>(); });
    HttpRequest request;
    request.url = server.url("/");
    request.headers = {{"Sentry-Trace", "abc-def-1"},
                       {"baggage", "sentry-release=1"},
                       {"Authorization", "Bearer kept"}};
    const HttpResponse response = runTask(client->send(request));
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(server.requests.size(), 1u);
    const std::string& sent = server.requests[0];
    EXPECT_EQ(sent.find("entry-trace"), std::string::npos);
    // Leaving out the first letter makes the search catch both "baggage" and "Baggage".
    EXPECT_EQ(sent.find("aggage"), std::string::npos);
    // Finding this header shows that the caller's headers do reach the server, which gives the two
    // absence checks their meaning.
    EXPECT_NE(sent.find("Authorization: Bearer kept"), std::string::npos);
}

// Answers a fixed status, whatever is asked.
class FixedStatusClient final : public HttpClient {
public:
    explicit FixedStatusClient(int status) : m_status(status) {}
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        HttpResponse response;
        response.status = m_status;
        co_return response;
    }

private:
    int m_status;
};

TEST(FailedRequestCapture, ReportsServerErrorsOfOwnServicesOnly) {
    struct Case {
        int status;
        std::string url;
        // Empty means the callback must not run. The rows pin the range at 500 to 599 inclusive,
        // expect the query and fragment to be cut from the reported address, and include a host
        // that merely begins with an own host name.
        std::optional<FailedRequest> reported;
    } cases[] = {
        {503, "https://api.tambrel.app/v1/link?token=secret#frag",
         FailedRequest{"GET", "https://api.tambrel.app/v1/link", 503}},
        {500, "https://tambrel.app/x", FailedRequest{"GET", "https://tambrel.app/x", 500}},
        {599, "https://tambrel.app/x", FailedRequest{"GET", "https://tambrel.app/x", 599}},
        {499, "https://tambrel.app/x", std::nullopt},
        {600, "https://tambrel.app/x", std::nullopt},
        {503, "https://api.pluralkit.me/v2/systems", std::nullopt},
        {503, "https://tambrel.app.evil.example/x", std::nullopt},
    };
    for (const auto& c : cases) {
        // Declared before the client, whose callback holds a reference to it, so it outlives the
        // client.
        std::vector<FailedRequest> seen;
        FailedRequestCapture client(std::make_unique<FixedStatusClient>(c.status),
                                    [&seen](const FailedRequest& r) { seen.push_back(r); },
                                    shell::isOwnOrigin);
        // No method is set here, so the GET in the expected reports is the request's default.
        HttpRequest request;
        request.url = c.url;
        const HttpResponse response = runTask(client.send(request));
        // Reporting must not change the answer: the caller still gets the status, reported or not.
        EXPECT_EQ(response.status, c.status);
        if (c.reported) {
            ASSERT_EQ(seen.size(), 1u) << c.url;
            EXPECT_EQ(seen[0], *c.reported);
        } else {
            EXPECT_TRUE(seen.empty()) << c.url << " " << c.status;
        }
    }
}

// Each container makes its clients with its own maker (a child with its parent's); one without a
// maker makes platform clients.
TEST(HttpClientMaker, EachContainerMakesClientsWithItsOwnMaker) {
    int madeTeapots = 0;
    int madeNotFound = 0;
    state::Container teapots({httpClientMakerOverride([&madeTeapots] {
        ++madeTeapots;
        return std::make_unique<FixedStatusClient>(418);
    })});
    state::Container notFound({httpClientMakerOverride([&madeNotFound] {
        ++madeNotFound;
        return std::make_unique<FixedStatusClient>(404);
    })});
    // The child has no overrides of its own, so its lookup falls through to the teapots container.
    state::Container child(teapots, {});
    state::Container plain;

    EXPECT_EQ(runTask(makeHttpClient(teapots)->send(HttpRequest{})).status, 418);
    EXPECT_EQ(runTask(makeHttpClient(notFound)->send(HttpRequest{})).status, 404);
    EXPECT_EQ(runTask(makeHttpClient(child)->send(HttpRequest{})).status, 418);
    // One client for teapots and one for its child: the maker runs again for each client and
    // nothing is reused.
    EXPECT_EQ(madeTeapots, 2);
    EXPECT_EQ(madeNotFound, 1);
    // The temporary owner lives until the end of the full expression, so the raw pointer is valid
    // during the cast.
    EXPECT_NE(dynamic_cast<PlatformHttpClient*>(makeHttpClient(plain).get()), nullptr);
}

}  // namespace
}  // namespace tambrel::shell
