#pragma once

#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace tambrel {

// Runs fn() on a pool thread and hands its value back to the awaiting coroutine; what fn threw
// is rethrown there, as it was thrown. fn must own or share everything it reads (a snapshot of a
// store's records, never the store itself).
//
// Callers name the task and its function before they await them: GCC destroys temporaries with
// destructors inside a co_await expression twice.
template <typename T, typename Fn>
QCoro::Task<T> onWorker(Fn fn) {
    struct Result {
        std::shared_ptr<T> value;
        std::exception_ptr error;
    };
    QFuture<Result> future = QtConcurrent::run([fn = std::move(fn)]() {
        Result out;
        try {
            out.value = std::make_shared<T>(fn());
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    Result result = co_await std::move(future);
    if (result.error) std::rethrow_exception(result.error);
    co_return std::move(*result.value);
}

}  // namespace tambrel
