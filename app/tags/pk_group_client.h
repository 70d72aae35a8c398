#pragma once

// The PluralKit group requests the group operations send, behind an interface so that the
// operations can be driven by an in-process fake, and the client that sends them over HTTP.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace tambrel {
class HttpClient;
}

namespace tambrel::tags {

// PluralKit answered a group request with a status other than success. The reason carries the
// status and PluralKit's own message (never the token or the request body).
class PkGroupRequestError : public Error {
    TAMBREL_ERROR_CLASS(PkGroupRequestError)
public:
    PkGroupRequestError(int status, const std::string& message);
    [[nodiscard]] int status() const { return m_status; }

private:
    int m_status;
};

// What PluralKit answered for a created group: its id and uuid, empty when missing.
struct PkGroupCreated {
    std::string id;
    std::string uuid;
};

// The four group requests of the PluralKit API. Each throws on failure (a transport error, an
// error status, an unreadable answer).
class PkGroupClient {
public:
    virtual ~PkGroupClient() = default;
    // POST /groups.
    [[nodiscard]] virtual QCoro::Task<PkGroupCreated> createGroup(Json body) = 0;
    // PATCH /groups/<id>; the answer is not needed.
    [[nodiscard]] virtual QCoro::Task<void> updateGroup(std::string pkGroupId, Json body) = 0;
    // DELETE /groups/<id>; 200 and 204 are success.
    [[nodiscard]] virtual QCoro::Task<void> deleteGroup(std::string pkGroupId) = 0;
    // POST /groups/<id>/members/overwrite with the PluralKit member ids; 200 and 204 are success.
    [[nodiscard]] virtual QCoro::Task<void> setGroupMembers(
        std::string pkGroupId, std::vector<std::string> memberPkIds) = 0;
};

// The group body PluralKit takes, from local group properties: only the keys present are sent;
// "name" trimmed and only when not empty; "displayName" as "display_name", "desc" as
// "description", "icon", "bannerUrl" as "banner"; "color" without its "#" and only when not
// empty; "pkPrivacy" as "privacy" with its text entries, only when there are any. Values that are
// not texts are left out.
[[nodiscard]] Json pkGroupBodyFromLocal(const Json& properties);

// A PluralKit id in compact form: lower case, dashes removed.
[[nodiscard]] std::string compactPkId(std::string_view id);

// The group requests over HTTP. Every request carries the token as "Authorization" and the
// User-Agent; bodies are JSON with "Content-Type: application/json". Each request may take 90 s
// and is tried up to 5 times, again only after HTTP 429: after the answer's "retry_after"
// milliseconds when positive, else 500 ms × 2^attempt (exponent at most 4). Path ids are
// checked to be plain PluralKit ids before they go into a path.
//
// Owns its HTTP client. UI thread only.
class HttpPkGroupClient final : public PkGroupClient {
public:
    using Delay = std::function<QCoro::Task<void>(int64_t ms)>;
    static constexpr int kMaxAttempts = 5;
    static constexpr int64_t kRequestTimeoutMs = 90'000;

    // `delay` waits between attempts (a QCoro timer by default; tests pass one that returns).
    HttpPkGroupClient(std::string token, std::string baseUrl, std::string userAgent,
                      std::unique_ptr<HttpClient> http, Delay delay = {});
    ~HttpPkGroupClient() override;

    QCoro::Task<PkGroupCreated> createGroup(Json body) override;
    QCoro::Task<void> updateGroup(std::string pkGroupId, Json body) override;
    QCoro::Task<void> deleteGroup(std::string pkGroupId) override;
    QCoro::Task<void> setGroupMembers(std::string pkGroupId,
                                      std::vector<std::string> memberPkIds) override;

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

}  // namespace tambrel::tags
