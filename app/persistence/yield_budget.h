#pragma once

#include <QtCore/QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <cstdint>

namespace tambrel::persistence {

// A time budget for loops on the UI thread that insert or build many records: once the budget
// is used up, the loop gives the event loop one turn and starts a new budget, so the interface
// stays responsive. Measures elapsed processor-side time with a monotonic stopwatch (not the
// application clock: this is about frame time, not about when things happen).
//
//   YieldBudget budget;
//   for (...) { work(); if (budget.exhausted()) co_await budget.yieldNow(); }
//
// UI thread only.
class YieldBudget {
public:
    static constexpr int64_t kBudgetMicros = 4000;

    YieldBudget() { m_timer.start(); }

    [[nodiscard]] bool exhausted() const { return m_timer.nsecsElapsed() >= kBudgetMicros * 1000; }
    // Waits for one turn of the event loop (a zero-length delay), then restarts the stopwatch.
    QCoro::Task<void> yieldNow();

private:
    QElapsedTimer m_timer;
};

}  // namespace tambrel::persistence
