#include "core/async/serial_queue.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

namespace tambrel {

void SerialQueue::release() {
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // The queue stays busy: ownership passes straight to the next waiter.
    std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

}  // namespace tambrel
