#pragma once

#include <exception>
#include <functional>
#include <string>

namespace tambrel {

// Who else hears of a failure that escaped a task left to run by itself (startDetached), after
// its log line: the error reports while the user has opted in. One for the process; an empty
// function removes it. Called on the thread where the task ended; safe to set from any thread.
using DetachedFailureObserver =
    std::function<void(const std::string& scope, const std::string& what, std::exception_ptr)>;
void setDetachedFailureObserver(DetachedFailureObserver observer);

}  // namespace tambrel
