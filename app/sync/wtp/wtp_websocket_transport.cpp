#include "sync/wtp_websocket_transport.h"

#include <QtWebSockets/QWebSocket>

namespace tambrel::sync {

WtpWebSocketTransport::WtpWebSocketTransport(QWebSocket& channel, QObject* parent)
    : QObject(parent) {
    // Text frames are not connected at all: nothing of them reaches the session.
    connect(&channel, &QWebSocket::binaryMessageReceived, this, &WtpWebSocketTransport::incoming);
}

}  // namespace tambrel::sync
