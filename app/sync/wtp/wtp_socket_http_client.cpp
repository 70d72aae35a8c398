#include "sync/wtp/wtp_socket_http_client.h"

#include <QtCore/QUrl>
#include <QtNetwork/QTcpSocket>
#include <algorithm>
#include <cctype>
#include <coroutine>
#include <deque>
#include <exception>
#include <utility>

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

// A complete answer body and where the answer ends in the buffer.
struct Body {
    base::Bytes bytes;
    qsizetype end = 0;
};

// The body of a chunked answer once its last chunk (and the trailers after it) has arrived;
// none while more is needed.
std::optional<Body> parseChunks(const QByteArray& buffer, qsizetype start,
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
            if (buffer.size() < dataStart + 2) return std::nullopt;
            if (buffer.mid(dataStart, 2) == "\r\n") return Body{std::move(body), dataStart + 2};
            const qsizetype trailersEnd = buffer.indexOf("\r\n\r\n", dataStart);
            if (trailersEnd < 0) return std::nullopt;
            return Body{std::move(body), trailersEnd + 4};
        }
        if (buffer.size() < dataStart + size + 2) return std::nullopt;
        body.insert(body.end(), buffer.begin() + dataStart, buffer.begin() + dataStart + size);
        pos = dataStart + size + 2;
    }
}

// The failure `fail` throws, as a value.
template <typename Fail>
std::exception_ptr failureOf(Fail fail) {
    try {
        fail();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

}  // namespace

// One POST on a connection: written once the connection is open, answered in its turn.
struct SocketWtpHttpClient::Exchange {
    QByteArray request;
    std::string what;
    std::optional<HttpReply> answer;
    std::exception_ptr failure;
    // Failed before any byte of its answer, on a connection that had answered before (closed by
    // the server while kept alive): to be sent once more on another connection.
    bool retry = false;
    bool done = false;
    std::coroutine_handle<> waiter;

    struct Done {
        Exchange* e;
        [[nodiscard]] bool await_ready() const noexcept { return e->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { e->waiter = h; }
        void await_resume() const noexcept {}
    };
};

// One connection and the POSTs on it, oldest first. Its answers are parsed as they arrive, in
// the order of the requests.
struct SocketWtpHttpClient::Connection : std::enable_shared_from_this<Connection> {
    std::unique_ptr<QTcpSocket, DeleteLaterSocket> socket{new QTcpSocket()};
    std::string host;
    uint16_t port = 0;
    QByteArray buffer;
    bool connected = false;
    // Carries nothing more: the server ends it, or it failed.
    bool finished = false;
    // An answer has been read on it.
    bool hasAnswered = false;
    std::deque<std::shared_ptr<Exchange>> exchanges;

    // The socket goes with deleteLater; nothing it still emits may reach this object.
    ~Connection() {
        if (socket) QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
    }

    [[nodiscard]] bool usable() const {
        return !finished && (!connected || socket->state() == QAbstractSocket::ConnectedState);
    }

    void start() {
        QTcpSocket* raw = socket.get();
        Connection* self = this;
        QObject::connect(raw, &QTcpSocket::connected, raw, [self] {
            self->connected = true;
            for (const auto& e : self->exchanges) self->socket->write(e->request);
            self->socket->flush();
        });
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [self] { self->readAnswerBytes(); });
        QObject::connect(raw, &QTcpSocket::disconnected, raw, [self] { self->ended({}); });
        QObject::connect(raw, &QTcpSocket::errorOccurred, raw,
                         [self](QAbstractSocket::SocketError error) { self->ended(error); });
        raw->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        raw->connectToHost(QString::fromStdString(host), port);
    }

    void add(std::shared_ptr<Exchange> e) {
        exchanges.push_back(e);
        if (!connected) return;
        socket->write(e->request);
        // Out now rather than on the loop's next turn: the request is small, the socket takes
        // it whole, and the answer's wait starts one poll earlier.
        socket->flush();
    }

    // Answer bytes resume their POSTs at once, inside the socket's readyRead: a round trip on
    // the loopback is short enough that a further turn of the event loop was a good part of it.
    // The socket is only deleted later, so a POST that closes it from there is safe.
    void readAnswerBytes() {
        const auto keep = shared_from_this();
        buffer.append(socket->readAll());
        std::vector<std::shared_ptr<Exchange>> complete;
        parseAnswers(false, complete);
        for (const auto& e : complete) {
            e->done = true;
            if (const auto h = std::exchange(e->waiter, {})) h.resume();
        }
    }

    // Takes the complete answers off the buffer, oldest first. `atEnd`: nothing more arrives,
    // so an answer that runs to the close is complete.
    void parseAnswers(bool atEnd, std::vector<std::shared_ptr<Exchange>>& complete) {
        if (exchanges.empty()) {
            // Bytes nobody asked for are dropped, as a fresh POST would never read them.
            buffer.clear();
            return;
        }
        while (!exchanges.empty() && !finished) {
            const std::shared_ptr<Exchange> e = exchanges.front();
            std::optional<Body> body;
            bool closes = false;
            try {
                const std::optional<Head> head = parseHead(buffer, e->what);
                if (!head) break;
                closes = !head->keepAlive;
                if (head->chunked) {
                    body = parseChunks(buffer, head->bodyStart, e->what);
                } else if (head->contentLength) {
                    if (buffer.size() - head->bodyStart >= *head->contentLength) {
                        const auto start = buffer.begin() + head->bodyStart;
                        body = Body{base::Bytes(start, start + *head->contentLength),
                                    head->bodyStart + *head->contentLength};
                    }
                } else {
                    if (buffer.size() - head->bodyStart > kMaxWtpHttpAnswerBytes) tooLarge();
                    closes = true;
                    if (atEnd) {
                        body = Body{base::Bytes(buffer.begin() + head->bodyStart, buffer.end()),
                                    buffer.size()};
                    }
                }
                if (!body) break;
                e->answer = HttpReply{head->status, head->headers, std::move(body->bytes)};
            } catch (...) {
                exchanges.pop_front();
                e->failure = std::current_exception();
                complete.push_back(e);
                abortAll(closedFailure(e->what));
                return;
            }
            exchanges.pop_front();
            buffer.remove(0, body->end);
            hasAnswered = true;
            complete.push_back(e);
            if (closes) {
                // The server reads nothing after this answer: the POSTs behind it go again.
                finished = true;
                failRest(closedFailure(e->what), true);
                socket->abort();
            }
        }
    }

    static std::exception_ptr closedFailure(const std::string& what) {
        return failureOf(
            [&] { throwFailure(WtpFailureClass::ConnectionFailure, what, "connection closed"); });
    }

    // The server closed the connection, or it failed.
    void ended(std::optional<QAbstractSocket::SocketError> error) {
        const auto keep = shared_from_this();
        std::vector<std::shared_ptr<Exchange>> complete;
        if (!finished) parseAnswers(true, complete);
        for (const auto& e : complete) finish(e);
        if (finished && exchanges.empty()) return;
        finished = true;
        if (exchanges.empty()) return;
        const std::string& what = exchanges.front()->what;
        // The server's close is one failure however the socket reports it.
        const bool closedByPeer = !error || *error == QAbstractSocket::RemoteHostClosedError;
        const std::exception_ptr failure = closedByPeer ? closedFailure(what) : failureOf([&] {
            throwFailure(classifySocketError(*error), what,
                         "socket error " + std::to_string(static_cast<int>(*error)));
        });
        failRest(failure, hasAnswered);
    }

    // Fails every POST still on the connection, and ends it.
    void abortAll(const std::exception_ptr& failure) {
        finished = true;
        failRest(failure, false);
        socket->abort();
    }

    // Fails the POSTs still on the connection; those with no byte of their answer yet are sent
    // again when `retry`. Each is resumed from the event loop: a failure may be reported from
    // inside a call of its own POST.
    void failRest(const std::exception_ptr& failure, bool retry) {
        auto failed = std::move(exchanges);
        exchanges.clear();
        for (size_t i = 0; i < failed.size(); ++i) {
            const bool untouched = i > 0 || buffer.isEmpty();
            failed[i]->retry = retry && untouched;
            if (!failed[i]->retry) failed[i]->failure = failure;
            finish(failed[i]);
        }
        buffer.clear();
    }

    void finish(const std::shared_ptr<Exchange>& e) {
        e->done = true;
        if (const auto h = std::exchange(e->waiter, {})) {
            QMetaObject::invokeMethod(
                socket.get(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }

    // A POST ran out of time: it fails so, and the connection with the others on it.
    void timedOut(const std::shared_ptr<Exchange>& e) {
        const auto keep = shared_from_this();
        const auto it = std::find(exchanges.begin(), exchanges.end(), e);
        if (it == exchanges.end()) return;
        exchanges.erase(it);
        e->failure =
            failureOf([&] { throwFailure(WtpFailureClass::Timeout, e->what, "timed out"); });
        finish(e);
        abortAll(closedFailure(e->what));
    }
};

SocketWtpHttpClient::SocketWtpHttpClient(Clock& clock) : m_clock(clock) {}

SocketWtpHttpClient::~SocketWtpHttpClient() { close(); }

size_t SocketWtpHttpClient::idleConnections() const {
    return static_cast<size_t>(std::count_if(
        m_connections.begin(), m_connections.end(),
        [](const auto& c) { return c->usable() && c->connected && c->exchanges.empty(); }));
}

size_t SocketWtpHttpClient::openConnections() const {
    return static_cast<size_t>(std::count_if(m_connections.begin(), m_connections.end(),
                                             [](const auto& c) { return c->usable(); }));
}

void SocketWtpHttpClient::close() {
    m_closed = true;
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto& c : connections) {
        const std::string what = c->exchanges.empty() ? std::string() : c->exchanges.front()->what;
        c->abortAll(Connection::closedFailure(what));
    }
}

void SocketWtpHttpClient::sweep() {
    std::erase_if(m_connections, [](const std::shared_ptr<Connection>& c) {
        if (c->usable() || !c->exchanges.empty()) return false;
        c->socket->abort();
        return true;
    });
}

std::shared_ptr<SocketWtpHttpClient::Connection> SocketWtpHttpClient::connectionFor(
    const std::string& host, uint16_t port) {
    std::shared_ptr<Connection> least;
    int open = 0;
    for (const auto& c : m_connections) {
        if (c->host != host || c->port != port || !c->usable()) continue;
        ++open;
        if (!least || c->exchanges.size() < least->exchanges.size()) least = c;
    }
    if (least && least->exchanges.empty()) return least;
    if (least && open >= kWtpSocketHttpConnections) return least;
    auto c = std::make_shared<Connection>();
    c->host = host;
    c->port = port;
    c->start();
    m_connections.push_back(c);
    return c;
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

    for (int round = 0; round < 2; ++round) {
        if (m_closed) throwFailure(WtpFailureClass::ConnectionFailure, what, "connection closed");
        const std::shared_ptr<Connection> c = connectionFor(host, port);
        auto e = std::make_shared<Exchange>();
        e->request = request;
        e->what = what;
        c->add(e);
        Connection* connection = c.get();
        const Clock::TimerId timer =
            m_clock.startTimer(timeLimitMs, [connection, e] { connection->timedOut(e); });
        co_await Exchange::Done{e.get()};
        m_clock.cancelTimer(timer);
        sweep();
        if (e->failure) std::rethrow_exception(e->failure);
        if (e->answer) co_return std::move(*e->answer);
    }
    throwFailure(WtpFailureClass::ConnectionFailure, what, "connection closed");
}

std::shared_ptr<WtpHttpClient> defaultWtpHttpClient(const std::string& httpUrl, Clock& clock) {
    if (httpUrl.rfind("http://", 0) == 0) return std::make_shared<SocketWtpHttpClient>(clock);
    return std::make_shared<QtWtpHttpClient>(clock);
}

}  // namespace tambrel::sync::wtp
