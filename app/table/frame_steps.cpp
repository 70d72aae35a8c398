#include "table/frame_steps.h"

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <utility>

namespace tambrel::table {

FrameSteps::FrameSteps(QObject* context) : m_context(context) {}

FrameSteps::~FrameSteps() { close(); }

void FrameSteps::Awaiter::await_suspend(std::coroutine_handle<> h) const {
    waiting->handles.push_back(h);
    if (waiting->tickPosted) return;
    waiting->tickPosted = true;
    // The fallback frame: the waiting list is held weakly, so a tick that comes after the owner
    // went away finds nothing to resume.
    auto tick = [weak = std::weak_ptr<Waiting>(waiting)] {
        if (const auto list = weak.lock()) resumeAll(list);
    };
    if (context) {
        QTimer::singleShot(0, context.data(), tick);
    } else {
        QTimer::singleShot(0, tick);
    }
}

void FrameSteps::frameDone() { resumeAll(m_waiting); }

void FrameSteps::close() {
    if (m_waiting->closed) return;
    m_waiting->closed = true;
    resumeAll(m_waiting);
}

void FrameSteps::resumeAll(const std::shared_ptr<Waiting>& waiting) {
    // Steps that start waiting while these run wait for the frame after.
    const auto handles = std::exchange(waiting->handles, {});
    waiting->tickPosted = false;
    const auto keep = waiting;
    for (std::coroutine_handle<> h : handles) h.resume();
}

}  // namespace tambrel::table
