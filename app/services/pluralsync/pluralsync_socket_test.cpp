/*
 * Runs PluralSyncSocket against an in-process TLS fake of the PluralSync server and checks the
 * frames the fake receives together with the socket's state. Two kinds of time are in play:
 * network traffic needs the Qt event loop to turn, which waitFor does, while the socket's login
 * limit and reconnect delays move only when a test advances the fixture's clock. A test therefore
 * waits for a visible effect first, then advances the clock, then waits again. Pushes expected to
 * finish by themselves go through runTask; those that must hang while the test acts go through
 * start, which reports their end in an Outcome.
 */
#include "services/pluralsync/pluralsync_socket.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "services/pluralsync/pluralsync_test_support.h"

namespace tambrel::services {
namespace {

using testing_support::jwtExpiringAt;
using tambrel::testing::FakePluralSyncServer;
using State = PluralSyncSocketState;
using tambrel::testing::runTask;

// The outcome of a task left to run on the event loop.
struct Outcome {
    bool done = false;
    std::string code;  // the PluralSyncError's code; "" for success
};

// Both parameters are taken by value so that they live in the coroutine frame: the task and its
// outcome stay valid after start has returned, even if the socket is deleted meanwhile.
QCoro::Task<void> track(QCoro::Task<void> task, std::shared_ptr<Outcome> outcome) {
    try {
        co_await std::move(task);
    } catch (const PluralSyncError& e) {
        outcome->code = e.code();
    } catch (const std::exception& e) {
        // The prefix keeps a foreign exception from passing for a PluralSyncError code or for the
        // empty string of a success.
        outcome->code = std::string("other: ") + e.what();
    }
    // Set last, because the tests poll done and read code straight afterwards.
    outcome->done = true;
}

class PluralSyncSocketTest : public ::testing::Test, public testing_support::PluralSyncFixture {
protected:
    // The fixture base and the members, jwt among them, are built before this body runs, so the
    // fake registers the same token that makeSocket hands to the socket.
    PluralSyncSocketTest() { server.addAccount("a@example.org", "pw", jwt); }

    // The socket keeps a reference to the fixture's clock, and the connector captures the fixture,
    // so a socket must be gone before the fixture is. Locals of a test body are.
    std::unique_ptr<PluralSyncSocket> makeSocket(const std::string& host) {
        return std::make_unique<PluralSyncSocket>(host, "a@example.org", jwt, clock, connector());
    }
    // A QCoro task starts running when it is called, so the operation has already reached its
    // first wait by the time it arrives here; start only watches for its end.
    std::shared_ptr<Outcome> start(QCoro::Task<void> task) {
        auto outcome = std::make_shared<Outcome>();
        startDetached(track(std::move(task), outcome), "test", "socket task");
        return outcome;
    }
    // The 5000 ms are real time and do not move the fixture's clock, so waiting here cannot
    // trigger a login timeout or a reconnect.
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }
    size_t framesOf(const std::string& type) { return server.framesOfType(type).size(); }

    // Each member lacks the optional field the other has, so one list covers both the presence and
    // the omission of pronouns and avatar_url.
    std::vector<PluralSyncFronter> list = {{"m1", "Ash", "they/them", std::nullopt},
                                           {"m2", "Bo", std::nullopt, "https://img/b.png"}};
    std::string jwt = jwtExpiringAt(1'800'000'000);
};

TEST_F(PluralSyncSocketTest, AFreshConnectionLogsInAndSendsTheListTwice) {
    // The host is given with a scheme and a trailing slash on purpose: the single expected target
    // below shows that neither ends up in the path.
    const auto socket = makeSocket("https://" + server.host() + "/");
    runTask(socket->pushFronters(list));
    // One login and two copies of the list make three frames.
    ASSERT_TRUE(waitFor([&] { return server.frames().size() == 3; }));
    EXPECT_EQ(server.socketTargets(),
              std::vector<std::string>{"/api/user/platform/pluralsync/events"});
    // Comparing the dumped text checks the order of the keys and the absence of extra ones, not
    // just the values.
    EXPECT_EQ(server.frames()[0].dump(),
              Json({{"type", "login"}, {"user", "a@example.org"}, {"auth", jwt}}).dump());
    const std::string fronters =
        R"({"type":"fronters","data":{"fronters":[{"id":"m1","name":"Ash","pronouns":"they/them",)"
        R"("privacy":"public"},{"id":"m2","name":"Bo","avatar_url":"https://img/b.png",)"
        R"("privacy":"public"}]}})";
    EXPECT_EQ(server.frames()[1].dump(), fronters);
    EXPECT_EQ(server.frames()[2].dump(), fronters);
    EXPECT_EQ(socket->state(), State::Connected);
    // A connected socket sends the next list once.
    runTask(socket->pushFronters({}));
    ASSERT_TRUE(waitFor([&] { return server.frames().size() == 4; }));
    // An empty list is sent as an empty array rather than skipped; it tells the server that nobody
    // is fronting.
    EXPECT_EQ(server.frames()[3].dump(), R"({"type":"fronters","data":{"fronters":[]}})");
}

TEST_F(PluralSyncSocketTest, PingsAreAnsweredAndFramesOfAnotherShapeIgnored) {
    server.setSocketLogin(FakePluralSyncServer::SocketLogin::Silent);
    const auto socket = makeSocket(server.host());
    const auto pushing = start(socket->pushFronters(list));
    ASSERT_TRUE(waitFor([&] { return framesOf("login") == 1; }));
    EXPECT_EQ(socket->state(), State::LoggingIn);
    server.sendPing();
    ASSERT_TRUE(waitFor([&] { return framesOf("pong") == 1; }));
    for (const char* odd : {"not json", "[1,2]", R"({"type":5})", R"({"type":"login","result":7})",
                            R"({"type":"surprise"})"}) {
        server.sendText(odd);
    }
    // This ping serves as a fence: a WebSocket delivers messages in order, so once the second pong
    // is back the five odd frames have been handled, and the state check below is not premature.
    server.sendPing();
    ASSERT_TRUE(waitFor([&] { return framesOf("pong") == 2; }));
    EXPECT_EQ(socket->state(), State::LoggingIn);
    server.answerPendingLogin();
    ASSERT_TRUE(waitFor([&] { return pushing->done; }));
    EXPECT_EQ(pushing->code, "");
    EXPECT_EQ(socket->state(), State::Connected);
}

TEST_F(PluralSyncSocketTest, RefusalsLeaveTheSocketAuthFailedWithoutReconnecting) {
    struct Case {
        FakePluralSyncServer::SocketLogin mode;
        const char* code;
    } cases[] = {{FakePluralSyncServer::SocketLogin::Refuse, "auth_failed"},
                 {FakePluralSyncServer::SocketLogin::ErrorFrame, "expired"}};
    for (const Case& c : cases) {
        server.setSocketLogin(c.mode, c.code, "token rejected");
        const auto socket = makeSocket(server.host());
        std::vector<std::string> lines;
        const ConsoleSink previous =
            setConsoleSink([&](const std::string& l) { lines.push_back(l); });
        runTask(socket->pushFronters(list));
        // Restored before the first ASSERT, which returns from the test on failure and would leave
        // the sink writing to a destroyed vector.
        setConsoleSink(previous);
        EXPECT_EQ(socket->state(), State::AuthFailed) << c.code;
        ASSERT_TRUE(socket->authError());
        EXPECT_EQ(socket->authError()->code(), c.code);
        EXPECT_EQ(socket->authError()->message(), "token rejected");
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("[PluralSync] push: not ready: PluralSyncError("),
                  std::string::npos);
        // The token must not reach the log in any line, the refusal's included.
        for (const std::string& line : lines) EXPECT_EQ(line.find(jwt), std::string::npos);
        server.dropSockets();
        // Waiting for the channel to go ensures the drop has been handled. The push left a list
        // pending, which would normally arm a reconnect; after a refusal it must not.
        ASSERT_TRUE(waitFor([&] { return !socket->hasChannel(); }));
        EXPECT_EQ(socket->state(), State::AuthFailed);
        EXPECT_FALSE(socket->reconnectArmed());
    }
}

TEST_F(PluralSyncSocketTest, AnErrorFrameWhileConnectedIsOnlyLogged) {
    const auto socket = makeSocket(server.host());
    runTask(socket->pushFronters(list));
    std::vector<std::string> lines;
    const ConsoleSink previous = setConsoleSink([&](const std::string& l) { lines.push_back(l); });
    server.sendText(R"({"type":"error","result":"rate_limited"})");
    // Kept in a variable so that the sink is restored even when the wait fails.
    const bool logged = waitFor([&] { return !lines.empty(); });
    setConsoleSink(previous);
    ASSERT_TRUE(logged);
    EXPECT_NE(lines[0].find("[PluralSync] server error: rate_limited null"), std::string::npos);
    EXPECT_EQ(socket->state(), State::Connected);
}

TEST_F(PluralSyncSocketTest, ReconnectsWaitLongerAfterEachFailureAndStartOverAfterALogin) {
    server.setSocketLogin(FakePluralSyncServer::SocketLogin::Silent);
    const auto socket = makeSocket(server.host());
    const auto pushing = start(socket->pushFronters(list));
    ASSERT_TRUE(waitFor([&] { return framesOf("login") == 1; }));
    clock.advance(PluralSyncSocket::kLoginTimeoutMs);
    ASSERT_TRUE(waitFor([&] { return pushing->done; }));
    EXPECT_EQ(socket->state(), State::Errored);
    // The answer after the limit lands on a forgotten socket.
    server.answerPendingLogin();
    QTest::qWait(0);
    EXPECT_EQ(socket->state(), State::Errored);

    // Each round starts with the clock at the moment the previous login timed out, which is when
    // the delay begins. In the first, 1999 ms pass and the connections still equal the 1 login; 1
    // ms more brings login 2, and 15000 ms later that times out and the 4 s delay starts. The
    // second 30 shows that the delay stops growing.
    for (const int64_t seconds : {2, 4, 9, 16, 25, 30, 30}) {
        const size_t logins = framesOf("login");
        clock.advance(seconds * 1000 - 1);
        QTest::qWait(0);
        EXPECT_EQ(server.socketConnections(), logins) << seconds;
        clock.advance(1);
        ASSERT_TRUE(waitFor([&] { return framesOf("login") == logins + 1; })) << seconds;
        clock.advance(PluralSyncSocket::kLoginTimeoutMs);
        ASSERT_TRUE(waitFor([&] { return socket->state() == State::Errored; })) << seconds;
    }
    // An accepted login starts the count again: the next drop waits 2 s.
    server.setSocketLogin(FakePluralSyncServer::SocketLogin::Accept);
    // The delay is at its cap after the last failure, so exactly 30 s make the next attempt due.
    clock.advance(30000);
    ASSERT_TRUE(waitFor(
        [&] { return socket->state() == State::Connected && socket->attempts() == 0; }));
    // The list that waited is sent once the login is accepted.
    ASSERT_TRUE(waitFor([&] { return framesOf("fronters") == 1; }));
    const size_t connections = server.socketConnections();
    server.dropSockets();
    ASSERT_TRUE(waitFor([&] { return socket->reconnectArmed(); }));
    // The platform may report the drop as an error before the end: errored or disconnected.
    EXPECT_NE(socket->state(), State::Connected);
    clock.advance(1999);
    QTest::qWait(0);
    EXPECT_EQ(server.socketConnections(), connections);
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return socket->state() == State::Connected; }));
    // The new connection answers pings.
    server.sendPing();
    ASSERT_TRUE(waitFor([&] { return framesOf("pong") == 1; }));
}

TEST_F(PluralSyncSocketTest, ADropBeforeAnyPushIsNotReopened) {
    const auto socket = makeSocket(server.host());
    runTask(socket->connect());
    server.dropSockets();
    ASSERT_TRUE(waitFor([&] { return socket->state() == State::Disconnected; }));
    EXPECT_FALSE(socket->reconnectArmed());
}

TEST_F(PluralSyncSocketTest, AnUnreachableOrUntrustedServerFailsToConnectAndRetries) {
    uint16_t closedPort = 0;
    {
        // Lives just long enough to obtain a port; once it is destroyed nothing should listen
        // there, and the connection fails.
        tambrel::testing::FakeOnlineServer gone;
        closedPort = gone.port();
    }
    const auto unreachable = makeSocket("127.0.0.1:" + std::to_string(closedPort));
    runTask(unreachable->pushFronters(list));
    EXPECT_EQ(unreachable->state(), State::Errored);
    // The list is recorded even though no connection came about, and a waiting list is what arms
    // the reconnect.
    EXPECT_TRUE(unreachable->reconnectArmed());

    // Without a connector the platform's default client is used, which does not know the fake's
    // certificate authority, so the attempt fails before a login frame could carry the token.
    PluralSyncSocket untrusting(server.host(), "a@example.org", jwt, clock);
    const auto connecting = start(untrusting.connect());
    ASSERT_TRUE(waitFor([&] { return connecting->done; }));
    EXPECT_EQ(connecting->code, "connect_failed");
    EXPECT_EQ(framesOf("login"), 0u);
}

TEST_F(PluralSyncSocketTest, DisposingWhileOpeningSupersedesTheAttempt) {
    const auto socket = makeSocket(server.host());
    const auto connecting = start(socket->connect());
    // No event loop turn lies between the start and this call, so the WebSocket is still opening.
    socket->dispose();
    ASSERT_TRUE(waitFor([&] { return connecting->done; }));
    EXPECT_EQ(connecting->code, "superseded");
    EXPECT_EQ(socket->state(), State::Disposed);
    EXPECT_EQ(framesOf("login"), 0u);
    // Nothing is recorded or sent once disposed.
    runTask(socket->pushFronters(list));
    EXPECT_FALSE(socket->hasChannel());

    // Deleting a socket that waits for its login ends the wait too.
    server.setSocketLogin(FakePluralSyncServer::SocketLogin::Silent);
    auto waiting = makeSocket(server.host());
    const auto pushing = start(waiting->pushFronters(list));
    ASSERT_TRUE(waitFor([&] { return framesOf("login") == 1; }));
    // The push is suspended inside a member of the object deleted here; it must still finish,
    // which is seen through the separately owned outcome.
    waiting.reset();
    ASSERT_TRUE(waitFor([&] { return pushing->done; }));
}

}  // namespace
}  // namespace tambrel::services
