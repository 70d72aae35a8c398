#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/bytes.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace tambrel {
class Clock;
}

namespace tambrel::sync::wtp {

// An HTTP answer: status, headers by lower-case name, body.
struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;
    base::Bytes body;

    [[nodiscard]] std::optional<std::string> header(const std::string& lowerCaseName) const;
};

// The most bytes an answer body of WTP over HTTP may have.
inline constexpr int64_t kMaxWtpHttpAnswerBytes = 2 * 1024 * 1024;
// The connections a client keeps to one server (the platform client's limit per host).
inline constexpr int kWtpHttpConnections = 6;

// The HTTP client of one HTTP transport: POSTs of "application/octet-stream" bodies.
// Failures: TimeoutError when the attempt's time limit passes, WtpConnectionFailure when the
// client could not reach the server or lost it, WtpHttpTransportException "HTTP WTP response
// exceeded the 2 MiB safety limit", IoError for the rest (TLS, broken exchanges). No failure
// text holds the URL unredacted. UI thread only.
class WtpHttpClient {
public:
    virtual ~WtpHttpClient() = default;
    [[nodiscard]] virtual QCoro::Task<HttpReply> post(std::string url, base::Bytes body,
                                                      int64_t timeLimitMs) = 0;
    // Aborts every POST in flight; later POSTs fail.
    virtual void close() = 0;
    // The POSTs it carries at once; further ones would only wait inside it. One per connection
    // unless it says otherwise.
    [[nodiscard]] virtual int maxInFlight() const { return kWtpHttpConnections; }
};

// The platform client over its own QNetworkAccessManager. Time limits run on `clock`, which
// must outlive the client. Requires: the client outlives every POST it began.
class QtWtpHttpClient final : public WtpHttpClient {
public:
    explicit QtWtpHttpClient(Clock& clock);
    ~QtWtpHttpClient() override;
    QtWtpHttpClient(const QtWtpHttpClient&) = delete;
    QtWtpHttpClient& operator=(const QtWtpHttpClient&) = delete;

    [[nodiscard]] QCoro::Task<HttpReply> post(std::string url, base::Bytes body,
                                              int64_t timeLimitMs) override;
    void close() override;

private:
    Clock& m_clock;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::set<QNetworkReply*> m_inFlight;
    bool m_closed = false;
};

}  // namespace tambrel::sync::wtp
