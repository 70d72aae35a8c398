#include "sync/wtp/wtp_socket_http_client.h"

#include <QtCore/QUrl>
#include <QtNetwork/QTcpSocket>
#include <algorithm>
#include <cctype>
#include <coroutine>
#include <utility>

#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/errors.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_failure_class.h"
#include "sync/wtp/wtp_url.h"

namespace tambrel::sync::wtp {

namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;

struct DeleteLaterSocket {
    void operator()(QTcpSocket* socket) const {
        if (socket) socket->deleteLater();
    }
};

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

[[noreturn]] void tooLarge() {
    throw WtpHttpTransportException("HTTP WTP response exceeded the 2 MiB safety limit");
}

// The answer's head once it is complete: status, headers, how its body ends.
struct Head {
    int status = 0;
    std::map<std::string, std::string> headers;
    qsizetype bodyStart = 0;
    bool chunked = false;
    std::optional<int64_t> contentLength;
    bool keepAlive = true;
};

std::optional<int64_t> parseLength(const std::string& text) {
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    return std::stoll(text);
}

// Throws IoError for a head that is not HTTP/1.x.
std::optional<Head> parseHead(const QByteArray& buffer, const std::string& what) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > kMaxHeadBytes) throw IoError(what + ": answer head too large");
        return std::nullopt;
    }
    if (end > kMaxHeadBytes) throw IoError(what + ": answer head too large");
    const std::string text = buffer.left(end).toStdString();
    Head head;
    head.bodyStart = end + 4;
    size_t pos = 0;
    bool first = true;
    while (pos <= text.size()) {
        size_t lineEnd = text.find("\r\n", pos);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const std::string line = text.substr(pos, lineEnd - pos);
        pos = lineEnd + 2;
        if (first) {
            first = false;
            // "HTTP/1.1 200 OK"
            if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12 || line[8] != ' ') {
                throw IoError(what + ": not an HTTP/1.x answer");
            }
            const std::string code = line.substr(9, 3);
            const auto status = parseLength(code);
            if (!status || code.size() != 3) throw IoError(what + ": not an HTTP/1.x answer");
            head.status = static_cast<int>(*status);
            head.keepAlive = line[7] == '1';
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        head.headers[lowerCase(trimmed(line.substr(0, colon)))] = trimmed(line.substr(colon + 1));
    }
    if (auto it = head.headers.find("connection"); it != head.headers.end()) {
        const std::string value = lowerCase(it->second);
        if (value == "close") head.keepAlive = false;
        if (value == "keep-alive") head.keepAlive = true;
    }
    if (auto it = head.headers.find("transfer-encoding"); it != head.headers.end()) {
        head.chunked = lowerCase(it->second).find("chunked") != std::string::npos;
    }
    if (!head.chunked) {
        if (auto it = head.headers.find("content-length"); it != head.headers.end()) {
            head.contentLength = parseLength(it->second);
            if (!head.contentLength) throw IoError(what + ": bad content length");
            if (*head.contentLength > kMaxWtpHttpAnswerBytes) tooLarge();
        }
    }
    // 1xx, 204 and 304 answers have no body.
    if (head.status < 200 || head.status == 204 || head.status == 304) head.contentLength = 0;
    return head;
}

// The body of a chunked answer once its last chunk has arrived; none while more is needed.
std::optional<base::Bytes> parseChunks(const QByteArray& buffer, qsizetype start,
                                       const std::string& what) {
    base::Bytes body;
    qsizetype pos = start;
    while (true) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0) return std::nullopt;
        std::string sizeText = buffer.mid(pos, lineEnd - pos).toStdString();
        if (const auto semicolon = sizeText.find(';'); semicolon != std::string::npos) {
            sizeText.resize(semicolon);
        }
        sizeText = trimmed(sizeText);
        if (sizeText.empty() || sizeText.size() > 8 ||
            !std::all_of(sizeText.begin(), sizeText.end(),
                         [](unsigned char c) { return std::isxdigit(c); })) {
            throw IoError(what + ": bad chunk");
        }
        const int64_t size = std::stoll(sizeText, nullptr, 16);
        if (static_cast<int64_t>(body.size()) + size > kMaxWtpHttpAnswerBytes) tooLarge();
        const qsizetype dataStart = lineEnd + 2;
        if (size == 0) {
            // Trailers, if any, end with an empty line.
            if (buffer.indexOf("\r\n", dataStart) < 0) return std::nullopt;
            return body;
        }
        if (buffer.size() < dataStart + size + 2) return std::nullopt;
        body.insert(body.end(), buffer.begin() + dataStart, buffer.begin() + dataStart + size);
        pos = dataStart + size + 2;
    }
}

}  // namespace

struct SocketWtpHttpClient::Connection {
    std::unique_ptr<QTcpSocket, DeleteLaterSocket> socket{new QTcpSocket()};
    std::string host;
    uint16_t port = 0;
    QByteArray buffer;
    bool connected = false;
    bool ended = false;
    std::optional<QAbstractSocket::SocketError> error;
    bool timedOut = false;
    std::shared_ptr<SharedResult<bool>> wake;
    // The POST waiting for its answer's bytes, resumed by readAnswerBytes() itself.
    std::coroutine_handle<> reader;

    // The socket goes with deleteLater; nothing it still emits may reach this object.
    ~Connection() {
        if (socket) QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
    }

    // Connection events, timeouts and failures resume the POST from the event loop.
    void notify() {
        if (const auto h = std::exchange(reader, {})) {
            QMetaObject::invokeMethod(
                socket.get(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
        if (auto w = std::move(wake)) w->resolve(true);
    }
    QCoro::Task<void> waitForProgress() {
        wake = std::make_shared<SharedResult<bool>>();
        auto w = wake;
        (void)co_await *w;
    }

    // Answer bytes resume the POST at once, inside the socket's readyRead: a round trip on the
    // loopback is short enough that a further turn of the event loop was a good part of it. The
    // socket is only deleted later, so a POST that closes it from there is safe.
    void readAnswerBytes() {
        buffer.append(socket->readAll());
        if (const auto h = std::exchange(reader, {})) {
            h.resume();
            return;
        }
        notify();
    }
    struct AnswerBytes {
        Connection* c;
        [[nodiscard]] bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { c->reader = h; }
        void await_resume() const noexcept {}
    };
    // Waits for more answer bytes, a failure, a close or the time limit.
    AnswerBytes waitForAnswer() { return AnswerBytes{this}; }
};

SocketWtpHttpClient::SocketWtpHttpClient(Clock& clock) : m_clock(clock) {}

SocketWtpHttpClient::~SocketWtpHttpClient() { close(); }

void SocketWtpHttpClient::close() {
    m_closed = true;
    for (auto& c : m_idle) c->socket->abort();
    m_idle.clear();
    const auto busy = m_busy;
    for (auto& c : busy) c->socket->abort();
}

QCoro::Task<HttpReply> SocketWtpHttpClient::post(std::string url, base::Bytes body,
                                                 int64_t timeLimitMs) {
    // A transport posts to one URL again and again: it is parsed and redacted once.
    if (!m_target || m_target->url != url) {
        Target t;
        t.url = url;
        t.what = "POST " + redactWtpUrl(url);
        const QUrl parsed(QString::fromStdString(url));
        t.valid = parsed.isValid() && parsed.scheme() == QLatin1String("http") &&
                  !parsed.host().isEmpty();
        t.host = parsed.host().toStdString();
        t.port = static_cast<uint16_t>(parsed.port(80));
        t.path = parsed.path(QUrl::FullyEncoded).toStdString();
        if (t.path.empty()) t.path = "/";
        if (parsed.hasQuery()) t.path += "?" + parsed.query(QUrl::FullyEncoded).toStdString();
        m_target = std::move(t);
    }
    const std::string what = m_target->what;
    if (m_closed) throwFailure(WtpFailureClass::Other, what, "client is closed");
    if (!m_target->valid) throwFailure(WtpFailureClass::Other, what, "not a plain http address");
    const std::string host = m_target->host;
    const uint16_t port = m_target->port;
    const std::string target = m_target->path;

    std::string head = "POST " + target + " HTTP/1.1\r\nHost: " + host + ":" +
                       std::to_string(port) +
                       "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    QByteArray request = QByteArray::fromStdString(head);
    request.append(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));

    // A kept-alive connection may have been closed by the server meanwhile; such a connection
    // fails before any answer byte arrives, and the request then goes once more on a new one.
    for (int round = 0; round < 2; ++round) {
        std::shared_ptr<Connection> c;
        bool reused = false;
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
            if ((*it)->host == host && (*it)->port == port &&
                (*it)->socket->state() == QAbstractSocket::ConnectedState && !(*it)->ended) {
                c = *it;
                m_idle.erase(it);
                reused = true;
                break;
            }
        }
        if (!c) {
            c = std::make_shared<Connection>();
            c->host = host;
            c->port = port;
            QTcpSocket* raw = c->socket.get();
            Connection* self = c.get();
            QObject::connect(raw, &QTcpSocket::connected, raw, [self] {
                self->connected = true;
                self->notify();
            });
            QObject::connect(raw, &QTcpSocket::readyRead, raw,
                             [self] { self->readAnswerBytes(); });
            QObject::connect(raw, &QTcpSocket::disconnected, raw, [self] {
                self->ended = true;
                self->notify();
            });
            QObject::connect(raw, &QTcpSocket::errorOccurred, raw,
                             [self](QAbstractSocket::SocketError error) {
                                 if (!self->error) self->error = error;
                                 self->notify();
                             });
            raw->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            raw->connectToHost(QString::fromStdString(host), port);
        }
        m_busy.push_back(c);
        c->buffer.clear();
        c->error.reset();
        c->timedOut = false;
        Connection* self = c.get();
        const Clock::TimerId timer = m_clock.startTimer(timeLimitMs, [self] {
            self->timedOut = true;
            self->socket->abort();
            self->notify();
        });

        std::optional<HttpReply> answer;
        std::exception_ptr failure;
        bool retry = false;
        try {
            while (!c->connected && !c->error && !c->timedOut && !c->ended) {
                co_await c->waitForProgress();
            }
            if (!c->timedOut && !c->error && !c->ended) {
                c->socket->write(request);
                // Out now rather than on the loop's next turn: the request is small, the socket
                // takes it whole, and the answer's wait starts one poll earlier.
                c->socket->flush();
            }
            std::optional<Head> parsedHead;
            while (true) {
                if (c->timedOut) throwFailure(WtpFailureClass::Timeout, what, "timed out");
                if (!parsedHead) parsedHead = parseHead(c->buffer, what);
                if (parsedHead) {
                    const Head& h = *parsedHead;
                    std::optional<base::Bytes> bodyBytes;
                    if (h.chunked) {
                        bodyBytes = parseChunks(c->buffer, h.bodyStart, what);
                    } else if (h.contentLength) {
                        if (c->buffer.size() - h.bodyStart >= *h.contentLength) {
                            bodyBytes =
                                base::Bytes(c->buffer.begin() + h.bodyStart,
                                            c->buffer.begin() + h.bodyStart + *h.contentLength);
                        }
                    } else {
                        if (c->buffer.size() - h.bodyStart > kMaxWtpHttpAnswerBytes) tooLarge();
                        if (c->ended || c->error) {
                            bodyBytes =
                                base::Bytes(c->buffer.begin() + h.bodyStart, c->buffer.end());
                        }
                    }
                    if (bodyBytes) {
                        answer = HttpReply{h.status, h.headers, std::move(*bodyBytes)};
                        if (!h.keepAlive || !h.contentLength) c->ended = true;
                        break;
                    }
                }
                if (c->error || c->ended) {
                    if (reused && c->buffer.isEmpty()) {
                        retry = true;
                        break;
                    }
                    // The server's close is one failure however the socket reports it.
                    const bool closedByPeer =
                        !c->error || *c->error == QAbstractSocket::RemoteHostClosedError;
                    throwFailure(closedByPeer ? WtpFailureClass::ConnectionFailure
                                              : classifySocketError(*c->error),
                                 what,
                                 closedByPeer ? std::string("connection closed")
                                              : "socket error " +
                                                    std::to_string(static_cast<int>(*c->error)));
                }
                co_await c->waitForAnswer();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        m_clock.cancelTimer(timer);
        std::erase(m_busy, c);
        if (failure || retry || c->ended || m_closed) {
            c->socket->abort();
        } else {
            m_idle.push_back(c);
        }
        if (failure) std::rethrow_exception(failure);
        if (answer) co_return std::move(*answer);
    }
    throwFailure(WtpFailureClass::ConnectionFailure, what, "connection closed");
}

std::shared_ptr<WtpHttpClient> defaultWtpHttpClient(const std::string& httpUrl, Clock& clock) {
    if (httpUrl.rfind("http://", 0) == 0) return std::make_shared<SocketWtpHttpClient>(clock);
    return std::make_shared<QtWtpHttpClient>(clock);
}

}  // namespace tambrel::sync::wtp
