#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QFuture>
#include <cstdint>
#include <functional>
#include <optional>

namespace tambrel {

// One start that many callers share: the first run() starts it and keeps its future, later calls
// wait on the same future; a failed start is forgotten before its failure reaches the callers, so
// the next run() starts again. A succeeded start is kept until forget().
//
// Where SingleFlight runs a pass again for requests that came while it ran, this runs its start
// once and remembers the outcome: the memoised readiness of a library or a service.
//
// Requires: outlives every run(). UI thread only.
class SharedStart {
public:
    explicit SharedStart(std::function<QCoro::Task<void>()> start) : m_start(std::move(start)) {}
    SharedStart(const SharedStart&) = delete;
    SharedStart& operator=(const SharedStart&) = delete;

    QCoro::Task<void> run();
    // Whether a start is in flight or has succeeded.
    [[nodiscard]] bool isKept() const { return m_current.has_value(); }
    void forget() { m_current.reset(); }

private:
    struct Kept {
        QFuture<void> future;
        uint64_t generation;
    };
    std::function<QCoro::Task<void>()> m_start;
    std::optional<Kept> m_current;
    uint64_t m_generation = 0;
};

}  // namespace tambrel
