/*
 * Tests the wake socket against a fake server on real local sockets, with reconnect waits driven
 * by a fake clock. Network events arrive only while waitFor turns the Qt event loop, and reconnect
 * timers fire only through clock.advance, so each test alternates between the two. The fixture
 * supplies a fixed key pair, an address and a count of change callbacks.
 */
#include "online/wake_socket.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtNetwork/QTcpServer>
#include <QtWebSockets/QWebSocket>

#include "core/json.h"
#include "core/testing/fake_online_server.h"
#include "crypto/ed25519.h"
#include "crypto/testing/peer_crypto.h"
#include "testing/fake_clock.h"

namespace tambrel::online {
namespace {

// Turns the event loop until the condition holds or the time is up. The limit is real time, not
// the fake clock's, and a condition that already holds returns without handling any event.
bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(WakeUrl, KeepsSchemeHostAndPortOnly) {
    struct Case {
        const char* endpoint;
        const char* wake;
    };
    // The rows with a query, a fragment and a deeper path show what is dropped; the "user@" row
    // shows that user info stays. The last row takes the early return for invalid input.
    const Case cases[] = {
        {"wss://sync.example/wtp", "wss://sync.example/sync-wake"},
        {"ws://127.0.0.1:8080/wtp", "ws://127.0.0.1:8080/sync-wake"},
        {"wss://sync.example/deep/wtp?token=abc#x", "wss://sync.example/sync-wake"},
        {"wss://user@sync.example:9/wtp", "wss://user@sync.example:9/sync-wake"},
        {"not a url", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(wakeUrl(c.endpoint), c.wake) << c.endpoint;
}

// Signer and callback refer to the fixture, so a socket must not outlive it. The tests keep theirs
// in a local variable, which goes first.
class WakeSocketTest : public ::testing::Test {
protected:
    WakeSocketTest() : pair(crypto::Ed25519KeyPair::from_seed(base::Bytes(32, 9)).value()) {
        // Two different fill bytes, so that swapped ids would show in the login as "b2b2" where
        // "a1a1" is expected.
        address.namespaceId.fill(0xa1);
        address.subspaceId.fill(0xb2);
    }

    std::unique_ptr<WakeSocket> makeSocket() {
        return std::make_unique<WakeSocket>(
            [this](willow::WillowAddress, base::Bytes message)
                -> QCoro::Task<crypto::Ed25519Signature> { co_return pair.sign(message); },
            [this] { ++changes; }, clock);
    }
    // A port with nothing listening on it.
    static uint16_t closedPort() {
        QTcpServer server;
        // Port 0 lets the system pick a free port. After the close a connect to it is refused, as
        // long as no other process takes the port in between.
        server.listen(QHostAddress::LocalHost, 0);
        const uint16_t port = server.serverPort();
        server.close();
        return port;
    }

    crypto::Ed25519KeyPair pair;
    willow::WillowAddress address;
    testing::FakeClock clock;
    int changes = 0;
};

TEST_F(WakeSocketTest, TheLoginAnswersTheChallengeThenReadyAndChangedWake) {
    tambrel::testing::FakeOnlineServer server;
    std::vector<std::string> answers;
    server.setWebSocketHandlers(
        [](QWebSocket& socket, const std::string&) {
            // The mixed-case hex must decode to the bytes 0x0a and 0x0b, which the signature check
            // below uses.
            socket.sendTextMessage(QStringLiteral(R"({"kind":"challenge","challenge":"0A0b"})"));
        },
        nullptr);
    server.setWebSocketTextHandler(
        [&](QWebSocket&, const QString& text) { answers.push_back(text.toStdString()); });
    auto wake = makeSocket();
    wake->configure(address, true, server.wsUrl("/wtp"));
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    EXPECT_EQ(server.webSocketTargets().back(), "/sync-wake");
    const Json answer = parseJson(answers[0]);
    std::vector<std::string> keys;
    for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
    // The order counts as well: the keys must come as sendLogin writes them.
    EXPECT_EQ(keys, (std::vector<std::string>{"namespace", "subspace", "signature", "roots"}));
    EXPECT_EQ(answer["namespace"].get<std::string>().substr(0, 4), "a1a1");
    EXPECT_EQ(answer["subspace"].get<std::string>().substr(0, 4), "b2b2");
    EXPECT_EQ(answer["roots"], Json::array({".graph"}));
    base::Bytes signature;
    ASSERT_TRUE(base::from_hex(answer["signature"].get<std::string>(), signature));
    const base::Bytes challenge = {0x0a, 0x0b};
    EXPECT_TRUE(
        crypto::ed25519_verify(pair.public_key(), wakeLoginMessage(challenge, address), signature));
    // Sending the login is not enough; this server has not answered with "ready".
    EXPECT_FALSE(wake->isReady());

    server.closeWebSockets();  // a lost connection counts one attempt
    ASSERT_TRUE(waitFor([&] { return wake->reconnectArmed(); }));
    EXPECT_EQ(wake->attempts(), 1);
    // Replaced before the clock moves, so the second connection gets the new greeting and no
    // challenge.
    server.setWebSocketHandlers(
        [](QWebSocket& socket, const std::string&) {
            socket.sendTextMessage(QStringLiteral(R"({"kind":"ready"})"));
            socket.sendTextMessage(QStringLiteral("not json"));
            socket.sendTextMessage(QStringLiteral(R"({"kind":"changed"})"));
        },
        nullptr);
    clock.advance(1000);
    // One call comes from "ready" and one from "changed". The broken text between them adds none
    // and must not end the connection.
    ASSERT_TRUE(waitFor([&] { return changes == 2; }));
    EXPECT_TRUE(wake->isReady());
    EXPECT_EQ(wake->attempts(), 0);
}

TEST_F(WakeSocketTest, WithoutTheRootsFlagTheLoginAsksForNoRoots) {
    tambrel::testing::FakeOnlineServer server;
    std::vector<std::string> answers;
    server.setWebSocketHandlers(
        [](QWebSocket& socket, const std::string&) {
            socket.sendTextMessage(QStringLiteral(R"({"kind":"challenge","challenge":"abc"})"));
            socket.sendTextMessage(QStringLiteral(R"({"kind":"challenge","challenge":""})"));
        },
        nullptr);
    server.setWebSocketTextHandler(
        [&](QWebSocket&, const QString& text) { answers.push_back(text.toStdString()); });
    auto wake = makeSocket();
    wake->configure(address, false, server.wsUrl("/wtp"));
    // The odd-length challenge gets no answer; the empty one is signed like any other.
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_FALSE(parseJson(answers[0]).contains("roots"));
}

TEST_F(WakeSocketTest, TheSameConfigurationKeepsTheConnectionAChangedOneReconnects) {
    tambrel::testing::FakeOnlineServer server;
    auto wake = makeSocket();
    wake->configure(address, false, server.wsUrl("/wtp"));
    ASSERT_TRUE(waitFor([&] { return server.openWebSockets() == 1; }));
    wake->configure(address, false, server.wsUrl("/wtp"));
    // This alone would also hold after a reconnect, because connectNow sets the socket at once.
    // The counts below add to it: one connection from the first call and one from the changed
    // flag, with the first closed.
    EXPECT_TRUE(wake->isConnected());
    wake->configure(address, true, server.wsUrl("/wtp"));
    ASSERT_TRUE(
        waitFor([&] { return server.connections() == 2 && server.closedWebSockets() == 1; }));
}

TEST_F(WakeSocketTest, FailedConnectsWaitLongerUpToThirtyTwoSeconds) {
    auto wake = makeSocket();
    wake->configure(address, false, "ws://127.0.0.1:" + std::to_string(closedPort()) + "/wtp");
    // The shift exponents run from 0 to 5; the second 32000 shows that the wait stops growing.
    for (int64_t wait : {1000, 2000, 4000, 8000, 16000, 32000, 32000}) {
        ASSERT_TRUE(waitFor([&] { return wake->reconnectArmed(); })) << wait;
        // One millisecond short must leave the timer armed. The last one fires it, and the next
        // failure is only seen once waitFor handles events again, so the timer reads as unarmed in
        // between.
        clock.advance(wait - 1);
        EXPECT_TRUE(wake->reconnectArmed()) << wait;
        clock.advance(1);
        EXPECT_FALSE(wake->reconnectArmed()) << wait;
    }
}

TEST_F(WakeSocketTest, APauseCancelsTheReconnectAndAResumeNeedsAConfiguration) {
    auto wake = makeSocket();
    wake->resume();
    EXPECT_FALSE(wake->isConnected());
    wake->configure(address, false, "ws://127.0.0.1:" + std::to_string(closedPort()) + "/wtp");
    ASSERT_TRUE(waitFor([&] { return wake->reconnectArmed(); }));
    wake->pause();
    EXPECT_FALSE(wake->reconnectArmed());
    // A minute is longer than the longest wait of 32 s, so a timer that survived the pause would
    // have fired.
    clock.advance(60'000);
    EXPECT_FALSE(wake->isConnected());
    wake->resume();
    // isConnected tells that a socket object exists, not that the connection stands: nothing
    // listens on this port.
    EXPECT_TRUE(wake->isConnected());
}

}  // namespace
}  // namespace tambrel::online
