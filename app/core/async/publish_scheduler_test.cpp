/*
 * Runs PublishScheduler on a fake clock and checks when its runs start, what a failure logs and
 * what remains once the scheduler is gone. The timing rules are rows of kCases, played step by
 * step by one parameterised test; the single tests cover completions, failures, dropped results
 * and destruction. Recorder supplies most of the actions and notes starts relative to kStart, so
 * the expected numbers are milliseconds from the start of a test. Debounce waits and run durations
 * end only when a test advances the clock.
 */
#include "core/async/publish_scheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel {
namespace {

using testing::FakeClock;

constexpr int64_t kStart = 1'700'000'000'000;

// An action that records when each run starts, then takes `durationMs` on the fake clock.
struct Recorder {
    FakeClock& clock;
    int64_t durationMs = 0;
    bool fail = false;
    std::vector<int64_t> starts;

    // The returned lambda captures this, so the recorder must stay where it is and outlive every
    // run started from it.
    std::function<QCoro::Task<void>()> action() {
        return [this]() -> QCoro::Task<void> {
            // Noted before the delay and the throw, so runs that are still going or that fail are
            // counted too.
            starts.push_back(clock.nowMs() - kStart);
            // With a duration of 0 the action never suspends, and the run is over before runNow()
            // returns.
            if (durationMs > 0) co_await clock.delay(durationMs);
            if (fail) throw StateError(QStringLiteral("server said no"));
        };
    }
};

enum class Op { Request, Flush };
// Times count from the start of the case and must not decrease, because the test advances the
// clock by the difference between steps.
struct Step {
    int64_t atMs;
    Op op;
};

struct Case {
    const char* name;
    int64_t durationMs;
    std::vector<Step> steps;
    std::vector<int64_t> expectedStarts;
};

// The last request falls at 9000, so with the 5000 ms debounce the single run starts at 14000.
std::vector<Step> tenRequestsOneSecondApart() {
    std::vector<Step> steps;
    for (int i = 0; i < 10; ++i) steps.push_back({i * 1000, Op::Request});
    return steps;
}

// In the second row the run lasts from 5000 to 35000; the requests at 7000, 20000 and 34000 set
// the same rerun flag, and 35000 plus the debounce gives one start at 40000. In the last row the
// flush at 2000 hands back the current run and leaves the flag set, so the run ending at 10000 is
// followed by one at 15000.
const Case kCases[] = {
    {"ten requests a second apart give one publish 5 s after the last", 0,
     tenRequestsOneSecondApart(), {14000}},
    {"requests during a 30 s publish give one more, 5 s after it ends", 30000,
     {{0, Op::Request}, {7000, Op::Request}, {20000, Op::Request}, {34000, Op::Request}},
     {5000, 40000}},
    {"a request after a run ended waits its own 5 s", 1000,
     {{0, Op::Request}, {6000, Op::Request}}, {5000, 11000}},
    {"flush while the timer waits runs now and the timer never fires", 0,
     {{0, Op::Request}, {1000, Op::Flush}}, {1000}},
    {"flush while a publish runs starts nothing", 30000,
     {{0, Op::Request}, {6000, Op::Flush}, {7000, Op::Flush}}, {5000}},
    {"flush on an idle scheduler runs even without a change", 0, {{2000, Op::Flush}}, {2000}},
    {"a request during a flushed run is debounced after it", 3000,
     {{0, Op::Flush}, {1000, Op::Request}}, {0, 8000}},
    {"flush after a request during a run keeps the one rerun", 10000,
     {{0, Op::Flush}, {1000, Op::Request}, {2000, Op::Flush}}, {0, 15000}},
};

class PublishSchedulerCases : public ::testing::TestWithParam<Case> {};

TEST_P(PublishSchedulerCases, StartsRunsAtTheExpectedTimes) {
    const Case& c = GetParam();
    FakeClock clock(kStart);
    Recorder recorder{clock, c.durationMs, false, {}};
    PublishScheduler scheduler(clock, 5000, recorder.action());
    int64_t now = 0;
    for (const Step& step : c.steps) {
        clock.advance(step.atMs - now);
        now = step.atMs;
        if (step.op == Op::Request) {
            scheduler.request();
        } else {
            (void)scheduler.flush();
        }
    }
    // Long enough for every row to finish: the latest expected run starts at 40000 and lasts
    // 30000. Any extra run or leftover timer would therefore show in the checks below.
    clock.advance(120'000);
    EXPECT_EQ(recorder.starts, c.expectedStarts);
    EXPECT_EQ(scheduler.state(), PublishScheduler::State::Idle);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, PublishSchedulerCases, ::testing::ValuesIn(kCases),
                         testing::ByCaseName());

TEST(PublishScheduler, FlushDuringARunHandsBackThatRunsCompletion) {
    FakeClock clock(kStart);
    Recorder recorder{clock, 30000, false, {}};
    PublishScheduler scheduler(clock, 5000, recorder.action());
    const PublishCompletion first = scheduler.flush();
    clock.advance(1000);
    const PublishCompletion second = scheduler.flush();
    EXPECT_TRUE(second.sameRunAs(first));
    EXPECT_FALSE(second.done());
    // Together with the 1000 ms above this reaches 30000, exactly the end of the run.
    clock.advance(29000);
    EXPECT_TRUE(second.done());
    testing::runTask(second.wait());
    EXPECT_EQ(recorder.starts.size(), 1u);
}

TEST(PublishScheduler, AFailingRunIsLoggedOnceCompletesAndLeavesTheSchedulerUsable) {
    std::vector<std::string> lines;
    ConsoleSink previous = setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
    FakeClock clock(kStart);
    Recorder recorder{clock, 1000, true, {}};
    PublishScheduler scheduler(clock, 5000, recorder.action());
    scheduler.request();
    // The run starts at 5000 and fails at 6000, so 5500 is in the middle of it.
    clock.advance(5500);
    scheduler.request();  // during the failing run: a rerun still follows
    clock.advance(500);
    // The failed run is over and its rerun waits on a fresh timer, which the flush replaces.
    EXPECT_EQ(scheduler.state(), PublishScheduler::State::Scheduled);
    const PublishCompletion flushed = scheduler.flush();
    clock.advance(20000);
    testing::runTask(flushed.wait());  // never throws
    // The sink refers to the local vector, so the previous one goes back before the test can end.
    setConsoleSink(std::move(previous));
    // The rerun was due at 11000; the flush at 6000 cancelled that wait and started its own run,
    // so no third start follows. Both runs fail, which gives the two log lines.
    EXPECT_EQ(recorder.starts, (std::vector<int64_t>{5000, 6000}));
    EXPECT_EQ(scheduler.state(), PublishScheduler::State::Idle);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[PublishScheduler] publish threw: Bad state: server said no");
}

TEST(PublishScheduler, AnActionThatThrowsBeforeSuspendingStillCompletesTheRun) {
    std::vector<std::string> lines;
    ConsoleSink previous = setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
    FakeClock clock(kStart);
    int calls = 0;
    // The co_return is never reached, but it makes the lambda a coroutine, so the exception is
    // kept in the task and rethrown where the scheduler awaits it.
    PublishScheduler scheduler(clock, 5000, [&calls]() -> QCoro::Task<void> {
        ++calls;
        throw StateError(QStringLiteral("at once"));
        co_return;
    });
    // Nothing suspends here, so the run starts, fails and completes inside flush(), and the
    // completion it returns is already settled.
    const PublishCompletion run = scheduler.flush();
    setConsoleSink(std::move(previous));
    EXPECT_TRUE(run.done());
    EXPECT_EQ(scheduler.state(), PublishScheduler::State::Idle);
    scheduler.request();
    EXPECT_EQ(scheduler.state(), PublishScheduler::State::Scheduled);
    EXPECT_EQ(lines.size(), 1u);
}

TEST(PublishScheduler, AResultOfAnyTypeIsDropped) {
    FakeClock clock(kStart);
    int runs = 0;
    auto scheduler = PublishScheduler::dropping<std::string>(
        clock, 5000, std::function<QCoro::Task<std::string>()>([&runs]() -> QCoro::Task<std::string> {
            ++runs;
            co_return std::string("outcome");
        }));
    scheduler->request();
    clock.advance(5000);
    EXPECT_EQ(runs, 1);
}

TEST(PublishScheduler, DestroyedDuringARunItsCompletionStillSettles) {
    FakeClock clock(kStart);
    // Declared before the scheduler and still alive after its reset, because the run in progress
    // goes on using the recorder and the clock.
    Recorder recorder{clock, 3000, false, {}};
    auto scheduler = std::make_unique<PublishScheduler>(clock, 5000, recorder.action());
    scheduler->request();
    clock.advance(5000);
    const PublishCompletion running = scheduler->flush();
    // Asks for a rerun during the run. The scheduler's completion step would schedule it, but that
    // step is skipped once the scheduler is gone, so only one start is recorded and no timer is
    // left.
    scheduler->request();
    scheduler.reset();
    clock.advance(60000);  // the run ends; its rerun is not scheduled on a gone scheduler
    EXPECT_TRUE(running.done());
    EXPECT_EQ(recorder.starts.size(), 1u);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace tambrel
