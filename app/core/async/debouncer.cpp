/*
 * At most one timer is armed at a time, and m_pending tells whether m_timer still names one that
 * can be cancelled.
 */
#include "core/async/debouncer.h"

namespace tambrel {

Debouncer::Debouncer(Clock& clock, int64_t delayMs, std::function<void()> action)
    : m_clock(clock), m_delayMs(delayMs), m_action(std::move(action)) {}

Debouncer::~Debouncer() { cancel(); }

void Debouncer::trigger() {
    if (m_pending) m_clock.cancelTimer(m_timer);
    m_pending = true;
    m_timer = m_clock.startTimer(m_delayMs, [this] {
        // Cleared before the action runs, so a trigger() made inside the action arms a new timer
        // without cancelling the fired one.
        m_pending = false;
        m_action();
    });
}

void Debouncer::flush() {
    if (!m_pending) return;
    cancel();
    m_action();
}

void Debouncer::cancel() {
    if (!m_pending) return;
    m_clock.cancelTimer(m_timer);
    m_pending = false;
}

}  // namespace tambrel
