/*
 * Implements Clock on the system's wall clock and Qt single-shot timers, shared through one static
 * instance. An entry in the timer map means the timer is still pending; firing and cancelling both
 * remove it, so whichever comes first wins.
 */
#include "core/clock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <chrono>
#include <map>
#include <memory>

namespace tambrel {

namespace {

class SystemClock final : public Clock {
public:
    int64_t nowMs() const override { return nowMicros() / 1000; }
    int64_t nowMicros() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    TimerId startTimer(int64_t delayMs, std::function<void()> fn) override {
        TimerId id = ++m_next;
        auto* timer = new QTimer();  // owned by m_timers until it fires or is cancelled
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, fn = std::move(fn)] {
            auto it = m_timers.find(id);
            if (it == m_timers.end()) return;
            // This runs inside the timer's own signal, so deletion is deferred to the event loop.
            // The entry goes before fn runs, so fn may cancel this id without effect or start new
            // timers.
            it->second->deleteLater();
            m_timers.erase(it);
            fn();
        });
        m_timers.emplace(id, timer);
        // A negative delay counts as 0.
        timer->start(static_cast<int>(std::max<int64_t>(0, delayMs)));
        return id;
    }

    void cancelTimer(TimerId id) override {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        it->second->stop();
        it->second->deleteLater();
        m_timers.erase(it);
    }

private:
    TimerId m_next = 0;
    std::map<TimerId, QTimer*> m_timers;
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace tambrel
