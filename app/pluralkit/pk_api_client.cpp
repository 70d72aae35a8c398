/*
 * Talks to the PluralKit REST API: it builds each request, sends it with retries, and turns the
 * JSON answer into records or an exception. The public calls go through a small set of helpers for
 * GET, POST, PATCH and DELETE, which rest on withRetry and then check the status. The token check
 * runs its own retry loop, because it must end by a deadline. Large list answers are decoded on a
 * worker thread, and the result is handed back to the awaiting coroutine. The HTTP client is the
 * shared state: once close has dropped it, a new attempt ends in a StateError. At the end, a free
 * function pages back through the switch history up to a cutoff.
 */
#include "pluralkit/pk_api_client.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QByteArray>
#include <QtCore/QUrlQuery>
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "core/async/time_limit.h"
#include "core/clock.h"
#include "core/text.h"
#include "graph/json_value.h"
#include "graph/pk_id.h"

#ifndef TAMBREL_PK_API_BASE_URL
#define TAMBREL_PK_API_BASE_URL "https://api.pluralkit.me/v2"
#endif
#ifndef TAMBREL_VERSION_TEXT
#define TAMBREL_VERSION_TEXT "0"
#endif
#ifndef TAMBREL_PK_HOME_PAGE
#define TAMBREL_PK_HOME_PAGE "https://tambrel.app"
#endif
#ifndef TAMBREL_PK_CONTACT
#define TAMBREL_PK_CONTACT "contact@tambrel.app"
#endif

namespace tambrel::pluralkit {

namespace {

constexpr int64_t kMillisPerDay = 24LL * 60 * 60 * 1000;
// Only a wait named by the server can reach this cap, since the built-in backoff ends at 8000 ms.
constexpr int64_t kMaxRetryWaitMs = 60'000;

bool isBlank(const std::string& body) { return trimmedAscii(body).empty(); }

// For bodies that are only a hint, such as those of error answers: text that does not parse
// becomes a null value, so the HTTP status still decides what happens instead of a parse failure
// hiding it.
Json parsedOrNull(const std::string& body) {
    try {
        return parseJson(body);
    } catch (const std::exception&) {
        return Json();
    }
}

Json parsedOrFormatError(const std::string& body) {
    try {
        return parseJson(body);
    } catch (const std::exception&) {
        throw FormatError(QStringLiteral("PluralKit sent an answer that is not JSON"));
    }
}

Json objectOrFormatError(const std::string& body) {
    Json value = parsedOrFormatError(body);
    if (!value.is_object()) throw FormatError(QStringLiteral("PluralKit sent no JSON object"));
    return value;
}

// An id from a store or a user goes into a path only as a parsed PluralKit id, so that no value
// can change which resource a request names.
std::string pathId(const std::string& id) {
    // The path is built from the parsed value, not from the text passed in. Percent-encoding then
    // keeps a character such as a slash from starting a new path segment.
    const auto parsed = graph::pkIdParse(id);
    if (!parsed) throw ArgumentError(QStringLiteral("not a PluralKit id"));
    return QString::fromStdString(parsed->value).toUtf8().toPercentEncoding().toStdString();
}

Json idList(std::vector<std::string> ids) {
    Json out = Json::array();
    for (std::string& id : ids) out.push_back(std::move(id));
    return out;
}

template <typename Record>
std::vector<Record> recordsOf(const std::vector<Json>& list) {
    std::vector<Record> out;
    out.reserve(list.size());
    for (const Json& item : list) out.push_back(Record::fromJson(item));
    return out;
}

// A list answer's items: a blank body and any JSON value but an array are an empty list; an
// item that is no object is a FormatError.
std::vector<Json> jsonItemsOf(const std::string& body) {
    std::vector<Json> out;
    if (isBlank(body)) return out;
    Json value = parsedOrFormatError(body);
    if (!value.is_array()) return out;
    out.reserve(value.size());
    // The items are moved out of the parsed array, which is dropped afterwards, so no record's
    // JSON is copied.
    for (Json& item : value) {
        if (!item.is_object()) throw FormatError(QStringLiteral("PluralKit sent a list of non-objects"));
        out.push_back(std::move(item));
    }
    return out;
}

// Answers from this size on are decoded on a worker: a system's thousands of members or a page
// of switches take longer than a frame to parse and read.
constexpr size_t kWorkerAnswerBytes = 32 * 1024;

// Runs `decode` on a worker when the body is large, else at once; its result or its failure
// comes back to the calling thread. The worker holds nothing but what `decode` owns.
template <typename R, typename Fn>
QCoro::Task<R> decodeAnswer(size_t bodyBytes, Fn decode) {
    if (bodyBytes < kWorkerAnswerBytes) co_return decode();
    // Carries one of two things back from the worker: the decoded value, or the exception that
    // stopped the decoding.
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    // Shared, so that handing the result back copies no records.
    QFuture<std::shared_ptr<Outcome>> running = QtConcurrent::run([decode = std::move(decode)]() {
        auto outcome = std::make_shared<Outcome>();
        try {
            outcome->value.emplace(decode());
        } catch (...) {
            // The exception is carried by hand because Qt Concurrent passes on only QException
            // types as they are; others would arrive as QUnhandledException, and callers could no
            // longer catch the original type.
            outcome->error = std::current_exception();
        }
        return outcome;
    });
    const std::shared_ptr<Outcome> outcome = co_await std::move(running);
    if (outcome->error) std::rethrow_exception(outcome->error);
    // With no error stored, emplace has succeeded, so the optional holds a value here.
    co_return std::move(*outcome->value);
}

// A list answer that must be a list: anything else (a blank body among it) is a FormatError, so
// that a broken answer never reads as a list of none.
std::vector<Json> strictJsonItemsOf(const std::string& body) {
    // The blank test comes first, so an empty body gets the message below rather than the one
    // about invalid JSON. The body is parsed here for its shape and again in jsonItemsOf for its
    // items.
    if (isBlank(body) || !parsedOrFormatError(body).is_array()) {
        throw FormatError(QStringLiteral("PluralKit sent an answer that is not a list"));
    }
    return jsonItemsOf(body);
}

template <typename Record>
QCoro::Task<std::vector<Record>> recordsOfAnswer(std::string body) {
    // The size is read before the body is moved into the lambda, because the order in which
    // function arguments are evaluated is not fixed.
    const size_t bytes = body.size();
    auto decoding = decodeAnswer<std::vector<Record>>(
        bytes, [body = std::move(body)] { return recordsOf<Record>(jsonItemsOf(body)); });
    co_return co_await std::move(decoding);
}

}  // namespace

const std::string& defaultPkBaseUrl() {
    static const std::string url = TAMBREL_PK_API_BASE_URL;
    return url;
}

// The pieces are joined by the compiler as adjacent literals, so a build that overrides one of
// these macros must define it as a quoted string.
const std::string& pkUserAgent() {
    static const std::string agent =
        "Tambrel/" TAMBREL_VERSION_TEXT " (+" TAMBREL_PK_HOME_PAGE "; " TAMBREL_PK_CONTACT ")";
    return agent;
}

std::string pkSwitchTimeText(const PkTime& at) { return pkTimeText(at); }

PkApiClient::PkApiClient(std::string token, std::unique_ptr<HttpClient> http, std::string baseUrl,
                         Delay delay)
    : m_token(std::move(token)),
      m_http(std::move(http)),
      m_baseUrl(std::move(baseUrl)),
      m_delay(std::move(delay)) {
    // An empty delay gets a real timer. A caller can pass its own function to control how the
    // waits between attempts pass.
    if (!m_delay) {
        m_delay = [](int64_t ms) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
        };
    }
}

PkApiClient::~PkApiClient() = default;

// Destroys the HTTP client. Later requests, and a retry that wakes from its wait after this, end
// in a StateError. Calling it twice does no harm.
void PkApiClient::close() { m_http.reset(); }

// Returns the wait in milliseconds before the next attempt. A positive retry_after in the body
// wins, with any fraction cut off: 1500.7 gives 1500. A missing, zero or negative value falls back
// to the backoff by attempt number. The result is not capped here; both callers do that.
int64_t PkApiClient::retryDelay(const HttpResponse& answer, int attempt) {
    const Json body = parsedOrNull(answer.body);
    if (const Json* retry = graph::findKey(body, "retry_after");
        retry != nullptr && retry->is_number()) {
        const int64_t ms = retry->is_number_integer() ? retry->get<int64_t>()
                                                      : static_cast<int64_t>(retry->get<double>());
        if (ms > 0) return ms;
    }
    // Doubles from 500 ms: attempts 0, 1 and 2 give 500, 1000 and 2000. From attempt 4 on it stays
    // at 8000, and the clamp also keeps the shift count in range.
    return int64_t{500} << std::clamp(attempt, 0, 4);
}

// Any 2xx status passes. For other statuses the error builder gets the body only if it is a JSON
// object, and null otherwise, so an HTML error page or a bare string does not reach it.
void PkApiClient::checkResponse(const HttpResponse& answer) {
    if (answer.status >= 200 && answer.status < 300) return;
    const Json body = parsedOrNull(answer.body);
    throwPkErrorFromResponse(answer.status, body.is_object() ? body : Json());
}

// The path must start with a slash, as it is appended directly to the base URL. The token is sent
// as it is, with no scheme word before it. The content type is set only when there is a body.
HttpRequest PkApiClient::requestFor(const std::string& method, const std::string& path,
                                    const std::optional<std::string>& body) const {
    HttpRequest request;
    request.method = method;
    request.url = m_baseUrl + path;
    request.timeoutMs = kRequestTimeoutMs;
    request.headers.emplace_back("Authorization", m_token);
    request.headers.emplace_back("User-Agent", pkUserAgent());
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = *body;
    }
    return request;
}

// Repeats a request only on status 429; any other answer goes back at once, errors included. After
// kMaxAttempts the last 429 is returned too, so callers must check the status themselves. The
// arguments are taken by value because they have to outlive the suspensions between attempts.
QCoro::Task<HttpResponse> PkApiClient::withRetry(std::string method, std::string path,
                                                 std::optional<std::string> body) {
    for (int attempt = 0;; ++attempt) {
        // Tested on every round, not just once, because close may have been called while the
        // coroutine was waiting.
        if (!m_http) throw StateError(QStringLiteral("the PluralKit client is closed"));
        auto sending = m_http->send(requestFor(method, path, body));
        HttpResponse response = co_await std::move(sending);
        if (response.status != 429 || attempt + 1 >= kMaxAttempts) co_return response;
        // A server must not park the client for long: a minute at most between attempts.
        auto waiting = m_delay(std::min<int64_t>(retryDelay(response, attempt), kMaxRetryWaitMs));
        co_await std::move(waiting);
    }
}

// Leaves the status unchecked, so the caller has to run checkResponse itself.
QCoro::Task<HttpResponse> PkApiClient::getRaw(std::string path) {
    auto sending = withRetry("GET", std::move(path), std::nullopt);
    HttpResponse answer = co_await std::move(sending);
    co_return answer;
}

QCoro::Task<Json> PkApiClient::getJson(std::string path) {
    auto sending = withRetry("GET", std::move(path), std::nullopt);
    const HttpResponse answer = co_await std::move(sending);
    checkResponse(answer);
    // A blank success body reads as an empty object. Callers that need certain fields must test
    // for them, as getSystem does with the id.
    if (isBlank(answer.body)) co_return Json::object();
    co_return objectOrFormatError(answer.body);
}

QCoro::Task<std::vector<Json>> PkApiClient::getJsonList(std::string path) {
    auto sending = withRetry("GET", std::move(path), std::nullopt);
    HttpResponse answer = co_await std::move(sending);
    checkResponse(answer);
    const size_t bytes = answer.body.size();
    auto decoding = decodeAnswer<std::vector<Json>>(
        bytes, [body = std::move(answer.body)] { return jsonItemsOf(body); });
    co_return co_await std::move(decoding);
}

// Returns the checked answer undecoded, for list calls that choose their own decoding and
// strictness.
QCoro::Task<HttpResponse> PkApiClient::getOk(std::string path) {
    auto sending = withRetry("GET", std::move(path), std::nullopt);
    HttpResponse answer = co_await std::move(sending);
    checkResponse(answer);
    co_return answer;
}

QCoro::Task<Json> PkApiClient::postJson(std::string path, Json body) {
    auto sending = withRetry("POST", std::move(path), toJsonText(body));
    const HttpResponse answer = co_await std::move(sending);
    checkResponse(answer);
    // Unlike a PATCH, a POST made here has to return the created record, so a blank body is an
    // error rather than an empty object.
    if (isBlank(answer.body)) throw FormatError(QStringLiteral("PluralKit sent an empty answer"));
    co_return objectOrFormatError(answer.body);
}

QCoro::Task<Json> PkApiClient::patchJson(std::string path, Json body) {
    auto sending = withRetry("PATCH", std::move(path), toJsonText(body));
    const HttpResponse answer = co_await std::move(sending);
    checkResponse(answer);
    // An update may be answered with no content. The empty object lets callers that ignore the
    // result, such as moveSwitch, succeed.
    if (isBlank(answer.body)) co_return Json::object();
    co_return objectOrFormatError(answer.body);
}

QCoro::Task<void> PkApiClient::postNoContent(std::string path, Json body) {
    auto sending = withRetry("POST", std::move(path), toJsonText(body));
    const HttpResponse answer = co_await std::move(sending);
    // The body of a success is never read, so it may be blank or anything else. Other 2xx statuses
    // pass as well, through checkResponse.
    if (answer.status != 200 && answer.status != 204) checkResponse(answer);
}

QCoro::Task<void> PkApiClient::deletePath(std::string path) {
    auto sending = withRetry("DELETE", std::move(path), std::nullopt);
    const HttpResponse answer = co_await std::move(sending);
    if (answer.status != 200 && answer.status != 204) checkResponse(answer);
}

QCoro::Task<PkSystem> PkApiClient::getSystem() {
    auto reading = getJson("/systems/@me");
    const Json json = co_await std::move(reading);
    PkSystem system = PkSystem::fromJson(json);
    // A blank answer or one without an id would otherwise pass as a valid but empty system.
    if (system.id.empty()) {
        throw PkException("PluralKit returned no system data. Try connecting again.");
    }
    co_return system;
}

// Does the work of getSystem under one time limit for all attempts and waits together. It cannot
// use withRetry, which gives each attempt a full time-out and may wait up to a minute between
// them.
QCoro::Task<PkSystem> PkApiClient::checkToken(Clock& clock) {
    const int64_t deadline = clock.nowMs() + kTokenCheckLimitMs;
    HttpResponse answer;
    for (int attempt = 0;; ++attempt) {
        if (!m_http) throw StateError(QStringLiteral("the PluralKit client is closed"));
        // Each attempt gets only what is left of the limit. If 3000 ms of a 10000 ms limit are
        // used up, the next attempt has 7000. The floor of 1 keeps the time-out from becoming zero
        // or negative.
        const int64_t left = std::max<int64_t>(1, deadline - clock.nowMs());
        HttpRequest request = requestFor("GET", "/systems/@me", std::nullopt);
        request.timeoutMs = left;
        // Only the send is raced: an attempt given up on runs on inside the HTTP client, which
        // ends it when it goes, and never touches this client again.
        auto limited = withTimeLimit<HttpResponse>(clock, left, m_http->send(std::move(request)),
                                                   "PluralKit token check");
        answer = co_await std::move(limited);
        if (answer.status != 429 || attempt + 1 >= kMaxAttempts) break;
        const int64_t wait = std::min<int64_t>(retryDelay(answer, attempt), kMaxRetryWaitMs);
        // A wait past the limit would only end in the time-out: the rate limit is the answer.
        if (clock.nowMs() + wait >= deadline) break;
        auto waiting = m_delay(wait);
        co_await std::move(waiting);
    }
    // A 429 that ended the loop arrives here and is reported like any other failed status.
    checkResponse(answer);
    const Json json = isBlank(answer.body) ? Json::object() : objectOrFormatError(answer.body);
    PkSystem system = PkSystem::fromJson(json);
    if (system.id.empty()) {
        throw PkException("PluralKit returned no system data. Try connecting again.");
    }
    co_return system;
}

QCoro::Task<PkSystem> PkApiClient::updateSystem(Json patch) {
    auto writing = patchJson("/systems/@me", std::move(patch));
    const Json json = co_await std::move(writing);
    co_return PkSystem::fromJson(json);
}

QCoro::Task<PkSystem> PkApiClient::getSystemById(std::string id) {
    auto reading = getJson("/systems/" + pathId(id));
    const Json json = co_await std::move(reading);
    co_return PkSystem::fromJson(json);
}

QCoro::Task<PkSystemSettings> PkApiClient::getSystemSettings() {
    auto reading = getJson("/systems/@me/settings");
    const Json json = co_await std::move(reading);
    co_return PkSystemSettings::fromJson(json);
}

QCoro::Task<std::vector<PkMember>> PkApiClient::listMembers() {
    auto reading = getOk("/systems/@me/members");
    HttpResponse answer = co_await std::move(reading);
    auto decoding = recordsOfAnswer<PkMember>(std::move(answer.body));
    co_return co_await std::move(decoding);
}

QCoro::Task<PkMember> PkApiClient::createMember(Json body) {
    auto writing = postJson("/members", std::move(body));
    const Json json = co_await std::move(writing);
    co_return PkMember::fromJson(json);
}

QCoro::Task<PkMember> PkApiClient::getMember(std::string id) {
    auto reading = getJson("/members/" + pathId(id));
    const Json json = co_await std::move(reading);
    co_return PkMember::fromJson(json);
}

QCoro::Task<PkMember> PkApiClient::updateMember(std::string id, Json body) {
    auto writing = patchJson("/members/" + pathId(id), std::move(body));
    const Json json = co_await std::move(writing);
    co_return PkMember::fromJson(json);
}

// The members are requested along with the groups. Decoding is strict, unlike for members and
// switches, so a blank body is a FormatError here and an empty list there.
QCoro::Task<std::vector<PkGroup>> PkApiClient::listGroups() {
    auto reading = getOk("/systems/@me/groups?with_members=true");
    HttpResponse answer = co_await std::move(reading);
    const size_t bytes = answer.body.size();
    auto decoding = decodeAnswer<std::vector<PkGroup>>(bytes, [body = std::move(answer.body)] {
        return recordsOf<PkGroup>(strictJsonItemsOf(body));
    });
    co_return co_await std::move(decoding);
}

QCoro::Task<PkGroup> PkApiClient::createGroup(Json body) {
    auto writing = postJson("/groups", std::move(body));
    const Json json = co_await std::move(writing);
    co_return PkGroup::fromJson(json);
}

QCoro::Task<PkGroup> PkApiClient::updateGroup(std::string id, Json body) {
    auto writing = patchJson("/groups/" + pathId(id), std::move(body));
    const Json json = co_await std::move(writing);
    co_return PkGroup::fromJson(json);
}

QCoro::Task<void> PkApiClient::deleteGroup(std::string id) {
    auto deleting = deletePath("/groups/" + pathId(id));
    co_await std::move(deleting);
}

// Sends the whole membership as a bare JSON array to the overwrite endpoint, so the list must be
// complete and not just the additions. An empty vector is sent as an empty array.
QCoro::Task<void> PkApiClient::setGroupMembers(std::string id, std::vector<std::string> memberIds) {
    auto writing =
        postNoContent("/groups/" + pathId(id) + "/members/overwrite", idList(std::move(memberIds)));
    co_await std::move(writing);
}

// The member ids go into the body, not into the path, so they are not checked by pathId. An empty
// vector gives an empty members array.
QCoro::Task<PkSwitch> PkApiClient::createSwitch(std::vector<std::string> memberIds, PkTime at) {
    Json body = Json::object();
    body["members"] = idList(std::move(memberIds));
    body["timestamp"] = pkSwitchTimeText(at);
    auto writing = postJson("/systems/@me/switches", std::move(body));
    const Json json = co_await std::move(writing);
    co_return PkSwitch::fromJson(json);
}

// Fetches one page of at most kSwitchPageSize switches. Without a cursor the before parameter is
// left out. The cursor is a timestamp text, so it is encoded by the query and not by pathId.
QCoro::Task<std::vector<PkSwitch>> PkApiClient::listSwitches(std::optional<std::string> before) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("limit"), QString::number(kSwitchPageSize));
    if (before) query.addQueryItem(QStringLiteral("before"), toQString(*before));
    const std::string path =
        "/systems/@me/switches?" + query.toString(QUrl::FullyEncoded).toStdString();
    auto reading = getOk(path);
    HttpResponse answer = co_await std::move(reading);
    auto decoding = recordsOfAnswer<PkSwitch>(std::move(answer.body));
    co_return co_await std::move(decoding);
}

// The answer's content is ignored, but a body that is neither blank nor a JSON object still fails
// in patchJson.
QCoro::Task<void> PkApiClient::moveSwitch(std::string id, PkTime at) {
    Json body = Json::object();
    body["timestamp"] = pkSwitchTimeText(at);
    auto writing = patchJson("/systems/@me/switches/" + pathId(id), std::move(body));
    co_await std::move(writing);
}

QCoro::Task<void> PkApiClient::setSwitchMembers(std::string id, std::vector<std::string> memberIds) {
    auto writing = patchJson("/systems/@me/switches/" + pathId(id) + "/members",
                             idList(std::move(memberIds)));
    co_await std::move(writing);
}

QCoro::Task<void> PkApiClient::deleteSwitch(std::string id) {
    auto deleting = deletePath("/systems/@me/switches/" + pathId(id));
    co_await std::move(deleting);
}

QCoro::Task<std::optional<PkSwitch>> PkApiClient::getFronters() {
    auto reading = getRaw("/systems/@me/fronters");
    const HttpResponse answer = co_await std::move(reading);
    checkResponse(answer);
    // No content means that there is no current switch to report, which callers see as nullopt
    // rather than as an error. The status was checked above, so an error with a blank body does
    // not end up here.
    if (answer.status == 204 || isBlank(answer.body)) co_return std::nullopt;
    co_return PkSwitch::fromJson(objectOrFormatError(answer.body));
}

// Collects the switches of the last given number of days, reading page by page. It relies on pages
// being ordered newest first: the first switch older than the cutoff ends the whole walk. The
// client, and the clock until the first suspension, are held by reference, so the client must
// outlive the task.
QCoro::Task<std::vector<PkSwitch>> fetchPkSwitchesSince(PkApiClient& client, int days,
                                                        std::function<void(size_t)> progress,
                                                        const Clock& clock) {
    // For 7 days the cutoff lies 604,800,000 ms before now. It is fixed once, so a slow walk does
    // not shift it. A switch exactly at the cutoff is kept.
    const int64_t cutoffMs = clock.nowMs() - static_cast<int64_t>(days) * kMillisPerDay;
    std::vector<PkSwitch> out;
    std::optional<std::string> cursor;
    for (;;) {
        auto reading = client.listSwitches(cursor);
        std::vector<PkSwitch> page = co_await std::move(reading);
        if (page.empty()) break;
        // Copied before the loop below moves the records out of the page.
        const PkTime last = page.back().timestamp;
        bool reachedCutoff = false;
        for (PkSwitch& s : page) {
            if (pkTimeMillis(s.timestamp) < cutoffMs) {
                reachedCutoff = true;
                break;
            }
            out.push_back(std::move(s));
        }
        if (reachedCutoff) break;
        // Reports the running total, not the size of the page. It is not called for the page that
        // reaches the cutoff, so the last number reported can be lower than the final count.
        if (progress) progress(out.size());
        std::string next = pkSwitchTimeText(last);
        // If a page ends at the same time text that was used to request it, the next request would
        // be identical, and the loop would never end.
        if (cursor && *cursor == next) break;
        cursor = std::move(next);
    }
    co_return out;
}

}  // namespace tambrel::pluralkit
