#pragma once

#include <functional>

#include "core/clock.h"

namespace tambrel::table {

// A progress from 0 to 1 over a duration, sampled on a Clock every kTickMs: the fades, slides and
// springs of the table's views run on it, so tests drive them with the fake clock. A duration of 0
// (reduced motion) reports 1 at once. Starting again replaces the running tween.
//
// Requires: `clock` outlives the tween. UI thread only.
class ClockTween {
public:
    static constexpr int kTickMs = 16;

    explicit ClockTween(Clock& clock) : m_clock(clock) {}
    ~ClockTween() { stop(); }
    ClockTween(const ClockTween&) = delete;
    ClockTween& operator=(const ClockTween&) = delete;

    // Calls `step` with the linear progress at once (0, or 1 for a zero duration), then on every
    // tick until it has called it with 1.
    void start(int durationMs, std::function<void(double progress)> step);
    // Stops without a last step.
    void stop();
    [[nodiscard]] bool isRunning() const { return m_timer != 0; }

private:
    void tick();
    void scheduleTick();

    Clock& m_clock;
    std::function<void(double)> m_step;
    int64_t m_startMs = 0;
    int m_durationMs = 0;
    Clock::TimerId m_timer = 0;
};

}  // namespace tambrel::table
