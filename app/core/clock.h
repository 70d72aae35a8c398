#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>

namespace tambrel {

// The one source of time in the application module: wall-clock milliseconds since the epoch and
// single-shot timers. Services take a Clock& in their constructor; tests pass the fake clock of
// app/testing and drive its timers, so no test sleeps.
//
// Thread-safety: used on the UI thread only. Timer callbacks run on the UI thread's event loop.
class Clock {
public:
    using TimerId = uint64_t;

    virtual ~Clock() = default;

    [[nodiscard]] virtual int64_t nowMs() const = 0;
    [[nodiscard]] virtual int64_t nowMicros() const { return nowMs() * 1000; }

    // Runs fn once, delayMs from now (0: on the next turn of the event loop).
    virtual TimerId startTimer(int64_t delayMs, std::function<void()> fn) = 0;
    // Cancelling an unknown or already fired timer does nothing.
    virtual void cancelTimer(TimerId id) = 0;

    // Awaitable: `co_await clock.delay(300);`. Requires: the clock outlives the wait.
    struct DelayAwaiter {
        Clock& clock;
        int64_t ms;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            clock.startTimer(ms, [h] { h.resume(); });
        }
        void await_resume() const noexcept {}
    };
    [[nodiscard]] DelayAwaiter delay(int64_t ms) { return DelayAwaiter{*this, ms}; }
};

// The real clock, with timers on the Qt event loop of the calling thread.
Clock& systemClock();

}  // namespace tambrel
