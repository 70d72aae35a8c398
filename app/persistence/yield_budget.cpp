#include "persistence/yield_budget.h"

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <chrono>
#include <coroutine>
#include <memory>

namespace tambrel::persistence {

namespace {

// Resumes its coroutine when a zero-length timer fires, at the next turn of the event loop; the
// timer goes with the coroutine's frame, so a coroutine destroyed before then is never resumed.
// (A slot of its own rather than QCoro's signal awaiter, which takes the timer signal's private
// argument by reference from the null pointer Qt hands over.)
struct NextTurn {
    std::unique_ptr<QTimer> timer = std::make_unique<QTimer>();
    NextTurn() = default;
    NextTurn(NextTurn&&) = default;
    NextTurn(const NextTurn&) = delete;
    NextTurn& operator=(const NextTurn&) = delete;
    NextTurn& operator=(NextTurn&&) = delete;
    // The coroutine may end, and this go, inside the timer's own signal: the timer is stopped
    // and deleted once that signal is done.
    ~NextTurn() {
        if (timer) {
            timer->stop();
            timer.release()->deleteLater();
        }
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(),
                         [waiting] { waiting.resume(); });
        timer->start(std::chrono::milliseconds(0));
    }
    void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<void> YieldBudget::yieldNow() {
    co_await NextTurn{};
    m_timer.restart();
}

}  // namespace tambrel::persistence
