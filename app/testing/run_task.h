#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tambrel::testing {

// Runs the event loop until `task` finishes and returns its value or rethrows its exception.
// A task that does not finish within `timeout` throws instead of hanging the test. Coroutines
// cannot use ASSERT_* (it expands to `return`), so tests co_return values and assert here.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    auto wrapper = [](QCoro::Task<T> inner, std::shared_ptr<State> s) -> QCoro::Task<void> {
        try {
            s->value.emplace(co_await std::move(inner));
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    };
    auto running = wrapper(std::move(task), state);
    QDeadlineTimer deadline(timeout);
    while (!state->done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    if (!state->done) throw std::runtime_error("runTask: the task did not finish in time");
    if (state->error) std::rethrow_exception(state->error);
    return std::move(*state->value);
}

inline void runTask(QCoro::Task<void> task,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto asValue = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    (void)runTask<bool>(asValue(std::move(task)), timeout);
}

// The text of the failure `task` ends with, or "<no error>" when it succeeds.
template <typename T>
std::string errorOf(QCoro::Task<T> task) {
    try {
        (void)runTask(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Lets queued events run (for work posted with Qt::QueuedConnection) without waiting.
inline void drainEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Turns the loop until `done()` holds or `timeout` passes. Bounded by time, not by turns: a turn
// with nothing to do returns at once, so a count of turns can run out before a worker answers.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// As waitUntil, but the loop waits for events in between as the application's own loop does
// (waitUntil's turns never block): for code that acts only while the UI thread is idle. The
// condition is checked every 20 ms.
template <typename Done>
bool waitIdleUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start();
    limit.start(timeout);
    loop.exec();
    return done();
}

}  // namespace tambrel::testing
