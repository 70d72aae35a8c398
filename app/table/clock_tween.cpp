#include "table/clock_tween.h"

#include <algorithm>

namespace tambrel::table {

void ClockTween::start(int durationMs, std::function<void(double)> step) {
    stop();
    m_step = std::move(step);
    m_durationMs = std::max(0, durationMs);
    m_startMs = m_clock.nowMs();
    if (m_durationMs == 0) {
        // Moved out first: the step may start another tween.
        auto last = std::move(m_step);
        m_step = nullptr;
        if (last) last(1.0);
        return;
    }
    scheduleTick();
    if (m_step) m_step(0.0);
}

void ClockTween::stop() {
    if (m_timer != 0) m_clock.cancelTimer(m_timer);
    m_timer = 0;
    m_step = nullptr;
}

void ClockTween::scheduleTick() {
    // The last tick falls on the end itself, so a tween ends on time.
    const int64_t left = m_startMs + m_durationMs - m_clock.nowMs();
    m_timer = m_clock.startTimer(std::clamp<int64_t>(left, 1, kTickMs), [this] { tick(); });
}

void ClockTween::tick() {
    m_timer = 0;
    const double t = std::clamp(
        static_cast<double>(m_clock.nowMs() - m_startMs) / static_cast<double>(m_durationMs), 0.0,
        1.0);
    if (t < 1.0) {
        scheduleTick();
        if (m_step) m_step(t);
        return;
    }
    auto last = std::move(m_step);
    m_step = nullptr;
    if (last) last(1.0);
}

}  // namespace tambrel::table
