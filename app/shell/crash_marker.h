#pragma once

#include <optional>
#include <string>

// A crash leaves a small marker file behind: the handlers write which signal ended the process
// and let it end as it would have; the next start reads and removes the marker, and sends it as
// an error report when the user has opted in (without consent it is removed unsent).

namespace tambrel::shell {

// Where the marker lives: "crash_marker" in the application's data folder.
[[nodiscard]] std::string defaultCrashMarkerPath();

// Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, writing to `path`. Only
// the program calls it (tests and their sanitizers keep their own handlers). The handler does
// only what a signal handler may: open, write, close, then the signal again with the default
// action.
void installCrashMarker(const std::string& path);

// The signal a previous run ended with, when it left a marker at `path`; the marker is removed
// either way. None for no marker or one that does not read.
[[nodiscard]] std::optional<int> takeCrashMarker(const std::string& path);

// "SIGSEGV" and the like, or "signal N".
[[nodiscard]] std::string signalName(int signal);

}  // namespace tambrel::shell
