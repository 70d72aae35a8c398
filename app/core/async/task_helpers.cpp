/*
 * Turns caught exceptions into text and makes sure a detached task's failure is noticed.
 * startDetached() wraps the task in guarded(), which logs an escaping failure first and then
 * passes it to the one observer the process keeps. The observer slot is guarded by a mutex.
 */
#include "core/async/task_helpers.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "core/async/detached_failures.h"
#include "core/errors.h"
#include "core/log.h"

namespace tambrel {

namespace {

// The demangled buffer comes from malloc, hence std::free as the deleter. When demangling fails
// the raw name is returned.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// A function-local static is built on first use, so callers that run during static initialisation
// find it ready; observerSlot() does the same.
std::mutex& observerMutex() {
    static std::mutex mutex;
    return mutex;
}

DetachedFailureObserver& observerSlot() {
    static DetachedFailureObserver observer;
    return observer;
}

void tellObserver(const std::string& scope, const std::string& what, std::exception_ptr error) {
    // Copied under the lock and called after its release, so an observer may itself call
    // setDetachedFailureObserver() without deadlocking on the non-recursive mutex.
    DetachedFailureObserver observer;
    {
        std::lock_guard lock(observerMutex());
        observer = observerSlot();
    }
    if (!observer) return;
    try {
        observer(scope, what, std::move(error));
    } catch (...) {
        // The observer's own failure must not take the failure's log line with it.
    }
}

// All parameters are taken by value because the frame outlives the startDetached() call;
// references would dangle after the first suspension.
QCoro::Task<void> guarded(QCoro::Task<void> task, std::string scope, std::string what) {
    try {
        co_await std::move(task);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logError(scope, what + " failed: " + describeException(error));
        tellObserver(scope, what, error);
    }
}

}  // namespace

std::string describeException(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        // Rethrowing is the way to get at the type behind the pointer. The first matching handler
        // wins, so they run from the narrowest type to the catch-all.
        std::rethrow_exception(error);
    } catch (const FileSystemError& e) {
        // The file is what a user can act on: named unless the reason names it already.
        std::string text = demangle(typeid(e).name()) + ": " + e.reason().toStdString();
        // The empty check avoids a trailing " ()" when no path was given.
        if (!e.path().isEmpty() && !e.reason().contains(e.path())) {
            text += " (" + e.path().toStdString() + ")";
        }
        return text;
    } catch (const Error& e) {
        // typeid on the reference yields the type actually thrown, so a TimeoutError is named as
        // such and not as Error.
        return demangle(typeid(e).name()) + ": " + e.reason().toStdString();
    } catch (const std::exception& e) {
        return demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        return "unknown error";
    }
}

// An empty observer removes the current one.
void setDetachedFailureObserver(DetachedFailureObserver observer) {
    std::lock_guard lock(observerMutex());
    observerSlot() = std::move(observer);
}

void startDetached(QCoro::Task<void> task, std::string scope, std::string what) {
    // The wrapper task is dropped here; QCoro keeps a running coroutine alive until it ends.
    (void)guarded(std::move(task), std::move(scope), std::move(what));
}

}  // namespace tambrel
