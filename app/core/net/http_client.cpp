#include "core/net/http_client.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslConfiguration>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <coroutine>

#include "core/async/next_turn.h"
#include "core/net/socket_errors.h"
#include "core/text.h"

namespace tambrel {

namespace detail {

class ReplyWait;

// The waits of one platform client's sends, shared with each of them. UI thread only.
class PlatformSends {
public:
    void add(ReplyWait& wait) { m_waits.push_back(&wait); }
    void remove(ReplyWait& wait) { std::erase(m_waits, &wait); }
    // Ends every wait not ended yet; answers how many.
    int endAll();

private:
    std::vector<ReplyWait*> m_waits;
};

// How a send's wait for its reply ended.
enum class WaitEnd { Finished, TimedOut, Ended };

// One send's wait for its reply to finish, for at most `limit`, unless it is ended first. Each
// way out resumes the send on a later turn, through a receiver of the wait's own: a resumption
// queued on the reply itself would go with the reply, and a reply goes with its manager, which
// would leave the send suspended for good. Its awaiter below owns it; the reply outlives it.
class ReplyWait {
public:
    ReplyWait(QNetworkReply& reply, std::chrono::milliseconds limit,
              std::shared_ptr<PlatformSends> sends)
        : m_reply(reply), m_limit(limit), m_sends(std::move(sends)) {}
    ~ReplyWait() {
        if (m_waiting) m_sends->remove(*this);
    }
    ReplyWait(const ReplyWait&) = delete;
    ReplyWait& operator=(const ReplyWait&) = delete;

    [[nodiscard]] bool ready() const noexcept { return m_reply.isFinished(); }
    void suspend(std::coroutine_handle<> handle) {
        m_handle = handle;
        QObject::connect(
            &m_reply, &QNetworkReply::finished, &m_receiver,
            [this] { resumeWith(WaitEnd::Finished); }, Qt::QueuedConnection);
        // A negative limit waits without one.
        if (m_limit.count() >= 0) {
            m_timer.setSingleShot(true);
            m_timer.setInterval(m_limit);
            QObject::connect(
                &m_timer, &QTimer::timeout, &m_receiver, [this] { resumeWith(WaitEnd::TimedOut); },
                Qt::QueuedConnection);
            m_timer.start();
        }
        m_sends->add(*this);
        m_waiting = true;
    }
    // Once ended, the wait ends so even where its reply's own end was already on its way: the
    // client that asked is gone, and its answer with it.
    [[nodiscard]] WaitEnd how() const noexcept { return m_ended ? WaitEnd::Ended : m_how; }

    // Ends the wait on a later turn, whatever its reply does meanwhile; false when it was
    // ended already.
    bool end() {
        if (m_ended) return false;
        m_ended = true;
        QMetaObject::invokeMethod(
            &m_receiver, [this] { resumeWith(WaitEnd::Ended); }, Qt::QueuedConnection);
        return true;
    }

private:
    // The first way out resumes; the resumed send destroys this wait, and with its receiver every
    // other way out still queued.
    void resumeWith(WaitEnd how) {
        if (!m_handle) return;
        m_how = how;
        m_timer.stop();
        m_sends->remove(*this);
        m_waiting = false;
        std::exchange(m_handle, {}).resume();
    }

    QNetworkReply& m_reply;
    std::chrono::milliseconds m_limit;
    std::shared_ptr<PlatformSends> m_sends;
    QObject m_receiver;
    QTimer m_timer;
    std::coroutine_handle<> m_handle;
    WaitEnd m_how = WaitEnd::Finished;
    bool m_waiting = false;
    bool m_ended = false;
};

// Awaits a ReplyWait, which stays in one place however the awaiter is moved.
class WaitForReply {
public:
    WaitForReply(QNetworkReply& reply, std::chrono::milliseconds limit,
                 std::shared_ptr<PlatformSends> sends)
        : m_wait(std::make_unique<ReplyWait>(reply, limit, std::move(sends))) {}

    [[nodiscard]] bool await_ready() const noexcept { return m_wait->ready(); }
    void await_suspend(std::coroutine_handle<> handle) { m_wait->suspend(handle); }
    [[nodiscard]] WaitEnd await_resume() const noexcept { return m_wait->how(); }

private:
    std::unique_ptr<ReplyWait> m_wait;
};

int PlatformSends::endAll() {
    int ended = 0;
    for (ReplyWait* wait : m_waits) {
        if (wait->end()) ++ended;
    }
    return ended;
}

}  // namespace detail

namespace {

// A request's duration is read off the steady clock: it is a figure for the report trail, never
// a decision, so the injected clock has no say in it.
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::optional<std::string> findHeader(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) return value;
    }
    return std::nullopt;
}

struct DeleteLater {
    void operator()(QNetworkReply* reply) const {
        if (reply) reply->deleteLater();
    }
};

// Why an exchange failed, in words that carry neither the query nor a header: Qt's own error
// strings repeat the whole URL.
[[noreturn]] void throwTransportError(QNetworkReply::NetworkError code, const std::string& what) {
    const QString where = toQString(what);
    switch (code) {
        case QNetworkReply::TimeoutError:
            throw TimeoutError(where + QStringLiteral(": timed out"));
        case QNetworkReply::SslHandshakeFailedError:
            throw IoError(where + QStringLiteral(": TLS handshake failed"));
        case QNetworkReply::ProtocolUnknownError:
        case QNetworkReply::ProtocolInvalidOperationError:
        case QNetworkReply::ProtocolFailure:
        case QNetworkReply::UnknownContentError:
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError:
            throw HttpProtocolError(where + QStringLiteral(": broken HTTP exchange"));
        case QNetworkReply::ConnectionRefusedError:
            throw ConnectionRefusedError(where + QStringLiteral(": connection refused"));
        case QNetworkReply::RemoteHostClosedError:
            throw SocketError(where + QStringLiteral(": connection closed"));
        case QNetworkReply::HostNotFoundError:
            throw HostNotFoundError(where + QStringLiteral(": host not found"));
        case QNetworkReply::OperationCanceledError:
            throw SocketError(where + QStringLiteral(": ended before the answer came"));
        default:
            throw SocketError(where + QStringLiteral(": network failure"));
    }
}

// The waiting sends of this thread's platform clients, for ending their requests in flight.
thread_local std::vector<detail::PlatformSends*> t_sends;

// Stops a reply still under way. A reply that already holds its error is ending by itself:
// aborting it then would report a second error. Deleting a reply ends its request in any case.
void stopReply(QNetworkReply& reply) {
    if (!reply.isFinished() && reply.error() == QNetworkReply::NoError) reply.abort();
}

std::unique_ptr<HttpClient> fromMaker(const HttpClientMaker& maker) {
    if (maker) {
        if (auto client = maker()) return client;
    }
    return std::make_unique<PlatformHttpClient>();
}

// What the finished reply holds, read into one string: whatever is buffered, in as many reads as
// it takes.
std::string readBody(QIODevice& reply) {
    std::string body;
    for (;;) {
        const qint64 available = std::max<qint64>(reply.bytesAvailable(), 0);
        if (available == 0) break;
        const size_t at = body.size();
        body.resize(at + static_cast<size_t>(available));
        const qint64 read = reply.read(body.data() + at, available);
        body.resize(at + static_cast<size_t>(std::max<qint64>(read, 0)));
        if (read <= 0) break;
    }
    return body;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    return findHeader(headers, name);
}

int HttpRequest::removeHeader(std::string_view name) {
    const auto before = headers.size();
    std::erase_if(headers, [name](const auto& h) { return sameName(h.first, name); });
    return static_cast<int>(before - headers.size());
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    return findHeader(headers, name);
}

std::string urlForReport(std::string_view url) {
    const QUrl parsed(toQString(url));
    if (!parsed.isValid()) return "(invalid url)";
    return parsed.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString()
        .toStdString();
}

int endPlatformRequestsInFlight() {
    int ended = 0;
    for (detail::PlatformSends* sends : t_sends) ended += sends->endAll();
    return ended;
}

PlatformHttpClient::PlatformHttpClient(int64_t maxBodyBytes)
    : m_manager(std::make_unique<QNetworkAccessManager>()),
      m_maxBodyBytes(maxBodyBytes),
      m_sends(std::make_shared<detail::PlatformSends>()) {
    t_sends.push_back(m_sends.get());
}

PlatformHttpClient::~PlatformHttpClient() {
    std::erase(t_sends, m_sends.get());
    // Every send still waiting ends on a later turn, however far its reply got, and stops its
    // reply itself then.
    m_sends->endAll();
    // The sends hold their replies until they resume, and a manager deletes its replies with it:
    // keep the manager until the last of them is gone.
    const QList<QNetworkReply*> replies = m_manager->findChildren<QNetworkReply*>();
    if (replies.isEmpty()) return;
    QNetworkAccessManager* manager = m_manager.release();
    auto left = std::make_shared<qsizetype>(replies.size());
    for (QNetworkReply* reply : replies) {
        QObject::connect(reply, &QObject::destroyed, manager, [manager, left] {
            if (--*left == 0) manager->deleteLater();
        });
    }
}

void PlatformHttpClient::setSslConfiguration(const QSslConfiguration& configuration) {
    m_ssl = std::make_shared<QSslConfiguration>(configuration);
}

QCoro::Task<HttpResponse> PlatformHttpClient::send(HttpRequest request) {
    const std::string what = request.method + " " + urlForReport(request.url);
    const QUrl url(toQString(request.url));
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        throw ArgumentError("not an http or https address: " + urlForReport(request.url));
    }
    QNetworkRequest qrequest(url);
    for (const auto& [name, value] : request.headers) {
        qrequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    qrequest.setTransferTimeout(static_cast<int>(
        std::min(request.timeoutMs, request.idleTimeoutMs.value_or(request.timeoutMs))));
    if (!request.followRedirects) {
        qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::ManualRedirectPolicy);
    }
    if (m_ssl) qrequest.setSslConfiguration(*m_ssl);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        m_manager->sendCustomRequest(qrequest, QByteArray::fromStdString(request.method),
                                     QByteArray::fromStdString(request.body)));
    // An answer past the limit is cut off as it arrives, not after it has been read.
    auto tooLarge = std::make_shared<bool>(false);
    const int64_t limit =
        request.maxBodyBytes ? std::min(*request.maxBodyBytes, m_maxBodyBytes) : m_maxBodyBytes;
    QNetworkReply* raw = reply.get();
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [raw, tooLarge, limit](qint64 received, qint64 total) {
                         if (received > limit || total > limit) {
                             *tooLarge = true;
                             stopReply(*raw);
                         }
                     });

    // From here on the send touches nothing of the client: the client may be gone when it resumes.
    const detail::WaitEnd how =
        co_await detail::WaitForReply(*raw, std::chrono::milliseconds(request.timeoutMs), m_sends);
    if (how == detail::WaitEnd::TimedOut) {
        stopReply(*raw);
        throw TimeoutError(toQString(what) + QStringLiteral(": timed out"));
    }
    if (how == detail::WaitEnd::Ended) {
        stopReply(*raw);
        throwTransportError(QNetworkReply::OperationCanceledError, what);
    }
    // Read the finished reply; then let it go, and its last signals finish, before the caller
    // goes on (and perhaps drops this client).
    const bool cutOff = *tooLarge;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = raw->error();
    HttpResponse response;
    for (const auto& [name, value] : raw->rawHeaderPairs()) {
        response.headers.emplace_back(name.toStdString(), value.toStdString());
    }
    // Read once, straight into the answer's own string: a large answer is not copied again.
    if (!cutOff && status.isValid()) response.body = readBody(*raw);
    reply.reset();
    co_await NextTurn{};

    if (cutOff) {
        throw HttpBodyTooLargeError(toQString(what) + QStringLiteral(": answer too large"));
    }
    if (!status.isValid()) throwTransportError(error, what);
    response.status = status.toInt();
    if (static_cast<int64_t>(response.body.size()) > limit) {
        throw HttpBodyTooLargeError(toQString(what) + QStringLiteral(": answer too large"));
    }
    co_return response;
}

QCoro::Task<HttpResponse> TraceHeaderStrippingClient::send(HttpRequest request) {
    request.removeHeader(kTraceHeader);
    request.removeHeader(kBaggageHeader);
    QCoro::Task<HttpResponse> sending = m_inner->send(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<HttpResponse> FailedRequestCapture::send(HttpRequest request) {
    // The capture may be gone by the time the answer comes (its owner let go of the client and
    // the send was ended): what the rest of the send needs is taken now, and `this` is not
    // touched after the wait.
    const EndedRequestReporter ended = m_ended;
    const FailedRequestReporter reporter = m_reporter;
    const OwnOriginTest isOwnOrigin = m_isOwnOrigin;
    const std::string method = request.method;
    const std::string url = request.url;
    const int64_t startedMs = steadyMs();
    HttpResponse response;
    try {
        QCoro::Task<HttpResponse> sending = m_inner->send(std::move(request));
        response = co_await std::move(sending);
    } catch (...) {
        tellEnded(ended, method, url, std::nullopt, startedMs);
        throw;
    }
    tellEnded(ended, method, url, response.status, startedMs);
    if (reporter && isOwnOrigin && response.status >= kFailedStatusMin &&
        response.status <= kFailedStatusMax && isOwnOrigin(url)) {
        try {
            reporter(FailedRequest{method, urlForReport(url), response.status});
        } catch (...) {
            // The reporter's trouble must not fail the request it watched.
        }
    }
    co_return response;
}

void FailedRequestCapture::tellEnded(const EndedRequestReporter& ended, const std::string& method,
                                     const std::string& url, std::optional<int> status,
                                     int64_t startedMs) {
    if (!ended) return;
    try {
        ended(EndedRequest{method, urlForReport(url), status, steadyMs() - startedMs});
    } catch (...) {
        // As above: watching a request never fails it.
    }
}

std::unique_ptr<HttpClient> buildHttpClient(const HttpClientMaker& enclosing,
                                            FailedRequestReporter reporter,
                                            OwnOriginTest isOwnOrigin, EndedRequestReporter ended) {
    std::unique_ptr<HttpClient> inner = enclosing ? enclosing() : nullptr;
    if (!inner) inner = std::make_unique<PlatformHttpClient>();
    auto stripped = std::make_unique<TraceHeaderStrippingClient>(std::move(inner));
    return std::make_unique<FailedRequestCapture>(std::move(stripped), std::move(reporter),
                                                  std::move(isOwnOrigin), std::move(ended));
}

state::Override httpClientMakerOverride(HttpClientMaker maker) {
    return httpClientMakerProvider.overrideWithValue(std::move(maker));
}

std::unique_ptr<HttpClient> makeHttpClient(state::Container& container) {
    return fromMaker(container.read(httpClientMakerProvider));
}

std::unique_ptr<HttpClient> makeHttpClient(state::Ref& ref) {
    return fromMaker(ref.read(httpClientMakerProvider));
}

}  // namespace tambrel
