#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tambrel {

// A result that several coroutines wait for and that is settled once, with a value or an
// exception: the "one pending result every waiter shares" of an unlock attempt or a platform
// call racing its time-out.
//
//   auto pending = std::make_shared<SharedResult<bool>>();
//   ... bool ok = co_await *pending;      // any number of waiters
//   pending->resolve(true);               // the first settle wins; later ones do nothing
//
// Waiters are resumed from the event loop, never inside the frame that settles the result, so
// a settler never runs its waiters' code. Requires: a waiter keeps the SharedResult alive
// (hold it in a shared_ptr) until it has resumed. UI thread only.
template <typename T>
class SharedResult {
public:
    [[nodiscard]] bool settled() const { return m_value.has_value() || m_error != nullptr; }

    // Returns false when the result was already settled.
    bool resolve(T value) {
        if (settled()) return false;
        m_value.emplace(std::move(value));
        wake();
        return true;
    }
    bool fail(std::exception_ptr error) {
        if (settled()) return false;
        m_error = std::move(error);
        wake();
        return true;
    }

    struct Awaiter {
        SharedResult* self;
        bool await_ready() const noexcept { return self->settled(); }
        void await_suspend(std::coroutine_handle<> h) { self->m_waiters.push_back(h); }
        T await_resume() const {
            if (self->m_error) std::rethrow_exception(self->m_error);
            return *self->m_value;
        }
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    void wake() {
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto h : waiters) {
            if (auto* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(app, [h] { h.resume(); }, Qt::QueuedConnection);
            } else {
                h.resume();
            }
        }
    }

    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

}  // namespace tambrel
