#pragma once

// What the app's fuzz targets share: a hard stop when a property fails (libFuzzer then records
// the input as a crash), the Qt application that coroutines and workers need, and a silent log,
// as a decoder logs every input it refuses.

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/log.h"

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace tambrel::fuzz {

// Once per process, from LLVMFuzzerInitialize: the application object (kept for the life of the
// process, and given no arguments, as libFuzzer's are not its own) and a console sink that drops
// every line.
inline void initApp() {
    static int argc = 1;
    static char name[] = "app_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = nullptr;
    // The replay tests of the main build run the targets inside a test program that has its own.
    if (app == nullptr && QCoreApplication::instance() == nullptr) {
        app = new QCoreApplication(argc, argv);
    }
    (void)setConsoleSink([](const std::string&) {});
}

// Runs the event loop until the task is done and gives its value or throws its exception. The
// loop sleeps until an event comes (a worker's result), where the tests' runTask polls: a run
// makes hundreds of thousands of calls. A task that never ends hangs, and libFuzzer's -timeout
// reports it.
template <typename T>
T runTask(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<void> running = wrapper();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

inline void runTask(QCoro::Task<void> task) {
    auto asValue = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    (void)runTask<bool>(asValue(std::move(task)));
}

inline std::string_view textOf(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tambrel::fuzz
