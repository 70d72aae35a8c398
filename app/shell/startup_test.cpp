/*
 * Checks the order, overlap and failure handling of the start-up steps, the first-frame steps and
 * the foreground and background steps. The tests fill a ShellHooks with small bodies that record a
 * name, throw, or wait on a Gate, then run them through BootSequence, runFirstFrameSteps or
 * AppLifecycleHandler and compare what was recorded or logged. The bodies write to the test's
 * vectors by reference, so those vectors are declared ahead of the hooks.
 */
#include <gtest/gtest.h>

#include <coroutine>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "shell/app_lifecycle.h"
#include "shell/boot_sequence.h"
#include "shell/first_frame_steps.h"
#include "shell/shell_hooks.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using testing::runTask;

// A wait that ends only when the test says so, so "started" steps can be seen to run on while
// later steps go ahead.
class Gate {
public:
    // Holds a plain pointer to its gate, so the gate must outlive every coroutine that waits on
    // it.
    struct Awaiter {
        Gate* gate;
        bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> h) { gate->m_waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
    void open() {
        m_open = true;
        // The list is moved out before the loop, so nothing a resumed coroutine does can change
        // the vector being walked. The flag is already set by then, so a coroutine that waits
        // again passes straight through.
        auto waiting = std::move(m_waiting);
        for (auto h : waiting) h.resume();
    }

private:
    // Goes from false to true once and is never reset, so a wait that begins after open() does not
    // suspend.
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

// Collects console log lines for as long as it lives, then puts the earlier sink back. The sink
// captures this object's address, so the object must stay where it was built.
class LogLines {
public:
    LogLines() {
        m_previous = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogLines() { setConsoleSink(m_previous); }
    std::vector<std::string> lines;

private:
    ConsoleSink m_previous;
};

// Every slot gets a stand-in that records its name when it begins and when it ends.
ShellHooks recordingBootHooks(std::vector<std::string>& events, Gate* startedGate = nullptr) {
    ShellHooks hooks;
    for (const BootStepInfo& info : bootStepInfos()) {
        const std::string name(info.name);
        const bool started = info.mode == BootStepMode::Started;
        // The name is captured by value because the loop's copy dies with each pass. A suspended
        // lambda coroutine still reads its captures from the stored body, so that body, the events
        // and the gate must all be alive when the gate opens.
        hooks.setBootStep(info.step,
                          [&events, name, started, startedGate](BootContext&) -> QCoro::Task<void> {
                              events.push_back("begin " + name);
                              // Only started steps wait here. An awaited step that did so would
                              // keep runTask from returning, since the test opens the gate after
                              // the run.
                              if (started && startedGate) co_await startedGate->wait();
                              events.push_back("end " + name);
                          });
    }
    return hooks;
}

// With no gate each body finishes without suspending, so even the started steps give a begin
// directly followed by its end, and the whole record can be compared as one list.
TEST(BootSequence, RunsEveryStepInTheDocumentedOrder) {
    std::vector<std::string> events;
    const ShellHooks hooks = recordingBootHooks(events);
    BootContext ctx;
    BootSequence boot(hooks, ctx);
    EXPECT_FALSE(runTask(boot.run()));

    const std::vector<std::string> order = {
        "app-link source",
        "native library",
        "log capture",
        "keystore",
        "fresh-install token purge",
        "device id and clock",
        "error reporting",
        "developer endpoint overrides",
        "image store warm-up",
        "performance overlay",
        "state container",
        "look and front confirmation settings",
        "session unlock",
        "libsodium",
        "LAN mirror",
    };
    std::vector<std::string> expected;
    for (const auto& name : order) {
        expected.push_back("begin " + name);
        expected.push_back("end " + name);
    }
    EXPECT_EQ(events, expected);
    EXPECT_EQ(boot.completed().size(), order.size());
}

// The gate stays shut for the whole run, so the started steps hang between begin and end while the
// run itself still returns without a failure.
TEST(BootSequence, StartedStepsRunOnWhileTheLaterStepsGoAhead) {
    std::vector<std::string> events;
    Gate gate;
    const ShellHooks hooks = recordingBootHooks(events, &gate);
    BootContext ctx;
    BootSequence boot(hooks, ctx);
    EXPECT_FALSE(runTask(boot.run()));
    // Start-up finished before any started step ended.
    EXPECT_EQ(events.back(), "end LAN mirror");
    for (const std::string name : {"error reporting", "developer endpoint overrides",
                                   "image store warm-up", "performance overlay", "libsodium"}) {
        EXPECT_EQ(std::count(events.begin(), events.end(), "end " + name), 0) << name;
    }
    gate.open();
    // open() resumes the waiting bodies inside the call, so the end is recorded by the time it
    // returns and no event loop has to turn.
    EXPECT_EQ(std::count(events.begin(), events.end(), "end libsodium"), 1);
}

// Three steps are filled and the second throws. The third must not run, which the missing
// "capture" entry shows.
TEST(BootSequence, AnAwaitedFailureStopsStartUpWithItsErrorAndStepTrail) {
    std::vector<std::string> events;
    ShellHooks hooks;
    hooks.setBootStep(BootStep::CreateAppLinkSource, [&](BootContext&) -> QCoro::Task<void> {
        events.push_back("links");
        co_return;
    });
    hooks.setBootStep(BootStep::EnsureNativeReady, [&](BootContext&) -> QCoro::Task<void> {
        events.push_back("native");
        throw TimeoutError("the native library did not load");
        // Never reached, but a co_return in the body is what makes the lambda a coroutine. The
        // exception then goes into the task instead of leaving the call directly.
        co_return;
    });
    hooks.setBootStep(BootStep::InstallLogCapture, [&](BootContext&) -> QCoro::Task<void> {
        events.push_back("capture");
        co_return;
    });
    BootContext ctx;
    BootSequence boot(hooks, ctx);
    const auto failure = runTask(boot.run());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, BootStep::EnsureNativeReady);
    EXPECT_EQ(failure->error, "tambrel::TimeoutError: the native library did not load");
    // The trail counts steps from 1 and lists the failed one first, then the step completed before
    // it.
    EXPECT_EQ(failure->stack,
              "#0 start-up step 2 (native library) failed\n#1 start-up step 1 (app-link source)");
    EXPECT_EQ(events, (std::vector<std::string>{"links", "native"}));
}

// Starting without awaiting does not excuse an early failure: the body throws before it suspends,
// so the error is known while start-up is still going on and is reported with its step.
TEST(BootSequence, AStartedStepThatFailsBeforeItsFirstWaitFailsStartUp) {
    ShellHooks hooks;
    hooks.setBootStep(BootStep::WarmImageStore, [](BootContext&) -> QCoro::Task<void> {
        throw std::runtime_error("no image store");
        co_return;
    });
    BootContext ctx;
    BootSequence boot(hooks, ctx);
    const auto failure = runTask(boot.run());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, BootStep::WarmImageStore);
}

// The same kind of step, but it throws only after a wait. Start-up has already returned success by
// then, so the log is the one place where the failure can show.
TEST(BootSequence, AStartedStepThatFailsLaterIsLoggedNotFatal) {
    LogLines log;
    Gate gate;
    ShellHooks hooks;
    hooks.setBootStep(BootStep::InitSodium, [&](BootContext&) -> QCoro::Task<void> {
        co_await gate.wait();
        throw std::runtime_error("timed out");
    });
    BootContext ctx;
    BootSequence boot(hooks, ctx);
    EXPECT_FALSE(runTask(boot.run()));
    // Resumes the body, which throws at once. The log line is therefore there for the next check.
    gate.open();
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(),
              "[tambrel/startup] libsodium failed: std::runtime_error: timed out");
}

TEST(BootSequence, TwoBodiesForOneStepIsAFaultThatFailsStartUp) {
    ShellHooks hooks;
    int ran = 0;
    auto body = [&](BootContext&) -> QCoro::Task<void> {
        ++ran;
        co_return;
    };
    hooks.setBootStep(BootStep::InstallKeystore, body);
    // The second registration does not throw here and does not replace the first. The clash is
    // kept and reported when the sequence runs.
    hooks.setBootStep(BootStep::InstallKeystore, body);
    BootContext ctx;
    BootSequence boot(hooks, ctx);
    const auto failure = runTask(boot.run());
    ASSERT_TRUE(failure);
    // The fault belongs to the registration and not to a running step, so the failure carries no
    // step, only the message naming it. The zero count shows that neither body ran.
    EXPECT_FALSE(failure->step);
    EXPECT_EQ(failure->error, "two subsystems registered the step \"keystore\"");
    EXPECT_EQ(ran, 0);
}

TEST(FirstFrameSteps, RunInOrderAndNoFailureStopsTheNext) {
    LogLines log;
    std::vector<std::string> ran;
    ShellHooks hooks;
    for (const RootStepInfo& info : rootStepInfos()) {
        const std::string name(info.name);
        hooks.setRootStep(info.step, [&ran, name](RootContext&) -> QCoro::Task<void> {
            ran.push_back(name);
            // Each message holds the step's own name, so a log line can be traced to the step that
            // broke.
            throw std::runtime_error(name + " broke");
            co_return;
        });
    }
    // A context whose mounted callback was not set counts as mounted: the full list of steps is
    // expected below.
    RootContext ctx;
    runTask(runFirstFrameSteps(hooks, ctx));
    std::vector<std::string> expected;
    for (const RootStepInfo& info : rootStepInfos()) expected.emplace_back(info.name);
    EXPECT_EQ(ran, expected);
    // Dropped failures leave no line; the unguarded pass and the snapshot scheduler do.
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "[app] snapshot scheduler failed to start: std::runtime_error: snapshot "
                        "scheduler broke"),
              log.lines.end());
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "[tambrel/app] immediate sync pass failed: std::runtime_error: immediate "
                        "sync pass broke"),
              log.lines.end());
    for (const auto& line : log.lines) {
        EXPECT_EQ(line.find("sync bridges"), std::string::npos) << line;
        EXPECT_EQ(line.find("identity registry"), std::string::npos) << line;
    }
}

TEST(FirstFrameSteps, StepsThatNeedTheViewAreSkippedOnceItIsGone) {
    std::vector<std::string> ran;
    ShellHooks hooks;
    for (const RootStepInfo& info : rootStepInfos()) {
        const std::string name(info.name);
        hooks.setRootStep(info.step, [&ran, name](RootContext&) -> QCoro::Task<void> {
            ran.push_back(name);
            co_return;
        });
    }
    RootContext ctx;
    // Reports the view as gone from the start, so the steps that need it are passed over.
    ctx.mounted = [] { return false; };
    runTask(runFirstFrameSteps(hooks, ctx));
    EXPECT_EQ(ran.front(), "active token mirror");
    for (const std::string_view skipped :
         {"launch file", "update checks", "sync bridges", "projection publishing",
          "Discord presence", "sign-in follow-ups"}) {
        EXPECT_EQ(std::count(ran.begin(), ran.end(), std::string(skipped)), 0) << skipped;
    }
    // The last step still runs, so a missing view skips single steps and does not end the
    // sequence.
    EXPECT_EQ(ran.back(), "snapshot scheduler");
}

TEST(AppLifecycle, OnlyForegroundBackgroundChangesRunSteps) {
    std::vector<std::string> ran;
    ShellHooks hooks;
    for (const LifecycleStepInfo& info : lifecycleStepInfos()) {
        const std::string name(info.name);
        hooks.setLifecycleStep(info.step, [&ran, name](RootContext&) {
            ran.push_back(name);
            // Every step throws, so the complete lists below also show that one failure neither
            // stops the steps after it nor escapes from handle().
            throw std::runtime_error("x");
        });
    }
    LogLines log;
    RootContext ctx;
    AppLifecycleHandler handler(hooks, ctx);

    // The handler starts out in the foreground. Inactive does not count as background, so the
    // following Resumed is no change and has nothing to resume.
    handler.handle(LifecycleState::Inactive);
    handler.handle(LifecycleState::Resumed);
    EXPECT_TRUE(ran.empty());  // inactive and back: nothing

    handler.handle(LifecycleState::Paused);
    handler.handle(LifecycleState::Hidden);  // a second pause pauses nothing more
    EXPECT_EQ(ran, (std::vector<std::string>{
                       "pause PluralKit wake sockets", "pause companion-bot switch sync",
                       "stop online wake socket", "pause LAN mirror",
                       "pause snapshot scheduler"}));
    EXPECT_TRUE(handler.inBackground());

    // Clears the pause entries so that the next comparison sees only the steps run by the return
    // to the foreground.
    ran.clear();
    handler.handle(LifecycleState::Resumed);
    EXPECT_EQ(ran,
              (std::vector<std::string>{"refresh front display", "resume PluralKit background sync",
                                        "resume PluralKit wake sockets", "immediate sync pass",
                                        "resume online wake socket", "resume LAN mirror",
                                        "re-arm snapshot scheduler",
                                        "update check when due", "store update check when due"}));
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "immediate sync pass"), 1);
    // Guarded steps drop their failures; the others are logged.
    for (const auto& line : log.lines) {
        // The plural matters: "wake sockets" matches the PluralKit pause and resume steps, but not
        // "online wake socket", whose failures may be logged.
        EXPECT_EQ(line.find("wake sockets"), std::string::npos) << line;
    }
    EXPECT_FALSE(log.lines.empty());
}

}  // namespace
}  // namespace tambrel::shell
