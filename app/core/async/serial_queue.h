#pragma once

#include <coroutine>
#include <deque>
#include <utility>

#include <qcoro/qcorotask.h>

namespace tambrel {

// Runs asynchronous jobs one after another: a job starts only when the one queued before it has
// finished (returned or thrown). A job's result or exception reaches its own caller.
//
//   SerialQueue queue;
//   co_await queue.run([&]() -> QCoro::Task<void> { co_await save(); });
//
// Waiting jobs are resumed from the event loop, never from inside the previous job's frame.
// Requires: the queue outlives every job queued on it. UI thread only.
class SerialQueue {
public:
    SerialQueue() = default;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <typename Fn>
    auto run(Fn fn) -> decltype(fn()) {
        co_await Acquire{this};
        Releaser releaser{this};
        // The job's task is held in a named local, never awaited as a temporary inside the
        // co_return: GCC 12 mishandles the lifetime of temporaries in that position.
        auto job = fn();
        co_return co_await std::move(job);
    }

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] size_t waiting() const { return m_waiters.size(); }

private:
    struct Acquire {
        SerialQueue* queue;
        bool await_ready() const noexcept {
            if (queue->m_busy) return false;
            queue->m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { queue->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    struct Releaser {
        SerialQueue* queue;
        ~Releaser() { queue->release(); }
    };

    void release();

    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

}  // namespace tambrel
