/*
 * Drives the update check state through overlapping runs step by step, and tests the HTTP service,
 * the answer parser and the restart calls directly. The fixture puts a gated service, a fake clock
 * and in-memory preferences into a state container. A test starts a run, which stops at a gate
 * inside the service, looks at the state meanwhile and then releases the gate. The gate must be
 * released before runTask waits for that run, since nothing else lets it go on. Two tests build a
 * second container around HttpUpdateService, sharing the fixture's preferences and clock.
 */
#include "shell/update_state.h"

#include <gtest/gtest.h>

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>
#include <coroutine>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/testing/fake_http_answers.h"
#include "core/testing/fake_update_server.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using tambrel::testing::runTask;

// An update service whose calls wait until the test lets them go, one at a time, so that runs
// can be made to overlap.
class GatedService final : public UpdateService {
public:
    // One suspended service call. The handle does not own the coroutine it points to, so it may be
    // resumed only once and only while that coroutine still exists.
    struct Gate {
        std::string call;
        std::coroutine_handle<> waiter;
    };
    bool available = true;
    // This and installFails are read after the gate opens, not when the call is made, so a test
    // can still change the outcome while the call waits.
    UpdateStatus checkAnswer = UpdateStatus::Outdated;
    std::optional<int64_t> next = 3;
    bool installFails = false;
    std::vector<std::string> calls;
    std::deque<Gate> gates;

    bool isAvailable() const override { return available; }
    // The patch reads are neither gated nor recorded, so the exact lists the tests compare with
    // calls hold checks and installs only.
    QCoro::Task<std::optional<int64_t>> currentPatch() override { co_return 2; }
    QCoro::Task<std::optional<int64_t>> nextPatch() override { co_return next; }
    QCoro::Task<UpdateStatus> check(std::string channel) override {
        // Recorded before the wait, so a test can see that a call has begun, and for which track,
        // while it is still held.
        calls.push_back("check " + channel);
        co_await wait("check");
        co_return checkAnswer;
    }
    QCoro::Task<void> downloadAndInstall(std::string channel) override {
        calls.push_back("install " + channel);
        co_await wait("install");
        if (installFails) {
            throw UpdateInstallError(UpdateInstallReason::DownloadFailed,
                                     QStringLiteral("The patch could not be downloaded."));
        }
    }
    // Lets the oldest waiting call go on.
    void release() {
        ASSERT_FALSE(gates.empty());
        auto h = gates.front().waiter;
        // The gate leaves the queue before its waiter resumes, because the resumed run may queue
        // another gate, as a background run does when it goes on from its check to its install.
        gates.pop_front();
        h.resume();
    }

private:
    // The awaiter behind both gated calls. await_ready() is false, so a call suspends even when
    // nothing else is waiting, and await_suspend() appends the handle at the back, which makes
    // release() work in the order the calls were made.
    struct Wait {
        GatedService* self;
        std::string call;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { self->gates.push_back({call, h}); }
        void await_resume() const noexcept {}
    };
    Wait wait(std::string call) { return Wait{this, std::move(call)}; }
};

// Holds one container per test, with the store, the clock and the service replaced. The service is
// kept as a GatedService here, so tests can reach its gates and answers while the container sees
// only an UpdateService.
class UpdateStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.open();
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get()),
                                         systems::clockProvider.overrideWithValue(&clock),
                                         codePushUpdaterProvider.overrideWithValue(service)});
        // The stored track is loaded before any run asks for it.
        (void)container->read(selectedBetaTrackProvider);
        runTask(container->notifier(selectedBetaTrackProvider).waitLoaded());
    }
    // The loop tests the queue again after each release, since a resumed background run may go on
    // to an install and wait once more. The container goes before the preferences are flushed.
    void TearDown() override {
        // Let every waiting call end before the service goes.
        while (!service->gates.empty()) service->release();
        container.reset();
        prefs.flush();
    }
    UpdateCheckNotifier& updates() { return container->notifier(updateCheckProvider); }
    const UpdateCheckState& state() { return container->notifier(updateCheckProvider).state(); }
    // Runs a fixed number of event loop passes rather than waiting for a task to end. It is the
    // way to let a run advance to its next gate, where runTask would wait for a task that cannot
    // finish yet.
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // The container is given plain pointers to the preferences and the clock. It is declared last
    // and so destroyed first, which keeps both alive for as long as it exists.
    tambrel::testing::MemoryPreferences prefs;
    tambrel::testing::FakeClock clock{1'800'000'000'000};
    std::shared_ptr<GatedService> service = std::make_shared<GatedService>();
    std::unique_ptr<state::Container> container;
};

TEST(UpdateCheckState, CopyWithKeepsGivenAndClearsTheMessageOnRequest) {
    UpdateCheckState s;
    s.message = "old";
    UpdateCheckState::Changes changes;
    changes.status = UpdateStatus::Outdated;
    changes.message = "new";
    // With a new message and clearMessage both set, clearing wins: neither "old" nor "new" is
    // left. Fields that are not set, such as the phase here, keep their value.
    changes.clearMessage = true;
    const UpdateCheckState out = s.copyWith(changes);
    EXPECT_EQ(out.status, UpdateStatus::Outdated);
    EXPECT_EQ(out.phase, UpdatePhase::Idle);
    EXPECT_FALSE(out.message.has_value());
    EXPECT_EQ(s.copyWith({}), s);
}

TEST_F(UpdateStateTest, TheFirstStateReadsTheCurrentPatch) {
    // The first state is the plain default even though the service could answer at once. The patch
    // arrives later, through the event loop.
    EXPECT_EQ(state(), UpdateCheckState{});
    settle();
    EXPECT_EQ(state().currentPatch, std::optional<int64_t>(2));
}

TEST_F(UpdateStateTest, WithTheServiceUnavailableACheckNeverShowsChecking) {
    service->available = false;
    // Collects each phase the listener is told of, because a Checking that came and went during
    // the run would not show in the final state.
    std::vector<UpdatePhase> phases;
    auto sub = container->listen(updateCheckProvider,
                                 [&](const UpdateCheckState& s) { phases.push_back(s.phase); });
    runTask(updates().checkNow());
    EXPECT_EQ(state().status, UpdateStatus::Unavailable);
    EXPECT_TRUE(service->calls.empty());
    EXPECT_TRUE(std::none_of(phases.begin(), phases.end(),
                             [](UpdatePhase p) { return p == UpdatePhase::Checking; }));
    runTask(updates().installNow());
    EXPECT_TRUE(service->calls.empty());
}

TEST_F(UpdateStateTest, ACheckAsksTheSelectedTrackAndShowsItsResult) {
    runTask(container->notifier(selectedBetaTrackProvider).setSelectedUpdateTrack(BetaTrack::Beta));
    // The task runs up to the gate within this call, so the Checking phase can be read on the next
    // line without processing events.
    QCoro::Task<void> checking = updates().checkNow();
    EXPECT_EQ(state().phase, UpdatePhase::Checking);
    service->release();
    runTask(std::move(checking));
    EXPECT_EQ(service->calls, std::vector<std::string>{"check beta"});
    EXPECT_EQ(state().status, UpdateStatus::Outdated);
    EXPECT_EQ(state().phase, UpdatePhase::Idle);
    EXPECT_EQ(state().nextPatch, std::optional<int64_t>(3));
}

TEST_F(UpdateStateTest, PressingInstallTwiceStartsOneInstall) {
    QCoro::Task<void> first = updates().installNow();
    EXPECT_EQ(state().phase, UpdatePhase::Applying);
    QCoro::Task<void> second = updates().installNow();
    // This wait ends while the first install is still held at its gate, which shows that the
    // second press returns at once instead of queueing behind the first.
    runTask(std::move(second));
    service->release();
    runTask(std::move(first));
    EXPECT_EQ(service->calls, std::vector<std::string>{"install stable"});
    EXPECT_EQ(state().status, UpdateStatus::RestartRequired);
    EXPECT_EQ(state().phase, UpdatePhase::Idle);
}

TEST_F(UpdateStateTest, ACheckDuringAnInstallDoesNothing) {
    QCoro::Task<void> installing = updates().installNow();
    // The check returns while the install keeps the slot. Only a background run can be displaced
    // by a manual check.
    runTask(updates().checkNow());
    EXPECT_EQ(service->calls, std::vector<std::string>{"install stable"});
    service->release();
    runTask(std::move(installing));
}

TEST_F(UpdateStateTest, FailuresGiveTheirMessagesAndKeepTheStatus) {
    // A first check moves the status to UpToDate, so that a status kept after the failed install
    // can be told from the default, Unavailable.
    service->checkAnswer = UpdateStatus::UpToDate;
    QCoro::Task<void> checking = updates().checkNow();
    service->release();
    runTask(std::move(checking));
    ASSERT_EQ(state().status, UpdateStatus::UpToDate);

    service->installFails = true;
    QCoro::Task<void> installing = updates().installNow();
    service->release();
    runTask(std::move(installing));
    EXPECT_EQ(state().message, std::optional<std::string>("The patch could not be downloaded."));
    EXPECT_EQ(state().status, UpdateStatus::UpToDate);
    EXPECT_EQ(state().phase, UpdatePhase::Idle);
}

TEST_F(UpdateStateTest, ACheckDuringABackgroundRunTakesOverAndTheRunStopsBeforeInstalling) {
    QCoro::Task<void> background = updates().checkForUpdate();
    settle();
    ASSERT_EQ(service->calls, std::vector<std::string>{"check stable"});
    EXPECT_EQ(updates().running(), UpdateCheckNotifier::RunKind::Background);
    // Outdated is the answer that would lead a background run to install. The call list below has
    // two checks and no install, so it was losing the slot that stopped the run.
    service->checkAnswer = UpdateStatus::Outdated;
    QCoro::Task<void> manual = updates().checkNow();
    EXPECT_EQ(updates().running(), UpdateCheckNotifier::RunKind::Check);
    service->release();  // the background run's check: it is no longer current
    runTask(std::move(background));
    service->release();  // the manual check
    runTask(std::move(manual));
    EXPECT_EQ(service->calls, (std::vector<std::string>{"check stable", "check stable"}));
    EXPECT_EQ(state().status, UpdateStatus::Outdated);
    EXPECT_EQ(updates().running(), UpdateCheckNotifier::RunKind::Idle);
}

TEST_F(UpdateStateTest, ABackgroundRunInstallsWhatItFindsAndAsksForARestart) {
    QCoro::Task<void> background = updates().checkForUpdate();
    settle();
    service->release();  // check: outdated
    // Lets the run get from its check's answer to the install gate, so that the second release has
    // a call to let go.
    settle();
    ASSERT_EQ(service->calls, (std::vector<std::string>{"check stable", "install stable"}));
    service->release();
    runTask(std::move(background));
    EXPECT_EQ(state().status, UpdateStatus::RestartRequired);
    EXPECT_EQ(state().nextPatch, std::optional<int64_t>(3));
}

TEST_F(UpdateStateTest, ABackgroundFailureIsOnlyLogged) {
    std::vector<std::string> lines;
    const ConsoleSink previous = setConsoleSink([&](const std::string& l) { lines.push_back(l); });
    service->installFails = true;
    QCoro::Task<void> background = updates().checkForUpdate();
    settle();
    service->release();
    settle();
    service->release();
    runTask(std::move(background));
    // Put back before the assertions: a failing ASSERT leaves the test early, and the sink refers
    // to the local list of lines.
    setConsoleSink(previous);
    // The check answered Outdated before the install failed, yet the page still shows the default
    // status and no message.
    EXPECT_EQ(state().status, UpdateStatus::Unavailable);
    EXPECT_FALSE(state().message.has_value());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("[tambrel/update] background update failed: "), std::string::npos)
        << lines.back();
}

// The 6-hour rule on the fake clock: each return to the foreground starts a background run
// only when none ran yet or the last began 6 hours or more before.
TEST_F(UpdateStateTest, ReturnsToTheForegroundCheckAtMostEverySixHours) {
    service->checkAnswer = UpdateStatus::UpToDate;  // a run that finds nothing still counts
    struct Step {
        // Counted from the step before, not from the start. The steps fall at 0, 5 h, 1 ms short
        // of 6 h, exactly 6 h, and one minute later; the limit itself already starts a run, and
        // the new run restarts the count.
        int64_t advanceMs;
        bool starts;
    } steps[] = {
        {0, true}, {5 * 3'600'000, false}, {3'600'000 - 1, false}, {1, true}, {60'000, false}};
    size_t checks = 0;
    for (const Step& s : steps) {
        clock.advance(s.advanceMs);
        updates().maybeCheckForUpdate();
        settle();
        if (s.starts) {
            ++checks;
            // The run has to end before the next step, because a background run starts only from
            // an idle slot. With UpToDate it adds no install, so calls grows by one for each run.
            service->release();
            settle();
        }
        EXPECT_EQ(service->calls.size(), checks) << "after " << s.advanceMs;
    }
}

TEST_F(UpdateStateTest, ChoosingATrackStartsTheStateOverAndAStaleRunWritesNothing) {
    QCoro::Task<void> checking = updates().checkNow();
    // Choosing a track does not wait for the check in progress: this ends while the old check is
    // still at its gate.
    runTask(selectUpdateTrack(*container, BetaTrack::Beta));
    EXPECT_EQ(state().phase, UpdatePhase::Idle);
    EXPECT_EQ(prefs->getString("beta_track"), std::optional<std::string>("beta"));
    // Releases the check of the old track. Its answer is Outdated, so a status that is still
    // Unavailable shows it was not written.
    service->release();
    runTask(std::move(checking));
    EXPECT_EQ(state().status, UpdateStatus::Unavailable) << "the old track's answer is dropped";
    // The slot is free again: a new check runs.
    QCoro::Task<void> again = updates().checkNow();
    service->release();
    runTask(std::move(again));
    EXPECT_EQ(service->calls.back(), "check beta");
}

TEST(HttpUpdateService, AnswersOfTheUpdateServer) {
    tambrel::testing::FakeUpdateServer server;
    server.offerPatch("beta", 4);
    HttpUpdateService service(server.baseUrl(), {}, "2026.3.8+4242");
    EXPECT_EQ(runTask(service.check("stable")), UpdateStatus::UpToDate);
    // The next patch follows the latest check: none after the stable track's answer, then 4 once
    // the beta track has offered it.
    EXPECT_EQ(runTask(service.nextPatch()), std::nullopt);
    EXPECT_EQ(runTask(service.check("beta")), UpdateStatus::Outdated);
    EXPECT_EQ(runTask(service.nextPatch()), std::optional<int64_t>(4));
    EXPECT_EQ(server.askedTracks(), (std::vector<std::string>{"stable", "beta"}));
    // The plus sign of the version must be sent as %2B, since a bare plus in a query is commonly
    // read as a space.
    EXPECT_NE(server.http().httpRequests()[0].target.find("version=2026.3.8%2B4242"),
              std::string::npos);
    EXPECT_THROW(runTask(service.downloadAndInstall("beta")), UpdateInstallError);

    HttpUpdateService none(std::nullopt, {}, "1");
    EXPECT_FALSE(none.isAvailable());
}

TEST(ParseUpdateAnswer, MalformedAnswersAreNamedFailures) {
    // Covers bodies that are not JSON, a list instead of an object, a missing or unknown status,
    // and a patch that is text or negative. A bad patch rejects the whole answer even when its
    // status is valid.
    for (const char* bad :
         {"", "not json", "[]", R"({"patch":1})", R"({"status":"later"})",
          R"({"status":"outdated","patch":"4"})", R"({"status":"outdated","patch":-1})"}) {
        EXPECT_THROW((void)parseUpdateAnswer(bad), UpdateAnswerError) << bad;
    }
    EXPECT_EQ(parseUpdateAnswer(R"({"status":"restart_required","patch":9})").patch,
              std::optional<int64_t>(9));
}

TEST_F(UpdateStateTest, AMalformedAnswerMakesTheStateUnavailableWithAMessage) {
    tambrel::testing::FakeUpdateServer server;
    auto http = std::make_shared<HttpUpdateService>(server.baseUrl(), HttpClientMaker{}, "1");
    // The fixture's container is bound to the gated service, so this test needs its own. It is
    // declared after the server and is therefore destroyed before it.
    state::Container scoped(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(&clock),
        codePushUpdaterProvider.overrideWithValue(std::shared_ptr<UpdateService>(http))});
    runTask(scoped.notifier(updateCheckProvider).checkNow());
    ASSERT_EQ(scoped.notifier(updateCheckProvider).state().status, UpdateStatus::UpToDate);
    // Replaces the answer to the next request only; the check after it gets the server's usual
    // answer again. An unreadable answer drops the known status, unlike the HTTP 503 below, which
    // leaves UpToDate in place and only adds a message.
    server.queueAnswer(tambrel::testing::cannedAnswer(200, "<html>gateway</html>"));
    runTask(scoped.notifier(updateCheckProvider).checkNow());
    const UpdateCheckState& s = scoped.notifier(updateCheckProvider).state();
    EXPECT_EQ(s.status, UpdateStatus::Unavailable);
    EXPECT_EQ(s.message,
              std::optional<std::string>(
                  "Couldn't check for updates: the update server's answer could not be read"));
    // A server failure keeps the last status.
    runTask(scoped.notifier(updateCheckProvider).checkNow());
    ASSERT_EQ(scoped.notifier(updateCheckProvider).state().status, UpdateStatus::UpToDate);
    server.queueAnswer(tambrel::testing::cannedAnswer(503, "down"));
    runTask(scoped.notifier(updateCheckProvider).checkNow());
    EXPECT_EQ(scoped.notifier(updateCheckProvider).state().status, UpdateStatus::UpToDate);
    EXPECT_EQ(scoped.notifier(updateCheckProvider).state().message,
              std::optional<std::string>(
                  "Couldn't check for updates: the update server answered HTTP 503"));
}

TEST_F(UpdateStateTest, AnUnreachableUpdateServerGivesAMessage) {
    // A port that was just free: nothing listens there.
    std::string base;
    {
        // Port 0 lets the system pick a free port. The probe closes at the end of this block, so
        // the address is refused by the time the check runs.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        base = "http://127.0.0.1:" + std::to_string(probe.serverPort());
    }
    state::Container scoped(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(&clock),
        codePushUpdaterProvider.overrideWithValue(std::shared_ptr<UpdateService>(
            std::make_shared<HttpUpdateService>(base, HttpClientMaker{}, "1")))});
    runTask(scoped.notifier(updateCheckProvider).checkNow());
    const UpdateCheckState& s = scoped.notifier(updateCheckProvider).state();
    EXPECT_EQ(s.phase, UpdatePhase::Idle);
    ASSERT_TRUE(s.message.has_value());
    // rfind from position 0 is a prefix test. The rest of the text depends on the network error
    // and is not compared.
    EXPECT_EQ(s.message->rfind("Couldn't check for updates: ", 0), 0u) << *s.message;
}

TEST(Restart, AnswersOfTheRestartChannel) {
    EXPECT_EQ(restartArguments(), Json({{"mode", "platformDefault"},
                                        {"webOrigin", nullptr},
                                        {"notificationTitle", nullptr},
                                        {"notificationBody", nullptr},
                                        {"forceKill", false},
                                        {"structuredResult", true}}));
    // An object gives its success flag and its message, if it has one; other keys such as "mode"
    // and "code" are ignored. Of the plain texts, "ok" means success, while "nope" becomes a
    // failure that quotes it.
    struct Case {
        Json answer;
        RestartResult result;
    } cases[] = {
        {Json({{"success", true}, {"mode", "x"}}), {true, std::nullopt}},
        {Json({{"success", false}}), {false, std::nullopt}},
        {Json({{"success", false}, {"message", "busy"}, {"code", "E"}}), {false, "busy"}},
        {Json("ok"), {true, std::nullopt}},
        {Json("nope"), {false, "Unexpected restart result: nope"}},
    };
    for (const Case& c : cases) EXPECT_EQ(restartResultOf(c.answer), c.result) << c.answer.dump();
    // An empty channel gives a failed result and does not throw to the caller.
    EXPECT_EQ(runTask(requestAppRestart({})),
              (RestartResult{false, "Restart plugin is not registered."}));
    RestartChannel failing = [](std::string, Json) -> QCoro::Task<Json> {
        throw RestartPlatformError(QStringLiteral("restart refused"));
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of being thrown when the task is awaited.
        co_return Json();
    };
    EXPECT_EQ(runTask(requestAppRestart(failing)), (RestartResult{false, "restart refused"}));
}

TEST(Tracks, ChannelsAndNotes) {
    EXPECT_EQ(trackChannel(BetaTrack::Stable), "stable");
    EXPECT_EQ(trackChannel(BetaTrack::Private), "private");
    // Patch 1 has no entry of its own, so it gets the general text.
    EXPECT_EQ(patchNotes(1), "No additional patch notes; just fixes");
}

}  // namespace
}  // namespace tambrel::shell
