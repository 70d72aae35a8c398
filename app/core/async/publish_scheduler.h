#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/async/debouncer.h"
#include "core/async/shared_result.h"
#include "core/clock.h"

namespace tambrel {

// The end of one publish run: settled once the action has finished (with a value or a failure,
// which the scheduler has logged) and the scheduler has left its running state. Waiting never
// throws. A default-made completion is settled already.
class PublishCompletion {
public:
    PublishCompletion() : m_done(std::make_shared<SharedResult<bool>>()) { m_done->resolve(true); }

    [[nodiscard]] bool done() const { return m_done->settled(); }
    QCoro::Task<void> wait() const;
    [[nodiscard]] bool sameRunAs(const PublishCompletion& other) const {
        return m_done == other.m_done;
    }

private:
    friend class PublishScheduler;
    explicit PublishCompletion(std::shared_ptr<SharedResult<bool>> done)
        : m_done(std::move(done)) {}
    std::shared_ptr<SharedResult<bool>> m_done;
};

// Turns change signals into debounced, single-flight runs of one publish action:
//  - request(): idle -> a run is scheduled `debounceMs` later; scheduled -> the wait starts
//    again; running -> exactly one more run follows, scheduled (debounced) once this one ends.
//  - flush(): runs at once (a scheduled wait is cancelled), or, while a run is going, hands back
//    that run's completion without starting another.
// The action's value is dropped. A failing action is logged as
// "[PublishScheduler] publish threw: <error>" and counts as a completed run; the scheduler keeps
// no failure and never retries by itself.
//
// The scheduler may be destroyed while a run is going: the run's completion still settles, and
// nothing of the scheduler is touched once it is gone. The action itself must keep alive what it
// uses (the Discord presence pass holds its controller).
// Requires: the clock outlives the scheduler. UI thread only.
class PublishScheduler {
public:
    enum class State { Idle, Scheduled, Running };

    PublishScheduler(Clock& clock, int64_t debounceMs, std::function<QCoro::Task<void>()> action);

    // An action with a result of any type; the result is dropped.
    template <typename T>
    static std::unique_ptr<PublishScheduler> dropping(Clock& clock, int64_t debounceMs,
                                                      std::function<QCoro::Task<T>()> action) {
        return std::make_unique<PublishScheduler>(
            clock, debounceMs, [action = std::move(action)]() -> QCoro::Task<void> {
                auto task = action();
                // Held in a named local: GCC 12 destroys a discarded co_await result twice.
                const T result = co_await std::move(task);
                (void)result;
            });
    }

    ~PublishScheduler();
    PublishScheduler(const PublishScheduler&) = delete;
    PublishScheduler& operator=(const PublishScheduler&) = delete;

    void request();
    PublishCompletion runNow();
    PublishCompletion flush();

    // For tests and diagnostics; callers that publish use request() and flush() only.
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] bool rerunRequested() const { return m_rerun; }

    static constexpr std::string_view kLogTag = "PublishScheduler";

private:
    void complete(uint64_t run);

    std::function<QCoro::Task<void>()> m_action;
    Debouncer m_timer;
    State m_state = State::Idle;
    bool m_rerun = false;
    PublishCompletion m_running;
    uint64_t m_runs = 0;
    // Expires with the scheduler, so that a run ending later touches nothing of it.
    std::shared_ptr<PublishScheduler*> m_self;
};

}  // namespace tambrel
