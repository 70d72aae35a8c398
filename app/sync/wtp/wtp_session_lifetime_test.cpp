/*
 * Tests opening, finishing and recording sessions against three kinds of peer: the application's
 * own LAN server, a scripted online server, and a transport that does nothing. The fixture
 * collects console lines and keeps a preference file in a temporary directory, so a test judges a
 * session by its state, its log lines and its history record. Time-out tests mix two times:
 * sockets run in real time through the event loop, while the limits run on a clock the test moves
 * by hand. They therefore choose with care what must have happened before the clock moves.
 */
#include "sync/wtp/wtp_session_lifetime.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtWebSockets/QWebSocket>

#include "bridge/native_client.h"
#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/preferences/preference_store.h"
#include "core/testing/fake_online_server.h"
#include "crypto/testing/peer_crypto.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_http_transport.h"
#include "sync/wtp/wtp_test_peer.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "william3/william3.h"
#include "willow/willow_test_util.h"

namespace tambrel::sync::wtp {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::FakeClock;
using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::FakeHttpRequest;
using tambrel::testing::FakeOnlineServer;
using tambrel::testing::runTask;
using testpeer::TestSystem;
using willow::testing::path_of;

// Goes into endpoint queries as a marker. It has to be text that no log line would hold by chance,
// since expectNoToken searches for it literally.
constexpr std::string_view kToken = "tok-9f2c71d0a4e8";

QByteArray qbytes(const base::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}
base::Bytes bytes(const QByteArray& q) { return base::Bytes(q.begin(), q.end()); }

using tambrel::testing::errorOf;

// Signs with the given system's key whatever address it is asked for, which lets a test offer a
// wrong proof. The system is held by reference and must outlive every handshake that uses the
// signer.
SubspaceSigner signerOf(const TestSystem& system) {
    return [&system](willow::WillowAddress,
                     base::Bytes message) -> QCoro::Task<crypto::Ed25519Signature> {
        co_return system.subspaceKey.sign(message);
    };
}

// Log lines and the preferences of one test; every line the console sink sees is kept.
class SessionLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the store opens, so that lines logged while opening are collected too.
        m_previousSink = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
        m_preferences = runTask(PreferenceStore::open(m_dir.filePath("prefs.json")));
        m_diagnostics = std::make_unique<TransportDiagnostics>(*m_preferences);
    }
    // The sink captures this fixture, so it must be replaced before the fixture goes.
    void TearDown() override { setConsoleSink(std::move(m_previousSink)); }

    // Leaves ensureNativeReady empty, so the open skips that wait, and sets no ownerLife, so
    // ownerGone() stays false. The caller picks the clock, and with it whether limits run in real
    // time.
    WtpSessionContext context(Clock& clock) {
        WtpSessionContext c;
        c.clock = &clock;
        c.diagnostics = m_diagnostics.get();
        c.nativeVerifierInstalled = [] { return false; };
        return c;
    }

    // Looks at the lines collected so far, so a test calls it after the steps it wants covered.
    void expectNoToken() const {
        for (const auto& line : lines) {
            EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        }
    }

    const TestSystem m_system = testpeer::makeTestSystem(5);
    QTemporaryDir m_dir;
    std::unique_ptr<PreferenceStore> m_preferences;
    // Declared after the store it refers to, so it is destroyed first.
    std::unique_ptr<TransportDiagnostics> m_diagnostics;
    std::vector<std::string> lines;
    ConsoleSink m_previousSink;
};

// Builds an entry whose digest and length match the payload. The time is a constant, so entries
// differ by system, payload and path alone.
willow::AuthorisedEntry signedEntry(const TestSystem& system, const base::Bytes& payload,
                                    const willow::WillowPath& path) {
    const auto digest = willow::PayloadDigest::create(william3::william3_digest(payload)).value();
    auto entry = willow::WillowEntry::create(system.ns(), system.ss(), path, 1'700'000'000'000'000,
                                             static_cast<int64_t>(payload.size()), digest)
                     .value();
    // Signed before the return statement moves the entry away.
    const auto token = system.namespaceKey.sign(entry.encode());
    return willow::AuthorisedEntry(std::move(entry), token);
}

// ---- Against our own LAN server ---------------------------------------------------------------

enum class Carrier { Http, WebSocket };

struct CarrierCase {
    const char* name;
    Carrier carrier;
};

class LanServerSessionTest : public SessionLifetimeTest,
                             public ::testing::WithParamInterface<CarrierCase> {
protected:
    void SetUp() override {
        // The base fixture comes first: it provides the sink and the diagnostics that the sessions
        // need.
        SessionLifetimeTest::SetUp();
        runTask(m_native.ensureNativeReady());
        // Port 0: the server takes a free port itself and says which (a probed one could go to
        // a test running beside this one before the server takes it).
        m_port = runTask(m_native.nativeStartLanServer(
                             {m_store.path().toStdString(), 0, "Test device", /*advertise=*/false}))
                     .port;
        // A fatal failure in SetUp skips the test body, so no test runs against port 0.
        ASSERT_NE(m_port, 0);
    }
    void TearDown() override {
        // The server stops while its store directory still exists and the sink still collects; the
        // base restores the sink last.
        runTask(m_native.nativeStopLanServer());
        SessionLifetimeTest::TearDown();
    }
    // Both carriers get this same address with the ws scheme; openWtpSession tries HTTP at it
    // first.
    std::string endpoint() const {
        return "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp?token=" + std::string(kToken);
    }

    // HTTP through the opener (the LAN server speaks it); the WebSocket opened directly, as the
    // opener does after a refusal.
    std::shared_ptr<WtpSession> open(Carrier carrier) {
        auto c = wtpSessionContext(systemClock(), m_native, *m_diagnostics);
        if (carrier == Carrier::Http) {
            return runTask(openWtpSession(m_system.address(), signerOf(m_system), endpoint(), c));
        }
        // The opener would not get this far by itself, because this server accepts HTTP. The
        // session is built by hand, without the log line and the failure handling of
        // openWtpSession.
        auto transport = runTask(openWtpWebSocketTransport(endpoint()));
        auto session = WtpSession::create(transport, signerOf(m_system), systemClock());
        (void)runTask(session->handshake(m_system.address()));
        return session;
    }

    bridge::NativeClient m_native;
    QTemporaryDir m_store;
    uint16_t m_port = 0;
};

// The whole road: the server accepts our proof of the challenge, takes a put, answers the get
// and the listing with it, and the finished session leaves its counters in the history.
TEST_P(LanServerSessionTest, PutsGetsAndListsThroughTheServer) {
    const Carrier carrier = GetParam().carrier;
    auto session = open(carrier);
    ASSERT_TRUE(session->isUsable());
    EXPECT_TRUE(session->serverOffersDripdrop());
    // The LAN server offers hidden roots to the HTTP opening that asks for them only.
    EXPECT_EQ(session->setup()->offersHiddenRoots(), carrier == Carrier::Http);

    const base::Bytes payload = {'h', 'e', 'l', 'l', 'o'};
    // The later get and listing are compared with this same entry, so its path must match the one
    // asked for below.
    const auto entry = signedEntry(m_system, payload, path_of({"n", "member_1"}));
    const auto put = runTask(session->putOne({entry, m_system.writeCap(), 0, payload}));
    EXPECT_EQ(put.status, WtpResponsePutStatus::Yay);

    auto get = WtpGetRequest::create(m_system.ns(), m_system.ss(), path_of({"n", "member_1"}),
                                     m_system.readCap());
    const auto got = runTask(session->get(get));
    EXPECT_EQ(got.status, WtpResponseGetStatus::Yay);
    ASSERT_TRUE(got.entry.has_value());
    EXPECT_EQ(*got.entry, entry);
    // Checks that a payload came with the entry; its bytes are not compared here.
    EXPECT_TRUE(got.payload.has_value());

    const auto listed =
        runTask(session->getMany(WtpGetManyRequest::create(m_system.ns(), m_system.readCap())));
    EXPECT_EQ(listed.status, WtpResponseGetManyStatus::YayEntries);
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0], entry);
    // The put, the get and the listing make three; the handshake is not counted as a request.
    EXPECT_EQ(session->counters().requests, 3);
    EXPECT_EQ(session->counters().failures, 0);

    runTask(finishWtpSession(session, wtpSessionContext(systemClock(), m_native, *m_diagnostics)));
    EXPECT_TRUE(session->isClosed());
    // Finishing writes the record whichever way the session was opened, so both carriers leave
    // one.
    const auto records = m_diagnostics->records();
    ASSERT_EQ(records.size(), carrier == Carrier::Http ? 1u : 1u);
    const Json record = parseJson(records[0]);
    EXPECT_EQ(record.at("requests").get<int64_t>(), 3);
    // No step here changes the chunk size, so the record shows the default, kWtpPutChunkBytes.
    EXPECT_EQ(record.at("putChunkBytes").get<int64_t>(), 131072);
    // This line comes from openWtpSession, which the WebSocket case went round.
    if (carrier == Carrier::Http) {
        bool opened = false;
        for (const auto& line : lines) {
            // A result of 0 means the line starts with the text. The duration after it varies, so
            // the comparison stops there.
            opened |= line.find("[willow-sync] Sync opened: transport=http durationMs=") == 0;
        }
        EXPECT_TRUE(opened);
    }
    bool transportLine = false;
    for (const auto& line : lines) {
        // Ends at "sent=" because the byte count depends on the carrier and the messages.
        transportLine |= line.find("[willow-sync] Sync transport: requests=3 failed=0 sent=") == 0;
    }
    EXPECT_TRUE(transportLine);
    expectNoToken();
}

// The owner of the diagnostics (a device's online sync) may go while its last session still
// finishes: the session is closed all the same and nothing of the owner is touched.
TEST_P(LanServerSessionTest, ASessionFinishedAfterItsOwnerWentStillCloses) {
    auto session = open(GetParam().carrier);
    ASSERT_TRUE(session->isUsable());
    auto c = wtpSessionContext(systemClock(), m_native, *m_diagnostics);
    // From here c.diagnostics points at a destroyed object. The expired token in c.ownerLife is
    // what keeps finishWtpSession from following it.
    m_diagnostics.reset();
    EXPECT_TRUE(c.ownerGone());
    runTask(finishWtpSession(session, c));
    EXPECT_TRUE(session->isClosed());
}

// A wrong proof is refused by the server and the open fails; a session of the server's is never
// used with it.
TEST_P(LanServerSessionTest, AProofWithAnotherKeyIsRefused) {
    // A number other than the fixture's 5, so that its keys differ from those of m_system.
    const TestSystem other = testpeer::makeTestSystem(9);
    auto c = wtpSessionContext(systemClock(), m_native, *m_diagnostics);
    if (GetParam().carrier == Carrier::Http) {
        const std::string error =
            errorOf(openWtpSession(m_system.address(), signerOf(other), endpoint(), c));
        // Over HTTP the refusal comes as the answer to ClientSetup, so the handshake itself throws
        // and no session is handed out.
        EXPECT_NE(error.find("ClientSetup returned HTTP 401"), std::string::npos) << error;
        // The failed handshake went through finishWtpSession, which leaves a record.
        EXPECT_EQ(m_diagnostics->records().size(), 1u);
    } else {
        // Over the WebSocket the handshake returns without learning of the refusal; the first
        // request after it is what fails.
        auto transport = runTask(openWtpWebSocketTransport(endpoint()));
        auto session = WtpSession::create(transport, signerOf(other), systemClock());
        (void)runTask(session->handshake(m_system.address()));
        // The server drops the connection instead of answering.
        const std::string error =
            errorOf(session->getMany(WtpGetManyRequest::create(m_system.ns(), m_system.readCap())));
        // Any error will do: which text appears depends on whether the drop is noticed before or
        // during the request.
        EXPECT_NE(error, "<no error>");
        EXPECT_FALSE(session->isUsable());
        // This session was made by hand, so the test has to close it; no opener does it on
        // failure.
        runTask(session->close());
    }
    expectNoToken();
}

INSTANTIATE_TEST_SUITE_P(Carriers, LanServerSessionTest,
                         ::testing::Values(CarrierCase{"Http", Carrier::Http},
                                           CarrierCase{"WebSocket", Carrier::WebSocket}),
                         tambrel::testing::ByCaseName());

// ---- Against the fake online server -----------------------------------------------------------

std::array<uint8_t, 16> challenge() {
    std::array<uint8_t, 16> c{};
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(0x40 + i);
    return c;
}

// Speaks WTP over the fake's WebSocket: the setup on open, checks the proof, answers puts.
void serveWtpOverWebSocket(FakeOnlineServer& fake, const TestSystem& system, int* proofs) {
    fake.setWebSocketHandlers(
        [](QWebSocket& socket, const std::string&) {
            socket.sendBinaryMessage(qbytes(testpeer::serverSetup(challenge(), true)));
        },
        [&system, proofs](QWebSocket& socket, const QByteArray& message) {
            const base::Bytes m = bytes(message);
            // The first byte is the message's tag: 1 is the client's setup and 20 a put. Other
            // tags get no answer, so a get sent to this server would wait for its time-out.
            if (m[0] == 1) {
                const auto response = testpeer::parseClientSetup(m);
                const auto c = challenge();
                // A proof counts when the message parses, names the system's subspace and carries
                // a valid signature of the challenge. A wrong one is left uncounted and the
                // connection stays open, so tests must look at the count.
                if (response.has_value() && response->receiver == system.ss() &&
                    crypto::ed25519_verify(response->receiver, c, response->signature)) {
                    ++*proofs;
                }
                return;
            }
            if (m[0] == 20) {
                // The answer repeats the request's id, because the session finds the waiting
                // request by it.
                socket.sendBinaryMessage(
                    qbytes(testpeer::responsePut(*readRequestId(m), WtpResponsePutStatus::Yay)));
            }
        });
}

// An HTTP status and whether the opener should go on to the WebSocket after it.
struct FallbackCase {
    const char* name;
    int status;
    bool fallsBack;
};

class FallbackTest : public SessionLifetimeTest,
                     public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackTest, OnlyARefusalOfHttpLeadsToTheWebSocket) {
    const FallbackCase& c = GetParam();
    FakeOnlineServer fake;
    int proofs = 0;
    serveWtpOverWebSocket(fake, m_system, &proofs);
    // Every HTTP request gets the case's status, a repeated one too. The WebSocket side is ready
    // in all cases, so a wrong fallback would succeed and be noticed.
    fake.setHttpHandler([&](const FakeHttpRequest&) { return FakeHttpAnswer{c.status, {}, {}}; });
    const std::string endpoint = fake.wsUrl("/wtp?token=" + std::string(kToken));
    auto ctx = context(systemClock());
    if (c.fallsBack) {
        auto session =
            runTask(openWtpSession(m_system.address(), signerOf(m_system), endpoint, ctx));
        EXPECT_EQ(session->transport().kind(), WtpTransport::Kind::WebSocket);
        // The fallback makes one connection and keeps path and query unchanged: the token must
        // reach the server although it may not reach the log.
        ASSERT_EQ(fake.webSocketTargets().size(), 1u);
        EXPECT_EQ(fake.webSocketTargets()[0], "/wtp?token=" + std::string(kToken));
        const auto entry = signedEntry(m_system, {1}, path_of({"n", "a"}));
        // A full exchange over the fallback shows that the session works after the switch and not
        // just that it opened.
        EXPECT_EQ(runTask(session->putOne({entry, m_system.writeCap(), 0, {1}})).status,
                  WtpResponsePutStatus::Yay);
        // Read after the put was answered: messages arrive in order, so the setup sent before it
        // has been checked by then.
        EXPECT_EQ(proofs, 1);
        bool opened = false;
        for (const auto& line : lines) {
            opened |= line.find("[willow-sync] Sync opened: transport=websocket") == 0;
        }
        EXPECT_TRUE(opened);
        runTask(finishWtpSession(session, ctx));
    } else {
        const std::string error =
            errorOf(openWtpSession(m_system.address(), signerOf(m_system), endpoint, ctx));
        // The text names the status but not the address, which carries the token.
        EXPECT_NE(error.find("session open returned HTTP " + std::to_string(c.status)),
                  std::string::npos)
            << error;
        // Had the opener fallen back after this status, the fake would have noted a target here.
        EXPECT_TRUE(fake.webSocketTargets().empty());
    }
    // Holds for both branches: HTTP is tried first, as a POST of the opening frame to the same
    // target.
    ASSERT_FALSE(fake.httpRequests().empty());
    EXPECT_EQ(fake.httpRequests()[0].method, "POST");
    EXPECT_EQ(fake.httpRequests()[0].target, "/wtp?token=" + std::string(kToken));
    EXPECT_EQ(bytes(fake.httpRequests()[0].body), httpOpeningFrame());
    expectNoToken();
}

// 404, 405 and 501 count as "no WTP over HTTP here" and lead to the WebSocket. 400 and 403 are
// answers about this request, so they end the open.
INSTANTIATE_TEST_SUITE_P(Statuses, FallbackTest,
                         ::testing::Values(FallbackCase{"404", 404, true},
                                           FallbackCase{"405", 405, true},
                                           FallbackCase{"501", 501, true},
                                           FallbackCase{"403", 403, false},
                                           FallbackCase{"400", 400, false}),
                         tambrel::testing::ByCaseName());

// The server drops the WebSocket while a request waits: the request fails at once with the
// transport's end, and the session is no longer usable.
TEST_F(SessionLifetimeTest, ALostWebSocketFailsTheWaitingRequest) {
    FakeOnlineServer fake;
    fake.setWebSocketHandlers(
        [](QWebSocket& socket, const std::string&) {
            socket.sendBinaryMessage(qbytes(testpeer::serverSetup(challenge(), true)));
        },
        [&fake](QWebSocket&, const QByteArray& message) {
            // The client's setup passes without effect, so the handshake completes and the drop
            // hits a request that is already waiting.
            if (message[0] == 20) fake.closeWebSockets();  // never answers a put
        });
    // Refuses HTTP so that the open ends up on the WebSocket.
    fake.setHttpHandler([](const FakeHttpRequest&) { return FakeHttpAnswer{405, {}, {}}; });
    auto ctx = context(systemClock());
    auto session =
        runTask(openWtpSession(m_system.address(), signerOf(m_system), fake.wsUrl("/wtp"), ctx));
    const auto entry = signedEntry(m_system, {1}, path_of({"n", "a"}));
    const std::string error = errorOf(session->putOne({entry, m_system.writeCap(), 0, {1}}));
    // The exact text shows that the transport's end failed the put, not the 180 s request limit.
    EXPECT_EQ(error, "WtpSessionException: transport closed");
    EXPECT_FALSE(session->isUsable());
    // Finishing a session whose transport has already ended must still work and leave its record.
    runTask(finishWtpSession(session, ctx));
    EXPECT_EQ(m_diagnostics->records().size(), 1u);
}

// Failures of the open keep the token out of their texts and of every log line.
TEST_F(SessionLifetimeTest, NoFailureTextCarriesTheToken) {
    FakeOnlineServer fake;
    fake.setHttpHandler([](const FakeHttpRequest&) { return FakeHttpAnswer{500, {}, {}}; });
    auto ctx = context(systemClock());
    // One attempt, so the 500 is reported without waiting through retries.
    ctx.retryPolicy.maxAttempts = 1;
    const std::string query = "/wtp?token=" + std::string(kToken);
    // Four ways to fail: a server error, a refused HTTP connection, a refused WebSocket
    // connection, and a scheme no transport speaks. Each address carries the token.
    std::vector<std::string> errors = {
        errorOf(openWtpSession(m_system.address(), signerOf(m_system), fake.httpUrl(query), ctx)),
        // Nothing listens on port 1 of the loopback interface.
        errorOf(openWtpSession(m_system.address(), signerOf(m_system), "http://127.0.0.1:1" + query,
                               ctx)),
        errorOf(openWtpWebSocketTransport("ws://127.0.0.1:1" + query)),
        errorOf(openWtpSession(m_system.address(), signerOf(m_system), "gopher:" + query, ctx)),
    };
    for (const auto& error : errors) {
        // Without this check an open that succeeded would pass unseen, since "<no error>" does not
        // hold the token either.
        EXPECT_NE(error, "<no error>");
        EXPECT_EQ(error.find(kToken), std::string::npos) << error;
    }
    expectNoToken();
}

// A signer that never answers holds the handshake until its limit: the open fails with the
// time-out and the session it made still leaves its record.
TEST_F(SessionLifetimeTest, AHandshakeThatTimesOutStillLeavesOneRecord) {
    FakeOnlineServer fake;
    fake.setWebSocketHandlers(
        [](QWebSocket& socket, const std::string&) {
            socket.sendBinaryMessage(qbytes(testpeer::serverSetup(challenge(), true)));
        },
        [](QWebSocket&, const QByteArray&) {});
    // Sends the open to the WebSocket, whose handler above delivers the challenge that the signer
    // is then asked to sign.
    fake.setHttpHandler([](const FakeHttpRequest&) { return FakeHttpAnswer{405, {}, {}}; });
    // Outlives the test: the abandoned handshake still holds it.
    static FakeClock clock;
    auto ctx = context(clock);
    // Tells the test that the handshake has reached the signer, so the transport limit is behind
    // it and the handshake limit is the one running.
    bool asked = false;
    auto never = std::make_shared<SharedResult<bool>>();
    SubspaceSigner stuck = [&asked, never](willow::WillowAddress,
                                           base::Bytes) -> QCoro::Task<crypto::Ed25519Signature> {
        asked = true;
        (void)co_await *never;
        // Reached after the test resolves `never`; by then the handshake has been given up and its
        // session closed.
        co_return crypto::Ed25519Signature{};
    };
    // Holds the outcome of the open, so the test can ask whether it has ended without waiting for
    // it.
    auto result = std::make_shared<SharedResult<bool>>();
    // Everything comes in as parameters, which the coroutine's frame keeps; the task returned is
    // dropped and runs on by itself.
    auto run = [](QCoro::Task<std::shared_ptr<WtpSession>> open,
                  std::shared_ptr<SharedResult<bool>> r) -> QCoro::Task<void> {
        try {
            (void)co_await std::move(open);
            r->resolve(true);
        } catch (...) {
            r->fail(std::current_exception());
        }
    };
    (void)run(openWtpSession(m_system.address(), stuck, fake.wsUrl("/wtp"), ctx), result);
    QDeadlineTimer deadline(10000);
    // Real sockets need real time, so the event loop runs until the signer is asked, for at most
    // 10 real seconds. The fake clock stands still meanwhile.
    while (!asked && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    ASSERT_TRUE(asked);
    // At 14999 ms the open must still be waiting; the one millisecond added below reaches the
    // limit of 15000.
    clock.advance(kDefaultHandshakeLimitMs - 1);
    // Lets anything a timer woke run first, so the check that follows does not pass merely because
    // the loop had no turn.
    drainEvents();
    EXPECT_FALSE(result->settled());
    clock.advance(1);
    const std::string error =
        errorOf([](std::shared_ptr<SharedResult<bool>> r) -> QCoro::Task<bool> {
            co_return co_await *r;
        }(result));
    EXPECT_EQ(error, "WTP handshake timed out after 15000 ms");
    // The close has to end by itself here: its own 5000 ms limit runs on the same clock, which
    // nobody moves any more.
    EXPECT_EQ(m_diagnostics->records().size(), 1u);
    // The abandoned handshake ends once its signature comes, on the closed session.
    never->resolve(true);
    // Runs the abandoned handshake to its end while the fake server and the fixture still exist.
    drainEvents();
}

TEST_F(SessionLifetimeTest, ATransportThatDoesNotOpenInTimeFailsTheOpen) {
    FakeOnlineServer fake;
    FakeHttpAnswer silent;
    // The server takes the request and stays silent, so neither a refusal nor an error can end the
    // open before the limit.
    silent.neverAnswer = true;
    fake.setHttpHandler([silent](const FakeHttpRequest&) { return silent; });
    // Outlives the test: the abandoned opening still runs on it until its POST ends.
    static FakeClock clock;
    auto ctx = context(clock);
    auto result = std::make_shared<SharedResult<bool>>();
    auto run = [](QCoro::Task<std::shared_ptr<WtpSession>> open,
                  std::shared_ptr<SharedResult<bool>> r) -> QCoro::Task<void> {
        try {
            (void)co_await std::move(open);
            r->resolve(true);
        } catch (...) {
            r->fail(std::current_exception());
        }
    };
    (void)run(openWtpSession(m_system.address(), signerOf(m_system), fake.httpUrl("/wtp"), ctx),
              result);
    QDeadlineTimer deadline(10000);
    // Waits for the POST to arrive, so the limit strikes an opening that is under way.
    while (fake.httpRequests().empty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // Still one request: the fake clock has not moved, so no attempt has timed out and been
    // repeated.
    ASSERT_EQ(fake.httpRequests().size(), 1u);
    clock.advance(kDefaultTransportLimitMs);
    const std::string error =
        errorOf([](std::shared_ptr<SharedResult<bool>> r) -> QCoro::Task<bool> {
            co_return co_await *r;
        }(result));
    EXPECT_EQ(error, "WTP transport timed out after 10000 ms");
    // No session was made, so nothing was recorded.
    EXPECT_TRUE(m_diagnostics->records().empty());
    // The abandoned opening ends when its unanswered POSTs reach their own limits.
    for (int i = 0; i < 10 && clock.pendingTimers() > 0; ++i) {
        clock.advance(WtpRetryPolicy{}.attemptLimitMs);
        drainEvents();
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The open gives up before the transport arrives; the transport that still arrives is closed.
TEST_F(SessionLifetimeTest, ATransportArrivingAfterTheLimitIsClosed) {
    FakeOnlineServer fake;
    // Accepts the connection and sends no setup; the test ends before a handshake would need one.
    fake.setWebSocketHandlers([](QWebSocket&, const std::string&) {},
                              [](QWebSocket&, const QByteArray&) {});
    fake.setHttpHandler([](const FakeHttpRequest&) { return FakeHttpAnswer{405, {}, {}}; });
    static FakeClock clock;  // outlives the test, as the abandoned opening does
    auto ctx = context(clock);
    auto result = std::make_shared<SharedResult<bool>>();
    auto run = [](QCoro::Task<std::shared_ptr<WtpSession>> open,
                  std::shared_ptr<SharedResult<bool>> r) -> QCoro::Task<void> {
        try {
            (void)co_await std::move(open);
            r->resolve(true);
        } catch (...) {
            r->fail(std::current_exception());
        }
    };
    (void)run(openWtpSession(m_system.address(), signerOf(m_system), fake.wsUrl("/wtp"), ctx),
              result);
    // Moved before the event loop has had a turn: the open ran up to its first wait when it was
    // called, and the 405 has not been read yet. The limit therefore passes first, and the
    // fallback to the WebSocket happens afterwards.
    clock.advance(kDefaultTransportLimitMs);
    const std::string error =
        errorOf([](std::shared_ptr<SharedResult<bool>> r) -> QCoro::Task<bool> {
            co_return co_await *r;
        }(result));
    EXPECT_EQ(error, "WTP transport timed out after 10000 ms");
    QDeadlineTimer deadline(10000);
    // The abandoned opening goes on in real time: it reads the refusal, connects the WebSocket and
    // hands it to closeLateTransport.
    while (fake.closedWebSockets() == 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // One connection made and one closed, so the late transport was not left open.
    EXPECT_EQ(fake.webSocketTargets().size(), 1u);
    EXPECT_EQ(fake.closedWebSockets(), 1u);
}

// ---- The history --------------------------------------------------------------------------------

class IdleTransport final : public WtpTransport {
public:
    [[nodiscard]] Kind kind() const override { return Kind::Http; }
    [[nodiscard]] WtpIncomingStream& incoming() override { return m_stream; }
    // Sending and closing complete at once, so finishing a session on this transport never waits
    // for the clock.
    QCoro::Task<void> send(base::Bytes) override { co_return; }
    QCoro::Task<void> close() override { co_return; }

private:
    WtpIncomingStream m_stream;
};

TEST_F(SessionLifetimeTest, TheFortyFirstSessionDropsTheOldestRecord) {
    FakeClock clock(1'767'225'600'000);  // 2026-01-01T00:00:00Z
    auto ctx = context(clock);
    for (int i = 1; i <= 41; ++i) {
        // The signer stays empty because no handshake runs; finishing needs no open conversation.
        auto session = WtpSession::create(std::make_shared<IdleTransport>(), {}, clock);
        // Numbers the session, so its record can be recognised in the history.
        session->counters().requests = i;
        runTask(finishWtpSession(session, ctx));
        // One second between sessions gives every record its own time: session 1 is at 00:00:00
        // and session 2 at 00:00:01.
        clock.setNowMs(clock.nowMs() + 1000);
    }
    const auto records = m_diagnostics->records();
    ASSERT_EQ(records.size(), 40u);
    const Json oldest = parseJson(records.front());
    const Json newest = parseJson(records.back());
    // Session 1 was dropped when the 41st record came, so sessions 2 to 41 remain, which makes 40.
    EXPECT_EQ(oldest.at("requests").get<int64_t>(), 2);
    EXPECT_EQ(newest.at("requests").get<int64_t>(), 41);
    EXPECT_EQ(oldest.at("at").get<std::string>(), "2026-01-01T00:00:01.000Z");

    // Collected in the order the object gives them, so the comparison covers the order of the keys
    // as well as their names.
    std::vector<std::string> keys;
    for (auto it = newest.begin(); it != newest.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "at", "requests", "failures", "sentBytes", "receivedBytes",
                        "requestMicroseconds", "verifiedPayloads", "verifiedBytes",
                        "nativeVerifiedPayloads", "continuationRequests", "verificationFailures",
                        "legacyPayloads", "putChunkBytes"}));
}

TEST_F(SessionLifetimeTest, TwoSessionsFinishingTogetherBothReachTheHistory) {
    FakeClock clock;
    auto ctx = context(clock);
    auto a = WtpSession::create(std::make_shared<IdleTransport>(), {}, clock);
    auto b = WtpSession::create(std::make_shared<IdleTransport>(), {}, clock);
    // A task starts when it is called, so both finishes are begun before either is awaited.
    // Without the queue both could read the empty list, and the later write would replace the
    // earlier record.
    auto first = finishWtpSession(a, ctx);
    auto second = finishWtpSession(b, ctx);
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(m_diagnostics->records().size(), 2u);
}

// A system's online sync may go while its sessions' records are still being written: the one
// writing and the one waiting for its turn both end, and neither touches the history again.
TEST_F(SessionLifetimeTest, AppendsStillRunningWhenTheHistoryGoesEndQuietly) {
    // The first call takes the turn and starts writing; the second finds the history busy and
    // queues up.
    auto writing = m_diagnostics->queueTransportDiagnostics(Json::object());
    auto waiting = m_diagnostics->queueTransportDiagnostics(Json::object());
    // Destroys the history under both appends: the token expires and the queued one is woken to
    // end.
    m_diagnostics.reset();
    // The limit turns an append that is never woken into a failure; without it the test could
    // hang.
    runTask(std::move(writing), std::chrono::seconds(5));
    runTask(std::move(waiting), std::chrono::seconds(5));
}

// Each counter gets a different value, rising in the order of the line, so two fields swapped
// would show. putChunkBytes keeps its default of 131072.
TEST(TransportLogLineTest, NamesTheCountersInOrder) {
    WtpTransportCounters c;
    c.requests = 1;
    c.failures = 2;
    c.sentBytes = 3;
    c.receivedBytes = 4;
    c.requestMicroseconds = 5;
    c.verifiedPayloads = 6;
    c.verifiedBytes = 7;
    c.nativeVerifiedPayloads = 8;
    c.continuationRequests = 9;
    c.verificationFailures = 10;
    c.legacyPayloads = 11;
    EXPECT_EQ(transportLogLine(c),
              "Sync transport: requests=1 failed=2 sent=3 received=4 requestUs=5 verified=6 "
              "verifiedBytes=7 nativeVerified=8 continuations=9 verificationFailures=10 "
              "legacy=11 putChunk=131072");
}

}  // namespace
}  // namespace tambrel::sync::wtp
