#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tambrel {

class Clock;

enum class LogLevel { Debug, Info, Warning, Error };

// The one letter a level is stored as: "D", "I", "W", "E".
std::string_view levelLetter(LogLevel level);

// ---- The line sinks -------------------------------------------------------------------------
//
// log() is the global debug print: "[Tag] message". Once the log capture is installed every such
// line is recorded (scope "print") and then handed to the console sink. logError() writes
// "[tambrel/scope] message" to the console sink and records the message at level E.
//
// The console sink (the print hook) only ever sees redacted text: a secret never reaches the
// terminal. By default it writes to standard output.

using ConsoleSink = std::function<void(const std::string& line)>;

// Installs a console sink and returns the previous one; an empty function restores stdout.
ConsoleSink setConsoleSink(ConsoleSink sink);

void log(LogLevel level, std::string_view tag, std::string_view message);
inline void log(std::string_view tag, std::string_view message) {
    log(LogLevel::Debug, tag, message);
}
void logError(std::string_view scope, std::string_view message);

// ---- Capture ----------------------------------------------------------------------------------

// One captured line: time in epoch milliseconds, scope, level letter and redacted message.
struct CapturedLogLine {
    int64_t time = 0;
    std::string scope;
    std::string level;
    std::string message;

    // {"t":…,"s":…,"l":…,"m":…} in that order.
    [[nodiscard]] Json toJson() const;
    bool operator==(const CapturedLogLine&) const = default;
};

// Keeps the most recent lines within a byte budget, redacted and with line feeds escaped, for the
// debug capture export, and hands each new line to a forwarder while one is set (the error
// reporter). Process-wide; used from the UI thread only.
class LogCapture {
public:
    static constexpr int64_t kDefaultBudget = 4 * 1024 * 1024;

    static LogCapture& instance();

    void record(std::string_view message, std::string_view scope, std::string_view level = "D");

    // Wraps the global debug print once; later calls do nothing.
    void install();
    [[nodiscard]] bool installed() const { return m_installed; }

    void setForwarder(std::function<void(const CapturedLogLine&)> forwarder);
    void clearForwarder() { m_forwarder = nullptr; }

    [[nodiscard]] std::vector<CapturedLogLine> lines() const;
    [[nodiscard]] int64_t usedBytes() const { return m_usedBytes; }
    [[nodiscard]] int64_t budget() const { return m_budget; }

    // Accounted size: 2 × (UTF-16 length of message + scope) + 24.
    [[nodiscard]] static int64_t accountedSize(const CapturedLogLine& line);

    // The clock that stamps lines; null means the system clock.
    void setClock(const Clock* clock) { m_clock = clock; }

    // Test support: empties the queue, restores the budget and uninstalls.
    void resetForTesting(int64_t budget = kDefaultBudget);

private:
    LogCapture() = default;

    int64_t m_budget = kDefaultBudget;
    std::deque<CapturedLogLine> m_lines;
    int64_t m_usedBytes = 0;
    bool m_installed = false;
    std::function<void(const CapturedLogLine&)> m_forwarder;
    const Clock* m_clock = nullptr;
};

// What the error reporter's structured log receives for one line: "[scope] message" with every
// URL scrubbed, and the severity word.
struct ForwardedLogLine {
    std::string text;
    std::string scopeAttribute;  // the value of the "tambrel.scope" attribute
    std::string severity;        // "error", "warning", "info" or "debug"
};
ForwardedLogLine forwardedLine(const CapturedLogLine& line);

// ---- Scrubbers --------------------------------------------------------------------------------

// Replaces bearer values, signed web tokens, long hex and base64 runs, key=value secrets,
// e-mail addresses and URL queries by markers.
std::string redactSecrets(std::string_view text);

namespace detail {
// What redactSecrets gives, always through every pattern (redactSecrets skips them for lines
// none can match). For tests.
std::string redactSecretsByPatterns(std::string_view text);
}  // namespace detail

// The host and the safe path segments of one URL, for reports.
std::string scrubUrl(std::string_view text);

// Whether a host belongs to one of the services whose names may appear in reports.
bool isReportableHost(std::string_view host);

// Path segments with ids replaced by ":id" (empty segments dropped).
std::vector<std::string> safePathSegments(const std::vector<std::string>& segments);

}  // namespace tambrel
