/*
 * Receives the redirect that ends a browser sign-in on a local TCP port and hands its URL to a
 * waiting coroutine. The constructor binds the port and connects the socket handlers;
 * runLoopbackWebAuth opens the browser and awaits the redirect under a time limit. Handlers and
 * wait meet in a shared state that holds the server and the result. The redirect address contains
 * the bound port, so the listener has to exist before that address can be asked for.
 */
#include "companion_bot/loopback_web_auth.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include "core/async/shared_result.h"
#include "core/async/time_limit.h"
#include "core/clock.h"

namespace tambrel::companion_bot {
namespace {

// A request head larger than this is not a browser's redirect.
constexpr qsizetype kMaxHeadBytes = 16 * 1024;

// The browser tab the redirect landed in is of no further use: it closes itself at once, and
// says so for a browser that refuses a script the right to close it.
constexpr std::string_view kClosingPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Access Granted</title></head>"
    "<body><p>This page should automatically close.</p>"
    "<p>You may also close this page manually now.</p>"
    "<script>setTimeout(function () { window.close(); }, 1);</script></body></html>";

// The length counts the bytes of the body, so the empty 404 body is announced as 0. "Connection:
// close" matches the handler, which disconnects after its reply.
std::string answer(int status, std::string_view reason, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

}  // namespace

// The server belongs to this state alone, while the result can be held separately, so a suspended
// wait keeps the result without keeping the port open.
struct LoopbackRedirectListener::Shared {
    std::unique_ptr<QTcpServer> server = std::make_unique<QTcpServer>();
    std::shared_ptr<SharedResult<std::string>> result =
        std::make_shared<SharedResult<std::string>>();
};

LoopbackRedirectListener::LoopbackRedirectListener(std::string path)
    : m_shared(std::make_shared<Shared>()), m_path(std::move(path)) {
    if (!m_shared->server->listen(QHostAddress::LocalHost, 0)) {
        throw SocketError("no loopback port for the sign-in answer: " +
                          m_shared->server->errorString().toStdString());
    }
    m_port = m_shared->server->serverPort();
    // The handlers hold the state weakly: the state owns the server and the server's connection
    // owns the lambda, so a strong pointer here would form a cycle that is never freed.
    std::weak_ptr<Shared> weak = m_shared;
    const std::string base = callbackBase();
    const std::string wanted = m_path;
    QTcpServer* server = m_shared->server.get();
    QObject::connect(server, &QTcpServer::newConnection, server, [weak, base, wanted, server] {
        // One signal may stand for several queued connections, so the queue is drained.
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // A request may arrive in pieces; this buffer belongs to one connection and grows
            // until the blank line that ends the head.
            auto head = std::make_shared<QByteArray>();
            QObject::connect(
                socket, &QTcpSocket::readyRead, socket, [weak, base, wanted, socket, head] {
                    *head += socket->readAll();
                    if (head->size() > kMaxHeadBytes) {
                        socket->abort();
                        return;
                    }
                    if (!head->contains("\r\n\r\n")) return;
                    // "GET /callback?code=abc HTTP/1.1" splits into three parts; the target is
                    // "/callback?code=abc" and the path compared below is "/callback". Without a
                    // '?' the whole target is the path.
                    const QList<QByteArray> parts = head->left(head->indexOf("\r\n")).split(' ');
                    const std::string target = parts.size() >= 2 ? parts[1].toStdString() : "";
                    const std::string requestPath = target.substr(0, target.find('?'));
                    auto shared = weak.lock();
                    const bool ours =
                        parts.size() >= 2 && parts[0] == "GET" && requestPath == wanted;
                    const std::string reply =
                        ours ? answer(200, "OK", kClosingPage) : answer(404, "Not Found", "");
                    socket->write(reply.data(), static_cast<qint64>(reply.size()));
                    socket->disconnectFromHost();
                    // The strong pointer keeps the server alive until it is closed, even if
                    // settling the result lets the listener go.
                    if (ours && shared) {
                        shared->result->resolve(base + target);
                        shared->server->close();
                    }
                });
        }
    });
}

LoopbackRedirectListener::~LoopbackRedirectListener() { close(); }

// The port is stored at construction, so the address stays the same after the server closed.
std::string LoopbackRedirectListener::callbackBase() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string LoopbackRedirectListener::redirectUri() const { return callbackBase() + m_path; }

bool LoopbackRedirectListener::listening() const { return m_shared->server->isListening(); }

QCoro::Task<std::string> LoopbackRedirectListener::waitForRedirect() {
    // The result outlives the listener: a wait that ends after it closed still resumes.
    std::shared_ptr<SharedResult<std::string>> result = m_shared->result;
    // Nothing after this point touches the listener, which may be gone when the coroutine resumes.
    std::string url = co_await *result;
    co_return url;
}

void LoopbackRedirectListener::cancel() {
    m_shared->result->fail(
        std::make_exception_ptr(WebAuthError("CANCELED", "the sign-in was cancelled")));
    m_shared->server->close();
}

void LoopbackRedirectListener::close() { cancel(); }

// The listener and the clock are held by reference and must outlive the returned task.
QCoro::Task<std::string> runLoopbackWebAuth(std::string authorizeUrl,
                                            LoopbackRedirectListener& listener,
                                            BrowserOpener openBrowser, Clock& clock,
                                            int64_t limitMs) {
    // An empty opener counts as a browser that could not be opened.
    if (!openBrowser || !openBrowser(authorizeUrl)) {
        listener.close();
        throw WebAuthError("BROWSER", "the system browser could not be opened");
    }
    // Nothing can arrive before this frame yields, so the wait starts after the browser opened.
    auto waiting = listener.waitForRedirect();
    // Only the time limit is handled here; a "CANCELED" from the listener passes through to the
    // caller.
    try {
        auto limited = withTimeLimit<std::string>(clock, limitMs, std::move(waiting), "sign-in");
        std::string url = co_await std::move(limited);
        co_return url;
    } catch (const TimeoutError&) {
        listener.close();
    }
    // Whole seconds: a limit of 120000 ms reads "120 s".
    throw WebAuthError("TIMEOUT", "the sign-in page did not answer within " +
                                      std::to_string(limitMs / 1000) + " s");
}

}  // namespace tambrel::companion_bot
