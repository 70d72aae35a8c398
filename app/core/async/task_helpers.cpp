#include "core/async/task_helpers.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "core/errors.h"
#include "core/log.h"

namespace tambrel {

namespace {

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

QCoro::Task<void> guarded(QCoro::Task<void> task, std::string scope, std::string what) {
    try {
        co_await std::move(task);
    } catch (...) {
        logError(scope, what + " failed: " + describeException(std::current_exception()));
    }
}

}  // namespace

std::string describeException(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError& e) {
        // The file is what a user can act on: named unless the reason names it already.
        std::string text = demangle(typeid(e).name()) + ": " + e.reason().toStdString();
        if (!e.path().isEmpty() && !e.reason().contains(e.path())) {
            text += " (" + e.path().toStdString() + ")";
        }
        return text;
    } catch (const Error& e) {
        return demangle(typeid(e).name()) + ": " + e.reason().toStdString();
    } catch (const std::exception& e) {
        return demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        return "unknown error";
    }
}

void startDetached(QCoro::Task<void> task, std::string scope, std::string what) {
    // The wrapper task is dropped here; QCoro keeps a running coroutine alive until it ends.
    (void)guarded(std::move(task), std::move(scope), std::move(what));
}

}  // namespace tambrel
