#include "sync/wtp_websocket_transport.h"

#include <gtest/gtest.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>
#include <memory>
#include <vector>

namespace tambrel::sync {
namespace {

// Runs the event loop until `done` holds or five seconds pass.
template <typename Done>
bool spinUntil(Done done) {
    QEventLoop loop;
    QTimer tick;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    tick.start(5);
    if (!done()) loop.exec();
    return done();
}

// A server on the loopback interface sends text and binary frames mixed: the
// transport of the client passes on the binary ones only, whole and in order,
// empty ones and zero bytes included.
TEST(WtpWebSocketTransport, PassesBinaryMessagesOnAndDropsText) {
    QWebSocketServer server("wtp-test", QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    std::unique_ptr<QWebSocket> peer;
    QObject::connect(&server, &QWebSocketServer::newConnection,
                     [&] { peer.reset(server.nextPendingConnection()); });

    QWebSocket channel;
    WtpWebSocketTransport transport(channel);
    std::vector<QByteArray> got;
    QObject::connect(&transport, &WtpWebSocketTransport::incoming,
                     [&](const QByteArray& bytes) { got.push_back(bytes); });
    channel.open(QUrl(QString("ws://127.0.0.1:%1/").arg(server.serverPort())));
    ASSERT_TRUE(spinUntil(
        [&] { return peer != nullptr && channel.state() == QAbstractSocket::ConnectedState; }));

    const QByteArray zeros("\x00\xff\x00", 3);
    peer->sendTextMessage("hello");
    peer->sendBinaryMessage("ab");
    peer->sendTextMessage("");
    peer->sendBinaryMessage(zeros);
    peer->sendBinaryMessage(QByteArray());
    peer->sendTextMessage("after");
    peer->sendBinaryMessage("end");

    // Frames arrive in order, so once "end" is here every earlier frame has been
    // handled.
    ASSERT_TRUE(spinUntil([&] { return !got.empty() && got.back() == QByteArray("end"); }));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], QByteArray("ab"));
    EXPECT_EQ(got[1], zeros);
    EXPECT_TRUE(got[2].isEmpty());
    EXPECT_EQ(got[3], QByteArray("end"));
    channel.close();
}

}  // namespace
}  // namespace tambrel::sync
