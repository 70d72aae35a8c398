#include "members/pk_system_client.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <algorithm>
#include <chrono>

#include "core/net/http_client.h"
#include "graph/json_value.h"
#include "graph/pk_id.h"

namespace tambrel::members {

namespace {

// PluralKit's error answers are {"message": ..., "retry_after": ...}; anything else is ignored.
Json parsedOrNull(const std::string& body) {
    try {
        return parseJson(body);
    } catch (const std::exception&) {
        return Json();
    }
}

std::string textOf(const Json& object, std::string_view key) {
    const auto v = graph::textAt(object, key);
    return v ? std::string(*v) : std::string();
}

// Only a parsed id reaches a path, and then percent-encoded: a value from a synced graph or a
// text field can never change which resource a request names.
std::string pathIdOf(const std::string& id) {
    const auto parsed = graph::pkIdParse(id);
    if (!parsed) throw ArgumentError(QStringLiteral("not a PluralKit system id"));
    return QUrl::toPercentEncoding(QString::fromStdString(parsed->value)).toStdString();
}

void requireSuccess(int status, const std::string& body) {
    if (status >= 200 && status < 300) return;
    const Json answer = parsedOrNull(body);
    throw PkSystemRequestError(status, answer.is_object() ? textOf(answer, "message") : "");
}

}  // namespace

PkSystemRequestError::PkSystemRequestError(int status, const std::string& message)
    : Error("PluralKit answered " + std::to_string(status) +
            (message.empty() ? std::string() : ": " + message)),
      m_status(status) {}

HttpPkSystemClient::HttpPkSystemClient(std::string token, std::string baseUrl,
                                       std::string userAgent, std::unique_ptr<HttpClient> http,
                                       Delay delay)
    : m_token(std::move(token)),
      m_baseUrl(std::move(baseUrl)),
      m_userAgent(std::move(userAgent)),
      m_http(std::move(http)),
      m_delay(std::move(delay)) {
    if (!m_delay) {
        m_delay = [](int64_t ms) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
        };
    }
}

HttpPkSystemClient::~HttpPkSystemClient() = default;

QCoro::Task<HttpPkSystemClient::Answer> HttpPkSystemClient::send(std::string method,
                                                                 std::string path,
                                                                 std::optional<std::string> body) {
    for (int attempt = 0;; ++attempt) {
        HttpRequest request;
        request.method = method;
        request.url = m_baseUrl + path;
        request.timeoutMs = kRequestTimeoutMs;
        request.headers.emplace_back("Authorization", m_token);
        request.headers.emplace_back("User-Agent", m_userAgent);
        if (body) {
            request.headers.emplace_back("Content-Type", "application/json");
            request.body = *body;
        }
        auto sending = m_http->send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        if (response.status != 429 || attempt + 1 >= kMaxAttempts) {
            co_return Answer{response.status, response.body};
        }
        const Json answer = parsedOrNull(response.body);
        int64_t waitMs = 0;
        if (const Json* retry = graph::findKey(answer, "retry_after");
            retry != nullptr && retry->is_number()) {
            waitMs = retry->is_number_integer() ? retry->get<int64_t>()
                                                : static_cast<int64_t>(retry->get<double>());
        }
        if (waitMs <= 0) waitMs = int64_t{500} << std::min(attempt, 4);
        waitMs = std::min<int64_t>(waitMs, 60'000);
        auto waiting = m_delay(waitMs);
        co_await std::move(waiting);
    }
}

QCoro::Task<PkSystemInfo> HttpPkSystemClient::getSystemById(std::string id) {
    auto sending = send("GET", "/systems/" + pathIdOf(id), std::nullopt);
    const Answer answer = co_await std::move(sending);
    requireSuccess(answer.status, answer.body);
    const Json system = parsedOrNull(answer.body);
    if (!system.is_object()) {
        throw FormatError(QStringLiteral("PluralKit sent an unreadable system"));
    }
    co_return PkSystemInfo{textOf(system, "id"), textOf(system, "name")};
}

QCoro::Task<void> HttpPkSystemClient::updateSystem(Json body) {
    auto sending = send("PATCH", "/systems/@me", toJsonText(body));
    const Answer answer = co_await std::move(sending);
    requireSuccess(answer.status, answer.body);
    // A success whose body is not a system means the write cannot be trusted to have landed.
    if (!answer.body.empty() && !parsedOrNull(answer.body).is_object()) {
        throw FormatError(QStringLiteral("PluralKit sent an unreadable system"));
    }
}

}  // namespace tambrel::members
