#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tambrel::api {

// A move-only `R()` callable: jobs own what they hold (argument bytes, a secret seed), which
// std::function, needing copyable targets, cannot take.
template <typename R>
class MoveOnlyFunction {
public:
    MoveOnlyFunction() = default;
    template <typename Fn,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Fn>, MoveOnlyFunction>>>
    MoveOnlyFunction(Fn fn)  // NOLINT: implicit, like std::function
        : m_impl(std::make_unique<Impl<std::decay_t<Fn>>>(std::move(fn))) {}

    explicit operator bool() const { return m_impl != nullptr; }
    R operator()() { return m_impl->run(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual R run() = 0;
    };
    template <typename Fn>
    struct Impl final : Base {
        explicit Impl(Fn f) : fn(std::move(f)) {}
        R run() override { return fn(); }
        Fn fn;
    };
    std::unique_ptr<Base> m_impl;
};

using Job = MoveOnlyFunction<void>;

// A fixed number of unnamed worker threads taking jobs from one unbounded first-in-first-out
// queue; each job runs to completion on one thread. Jobs must not throw (the dispatcher wraps
// every job in a fault guard); a job that throws anyway is dropped with its exception.
//
// The destructor lets queued jobs finish, then joins the threads. Thread-safe.
class ThreadPool {
public:
    // Requires: threads >= 1.
    explicit ThreadPool(size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Appends a job. Throws std::bad_alloc when the queue cannot grow.
    void submit(Job job);

    [[nodiscard]] size_t thread_count() const { return m_threads.size(); }

private:
    void worker_loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// One thread per logical processor, never fewer than 1.
[[nodiscard]] size_t logical_processor_count();

}  // namespace tambrel::api
