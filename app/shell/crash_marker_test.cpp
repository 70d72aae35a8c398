#include "shell/crash_marker.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace tambrel::shell {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a marker says is read once: the marker is gone afterwards, whatever it held.
TEST(CrashMarker, IsReadOnceAndOnlyWhenItNamesASignal) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("crash_marker")).toStdString();
    EXPECT_EQ(takeCrashMarker(path), std::nullopt);  // none left
    struct Case {
        const char* text;
        std::optional<int> signal;
    };
    const Case cases[] = {{"signal 11\n", 11},   {"signal 6\n", 6}, {"signal\n", std::nullopt},
                          {"garbage", std::nullopt}, {"signal 0\n", std::nullopt},
                          {"", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path) << c.text;
        EXPECT_EQ(takeCrashMarker(path), c.signal);
        EXPECT_FALSE(std::ifstream(path).good());
    }
    EXPECT_EQ(signalName(SIGSEGV), "SIGSEGV");
    EXPECT_EQ(signalName(SIGABRT), "SIGABRT");
    EXPECT_EQ(signalName(42), "signal 42");
}

// A process that crashes with the handlers installed leaves the marker and still ends by its
// signal, as it would have without them.
TEST(CrashMarker, ACrashLeavesTheMarkerAndStillEndsByItsSignal) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("crash_marker")).toStdString();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        installCrashMarker(path);
        ::raise(SIGSEGV);
        _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(readAll(path), "signal " + std::to_string(SIGSEGV) + "\n");
    EXPECT_EQ(takeCrashMarker(path), SIGSEGV);
}

}  // namespace
}  // namespace tambrel::shell
