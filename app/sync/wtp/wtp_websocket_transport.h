#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>

class QWebSocket;

namespace tambrel::sync {

// The byte side of a WTP session over a WebSocket: made once from the channel,
// it passes every binary message of the channel on through `incoming`, in
// arrival order, and drops every text message (the protocol speaks only bytes).
//
// The channel is the caller's and must outlive the transport; the transport
// does not take it over. UI thread only, like the channel.
class WtpWebSocketTransport : public QObject {
    Q_OBJECT
public:
    explicit WtpWebSocketTransport(QWebSocket& channel, QObject* parent = nullptr);

signals:
    // One binary message of the channel.
    void incoming(const QByteArray& bytes);
};

}  // namespace tambrel::sync
