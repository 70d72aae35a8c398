/*
 * Serves scripted HTTP answers and WebSocket upgrades from one loopback listener. Bytes of an
 * accepted socket are only peeked at until a whole request has arrived. An upgrade is then passed
 * on unread to the WebSocket server, while any other request is consumed, recorded and answered
 * from the queue, the handler or a plain 404. The answer decides whether the connection goes on to
 * a further request. All of it runs from socket signals, so nothing is served until the event loop
 * turns.
 */
#include "core/testing/fake_online_server.h"

#include "core/testing/fake_tls.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>
#include <algorithm>
#include <cctype>

namespace tambrel::testing {

namespace {

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// `name` must already be lower case, since only the received key is lowered. The first match wins,
// and an absent header looks the same as an empty one.
std::string headerOf(const FakeHttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (lowerCase(key) == name) return value;
    }
    return {};
}

}  // namespace

FakeOnlineServer::FakeOnlineServer()
    : m_server(std::make_unique<QTcpServer>()),
      m_webSockets(std::make_unique<QWebSocketServer>(QStringLiteral("fake-online"),
                                                      QWebSocketServer::NonSecureMode)) {
    // Port 0 lets the system pick a free port, so several fakes can run side by side; port() tells
    // which one it was.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) onConnection(socket);
    });
    connect(m_webSockets.get(), &QWebSocketServer::newConnection, this,
            &FakeOnlineServer::onWebSocket);
}

// The WebSocket server stays in non-secure mode here too, because the QSslServer has already ended
// TLS before a socket reaches it.
FakeOnlineServer::FakeOnlineServer(const FakeTlsIdentity& tls)
    : m_webSockets(std::make_unique<QWebSocketServer>(QStringLiteral("fake-online"),
                                                      QWebSocketServer::NonSecureMode)) {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls.serverConfiguration());
    server->setHandshakeTimeout(5000);
    server->listen(QHostAddress::LocalHost, 0);
    // Connections are handed over once their handshake is done; the requests arrive decrypted
    // and the WebSocket server reads and writes through the TLS socket.
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) onConnection(socket);
    });
    // The lambda above reads m_server, which is null until this move. That works because it runs
    // from the event loop, after the constructor has finished.
    m_server = std::move(server);
    connect(m_webSockets.get(), &QWebSocketServer::newConnection, this,
            &FakeOnlineServer::onWebSocket);
}

FakeOnlineServer::~FakeOnlineServer() {
    // Done in the destructor body, so that a disconnected signal raised by the abort still finds
    // the counter its handler increments.
    for (auto& socket : m_sockets) socket->abort();
}

uint16_t FakeOnlineServer::port() const { return m_server->serverPort(); }

std::string FakeOnlineServer::hostAndPort() const {
    return "127.0.0.1:" + std::to_string(port());
}

std::string FakeOnlineServer::httpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::string FakeOnlineServer::wsUrl(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(port()) + path;
}

void FakeOnlineServer::setWebSocketHandlers(WebSocketOpened opened, WebSocketMessage message) {
    m_opened = std::move(opened);
    m_message = std::move(message);
}

void FakeOnlineServer::closeWebSockets() {
    for (auto& socket : m_sockets) socket->close();
}

void FakeOnlineServer::onConnection(QTcpSocket* socket) {
    // Counted on accept, before any byte arrives, so a connection that never sends a request
    // counts as well.
    ++m_connections;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void FakeOnlineServer::onReadable(QTcpSocket* socket) {
    // Peek, not read: a WebSocket upgrade must reach the WebSocket server untouched.
    const QByteArray available = socket->peek(socket->bytesAvailable());
    const auto headEnd = available.indexOf("\r\n\r\n");
    // Nothing has been consumed yet, so the next readyRead peeks at the same bytes again, plus the
    // new ones.
    if (headEnd < 0) return;
    const std::string head = available.left(headEnd).toStdString();

    FakeHttpRequest request;
    size_t lineStart = 0;
    bool first = true;
    while (lineStart < head.size()) {
        auto lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos) lineEnd = head.size();
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        // The request line is split at its first two spaces: "GET /v2/x HTTP/1.1" has them at 3
        // and 9, which gives the method "GET" and the five characters "/v2/x" as the target.
        if (first) {
            first = false;
            const auto a = line.find(' ');
            const auto b = line.find(' ', a + 1);
            request.method = line.substr(0, a);
            request.target = line.substr(a + 1, b - a - 1);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }

    if (request.method == "GET" && lowerCase(headerOf(request, "upgrade")) == "websocket") {
        // Both handlers must come off before the handover: the first would go on parsing WebSocket
        // frames as HTTP, the second would delete a socket that the WebSocket side now uses.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
        // Stored before the handover, because onWebSocket() takes the last target as that of the
        // new connection.
        m_webSocketTargets.push_back(request.target);
        m_webSockets->handleConnection(socket);
        return;
    }
    const std::string lengthText = headerOf(request, "content-length");
    const qsizetype length = lengthText.empty() ? 0 : std::stoll(lengthText);
    // Waits for the whole body before reading anything: with the blank line found at 60 and a
    // length of 10, 74 bytes must be there. Without a Content-Length the body counts as empty.
    if (available.size() < headEnd + 4 + length) return;
    (void)socket->read(headEnd + 4);
    request.body = socket->read(length);
    // Recorded before answering, so a handler that looks at httpRequests() finds the current
    // request in it.
    m_requests.push_back(request);
    if (!answer(socket, request)) {
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        return;
    }
    // A kept-open connection may already hold the next request.
    if (socket->bytesAvailable() > 0) onReadable(socket);
}

bool FakeOnlineServer::answer(QTcpSocket* socket, const FakeHttpRequest& request) {
    FakeHttpAnswer reply;
    if (!m_queued.empty()) {
        reply = std::move(m_queued.front());
        m_queued.pop_front();
    } else if (m_handler) {
        reply = m_handler(request);
    } else {
        reply.status = 404;
    }
    if (reply.neverAnswer) return false;
    if (reply.dropConnection) {
        socket->abort();
        // Deferred deletion is needed here, since onReadable() still uses the socket after getting
        // false.
        socket->deleteLater();
        return false;
    }
    if (reply.raw) {
        socket->write(*reply.raw);
        if (reply.keepOpen) return true;
        socket->disconnectFromHost();
        return false;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\n";
    // Taken from the real body size, so a client on a kept-open connection can tell where this
    // answer ends.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!reply.keepOpen) out += "Connection: close\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    socket->write(out.data(), static_cast<qint64>(out.size()));
    socket->write(reply.body);
    if (reply.keepOpen) return true;
    // Unlike abort(), this sends the bytes still waiting to be written before it closes.
    socket->disconnectFromHost();
    return false;
}

void FakeOnlineServer::onWebSocket() {
    while (QWebSocket* raw = m_webSockets->nextPendingConnection()) {
        // The unique_ptr owns the socket until the fake is destroyed, which keeps the `raw`
        // pointers captured below valid.
        m_sockets.emplace_back(raw);
        connect(raw, &QWebSocket::disconnected, this, [this] { ++m_closedSockets; });
        connect(raw, &QWebSocket::binaryMessageReceived, this, [this, raw](const QByteArray& m) {
            if (m_message) m_message(*raw, m);
        });
        connect(raw, &QWebSocket::textMessageReceived, this, [this, raw](const QString& m) {
            if (m_text) m_text(*raw, m);
        });
        // Called after the message signals are connected, so a reply to whatever the open handler
        // sends is not missed.
        if (m_opened) {
            const std::string target =
                m_webSocketTargets.empty() ? std::string() : m_webSocketTargets.back();
            m_opened(*raw, target);
        }
    }
}

}  // namespace tambrel::testing
