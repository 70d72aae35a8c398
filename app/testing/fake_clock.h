#pragma once

#include <map>
#include <optional>
#include <utility>

#include "core/clock.h"

namespace tambrel::testing {

// A clock whose time moves only when the test says so. advance() fires every timer that falls
// due, in due order (ties in the order they were started), with nowMs() set to each timer's due
// time while it runs; timers started by a callback fire in the same advance when they fall due.
class FakeClock : public Clock {
public:
    explicit FakeClock(int64_t startMs = 1'700'000'000'000) : m_nowMicros(startMs * 1000) {}

    int64_t nowMs() const override { return m_nowMicros / 1000; }
    int64_t nowMicros() const override { return m_nowMicros; }
    TimerId startTimer(int64_t delayMs, std::function<void()> fn) override;
    void cancelTimer(TimerId id) override;

    void advance(int64_t ms);
    void setNowMs(int64_t ms) { m_nowMicros = ms * 1000; }
    void setNowMicros(int64_t micros) { m_nowMicros = micros; }
    [[nodiscard]] size_t pendingTimers() const { return m_timers.size(); }
    // When the next pending timer falls due; none without one.
    [[nodiscard]] std::optional<int64_t> nextDueMs() const {
        if (m_timers.empty()) return std::nullopt;
        return m_timers.begin()->first.first / 1000;
    }

private:
    int64_t m_nowMicros;
    TimerId m_next = 0;
    // (due micros, id) -> callback
    std::map<std::pair<int64_t, TimerId>, std::function<void()>> m_timers;
};

}  // namespace tambrel::testing
