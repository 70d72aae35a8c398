/*
 * Suspends each sleep on a clock timer and records it in a list shared by the timer callbacks and
 * stop(). Whichever of the two takes the entry out of the list resumes the sleeper, so it is
 * resumed once. After resuming, the stopped flag decides between a normal end and a throw.
 */
#include "core/async/stop_signal.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <algorithm>
#include <utility>

#include "core/errors.h"

namespace tambrel {

struct StopSignal::Awaiter {
    StopSignal* self;
    Clock& clock;
    int64_t ms;

    // On a raised signal the sleep does not suspend and starts no timer; await_resume() then
    // throws straight away.
    bool await_ready() const noexcept { return self->m_stopped; }
    void await_suspend(std::coroutine_handle<> h) {
        StopSignal* signal = self;
        const Clock::TimerId timer = clock.startTimer(ms, [signal, h] {
            auto& list = signal->m_sleepers;
            const auto it = std::find_if(list.begin(), list.end(),
                                         [h](const Sleeper& s) { return s.handle == h; });
            // No entry means that stop() took this sleeper and resumes it itself.
            if (it == list.end()) return;
            list.erase(it);
            h.resume();
        });
        self->m_sleepers.push_back({h, &clock, timer});
    }
    void await_resume() const {
        if (self->m_stopped) throw StateError(self->m_reason);
    }
};

StopSignal::StopSignal(QString reason) : m_reason(std::move(reason)) {}

void StopSignal::stop() {
    if (m_stopped) return;
    m_stopped = true;
    // Emptied before the first resume, so code that runs from a resumed sleeper never changes the
    // list being walked.
    const std::vector<Sleeper> sleepers = std::exchange(m_sleepers, {});
    for (const Sleeper& s : sleepers) {
        s.clock->cancelTimer(s.timer);
        const std::coroutine_handle<> h = s.handle;
        if (auto* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [h] { h.resume(); }, Qt::QueuedConnection);
        } else {
            // Without an application object there is no queue to post to, so the sleeper resumes
            // right here, inside stop().
            h.resume();
        }
    }
}

QCoro::Task<void> StopSignal::sleep(Clock& clock, int64_t ms) {
    return sleepHolding(shared_from_this(), clock, ms);
}

// Static, with the signal as a by-value parameter: the coroutine frame then owns a reference,
// where a member coroutine would hold only a bare this.
QCoro::Task<void> StopSignal::sleepHolding(std::shared_ptr<StopSignal> self, Clock& clock,
                                           int64_t ms) {
    co_await Awaiter{self.get(), clock, ms};
}

}  // namespace tambrel
