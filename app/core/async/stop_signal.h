#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/clock.h"

namespace tambrel {

// Raised by an owner when it goes, so that the waits of work it started and that may outlive it
// (a retry's back-off, say) end then instead of holding that work, and all it holds, until the
// wait runs out or, when the program or a test ends first, for ever.
//
//   auto stop = std::make_shared<StopSignal>(tr("This device's sync has stopped."));
//   policy.sleep = [stop, &clock](int64_t ms) { return stop->sleep(clock, ms); };
//   ... the owner goes: stop->stop();   // every sleeper throws StateError(reason)
//
// A stopped sleep resumes on the next turn of the event loop, never inside stop(), which the
// owner calls while it goes. Requires: made with std::make_shared (a sleep holds the signal until
// it has resumed); the clock outlives every sleep. UI thread only.
class StopSignal : public std::enable_shared_from_this<StopSignal> {
public:
    explicit StopSignal(QString reason);
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    [[nodiscard]] bool stopped() const { return m_stopped; }
    // Ends every sleep now waiting and every later one at once. A second call does nothing.
    void stop();

    // Waits `ms` on `clock`; throws StateError with the reason when the signal is or gets
    // raised first.
    [[nodiscard]] QCoro::Task<void> sleep(Clock& clock, int64_t ms);

private:
    struct Sleeper {
        std::coroutine_handle<> handle;
        Clock* clock;
        Clock::TimerId timer;
    };
    struct Awaiter;
    static QCoro::Task<void> sleepHolding(std::shared_ptr<StopSignal> self, Clock& clock,
                                          int64_t ms);

    QString m_reason;
    bool m_stopped = false;
    std::vector<Sleeper> m_sleepers;
};

}  // namespace tambrel
