/*
 * Pending callbacks sit in a map sorted by due time, then id, so the front entry is the next to
 * fire.
 */
#include "testing/fake_clock.h"

namespace tambrel::testing {

Clock::TimerId FakeClock::startTimer(int64_t delayMs, std::function<void()> fn) {
    TimerId id = ++m_next;
    m_timers.emplace(std::make_pair(m_nowMicros + std::max<int64_t>(0, delayMs) * 1000, id),
                     std::move(fn));
    return id;
}

void FakeClock::cancelTimer(TimerId id) {
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first.second == id) {
            m_timers.erase(it);
            return;
        }
    }
}

void FakeClock::advance(int64_t ms) {
    const int64_t target = m_nowMicros + ms * 1000;
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        // Taken out before it runs, so the callback can start or cancel timers freely.
        auto node = m_timers.extract(m_timers.begin());
        // A clock set past the due time does not step back.
        m_nowMicros = std::max(m_nowMicros, node.key().first);
        node.mapped()();
    }
    m_nowMicros = target;
}

}  // namespace tambrel::testing
