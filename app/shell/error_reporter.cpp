/*
 * Builds, filters and sends error reports while the user has opted in. ErrorReportController owns
 * the client's life: start gathers version, track, endpoint and install id, then creates an
 * ErrorReportClient, and stop tears it down. Events enter through the controller's report and
 * record methods, which do nothing without a client. In the client's capture a report gets its
 * common fields, passes the processors in order, is reduced by scrubReport and is posted as a
 * detached task. The controller and its client share one ReportHygiene, whose install id must be
 * published before reports are scrubbed.
 */
#include "shell/error_reporter.h"

#include <cxxabi.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrl>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <typeinfo>

#include "core/async/detached_failures.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "shell/build_info.h"
#include "shell/crash_marker.h"
#include "shell/update_state.h"

#ifndef TAMBREL_ERROR_REPORT_ENDPOINT
#define TAMBREL_ERROR_REPORT_ENDPOINT ""
#endif
#ifndef TAMBREL_ERROR_REPORT_QA_ENDPOINT
#define TAMBREL_ERROR_REPORT_QA_ENDPOINT ""
#endif

namespace tambrel::shell {

namespace {

// Bound for a stored time in either direction. ServerErrorFilter multiplies such a time by 1000,
// and 8.64e18 still fits into int64_t, whose limit is about 9.22e18.
constexpr int64_t kMaxEntryMs = 8'640'000'000'000'000;

// The IPv6 loopback address is accepted with and without its brackets.
bool isLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// Capital letters are refused. An empty text passes, so a caller that needs digits must check the
// length as well.
bool isHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The demangler returns a buffer from malloc, hence std::free as the deleter. When it fails, the
// mangled name is used, so the result still tells types apart.
std::string demangled(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(type.name());
}

// An invalid URL gives an empty host, which isOwnServiceHost then refuses.
std::string hostOf(std::string_view url) {
    const QUrl parsed(toQString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return {};
    return toUtf8(parsed.host(QUrl::FullyEncoded));
}

}  // namespace

// ---- Endpoints --------------------------------------------------------------------------------

std::string ReportEndpoint::reportUrl() const {
    // The project is the numeric path of the configured endpoint: "42" gives a path of
    // /api/42/report. The public key is not part of this address; post sends it in a header.
    return scheme + "://" + hostAndPort + "/api/" + project + "/report";
}

std::optional<ReportEndpoint> parseReportEndpoint(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const QUrl url(toQString(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    ReportEndpoint out;
    out.scheme = toUtf8(url.scheme());
    out.publicKey = toUtf8(url.userName(QUrl::FullyDecoded));
    const std::string host = toUtf8(url.host(QUrl::FullyEncoded));
    // Plain http is accepted for the local machine alone; another host needs https.
    if (out.scheme != "https" && !(out.scheme == "http" && isLoopbackHost(host)))
        return std::nullopt;
    // The key has to be exactly 32 lowercase hex digits, and the user part may not carry a
    // password.
    if (out.publicKey.size() != 32 || !isHex(out.publicKey) || !url.password().isEmpty())
        return std::nullopt;
    // QUrl reports -1 when the text names no port, and then none is added.
    out.hostAndPort = host + (url.port() > 0 ? ":" + std::to_string(url.port()) : std::string());
    std::string path = toUtf8(url.path(QUrl::FullyEncoded));
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    // One leading slash has been removed, so "/42" leaves "42". "/42/" and "/a/42" still contain a
    // slash and fail the digit check.
    if (path.empty() ||
        !std::all_of(path.begin(), path.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    if (url.hasQuery() || url.hasFragment()) return std::nullopt;
    out.project = path;
    return out;
}

ReportEndpoints configuredReportEndpoints() {
    return {parseReportEndpoint(TAMBREL_ERROR_REPORT_ENDPOINT),
            parseReportEndpoint(TAMBREL_ERROR_REPORT_QA_ENDPOINT)};
}

// ---- Settings and context ---------------------------------------------------------------------

CrashReportSettings readCrashReportSettings(const PreferenceStore& preferences) {
    // Each setting has its own try block, so a stored value of the wrong type resets that setting
    // and leaves the other as it was stored.
    CrashReportSettings out;
    try {
        if (auto name = preferences.getString(prefkeys::kCrashReportingReplayQuality)) {
            // A name that matches no ReplayQuality member gives Medium, the same as a value of
            // another type.
            out.replayQuality = enumFromName<ReplayQuality>(*name).value_or(ReplayQuality::Medium);
        }
    } catch (...) {
        out.replayQuality = ReplayQuality::Medium;  // a value of another type names no member
    }
    try {
        out.performanceTraces =
            preferences.getBool(prefkeys::kCrashReportingPerformanceTraces).value_or(false);
    } catch (...) {
        out.performanceTraces = false;
    }
    return out;
}

// Every doubt counts as no: a missing value and a value of another type both read as not opted in.
bool readErrorReportingOptIn(const PreferenceStore& preferences) {
    try {
        return preferences.getBool(prefkeys::kCrashReportingOptIn).value_or(false);
    } catch (...) {
        return false;
    }
}

std::string releaseName(const CrashReportContext& context) {
    return "tambrel@" + context.version + "+" + context.build;
}

// Splits at the first plus: "2026.3.8+41" gives "2026.3.8" and "41", and "1.0+2+3" gives "1.0" and
// "2+3". Without a plus the build is "0".
std::pair<std::string, std::string> versionAndBuild(std::string_view version) {
    const size_t plus = version.find('+');
    if (plus == std::string_view::npos) return {std::string(version), "0"};
    return {std::string(version.substr(0, plus)), std::string(version.substr(plus + 1))};
}

// ---- Report client ----------------------------------------------------------------------------

ErrorReportClient::ErrorReportClient(ReportClientOptions options, std::shared_ptr<HttpClient> http,
                                     ReportHygiene& hygiene, const Clock& clock)
    : m_options(std::move(options)), m_http(std::move(http)), m_hygiene(hygiene), m_clock(clock) {}

// Crumbs are reduced on the way in, so the list holds no raw ones. Once it is over maxBreadcrumbs
// the oldest go first.
void ErrorReportClient::addBreadcrumb(ReportBreadcrumb breadcrumb) {
    // The time must be set before filtering, because the throttle compares it with the last
    // request to the same URL.
    if (breadcrumb.timeMicros == 0) breadcrumb.timeMicros = m_clock.nowMicros();
    auto kept = filterBreadcrumb(breadcrumb, m_hygiene.throttle);
    if (!kept) return;
    m_breadcrumbs.push_back(std::move(*kept));
    while (m_breadcrumbs.size() > m_options.maxBreadcrumbs) m_breadcrumbs.pop_front();
}

// The pointer must not be null, since rethrowing a null one is undefined. Rethrowing is how the
// type behind an exception_ptr is found.
ReportException exceptionOf(const std::exception_ptr& error) {
    ReportException out;
    try {
        // Handlers are tried in order, so the two types with value rules of their own stand before
        // the general std::exception.
        std::rethrow_exception(error);
    } catch (const StateError& e) {
        out.type = std::string(kStateErrorType);
        out.value = e.what();
    } catch (const PlatformCallError& e) {
        out.type = std::string(kPlatformExceptionType);
        out.value = e.what();
    } catch (const std::exception& e) {
        // typeid on the reference gives the type that was really thrown, for example
        // std::out_of_range, which is what the scrubbing rules look at.
        out.type = demangled(typeid(e));
        out.value = e.what();
    } catch (...) {
        out.type = "unknown";
    }
    return out;
}

void ErrorReportClient::captureException(const std::exception_ptr& error) {
    ErrorReport report;
    report.exceptions.push_back(exceptionOf(error));
    (void)capture(std::move(report));
}

// There is no C++ exception behind a failed request, so one is made up. Its mechanism type is what
// isHttpClientFailure looks for, and that sends the report through the checks of
// ServerErrorFilter.
void ErrorReportClient::captureFailedRequest(const FailedRequest& failed) {
    ErrorReport report;
    ReportException e;
    e.type = std::string(kHttpClientErrorType);
    // The wording must stay as it is: scrubExceptionValue passes this sentence with its number and
    // redacts other texts of this type.
    e.value = "Exception: HTTP Client Error with status code: " + std::to_string(failed.status);
    e.mechanismType = std::string(kHttpClientMechanism);
    report.exceptions.push_back(std::move(e));
    ReportRequest request;
    request.method = failed.method;
    request.url = failed.url;
    report.request = std::move(request);
    // ServerErrorFilter reads the status from here and not from the sentence above; without it the
    // report would be dropped.
    report.contexts["response"] = {{"status_code", failed.status}};
    (void)capture(std::move(report));
}

// Returns false when a processor drops the report or when reducing it fails. True means that a
// post was started, not that it arrived.
bool ErrorReportClient::capture(ErrorReport report) {
    if (report.timeMicros == 0) report.timeMicros = m_clock.nowMicros();
    report.release = m_options.release;
    report.distribution = m_options.distribution;
    report.environment = m_options.environment;
    // emplace leaves an existing key alone, so a tag already set on the report wins over the
    // client's.
    for (const auto& [key, value] : m_tags) report.tags.emplace(key, value);
    if (m_userId && !report.userId) report.userId = m_userId;
    report.breadcrumbs.assign(m_breadcrumbs.begin(), m_breadcrumbs.end());
    ErrorReport scrubbed;
    try {
        // Each processor receives the report by move and hands back the next one, so the order in
        // which they were added matters and an empty result ends the chain at once.
        for (const ReportProcessor& processor : m_processors) {
            auto next = processor(std::move(report));
            if (!next) return false;
            report = std::move(*next);
        }
        // Reducing comes last so that whatever a processor added is cut down too. The user id
        // survives this step only if it equals the id published in m_hygiene.
        scrubbed = scrubReport(report, m_hygiene);
    } catch (...) {
        return false;  // what cannot be reduced is never sent raw
    }
    post(m_options.endpoint.reportUrl(), scrubbed.toJson());
    return true;
}

// Sampling is decided per transaction. Clicks need traceUserInteractions as well as a rate above
// zero.
bool ErrorReportClient::captureTransaction(std::string name, std::string_view operation) {
    if (!m_options.random || m_options.tracesSampleRate <= 0.0) return false;
    if (operation == kClickOperation && !m_options.traceUserInteractions) return false;
    // With a rate of 0.25 a draw of 0.24 is sent and one of 0.25 is not. As the default draw lies
    // below 1, a rate of 1 sends everything.
    if (m_options.random() >= m_options.tracesSampleRate) return false;
    ErrorReport report;
    report.kind = ReportKind::Transaction;
    report.transaction = std::move(name);
    // The operation belongs in the trace context, because scrubTransactionName reads it there to
    // choose between its rules.
    report.contexts["trace"] = {{"op", std::string(operation)}};
    return capture(std::move(report));
}

void ErrorReportClient::forwardLog(const CapturedLogLine& line) {
    // A line written while a line is being forwarded (by the sending itself) is not forwarded
    // again: forwarding never feeds itself.
    if (m_inForward) return;
    // The flag must be set before anything below can write a log line, and cleared once the post
    // has been handed over.
    m_inForward = true;
    const ForwardedLogLine forwarded = forwardedLine(line);
    // A log line is sent as a small body of its own and not as an ErrorReport, so it carries
    // neither tags, user id nor breadcrumbs. Text and scope both go through redactSecrets.
    const Json body = {
        {"type", "log"},
        {"timestamp_ms", line.time},
        {"release", m_options.release},
        {"environment", m_options.environment},
        {"severity", forwarded.severity},
        {"body", redactSecrets(forwarded.text)},
        {"attributes", {{"tambrel.scope", redactSecrets(forwarded.scopeAttribute)}}}};
    // The same base as reportUrl, with /log as the last segment.
    std::string url = m_options.endpoint.scheme + "://" + m_options.endpoint.hostAndPort + "/api/" +
                      m_options.endpoint.project + "/log";
    post(std::move(url), body);
    m_inForward = false;
}

void ErrorReportClient::post(std::string url, Json body) {
    // Counts posts started, including those that later fail.
    ++m_sent;
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"},
                       {"X-Report-Key", m_options.endpoint.publicKey}};
    request.body = body.dump();
    request.timeoutMs = 15000;
    // The post owns what it needs: the client may be closed while it is under way.
    auto sending = [](std::shared_ptr<HttpClient> http, HttpRequest r) -> QCoro::Task<void> {
        // An exception leaving this task would count as a detached failure, and
        // installDetachedFailureReports turns those into reports, so a dead connection would keep
        // producing new posts.
        try {
            QCoro::Task<HttpResponse> answer = http->send(std::move(r));
            (void)co_await std::move(answer);
        } catch (...) {
            // A report that does not arrive is lost; telling anyone would need another report.
        }
    };
    // Client and request are passed as arguments because a coroutine keeps its parameters in its
    // own frame. Captures would live in the lambda object, which is gone when post returns.
    QCoro::Task<void> task = sending(m_http, std::move(request));
    startDetached(std::move(task), "error-reports", "report post");
}

// ---- Server-error filter ----------------------------------------------------------------------

std::optional<std::pair<int64_t, std::string>> parseFailureEntry(std::string_view entry) {
    // Only the first blank separates; the rest is a key with a blank of its own. "5000
    // sync.tambrel.app 503" gives 5000 and "sync.tambrel.app 503".
    const size_t blank = entry.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view number = entry.substr(0, blank);
    int64_t ms = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ms);
    // The number has to fill the whole part before the blank, so "12x" is refused, as is an entry
    // that begins with a blank.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    if (ms > kMaxEntryMs || ms < -kMaxEntryMs) return std::nullopt;
    return std::make_pair(ms, std::string(entry.substr(blank + 1)));
}

// Accepts the domain itself or a name below it. For a domain "own.test", "x.own.test" passes, but
// "myown.test" fails for lack of a dot before the suffix and ".own.test" fails because nothing
// stands before the dot.
bool isOwnServiceHost(std::string_view host) {
    for (const std::string_view domain : {kProductDomain, kImageHostDomain}) {
        if (host == domain) return true;
        if (host.size() > domain.size() + 1 && host.substr(host.size() - domain.size()) == domain &&
            host[host.size() - domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

// Goes by the mechanism type, not the exception type, and one matching exception is enough.
bool isHttpClientFailure(const ErrorReport& report) {
    return std::any_of(report.exceptions.begin(), report.exceptions.end(),
                       [](const auto& e) { return e.mechanismType == kHttpClientMechanism; });
}

// Limits how often failing servers are reported. Reports of other origin pass untouched; a failed
// request passes if it is a 5xx from one of our own hosts, its host and status are not yet in the
// list, and the list has room.
std::optional<ErrorReport> ServerErrorFilter::operator()(ErrorReport report) {
    if (!isHttpClientFailure(report)) return report;
    std::optional<int> status;
    if (report.contexts.is_object() && report.contexts.contains("response")) {
        const Json& response = report.contexts["response"];
        if (response.is_object() && response.contains("status_code") &&
            response["status_code"].is_number_integer()) {
            status = response["status_code"].get<int>();
        }
    }
    const std::string host = report.request ? hostOf(report.request->url) : std::string();
    // Checked before the stored list is touched, so a 404 or a failure of a foreign host uses up
    // none of the limit.
    if (!status || *status < 500 || *status > 599 || !isOwnServiceHost(host)) return std::nullopt;

    if (!m_loaded) {
        // Set before the read, so a list that cannot be read is not tried again on each report.
        m_loaded = true;
        try {
            if (m_preferences) {
                for (const std::string& text :
                     m_preferences->getStringList(prefkeys::kCrashReportingHttpFailures)
                         .value_or(std::vector<std::string>{})) {
                    if (auto entry = parseFailureEntry(text)) m_entries.push_back(*entry);
                }
            }
        } catch (...) {
            m_entries.clear();  // a list of another type holds no entry
        }
    }
    const int64_t nowMicros = m_clock.nowMicros();
    // An entry expires once its age reaches kWindowMicros. If the clock was set back, the age is
    // negative and the entry stays until time has caught up.
    std::erase_if(m_entries, [nowMicros](const auto& e) {
        return nowMicros - e.first * 1000 > kWindowMicros - 1;
    });
    // Path and method are left out of the key: two failing addresses on one host with status 503
    // count as the same failure.
    const std::string key = host + " " + std::to_string(*status);
    const bool seen = std::any_of(m_entries.begin(), m_entries.end(),
                                  [&key](const auto& e) { return e.second == key; });
    // kLimit counts the entries of all hosts together, so even a new failure is dropped while the
    // list is full.
    if (m_entries.size() >= kLimit || seen) return std::nullopt;
    // Recorded before the report is sent, so the entry counts even if the post never arrives.
    m_entries.emplace_back(nowMicros / 1000, key);
    if (m_preferences) {
        // The whole list is written again, which also removes the expired entries from the store.
        std::vector<std::string> stored;
        for (const auto& [ms, text] : m_entries) stored.push_back(std::to_string(ms) + " " + text);
        startDetached(
            [](PreferenceStore* p, std::vector<std::string> list) -> QCoro::Task<void> {
                QCoro::Task<bool> write =
                    p->setStringList(prefkeys::kCrashReportingHttpFailures, std::move(list));
                (void)co_await std::move(write);
            }(m_preferences, std::move(stored)),
            "error-reports", "server-error list write");
    }
    // The same host and status as in the key, so failures of different paths share one
    // fingerprint.
    report.fingerprint = {"http-server-error", host, std::to_string(*status)};
    return report;
}

// Assigns where capture merely fills gaps, so these values replace any tags and user id the report
// already had.
ErrorReport reportTagsProcessor(ErrorReport report, const CrashReportContext& context,
                                const std::string& installId) {
    report.tags[patchTagKey()] = context.patch ? std::to_string(*context.patch) : "none";
    report.tags["app_track"] = context.track;
    report.tags["build.flavor"] =
        context.updateServiceAvailable ? std::string(kUpdateServiceName) : "stock";
    report.userId = installId;
    return report;
}

// ---- Controller -------------------------------------------------------------------------------

std::string installIdFromBytes(const std::vector<uint8_t>& bytes) {
    // Two digits per byte, high half first, so 0x0a gives "0a" and 16 bytes give 32 digits with
    // leading zeros kept.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
    return out;
}

// Fills the gaps in the dependencies so that later code can use the clock and the functions
// without checking them. The preference store gets no default and may remain null.
ErrorReportController::ErrorReportController(ErrorReportDeps deps) : m_deps(std::move(deps)) {
    if (!m_deps.clock) m_deps.clock = &systemClock();
    if (!m_deps.random) {
        m_deps.random = [] { return QRandomGenerator::global()->generateDouble(); };
    }
    if (!m_deps.randomBytes) {
        // The install id draws on the operating system's generator, while the sampling above makes
        // do with the ordinary one. bounded(256) yields 0 to 255, so each byte value can occur.
        m_deps.randomBytes = [] {
            std::vector<uint8_t> bytes(16);
            for (uint8_t& b : bytes) {
                b = static_cast<uint8_t>(QRandomGenerator::system()->bounded(256));
            }
            return bytes;
        };
    }
    if (!m_deps.updateFacts) {
        m_deps.updateFacts = []() -> QCoro::Task<UpdateServiceFacts> {
            // Without a source of facts, a configured server address counts as an available
            // service, and the patch stays unknown.
            co_return UpdateServiceFacts{configuredUpdateServerUrl().has_value(), std::nullopt};
        };
    }
    if (m_deps.buildVersion.empty()) m_deps.buildVersion = buildInfo().version;
}

// A plain member teardown would not be enough: the log forwarder holds a raw pointer to the
// client, and stop removes it.
ErrorReportController::~ErrorReportController() { stop(); }

// Opting out also deletes the install id, so a user who opts in again later gets a new one and the
// two periods are not linked by it.
QCoro::Task<void> ErrorReportController::setOptIn(bool on) {
    // The operation is a named local of this coroutine, so its captures live until the awaited run
    // has ended.
    auto op = [this, on]() -> QCoro::Task<void> {
        // Opting out stops the client before anything else: no report leaves after the choice.
        if (!on) stop();
        PreferenceStore* prefs = m_deps.preferences;
        // The choice is stored before the client starts.
        QCoro::Task<bool> write = prefs->setBool(prefkeys::kCrashReportingOptIn, on);
        co_await std::move(write);
        if (on) {
            QCoro::Task<void> starting = setEnabled(true);
            co_await std::move(starting);
        } else {
            QCoro::Task<bool> removing = prefs->remove(prefkeys::kCrashReportingInstallId);
            co_await std::move(removing);
        }
    };
    QCoro::Task<void> queued = m_queue.run(op);
    co_await std::move(queued);
}

QCoro::Task<void> ErrorReportController::setPerformanceTraces(bool on) {
    auto op = [this, on]() -> QCoro::Task<void> {
        QCoro::Task<bool> write =
            m_deps.preferences->setBool(prefkeys::kCrashReportingPerformanceTraces, on);
        co_await std::move(write);
        // Sample rate and log forwarding are fixed when a client is created, so a running one has
        // to be replaced to follow the new setting.
        QCoro::Task<void> restarting = restartIfRunning();
        co_await std::move(restarting);
    };
    QCoro::Task<void> queued = m_queue.run(op);
    co_await std::move(queued);
}

QCoro::Task<void> ErrorReportController::startIfOptedIn() {
    auto op = [this]() -> QCoro::Task<void> {
        // A missing preference store is treated like a missing consent.
        if (!m_deps.preferences || !readErrorReportingOptIn(*m_deps.preferences)) co_return;
        QCoro::Task<void> starting = setEnabled(true);
        co_await std::move(starting);
    };
    QCoro::Task<void> queued = m_queue.run(op);
    co_await std::move(queued);
}

// Switching on twice keeps the running client. It does not go through m_queue itself, as its
// callers here are already inside a queued operation.
QCoro::Task<void> ErrorReportController::setEnabled(bool on) {
    if (on && !m_client) {
        QCoro::Task<void> starting = start();
        co_await std::move(starting);
    } else if (!on) {
        stop();
    }
}

// The new client starts with no breadcrumbs, but keeps the stored install id and the server-error
// list.
QCoro::Task<void> ErrorReportController::restartIfRunning() {
    if (!m_client) co_return;
    stop();
    QCoro::Task<void> starting = start();
    co_await std::move(starting);
}

// Returns the stored id if there is a non-empty one; otherwise makes a new id and stores it before
// handing it out, so that the next start finds the same one.
QCoro::Task<std::string> ErrorReportController::installId() {
    PreferenceStore* prefs = m_deps.preferences;
    try {
        if (auto stored = prefs->getString(prefkeys::kCrashReportingInstallId);
            stored && !stored->empty()) {
            co_return *stored;
        }
    } catch (...) {
        // another type: replaced below
    }
    std::string id = installIdFromBytes(m_deps.randomBytes());
    QCoro::Task<bool> write = prefs->setString(prefkeys::kCrashReportingInstallId, id);
    co_await std::move(write);
    co_return id;
}

// Collects everything it needs first and creates the client near the end, so leaving early for
// lack of an endpoint leaves nothing half built.
QCoro::Task<void> ErrorReportController::start() {
    CrashReportContext context;
    std::tie(context.version, context.build) = versionAndBuild(m_deps.buildVersion);
    try {
        QCoro::Task<UpdateServiceFacts> reading = m_deps.updateFacts();
        const UpdateServiceFacts facts = co_await std::move(reading);
        context.updateServiceAvailable = facts.available;
        // A patch number is taken over only together with an available update service; otherwise
        // the tag reads "none".
        if (facts.available) context.patch = facts.patch;
    } catch (...) {
        context.patch.reset();  // the context goes without the patch
    }
    std::string track = "stable";
    try {
        if (auto stored = m_deps.preferences->getString("beta_track")) {
            // Only a name known to BetaTrack is taken over; an unknown one leaves "stable", and
            // with it the production environment.
            if (enumFromName<BetaTrack>(*stored)) track = *stored;
        }
    } catch (...) {
        track = "stable";
    }
    context.track = track;
    context.environment = track == "stable" ? "production" : "qa";

    const std::optional<ReportEndpoint>& endpoint =
        context.environment == "production" ? m_deps.endpoints.production : m_deps.endpoints.qa;
    if (!endpoint) co_return;  // this build sends nothing for that environment

    const CrashReportSettings settings = readCrashReportSettings(*m_deps.preferences);
    // Drawn once per start, and not at all while traces are off. It decides on log forwarding
    // alone; transactions are drawn one by one in captureTransaction.
    const bool sampled = settings.performanceTraces && m_deps.random() < kTraceShare;
    QCoro::Task<std::string> identifying = installId();
    const std::string id = co_await std::move(identifying);
    // The function was suspended at the awaits above. If a client exists by now, it is kept and
    // not replaced.
    if (m_client) co_return;

    // Published before the client exists, because scrubReport removes a user id that differs from
    // the published one. It also empties the throttle for the new run.
    m_hygiene.publish(id);
    ReportClientOptions options;
    options.endpoint = *endpoint;
    options.release = releaseName(context);
    options.distribution = context.build;
    options.environment = context.environment;
    options.tracesSampleRate = settings.performanceTraces ? kTraceShare : 0.0;
    options.traceUserInteractions = settings.performanceTraces;
    options.random = m_deps.random;
    std::shared_ptr<HttpClient> http(buildHttpClient(m_deps.http));
    m_client = std::make_unique<ErrorReportClient>(std::move(options), std::move(http), m_hygiene,
                                                   *m_deps.clock);
    // Created once and kept by stop, so switching reporting off and on does not reset the limit on
    // server errors.
    if (!m_filter)
        m_filter = std::make_unique<ServerErrorFilter>(m_deps.preferences, *m_deps.clock);
    ServerErrorFilter* filter = m_filter.get();
    // The filter comes first, so a dropped failure ends there. The raw pointer holds because the
    // controller keeps the filter while stop destroys the client.
    m_client->addProcessor([filter](ErrorReport r) { return (*filter)(std::move(r)); });
    // Context and id are copied, so the tags stay those of this start.
    m_client->addProcessor([context, id](ErrorReport r) -> std::optional<ErrorReport> {
        return reportTagsProcessor(std::move(r), context, id);
    });
    m_context = context;
    m_sampled = sampled;
    if (sampled) {
        ErrorReportClient* client = m_client.get();
        // The forwarder keeps a raw pointer to the client, so stop must remove it before the
        // client goes.
        LogCapture::instance().setForwarder(
            [client](const CapturedLogLine& line) { client->forwardLog(line); });
        m_forwarding = true;
    }
    m_client->setTag(patchTagKey(), context.patch ? std::to_string(*context.patch) : "none");
    m_client->setTag("app_track", context.track);
    m_client->setTag("build.flavor",
                     context.updateServiceAvailable ? std::string(kUpdateServiceName) : "stock");
    m_client->setUserId(id);
}

// Does nothing without a client, so it may be called repeatedly. The order counts: the forwarder
// is removed while its client still exists, and the id is withdrawn before the client is
// destroyed.
void ErrorReportController::stop() {
    if (!m_client) return;
    if (m_forwarding) {
        LogCapture::instance().clearForwarder();
        m_forwarding = false;
    }
    m_client->setUserId(std::nullopt);
    m_hygiene.publish(std::nullopt);
    m_client.reset();
    m_context.reset();
    m_sampled = false;
}

void ErrorReportController::reportFailedRequest(const FailedRequest& failed) {
    if (m_client) m_client->captureFailedRequest(failed);
}

void ErrorReportController::reportFailure(const std::exception_ptr& error) {
    // The null check is needed because exceptionOf rethrows the pointer.
    if (m_client && error) m_client->captureException(error);
}

// For a crash of an earlier run, so the report has a signal name but no stack frames. The
// breadcrumbs capture attaches are those of the present run.
void ErrorReportController::reportCrash(int signal) {
    if (!m_client) return;
    ErrorReport report;
    report.kind = ReportKind::Error;
    ReportException e;
    // The signal is the report's type: free text in a value is redacted like any other.
    e.type = signalName(signal);
    e.value = "The previous run ended with " + signalName(signal);
    e.mechanismType = "signalhandler";
    report.exceptions.push_back(std::move(e));
    (void)m_client->capture(std::move(report));
}

void ErrorReportController::addBreadcrumb(ReportBreadcrumb breadcrumb) {
    if (m_client) m_client->addBreadcrumb(std::move(breadcrumb));
}

void ErrorReportController::recordRequest(const EndedRequest& ended) {
    if (!m_client) return;
    ReportBreadcrumb crumb;
    crumb.category = "http";
    crumb.type = "http";
    // The raw URL may go in here, since addBreadcrumb reduces it before it is stored.
    crumb.data = {{"url", ended.url}, {"method", ended.method}, {"duration", ended.durationMs}};
    if (ended.status) {
        crumb.data["status_code"] = *ended.status;
    } else {
        crumb.level = "error";  // no answer came
    }
    m_client->addBreadcrumb(std::move(crumb));
}

void ErrorReportController::recordLifecycle(std::string_view state) {
    if (!m_client) return;
    ReportBreadcrumb crumb;
    crumb.category = "app.lifecycle";
    crumb.type = "navigation";
    crumb.data = {{"state", std::string(state)}};
    m_client->addBreadcrumb(std::move(crumb));
}

// The crumb takes the routes raw because the filter reduces them. The transaction name is reduced
// here: "/members/0a1b2c3d" becomes "/members/:id", whereas a name with a real id would later be
// redacted whole.
void ErrorReportController::recordNavigation(const std::string& from, const std::string& to) {
    if (!m_client) return;
    ReportBreadcrumb crumb;
    crumb.category = "navigation";
    crumb.type = "navigation";
    crumb.data = {{"from", from}, {"to", to}};
    m_client->addBreadcrumb(std::move(crumb));
    (void)m_client->captureTransaction(scrubRoute(to), kNavigationOperation);
}

void ErrorReportController::recordClick(std::string_view viewClass, std::string_view route) {
    if (!m_client) return;
    ReportBreadcrumb crumb;
    crumb.category = "ui.click";
    crumb.type = "user";
    crumb.data = {{"view.class", std::string(viewClass)}};
    m_client->addBreadcrumb(std::move(crumb));
    // The trace is named for the screen and the kind of view clicked: never the view's text.
    std::string name = scrubRoute(route);
    // Click names have no leading slash: a QPushButton on "/settings/update" gives
    // "settings/update/qpushbutton".
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    std::string kind;
    // Lowercase is needed because scrubTransactionName turns a segment with capitals into :id. The
    // cast is there since tolower is undefined for negative char values.
    for (char c : viewClass) {
        kind += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    name += (name.empty() ? "" : "/") + kind;
    (void)m_client->captureTransaction(std::move(name), kClickOperation);
}

void installDetachedFailureReports(const std::shared_ptr<ErrorReportController>& reports) {
    // The observer holds a weak pointer, so it does not keep the controller alive; a failure that
    // comes after its end is ignored.
    setDetachedFailureObserver([weak = std::weak_ptr<ErrorReportController>(reports)](
                                   const std::string&, const std::string&,
                                   std::exception_ptr error) {
        if (QCoreApplication::instance() == nullptr) return;
        // Queues the call to the application object's thread, whichever thread the failure came
        // from. The weak pointer is locked there, when the call runs, not when the failure
        // happens.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, error] {
                if (auto controller = weak.lock()) controller->reportFailure(error);
            },
            Qt::QueuedConnection);
    });
}

// ---- Providers --------------------------------------------------------------------------------

const state::Provider<std::shared_ptr<ErrorReportController>> errorReportControllerProvider{
    "errorReportControllerProvider", [](state::Ref& ref) {
        // Clock, random sources and update facts are left empty here, and the controller's
        // constructor fills them in.
        ErrorReportDeps deps;
        deps.preferences = ref.read(preferenceStoreProvider);
        deps.endpoints = configuredReportEndpoints();
        return std::make_shared<ErrorReportController>(std::move(deps));
    }};

const state::AsyncProvider<bool> crashReportingOptInProvider{
    "crashReportingOptInProvider", [](state::Ref ref) -> QCoro::Task<bool> {
        // The store may be null, which reads as not opted in.
        PreferenceStore* prefs = ref.read(preferenceStoreProvider);
        co_return prefs != nullptr&& readErrorReportingOptIn(*prefs);
    }};

const state::AsyncProvider<CrashReportSettings> crashReportSettingsProvider{
    "crashReportSettingsProvider", [](state::Ref ref) -> QCoro::Task<CrashReportSettings> {
        PreferenceStore* prefs = ref.read(preferenceStoreProvider);
        co_return prefs != nullptr ? readCrashReportSettings(*prefs) : CrashReportSettings{};
    }};

}  // namespace tambrel::shell
