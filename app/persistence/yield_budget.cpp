#include "persistence/yield_budget.h"

#include <QtCore/QTimer>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace tambrel::persistence {

QCoro::Task<void> YieldBudget::yieldNow() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(0));
    co_await qCoro(timer).waitForTimeout();
    m_timer.restart();
}

}  // namespace tambrel::persistence
