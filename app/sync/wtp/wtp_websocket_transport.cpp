#include "sync/wtp/wtp_websocket_transport.h"

#include <QtCore/QUrl>
#include <QtWebSockets/QWebSocket>

#include "core/async/shared_result.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_failure_class.h"
#include "sync/wtp/wtp_url.h"

namespace tambrel::sync::wtp {

void DeleteLaterSocket::operator()(QWebSocket* socket) const {
    if (socket) socket->deleteLater();
}

namespace {

std::exception_ptr socketFailure(QAbstractSocket::SocketError error, const std::string& what) {
    try {
        // The socket's own error string repeats the URL; only the code goes out.
        throwFailure(classifySocketError(error), what,
                     "socket error " + std::to_string(static_cast<int>(error)));
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace

WtpWebSocketTransport::WtpWebSocketTransport(std::unique_ptr<QWebSocket, DeleteLaterSocket> socket)
    : m_socket(std::move(socket)) {
    QWebSocket* raw = m_socket.get();
    // Text frames are not connected at all: nothing of them reaches the session.
    connect(raw, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        // Copied as bytes, not converted char by char: a reply may carry megabytes.
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        m_incoming.add(base::Bytes(data, data + bytes.size()));
    });
    connect(raw, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                if (m_closed) return;
                m_incoming.fail(socketFailure(
                    error,
                    "WebSocket " + redactWtpUrl(m_socket->requestUrl().toString().toStdString())));
            });
    connect(raw, &QWebSocket::disconnected, this, [this] { m_incoming.end(); });
}

WtpWebSocketTransport::~WtpWebSocketTransport() {
    // The socket goes with deleteLater; nothing of it may reach this object any more.
    if (m_socket) QObject::disconnect(m_socket.get(), nullptr, this, nullptr);
}

QCoro::Task<void> WtpWebSocketTransport::send(base::Bytes message) {
    if (m_closed || m_socket->state() != QAbstractSocket::ConnectedState) {
        throw WtpConnectionFailure("WebSocket is not open");
    }
    m_socket->sendBinaryMessage(QByteArray(reinterpret_cast<const char*>(message.data()),
                                           static_cast<qsizetype>(message.size())));
    // The frame leaves now instead of on the loop's next turn.
    m_socket->flush();
    co_return;
}

QCoro::Task<void> WtpWebSocketTransport::close() {
    if (m_closed) co_return;
    m_closed = true;
    m_socket->close();
    m_incoming.end();
}

QCoro::Task<std::shared_ptr<WtpWebSocketTransport>> openWtpWebSocketTransport(
    std::string endpoint) {
    const std::string what = "WebSocket " + redactWtpUrl(endpoint);
    std::unique_ptr<QWebSocket, DeleteLaterSocket> socket(new QWebSocket());
    QWebSocket* raw = socket.get();
    // The same bound as an HTTP answer: a peer never makes us hold a larger message.
    raw->setMaxAllowedIncomingMessageSize(kMaxWtpWebSocketMessageBytes);
    raw->setMaxAllowedIncomingFrameSize(kMaxWtpWebSocketMessageBytes);
    // The transport exists before the socket opens: a server sends its setup at once, and it
    // must be kept even when it arrives before this coroutine resumes.
    auto transport = std::make_shared<WtpWebSocketTransport>(std::move(socket));
    auto ready = std::make_shared<SharedResult<bool>>();
    QObject::connect(raw, &QWebSocket::connected, raw, [ready] { ready->resolve(true); });
    QObject::connect(raw, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), raw,
                     [ready, what](QAbstractSocket::SocketError error) {
                         ready->fail(socketFailure(error, what));
                     });
    QObject::connect(raw, &QWebSocket::disconnected, raw, [ready, what] {
        ready->fail(std::make_exception_ptr(WtpConnectionFailure(what + ": closed while opening")));
    });
    raw->open(QUrl(QString::fromStdString(endpoint)));
    (void)co_await *ready;
    QObject::disconnect(raw, nullptr, raw, nullptr);
    co_return transport;
}

}  // namespace tambrel::sync::wtp
