#include "core/async/publish_scheduler.h"

#include <exception>

#include "core/errors.h"
#include "core/log.h"

namespace tambrel {

namespace {

// One run: the action, then the scheduler's completion step (while the scheduler lives), then
// the run's completion. Fire and forget: it catches everything itself. The action is held in
// this frame, so a lambda coroutine's captures outlive its task.
QCoro::Task<void> drive(std::function<QCoro::Task<void>()> action,
                        std::weak_ptr<PublishScheduler*> scheduler,
                        std::function<void(PublishScheduler&)> completionStep,
                        std::shared_ptr<SharedResult<bool>> done) {
    try {
        auto task = action();
        co_await std::move(task);
    } catch (...) {
        log(LogLevel::Warning, PublishScheduler::kLogTag,
            "publish threw: " + errorMessage(std::current_exception()));
    }
    if (const auto self = scheduler.lock()) completionStep(**self);
    done->resolve(true);
}

}  // namespace

QCoro::Task<void> PublishCompletion::wait() const {
    const auto done = m_done;  // the awaiter needs the result alive until it resumes
    (void)co_await *done;
}

PublishScheduler::PublishScheduler(Clock& clock, int64_t debounceMs,
                                   std::function<QCoro::Task<void>()> action)
    : m_action(std::move(action)),
      m_timer(clock, debounceMs, [this] { (void)runNow(); }),
      m_self(std::make_shared<PublishScheduler*>(this)) {}

PublishScheduler::~PublishScheduler() = default;

void PublishScheduler::request() {
    switch (m_state) {
        case State::Idle:
        case State::Scheduled:
            m_state = State::Scheduled;
            m_timer.trigger();  // arms, or restarts the wait of an armed timer
            return;
        case State::Running:
            m_rerun = true;
            return;
    }
}

PublishCompletion PublishScheduler::runNow() {
    m_timer.cancel();
    auto done = std::make_shared<SharedResult<bool>>();
    const uint64_t run = ++m_runs;
    // Running before the action starts: an action that finishes without ever suspending then
    // completes this run instead of being overwritten by it.
    m_state = State::Running;
    m_rerun = false;
    m_running = PublishCompletion(done);
    (void)drive(m_action, m_self, [run](PublishScheduler& self) { self.complete(run); }, done);
    return PublishCompletion(done);
}

PublishCompletion PublishScheduler::flush() {
    if (m_state == State::Running) return m_running;
    return runNow();
}

void PublishScheduler::complete(uint64_t run) {
    // Only the newest run leaves the running state (runNow called directly may have started a
    // newer one).
    if (m_state != State::Running || run != m_runs) return;
    const bool rerun = m_rerun;
    m_state = State::Idle;
    m_rerun = false;
    if (rerun) request();
}

}  // namespace tambrel
