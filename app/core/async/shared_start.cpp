#include "core/async/shared_start.h"

#include <qcoro/qcorofuture.h>

#include <QtCore/QPromise>
#include <exception>
#include <memory>

namespace tambrel {

namespace {

// Runs one start and settles the promise its callers wait on. Fire and forget: it catches
// everything itself.
QCoro::Task<void> settle(std::shared_ptr<QPromise<void>> promise,
                         std::function<QCoro::Task<void>()> start) {
    try {
        co_await start();
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

}  // namespace

QCoro::Task<void> SharedStart::run() {
    if (!m_current) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        m_current = Kept{promise->future(), ++m_generation};
        (void)settle(promise, m_start);
    }
    const Kept kept = *m_current;
    try {
        co_await kept.future;
    } catch (...) {
        // Forget this start (unless a newer one has replaced it already) before passing the
        // failure on, so that the next caller starts afresh.
        if (m_current && m_current->generation == kept.generation) m_current.reset();
        throw;
    }
}

}  // namespace tambrel
