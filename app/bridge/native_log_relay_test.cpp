/*
 * Drives the log relay from the library's side and checks what reaches the application's console.
 * The fixture captures the relay's callback through a fake setter and collects console lines in a
 * sink; tests call the callback, then run the event loop so that the receiver can drain the queue.
 * The relay belongs to the process, so its queue and its registered callback outlive a single
 * test. The last test uses the real library and a LAN request instead of the fake.
 */
#include "bridge/native_log_relay.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpSocket>
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/native_client.h"
#include "core/log.h"
#include "testing/run_task.h"

namespace tambrel::bridge {
namespace {

using tambrel::testing::runTask;

// A stand-in library whose log callback the test calls itself, as the library's threads would.
TambrelLogCallback g_callback = nullptr;
// The relay's own context pointer. It has to go back with each call, because the callback casts it
// to the relay without a check.
void* g_context = nullptr;
// Runs for the first fixture only: attachNativeLog ignores a setter it has already registered. The
// two globals must therefore keep their values between tests.
void setFakeLogCallback(TambrelLogCallback callback, void* context) {
    g_callback = callback;
    g_context = context;
}
NativeLibrary::Exports fakeExports() {
    // The other pointers stay null, as attachNativeLog reads setLogCallback alone.
    NativeLibrary::Exports e;
    e.setLogCallback = &setFakeLogCallback;
    return e;
}

// The application's console lines while the test runs.
class NativeLogRelayTest : public ::testing::Test {
protected:
    NativeLogRelayTest() {
        m_previous = setConsoleSink([this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        });
        attachNativeLog(fakeExports());
    }
    // The sink captures this fixture, so it is replaced here, before the members it writes to are
    // destroyed.
    ~NativeLogRelayTest() override { setConsoleSink(m_previous); }

    // Returns a copy taken under the lock, so a test can walk it while the sink goes on adding
    // lines.
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Lets events run until `done` holds or five seconds passed.
    template <typename Done>
    bool spinUntil(Done done) {
        // Both times are in milliseconds. The condition is tested first, so one that already holds
        // returns without running an event.
        QDeadlineTimer deadline(5000);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    ConsoleSink m_previous;
};

TEST_F(NativeLogRelayTest, LinesFromLibraryThreadsReachTheLogOnTheUiThread) {
    ASSERT_NE(g_callback, nullptr);
    NativeLogReceiver receiver;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                const std::string line = "[t" + std::to_string(t) + "] line " + std::to_string(i);
                // The text lives only until the call returns; the relay keeps its own copy in the
                // queue.
                g_callback(2, line.c_str(), g_context);
            }
        });
    }
    // Joining runs no events, so the drain asked for by the first line is still pending when the
    // next check looks.
    for (auto& thread : threads) thread.join();
    // Nothing is handed on from the library's threads: only in a turn of the UI thread.
    EXPECT_TRUE(lines().empty());
    // Four threads with ten lines each make 40.
    ASSERT_TRUE(spinUntil([&] { return lines().size() == 40; }));
    const auto got = lines();
    for (int t = 0; t < 4; ++t) {
        // Each thread's lines keep their order.
        auto at = got.begin();
        for (int i = 0; i < 10; ++i) {
            const std::string want =
                "[native] [t" + std::to_string(t) + "] line " + std::to_string(i);
            // The search starts from the previous hit, so a line that came before its predecessor
            // would not be found. Lines of other threads may lie between.
            at = std::find(at, got.end(), want);
            ASSERT_NE(at, got.end()) << want;
        }
    }
}

TEST_F(NativeLogRelayTest, LinesWaitForAReceiverAndAFloodIsCountedNotKept) {
    ASSERT_NE(g_callback, nullptr);
    {
        // A receiver that goes with a turn asked of it leaves its lines for the next one.
        NativeLogReceiver early;
        g_callback(3, "[store] first", g_context);
    }
    const size_t extra = 5;
    // Sends 1 to 1004, which makes 1005 lines with the one above. The queue takes that one and 1
    // to 999; the last five, 1000 to 1004, are only counted.
    for (size_t i = 1; i < kMaxQueuedNativeLogLines + extra; ++i) {
        g_callback(1, ("[lan] " + std::to_string(i)).c_str(), g_context);
    }
    // Without a receiver no turn is posted, so running events must leave the console empty.
    tambrel::testing::drainEvents();
    EXPECT_TRUE(lines().empty());

    NativeLogReceiver receiver;
    // The 1000 kept lines and one warning with the count.
    ASSERT_TRUE(spinUntil([&] { return lines().size() == kMaxQueuedNativeLogLines + 1; }));
    const auto got = lines();
    EXPECT_EQ(got.front(), "[native] [store] first");
    EXPECT_EQ(got[kMaxQueuedNativeLogLines - 1],
              "[native] [lan] " + std::to_string(kMaxQueuedNativeLogLines - 1));
    EXPECT_EQ(got.back(),
              "[native] 5 more lines of the native library's log came faster than they could be "
              "kept and were dropped");
    // The queue is open again.
    g_callback(2, "[lan] later", g_context);
    // Just one line more: the drain also took the count back to zero, so no second warning
    // follows.
    ASSERT_TRUE(spinUntil([&] { return lines().size() == kMaxQueuedNativeLogLines + 2; }));
    EXPECT_EQ(lines().back(), "[native] [lan] later");
}

TEST_F(NativeLogRelayTest, WhenTheNewestReceiverGoesTheOneBeforeItTakesTheLines) {
    ASSERT_NE(g_callback, nullptr);
    NativeLogReceiver first;
    {
        NativeLogReceiver second;
        // This asks the second receiver for a turn. Its destructor clears that request and, as the
        // queue is not empty, asks the first one instead.
        g_callback(2, "[lan] asked of the second", g_context);
    }
    ASSERT_TRUE(spinUntil([&] { return lines().size() == 1; }));
    // Goes through only if the first receiver's drain cleared the pending flag; otherwise no new
    // turn would be posted.
    g_callback(2, "[lan] after it went", g_context);
    ASSERT_TRUE(spinUntil([&] { return lines().size() == 2; }));
    EXPECT_EQ(lines(), (std::vector<std::string>{"[native] [lan] asked of the second",
                                                 "[native] [lan] after it went"}));
}

// The library's own LAN server refuses a malformed request and says so in the application's log.
TEST_F(NativeLogRelayTest, TheLanServersRefusalsReachTheApplicationsLog) {
    const QString folder = QFileInfo(QStringLiteral(TAMBREL_NATIVE_LIBRARY_PATH)).absolutePath();
    // Set before the client gets ready, because the folder is read from the environment when the
    // loader's configuration is built.
    qputenv(kNativeLibraryDirVariable, folder.toUtf8());
    NativeClient native;
    runTask(native.ensureNativeReady());
    QTemporaryDir store;
    const LanServerInfo info = runTask(native.nativeStartLanServer(
        {store.path().toStdString(), 0, "Log test", /*advertise=*/false}));

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), info.port);
    ASSERT_TRUE(spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // The declared length matches these 20 bytes, so the request is whole as HTTP and is refused
    // for its content.
    const QByteArray body(20, '\x01');
    socket.write(
        "POST /wtp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    QByteArray answer;
    // The answer may come in pieces, so they are gathered until the blank line that ends the
    // headers.
    ASSERT_TRUE(spinUntil([&] {
        answer += socket.readAll();
        return answer.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 400")) << answer.left(40).toStdString();
    // The log line takes its own way through the queue and a UI turn, so it may come later than
    // the HTTP answer.
    EXPECT_TRUE(spinUntil([&] {
        const auto got = lines();
        return std::find(got.begin(), got.end(),
                         "[native] [lan] refused: 400: malformed transport frame") != got.end();
    }));
    runTask(native.nativeStopLanServer());
    qunsetenv(kNativeLibraryDirVariable);
}

}  // namespace
}  // namespace tambrel::bridge
