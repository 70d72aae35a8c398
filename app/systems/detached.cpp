/*
 * Starts a task that nobody awaits, inside a wrapper coroutine that logs whatever exception
 * escapes it.
 */
#include "systems/detached.h"

#include <exception>

#include "core/errors.h"
#include "core/log.h"

namespace tambrel::systems {

namespace {

// Parameters are taken by value so the coroutine frame owns them after detached() has returned.
QCoro::Task<void> guarded(QCoro::Task<void> task, std::string scope) {
    try {
        co_await std::move(task);
    } catch (...) {
        logError(scope, "background task failed: " + errorMessage(std::current_exception()));
    }
}

}  // namespace

void detached(QCoro::Task<void> task, std::string scope) {
    (void)guarded(std::move(task), std::move(scope));
}

}  // namespace tambrel::systems
