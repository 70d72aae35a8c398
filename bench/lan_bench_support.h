#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "bridge/native_client.h"
#include "testing/run_task.h"

// What the sync benchmarks share: our LAN server on a free loopback port over a folder of its
// own, and a way to await a task without measuring a polling loop.
namespace tambrel::bench {

// Readies the native library and starts its LAN server over `store`; gives the port. Stop it
// with native.nativeStopLanServer() while the event loop can still answer.
inline uint16_t startBenchLanServer(bridge::NativeClient& native, const QTemporaryDir& store) {
    using tambrel::testing::runTask;
    runTask(native.ensureNativeReady());
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const auto port = static_cast<uint16_t>(probe.serverPort());
    probe.close();
    (void)runTask(native.nativeStartLanServer(
        {store.path().toStdString(), port, "Bench device", /*advertise=*/false}));
    return port;
}

// Runs a task to its end on a nested event loop that sleeps in the dispatcher (runTask polls,
// which would be measured too). Rethrows its failure.
template <typename T>
T onLoop(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr failure;
    auto run = [](QCoro::Task<T> t, std::optional<T>* out, std::exception_ptr* error,
                  QEventLoop* done) -> QCoro::Task<void> {
        try {
            *out = co_await std::move(t);
        } catch (...) {
            *error = std::current_exception();
        }
        done->quit();
    };
    auto running = run(std::move(task), &value, &failure, &loop);
    if (!running.isReady()) loop.exec();
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
}

// CPU time this thread has used, in ms.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The same, raising `longestStepMs` to the longest gap between the ticks of a 1 ms timer
// meanwhile: the longest the UI thread was held. `onGap`, when given, sees every gap as it ends
// with the CPU time the thread used in it (to tell which step of the work held the thread, and
// whether it worked all along or waited: for a lock, or for a core on a busy machine).
template <typename T>
T onLoop(QCoro::Task<T> task, double& longestStepMs,
         const std::function<void(double gapMs, double cpuMs)>& onGap = {}) {
    QElapsedTimer sinceTick;
    sinceTick.start();
    double cpuAtTick = threadCpuMs();
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double gap = sinceTick.nsecsElapsed() / 1e6;
        const double cpu = threadCpuMs();
        longestStepMs = std::max(longestStepMs, gap);
        if (onGap) onGap(gap, cpu - cpuAtTick);
        sinceTick.restart();
        cpuAtTick = cpu;
    });
    ticker.start();
    return onLoop(std::move(task));
}

}  // namespace tambrel::bench
