#pragma once

#include <QtCore/QPointer>
#include <coroutine>
#include <memory>
#include <vector>

class QObject;

namespace tambrel::table {

// The steps of one view that wait for its next frame:
//
//   auto frame = frames.nextFrame();   // named: g++ 12 destroys an awaited temporary twice
//   if (!co_await frame) co_return;
//
// resumes after the next frame has been drawn, with true, or with false once the view has been
// closed, so a step of a view that went away does nothing.
//
// A frame is reported by frameDone(), which the view calls after it painted. When nobody reports
// one, the next turn of the event loop counts as the frame: by then the layout and paint requests
// posted by the change have been handled.
//
// The waiting list is shared with the awaiters, never reached through the owner, so a step
// resumed by close() inside the owner's destructor only reads its answer. Waiters are resumed
// from the event loop or from close(), never inside the frame that starts them.
//
// Requires: `context` (whose life bounds the fallback timer) outlives this object or is null.
// UI thread only.
class FrameSteps {
public:
    explicit FrameSteps(QObject* context);
    FrameSteps(const FrameSteps&) = delete;
    FrameSteps& operator=(const FrameSteps&) = delete;
    ~FrameSteps();

    struct Waiting {
        std::vector<std::coroutine_handle<>> handles;
        bool closed = false;
        bool tickPosted = false;
    };

    struct Awaiter {
        std::shared_ptr<Waiting> waiting;
        QPointer<QObject> context;
        bool await_ready() const noexcept { return waiting->closed; }
        void await_suspend(std::coroutine_handle<> h) const;
        bool await_resume() const noexcept { return !waiting->closed; }
    };

    // Completes after the next frame: true, or false once closed.
    [[nodiscard]] Awaiter nextFrame() const { return Awaiter{m_waiting, m_context}; }

    // Resumes every step that waited before this call.
    void frameDone();
    // Resumes every waiting step with false; later waits complete at once with false.
    void close();

    [[nodiscard]] size_t waiting() const { return m_waiting->handles.size(); }
    [[nodiscard]] bool isClosed() const { return m_waiting->closed; }

private:
    static void resumeAll(const std::shared_ptr<Waiting>& waiting);

    std::shared_ptr<Waiting> m_waiting = std::make_shared<Waiting>();
    QPointer<QObject> m_context;
};

}  // namespace tambrel::table
