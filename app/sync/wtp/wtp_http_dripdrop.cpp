#include "sync/wtp/wtp_http_dripdrop.h"

#include <QtCore/QMetaObject>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include "core/clock.h"
#include "core/errors.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_failure_class.h"
#include "sync/wtp/wtp_http_transport.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_url.h"

namespace tambrel::sync::wtp {

namespace {

constexpr size_t kFrameMax = 131072;
constexpr size_t kFrameMin = 3;
// What Qt may hold unread of the body; the rest waits in the socket.
constexpr qint64 kReadBuffer = 1 << 20;

class QtHttpDripdrop final : public HttpDripdrop,
                             public std::enable_shared_from_this<QtHttpDripdrop> {
public:
    QtHttpDripdrop(Clock& clock) : m_clock(clock), m_stream(std::make_shared<WtpFrameStream>()) {}
    ~QtHttpDripdrop() override { abort(); }

    void begin(const std::string& url, base::Bytes body) {
        if (body.size() <= kWtpHttpHeaderSize || body.size() > kWtpHttpMaxRequestBytes) {
            end(std::make_exception_ptr(WtpHttpTransportException("invalid dripdrop request size")));
            return;
        }
        m_what = "POST " + redactWtpUrl(url);
        QNetworkRequest request(QUrl(QString::fromStdString(url)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        request.setRawHeader("accept", QByteArray(kDripdropContentType.data(),
                                                  static_cast<qsizetype>(kDripdropContentType.size())));
        m_reply.reset(m_manager.post(
            request, QByteArray(reinterpret_cast<const char*>(body.data()),
                                static_cast<qsizetype>(body.size()))));
        m_reply->setReadBufferSize(kReadBuffer);
        std::weak_ptr<QtHttpDripdrop> weak = weak_from_this();
        QNetworkReply* raw = m_reply.get();
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [weak] {
            if (auto self = weak.lock()) self->onData();
        });
        QObject::connect(raw, &QNetworkReply::finished, raw, [weak] {
            if (auto self = weak.lock()) self->onFinished();
        });
        m_stream->setOnTaken([weak] {
            if (auto self = weak.lock()) self->onTaken();
        });
        armTimer();
    }

    std::shared_ptr<WtpFrameStream> frames() const override { return m_stream; }

    void abort() override {
        m_clock.cancelTimer(m_timer);
        m_timer = 0;
        if (m_reply) {
            QNetworkReply* raw = m_reply.get();
            raw->disconnect();
            if (!raw->isFinished()) raw->abort();
        }
        if (!m_done) {
            m_done = true;
            m_stream->close();
        }
    }

private:
    struct DeleteLater {
        void operator()(QNetworkReply* reply) const {
            if (reply) reply->deleteLater();
        }
    };

    void armTimer() {
        m_clock.cancelTimer(m_timer);
        std::weak_ptr<QtHttpDripdrop> weak = weak_from_this();
        m_timer = m_clock.startTimer(kHttpDripdropWaitMs, [weak] {
            if (auto self = weak.lock()) {
                self->m_timer = 0;
                self->end(std::make_exception_ptr(
                    TimeoutError("dripdrop answer stalled for 60 s")));
            }
        });
    }

    // The status and content type decide before any body byte is taken as a frame.
    bool acceptAnswer() {
        if (m_accepted) return true;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return false;
        const int code = status.toInt();
        if (code == 404 || code == 410) {
            end(std::make_exception_ptr(WtpHttpSessionGone()));
            return false;
        }
        const QByteArray type = m_reply->rawHeader("content-type");
        if (code != 200 || type.toStdString() != kDripdropContentType) {
            end(std::make_exception_ptr(
                WtpHttpTransportException("dripdrop returned HTTP " + std::to_string(code))));
            return false;
        }
        m_accepted = true;
        // Again now that the answer has begun: set with the POST, the limit does not reach
        // the reply Qt's HTTP thread makes later, which then reads the whole body at once.
        m_reply->setReadBufferSize(kReadBuffer);
        return true;
    }

    void onData() {
        if (m_done || !acceptAnswer()) return;
        // Nothing is read while the reader is behind, and nothing is waited for: the wait for
        // the network starts again with the reading. The end of the body is read at once (Qt
        // holds what is left of it).
        if (!m_finished && m_stream->heldBytes() >= kHttpDripdropHeldMost) {
            m_paused = true;
            m_clock.cancelTimer(m_timer);
            m_timer = 0;
            return;
        }
        m_paused = false;
        armTimer();
        const QByteArray chunk = m_reply->readAll();
        m_buffer.insert(m_buffer.end(), chunk.begin(), chunk.end());
        size_t at = 0;
        while (m_buffer.size() - at >= 4) {
            const size_t length = (size_t{m_buffer[at]} << 24) | (size_t{m_buffer[at + 1]} << 16) |
                                  (size_t{m_buffer[at + 2]} << 8) | size_t{m_buffer[at + 3]};
            if (length < kFrameMin || length > kFrameMax) {
                end(std::make_exception_ptr(
                    WtpHttpTransportException("invalid dripdrop frame length")));
                return;
            }
            if (m_buffer.size() - at - 4 < length) break;
            const auto first = m_buffer.begin() + static_cast<ptrdiff_t>(at + 4);
            m_stream->add(base::Bytes(first, first + static_cast<ptrdiff_t>(length)));
            at += 4 + length;
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<ptrdiff_t>(at));
    }

    // The reader took a frame: a paused reading goes on, on a turn of its own, once half of
    // what held it is taken (Qt does not announce the bytes it already holds again).
    void onTaken() {
        if (!m_paused || m_resuming || m_stream->heldBytes() > kHttpDripdropHeldMost / 2) return;
        m_resuming = true;
        std::weak_ptr<QtHttpDripdrop> weak = weak_from_this();
        QMetaObject::invokeMethod(
            m_reply.get(),
            [weak] {
                if (auto self = weak.lock()) {
                    self->m_resuming = false;
                    self->onData();
                }
            },
            Qt::QueuedConnection);
    }

    void onFinished() {
        if (m_done) return;
        m_finished = true;
        const bool answered = acceptAnswer();
        if (m_done) return;
        if (!answered) {
            const QNetworkReply::NetworkError code = m_reply->error();
            try {
                throwFailure(classifyNetworkError(code), m_what,
                             "network error " + std::to_string(static_cast<int>(code)));
            } catch (...) {
                end(std::current_exception());
            }
            return;
        }
        onData();
        if (m_done) return;
        if (m_reply->error() != QNetworkReply::NoError) {
            try {
                throwFailure(classifyNetworkError(m_reply->error()), m_what, "connection lost");
            } catch (...) {
                end(std::current_exception());
            }
            return;
        }
        if (!m_buffer.empty()) {
            end(std::make_exception_ptr(WtpHttpTransportException("truncated dripdrop frame")));
            return;
        }
        end(nullptr);
    }

    void end(std::exception_ptr error) {
        if (m_done) return;
        m_done = true;
        m_clock.cancelTimer(m_timer);
        m_timer = 0;
        if (error) m_stream->fail(error);
        m_stream->close();
        if (m_reply && !m_reply->isFinished()) {
            m_reply->disconnect();
            m_reply->abort();
        }
    }

    Clock& m_clock;
    QNetworkAccessManager m_manager;
    std::unique_ptr<QNetworkReply, DeleteLater> m_reply;
    std::shared_ptr<WtpFrameStream> m_stream;
    base::Bytes m_buffer;
    std::string m_what;
    Clock::TimerId m_timer = 0;
    bool m_accepted = false;
    bool m_done = false;
    bool m_finished = false;  // the whole body is in Qt's hands
    bool m_paused = false;    // reading waits for the reader to take frames
    bool m_resuming = false;  // and a turn to go on is queued
};

}  // namespace

std::shared_ptr<HttpDripdrop> HttpDripdrop::start(const std::string& url, base::Bytes body,
                                                  Clock& clock) {
    auto dripdrop = std::make_shared<QtHttpDripdrop>(clock);
    dripdrop->begin(url, std::move(body));
    return dripdrop;
}

}  // namespace tambrel::sync::wtp
