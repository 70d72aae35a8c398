#pragma once

// Opt-in error reporting: the endpoint of this build, the report client that sends scrubbed
// reports there, the filter that lets at most two server-error reports about our own services
// through per rolling day, and the controller through which the user's choices start and stop
// the client. Nothing is sent unless the user opted in and the build names an endpoint.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/serial_queue.h"
#include "core/net/http_client.h"
#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"
#include "shell/error_report.h"

namespace tambrel {
class Clock;
class PreferenceStore;
struct CapturedLogLine;
}  // namespace tambrel

namespace tambrel::shell {

// ---- Endpoints --------------------------------------------------------------------------------

// One endpoint of the error-report service, read from its connection text
// "<scheme>://<public key>@<host>[:<port>]/<project>": a public key of 32 hexadecimal digits and
// a decimal project. Reports are posted to "<scheme>://<host>[:<port>]/api/<project>/report".
struct ReportEndpoint {
    std::string scheme;
    std::string publicKey;
    std::string hostAndPort;
    std::string project;

    [[nodiscard]] std::string reportUrl() const;
    bool operator==(const ReportEndpoint&) const = default;
};

// The endpoint a connection text names, or none for an empty or malformed one. Plain http is
// taken only for the loopback host (the tests' stand-in): reports never cross a network
// unencrypted.
[[nodiscard]] std::optional<ReportEndpoint> parseReportEndpoint(std::string_view text);

// The production ("production") and qa ("qa") endpoints of a build; none means the build sends
// no reports.
struct ReportEndpoints {
    std::optional<ReportEndpoint> production;
    std::optional<ReportEndpoint> qa;
    [[nodiscard]] bool any() const { return production || qa; }
};
// The endpoints this build was configured with.
[[nodiscard]] ReportEndpoints configuredReportEndpoints();

// ---- Settings and context ---------------------------------------------------------------------

// The user's reporting choices, from "crash_reporting_replay_quality" (medium when absent or no
// member) and "crash_reporting_performance_traces" (false).
struct CrashReportSettings {
    ReplayQuality replayQuality = ReplayQuality::Medium;
    bool performanceTraces = false;
    bool operator==(const CrashReportSettings&) const = default;
};
[[nodiscard]] CrashReportSettings readCrashReportSettings(const PreferenceStore& preferences);
[[nodiscard]] bool readErrorReportingOptIn(const PreferenceStore& preferences);

// What the update service tells the report context.
struct UpdateServiceFacts {
    bool available = false;
    std::optional<int64_t> patch;
};

struct CrashReportContext {
    std::string version;
    std::string build;
    std::string environment;  // "production" for the stable track, else "qa"
    std::string track;        // the stored track's name, not narrowed to the offered tracks
    std::optional<int64_t> patch;
    bool updateServiceAvailable = false;
};

// "tambrel@" + version + "+" + build.
[[nodiscard]] std::string releaseName(const CrashReportContext& context);
// The version and build number of this build ("2026.3.8+4242" gives "2026.3.8" and "4242").
[[nodiscard]] std::pair<std::string, std::string> versionAndBuild(std::string_view version);

// ---- Report client ----------------------------------------------------------------------------

struct ReportClientOptions {
    ReportEndpoint endpoint;
    std::string release;
    std::string distribution;
    std::string environment;
    size_t maxBreadcrumbs = 200;
    double tracesSampleRate = 0.0;
    bool traceUserInteractions = false;
    // The draw that decides whether one transaction is traced (uniform in [0, 1)); none traces
    // nothing.
    std::function<double()> random;
};

// The operations of the two kinds of performance transaction the client traces: a move to
// another screen, and a click of the person's (an interaction trace).
inline constexpr std::string_view kNavigationOperation = "navigation";
inline constexpr std::string_view kClickOperation = "ui.action.click";

// Adds to or drops a report (none) before it is sent; runs in the order added.
using ReportProcessor = std::function<std::optional<ErrorReport>(ErrorReport)>;

// The report client: its scope (tags and user), its breadcrumbs and the path every report takes
// before it is posted: the event processors, then scrubReport. A report that cannot be scrubbed
// is dropped, never sent raw. Each post runs on by itself; its failure is dropped (reporting
// never troubles the user). No screen replays are taken or sent.
//
// Requires: `hygiene` outlives the client. UI thread only.
class ErrorReportClient {
public:
    ErrorReportClient(ReportClientOptions options, std::shared_ptr<HttpClient> http,
                      ReportHygiene& hygiene, const Clock& clock);

    void setTag(std::string key, std::string value) { m_tags[std::move(key)] = std::move(value); }
    void setUserId(std::optional<std::string> id) { m_userId = std::move(id); }
    [[nodiscard]] const std::map<std::string, std::string>& tags() const { return m_tags; }
    [[nodiscard]] const std::optional<std::string>& userId() const { return m_userId; }
    void addProcessor(ReportProcessor processor) { m_processors.push_back(std::move(processor)); }

    // Passes the breadcrumb through filterBreadcrumb and keeps it (the newest 200).
    void addBreadcrumb(ReportBreadcrumb breadcrumb);
    [[nodiscard]] const std::deque<ReportBreadcrumb>& breadcrumbs() const { return m_breadcrumbs; }

    // Builds a report from the failure and sends it.
    void captureException(const std::exception_ptr& error);
    // A 5xx answer of one of our own services, as the HTTP capture saw it.
    void captureFailedRequest(const FailedRequest& failed);
    // Completes the report with the release, scope and breadcrumbs and sends it when every
    // processor and the scrubbing let it through; answers whether it was sent.
    bool capture(ErrorReport report);
    // A performance transaction named `name` for `operation`, sent when the draw falls within
    // the traced share (a click's only while user interactions are traced); answers whether it
    // was sent. `name` should already be a route name or reduced route path: the scrubbing
    // redacts anything else.
    bool captureTransaction(std::string name, std::string_view operation);
    // One captured log line, redacted as every line is, posted to the log endpoint.
    void forwardLog(const CapturedLogLine& line);

    [[nodiscard]] const ReportClientOptions& options() const { return m_options; }
    [[nodiscard]] int sent() const { return m_sent; }

private:
    void post(std::string url, Json body);

    ReportClientOptions m_options;
    std::shared_ptr<HttpClient> m_http;
    ReportHygiene& m_hygiene;
    const Clock& m_clock;
    std::map<std::string, std::string> m_tags;
    std::optional<std::string> m_userId;
    std::vector<ReportProcessor> m_processors;
    std::deque<ReportBreadcrumb> m_breadcrumbs;
    int m_sent = 0;
    bool m_inForward = false;
};

// The report built from a failure: its type and value, mechanism "generic".
[[nodiscard]] ReportException exceptionOf(const std::exception_ptr& error);

// ---- Server-error filter ----------------------------------------------------------------------

// A stored entry "<epoch ms> <text>" as (time, text); none without a blank, with an unreadable
// number or one outside ±8.64e15.
[[nodiscard]] std::optional<std::pair<int64_t, std::string>> parseFailureEntry(
    std::string_view entry);
// The host equals our own service domain or the image host's, or ends with "." and one of them.
[[nodiscard]] bool isOwnServiceHost(std::string_view host);
[[nodiscard]] bool isHttpClientFailure(const ErrorReport& report);

// Lets through at most two server-error reports (status 500..599 of our own hosts, distinct
// host and status) per rolling day; other HTTP-capture reports are dropped, every other report
// passes unchanged. The list lives in "crash_reporting_http_failures", read once.
//
// Requires: `preferences` and `clock` outlive the filter. UI thread only.
class ServerErrorFilter {
public:
    static constexpr size_t kLimit = 2;
    static constexpr int64_t kWindowMicros = 86'400'000'000;

    ServerErrorFilter(PreferenceStore* preferences, const Clock& clock)
        : m_preferences(preferences), m_clock(clock) {}

    [[nodiscard]] std::optional<ErrorReport> operator()(ErrorReport report);
    [[nodiscard]] const std::vector<std::pair<int64_t, std::string>>& entries() const {
        return m_entries;
    }

private:
    PreferenceStore* m_preferences;
    const Clock& m_clock;
    bool m_loaded = false;
    std::vector<std::pair<int64_t, std::string>> m_entries;
};

// Sets the patch tag, "app_track" and "build.flavor", and the user (the install id alone).
[[nodiscard]] ErrorReport reportTagsProcessor(ErrorReport report, const CrashReportContext& context,
                                              const std::string& installId);

// ---- Controller -------------------------------------------------------------------------------

// What the controller is given. Defaults: the build's endpoints, the system clock, a uniform
// random source, secure random bytes and a platform HTTP client.
struct ErrorReportDeps {
    PreferenceStore* preferences = nullptr;
    ReportEndpoints endpoints;
    const Clock* clock = nullptr;
    std::function<double()> random;                     // uniform in [0, 1)
    std::function<std::vector<uint8_t>()> randomBytes;  // 16 bytes, cryptographically secure
    HttpClientMaker http;
    std::function<QCoro::Task<UpdateServiceFacts>()> updateFacts;
    std::string buildVersion;  // "<version>+<build>"
};

// The one reporter of the process. Every change of the reporting choices runs on one serial
// queue, in the order the user made them; a failed change does not stop the next.
//
// Requires: the preferences outlive the controller. UI thread only.
class ErrorReportController {
public:
    static constexpr double kTraceShare = 0.05;

    explicit ErrorReportController(ErrorReportDeps deps);
    ~ErrorReportController();
    ErrorReportController(const ErrorReportController&) = delete;
    ErrorReportController& operator=(const ErrorReportController&) = delete;

    // Whether this build names an endpoint at all.
    [[nodiscard]] bool available() const { return m_deps.endpoints.any(); }
    // True while the report client runs.
    [[nodiscard]] bool enabled() const { return m_client != nullptr; }
    [[nodiscard]] ErrorReportClient* client() const { return m_client.get(); }
    [[nodiscard]] bool sampled() const { return m_sampled; }
    [[nodiscard]] const ReportHygiene& hygiene() const { return m_hygiene; }
    [[nodiscard]] const std::optional<CrashReportContext>& context() const { return m_context; }

    // The settings actions, each one operation on the queue.
    QCoro::Task<void> setOptIn(bool on);
    QCoro::Task<void> setPerformanceTraces(bool on);
    // Start-up: starts the client when the stored opt-in is true.
    QCoro::Task<void> startIfOptedIn();

    // The HTTP capture's reporter: a 5xx answer of our own services.
    void reportFailedRequest(const FailedRequest& failed);
    // A failure that escaped work left to run by itself; dropped while reporting is off.
    void reportFailure(const std::exception_ptr& error);
    // The previous run ended with `signal` (its crash marker); dropped while reporting is off.
    void reportCrash(int signal);
    // A breadcrumb for the running client; dropped while reporting is off.
    void addBreadcrumb(ReportBreadcrumb breadcrumb);

    // The trail of what happened before a report, each kept only while reporting runs (the
    // user's consent) and reduced as every breadcrumb is before it is kept:
    // an ended request ("http": its URL reduced, its method, status and duration);
    void recordRequest(const EndedRequest& ended);
    // the window's lifecycle state ("app.lifecycle": "resumed", "inactive", "hidden", …);
    void recordLifecycle(std::string_view state);
    // a move to another screen ("navigation"), also a performance transaction when traced;
    void recordNavigation(const std::string& from, const std::string& to);
    // a click on a view of that class on the screen at `route` ("ui.click"), also an
    // interaction trace when user interactions are traced.
    void recordClick(std::string_view viewClass, std::string_view route);

private:
    QCoro::Task<void> setEnabled(bool on);
    QCoro::Task<void> start();
    void stop();
    QCoro::Task<void> restartIfRunning();
    [[nodiscard]] QCoro::Task<std::string> installId();

    ErrorReportDeps m_deps;
    SerialQueue m_queue;
    ReportHygiene m_hygiene;
    std::unique_ptr<ServerErrorFilter> m_filter;
    std::unique_ptr<ErrorReportClient> m_client;
    std::optional<CrashReportContext> m_context;
    bool m_sampled = false;
    bool m_forwarding = false;
};

// The install id: 32 lower-case hex digits of 16 bytes.
[[nodiscard]] std::string installIdFromBytes(const std::vector<uint8_t>& bytes);

// ---- Providers --------------------------------------------------------------------------------

// The process's controller; start-up overrides it with the one it made before the container.
// Failures that escape work left to run by itself (startDetached) go to `reports` as well as to
// the log, on the UI thread (the report client is not shared across threads); nothing is sent
// while reporting is off, and nothing once the controller is gone.
void installDetachedFailureReports(const std::shared_ptr<ErrorReportController>& reports);

extern const state::Provider<std::shared_ptr<ErrorReportController>> errorReportControllerProvider;
// The stored opt-in (false when absent).
extern const state::AsyncProvider<bool> crashReportingOptInProvider;
extern const state::AsyncProvider<CrashReportSettings> crashReportSettingsProvider;

}  // namespace tambrel::shell
