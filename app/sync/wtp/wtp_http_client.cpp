/*
 * Sends one POST through Qt and turns its signals into an awaitable HttpReply. post ties the
 * reply's data and end signals and a timer to shared state, waits for the end, then decides from
 * that state whether to throw or to build the answer. close aborts the replies listed in
 * m_inFlight, and each post takes its own reply off that list when it goes on, so the client has
 * to outlive them.
 */
#include "sync/wtp/wtp_http_client.h"

#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <algorithm>
#include <cctype>

#include "core/async/shared_result.h"
#include "core/clock.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_failure_class.h"
#include "sync/wtp/wtp_url.h"

namespace tambrel::sync::wtp {

namespace {

// Deletion is deferred because the reply may still be emitting finished, the signal that lets post
// go on.
struct DeleteLater {
    void operator()(QNetworkReply* reply) const {
        if (reply) reply->deleteLater();
    }
};

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<std::string> HttpReply::header(const std::string& lowerCaseName) const {
    if (auto it = headers.find(lowerCaseName); it != headers.end()) return it->second;
    return std::nullopt;
}

QtWtpHttpClient::QtWtpHttpClient(Clock& clock)
    : m_clock(clock), m_manager(std::make_unique<QNetworkAccessManager>()) {}

QtWtpHttpClient::~QtWtpHttpClient() { close(); }

void QtWtpHttpClient::close() {
    m_closed = true;
    // abort() emits finished() at once; each POST then removes its own reply from the set.
    const auto inFlight = m_inFlight;
    for (QNetworkReply* reply : inFlight) reply->abort();
}

QCoro::Task<HttpReply> QtWtpHttpClient::post(std::string url, base::Bytes body,
                                             int64_t timeLimitMs) {
    const std::string what = "POST " + redactWtpUrl(url);
    // Other makes this an IoError, which postWithRetry does not catch, so a closed client is not
    // tried again.
    if (m_closed) throwFailure(WtpFailureClass::Other, what, "client is closed");
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    const QByteArray payload(reinterpret_cast<const char*>(body.data()),
                             static_cast<qsizetype>(body.size()));
    std::unique_ptr<QNetworkReply, DeleteLater> reply(m_manager->post(request, payload));
    QNetworkReply* raw = reply.get();
    m_inFlight.insert(raw);

    // The body is taken as it arrives, so that an oversized answer is cut off at the limit
    // rather than after it has all been read.
    struct Progress {
        base::Bytes body;
        bool tooLarge = false;
        bool timedOut = false;
    };
    auto progress = std::make_shared<Progress>();
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, progress] {
        const QByteArray chunk = raw->readAll();
        if (progress->tooLarge) return;
        // The check comes before the append, so the kept body stays within 2,097,152 bytes:
        // exactly that many pass, one more aborts the reply.
        if (static_cast<int64_t>(progress->body.size()) + chunk.size() > kMaxWtpHttpAnswerBytes) {
            progress->tooLarge = true;
            raw->abort();
            return;
        }
        progress->body.insert(progress->body.end(), chunk.begin(), chunk.end());
    });
    auto finished = std::make_shared<SharedResult<bool>>();
    QObject::connect(raw, &QNetworkReply::finished, raw, [finished] { finished->resolve(true); });
    const Clock::TimerId timer = m_clock.startTimer(timeLimitMs, [raw, progress] {
        // Set before abort(), which emits finished at once, so that post finds the reason when it
        // goes on.
        progress->timedOut = true;
        raw->abort();
    });
    // A reply that ended before the connection above was made would not emit finished again, and
    // the wait would hang.
    if (raw->isFinished()) finished->resolve(true);
    co_await *finished;
    // The timer holds a bare pointer to the reply, which is given up when this coroutine ends.
    m_clock.cancelTimer(timer);
    m_inFlight.erase(raw);

    // Both flags are checked before the status: an aborted reply may already carry a valid 200,
    // and its partial body would pass for an answer.
    if (progress->tooLarge) {
        throw WtpHttpTransportException("HTTP WTP response exceeded the 2 MiB safety limit");
    }
    if (progress->timedOut) throwFailure(WtpFailureClass::Timeout, what, "timed out");
    // Qt also reports a status such as 503 as an error; with a valid status it goes back as a
    // reply, and the caller judges it.
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // Qt's own error strings repeat the whole URL; only our redacted words go out.
        const QNetworkReply::NetworkError code = raw->error();
        throwFailure(classifyNetworkError(code), what,
                     "network error " + std::to_string(static_cast<int>(code)));
    }
    const QByteArray rest = raw->readAll();
    if (static_cast<int64_t>(progress->body.size()) + rest.size() > kMaxWtpHttpAnswerBytes) {
        throw WtpHttpTransportException("HTTP WTP response exceeded the 2 MiB safety limit");
    }
    progress->body.insert(progress->body.end(), rest.begin(), rest.end());

    HttpReply answer;
    answer.status = status.toInt();
    for (const auto& [name, value] : raw->rawHeaderPairs()) {
        answer.headers[lowerCase(name.toStdString())] = value.toStdString();
    }
    answer.body = std::move(progress->body);
    co_return answer;
}

}  // namespace tambrel::sync::wtp
