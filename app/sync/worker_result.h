#pragma once

#include <qcoro/qcorofuture.h>

#include <QtCore/QFuture>
#include <utility>

namespace tambrel::sync {

// The result of a worker's job, moved out once the job is done. Awaiting a QFuture<T> itself
// gives a copy of the stored result, made on the awaiting thread: for a large system's entries
// that copy alone holds the UI thread for longer than a frame. A failure of the job is rethrown.
template <typename T>
[[nodiscard]] QCoro::Task<T> takeResultWhenDone(QFuture<T> future) {
    co_await QFuture<void>(future);
    co_return future.takeResult();
}

}  // namespace tambrel::sync
