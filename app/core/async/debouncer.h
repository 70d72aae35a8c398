#pragma once

#include <cstdint>
#include <functional>

#include "core/clock.h"

namespace tambrel {

// Calls `action` once, `delayMs` after the last trigger(); every trigger in between pushes the
// call back. Timers run on the injected clock.
// Requires: the clock outlives the debouncer. UI thread only.
class Debouncer {
public:
    Debouncer(Clock& clock, int64_t delayMs, std::function<void()> action);
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    void trigger();
    // Runs a pending call now.
    void flush();
    void cancel();
    [[nodiscard]] bool pending() const { return m_pending; }

private:
    Clock& m_clock;
    int64_t m_delayMs;
    std::function<void()> m_action;
    Clock::TimerId m_timer = 0;
    bool m_pending = false;
};

}  // namespace tambrel
