/*
 * Records a fatal signal in a small file and reads it back on a later start. installCrashMarker
 * copies the path into a static buffer before it registers the handler, which has no other way to
 * learn it. The handler writes one line such as "signal 11"; takeCrashMarker parses that form and
 * deletes the file, so the two must change together.
 */
#include "shell/crash_marker.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tambrel::shell {

namespace {

// Filled before any handler can run; read only by the handler.
char g_markerPath[4096] = {0};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void onFatalSignal(int signal) {
    const int fd = ::open(g_markerPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        // "signal " and the number, without the formatting functions a handler may not call.
        char text[32] = "signal ";
        size_t at = 7;
        char digits[12];
        size_t n = 0;
        unsigned value = signal < 0 ? 0U : static_cast<unsigned>(signal);
        // Digits come out lowest first and are copied in reverse: 10 is collected as 0, 1. Testing
        // at the end gives 0 a digit too.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < sizeof digits);
        while (n > 0) text[at++] = digits[--n];
        text[at++] = '\n';
        (void)!::write(fd, text, at);
        ::close(fd);
    }
    // SA_RESETHAND gave the default action back: the process ends as it would have.
    ::raise(signal);
}

}  // namespace

std::string defaultCrashMarkerPath() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return (dir + QStringLiteral("/crash_marker")).toStdString();
}

void installCrashMarker(const std::string& path) {
    // A path of 4096 bytes or more leaves no room for the ending zero; then no handler is
    // installed.
    if (path.empty() || path.size() >= sizeof g_markerPath) return;
    std::memcpy(g_markerPath, path.c_str(), path.size() + 1);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    // The caught signal is blocked while its handler runs, so the final raise takes effect when
    // the handler returns.
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int s : kSignals) ::sigaction(s, &action, nullptr);
}

std::optional<int> takeCrashMarker(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string word;
    long value = -1;
    in >> word >> value;
    // Removed before the checks, so an unreadable marker is not met again on the next start.
    in.close();
    std::remove(path.c_str());
    if (word != "signal" || value <= 0 || value > 128) return std::nullopt;
    return static_cast<int>(value);
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace tambrel::shell
