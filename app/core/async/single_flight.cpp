/*
 * Runs the pass in a coroutine loop and wakes the waiters once no further pass is asked for.
 * request() either enters the loop or only changes the state, which the loop reads after each
 * pass; run() adds a wait on top. Waiters receive the last pass's failure and resume from the
 * event loop, not from inside loop().
 */
#include "core/async/single_flight.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include "core/log.h"

namespace tambrel {

SingleFlight::SingleFlight(std::string scope, std::function<QCoro::Task<void>()> pass)
    : m_scope(std::move(scope)), m_pass(std::move(pass)) {}

void SingleFlight::request() {
    if (m_state == State::Idle) {
        // Set before loop() is entered: the task starts at once, so a request made by the pass
        // itself must already find Running and become a rerun.
        m_state = State::Running;
        loop();  // NOLINT: the loop catches everything itself
    } else {
        m_state = State::RerunRequested;
    }
}

QCoro::Task<void> SingleFlight::run() {
    request();
    co_await WaitIdle{this, {}};
}

QCoro::Task<void> SingleFlight::loop() {
    std::exception_ptr lastError;
    for (;;) {
        // Cleared for each pass, so a failure followed by a successful rerun reaches the log but
        // not the waiters.
        lastError = nullptr;
        ++m_passes;
        try {
            co_await m_pass();
        } catch (const std::exception& e) {
            logError(m_scope, e.what());
            lastError = std::current_exception();
        } catch (...) {
            logError(m_scope, "pass failed");
            lastError = std::current_exception();
        }
        if (m_state == State::RerunRequested) {
            m_state = State::Running;
            continue;
        }
        m_state = State::Idle;
        break;
    }
    m_lastError = lastError;
    // Taken out of the member first, so that no later loop can resume the same handles a second
    // time.
    std::vector<Waiter> waiters;
    waiters.swap(m_waiters);
    for (const Waiter& w : waiters) {
        *w.error = lastError;
        // The error is written before the resume is queued, since the pointer leads into the
        // waiter's suspended frame.
        auto h = w.handle;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
}

}  // namespace tambrel
