/*
 * Runs the HTTP transport, its opening and its retry loop against a scripted client and a fake
 * clock, so neither a server nor real waiting is needed. Each POST takes the next Step from a
 * queue, moves the clock by its duration and then answers or throws; the recorded sleeps move the
 * same clock, so attempts and waits draw on one time budget. Tests that go through transport()
 * must script their answers afterwards, because the opening takes its own answer from the front of
 * that queue. The last part checks plain functions that classify errors and statuses and rewrite
 * or redact URLs.
 */
#include "sync/wtp/wtp_http_transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

#include "core/async/shared_result.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_failure_class.h"
#include "sync/wtp/wtp_url.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::sync::wtp {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// One scripted outcome of a POST: an answer, or a failure of the client. `takesMs` moves the
// fake clock on while the POST runs.
struct Step {
    int status = 200;
    base::Bytes body;
    std::map<std::string, std::string> headers;
    // When set, it wins over status, headers and body: the POST throws and no reply is built.
    std::exception_ptr failure;
    int64_t takesMs = 0;
};

Step answer(int status, base::Bytes body = {}) { return Step{status, std::move(body), {}, {}, 0}; }
// The status of 0 never reaches the code being tested, since post() throws before it builds a
// reply.
Step failing(std::exception_ptr error, int64_t takesMs = 0) {
    return Step{0, {}, {}, std::move(error), takesMs};
}

// A client whose answers the test scripts. With `hold` set, each POST waits until the test
// releases it.
class ScriptedClient final : public WtpHttpClient {
public:
    explicit ScriptedClient(FakeClock& clock) : m_clock(clock) {}

    // The request is recorded before anything can suspend, so a held POST already counts in
    // `urls`. The slot tests rely on this to see how many POSTs have started.
    QCoro::Task<HttpReply> post(std::string url, base::Bytes body, int64_t timeLimitMs) override {
        urls.push_back(std::move(url));
        bodies.push_back(std::move(body));
        limits.push_back(timeLimitMs);
        // Read once per POST, on entry: clearing the flag later does not let go of a POST that
        // already waits at its gate.
        if (hold) {
            auto gate = std::make_shared<SharedResult<bool>>();
            // Gates stand in order of arrival, so held[2] belongs to the third POST held. The list
            // and the suspended coroutine share ownership of the gate.
            held.push_back(gate);
            (void)co_await *gate;
        }
        // The step is taken after the gate, so with held POSTs the script follows the order of
        // release, not of arrival. An empty script gives a non-empty 200, which lets tests that
        // only count POSTs leave it out.
        Step step = steps.empty() ? answer(200, {17, 0, 2}) : std::move(steps.front());
        if (!steps.empty()) steps.pop_front();
        // Time passes before the outcome is delivered, so a failing POST uses up budget just as an
        // answered one does. The time limit is only recorded, not enforced: a step may take longer
        // than it.
        m_clock.setNowMs(m_clock.nowMs() + step.takesMs);
        if (step.failure) std::rethrow_exception(step.failure);
        co_return HttpReply{step.status, step.headers, step.body};
    }
    void close() override { ++closes; }
    [[nodiscard]] int maxInFlight() const override { return capacity; }

    int capacity = kWtpHttpConnections;
    std::deque<Step> steps;
    std::vector<std::string> urls;
    std::vector<base::Bytes> bodies;
    std::vector<int64_t> limits;
    bool hold = false;
    std::vector<std::shared_ptr<SharedResult<bool>>> held;
    // A count rather than a flag, so that a test can tell one close from two.
    int closes = 0;

private:
    FakeClock& m_clock;
};

using tambrel::testing::errorOf;

class HttpTransportTest : public ::testing::Test {
protected:
    // Sleeps are recorded and pass on the fake clock at once.
    WtpRetryPolicy policy() {
        // Only the sleep is replaced. The expected numbers in the tests therefore come from the
        // policy's defaults: 8 attempts, 60000 ms for each, 120000 ms in all, and waits from 250
        // to 8000 ms.
        WtpRetryPolicy p;
        p.sleep = [this](int64_t ms) -> QCoro::Task<void> {
            sleeps.push_back(ms);
            // Without this the waits would cost nothing, and the cases in which a wait no longer
            // fits the budget would go on retrying.
            m_clock.setNowMs(m_clock.nowMs() + ms);
            // Makes the lambda a coroutine; without it there would be no Task to return.
            co_return;
        };
        return p;
    }
    QCoro::Task<HttpReply> post() {
        return postWithRetry(*m_client, "http://127.0.0.1:9/wtp", base::Bytes{1}, policy(),
                             m_clock);
    }
    // Builds an opening answer: "WTH1", a session id of the bytes 0xa0 to 0xaf, then the server's
    // first message, 4 + 16 + 3 = 23 bytes by default. The id differs from the zeros in the
    // opening frame, so a test can see that the header was taken from the answer.
    base::Bytes opened(base::Bytes setup = {0, 9, 9}) {
        base::Bytes body = {'W', 'T', 'H', '1'};
        for (uint8_t i = 0; i < 16; ++i) body.push_back(static_cast<uint8_t>(0xa0 + i));
        body.insert(body.end(), setup.begin(), setup.end());
        return body;
    }
    // Opens a session that is ready for sending. The default setup {0, 9, 9} is then the first
    // message on its incoming stream.
    std::shared_ptr<WtpHttpTransport> transport() {
        m_client->steps.push_back(answer(200, opened()));
        auto t = runTask(openWtpHttpTransport(
            "ws://127.0.0.1:9/wtp", m_clock, [this] { return m_client; }, policy()));
        // Forgets the opening POST, so that index 0 is the first message a test sends. `limits` is
        // not cleared and still holds the opening's entry.
        m_client->urls.clear();
        m_client->bodies.clear();
        return t;
    }

    // Declared before the client, which keeps a reference to it: members are built in this order
    // and destroyed in reverse.
    FakeClock m_clock;
    std::shared_ptr<ScriptedClient> m_client = std::make_shared<ScriptedClient>(m_clock);
    std::vector<int64_t> sleeps;
};

// ---- Retrying -----------------------------------------------------------------------------

struct RetryCase {
    const char* name;
    std::vector<Step> steps;
    int status;         // of the returned answer; 0 when it throws
    // Read only when `status` is 0, and matched as a substring, so the prefix of the exception
    // text does not matter here.
    const char* error;  // a part of the failure's text
    // The exact waits in order, so a retry too many or too few fails the case even if the final
    // status is right.
    std::vector<int64_t> sleeps;
};

class PostWithRetryTest : public HttpTransportTest,
                          public ::testing::WithParamInterface<RetryCase> {};

TEST_P(PostWithRetryTest, FollowsThePolicy) {
    const RetryCase& c = GetParam();
    m_client->steps.assign(c.steps.begin(), c.steps.end());
    if (c.status != 0) {
        EXPECT_EQ(runTask(post()).status, c.status);
    } else {
        const std::string error = errorOf(post());
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Checked for both outcomes, since a failure that is passed on must also have made the right
    // number of waits first.
    EXPECT_EQ(sleeps, c.sleeps);
}

// The copies share one exception object, as copying an exception_ptr does not clone what it points
// to.
std::vector<Step> repeated(const Step& step, int n) { return std::vector<Step>(n, step); }

Step withRetryAfter(int status, std::string value) {
    Step s = answer(status);
    s.headers["retry-after"] = std::move(value);
    return s;
}

const auto kTimeout = std::make_exception_ptr(TimeoutError("POST x: timed out"));
const auto kRefused = std::make_exception_ptr(WtpConnectionFailure("POST x: refused"));

// Eight attempts have seven waits between them, 23750 ms in all, so in the cases without durations
// the attempt count ends the retries, not the budget. In the timeout case 60000 + 250 + 59600 =
// 119850 ms are gone, and a wait of 500 would pass 120000. In the last case 119900 + 250 passes it
// after the first answer. What comes out is then the latest outcome: an answer is returned, an
// exception is thrown on.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostWithRetryTest,
    ::testing::Values(
        RetryCase{"503 503 200", {answer(503), answer(503), answer(200)}, 200, "", {250, 500}},
        RetryCase{
            "Retry after 30 waits 8 s", {withRetryAfter(503, "30"), answer(200)}, 200, "", {8000}},
        RetryCase{"Retry after 2", {withRetryAfter(429, "2"), answer(204)}, 204, "", {2000}},
        RetryCase{"Retry after not whole seconds backs off",
                  {withRetryAfter(503, "1.5"), answer(200)},
                  200,
                  "",
                  {250}},
        RetryCase{"408 425 429 retried",
                  {answer(408), answer(425), answer(429), answer(200)},
                  200,
                  "",
                  {250, 500, 1000}},
        RetryCase{"429 on the 8th attempt is returned",
                  repeated(answer(429), 8),
                  429,
                  "",
                  {250, 500, 1000, 2000, 4000, 8000, 8000}},
        RetryCase{"404 returned at once", {answer(404)}, 404, "", {}},
        RetryCase{"400 returned at once", {answer(400)}, 400, "", {}},
        RetryCase{"501 returned at once", {answer(501), answer(200)}, 501, "", {}},
        RetryCase{"410 is session gone",
                  {answer(410), answer(200)},
                  0,
                  "the server no longer has this HTTP WTP session",
                  {}},
        RetryCase{"Timeout then answer", {failing(kTimeout), answer(200)}, 200, "", {250}},
        RetryCase{"Connection failure then answer",
                  {failing(kRefused), failing(kRefused), answer(200)},
                  200,
                  "",
                  {250, 500}},
        RetryCase{"Connection failures to the end",
                  repeated(failing(kRefused), 8),
                  0,
                  "POST x: refused",
                  {250, 500, 1000, 2000, 4000, 8000, 8000}},
        RetryCase{"TLS failure passed on",
                  {failing(std::make_exception_ptr(IoError("POST x: TLS"))), answer(200)},
                  0,
                  "POST x: TLS",
                  {}},
        RetryCase{"A timeout whose wait no longer fits is passed on",
                  {failing(kTimeout, 60000), failing(kTimeout, 59600), answer(200)},
                  0,
                  "POST x: timed out",
                  {250}},
        RetryCase{"An answer whose wait no longer fits is returned",
                  {Step{503, {}, {}, {}, 119900}, answer(200)},
                  503,
                  "",
                  {}}),
    tambrel::testing::ByCaseName());

TEST_F(HttpTransportTest, EachAttemptGetsItsLimitOrWhatIsLeft) {
    m_client->steps = {failing(kTimeout, 60000), failing(kTimeout, 50000), answer(200)};
    EXPECT_EQ(runTask(post()).status, 200);
    // The first attempt gets the full 60000. After it and a wait of 250, 120000 - 60250 = 59750 is
    // left, less than the attempt limit. The second takes 50000 and the wait 500, which makes
    // 110750 spent and leaves 9250 for the third.
    EXPECT_EQ(m_client->limits, (std::vector<int64_t>{60000, 60000 - 250, 120000 - 110750}));
}

// A sleep that overruns (a machine that was suspended) can leave no budget for the next
// attempt.
TEST_F(HttpTransportTest, ABudgetSpentWhileWaitingEndsTheRetries) {
    // The first attempt leaves 60000 ms, so the wait of 250 is accepted; it is the clock after the
    // wait that shows the budget to be gone.
    m_client->steps = {failing(kTimeout, 60000), answer(200)};
    WtpRetryPolicy overrunning = policy();
    overrunning.sleep = [this](int64_t ms) -> QCoro::Task<void> {
        // Asked for 250, it moves the clock by 60250, which puts the total at 120250, past the
        // budget of 120000.
        m_clock.setNowMs(m_clock.nowMs() + ms + 60000);
        co_return;
    };
    // The text keeps the last failure behind the new message, so the cause is still there to read.
    EXPECT_EQ(errorOf(postWithRetry(*m_client, "http://127.0.0.1:9/wtp", base::Bytes{1},
                                    overrunning, m_clock)),
              "WtpHttpTransportException: request retries exhausted: POST x: timed out");
    // The scripted 200 is never asked for: an attempt with no time left must not be started.
    EXPECT_EQ(m_client->urls.size(), 1u);
}

struct DelayCase {
    const char* name;
    int attempt;
    // With nullopt the header is absent altogether, which is not the same as "0": that asks for no
    // wait at all.
    std::optional<std::string> retryAfter;
    int64_t delay;
};

class RetryDelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(RetryDelayTest, BacksOffOrFollowsTheServer) {
    const DelayCase& c = GetParam();
    HttpReply reply;
    if (c.retryAfter) reply.headers["retry-after"] = *c.retryAfter;
    // Uses the default policy, so the steps start at 250 ms and both kinds of delay stop at 8000.
    EXPECT_EQ(retryDelay(c.attempt, &reply), c.delay);
}

// The wait doubles from 250: attempt 3 gives 250 * 4 = 1000, and attempt 6 gives 250 * 32 = 8000,
// just the cap. Attempt 1000 must not overflow on its way there. A value made of digits alone
// counts however long it is, so 23 digits give the cap and not the backoff. A sign or a date is
// not such a value and falls back: "-1" at attempt 2 gives 500.
INSTANTIATE_TEST_SUITE_P(
    Delays, RetryDelayTest,
    ::testing::Values(
        DelayCase{"First", 1, std::nullopt, 250}, DelayCase{"Third", 3, std::nullopt, 1000},
        DelayCase{"Sixth is capped", 6, std::nullopt, 8000},
        DelayCase{"Huge attempt", 1000, std::nullopt, 8000}, DelayCase{"Zero seconds", 4, "0", 0},
        DelayCase{"Seven seconds", 1, "7", 7000}, DelayCase{"Capped seconds", 1, "600", 8000},
        DelayCase{"Negative ignored", 2, "-1", 500},
        DelayCase{"Leading zeros", 1, "0000000005", 5000},
        DelayCase{"Ten digits capped", 1, "9999999999", 8000},
        DelayCase{"Beyond 64 bits capped", 1, "99999999999999999999999", 8000},
        DelayCase{"Date ignored", 1, "Wed, 21 Oct 2026 07:28:00 GMT", 250}),
    tambrel::testing::ByCaseName());

// ---- Opening ------------------------------------------------------------------------------

TEST_F(HttpTransportTest, OpensWithTheHiddenRootsFrameAtTheHttpUrl) {
    m_client->steps.push_back(answer(200, opened()));
    auto t = runTask(openWtpHttpTransport(
        "wss://sync.invalid:8443/wtp?token=abc", m_clock, [this] { return m_client; }, policy()));
    ASSERT_EQ(m_client->urls.size(), 1u);
    // Only the scheme changes, from wss to https; the port, path and query must reach the server
    // as they were given.
    EXPECT_EQ(m_client->urls[0], "https://sync.invalid:8443/wtp?token=abc");
    EXPECT_EQ(m_client->bodies[0], httpOpeningFrame());
    // 4 bytes of "WTH1", 16 of empty session id and 3 that ask for hidden roots.
    EXPECT_EQ(httpOpeningFrame().size(), 23u);
    EXPECT_EQ(t->header().size(), 20u);
    // Byte 4 is the first of the session id. 0xa0 shows that the transport kept the server's id
    // and not the zeros it sent.
    EXPECT_EQ(t->header()[4], 0xa0);
    // On success the client has to stay open, because the transport goes on sending through it.
    EXPECT_EQ(m_client->closes, 0);
}

struct OpenCase {
    const char* name;
    std::vector<Step> steps;
    const char* error;
    // Whether the exception must be a WtpHttpUnsupported, which the text alone does not tell.
    bool unsupported;
};

class OpenFailureTest : public HttpTransportTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFailureTest, FailsAndClosesTheClient) {
    const OpenCase& c = GetParam();
    m_client->steps.assign(c.steps.begin(), c.steps.end());
    bool unsupported = false;
    std::string error;
    try {
        (void)runTask(openWtpHttpTransport(
            "http://127.0.0.1:9/wtp", m_clock, [this] { return m_client; }, policy()));
    } catch (const WtpHttpUnsupported& e) {
        unsupported = true;
        error = e.what();
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(unsupported, c.unsupported);
    EXPECT_EQ(error, c.error);
    // No transport is handed out on failure, so nobody else could close the client; it must happen
    // here, and only once.
    EXPECT_EQ(m_client->closes, 1);
}

// The 501 case scripts a second answer, so a retry would end with a different text. The "Bad
// framing" body has 21 bytes, one more than the header, so its length is enough and only the
// missing "WTH1" is wrong. The 20-byte body is the reverse: a valid header with no first message
// after it, which is refused too.
INSTANTIATE_TEST_SUITE_P(
    Answers, OpenFailureTest,
    ::testing::Values(
        OpenCase{"404",
                 {answer(404)},
                 "WtpHttpTransportException: server does not support HTTP WTP (HTTP 404)",
                 true},
        OpenCase{"405",
                 {answer(405)},
                 "WtpHttpTransportException: server does not support HTTP WTP (HTTP 405)",
                 true},
        OpenCase{"501",
                 {answer(501), answer(200, {1})},
                 "WtpHttpTransportException: server does not support HTTP WTP (HTTP 501)",
                 true},
        OpenCase{"Bad framing",
                 {answer(200, base::Bytes(21, 'x'))},
                 "WtpHttpTransportException: session open response has invalid WTH1 framing",
                 false},
        OpenCase{"Only the header",
                 {answer(200, base::Bytes{'W', 'T', 'H', '1', 0, 0, 0, 0, 0, 0,
                                          0,   0,   0,   0,   0, 0, 0, 0, 0, 0})},
                 "WtpHttpTransportException: session open returned HTTP 200 with 20 bytes",
                 false},
        OpenCase{"Forbidden",
                 {answer(403)},
                 "WtpHttpTransportException: session open returned HTTP 403 with 0 bytes",
                 false}),
    tambrel::testing::ByCaseName());

TEST_F(HttpTransportTest, AGoneOpeningIsRepeatedOnceWithAnEmptyBody) {
    m_client->steps = {answer(410), answer(200, opened())};
    auto t = runTask(openWtpHttpTransport(
        "http://127.0.0.1:9/wtp", m_clock, [this] { return m_client; }, policy()));
    ASSERT_EQ(m_client->bodies.size(), 2u);
    EXPECT_EQ(m_client->bodies[0], httpOpeningFrame());
    // The repeat has no "WTH1" frame at all, and the session header then comes from the second
    // answer.
    EXPECT_TRUE(m_client->bodies[1].empty());
}

TEST_F(HttpTransportTest, AnFtpEndpointIsRefusedBeforeAnyPost) {
    EXPECT_EQ(errorOf(openWtpHttpTransport(
                  "ftp://127.0.0.1/wtp", m_clock, [this] { return m_client; }, policy())),
              "WtpHttpTransportException: unsupported WTP URL scheme: ftp");
    // The scheme is checked before the network is used. The scripted client would have answered a
    // POST, so the empty list is what proves it.
    EXPECT_TRUE(m_client->urls.empty());
}

// ---- Sending ------------------------------------------------------------------------------

struct Collector : WtpTransportListener {
    std::vector<base::Bytes> messages;
    std::vector<std::string> errors;
    int ends = 0;
    void onTransportMessage(base::Bytes m) override { messages.push_back(std::move(m)); }
    void onTransportError(std::exception_ptr e) override {
        // An exception_ptr gives no access to its text; it has to be thrown again and caught.
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            errors.emplace_back(x.what());
        }
    }
    void onTransportDone() override { ++ends; }
};

TEST_F(HttpTransportTest, MessagesGoWithTheHeaderAndAnswersComeIn) {
    auto t = transport();
    Collector collector;
    // Listening starts after the opening has finished, so the stream must have kept the setup
    // message until now.
    t->incoming().listen(&collector);
    ASSERT_EQ(collector.messages.size(), 1u);  // the setup that came with the opening
    EXPECT_EQ(collector.messages[0], (base::Bytes{0, 9, 9}));

    m_client->steps = {answer(204), answer(200, {21, 4, 2})};
    runTask(t->send(base::Bytes(97, 1)));  // ClientSetup: 204, nothing comes in
    runTask(t->send(base::Bytes{20, 4, 0}));
    ASSERT_EQ(m_client->bodies.size(), 2u);
    // What goes out is the 20-byte header followed by the 3 message bytes, 23 in all.
    base::Bytes expected = t->header();
    expected.insert(expected.end(), {20, 4, 0});
    EXPECT_EQ(m_client->bodies[1], expected);
    // Two and not three: the 204 to the first send puts nothing on the stream.
    ASSERT_EQ(collector.messages.size(), 2u);
    EXPECT_EQ(collector.messages[1], (base::Bytes{21, 4, 2}));
    // The stream was given a plain pointer to the collector, which is declared after the transport
    // and so destroyed before it; the stream must let go of it first.
    t->incoming().cancel();
}

struct SendCase {
    const char* name;
    base::Bytes message;
    std::vector<Step> steps;
    const char* error;
    // Separates errors that concern one message, after which the session stays usable, from those
    // that end the transport for every sender.
    bool failsTransport;
};

class SendFailureTest : public HttpTransportTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendFailureTest, FailsWithItsText) {
    const SendCase& c = GetParam();
    auto t = transport();
    Collector collector;
    t->incoming().listen(&collector);
    // Set only after transport() has used up its opening answer; earlier, the first of these would
    // have been taken as the answer to the opening.
    m_client->steps.assign(c.steps.begin(), c.steps.end());
    EXPECT_EQ(errorOf(t->send(c.message)), c.error);
    // These go together: a failed transport is closed, reports one error to its listener and
    // closes its client once. For a bad message the caller alone hears of it.
    EXPECT_EQ(t->isClosed(), c.failsTransport);
    EXPECT_EQ(collector.errors.size(), c.failsTransport ? 1u : 0u);
    EXPECT_EQ(m_client->closes, c.failsTransport ? 1 : 0);
    // The slot must come back on every failing path. One that leaked would lower the number of
    // parallel sends for the rest of the session.
    EXPECT_EQ(t->inFlight(), 0);
    t->incoming().cancel();
}

// 262125 bytes and the 20 of the header make 262145, one over the limit. A 404 here means that an
// open session is gone, while at the opening it means that the server has no HTTP WTP. The 429
// comes back from the retries as an ordinary answer, and the transport turns it into the error; a
// lost connection keeps its own text.
INSTANTIATE_TEST_SUITE_P(
    Failures, SendFailureTest,
    ::testing::Values(
        SendCase{
            "Empty", {}, {}, "WtpHttpTransportException: cannot send an empty WTP message", false},
        SendCase{"One byte too large",
                 base::Bytes(262125, 16),
                 {},
                 "WtpHttpTransportException: WTP HTTP request is 262145 bytes; payloads must be "
                 "chunked below 262144 bytes",
                 false},
        SendCase{"ClientSetup answered 200",
                 base::Bytes(97, 1),
                 {answer(200, {1})},
                 "WtpHttpTransportException: ClientSetup returned HTTP 200",
                 false},
        SendCase{"Empty answer",
                 base::Bytes{16, 0},
                 {answer(200)},
                 "WtpHttpTransportException: WTP request returned HTTP 200 with 0 bytes",
                 false},
        SendCase{"404 is session gone",
                 base::Bytes{16, 0},
                 {answer(404)},
                 "WtpHttpTransportException: the server no longer has this HTTP WTP session",
                 true},
        SendCase{"429 to the end", base::Bytes{16, 0}, repeated(answer(429), 8),
                 "WtpHttpTransportException: server still failing after retries (HTTP 429)", true},
        SendCase{"Connection lost for good", base::Bytes{16, 0}, repeated(failing(kRefused), 8),
                 "POST x: refused", true}),
    tambrel::testing::ByCaseName());

TEST_F(HttpTransportTest, TheLargestMessageThatFitsIsSent) {
    auto t = transport();
    m_client->steps = {answer(200, {21, 0, 2})};
    runTask(t->send(base::Bytes(262124, 16)));
    // 262124 + 20 is exactly the limit, so the limit itself is still allowed.
    EXPECT_EQ(m_client->bodies.at(0).size(), 262144u);
    t->incoming().cancel();
}

// The send after as many as the client carries at once waits for a slot: the seventh over a
// client of one POST per connection, the twenty-fifth over one that pipelines four on each.
TEST_F(HttpTransportTest, TheSendBeyondTheClientsCapacityWaitsForASlot) {
    for (const int capacity : {kWtpHttpConnections, kWtpHttpConnections * 4}) {
        SCOPED_TRACE(capacity);
        // A fresh client for each round, since the gates, the recorded requests and `hold` of the
        // last one would spoil the counts.
        m_client = std::make_shared<ScriptedClient>(m_clock);
        m_client->capacity = capacity;
        auto t = transport();
        EXPECT_EQ(t->maxInFlight(), capacity);
        // Must come after transport(): a held opening POST would wait for a gate that nothing
        // releases.
        m_client->hold = true;
        std::vector<QCoro::Task<void>> sends;
        int finished = 0;
        // Captures nothing and takes all it needs as parameters, because those are copied into the
        // coroutine frame while captures stay in the lambda object.
        auto run = [](QCoro::Task<void> s, int* count) -> QCoro::Task<void> {
            co_await std::move(s);
            ++*count;
        };
        for (int i = 0; i < capacity + 1; ++i) {
            sends.push_back(run(t->send(base::Bytes{16, 0}), &finished));
        }
        drainEvents();
        // One send more than this was started; the last has not reached the client.
        EXPECT_EQ(m_client->urls.size(), static_cast<size_t>(capacity));
        EXPECT_EQ(t->waiting(), 1u);
        // Ends the third POST, not the first: any finished POST frees a slot, whatever its place.
        m_client->held[2]->resolve(true);
        drainEvents();
        EXPECT_EQ(m_client->urls.size(), static_cast<size_t>(capacity + 1));
        EXPECT_EQ(t->waiting(), 0u);
        // The queued send has by now added a gate of its own, as `hold` is still set, so the loop
        // covers capacity + 1 gates.
        for (size_t i = 0; i < m_client->held.size(); ++i) m_client->held[i]->resolve(true);
        drainEvents();
        EXPECT_EQ(finished, capacity + 1);
        EXPECT_EQ(t->inFlight(), 0);
    }
}

// Of seven sends six hold a slot and one waits. Only the waiting one fails on close; those already
// with the client are left to finish.
TEST_F(HttpTransportTest, CloseFailsQueuedSendsAndEndsTheStream) {
    auto t = transport();
    Collector collector;
    t->incoming().listen(&collector);
    m_client->hold = true;
    std::vector<std::string> errors;
    auto run = [](QCoro::Task<void> s, std::vector<std::string>* out) -> QCoro::Task<void> {
        try {
            co_await std::move(s);
        } catch (const std::exception& e) {
            out->emplace_back(e.what());
        }
    };
    std::vector<QCoro::Task<void>> sends;
    for (int i = 0; i < 7; ++i) sends.push_back(run(t->send(base::Bytes{16, 0}), &errors));
    drainEvents();
    // Returns while six POSTs are still held, so closing does not wait for them.
    runTask(t->close());
    drainEvents();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "WtpHttpTransportException: transport is closed");
    EXPECT_EQ(collector.ends, 1);
    EXPECT_EQ(errorOf(t->send(base::Bytes{16, 0})),
              "WtpHttpTransportException: transport is closed");
    // Lets the held sends run to their end while `errors`, to which they hold a pointer, still
    // exists.
    for (auto& gate : m_client->held) gate->resolve(true);
    drainEvents();
    t->incoming().cancel();
}

// ---- Failure classes and URLs ---------------------------------------------------------------

struct NetworkCase {
    const char* name;
    QNetworkReply::NetworkError error;
    WtpFailureClass failureClass;
};

class NetworkErrorMapTest : public ::testing::TestWithParam<NetworkCase> {};

// The class decides about retrying: as the retry cases show, timeouts and connection failures are
// tried again, and other errors are passed on at once.
TEST_P(NetworkErrorMapTest, MapsOntoTheRetryClass) {
    EXPECT_EQ(classifyNetworkError(GetParam().error), GetParam().failureClass);
}

// Failures that another attempt could get past count as connection failures, even an unknown
// network error. TLS, protocol and redirect errors would most likely repeat and are Other.
// InternalServerError is Other as well although status 500 is retryable: the Qt code and the
// status number are judged separately.
INSTANTIATE_TEST_SUITE_P(
    Codes, NetworkErrorMapTest,
    ::testing::Values(
        NetworkCase{"Timeout", QNetworkReply::TimeoutError, WtpFailureClass::Timeout},
        NetworkCase{"Proxy timeout", QNetworkReply::ProxyTimeoutError, WtpFailureClass::Timeout},
        NetworkCase{"Refused", QNetworkReply::ConnectionRefusedError,
                    WtpFailureClass::ConnectionFailure},
        NetworkCase{"Closed", QNetworkReply::RemoteHostClosedError,
                    WtpFailureClass::ConnectionFailure},
        NetworkCase{"Host not found", QNetworkReply::HostNotFoundError,
                    WtpFailureClass::ConnectionFailure},
        NetworkCase{"Temporary", QNetworkReply::TemporaryNetworkFailureError,
                    WtpFailureClass::ConnectionFailure},
        NetworkCase{"Session failed", QNetworkReply::NetworkSessionFailedError,
                    WtpFailureClass::ConnectionFailure},
        NetworkCase{"Unknown network", QNetworkReply::UnknownNetworkError,
                    WtpFailureClass::ConnectionFailure},
        NetworkCase{"Proxy refused", QNetworkReply::ProxyConnectionRefusedError,
                    WtpFailureClass::ConnectionFailure},
        NetworkCase{"TLS", QNetworkReply::SslHandshakeFailedError, WtpFailureClass::Other},
        NetworkCase{"Cancelled", QNetworkReply::OperationCanceledError, WtpFailureClass::Other},
        NetworkCase{"Protocol", QNetworkReply::ProtocolFailure, WtpFailureClass::Other},
        NetworkCase{"Redirects", QNetworkReply::TooManyRedirectsError, WtpFailureClass::Other},
        NetworkCase{"Insecure redirect", QNetworkReply::InsecureRedirectError,
                    WtpFailureClass::Other},
        NetworkCase{"Unknown content", QNetworkReply::UnknownContentError, WtpFailureClass::Other},
        NetworkCase{"Server error code", QNetworkReply::InternalServerError,
                    WtpFailureClass::Other}),
    tambrel::testing::ByCaseName());

struct SocketCase {
    const char* name;
    QAbstractSocket::SocketError error;
    WtpFailureClass failureClass;
};

class SocketErrorMapTest : public ::testing::TestWithParam<SocketCase> {};

TEST_P(SocketErrorMapTest, MapsOntoTheRetryClass) {
    EXPECT_EQ(classifySocketError(GetParam().error), GetParam().failureClass);
}

// Failures that also appear in the table for QNetworkReply must get the same class here, so that
// retrying does not depend on which Qt error type reported them.
INSTANTIATE_TEST_SUITE_P(
    Codes, SocketErrorMapTest,
    ::testing::Values(
        SocketCase{"Timeout", QAbstractSocket::SocketTimeoutError, WtpFailureClass::Timeout},
        SocketCase{"Refused", QAbstractSocket::ConnectionRefusedError,
                   WtpFailureClass::ConnectionFailure},
        SocketCase{"Closed", QAbstractSocket::RemoteHostClosedError,
                   WtpFailureClass::ConnectionFailure},
        SocketCase{"Host not found", QAbstractSocket::HostNotFoundError,
                   WtpFailureClass::ConnectionFailure},
        SocketCase{"Network", QAbstractSocket::NetworkError, WtpFailureClass::ConnectionFailure},
        SocketCase{"Temporary", QAbstractSocket::TemporaryError,
                   WtpFailureClass::ConnectionFailure},
        SocketCase{"TLS", QAbstractSocket::SslHandshakeFailedError, WtpFailureClass::Other},
        SocketCase{"Access", QAbstractSocket::SocketAccessError, WtpFailureClass::Other},
        SocketCase{"Unsupported", QAbstractSocket::UnsupportedSocketOperationError,
                   WtpFailureClass::Other}),
    tambrel::testing::ByCaseName());

TEST(RetryableStatusTest, OnlyTheRetryClasses) {
    // 500 and 599 are the ends of the 5xx range, which is retried as a whole but for 501; below it
    // only 408, 425 and 429 are.
    for (int status : {408, 425, 429, 500, 502, 503, 504, 599})
        EXPECT_TRUE(isRetryableStatus(status));
    // 501 says the server will never do it: retrying would only delay the WebSocket fallback.
    for (int status : {200, 204, 400, 401, 404, 405, 409, 410, 413, 499, 501}) {
        EXPECT_FALSE(isRetryableStatus(status)) << status;
    }
}

struct UrlCase {
    const char* name;
    const char* url;
    const char* http;
};

class HttpUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(HttpUrlTest, MapsTheScheme) { EXPECT_EQ(toHttpWtpUrl(GetParam().url), GetParam().http); }

// Port, path and query pass through untouched, and a URL that is already http or https comes back
// as it was.
INSTANTIATE_TEST_SUITE_P(
    Schemes, HttpUrlTest,
    ::testing::Values(UrlCase{"ws", "ws://127.0.0.1:41420/wtp", "http://127.0.0.1:41420/wtp"},
                      UrlCase{"wss", "wss://h.invalid/wtp?token=t",
                              "https://h.invalid/wtp?token=t"},
                      UrlCase{"http", "http://h.invalid/wtp", "http://h.invalid/wtp"},
                      UrlCase{"https", "https://h.invalid:1/wtp", "https://h.invalid:1/wtp"}),
    tambrel::testing::ByCaseName());

TEST(HttpUrlTest, AnySchemeElseIsRefusedWithoutTheRest) {
    EXPECT_THROW((void)toHttpWtpUrl("ftp://h/wtp"), WtpHttpTransportException);
    try {
        (void)toHttpWtpUrl("token=secret-value");
    } catch (const std::exception& e) {
        // Text without a scheme may be a misplaced token, so the message must not repeat it.
        EXPECT_EQ(std::string(e.what()).find("secret-value"), std::string::npos);
    }
}

// User name, password and fragment are dropped altogether. Of the query the names stay, so a log
// still shows which parameters were sent, and each value is replaced.
TEST(RedactWtpUrlTest, QueryValuesNeverSurvive) {
    EXPECT_EQ(redactWtpUrl("wss://user:pw@h.invalid:8443/wtp?token=abc.def&x=1#frag"),
              "wss://h.invalid:8443/wtp?token=<redacted>&x=<redacted>");
    // Without credentials, query or fragment there is nothing to hide, and the URL must come back
    // unchanged.
    EXPECT_EQ(redactWtpUrl("http://127.0.0.1:5/wtp"), "http://127.0.0.1:5/wtp");
}

}  // namespace
}  // namespace tambrel::sync::wtp
