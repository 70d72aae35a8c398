#pragma once

// The read-only client of the Florality REST API: GET requests with the user's key as a Bearer
// token, paced and retried by one pacer per client, error answers turned into
// FloralityApiException, and routes a key may not reach read as absent.

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/net/api_client.h"
#include "core/net/http_client.h"
#include "core/state/state_container.h"

namespace tambrel {
class Clock;
}

namespace tambrel::services {

// The Florality origin of this build (scheme and host, no path) and its API base (the origin and
// "/api/v1"). The provider gives the base clients use; tests point it at their fake.
[[nodiscard]] const std::string& defaultFloralityBaseUrl();
extern const state::Provider<std::string> floralityApiBaseUrlProvider;
// Scheme, host and port of a base URL, without its path ("https://h:8443").
[[nodiscard]] std::string floralityOrigin(const std::string& baseUrl);

// Paces the requests of one client: at most four in flight (waiters served in arrival order),
// starts at least 60 ms apart, and up to four attempts for answers that signal overload (429,
// 502, 503, 504), waiting the answer's "retry-after" (whole seconds, or an ISO 8601 date-time;
// at most 30 s) or else 250 ms × 2^(attempt − 1) plus a jitter below 250 ms. Transport failures
// are never retried. Times and waits are the clock's.
//
// Requires: the clock outlives the pacer, and the pacer every task it began. UI thread only.
class FloralityRequestPacer {
public:
    using Jitter = std::function<int64_t()>;
    static constexpr int kMaxInFlight = 4;
    static constexpr int64_t kSpacingMs = 60;
    static constexpr int kMaxAttempts = 4;
    static constexpr int64_t kMaxRetryAfterMs = 30'000;

    // `jitter` gives 0..249 (a random generator unless a test gives its own).
    explicit FloralityRequestPacer(Clock& clock, Jitter jitter = {});

    // One paced attempt of `send`, the place released whether it returned or threw.
    [[nodiscard]] QCoro::Task<HttpResponse> runPaced(
        const std::function<QCoro::Task<HttpResponse>()>& send);
    // Paced attempts until one is no retryable overload answer or the fourth is made; that
    // answer is returned whatever its status.
    [[nodiscard]] QCoro::Task<HttpResponse> runWithRetry(
        std::function<QCoro::Task<HttpResponse>()> send);

    // The wait a "retry-after" value asks for at `nowMs`; none when it reads as neither form or
    // lies in the past.
    [[nodiscard]] static std::optional<int64_t> retryAfterDelay(std::string_view value,
                                                                int64_t nowMs);
    // The wait before attempt `attempt + 1` when the answer gave none.
    [[nodiscard]] int64_t backoffDelay(int attempt);

    [[nodiscard]] int inFlight() const { return m_inFlight; }
    [[nodiscard]] size_t waiting() const { return m_waiting.size(); }

private:
    struct Acquire {
        FloralityRequestPacer& pacer;
        bool await_ready() const noexcept { return pacer.m_inFlight < kMaxInFlight; }
        void await_suspend(std::coroutine_handle<> h) { pacer.m_waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
    void release();

    Clock* m_clock;
    Jitter m_jitter;
    int m_inFlight = 0;
    int64_t m_nextStartMs = 0;
    std::deque<std::coroutine_handle<>> m_waiting;
};

// Every answer that is an error, of the wrong shape or an exhausted retry ends in
// FloralityApiException: 401 "Invalid or expired Florality API key.", 403 "Florality token is
// missing a required scope: <message>", 429 "Florality is rate limiting this key. Wait a moment
// and try again.", others "Florality API error (<code>): <message>" (code and message from a JSON
// body's "code" and "message", else "HTTP_<status>" and the reason phrase). Optional routes read
// 403 and 404 as absent. A 2xx body that is no JSON throws FormatError. UI thread only.
class FloralityApiClient {
public:
    using Query = std::vector<std::pair<std::string, std::string>>;

    FloralityApiClient(std::string key, std::unique_ptr<HttpClient> http, std::string baseUrl,
                       Clock& clock, FloralityRequestPacer::Jitter jitter = {});

    void close();
    [[nodiscard]] FloralityRequestPacer& pacer() { return m_pacer; }

    [[nodiscard]] QCoro::Task<Json> getSystems();
    [[nodiscard]] QCoro::Task<std::vector<Json>> getMembers();
    [[nodiscard]] QCoro::Task<std::vector<Json>> getMemberCustomFields(std::string memberId);
    [[nodiscard]] QCoro::Task<std::optional<std::vector<Json>>> getMemberStatuses(
        std::string memberId);
    [[nodiscard]] QCoro::Task<std::optional<std::vector<Json>>> getMemberEntries(
        std::string memberId);
    // Every page of "/front/history", 100 at a time, following "nextCursor"; a page without
    // "items" or a cursor without "startedAt" and "id" ends the listing.
    [[nodiscard]] QCoro::Task<std::vector<Json>> getFrontHistory();
    // Whether the last front history listing ended at a cursor it could not follow, so that
    // pages beyond it were never read.
    [[nodiscard]] bool frontHistoryCut() const { return m_frontHistoryCut; }
    [[nodiscard]] QCoro::Task<std::vector<Json>> getGroups();
    [[nodiscard]] QCoro::Task<std::optional<Json>> getGroupTree();
    [[nodiscard]] QCoro::Task<std::optional<std::vector<Json>>> getStatusDefinitions();
    [[nodiscard]] QCoro::Task<std::optional<std::vector<Json>>> getEntries();
    [[nodiscard]] QCoro::Task<std::optional<Json>> getTerminology();
    [[nodiscard]] QCoro::Task<std::optional<Json>> getAppearance();
    [[nodiscard]] QCoro::Task<std::optional<std::vector<Json>>> getPrivacyBuckets();

    // The error check of every answer (after the optional routes' skip).
    static void throwForStatus(const HttpResponse& answer);
    // An array, or an object's "items" array; anything else throws "Unexpected list response
    // shape at <route>".
    [[nodiscard]] static std::vector<Json> decodeList(const Json& value, const std::string& route);

private:
    [[nodiscard]] QCoro::Task<HttpResponse> send(std::string route, Query query);
    // None for 403 and 404 on an optional route (logged).
    [[nodiscard]] QCoro::Task<std::optional<HttpResponse>> fetch(std::string route, Query query,
                                                                 bool optional);
    [[nodiscard]] QCoro::Task<Json> getObject(std::string route, Query query = {});
    [[nodiscard]] QCoro::Task<std::optional<Json>> getOptionalObject(std::string route);
    [[nodiscard]] QCoro::Task<std::vector<Json>> getList(std::string route, Query query = {});
    [[nodiscard]] QCoro::Task<std::optional<std::vector<Json>>> getOptionalList(std::string route,
                                                                                Query query = {});

    std::string m_key;
    std::unique_ptr<HttpClient> m_http;
    std::string m_baseUrl;
    FloralityRequestPacer m_pacer;
    bool m_frontHistoryCut = false;
};

// A client over the container's HTTP client maker, base URL and clock.
[[nodiscard]] std::unique_ptr<FloralityApiClient> makeFloralityApiClient(
    state::Container& container, std::string key);

}  // namespace tambrel::services
