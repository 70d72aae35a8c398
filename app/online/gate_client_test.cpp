/*
 * Drives GateClient through its whole exchange: fetch a challenge, have it signed with the
 * namespace key, post the bind, then cache the token it returns. Most cases run against a scripted
 * HTTP client that hands out queued answers in order and keeps the requests, so a test queues
 * answers first, runs the call, then checks what was sent. The fixture owns the key pair, fake
 * clock and script that the clients refer to, and its signer notes the address of every signature
 * asked for. The last two tests swap the script for a real HTTP client talking to a loopback
 * server.
 */
#include "online/gate_client.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "core/json.h"
#include "core/testing/fake_online_server.h"
#include "crypto/ed25519.h"
#include "crypto/testing/peer_crypto.h"
#include "keys/byte_text.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using tambrel::testing::runTask;

// Answers from a script and records what it was sent; an empty script times out.
class ScriptedHttp final : public HttpClient {
public:
    // A request is recorded before the script is consulted, so one that times out is counted here
    // too.
    std::vector<HttpRequest> sent;
    // Used first in, first out, one answer per request whatever its URL; the queued order must
    // therefore match the order in which the client sends.
    std::deque<HttpResponse> script;
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        sent.push_back(request);
        // send is a coroutine, so the exception is kept in the task and surfaces where the task is
        // awaited, as a failure of a real request would.
        if (script.empty()) throw TimeoutError("no answer");
        HttpResponse next = script.front();
        script.pop_front();
        co_return next;
    }
};

HttpResponse answer(int status, std::string body = {}) { return {status, {}, std::move(body)}; }

// Counts up from first, so the bytes differ from one another and a shifted or cut challenge would
// show: size 32 gives 7 to 38. The cast wraps values past 255.
base::Bytes challengeBytes(size_t size, uint8_t first = 7) {
    base::Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// The base64url alphabet has no quote or backslash, so the text can be put between JSON quotes
// without escaping.
std::string challengeAnswer(const base::Bytes& bytes) {
    return R"({"challenge":")" + base64UrlNoPad(bytes) + R"("})";
}

class GateClientTest : public ::testing::Test {
protected:
    GateClientTest() : pair(crypto::Ed25519KeyPair::from_seed(seed()).value()) {
        address.namespaceId.fill(0x11);
        address.subspaceId.fill(0x22);
    }
    // Static, because the constructor calls it while it is still initialising the first member.
    static base::Bytes seed() { return base::Bytes(32, 0x42); }

    // The client refers to this fixture's http and clock, and its signer captures the fixture, so
    // it must not outlive the test. Clients made by separate calls share the script and the
    // records but not their cached token.
    GateClient client(std::string endpoint = "wss://sync.example/wtp") {
        return GateClient(
            std::move(endpoint),
            [this](willow::WillowAddress signedFor,
                   base::Bytes message) -> QCoro::Task<crypto::Ed25519Signature> {
                signedAddresses.push_back(signedFor);
                co_return pair.sign(message);
            },
            http, clock);
    }
    // Queues the two answers that one successful token fetch uses up: the challenge, then the
    // bind. exp is in seconds, while the clock counts milliseconds. The token goes into the JSON
    // unescaped, so it must hold no quote or backslash.
    void scriptToken(const std::string& token, int64_t exp) {
        http.script.push_back(answer(200, challengeAnswer(challengeBytes(32))));
        http.script.push_back(
            answer(200, R"({"token":")" + token + R"(","exp":)" + std::to_string(exp) + "}"));
    }
    int64_t nowSeconds() const { return clock.nowMs() / 1000; }

    crypto::Ed25519KeyPair pair;
    willow::WillowAddress address;
    ScriptedHttp http;
    testing::FakeClock clock;
    std::vector<willow::WillowAddress> signedAddresses;
};

TEST(GateClientUrls, HttpBaseAndTokenUrls) {
    struct Case {
        const char* endpoint;
        const char* base;
        const char* withToken;
    };
    // Only an exact "/wtp" at the end is cut for the base: with a trailing slash or a query behind
    // it the path stays whole. The token URL keeps the ws or wss scheme, and joins with "&" once
    // the endpoint already has a "?".
    const Case cases[] = {
        {"wss://sync.example/wtp", "https://sync.example", "wss://sync.example/wtp?token=t1"},
        {"ws://127.0.0.1:8080/wtp", "http://127.0.0.1:8080", "ws://127.0.0.1:8080/wtp?token=t1"},
        {"https://host.example/any/path", "https://host.example/any/path",
         "https://host.example/any/path?token=t1"},
        {"wss://sync.example/wtp/", "https://sync.example/wtp/",
         "wss://sync.example/wtp/?token=t1"},
        {"wss://sync.example/wtp?x=1", "https://sync.example/wtp?x=1",
         "wss://sync.example/wtp?x=1&token=t1"},
    };
    testing::FakeClock clock;
    ScriptedHttp http;
    for (const Case& c : cases) {
        // An empty signer is enough, as building URLs signs nothing.
        GateClient gate(c.endpoint, {}, http, clock);
        EXPECT_EQ(gate.httpBase(), c.base) << c.endpoint;
        EXPECT_EQ(gate.urlWithToken("t1"), c.withToken) << c.endpoint;
        EXPECT_EQ(gate.urlWithToken(std::nullopt), c.endpoint);
    }
}

TEST_F(GateClientTest, BindSignsTheChallengeWithTheNamespaceKeyAndPostsTheIds) {
    const base::Bytes challenge = challengeBytes(32);
    http.script.push_back(answer(200, challengeAnswer(challenge)));
    http.script.push_back(answer(200, R"({"token":"tok","exp":1})"));
    auto gate = client();
    const std::optional<HttpResponse> bound = runTask(gate.bind(address));
    ASSERT_TRUE(bound);
    ASSERT_EQ(http.sent.size(), 2u);
    EXPECT_EQ(http.sent[0].method, "GET");
    EXPECT_EQ(http.sent[0].url, "https://sync.example/v1/challenge");
    EXPECT_EQ(http.sent[0].timeoutMs, kOnlineRequestTimeoutMs);
    EXPECT_EQ(http.sent[1].method, "POST");
    EXPECT_EQ(http.sent[1].url, "https://sync.example/v1/bind");
    EXPECT_EQ(http.sent[1].header("content-type"), "application/json");
    const Json body = parseJson(http.sent[1].body);
    // In an object sorted by key "challenge" would come first, so this holds only while the field
    // order of the sent text is kept.
    EXPECT_EQ(body.begin().key(), "namespace");
    // The fixture fills the ids with 0x11 and 0x22; 32 such bytes in lower-case hex are 64 equal
    // digits.
    EXPECT_EQ(body["namespace"], std::string(64, '1'));
    EXPECT_EQ(body["subspace"], std::string(64, '2'));
    EXPECT_EQ(body["challenge"], base64UrlNoPad(challenge));
    const std::string signature = body["signature"].get<std::string>();
    // A 64-byte signature leaves one byte over after groups of three, so padded base64 would end
    // in "==". That makes the check meaningful for every signature.
    EXPECT_EQ(signature.find('='), std::string::npos);
    const auto sigBytes = keys::base64UrlDecode(signature);
    ASSERT_TRUE(sigBytes);
    ASSERT_EQ(sigBytes->size(), 64u);
    crypto::Ed25519Signature sig{};
    std::copy(sigBytes->begin(), sigBytes->end(), sig.begin());
    // Verified against the raw challenge bytes: signing the base64url text instead would fail
    // here.
    EXPECT_TRUE(crypto::ed25519_verify(pair.public_key(), challenge, sig));
    ASSERT_EQ(signedAddresses.size(), 1u);
    EXPECT_EQ(signedAddresses[0], address);
}

// A 404 is an ordinary empty result and not an exception, both for bind and for accessToken. The
// single request shows that the exchange stops at the challenge.
TEST_F(GateClientTest, AChallengeOf404MeansNoServiceAndNoBindIsSent) {
    http.script.push_back(answer(404));
    auto gate = client();
    EXPECT_FALSE(runTask(gate.bind(address)));
    EXPECT_EQ(http.sent.size(), 1u);
    http.script.push_back(answer(404));
    EXPECT_FALSE(runTask(gate.accessToken(address)));
}

// The service picks the bytes the namespace key signs, so the gate signs nothing that could
// stand for another message this app signs.
TEST_F(GateClientTest, ChallengesOfAnotherLengthOrShapeAreNeverSigned) {
    // This one has the accepted length of 32, so only the look at its first bytes can refuse it.
    base::Bytes wakeShaped = challengeBytes(32);
    // The length is given because the prefix ends in a NUL that belongs to it: 20 characters plus
    // the NUL are 21 bytes. Built from the literal alone, the string would stop before the NUL.
    const std::string prefix("tambrel/sync-wake/v1\0", 21);
    std::copy(prefix.begin(), prefix.end(), wakeShaped.begin());
    // 31 and 33 sit on either side of the accepted length, which catches a check that only sets a
    // lower or an upper bound.
    for (const base::Bytes& challenge : {challengeBytes(16), challengeBytes(31), challengeBytes(33),
                                         challengeBytes(0), wakeShaped}) {
        http.script.push_back(answer(200, challengeAnswer(challenge)));
        auto gate = client();
        EXPECT_THROW(runTask(gate.signChallenge(address)), OnlineServiceError);
    }
    // Only the signer fills this list, so its being empty proves that the refusal comes before the
    // key is used, not after.
    EXPECT_TRUE(signedAddresses.empty());
}

TEST_F(GateClientTest, FailedAnswersGiveTheirMessagesAndCodes) {
    struct Case {
        HttpResponse response;
        std::string message;
        std::optional<std::string> code;
        bool unavailable;
    };
    // A 503 is reported as unavailable and its body is ignored. For the other statuses the body
    // adds to the message only if it is JSON with a non-empty "error"; empty strings count as
    // absent, so the 403 row reads like the 401 row without a body.
    const Case cases[] = {
        {answer(503, "oops"), "the Online service is unavailable right now (503)", std::nullopt,
         true},
        {answer(400, R"({"error":"bad namespace","code":"E_NS"})"),
         "bind failed (400): bad namespace", "E_NS", false},
        {answer(401), "bind failed (401)", std::nullopt, false},
        {answer(403, R"({"error":"","code":""})"), "bind failed (403)", std::nullopt, false},
        {answer(409, "not json"), "bind failed (409)", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // OnlineServiceUnavailable derives from OnlineServiceError, so its handler must stand
        // first; the other way round it would never be reached and the unavailable flag would go
        // unchecked.
        try {
            std::rethrow_exception(GateClient::errorFor("bind", c.response));
        } catch (const OnlineServiceUnavailable& e) {
            EXPECT_TRUE(c.unavailable);
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_FALSE(e.code());
        } catch (const OnlineServiceError& e) {
            EXPECT_FALSE(c.unavailable) << c.message;
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.code(), c.code);
        }
    }
}

TEST_F(GateClientTest, UnreadableAnswersAndSilenceHaveTheirOwnTexts) {
    // Valid JSON of the wrong shape, text that is no JSON, and a challenge that is not a string
    // all end in the same message, though the status is 200.
    for (const char* body : {"[1,2]", "not json", R"({"challenge":5})"}) {
        http.script.push_back(answer(200, body));
        auto gate = client();
        try {
            runTask(gate.signChallenge(address));
            ADD_FAILURE() << body;
        } catch (const OnlineServiceError& e) {
            EXPECT_EQ(std::string(e.what()), kOnlineUnreadableMessage) << body;
        }
    }
    // Each round above used up its one answer, so the script is empty and this request times out.
    // The client has to turn the TimeoutError into its own error type.
    auto gate = client();
    try {
        runTask(gate.signChallenge(address));
        ADD_FAILURE();
    } catch (const OnlineServiceUnavailable& e) {
        EXPECT_EQ(std::string(e.what()), kOnlineTimeoutMessage);
    }
}

TEST_F(GateClientTest, TheTokenIsReusedUntilAMinuteBeforeItsExpiry) {
    auto gate = client();
    // With 61 s left the token is just over the one-minute margin and is served from the cache; at
    // exactly 60 s it no longer is. A fetch costs two requests, hence the counts of 2 and then 4.
    scriptToken("first", nowSeconds() + 61);
    EXPECT_EQ(runTask(gate.accessToken(address)), "first");
    EXPECT_EQ(runTask(gate.accessToken(address)), "first");
    EXPECT_EQ(http.sent.size(), 2u);
    clock.advance(1000);  // now 60 s before the expiry: fetched again
    scriptToken("second", nowSeconds() + 3600);
    EXPECT_EQ(runTask(gate.accessToken(address)), "second");
    EXPECT_EQ(http.sent.size(), 4u);
}

TEST_F(GateClientTest, ATokenIsNeverHandedOutForAnotherSystem) {
    auto gate = client();
    scriptToken("mine", nowSeconds() + 3600);
    EXPECT_EQ(runTask(gate.accessToken(address)), "mine");
    willow::WillowAddress other = address;
    // One changed byte makes another system. The cached token still has an hour left, so only a
    // comparison of addresses can bring about the second fetch.
    other.namespaceId[0] = 0x99;
    scriptToken("theirs", nowSeconds() + 3600);
    EXPECT_EQ(runTask(gate.accessToken(other)), "theirs");
    EXPECT_EQ(signedAddresses.back(), other);
}

TEST_F(GateClientTest, AnExpiredChallengeIsRetriedTwiceThenReported) {
    auto gate = client();
    // One first try and two retries, each with a fresh challenge and a bind, make the 6 requests
    // counted below. The third 410 is no longer retried and becomes the error.
    for (int i = 0; i < 3; ++i) {
        http.script.push_back(answer(200, challengeAnswer(challengeBytes(32))));
        http.script.push_back(answer(410, R"({"error":"challenge expired"})"));
    }
    try {
        runTask(gate.accessToken(address));
        ADD_FAILURE();
    } catch (const OnlineServiceError& e) {
        EXPECT_EQ(std::string(e.what()), "bind failed (410): challenge expired");
    }
    EXPECT_EQ(http.sent.size(), 6u);

    // The same client gets its full number of retries again: the count belongs to one call and is
    // not kept between calls. Here one 410 is followed by a round that succeeds.
    http.script.push_back(answer(200, challengeAnswer(challengeBytes(32))));
    http.script.push_back(answer(410));
    scriptToken("late", nowSeconds() + 3600);
    EXPECT_EQ(runTask(gate.accessToken(address)), "late");
}

TEST_F(GateClientTest, ATokenAnswerWithoutTokenOrExpiryIsUnreadable) {
    // Token and expiry must both be present and of the right type. The last body has a numeric
    // expiry, but 1e300 does not fit a 64-bit integer, so it must be refused before any
    // conversion.
    for (const char* body : {R"({"token":"t"})", R"({"token":1,"exp":5})", R"({"exp":5})",
                             R"({"token":"t","exp":"5"})", R"({"token":"t","exp":1e300})"}) {
        http.script.push_back(answer(200, challengeAnswer(challengeBytes(32))));
        http.script.push_back(answer(200, body));
        auto gate = client();
        try {
            runTask(gate.accessToken(address));
            ADD_FAILURE() << body;
        } catch (const OnlineServiceError& e) {
            EXPECT_EQ(std::string(e.what()), kOnlineUnreadableMessage) << body;
        }
    }
}

// The whole exchange over loopback HTTP, against the fake service: challenge, signature, bind and
// the token in the endpoint URL.
TEST_F(GateClientTest, ATokenIsEarnedFromTheServiceOverHttp) {
    tambrel::testing::FakeOnlineServer server;
    const base::Bytes challenge = challengeBytes(32, 40);
    std::string boundBody;
    server.setHttpHandler([&](const tambrel::testing::FakeHttpRequest& request) {
        tambrel::testing::FakeHttpAnswer reply;
        if (request.method == "GET" && request.target == "/v1/challenge") {
            reply.body = QByteArray::fromStdString(challengeAnswer(challenge));
        } else if (request.method == "POST" && request.target == "/v1/bind") {
            boundBody = request.body.toStdString();
            reply.body = QByteArray::fromStdString(R"({"token":"tk-1","exp":)" +
                                                   std::to_string(nowSeconds() + 600) + "}");
        } else {
            // The client reads a 404 as a host without the service, so a wrong path or method
            // shows up below as a missing token.
            reply.status = 404;
        }
        return reply;
    });
    PlatformHttpClient platform;
    GateClient gate(
        server.wsUrl("/wtp"),
        [this](willow::WillowAddress, base::Bytes message)
            -> QCoro::Task<crypto::Ed25519Signature> { co_return pair.sign(message); },
        platform, clock);
    const std::optional<std::string> token = runTask(gate.accessToken(address));
    ASSERT_EQ(token, "tk-1");
    EXPECT_EQ(gate.urlWithToken(token), server.wsUrl("/wtp") + "?token=tk-1");
    const Json body = parseJson(boundBody);
    const auto sig = keys::base64UrlDecode(body["signature"].get<std::string>());
    ASSERT_TRUE(sig);
    EXPECT_TRUE(crypto::ed25519_verify(pair.public_key(), challenge, *sig));
    // Exactly one challenge and one bind: nothing was retried or asked for twice.
    EXPECT_EQ(server.httpRequests().size(), 2u);
}

TEST_F(GateClientTest, AHostWithoutTheServiceGivesNoToken) {
    tambrel::testing::FakeOnlineServer server;  // answers 404 to everything
    PlatformHttpClient platform;
    // Calling a null signer would throw std::bad_function_call, so this also shows that a 404 for
    // the challenge ends the exchange before any signing.
    GateClient gate(server.wsUrl("/wtp"), nullptr, platform, clock);
    EXPECT_FALSE(runTask(gate.accessToken(address)));
    EXPECT_EQ(gate.urlWithToken(std::nullopt), server.wsUrl("/wtp"));
}

}  // namespace
}  // namespace tambrel::online
