/*
 * Exercises DiscordRpc over a real local socket in a temporary folder, with FakeDiscordClient
 * playing Discord at the other end. Two kinds of time run side by side: socket traffic needs the
 * Qt event loop to turn, while the reply limits follow a FakeClock that the tests advance by hand.
 * Tests that provoke a failure therefore start a command, pump until the fake has received it, and
 * then interrupt it or advance the clock. The last two tests cover the choice of the socket to
 * connect to.
 */
#include "services/discord/discord_rpc.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <functional>

#include "core/testing/fake_discord_client.h"
#include "services/discord/discord_ipc_transport.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::services {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::FakeDiscordClient;
using tambrel::testing::runTask;

// Lets the sockets talk until `done` holds (or a generous real limit passes).
bool pumpUntil(const std::function<bool()>& done) {
    // Real time, not the fake clock, so a condition that never holds ends the wait instead of
    // hanging the run.
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // Asked once more, so a condition met in the last round still counts although the deadline has
    // passed.
    return done();
}

// The text holds the exception type and its message, as in "DiscordRpcException: client is
// closed".
std::string errorText(QCoro::Task<void> task) { return tambrel::testing::errorOf(std::move(task)); }

class DiscordRpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The fake must be listening before connect() runs, since that opens this very path.
        m_fake = std::make_unique<FakeDiscordClient>(socketPath(0));
        ASSERT_TRUE(m_fake->start());
    }

    [[nodiscard]] std::string socketPath(int n) const {
        return m_dir.path().toStdString() + "/discord-ipc-" + std::to_string(n);
    }

    std::shared_ptr<DiscordRpc> connect() {
        auto transport =
            runTask(openDiscordSocket(DiscordSocketCandidate{socketPath(0), true}, m_clock));
        // The id and the pid come back literally in the expected payloads below, so change them
        // together.
        return DiscordRpc::create(std::move(transport), "app-1", 4242, m_clock);
    }

    // Every call opens a connection of its own, so calling it twice gives two independent clients.
    std::shared_ptr<DiscordRpc> ready() {
        auto rpc = connect();
        (void)runTask(rpc->handshake());
        return rpc;
    }

    static DiscordActivity activity(std::string details) {
        DiscordActivity a;
        // Copied here and moved only two lines down; the other order would read a moved-from
        // string.
        a.details = details;
        a.largeImage = "https://cdn.test/busts.png";
        a.largeText = std::move(details);
        return a;
    }

    // Members are destroyed in reverse order, so the fake goes while its folder and the clock
    // still exist.
    QTemporaryDir m_dir;
    FakeClock m_clock;
    std::unique_ptr<FakeDiscordClient> m_fake;
};

TEST_F(DiscordRpcTest, HandshakeSendsTheApplicationIdAndTwoCallersShareOneReady) {
    auto rpc = connect();
    // Both calls are made before the event loop turns, so the second finds the handshake still
    // under way. Running the first to its end beforehand would test the ready case instead.
    auto first = rpc->handshake();
    auto second = rpc->handshake();
    const Json a = runTask(std::move(first));
    const Json b = runTask(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a["user"]["username"], "tester");
    ASSERT_EQ(m_fake->handshakes(), 1);
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(m_fake->handshakePayloads()[0].dump(), R"({"v":1,"client_id":"app-1"})");
    EXPECT_EQ(rpc->state(), DiscordRpc::State::Ready);
    EXPECT_EQ(runTask(rpc->handshake()), a);  // ready: at once, nothing sent
    EXPECT_EQ(m_fake->handshakes(), 1);
}

TEST_F(DiscordRpcTest, CommandsCarryCountingNoncesThePidAndTheActivityOrNull) {
    auto rpc = ready();
    runTask(rpc->setActivity(activity("Ash")));
    runTask(rpc->setActivity(std::nullopt));
    ASSERT_EQ(m_fake->commands().size(), 2u);
    EXPECT_EQ(m_fake->commands()[0].payload.dump(),
              R"({"cmd":"SET_ACTIVITY","nonce":"0","args":{"pid":4242,"activity":{"type":0,)"
              R"("details":"Ash","assets":{"large_image":"https://cdn.test/busts.png",)"
              R"("large_text":"Ash"}}}})");
    // No activity travels as an explicit null, not as a missing key.
    EXPECT_EQ(m_fake->commands()[1].payload.dump(),
              R"({"cmd":"SET_ACTIVITY","nonce":"1","args":{"pid":4242,"activity":null}})");
    // A new client on a new connection starts again at "0".
    auto again = ready();
    // The first client is still alive here, so its counter, already past "1", is shown not to be
    // shared.
    runTask(again->setActivity(std::nullopt));
    EXPECT_EQ(m_fake->commands().back().payload["nonce"], "0");
    EXPECT_EQ(m_fake->commands().back().connection, 2);
}

TEST_F(DiscordRpcTest, AnErrorReplyFailsTheCommandWithDiscordsMessageAndCode) {
    auto rpc = ready();
    // One error is queued, so the second command below gets an ordinary reply.
    m_fake->queueErrors(1, 4000, "Invalid payload");
    EXPECT_EQ(errorText(rpc->setActivity(std::nullopt)),
              "DiscordRpcException: Invalid payload (code 4000)");
    runTask(rpc->setActivity(std::nullopt));  // the client goes on
}

TEST_F(DiscordRpcTest, APingIsAnsweredWithThePayload) {
    auto rpc = ready();
    m_fake->sendPing(Json{{"x", 1}});
    // The answer needs several turns of the event loop, so it is awaited rather than checked at
    // once.
    ASSERT_TRUE(pumpUntil([&] { return !m_fake->pongs().empty(); }));
    EXPECT_EQ(m_fake->pongs()[0], (Json{{"x", 1}}));
}

// One table row: what the fake does while a command waits, the error that command must end with,
// and the state the client is left in.
struct Interruption {
    const char* name;
    std::function<void(FakeDiscordClient&)> act;
    std::string failure;
    DiscordRpc::State after;
};

class DiscordRpcInterrupted : public DiscordRpcTest,
                              public ::testing::WithParamInterface<Interruption> {};

TEST_P(DiscordRpcInterrupted, AWaitingCommandFailsAsTheCaseSays) {
    auto rpc = ready();
    m_fake->setReply(false);
    auto waiting = rpc->setActivity(std::nullopt);
    // Interrupting earlier could hit a command that has not reached the fake yet.
    ASSERT_TRUE(pumpUntil([&] { return m_fake->commands().size() == 1; }));
    GetParam().act(*m_fake);
    EXPECT_EQ(errorText(std::move(waiting)), GetParam().failure);
    EXPECT_EQ(rpc->state(), GetParam().after);
}

// Protocol failures and close frames end in Closed, whereas a dropped connection fails the waiter
// but leaves the state at Ready.
INSTANTIATE_TEST_SUITE_P(
    Table, DiscordRpcInterrupted,
    ::testing::Values(
        Interruption{"close frame without payload",
                     [](FakeDiscordClient& f) { f.sendClose(Json::object()); },
                     "DiscordRpcException: Discord closed the connection",
                     DiscordRpc::State::Closed},
        Interruption{"close frame with code",
                     [](FakeDiscordClient& f) {
                         // Message and code are joined in the error in the same form as for an
                         // error reply to a command.
                         f.sendClose(Json{{"code", 4000}, {"message", "Invalid Client ID"}});
                     },
                     "DiscordRpcException: Invalid Client ID (code 4000)",
                     DiscordRpc::State::Closed},
        Interruption{"unknown opcode",
                     [](FakeDiscordClient& f) { f.sendRaw(FakeDiscordClient::frame(5, Json::object())); },
                     "DiscordRpcException: unknown opcode 5", DiscordRpc::State::Closed},
        Interruption{"oversized claim",
                     [](FakeDiscordClient& f) {
                         // The explicit length is needed because the literal contains zero bytes,
                         // at the first of which a plain conversion would stop. No body follows,
                         // so the claimed size alone must cause the failure.
                         f.sendRaw(std::string("\x01\x00\x00\x00\x01\x00\x10\x00", 8));
                     },
                     "DiscordRpcException: frame claims 1048577 bytes, over the 1048576 cap",
                     DiscordRpc::State::Closed},
        Interruption{"connection dropped",
                     [](FakeDiscordClient& f) { f.dropConnections(); },
                     "DiscordRpcException: connection closed", DiscordRpc::State::Ready}),
    [](const ::testing::TestParamInfo<Interruption>& param) {
        std::string out;
        // GoogleTest does not allow spaces in test names: "unknown opcode" becomes
        // "unknown_opcode". The results must stay unique within the table.
        for (const char ch : std::string(param.param.name)) out += ch == ' ' ? '_' : ch;
        return out;
    });

TEST_F(DiscordRpcTest, NoReplyTimesOutAfterTenSecondsAndALateReplyIsIgnored) {
    auto rpc = ready();
    m_fake->setReply(false);
    auto waiting = rpc->setActivity(std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return m_fake->commands().size() == 1; }));
    // The limit is reached in two steps, 9999 + 1 = 10000 ms, which equals kReplyLimitMs.
    m_clock.advance(9999);
    tambrel::testing::drainEvents();
    m_clock.advance(1);
    EXPECT_EQ(errorText(std::move(waiting)), "DiscordRpcException: SET_ACTIVITY timed out");
    // Nonce "0" belongs to the command that has just timed out, so this reply has no waiter left
    // and must not disturb the state.
    m_fake->sendRaw(FakeDiscordClient::frame(
        1, Json{{"cmd", "SET_ACTIVITY"}, {"nonce", "0"}, {"evt", nullptr}, {"data", Json::object()}}));
    tambrel::testing::drainEvents();
    EXPECT_EQ(rpc->state(), DiscordRpc::State::Ready);
}

TEST_F(DiscordRpcTest, AfterTheConnectionEndedACommandTimesOut) {
    auto rpc = ready();
    m_fake->dropConnections();
    tambrel::testing::drainEvents();
    // The state is still Ready after the drop, so the command is not refused; it waits for a reply
    // until the limit passes.
    auto waiting = rpc->setActivity(std::nullopt);
    m_clock.advance(10000);
    EXPECT_EQ(errorText(std::move(waiting)), "DiscordRpcException: SET_ACTIVITY timed out");
}

TEST_F(DiscordRpcTest, HandshakeWithoutReadyTimesOutAndLeavesTheStateAsItWas) {
    m_fake->setAnswerHandshake(false);
    auto rpc = connect();
    auto waiting = rpc->handshake();
    // Makes sure the request has arrived, so the time-out stems from the withheld answer.
    ASSERT_TRUE(pumpUntil([&] { return m_fake->handshakes() == 1; }));
    m_clock.advance(10000);
    EXPECT_EQ(tambrel::testing::errorOf(std::move(waiting)),
              "DiscordRpcException: handshake timed out");
    EXPECT_EQ(rpc->state(), DiscordRpc::State::Handshaking);
}

TEST_F(DiscordRpcTest, AClosedClientRefusesCommands) {
    auto rpc = ready();
    rpc->close();
    // The clock is not advanced here: a closed client refuses at once instead of waiting for the
    // limit.
    EXPECT_EQ(errorText(rpc->setActivity(std::nullopt)), "DiscordRpcException: client is closed");
    EXPECT_EQ(tambrel::testing::errorOf(rpc->handshake()), "DiscordRpcException: client is closed");
}

TEST_F(DiscordRpcTest, TheConnectorTakesTheFirstCandidateThatOpens) {
    // Leaves the first path without a listener, so the connector has to move on to the second.
    m_fake->stop();
    FakeDiscordClient second(socketPath(1));
    ASSERT_TRUE(second.start());
    const std::vector<DiscordSocketCandidate> candidates = {{socketPath(0), false},
                                                            {socketPath(1), true}};
    auto transport = runTask(connectDiscordSocket(candidates, m_clock));
    ASSERT_TRUE(transport);
    EXPECT_TRUE(pumpUntil([&] { return second.connections() == 1; }));
    second.stop();
    // With both fakes stopped every candidate fails, and the error reports how many there were.
    EXPECT_EQ(tambrel::testing::errorOf(connectDiscordSocket(candidates, m_clock)),
              "DiscordIpcUnavailable: no Discord client answered on 2 candidate endpoints");
}

TEST(DiscordSocketCandidates, RuntimeFolderFirstThenFlatpakSnapAndTheTemporaryFolder) {
    // The lambda stands in for the environment, so the result does not depend on the machine
    // running the test.
    const auto withRuntime = discordSocketCandidates([](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "XDG_RUNTIME_DIR") return "/run/user/1000/";
        return std::nullopt;
    });
    // Four folders with ten sockets each, numbered 0 to 9, so each folder starts at a multiple of
    // ten.
    ASSERT_EQ(withRuntime.size(), 40u);
    // The slash at the end of the variable's value is not doubled in the path.
    EXPECT_EQ(withRuntime[0], (DiscordSocketCandidate{"/run/user/1000/discord-ipc-0", false}));
    EXPECT_EQ(withRuntime[9].path, "/run/user/1000/discord-ipc-9");
    EXPECT_EQ(withRuntime[10].path, "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0");
    EXPECT_EQ(withRuntime[20].path, "/run/user/1000/snap.discord/discord-ipc-0");
    // TMPDIR is unset in this lookup, so the temporary folder falls back to /tmp.
    EXPECT_EQ(withRuntime[30], (DiscordSocketCandidate{"/tmp/discord-ipc-0", true}));
    const auto tmpOnly = discordSocketCandidates([](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "TMPDIR") return "/var/tmp";
        return std::nullopt;
    });
    // Without a runtime folder its three groups drop out, leaving the ten sockets of the temporary
    // folder.
    ASSERT_EQ(tmpOnly.size(), 10u);
    EXPECT_EQ(tmpOnly[3], (DiscordSocketCandidate{"/var/tmp/discord-ipc-3", true}));
}

}  // namespace
}  // namespace tambrel::services
