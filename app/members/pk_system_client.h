#pragma once

// The PluralKit system requests of the profile editor, behind an interface so that the editor
// and the profile write can be driven by a fake, and the client that sends them over HTTP.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/json.h"

namespace tambrel {
class HttpClient;
}

namespace tambrel::members {

// PluralKit answered a system request with a status other than success. The reason carries the
// status and PluralKit's own message (never the token or the request body).
class PkSystemRequestError : public Error {
    TAMBREL_ERROR_CLASS(PkSystemRequestError)
public:
    PkSystemRequestError(int status, const std::string& message);
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] bool isNotFound() const { return m_status == 404; }

private:
    int m_status;
};

// What PluralKit answered for a system: its id and name, empty when missing.
struct PkSystemInfo {
    std::string id;
    std::string name;
};

// The two system requests. Each throws on failure: PkSystemRequestError for an error status,
// FormatError for an unreadable answer, the HTTP client's errors for the transport.
class PkSystemClient {
public:
    virtual ~PkSystemClient() = default;
    // GET /systems/<id>; `id` must be a parsed PluralKit id (ArgumentError otherwise).
    [[nodiscard]] virtual QCoro::Task<PkSystemInfo> getSystemById(std::string id) = 0;
    // PATCH /systems/@me with the body.
    [[nodiscard]] virtual QCoro::Task<void> updateSystem(Json body) = 0;
};

// Makes a client for a token; the profile service asks for one per push or verification.
using PkSystemClientMaker =
    std::function<std::unique_ptr<PkSystemClient>(const std::string& token)>;

// The system requests over HTTP. Every request carries the token as "Authorization" and the
// User-Agent; bodies are JSON. Each request may take 90 s and is tried up to 5 times, again only
// after HTTP 429: after the answer's "retry_after" milliseconds when positive, else
// 500 ms × 2^attempt (exponent at most 4), never more than a minute. An id goes into a path only
// after it parsed as a PluralKit id, percent-encoded.
//
// Owns its HTTP client. UI thread only.
class HttpPkSystemClient final : public PkSystemClient {
public:
    using Delay = std::function<QCoro::Task<void>(int64_t ms)>;
    static constexpr int kMaxAttempts = 5;
    static constexpr int64_t kRequestTimeoutMs = 90'000;

    HttpPkSystemClient(std::string token, std::string baseUrl, std::string userAgent,
                       std::unique_ptr<HttpClient> http, Delay delay = {});
    ~HttpPkSystemClient() override;

    QCoro::Task<PkSystemInfo> getSystemById(std::string id) override;
    QCoro::Task<void> updateSystem(Json body) override;

private:
    struct Answer {
        int status = 0;
        std::string body;
    };
    [[nodiscard]] QCoro::Task<Answer> send(std::string method, std::string path,
                                           std::optional<std::string> body);

    std::string m_token;
    std::string m_baseUrl;
    std::string m_userAgent;
    std::unique_ptr<HttpClient> m_http;
    Delay m_delay;
};

}  // namespace tambrel::members
