#include "tags/pk_group_client.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

#include "core/net/http_client.h"
#include "graph/json_value.h"

namespace tambrel::tags {

namespace {

std::string_view trimmedView(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

// A group id goes into a request path: only letters, digits and dashes pass, so that a value
// from a synced graph can never change which resource a request names.
const std::string& checkedPathId(const std::string& id) {
    const bool plain =
        !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-';
        });
    if (!plain) throw ArgumentError(QStringLiteral("not a PluralKit group id"));
    return id;
}

std::string textOf(const Json& object, std::string_view key) {
    const auto v = graph::textAt(object, key);
    return v ? std::string(*v) : std::string();
}

// PluralKit's error answers are {"message": ..., "retry_after": ...}; anything else is ignored.
Json parsedOrNull(const std::string& body) {
    try {
        return parseJson(body);
    } catch (const std::exception&) {
        return Json();
    }
}

}  // namespace

PkGroupRequestError::PkGroupRequestError(int status, const std::string& message)
    : Error("PluralKit answered " + std::to_string(status) +
            (message.empty() ? std::string() : ": " + message)),
      m_status(status) {}

std::string compactPkId(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    for (char c : id) {
        if (c == '-') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

Json pkGroupBodyFromLocal(const Json& properties) {
    Json body = Json::object();
    if (auto name = graph::textAt(properties, "name")) {
        const std::string_view trimmed = trimmedView(*name);
        if (!trimmed.empty()) body["name"] = std::string(trimmed);
    }
    const std::pair<std::string_view, const char*> plain[] = {{"displayName", "display_name"},
                                                              {"desc", "description"},
                                                              {"icon", "icon"},
                                                              {"bannerUrl", "banner"}};
    for (const auto& [local, remote] : plain) {
        if (auto v = graph::textAt(properties, local)) body[remote] = std::string(*v);
    }
    if (auto color = graph::textAt(properties, "color")) {
        std::string hex(*color);
        std::erase(hex, '#');
        if (!hex.empty()) body["color"] = hex;
    }
    if (const Json* privacy = graph::findKey(properties, "pkPrivacy");
        privacy != nullptr && privacy->is_object()) {
        Json out = Json::object();
        for (const auto& [key, value] : privacy->items()) {
            if (value.is_string()) out[key] = value;
        }
        if (!out.empty()) body["privacy"] = std::move(out);
    }
    return body;
}

HttpPkGroupClient::HttpPkGroupClient(std::string token, std::string baseUrl, std::string userAgent,
                                     std::unique_ptr<HttpClient> http, Delay delay)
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

HttpPkGroupClient::~HttpPkGroupClient() = default;

QCoro::Task<HttpPkGroupClient::Answer> HttpPkGroupClient::send(std::string method, std::string path,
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
        // A server must not park the client for long: a minute at most between attempts.
        waitMs = std::min<int64_t>(waitMs, 60'000);
        auto waiting = m_delay(waitMs);
        co_await std::move(waiting);
    }
}

namespace {

void requireSuccess(int status, const std::string& body, bool exactlyOkOrNoContent) {
    const bool ok =
        exactlyOkOrNoContent ? (status == 200 || status == 204) : (status >= 200 && status < 300);
    if (ok) return;
    const Json answer = parsedOrNull(body);
    throw PkGroupRequestError(status, answer.is_object() ? textOf(answer, "message") : "");
}

}  // namespace

QCoro::Task<PkGroupCreated> HttpPkGroupClient::createGroup(Json body) {
    auto sending = send("POST", "/groups", toJsonText(body));
    const Answer answer = co_await std::move(sending);
    requireSuccess(answer.status, answer.body, false);
    const Json group = parsedOrNull(answer.body);
    if (!group.is_object()) throw FormatError(QStringLiteral("PluralKit sent an unreadable group"));
    co_return PkGroupCreated{textOf(group, "id"), textOf(group, "uuid")};
}

QCoro::Task<void> HttpPkGroupClient::updateGroup(std::string pkGroupId, Json body) {
    auto sending = send("PATCH", "/groups/" + checkedPathId(pkGroupId), toJsonText(body));
    const Answer answer = co_await std::move(sending);
    requireSuccess(answer.status, answer.body, false);
}

QCoro::Task<void> HttpPkGroupClient::deleteGroup(std::string pkGroupId) {
    auto sending = send("DELETE", "/groups/" + checkedPathId(pkGroupId), std::nullopt);
    const Answer answer = co_await std::move(sending);
    requireSuccess(answer.status, answer.body, true);
}

QCoro::Task<void> HttpPkGroupClient::setGroupMembers(std::string pkGroupId,
                                                     std::vector<std::string> memberPkIds) {
    Json ids = Json::array();
    for (std::string& id : memberPkIds) ids.push_back(std::move(id));
    auto sending =
        send("POST", "/groups/" + checkedPathId(pkGroupId) + "/members/overwrite", toJsonText(ids));
    const Answer answer = co_await std::move(sending);
    requireSuccess(answer.status, answer.body, true);
}

}  // namespace tambrel::tags
