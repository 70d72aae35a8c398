#pragma once

#include <QtCore/QTimer>

#include <coroutine>

namespace tambrel {

// Resumes the awaiting coroutine on the next turn of the event loop, never inside the frame that
// awaits it: `co_await NextTurn{};` lets a provider's build answer before its load applies, and
// lets work that changes providers run outside any build. UI thread only.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        QTimer::singleShot(0, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

}  // namespace tambrel
