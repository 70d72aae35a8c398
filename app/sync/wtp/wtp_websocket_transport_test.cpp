#include "sync/wtp/wtp_websocket_transport.h"

#include <gtest/gtest.h>

#include <QtNetwork/QHostAddress>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>
#include <memory>
#include <vector>

#include "sync/wtp/wtp_errors.h"
#include "testing/run_task.h"

namespace tambrel::sync::wtp {
namespace {

using tambrel::testing::runTask;

struct Recorder : WtpTransportListener {
    std::vector<QByteArray> got;
    int errors = 0;
    int ends = 0;
    void onTransportMessage(base::Bytes message) override {
        got.emplace_back(reinterpret_cast<const char*>(message.data()),
                         static_cast<qsizetype>(message.size()));
    }
    void onTransportError(std::exception_ptr) override { ++errors; }
    void onTransportDone() override { ++ends; }
};

// Runs the event loop until `done` holds or five seconds pass.
template <typename Done>
bool spinUntil(Done done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

class WtpWebSocketTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QWebSocketServer::newConnection,
                         [this] { m_peer.reset(m_server.nextPendingConnection()); });
    }
    std::string url() const {
        return "ws://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/wtp?token=s3cret";
    }

    QWebSocketServer m_server{"wtp-test", QWebSocketServer::NonSecureMode};
    std::unique_ptr<QWebSocket> m_peer;
};

// A server on the loopback interface sends text and binary frames mixed: the transport passes on
// the binary ones only, whole and in order, empty ones and zero bytes included.
TEST_F(WtpWebSocketTransportTest, PassesBinaryMessagesOnAndDropsText) {
    auto transport = runTask(openWtpWebSocketTransport(url()));
    Recorder recorder;
    transport->incoming().listen(&recorder);
    ASSERT_TRUE(spinUntil([&] { return m_peer != nullptr; }));

    const QByteArray zeros("\x00\xff\x00", 3);
    m_peer->sendTextMessage("hello");
    m_peer->sendBinaryMessage("ab");
    m_peer->sendTextMessage("");
    m_peer->sendBinaryMessage(zeros);
    m_peer->sendBinaryMessage(QByteArray());
    m_peer->sendTextMessage("after");
    m_peer->sendBinaryMessage("end");

    // Frames arrive in order, so once "end" is here every earlier frame has been handled.
    ASSERT_TRUE(spinUntil(
        [&] { return !recorder.got.empty() && recorder.got.back() == QByteArray("end"); }));
    ASSERT_EQ(recorder.got.size(), 4u);
    EXPECT_EQ(recorder.got[0], QByteArray("ab"));
    EXPECT_EQ(recorder.got[1], zeros);
    EXPECT_TRUE(recorder.got[2].isEmpty());
    EXPECT_EQ(recorder.got[3], QByteArray("end"));
    runTask(transport->close());
    transport->incoming().cancel();
}

// What is sent arrives as one binary message; the peer's close ends the stream plainly.
TEST_F(WtpWebSocketTransportTest, SendsBinaryMessagesAndEndsWhenThePeerCloses) {
    auto transport = runTask(openWtpWebSocketTransport(url()));
    Recorder recorder;
    transport->incoming().listen(&recorder);
    ASSERT_TRUE(spinUntil([&] { return m_peer != nullptr; }));
    std::vector<QByteArray> atPeer;
    QObject::connect(m_peer.get(), &QWebSocket::binaryMessageReceived,
                     [&](const QByteArray& m) { atPeer.push_back(m); });
    runTask(transport->send(base::Bytes{16, 0, 1}));
    ASSERT_TRUE(spinUntil([&] { return !atPeer.empty(); }));
    EXPECT_EQ(atPeer[0], QByteArray("\x10\x00\x01", 3));

    m_peer->close();
    ASSERT_TRUE(spinUntil([&] { return recorder.ends + recorder.errors > 0; }));
    EXPECT_EQ(recorder.ends, 1);
    EXPECT_THROW(runTask(transport->send(base::Bytes{16})), WtpConnectionFailure);
    transport->incoming().cancel();
}

// A message over the bound ends the channel instead of being held.
TEST_F(WtpWebSocketTransportTest, AnOversizedMessageEndsTheStream) {
    auto transport = runTask(openWtpWebSocketTransport(url()));
    Recorder recorder;
    transport->incoming().listen(&recorder);
    ASSERT_TRUE(spinUntil([&] { return m_peer != nullptr; }));
    m_peer->sendBinaryMessage(QByteArray(kMaxWtpWebSocketMessageBytes, 'x'));
    m_peer->sendBinaryMessage(QByteArray(kMaxWtpWebSocketMessageBytes + 1, 'y'));
    ASSERT_TRUE(spinUntil([&] { return recorder.ends + recorder.errors > 0; }));
    ASSERT_EQ(recorder.got.size(), 1u);
    EXPECT_EQ(recorder.got[0].size(), kMaxWtpWebSocketMessageBytes);
    transport->incoming().cancel();
}

// Nobody listens on the port: a connection failure whose text keeps the token out.
TEST_F(WtpWebSocketTransportTest, ARefusedConnectionIsAConnectionFailureWithoutTheToken) {
    const std::string refused = "ws://127.0.0.1:1/wtp?token=s3cret";
    try {
        (void)runTask(openWtpWebSocketTransport(refused));
        FAIL() << "opened";
    } catch (const WtpConnectionFailure& e) {
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tambrel::sync::wtp
