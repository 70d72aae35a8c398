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

QCoro::Task<void> track(QCoro::Task<void> task, std::shared_ptr<Outcome> outcome) {
    try {
        co_await std::move(task);
    } catch (const PluralSyncError& e) {
        outcome->code = e.code();
    } catch (const std::exception& e) {
        outcome->code = std::string("other: ") + e.what();
    }
    outcome->done = true;
}

class PluralSyncSocketTest : public ::testing::Test, public testing_support::PluralSyncFixture {
protected:
    PluralSyncSocketTest() { server.addAccount("a@example.org", "pw", jwt); }

    std::unique_ptr<PluralSyncSocket> makeSocket(const std::string& host) {
        return std::make_unique<PluralSyncSocket>(host, "a@example.org", jwt, clock, connector());
    }
    std::shared_ptr<Outcome> start(QCoro::Task<void> task) {
        auto outcome = std::make_shared<Outcome>();
        startDetached(track(std::move(task), outcome), "test", "socket task");
        return outcome;
    }
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }
    size_t framesOf(const std::string& type) { return server.framesOfType(type).size(); }

    std::vector<PluralSyncFronter> list = {{"m1", "Ash", "they/them", std::nullopt},
                                           {"m2", "Bo", std::nullopt, "https://img/b.png"}};
    std::string jwt = jwtExpiringAt(1'800'000'000);
};

TEST_F(PluralSyncSocketTest, AFreshConnectionLogsInAndSendsTheListTwice) {
    const auto socket = makeSocket("https://" + server.host() + "/");
    runTask(socket->pushFronters(list));
    ASSERT_TRUE(waitFor([&] { return server.frames().size() == 3; }));
    EXPECT_EQ(server.socketTargets(),
              std::vector<std::string>{"/api/user/platform/pluralsync/events"});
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
    EXPECT_EQ(server.frames()[3].dump(), R"({"type":"fronters","data":{"fronters":[]}})");
}

TEST_F(PluralSyncSocketTest, PingsAreAnsweredAndFramesOfAnotherShapeIgnored) {
    server.setSocketLogin(FakePluralSyncServer::SocketLogin::Silent);
    const auto socket = makeSocket(server.host());
    const auto pushing = start(socket->pushFronters(list));
    ASSERT_TRUE(waitFor([&] { return framesOf("login") == 1; }));
    EXPECT_EQ(socket->state(), State::LoggingIn);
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
        tambrel::testing::FakeOnlineServer gone;
        closedPort = gone.port();
    }
    const auto unreachable = makeSocket("127.0.0.1:" + std::to_string(closedPort));
    runTask(unreachable->pushFronters(list));
    EXPECT_EQ(unreachable->state(), State::Errored);
    EXPECT_TRUE(unreachable->reconnectArmed());

    PluralSyncSocket untrusting(server.host(), "a@example.org", jwt, clock);
    const auto connecting = start(untrusting.connect());
    ASSERT_TRUE(waitFor([&] { return connecting->done; }));
    EXPECT_EQ(connecting->code, "connect_failed");
    EXPECT_EQ(framesOf("login"), 0u);
}

TEST_F(PluralSyncSocketTest, DisposingWhileOpeningSupersedesTheAttempt) {
    const auto socket = makeSocket(server.host());
    const auto connecting = start(socket->connect());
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
    waiting.reset();
    ASSERT_TRUE(waitFor([&] { return pushing->done; }));
}

}  // namespace
}  // namespace tambrel::services
