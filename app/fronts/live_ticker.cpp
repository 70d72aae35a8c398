#include "fronts/live_ticker.h"

#include <algorithm>

namespace tambrel::fronts {

bool hasLiveEntry(const std::vector<graph::FrontEvent>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const graph::FrontEvent& e) { return e.isLive; });
}

LiveTicker::LiveTicker(Clock& clock, std::function<void()> onTick)
    : m_clock(&clock), m_onTick(std::move(onTick)) {}

LiveTicker::~LiveTicker() {
    if (m_timer) m_clock->cancelTimer(*m_timer);
}

void LiveTicker::sync(const std::vector<graph::FrontEvent>& events) {
    const bool live = hasLiveEntry(events);
    if (live && !m_timer) {
        arm();
    } else if (!live && m_timer) {
        m_clock->cancelTimer(*m_timer);
        m_timer.reset();
    }
}

// The clock's timers fire once: each tick arms the next before it runs the callback, so a
// callback that stops the ticker (or syncs it again) sees the timer it means.
void LiveTicker::arm() {
    m_timer = m_clock->startTimer(kLiveTickMs, [this] {
        m_timer.reset();
        arm();
        if (m_onTick) m_onTick();
    });
}

}  // namespace tambrel::fronts
