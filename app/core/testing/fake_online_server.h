#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tambrel::testing {

struct FakeTlsIdentity;

// One HTTP request as the fake received it.
struct FakeHttpRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray body;
};

// One HTTP answer of the fake. With `dropConnection` the fake closes the connection without
// answering (a connection failure as the client sees it); with `neverAnswer` it keeps the
// connection open and silent.
struct FakeHttpAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray body;
    bool dropConnection = false;
    bool neverAnswer = false;
    // Written as they are in place of an answer made of the fields above.
    std::optional<QByteArray> raw = std::nullopt;
    // The connection stays open for the next request instead of closing after the answer.
    bool keepOpen = false;
};

// A loopback stand-in for the online sync server: one port on 127.0.0.1 that answers HTTP
// requests and WebSocket upgrades the way a test scripts it. HTTP requests get the queued
// answers first, in order, then what the handler gives (404 without one); every request is
// recorded. A GET with "Upgrade: websocket" becomes a WebSocket whose binary messages go to the
// WebSocket handler; the open handler runs when one connects. Every HTTP answer closes its
// connection unless the answer says to keep it open.
//
// Nothing here knows a protocol: the tests build the bytes. UI thread; the test's event loop
// serves it.
class FakeOnlineServer : public QObject {
    Q_OBJECT
public:
    using HttpHandler = std::function<FakeHttpAnswer(const FakeHttpRequest&)>;
    using WebSocketOpened = std::function<void(QWebSocket& socket, const std::string& target)>;
    using WebSocketMessage = std::function<void(QWebSocket& socket, const QByteArray& message)>;
    using WebSocketText = std::function<void(QWebSocket& socket, const QString& message)>;

    FakeOnlineServer();
    // TLS mode: every connection is TLS with the identity's certificate (HTTPS and WSS), so
    // clients that trust its authority reach it as "https://127.0.0.1:<port>".
    explicit FakeOnlineServer(const FakeTlsIdentity& tls);
    ~FakeOnlineServer() override;

    [[nodiscard]] uint16_t port() const;
    // "127.0.0.1:<port>".
    [[nodiscard]] std::string hostAndPort() const;
    // "http://127.0.0.1:<port>" + path, and the same with "ws".
    [[nodiscard]] std::string httpUrl(const std::string& path) const;
    [[nodiscard]] std::string wsUrl(const std::string& path) const;

    void queueHttpAnswer(FakeHttpAnswer answer) { m_queued.push_back(std::move(answer)); }
    void setHttpHandler(HttpHandler handler) { m_handler = std::move(handler); }
    void setWebSocketHandlers(WebSocketOpened opened, WebSocketMessage message);
    // Text messages of the WebSockets go here.
    void setWebSocketTextHandler(WebSocketText text) { m_text = std::move(text); }
    // Closes every open WebSocket from the server's side.
    void closeWebSockets();

    [[nodiscard]] const std::vector<FakeHttpRequest>& httpRequests() const { return m_requests; }
    [[nodiscard]] const std::vector<std::string>& webSocketTargets() const {
        return m_webSocketTargets;
    }
    [[nodiscard]] size_t openWebSockets() const { return m_sockets.size(); }
    // WebSockets the client side has closed.
    [[nodiscard]] size_t closedWebSockets() const { return m_closedSockets; }
    // TCP connections accepted so far (WebSocket upgrades included).
    [[nodiscard]] size_t connections() const { return m_connections; }

private:
    void onConnection(QTcpSocket* socket);
    void onReadable(QTcpSocket* socket);
    // True when the connection stays open for another request.
    bool answer(QTcpSocket* socket, const FakeHttpRequest& request);
    void onWebSocket();

    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<QWebSocketServer> m_webSockets;
    std::deque<FakeHttpAnswer> m_queued;
    HttpHandler m_handler;
    WebSocketOpened m_opened;
    WebSocketMessage m_message;
    WebSocketText m_text;
    std::vector<FakeHttpRequest> m_requests;
    std::vector<std::string> m_webSocketTargets;
    std::vector<std::unique_ptr<QWebSocket>> m_sockets;
    size_t m_connections = 0;
    size_t m_closedSockets = 0;
};

}  // namespace tambrel::testing
