#pragma once

// The error reports this application sends when the user opted in, and the hooks that cut each
// report and breadcrumb down to allow-listed content before it leaves the device: no user
// content, no identifier but the random install id, no free text that no list allows, and URLs
// reduced by scrubUrl (core/log.h).

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tambrel::shell {

// The mechanism type of a report raised by the HTTP capture (a failed request of our own
// services), and the exception type it carries.
inline constexpr std::string_view kHttpClientMechanism = "HttpClientError";
inline constexpr std::string_view kHttpClientErrorType = "HttpClientError";
// The exception type of a failure of a platform component.
inline constexpr std::string_view kPlatformExceptionType = "PlatformException";
// The exception type of a state failure ("Bad state: …").
inline constexpr std::string_view kStateErrorType = "StateError";
// The exception type of the state container's use of a disposed reference.
inline constexpr std::string_view kDisposedRefType = "DisposedRefError";

// The name of this build's update service: the patch tag is this name + "_patch", and
// "build.flavor" names it while the service is available.
inline constexpr std::string_view kUpdateServiceName = "tambrel_updates";
[[nodiscard]] std::string patchTagKey();

struct ReportBreadcrumb {
    std::string category;
    std::string level = "info";
    std::string type = "default";
    int64_t timeMicros = 0;
    std::optional<std::string> message;
    Json data;  // an object, or null for none

    bool operator==(const ReportBreadcrumb&) const = default;
    [[nodiscard]] Json toJson() const;
};

struct ReportException {
    std::string type;
    std::optional<std::string> value;
    std::string mechanismType = "generic";
    std::optional<std::string> mechanismDescription;
    Json mechanismData;  // an object, or null
    std::vector<std::string> stackFrames;

    bool operator==(const ReportException&) const = default;
};

using ReportPairs = std::vector<std::pair<std::string, std::string>>;

struct ReportRequest {
    std::string method;
    std::string url;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::optional<std::string> body;
    ReportPairs headers;
    ReportPairs cookies;
    ReportPairs environment;

    bool operator==(const ReportRequest&) const = default;
};

struct ReportSpan {
    std::string operation;
    std::optional<std::string> description;
    Json data;  // an object, or null

    bool operator==(const ReportSpan&) const = default;
};

enum class ReportKind { Error, Transaction };

// One error report or performance transaction as the report client builds it.
struct ErrorReport {
    ReportKind kind = ReportKind::Error;
    int64_t timeMicros = 0;
    std::string release;
    std::string distribution;
    std::string environment;
    std::optional<std::string> userId;
    Json extra;  // an object, or null
    std::optional<std::string> transaction;
    std::optional<ReportRequest> request;
    std::map<std::string, std::string> tags;
    std::vector<ReportBreadcrumb> breadcrumbs;
    std::vector<ReportException> exceptions;
    Json contexts = Json::object();
    std::vector<ReportSpan> spans;
    std::vector<std::string> fingerprint;
    // Descriptive free text of the client's record; never sent (scrubReport empties them).
    std::optional<std::string> message;
    std::optional<std::string> logger;
    std::optional<std::string> serverName;

    bool operator==(const ErrorReport&) const = default;
    // The wire form sent to the ingest endpoint.
    [[nodiscard]] Json toJson() const;
};

// The recent successful HTTP breadcrumbs by "<method> <url>", at most 32, in order of last
// update. Lives as long as reporting runs: starting and stopping empty it. UI thread only.
class BreadcrumbThrottle {
public:
    static constexpr size_t kMaxKeys = 32;
    static constexpr int64_t kWindowMicros = 2'000'000;

    // True when the breadcrumb is to be dropped.
    [[nodiscard]] bool shouldDrop(const ReportBreadcrumb& breadcrumb);
    void clear() { m_entries.clear(); }
    [[nodiscard]] size_t size() const { return m_entries.size(); }

private:
    std::list<std::pair<std::string, int64_t>> m_entries;  // oldest first
};

// What the hooks know of the running client: its install id (none while reporting is off) and
// its breadcrumb throttle; whether the update service is available decides which
// "build.flavor" value may pass.
struct ReportHygiene {
    std::optional<std::string> installId;
    BreadcrumbThrottle throttle;

    // Publishes a new install id and empties the throttle (reporting started), or withdraws it
    // (stopped).
    void publish(std::optional<std::string> id) {
        installId = std::move(id);
        throttle.clear();
    }
};

// ---- The hooks ----------------------------------------------------------------------------------

// The reduced report. Throws when the report cannot be reduced (the caller then drops it).
[[nodiscard]] ErrorReport scrubReport(const ErrorReport& report, ReportHygiene& hygiene);

// The reduced breadcrumb, or none when it is dropped.
[[nodiscard]] std::optional<ReportBreadcrumb> filterBreadcrumb(const ReportBreadcrumb& breadcrumb,
                                                               BreadcrumbThrottle& throttle);

// A route name unchanged; a route path with its ids replaced; ":route" for anything else.
[[nodiscard]] std::string scrubRoute(std::string_view text);

// The value an exception of `type` may carry ("[redacted]" when no rule allows it).
[[nodiscard]] std::string scrubExceptionValue(std::string_view type, std::string_view value);
[[nodiscard]] std::string scrubStateError(std::string_view value);

[[nodiscard]] std::optional<std::string> scrubTransactionName(const ErrorReport& report);
[[nodiscard]] std::map<std::string, std::string> scrubTags(
    const std::map<std::string, std::string>& tags);
[[nodiscard]] Json scrubContexts(const Json& contexts);
[[nodiscard]] ReportSpan scrubSpan(const ReportSpan& span);

// The whole text matches `pattern` (a trailing line feed does not count as the end).
[[nodiscard]] bool matchesWhole(std::string_view pattern, std::string_view text);

}  // namespace tambrel::shell
