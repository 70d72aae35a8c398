/*
 * Checks the coroutine helpers by holding their work at a known point and asserting on counts,
 * states and event order. Where a delay matters, a test owns a FakeClock and moves it by hand, so
 * results don't depend on real waiting. QCoro tasks run eagerly up to their first suspension,
 * which is why assertions can follow a call directly; runTask then collects the value or rethrows
 * the stored exception. Only the failure-logging test touches state that outlives it, the log
 * capture and the console sink.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/async/debouncer.h"
#include "core/async/serial_queue.h"
#include "core/async/shared_result.h"
#include "core/async/shared_start.h"
#include "core/async/single_flight.h"
#include "core/errors.h"
#include "core/log.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel {
namespace {

using testing::FakeClock;
using testing::runTask;

QCoro::Task<int> answer() { co_return 42; }

// The unreachable co_return makes this a coroutine, so the exception is stored in the task.
// Without it the throw would leave the call itself, before runTask received anything.
QCoro::Task<int> failing() {
    throw StateError(QStringLiteral("no system"));
    co_return 0;
}

// The frame keeps a reference to the clock, so the clock must outlive the task.
QCoro::Task<void> never(FakeClock& clock) { co_await clock.delay(1000); }

TEST(RunTask, ReturnsValueAndRethrowsInsteadOfHanging) {
    EXPECT_EQ(runTask(answer()), 42);
    try {
        runTask(failing());
        FAIL() << "no exception";
    } catch (const StateError& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("Bad state: no system"));
    }
}

TEST(RunTask, TaskThatNeverFinishesFailsAfterTheTimeout) {
    FakeClock clock;
    // Nothing advances the clock here, so the delay cannot end and the 50 ms limit decides the
    // outcome.
    EXPECT_THROW(runTask(never(clock), std::chrono::milliseconds(50)), std::runtime_error);
    clock.advance(1000);  // lets the abandoned task finish
}

TEST(SerialQueue, RunsJobsOneAfterAnotherInOrder) {
    FakeClock clock;
    SerialQueue queue;
    std::vector<std::string> events;
    auto job = [&](std::string name, int64_t ms) {
        // name and ms are copied because job() returns before a queued body runs; references to
        // its parameters would dangle by then.
        return queue.run([&, name, ms]() -> QCoro::Task<void> {
            events.push_back(name + " start");
            co_await clock.delay(ms);
            events.push_back(name + " end");
        });
    };
    auto a = job("a", 100);
    auto b = job("b", 10);
    auto c = job("c", 0);
    EXPECT_TRUE(queue.busy());
    EXPECT_EQ(queue.waiting(), 2u);
    // Each round ends at most one pending delay, and draining events lets resumed coroutines go on
    // to the next job. Five rounds leave slack for three jobs.
    for (int i = 0; i < 5; ++i) {
        clock.advance(100);
        testing::drainEvents();
    }
    // Waiting for c alone is enough: it is last in line, so a and b have ended by then.
    runTask(std::move(c));
    EXPECT_EQ(events, (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start",
                                                "c end"}));
    EXPECT_FALSE(queue.busy());
}

TEST(SerialQueue, AFailingJobReleasesTheQueueAndReachesItsCaller) {
    SerialQueue queue;
    auto bad = queue.run([]() -> QCoro::Task<int> {
        throw StateError(QStringLiteral("x"));
        co_return 1;
    });
    auto good = queue.run([]() -> QCoro::Task<int> { co_return 2; });
    // The exception belongs to the first caller only; the second job still has to run and return
    // 2.
    EXPECT_THROW(runTask(std::move(bad)), StateError);
    EXPECT_EQ(runTask(std::move(good)), 2);
    EXPECT_FALSE(queue.busy());
}

TEST(SingleFlight, RequestsDuringAPassCoalesceIntoOneRerun) {
    FakeClock clock;
    int started = 0;
    SingleFlight flight("test", [&]() -> QCoro::Task<void> {
        ++started;
        co_await clock.delay(100);
    });
    flight.request();
    EXPECT_EQ(flight.state(), SingleFlight::State::Running);
    flight.request();
    flight.request();
    EXPECT_EQ(flight.state(), SingleFlight::State::RerunRequested);
    // Joining while a rerun is already requested adds no third pass. The first advance ends pass
    // one and starts pass two, the second ends pass two and frees the waiter, so started stays at
    // 2.
    auto waiter = flight.run();
    clock.advance(100);
    EXPECT_EQ(started, 2);
    clock.advance(100);
    runTask(std::move(waiter));
    EXPECT_EQ(started, 2);
    EXPECT_EQ(flight.state(), SingleFlight::State::Idle);
}

TEST(SingleFlight, FailureIsLoggedAndDeliveredToWaiters) {
    // The capture is a shared instance, so entries left by earlier tests would upset the count of
    // one line below.
    LogCapture::instance().resetForTesting();
    auto previous = setConsoleSink([](const std::string&) {});
    SingleFlight flight("sync", []() -> QCoro::Task<void> {
        throw StateError(QStringLiteral("offline"));
        co_return;
    });
    EXPECT_THROW(runTask(flight.run()), StateError);
    EXPECT_EQ(flight.state(), SingleFlight::State::Idle);
    auto lines = LogCapture::instance().lines();
    // ASSERT stops the test here, since reading lines[0] from an empty list would be undefined.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].scope, "sync");
    EXPECT_EQ(lines[0].message, "Bad state: offline");
    setConsoleSink(std::move(previous));
    LogCapture::instance().resetForTesting();
}

TEST(SharedStart, CallersShareOneStartAndAFailureIsForgotten) {
    int starts = 0;
    std::vector<std::shared_ptr<SharedResult<bool>>> gates;  // each start waits for the test
    SharedStart start([&]() -> QCoro::Task<void> {
        ++starts;
        // The gate keeps a start pending until the test settles it, so it can choose success or
        // failure for each start separately.
        auto gate = std::make_shared<SharedResult<bool>>();
        gates.push_back(gate);
        (void)co_await *gate;
    });
    auto first = start.run();
    auto second = start.run();
    EXPECT_EQ(starts, 1);
    // One failure must reach both callers and clear the kept start, so that the third run() begins
    // a new one.
    gates[0]->fail(std::make_exception_ptr(StateError(QStringLiteral("no library"))));
    EXPECT_THROW(runTask(std::move(first)), StateError);
    EXPECT_THROW(runTask(std::move(second)), StateError);
    EXPECT_FALSE(start.isKept());

    auto third = start.run();
    EXPECT_EQ(starts, 2);
    gates[1]->resolve(true);
    EXPECT_NO_THROW(runTask(std::move(third)));
    EXPECT_NO_THROW(runTask(start.run()));
    EXPECT_EQ(starts, 2);  // kept after success
    start.forget();
    EXPECT_FALSE(start.isKept());
}

TEST(Debouncer, FiresOnceAfterTheLastTrigger) {
    FakeClock clock;
    int calls = 0;
    Debouncer debouncer(clock, 300, [&] { ++calls; });
    debouncer.trigger();
    clock.advance(200);
    // The second trigger restarts the wait: at 200 the deadline moves from 300 to 500, so there is
    // no call at 499 and one at 500.
    debouncer.trigger();
    clock.advance(299);
    EXPECT_EQ(calls, 0);
    clock.advance(1);
    EXPECT_EQ(calls, 1);
    clock.advance(1000);
    EXPECT_EQ(calls, 1);
}

TEST(Debouncer, FlushRunsNowAndCancelDrops) {
    FakeClock clock;
    int calls = 0;
    Debouncer debouncer(clock, 16, [&] { ++calls; });
    // With no trigger pending, flush has nothing to run.
    debouncer.flush();
    EXPECT_EQ(calls, 0);
    debouncer.trigger();
    debouncer.flush();
    EXPECT_EQ(calls, 1);
    debouncer.trigger();
    debouncer.cancel();
    clock.advance(100);
    EXPECT_EQ(calls, 1);
    // Neither the flushed nor the cancelled trigger may leave a timer behind.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace tambrel
