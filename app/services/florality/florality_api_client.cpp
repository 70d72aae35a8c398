/*
 * Reads a Florality account as JSON, with one method for each kind of data. A getter names its
 * route and goes through getObject, getList or their optional forms to fetch, which judges the
 * status, and from there to send, which builds the URL and hands a repeatable request to the
 * pacer. The pacer limits how many requests run at once, spaces their starts and repeats the ones
 * worth repeating. Each client has its own pacer, so concurrent getters on one client share its
 * slots and spacing. After close, new requests are refused.
 */
#include "services/florality/florality_api_client.h"

#include <QtCore/QDateTime>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <random>
#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "pluralkit/pk_api_client.h"
#include "services/service_sync_support.h"
#include "systems/clock_provider.h"

#ifndef TAMBREL_FLORALITY_API_ORIGIN
// A build can define another origin. It must come without a path, because the API path is appended
// to it.
#define TAMBREL_FLORALITY_API_ORIGIN "https://api.florality.app"
#endif

namespace tambrel::services {

namespace {

constexpr const char* kTag = "Florality";
constexpr int64_t kRequestTimeoutMs = 60'000;

// A text of nothing but whitespace gives an empty string, which retryAfterDelay treats as no
// value.
std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

// These statuses tell of a passing overload or an unavailable upstream, so the same request may
// succeed later. Any other failure, 500 included, goes back to the caller at once.
bool isRetryable(int status) {
    return status == 429 || status == 502 || status == 503 || status == 504;
}

// A missing key, a value that is not a string and an empty string all count as absent, so the
// caller keeps its own default text.
std::optional<std::string> nonEmptyText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string text = it->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

// Strings are taken as they are, because dump would put quotes around them and change the cursor.
// Other values use their JSON form, so the number 1700000000123 becomes the text 1700000000123.
std::string queryText(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

const std::string& defaultFloralityBaseUrl() {
    static const std::string url = std::string(TAMBREL_FLORALITY_API_ORIGIN) + "/api/v1";
    return url;
}

const state::Provider<std::string> floralityApiBaseUrlProvider("floralityApiBaseUrlProvider",
                                                               [](state::Ref&) {
                                                                   return defaultFloralityBaseUrl();
                                                               });

// Keeps the scheme, host and port of the base URL and drops the path, query, fragment and user
// info.
std::string floralityOrigin(const std::string& baseUrl) {
    const QUrl url(QString::fromStdString(baseUrl));
    return url
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                  QUrl::RemoveUserInfo)
        .toString(QUrl::StripTrailingSlash)
        .toStdString();
}

// ---- Pacer ----------------------------------------------------------------------------------

FloralityRequestPacer::FloralityRequestPacer(Clock& clock, Jitter jitter)
    : m_clock(&clock), m_jitter(std::move(jitter)) {
    if (!m_jitter) {
        // Without a jitter from outside, a random 0 to 249 ms is used. The engine sits behind a
        // shared pointer so that copies of the function go on with one random sequence instead of
        // repeating it.
        m_jitter = [engine = std::make_shared<std::mt19937>(std::random_device{}())]() {
            return static_cast<int64_t>(std::uniform_int_distribution<int>(0, 249)(*engine));
        };
    }
}

// The count goes down before the next waiter runs, because that waiter raises it again in
// runPaced: with three in flight it goes 3, 2, 3. The waiter leaves the queue before it is
// resumed, since it runs right here until its next wait and may itself come back to this method.
void FloralityRequestPacer::release() {
    --m_inFlight;
    if (m_waiting.empty()) return;
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    next.resume();
}

// Runs one request within the limits: wait for a slot, wait for the start time, send, give the
// slot back. `send` is held by reference and must outlive the task; runWithRetry keeps it in its
// own frame.
QCoro::Task<HttpResponse> FloralityRequestPacer::runPaced(
    const std::function<QCoro::Task<HttpResponse>()>& send) {
    co_await Acquire{*this};
    ++m_inFlight;
    // The failure is kept and thrown again only after release, so that a throwing delay or send
    // gives its slot back just as a success does. Otherwise a lost slot would shrink the limit for
    // good.
    std::exception_ptr failure;
    HttpResponse answer;
    try {
        const int64_t now = m_clock->nowMs();
        const int64_t start = std::max(m_nextStartMs, now);
        // The next start is reserved before waiting, so a request arriving meanwhile queues up
        // behind this one. With now at 1000 and the next start at 1200, this request waits 200 ms
        // and the following one may start at 1200 plus the spacing. After a quiet time the start
        // is simply now, and unused time is not saved up.
        m_nextStartMs = start + kSpacingMs;
        if (start > now) co_await m_clock->delay(start - now);
        auto sending = send();
        answer = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    release();
    if (failure) std::rethrow_exception(failure);
    co_return answer;
}

// Turns a Retry-After value into a wait in milliseconds, capped at kMaxRetryAfterMs. It accepts
// whole seconds, so "30" gives 30000 before the cap, or an ISO date, measured from nowMs. Anything
// else gives none, and the caller then uses its own backoff.
std::optional<int64_t> FloralityRequestPacer::retryAfterDelay(std::string_view value,
                                                              int64_t nowMs) {
    const std::string text = trimmed(value);
    if (text.empty()) return std::nullopt;
    std::optional<int64_t> delay;
    bool whole = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A sign counts only in first place and with something after it; a lone "-" is tried as a
        // date and ends as none.
        if (!(c >= '0' && c <= '9') && !(i == 0 && (c == '-' || c == '+') && text.size() > 1)) {
            whole = false;
            break;
        }
    }
    if (whole) {
        // stoll throws for a number that does not fit; the header is then ignored instead of
        // failing the request.
        try {
            delay = std::stoll(text) * 1000;
        } catch (...) {
            return std::nullopt;
        }
    } else {
        const QDateTime at = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
        if (!at.isValid()) return std::nullopt;
        delay = at.toMSecsSinceEpoch() - nowMs;
    }
    // A negative number or a date already past gives none, so the backoff applies. Zero is kept
    // and means an immediate retry.
    if (*delay < 0) return std::nullopt;
    return std::min(*delay, kMaxRetryAfterMs);
}

// Doubles with each attempt, before jitter: 250 ms after the first, 500 after the second, 1000
// after the third. The clamp keeps the shift between 0 and 16, whatever attempt number comes in.
// Jitter keeps requests that failed together from returning together.
int64_t FloralityRequestPacer::backoffDelay(int attempt) {
    return (int64_t{250} << std::clamp(attempt - 1, 0, 16)) + m_jitter();
}

// Calls `send` anew for each attempt, so it must be able to build its request more than once.
// Every attempt passes through runPaced and so takes its own slot and start time. Exceptions are
// not retried; only answers with a retryable status are.
QCoro::Task<HttpResponse> FloralityRequestPacer::runWithRetry(
    std::function<QCoro::Task<HttpResponse>()> send) {
    for (int attempt = 1;; ++attempt) {
        auto trying = runPaced(send);
        HttpResponse answer = co_await std::move(trying);
        // The last answer is returned even when its status is still retryable, so fetch can turn
        // it into the proper exception.
        if (!isRetryable(answer.status) || attempt >= kMaxAttempts) co_return answer;
        std::optional<int64_t> delay;
        if (const auto header = answer.header("retry-after")) {
            delay = retryAfterDelay(*header, m_clock->nowMs());
        }
        const int64_t wait = delay ? *delay : backoffDelay(attempt);
        log(kTag, "HTTP " + std::to_string(answer.status) + " on attempt " +
                      std::to_string(attempt) + "; retrying in " + std::to_string(wait) + "ms");
        // The slot was given back when runPaced ended, so other requests can go on during this
        // wait.
        co_await m_clock->delay(wait);
    }
}

// ---- Client ---------------------------------------------------------------------------------

FloralityApiClient::FloralityApiClient(std::string key, std::unique_ptr<HttpClient> http,
                                       std::string baseUrl, Clock& clock,
                                       FloralityRequestPacer::Jitter jitter)
    : m_key(std::move(key)),
      m_http(std::move(http)),
      m_baseUrl(std::move(baseUrl)),
      m_pacer(clock, std::move(jitter)) {}

// A request started after this gets a StateError from send.
void FloralityApiClient::close() { m_http.reset(); }

// Returns for any 2xx status and throws for everything else, redirects included. The exception
// carries a failure kind that callers can act on and a text that people can read.
void FloralityApiClient::throwForStatus(const HttpResponse& answer) {
    if (answer.status >= 200 && answer.status <= 299) return;
    // These defaults hold unless the body brings better ones. A 500 without a usable body is
    // reported with the code HTTP_500 and the standard phrase for that status.
    std::string code = "HTTP_" + std::to_string(answer.status);
    std::string message = httpReasonPhrase(answer.status);
    if (message.empty()) message = "Request failed";
    // An error body need not be JSON. One that cannot be parsed is ignored, so the status still
    // decides which exception is thrown.
    try {
        const Json body = parseJson(answer.body);
        if (body.is_object()) {
            if (auto c = nonEmptyText(body, "code")) code = *c;
            if (auto m = nonEmptyText(body, "message")) message = *m;
        }
    } catch (const FormatError&) {
    }
    switch (answer.status) {
        case 401:
            throw FloralityApiException(ServiceFailure::TokenRefused,
                                        "Invalid or expired Florality API key.");
        case 403:
            throw FloralityApiException(ServiceFailure::MissingScope,
                                        "Florality token is missing a required scope: " + message);
        case 429:
            throw FloralityApiException(
                ServiceFailure::RateLimited,
                "Florality is rate limiting this key. Wait a moment and try again.");
        default:
            throw FloralityApiException(serviceFailureOfStatus(answer.status),
                                        "Florality API error (" + code + "): " + message);
    }
}

// Accepts a bare array or an object with the array under "items". An empty array is a valid empty
// list; any other shape throws, with the route in the message to show which call failed. The
// elements are copied, so the result does not depend on `value`.
std::vector<Json> FloralityApiClient::decodeList(const Json& value, const std::string& route) {
    const Json* list = &value;
    if (value.is_object()) {
        const auto items = value.find("items");
        if (items == value.end()) {
            throw FloralityApiException(ServiceFailure::UnreadableAnswer,
                                        "Unexpected list response shape at " + route);
        }
        list = &*items;
    }
    if (!list->is_array())
        throw FloralityApiException(ServiceFailure::UnreadableAnswer,
                                    "Unexpected list response shape at " + route);
    return std::vector<Json>(list->begin(), list->end());
}

// The route starts with a slash and follows the base URL directly. Every request of this client
// passes through here, and so through the pacer and the retries.
QCoro::Task<HttpResponse> FloralityApiClient::send(std::string route, Query query) {
    if (!m_http) throw StateError(QStringLiteral("the Florality client is closed"));
    std::string url = m_baseUrl + route;
    if (!query.empty()) {
        QUrlQuery q;
        for (const auto& [key, value] : query) {
            q.addQueryItem(QString::fromStdString(key), QString::fromStdString(value));
        }
        url += "?" + q.toString(QUrl::FullyEncoded).toStdString();
    }
    HttpClient* http = m_http.get();
    const std::string key = m_key;
    // URL and key are captured by value, because the function is called again for later attempts.
    // The request is built inside it, since sending moves it away.
    auto running = m_pacer.runWithRetry([http, url, key]() -> QCoro::Task<HttpResponse> {
        HttpRequest request;
        request.url = url;
        request.timeoutMs = kRequestTimeoutMs;
        request.headers.emplace_back("Authorization", "Bearer " + key);
        request.headers.emplace_back("Accept", "application/json");
        request.headers.emplace_back("User-Agent", pluralkit::pkUserAgent());
        auto sending = http->send(std::move(request));
        co_return co_await std::move(sending);
    });
    co_return co_await std::move(running);
}

// Answers none only when the route is optional and the status is 403 or 404, that is, when the key
// lacks the scope or the route is not there. Everything else that is not a success throws for
// optional routes too: a refused key (401) must not look like missing data.
QCoro::Task<std::optional<HttpResponse>> FloralityApiClient::fetch(std::string route, Query query,
                                                                   bool optional) {
    auto sending = send(route, std::move(query));
    HttpResponse answer = co_await std::move(sending);
    if (optional && (answer.status == 403 || answer.status == 404)) {
        log(kTag, "skipping " + route + ": HTTP " + std::to_string(answer.status) +
                      " (key scope or route unavailable)");
        co_return std::nullopt;
    }
    throwForStatus(answer);
    co_return answer;
}

QCoro::Task<Json> FloralityApiClient::getObject(std::string route, Query query) {
    auto fetching = fetch(route, std::move(query), false);
    const std::optional<HttpResponse> answer = co_await std::move(fetching);
    // The answer is present here, because fetch gives none only for optional routes and this one
    // is required.
    Json value = parseJson(answer->body);
    if (!value.is_object())
        throw FloralityApiException(ServiceFailure::UnreadableAnswer,
                                    "Unexpected response shape at " + route);
    co_return value;
}

QCoro::Task<std::optional<Json>> FloralityApiClient::getOptionalObject(std::string route) {
    auto fetching = fetch(route, {}, true);
    const std::optional<HttpResponse> answer = co_await std::move(fetching);
    if (!answer) co_return std::nullopt;
    Json value = parseJson(answer->body);
    // A JSON null in a successful answer means the same as an unavailable route: nothing there.
    // Other values that are not objects still throw.
    if (value.is_null()) co_return std::nullopt;
    if (!value.is_object())
        throw FloralityApiException(ServiceFailure::UnreadableAnswer,
                                    "Unexpected response shape at " + route);
    co_return value;
}

QCoro::Task<std::vector<Json>> FloralityApiClient::getList(std::string route, Query query) {
    auto fetching = fetch(route, std::move(query), false);
    const std::optional<HttpResponse> answer = co_await std::move(fetching);
    co_return decodeList(parseJson(answer->body), route);
}

// None means the route is unavailable to this key, while an empty vector means it answered without
// items. Callers can tell the two apart.
QCoro::Task<std::optional<std::vector<Json>>> FloralityApiClient::getOptionalList(std::string route,
                                                                                  Query query) {
    auto fetching = fetch(route, std::move(query), true);
    const std::optional<HttpResponse> answer = co_await std::move(fetching);
    if (!answer) co_return std::nullopt;
    co_return decodeList(parseJson(answer->body), route);
}

namespace {
// Escapes an id for use as one path segment, so an id such as "a/b" becomes "a%2Fb" and cannot
// point to another route.
std::string segment(const std::string& id) {
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(id))).toStdString();
}
}  // namespace

QCoro::Task<Json> FloralityApiClient::getSystems() {
    auto reading = getObject("/systems");
    co_return co_await std::move(reading);
}

QCoro::Task<std::vector<Json>> FloralityApiClient::getMembers() {
    auto reading = getList("/members");
    co_return co_await std::move(reading);
}

QCoro::Task<std::vector<Json>> FloralityApiClient::getMemberCustomFields(std::string memberId) {
    auto reading = getList("/members/" + segment(memberId) + "/custom-fields");
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<std::vector<Json>>> FloralityApiClient::getMemberStatuses(
    std::string memberId) {
    auto reading = getOptionalList("/members/" + segment(memberId) + "/statuses");
    co_return co_await std::move(reading);
}

// The id goes into the query and not the path, so it is passed without segment; send encodes it
// with the rest. This is a single request for up to 100 entries.
QCoro::Task<std::optional<std::vector<Json>>> FloralityApiClient::getMemberEntries(
    std::string memberId) {
    auto reading = getOptionalList("/entries", {{"memberId", memberId}, {"limit", "100"}});
    co_return co_await std::move(reading);
}

// Follows the cursor from page to page until the service names no next one: 250 records come as
// 100, 100 and 50. A failing page throws, and what was gathered until then is dropped.
// m_frontHistoryCut starts as false on each call and tells afterwards whether the listing stopped
// early at an incomplete cursor.
QCoro::Task<std::vector<Json>> FloralityApiClient::getFrontHistory() {
    std::vector<Json> out;
    std::optional<Json> cursor;
    m_frontHistoryCut = false;
    while (true) {
        Query query{{"limit", "100"}};
        // The first request carries no cursor. Later ones send both keys, which the check at the
        // end of the loop has made sure are present and not null.
        if (cursor) {
            query.emplace_back("cursorStartedAt", queryText((*cursor)["startedAt"]));
            query.emplace_back("cursorId", queryText((*cursor)["id"]));
        }
        auto reading = getObject("/front/history", std::move(query));
        Json page = co_await std::move(reading);
        const auto items = page.find("items");
        // A page without items ends the listing normally, but items of another type mean an answer
        // that cannot be read, so that throws.
        if (items == page.end() || items->is_null()) break;
        if (!items->is_array()) {
            throw FloralityApiException(ServiceFailure::UnreadableAnswer,
                                        "Unexpected list response shape at /front/history");
        }
        for (Json& item : *items) out.push_back(std::move(item));
        const auto next = page.find("nextCursor");
        if (next == page.end() || !next->is_object()) break;
        // A cursor without both keys would ask for the first page again: the listing ends.
        if (!next->contains("startedAt") || !next->contains("id") ||
            (*next)["startedAt"].is_null() || (*next)["id"].is_null()) {
            log(kTag, "front history ends at a cursor without startedAt and id, after " +
                          std::to_string(out.size()) + " items");
            // Tells the caller that the returned list may be incomplete, since no exception is
            // thrown for this.
            m_frontHistoryCut = true;
            break;
        }
        // Copied out of the page, which is gone when the next round begins.
        cursor = *next;
    }
    co_return out;
}

QCoro::Task<std::vector<Json>> FloralityApiClient::getGroups() {
    auto reading = getList("/groups");
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<Json>> FloralityApiClient::getGroupTree() {
    auto reading = getOptionalObject("/groups/tree");
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<std::vector<Json>>> FloralityApiClient::getStatusDefinitions() {
    auto reading = getOptionalList("/member-statuses");
    co_return co_await std::move(reading);
}

// Like getMemberEntries but without a member in the query, so the request is not narrowed to one.
QCoro::Task<std::optional<std::vector<Json>>> FloralityApiClient::getEntries() {
    auto reading = getOptionalList("/entries", {{"limit", "100"}});
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<Json>> FloralityApiClient::getTerminology() {
    auto reading = getOptionalObject("/terminology/resolved");
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<Json>> FloralityApiClient::getAppearance() {
    auto reading = getOptionalObject("/appearance");
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<std::vector<Json>>> FloralityApiClient::getPrivacyBuckets() {
    auto reading = getOptionalList("/privacy-buckets");
    co_return co_await std::move(reading);
}

// The client takes over the new HTTP client, while the clock is kept only by address in the pacer
// and must outlive the client. Two clients for the same key do not share slots or spacing, so
// calls that should be paced together need to use one client.
std::unique_ptr<FloralityApiClient> makeFloralityApiClient(state::Container& container,
                                                           std::string key) {
    return std::make_unique<FloralityApiClient>(std::move(key), makeHttpClient(container),
                                                container.read(floralityApiBaseUrlProvider),
                                                *container.read(systems::clockProvider));
}

}  // namespace tambrel::services
