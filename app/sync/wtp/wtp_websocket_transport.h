#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <memory>
#include <string>

#include "sync/wtp/wtp_transport.h"

class QWebSocket;

namespace tambrel {
class Clock;
}

namespace tambrel::sync::wtp {

// The largest message a server may send over the WebSocket; a larger one closes the channel.
inline constexpr qint64 kMaxWtpWebSocketMessageBytes = 2 * 1024 * 1024;

struct DeleteLaterSocket {
    void operator()(QWebSocket* socket) const;
};

// WTP over a WebSocket: one binary message per WTP message. Every binary message of the channel
// goes on through the incoming stream, in arrival order; text messages are dropped (the
// protocol speaks only bytes). The channel's error ends the stream with that error, its close
// with a plain end.
//
// Owns the socket. Kept in a shared pointer like every transport. UI thread only.
class WtpWebSocketTransport final : public QObject, public WtpTransport {
    Q_OBJECT
public:
    // Requires: the socket is connected (or connecting, for tests that drive it).
    explicit WtpWebSocketTransport(std::unique_ptr<QWebSocket, DeleteLaterSocket> socket);
    ~WtpWebSocketTransport() override;

    [[nodiscard]] Kind kind() const override { return Kind::WebSocket; }
    [[nodiscard]] WtpIncomingStream& incoming() override { return m_incoming; }
    [[nodiscard]] QCoro::Task<void> send(base::Bytes message) override;
    [[nodiscard]] QCoro::Task<void> close() override;

    [[nodiscard]] QWebSocket& socket() { return *m_socket; }

private:
    std::unique_ptr<QWebSocket, DeleteLaterSocket> m_socket;
    WtpIncomingStream m_incoming;
    bool m_closed = false;
};

// Connects a WebSocket to the endpoint URL as given (ws or wss) and waits until it is ready.
// Failures are TimeoutError or WtpConnectionFailure (see classifySocketError) or IoError, their
// texts with the URL redacted. Does not bound its own wait: the session opener does.
[[nodiscard]] QCoro::Task<std::shared_ptr<WtpWebSocketTransport>> openWtpWebSocketTransport(
    std::string endpoint);

}  // namespace tambrel::sync::wtp
