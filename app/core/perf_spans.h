#pragma once

// Named spans of work for the performance recorder. The recorder itself lives in the developer
// tools' room, above every room whose work it times; this interface lets those rooms report a
// span without knowing it. A container without a recorder (tests, the wearable entry point)
// gives none, and the spans cost nothing.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/state/state_container.h"

namespace tambrel {

class SpanRecorder {
public:
    virtual ~SpanRecorder() = default;
    // Whether spans are kept now; none are timed while not.
    [[nodiscard]] virtual bool recordingSpans() const = 0;
    // The recorder's monotonic clock, microseconds.
    [[nodiscard]] virtual int64_t spanClockMicros() const = 0;
    virtual void addSpan(std::string name, int64_t start, int64_t end, bool async) = 0;
};

// The container's recorder; none unless start-up installed one.
extern const state::Provider<std::shared_ptr<SpanRecorder>> spanRecorderProvider;

// Runs `work` and records it as a span named `name` while the recorder keeps spans.
template <class F>
decltype(auto) timeSpan(SpanRecorder* recorder, const std::string& name, F&& work) {
    if (recorder == nullptr || !recorder->recordingSpans()) return work();
    struct Finish {
        SpanRecorder* recorder;
        const std::string& name;
        int64_t start;
        ~Finish() { recorder->addSpan(name, start, recorder->spanClockMicros(), false); }
    } finish{recorder, name, recorder->spanClockMicros()};
    return work();
}

// Awaits `job` and records it as an asynchronous span, also when it fails (the failure then
// passes on).
template <class T>
QCoro::Task<T> profileSpan(std::shared_ptr<SpanRecorder> recorder, std::string name,
                           QCoro::Task<T> job) {
    if (!recorder || !recorder->recordingSpans()) co_return co_await std::move(job);
    const int64_t start = recorder->spanClockMicros();
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        result.emplace(co_await std::move(job));
    } catch (...) {
        failure = std::current_exception();
    }
    recorder->addSpan(std::move(name), start, recorder->spanClockMicros(), true);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
}

}  // namespace tambrel
