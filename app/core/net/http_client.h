#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/state/state_container.h"

class QNetworkAccessManager;
class QSslConfiguration;

namespace tambrel {

namespace detail {
class PlatformSends;
}  // namespace detail

// One HTTP request as the integration clients build it. Header names compare case-insensitively.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole exchange must end within this time, else TimeoutError.
    int64_t timeoutMs = 30000;
    // When set, the exchange also fails with TimeoutError once nothing arrived for this long
    // (before the answer starts, or between two parts of it); `timeoutMs` still bounds it all.
    std::optional<int64_t> idleTimeoutMs;
    // When false, a redirect is answered as it came (its 3xx status) instead of being followed.
    bool followRedirects = true;
    // When set, an answer larger than this fails with HttpBodyTooLargeError, also where the
    // client itself would accept more.
    std::optional<int64_t> maxBodyBytes;

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    // Removes every header of that name; answers how many went.
    int removeHeader(std::string_view name);
};

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// The answer was larger than the client accepts.
class HttpBodyTooLargeError : public HttpProtocolError {
    TAMBREL_ERROR_CLASS(HttpBodyTooLargeError)
public:
    using HttpProtocolError::HttpProtocolError;
};

// An HTTP client: sends one request and answers the response, whatever its status. Transport
// failures are thrown as the shared kinds (SocketError, HttpProtocolError, TimeoutError, IoError
// for TLS), so that friendlyErrorSentence can name them. UI thread only.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    [[nodiscard]] virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};

// The platform client, over a QNetworkAccessManager it owns. Answers larger than
// `maxBodyBytes` are aborted with HttpBodyTooLargeError: a server never makes us hold more.
// Redirects follow Qt's default policy (never from https to http).
//
// A send resumes its caller on a turn of the event loop after the answer came, never inside the
// network code's own signal, so the caller may then drop the client. A client that goes ends the
// sends it began, however far their replies got: they fail with SocketError on the next turn.
class PlatformHttpClient final : public HttpClient {
public:
    static constexpr int64_t kDefaultMaxBodyBytes = 64 * 1024 * 1024;

    explicit PlatformHttpClient(int64_t maxBodyBytes = kDefaultMaxBodyBytes);
    ~PlatformHttpClient() override;
    PlatformHttpClient(const PlatformHttpClient&) = delete;
    PlatformHttpClient& operator=(const PlatformHttpClient&) = delete;

    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request) override;
    // The TLS settings of every later request (tests trust their own authority with it).
    void setSslConfiguration(const QSslConfiguration& configuration);

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
    int64_t m_maxBodyBytes;
    std::shared_ptr<QSslConfiguration> m_ssl;
    // The sends still waiting for their replies; each shares it, so that one resuming after the
    // client went never reaches into the client.
    std::shared_ptr<detail::PlatformSends> m_sends;
};

// Ends every request of this thread's platform clients still waiting for its answer: each fails
// with SocketError on a later turn of the event loop. Answers how many were ended.
// settlePendingWork() calls it once nothing else is left to run, so that work waiting for an
// answer that may never come (a server gone, a long time-out) ends and frees what it holds.
int endPlatformRequestsInFlight();

// The two headers the error-report service adds for its request tracing. No request that leaves
// the process carries them.
inline constexpr std::string_view kTraceHeader = "sentry-trace";
inline constexpr std::string_view kBaggageHeader = "baggage";

// Removes the trace headers from every request before the inner client sends it.
class TraceHeaderStrippingClient final : public HttpClient {
public:
    explicit TraceHeaderStrippingClient(std::unique_ptr<HttpClient> inner)
        : m_inner(std::move(inner)) {}
    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request) override;

private:
    std::unique_ptr<HttpClient> m_inner;
};

// What the error reporter learns of a failed request to one of our own services: the method,
// the URL without its query or fragment, and the status. Never a header or a body.
struct FailedRequest {
    std::string method;
    std::string url;
    int status = 0;
    bool operator==(const FailedRequest&) const = default;
};
using FailedRequestReporter = std::function<void(const FailedRequest&)>;

// What the error reporter's trail learns of every request that ended: the method, the URL
// without its query or fragment, the status (none when no answer came) and how long it took.
struct EndedRequest {
    std::string method;
    std::string url;
    std::optional<int> status;
    int64_t durationMs = 0;
    bool operator==(const EndedRequest&) const = default;
};
using EndedRequestReporter = std::function<void(const EndedRequest&)>;

// Whether a URL belongs to the product's own services (the shell knows which those are).
using OwnOriginTest = std::function<bool(std::string_view url)>;

// Reports answers with a status in 500..599 from URLs that `isOwnOrigin` accepts to the error
// reporter (when both are set), and every request that ended, answered or not, to `ended`
// (when set); everything passes through unchanged.
class FailedRequestCapture final : public HttpClient {
public:
    static constexpr int kFailedStatusMin = 500;
    static constexpr int kFailedStatusMax = 599;

    FailedRequestCapture(std::unique_ptr<HttpClient> inner, FailedRequestReporter reporter,
                         OwnOriginTest isOwnOrigin, EndedRequestReporter ended = {})
        : m_inner(std::move(inner)),
          m_reporter(std::move(reporter)),
          m_isOwnOrigin(std::move(isOwnOrigin)),
          m_ended(std::move(ended)) {}
    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request) override;

private:
    static void tellEnded(const EndedRequestReporter& ended, const std::string& method,
                          const std::string& url, std::optional<int> status, int64_t startedMs);

    std::unique_ptr<HttpClient> m_inner;
    FailedRequestReporter m_reporter;
    OwnOriginTest m_isOwnOrigin;
    EndedRequestReporter m_ended;
};

using HttpClientMaker = std::function<std::unique_ptr<HttpClient>()>;

// Makes one client for the process: the client `enclosing` makes (tests and the developer
// tools provide one) or else a new platform client, wrapped so that the trace headers are
// removed before every send, and that wrapped in the failed-request capture.
[[nodiscard]] std::unique_ptr<HttpClient> buildHttpClient(const HttpClientMaker& enclosing = {},
                                                          FailedRequestReporter reporter = {},
                                                          OwnOriginTest isOwnOrigin = {},
                                                          EndedRequestReporter ended = {});

// The HTTP client maker of one state container, from which every integration client and
// fetcher in it takes its client. Start-up makes the root container with httpClientMakerOverride
// (buildHttpClient, with the error reporter once reporting exists); a container without one makes
// a new default client. It lives as long as its container, so two containers in one process
// never make each other's clients; child containers take their parent's. UI thread only.
inline const state::Provider<HttpClientMaker> httpClientMakerProvider("httpClientMakerProvider",
                                                                      [](state::Ref&) {
                                                                          return HttpClientMaker();
                                                                      });

// A container made with this override makes its clients with `maker`.
[[nodiscard]] state::Override httpClientMakerOverride(HttpClientMaker maker);

// A client from the container's maker, or a new platform client when it has none (or the maker
// gives none).
[[nodiscard]] std::unique_ptr<HttpClient> makeHttpClient(state::Container& container);
[[nodiscard]] std::unique_ptr<HttpClient> makeHttpClient(state::Ref& ref);

// The URL without user info, query and fragment: what may be logged or reported.
[[nodiscard]] std::string urlForReport(std::string_view url);

}  // namespace tambrel
