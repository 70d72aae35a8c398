#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/errors.h"

namespace tambrel {

// Races `task` against a timer on `clock`: the task's own result or failure, or
// TimeoutError("<what> timed out after <n> ms"). On time-out the task runs on by itself; a value
// it still produces goes to `onLate`. Requires: the clock outlives the task.
template <typename T>
[[nodiscard]] QCoro::Task<T> withTimeLimit(Clock& clock, int64_t limitMs, QCoro::Task<T> task, std::string what,
                             std::function<void(T)> onLate = {}) {
    auto result = std::make_shared<SharedResult<T>>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<SharedResult<T>> shared,
                     std::function<void(T)> late) -> QCoro::Task<void> {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await std::move(inner));
        } catch (...) {
            error = std::current_exception();
        }
        if (!value) {
            shared->fail(error);
        } else if (!shared->resolve(*value) && late) {
            late(std::move(*value));
        }
    };
    // QCoro keeps the running coroutine alive after its Task handle is dropped.
    (void)runner(std::move(task), result, std::move(onLate));
    const Clock::TimerId timer = clock.startTimer(limitMs, [result, what, limitMs] {
        result->fail(std::make_exception_ptr(
            TimeoutError(what + " timed out after " + std::to_string(limitMs) + " ms")));
    });
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await *result);
    } catch (...) {
        failure = std::current_exception();
    }
    clock.cancelTimer(timer);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
}

}  // namespace tambrel
