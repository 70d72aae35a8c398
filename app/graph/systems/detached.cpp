/*
 * Starts a task that nobody awaits and logs the exception it ends with, which would otherwise go
 * unnoticed.
 */
#include "graph/systems/detached.h"

#include <exception>

#include "core/log.h"

namespace tambrel::systems {

namespace {

// Both parameters are taken by value, so the coroutine's frame still owns them after detached()
// has returned.
QCoro::Task<void> guarded(QCoro::Task<void> task, std::string scope) {
    try {
        co_await std::move(task);
    } catch (...) {
        logError(scope, "background task failed: " + describeError(std::current_exception()));
    }
}

}  // namespace

void detached(QCoro::Task<void> task, std::string scope) {
    (void)guarded(std::move(task), std::move(scope));
}

std::string describeError(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tambrel::systems
