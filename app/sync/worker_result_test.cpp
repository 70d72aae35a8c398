/*
 * Runs takeResultWhenDone on two QtConcurrent jobs, one whose result counts its copies in a shared
 * counter and one that throws. runTask waits for the task, so the value and the exception are both
 * seen where a caller would meet them.
 */
#include "sync/worker_result.h"

#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrent>
#include <memory>

#include "core/errors.h"
#include "testing/run_task.h"

namespace tambrel::sync {
namespace {

using tambrel::testing::runTask;

// Counts its copies: the result of a worker's job reaches the caller without one.
struct Counted {
    Counted() = default;
    explicit Counted(std::shared_ptr<int> counter) : copies(std::move(counter)) {}
    Counted(const Counted& other) : copies(other.copies) { ++*copies; }
    Counted(Counted&&) noexcept = default;
    Counted& operator=(const Counted& other) {
        copies = other.copies;
        ++*copies;
        return *this;
    }
    Counted& operator=(Counted&&) noexcept = default;
    std::shared_ptr<int> copies;
};

TEST(WorkerResultTest, TheResultIsMovedOutNotCopied) {
    auto copies = std::make_shared<int>(0);
    const Counted result =
        runTask(takeResultWhenDone(QtConcurrent::run([copies] { return Counted(copies); })));
    // A moved-from or default Counted holds a null pointer, so this shows that the job's own
    // result arrived before its count is read.
    ASSERT_EQ(result.copies, copies);
    EXPECT_EQ(*copies, 0);
}

TEST(WorkerResultTest, TheJobsFailureReachesTheCaller) {
    auto failing = QtConcurrent::run([]() -> int { throw StateError(QStringLiteral("no")); });
    EXPECT_THROW((void)runTask(takeResultWhenDone(std::move(failing))), StateError);
}

}  // namespace
}  // namespace tambrel::sync
