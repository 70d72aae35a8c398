#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tambrel {

// A pass that never runs twice at once. request() starts it when idle; a request while it runs
// asks for exactly one more pass after the running one ("rerun requested"), however many
// requests came. run() does the same and waits until the service is idle again, so callers share
// the outcome: it rethrows the failure of the last pass it waited for.
//
// A failing pass is logged with logError under `scope`; it does not stop the rerun.
// Requires: the object outlives its passes. UI thread only.
class SingleFlight {
public:
    enum class State { Idle, Running, RerunRequested };

    SingleFlight(std::string scope, std::function<QCoro::Task<void>()> pass);
    SingleFlight(const SingleFlight&) = delete;
    SingleFlight& operator=(const SingleFlight&) = delete;

    void request();
    QCoro::Task<void> run();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] int passesRun() const { return m_passes; }

private:
    QCoro::Task<void> loop();

    struct Waiter {
        std::coroutine_handle<> handle;
        std::exception_ptr* error;
    };
    struct WaitIdle {
        SingleFlight* self;
        std::exception_ptr error;
        // Idle already: the pass this caller asked for ran to its end without suspending.
        bool await_ready() noexcept {
            if (self->m_state != State::Idle) return false;
            error = self->m_lastError;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { self->m_waiters.push_back({h, &error}); }
        void await_resume() const {
            if (error) std::rethrow_exception(error);
        }
    };

    std::string m_scope;
    std::function<QCoro::Task<void>()> m_pass;
    State m_state = State::Idle;
    int m_passes = 0;
    std::exception_ptr m_lastError;
    std::vector<Waiter> m_waiters;
};

}  // namespace tambrel
