/*
 * Checks manual sync from the URL test up to the notifier's state, mostly without a network:
 * TestHost plays the application, scripted passes play the sync, and a fake clock supplies the
 * time. One group drives the service directly, one drives the notifier through a container, and
 * the last runs real sessions against a local peer server. Runs that have to wait are started as a
 * task, after which the test turns the event loop and advances the clock by hand until a flag says
 * that they ended.
 */
#include "online/manual_sync.h"

#include <gtest/gtest.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include "core/async/shared_result.h"
#include "online/mirror_failure.h"
#include "online/online_sync_lock.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp_peer_test_support.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "willow/willow_test_util.h"

namespace tambrel::online {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// Sessions come from `open` (null: a failure thrown instead); the rest is bookkeeping.
class TestHost final : public MirrorServiceHost {
public:
    std::optional<willow::WillowAddress> activeAddress() const override { return active; }
    bool hasStore(const willow::WillowAddress&) const override { return storeLoaded; }
    QCoro::Task<void> loadStore(willow::WillowAddress) override {
        // Counts every call, including those that bring nothing in.
        ++loads;
        if (loadable) storeLoaded = true;
        co_return;
    }
    QCoro::Task<std::vector<SyncEndpoint>> savedTargets() override {
        std::vector<SyncEndpoint> copy = saved;  // g++ 12 would move a member out on co_return
        co_return copy;
    }
    QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openTargetSession(
        willow::WillowAddress, std::string url) override {
        // Noted before a failure is thrown, so the list holds attempts and not only sessions that
        // opened.
        opened.push_back(url);
        if (auto it = openFailures.find(url); it != openFailures.end()) {
            // Inside a coroutine the exception is stored and comes out where the service awaits
            // the session, as a failed connection would.
            std::rethrow_exception(it->second);
        }
        // Without `open` the session is null but counts as opened. The service finishes no null
        // session, so `finished` stays 0 in those tests.
        co_return open ? open() : std::shared_ptr<sync::wtp::WtpSession>();
    }
    QCoro::Task<void> finishSession(std::shared_ptr<sync::wtp::WtpSession> session) override {
        ++finished;
        if (session) {
            auto closing = session->close();
            co_await std::move(closing);
        }
    }
    void storeChanged(const willow::WillowAddress&, bool changed) override {
        saves.push_back(changed);
    }
    void markSynced(const willow::WillowAddress&) override { ++marked; }
    void refreshEndpointHealth() override { ++refreshed; }

    std::optional<willow::WillowAddress> active = willow::WillowAddress{};
    bool storeLoaded = true;
    // Whether loadStore brings the store in (a system stored here but not loaded).
    bool loadable = false;
    int loads = 0;
    std::vector<SyncEndpoint> saved;
    std::function<std::shared_ptr<sync::wtp::WtpSession>()> open;
    // By URL, so that one server of a list can fail while the others open.
    std::map<std::string, std::exception_ptr> openFailures;
    std::vector<std::string> opened;
    // One item per save asked for, holding the `changed` flag it came with.
    std::vector<bool> saves;
    int finished = 0;
    int marked = 0;
    int refreshed = 0;
};

// A pass over a fake session: reports the given progress, then answers the report.
MirrorPassRunner scriptedPass(std::vector<std::pair<int64_t, int64_t>> steps,
                              MirrorPassReport report,
                              std::shared_ptr<SharedResult<bool>> gate = nullptr) {
    return [=](std::shared_ptr<sync::wtp::WtpSession>, willow::WillowAddress, MirrorPassKind,
               MirrorPassCallbacks callbacks) -> QCoro::Task<MirrorPassReport> {
        // Sent before the gate, so a held pass has already shown its progress. The direction is up
        // even in a restore.
        for (auto [done, total] : steps) callbacks.progress(SyncDirection::up, done, total);
        if (gate) {
            // The captures read here and after the wait live in the runner object. The service
            // keeps a copy of the runner in the frame that awaits the pass, so they last until the
            // pass ends.
            auto held = gate;
            co_await *held;
        }
        co_return report;
    };
}

class MirrorServiceRuns : public ::testing::Test {
protected:
    // For runs that need no help from the clock: it blocks until the run has ended, and the
    // service lives only that long. Progress is added to the fixture's list, which is not cleared
    // between calls.
    MirrorRunResult run(MirrorPassRunner pass, SyncDirection direction = SyncDirection::up,
                        std::optional<std::vector<SyncEndpoint>> targets = std::nullopt) {
        WillowMirrorService service(host, lock, clock, std::move(pass));
        return runTask(service.runOnTargets(
            direction, std::move(targets),
            [this](const ManualSyncProgress& p) { progress.push_back(p); }, std::nullopt));
    }

    TestHost host;
    OnlineSyncLock lock;
    FakeClock clock;
    std::vector<ManualSyncProgress> progress;
};

// Each row takes away one of the three things a run needs and leaves the others in place. Without
// an address of its own, a run on a system with no store gets the same sentence as one with no
// active system.
TEST_F(MirrorServiceRuns, RefusesWithoutSystemStoreOrServers) {
    struct Case {
        const char* name;
        bool active;
        bool store;
        bool servers;
        const char* sentence;
    };
    const Case cases[] = {
        {"noSystem", false, true, true, "No active system to sync."},
        {"noStore", true, false, true, "No active system to sync."},
        {"noServers", true, true, false, "Add a server first (or tap \"Add Tambrel Online\")."},
    };
    for (const Case& c : cases) {
        host.active =
            c.active ? std::optional<willow::WillowAddress>(willow::WillowAddress{}) : std::nullopt;
        host.storeLoaded = c.store;
        host.saved = c.servers ? std::vector<SyncEndpoint>{{"ws://a/wtp", std::nullopt}}
                               : std::vector<SyncEndpoint>{};
        try {
            (void)run(scriptedPass({}, {}));
            // Reached only when the run did not throw.
            ADD_FAILURE() << c.name;
        } catch (const StateError& e) {
            // The exception is turned into its sentence the way the notifier does it, with the
            // session taken as not opened.
            EXPECT_EQ(mirrorFailureSentence(std::current_exception(), true), c.sentence)
                << c.name << ": " << e.what();
        }
    }
    // With an address passed in, a store that is not loaded is refused with a different sentence;
    // the check here covers only the type of the exception.
    WillowMirrorService service(host, lock, clock, scriptedPass({}, {}));
    host.storeLoaded = false;
    host.saved = {{"ws://a/wtp", std::nullopt}};
    EXPECT_THROW(
        runTask(service.runOnTargets(SyncDirection::up, std::nullopt, {}, willow::WillowAddress{})),
        StateError);  // "That system is not loaded on this device."
}

// A system stored here whose store is not loaded is loaded before it is backed up, not refused.
TEST_F(MirrorServiceRuns, ASystemNotLoadedIsLoadedForItsRun) {
    // The store is missing when the run starts and appears only through loadStore, so the run
    // passes only if it asks for the store after loading it.
    host.storeLoaded = false;
    host.loadable = true;
    host.saved = {{"ws://a/wtp", std::nullopt}};
    MirrorPassReport report;
    report.pushed = 2;
    WillowMirrorService service(host, lock, clock, scriptedPass({}, report));
    const MirrorRunResult result =
        runTask(service.runOnTargets(SyncDirection::up, std::nullopt, {}, willow::WillowAddress{}));
    // The store is loaded once for the run.
    EXPECT_EQ(host.loads, 1);
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_EQ(result.cardsMoved, 2);
    EXPECT_EQ(host.opened, std::vector<std::string>{"ws://a/wtp"});
}

// 10, 11 and 12 of 1000 round to (1000 + 500) / 1000 = 1, 1600 / 1000 = 1 and 1700 / 1000 = 1, so
// the last two are dropped. 0 of 0 has no percent and always passes, and 20 of 1000 gives 2500 /
// 1000 = 2. With the start and the session-open report that makes five.
TEST_F(MirrorServiceRuns, ProgressReachesTheScreenOncePerPercent) {
    // The label is only a space, yet the screen is to show the service's own name for this
    // address.
    host.saved = {{defaultSyncEndpoint(nullptr), std::string(" ")}};
    MirrorPassReport report;
    report.pushed = 4;
    (void)run(scriptedPass({{10, 1000}, {11, 1000}, {12, 1000}, {0, 0}, {20, 1000}}, report));
    // Start (waiting flag), session open, then 1 % once, 0 of 0, 2 %.
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress[0].targetLabel, "Tambrel Online");
    // Nothing moves yet at the start, so no direction is given.
    EXPECT_FALSE(progress[0].direction);
    EXPECT_EQ(progress[2].done, 10);
    EXPECT_EQ(progress[3].total, 0);
    EXPECT_EQ(progress[4].done, 20);
    EXPECT_EQ(progress[4].targetNumber, 1);
    EXPECT_EQ(progress[4].targetCount, 1);
}

// The first server fails while its session opens and the second still runs. That one pushes 3
// cards but cannot read 1 in its pull, so it counts as a success with a remark and not as an
// error.
TEST_F(MirrorServiceRuns, AFailingServerLeavesTheOthersRunning) {
    host.saved = {{"ws://dead/wtp", std::string("Dead")}, {"ws://live/wtp", std::string("Live")}};
    host.openFailures["ws://dead/wtp"] =
        std::make_exception_ptr(SocketError("GET http://dead/health: connection refused"));
    MirrorPassReport report;
    report.pushed = 3;
    // One unread card with neither a lost session nor a shortened list, which is the case where
    // the note carries the number.
    report.pull = {.complete = false, .failed = 1};
    const MirrorRunResult result = run(scriptedPass({}, report));
    EXPECT_EQ(result.succeeded, 1);
    // The failed server counts among the targets.
    EXPECT_EQ(result.targetCount, 2);
    EXPECT_EQ(result.cardsMoved, 3);
    EXPECT_EQ(result.errors,
              (std::vector<MirrorServerNote>{
                  {"Dead", "refused the connection — nothing is listening at that address"}}));
    EXPECT_EQ(result.remarks,
              (std::vector<MirrorServerNote>{{"Live", "1 data card could not be read", 1}}));
    EXPECT_EQ(host.opened.size(), 2u);
    // Marked and refreshed once for the whole run, not once per server.
    EXPECT_EQ(host.marked, 1);
    EXPECT_EQ(host.refreshed, 1);
}

// Both servers end in a TimeoutError, and only the moment differs: the first fails while opening,
// the second after its session was there. That alone must lead to the two different sentences.
TEST_F(MirrorServiceRuns, TimeOutsBeforeAndAfterTheSessionOpened) {
    host.saved = {{"ws://slow/wtp", std::string("Slow")}, {"ws://stuck/wtp", std::string("Stuck")}};
    host.openFailures["ws://slow/wtp"] =
        std::make_exception_ptr(TimeoutError("transport: timed out"));
    auto gate = std::make_shared<SharedResult<bool>>();  // never opened: the pass hangs
    // Built here and not through run(), because the clock has to be advanced while the run is
    // still waiting.
    WillowMirrorService service(host, lock, clock, scriptedPass({}, {}, gate));
    bool done = false;
    MirrorRunResult result;
    // The lambda captures nothing and gets pointers instead, since the coroutine's frame keeps
    // parameters but not the captures of a lambda.
    auto wrap = [](WillowMirrorService& s, MirrorRunResult* out, bool* flag) -> QCoro::Task<void> {
        auto running = s.runOnTargets(SyncDirection::down, std::nullopt, {}, std::nullopt);
        *out = co_await std::move(running);
        *flag = true;
    };
    auto task = wrap(service, &result, &done);
    // Each turn lets waiting coroutines go on for 1 ms of real time and then adds 60 s of fake
    // time. Ten turns make up the 600 s limit, and the other ten leave room for the steps around
    // it.
    for (int i = 0; i < 20 && !done; ++i) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
        clock.advance(60'000);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(result.succeeded, 0);
    EXPECT_EQ(
        result.errors,
        (std::vector<MirrorServerNote>{
            {"Slow", "didn't answer in time — check the address, and that the server is running"},
            {"Stuck", "timed out before it finished"}}));
    // Without a single success the system must not be marked as synced.
    EXPECT_EQ(host.marked, 0);
    EXPECT_EQ(result.targetCount, 2);
    // The abandoned pass waits for nothing but the gate: opened, it ends and reports to nobody.
    gate->resolve(true);
    // Lets the released pass run to its end while the objects of this test still exist.
    drainEvents();
}

// The first pass hangs past its limit while the second server is served, and only then reports
// progress and asks for a save. Both must be dropped, because its Run is marked as timed out, and
// neither may show up under the next server.
TEST_F(MirrorServiceRuns, LateReportsOfATimedOutServerReachNobody) {
    host.saved = {{"ws://stuck/wtp", std::string("Stuck")}, {"ws://next/wtp", std::string("Next")}};
    auto gate = std::make_shared<SharedResult<bool>>();
    int passes = 0;
    MirrorPassRunner pass =
        [gate, &passes](std::shared_ptr<sync::wtp::WtpSession>, willow::WillowAddress,
                        MirrorPassKind, MirrorPassCallbacks c) -> QCoro::Task<MirrorPassReport> {
        MirrorPassReport report;
        report.pushed = 1;
        // Only the first call waits at the gate; the second server's pass answers at once.
        if (passes++ == 0) {
            auto held = gate;
            co_await *held;  // outlives its 600 s, then reports and tries to save
            c.progress(SyncDirection::up, 50, 100);
            c.storeChanged(true);
        }
        co_return report;
    };
    WillowMirrorService service(host, lock, clock, pass);
    bool done = false;
    auto wrap = [](WillowMirrorService& s, std::vector<ManualSyncProgress>* seen,
                   bool* flag) -> QCoro::Task<void> {
        auto running = s.runOnTargets(
            SyncDirection::up, std::nullopt,
            [seen](const ManualSyncProgress& p) { seen->push_back(p); }, std::nullopt);
        (void)co_await std::move(running);
        *flag = true;
    };
    auto task = wrap(service, &progress, &done);
    // The run has already reached the gate by the time wrap returns, so this single step is enough
    // to use up the limit.
    clock.advance(kManualTargetLimitMs);
    for (int i = 0; i < 20 && !done; ++i) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ASSERT_TRUE(done);
    // Counted when the run is over, with the second server's reports included, so any growth after
    // this could come only from the late pass.
    const size_t reports = progress.size();
    gate->resolve(true);
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(progress.size(), reports);
    // The second pass never asks for a save, so an entry here could come only from the first one.
    EXPECT_TRUE(host.saves.empty());
}

// Three reports that must fail the server: a back up without a pushed count, a restore whose list
// was cut short, and a push that was accepted only in part.
TEST_F(MirrorServiceRuns, IncompletePullsFailTheServer) {
    struct Case {
        const char* name;
        SyncDirection direction;
        MirrorPassReport report;
        std::string error;
    };
    MirrorPassReport pullStopped;  // back up without a push: the pull stage stopped it
    pullStopped.pull = {.complete = false, .sessionLost = true};
    MirrorPassReport short_;
    // The same shortfall after a finished push would be only a remark; in a restore it is the
    // error.
    short_.pull = {.complete = false, .truncated = true};
    MirrorPassReport partial;
    // The pushed count is set as well, to show that the partial push wins over it and 5 cards are
    // not taken for a success.
    partial.pushed = 5;
    partial.partialPush = std::make_pair<int64_t, int64_t>(5, 9);
    const Case cases[] = {
        {"backUpWithoutPush", SyncDirection::up, pullStopped,
         "it stopped partway; what came through is saved, and trying again finishes it"},
        {"restoreShortList", SyncDirection::down, short_,
         "it stopped partway; what came through is saved, and trying again finishes it"},
        {"partialPush", SyncDirection::up, partial, "the server accepted 5 of 9 data cards"},
    };
    for (const Case& c : cases) {
        // The server is passed in, so the host's empty saved list does not matter.
        const MirrorRunResult result = run(scriptedPass({}, c.report), c.direction,
                                           std::vector<SyncEndpoint>{{"ws://s/wtp", "S"}});
        EXPECT_EQ(result.errors, (std::vector<MirrorServerNote>{{"S", c.error}})) << c.name;
    }
}

// A blank field gives neither a URL nor a refusal, and spaces around an address are cut off. The
// scheme must be in lower case, so the row in capitals is refused like the http one.
TEST(SyncServerActions, AddServerAcceptsOnlyWebSocketUrls) {
    struct Case {
        const char* text;
        SyncServerUrlCheck expected;
    };
    const Case cases[] = {
        {"   ", {}},
        {" wss://sync.example/wtp ", {"wss://sync.example/wtp", std::nullopt}},
        {"ws://127.0.0.1:8080/wtp", {"ws://127.0.0.1:8080/wtp", std::nullopt}},
        {"http://10.0.0.5/wtp", {std::nullopt, "Server URLs start with ws:// or wss://"}},
        {"WS://caps/wtp", {std::nullopt, "Server URLs start with ws:// or wss://"}},
    };
    for (const Case& c : cases) EXPECT_EQ(checkSyncServerUrl(c.text), c.expected) << c.text;
}

TEST(SyncServerActions, DiagnosticsAreOneArrayWithARecordPerLine) {
    // With no records the two line breaks remain, and the text is still an empty array.
    EXPECT_EQ(syncDiagnosticsText({}), "[\n\n]");
    EXPECT_EQ(syncDiagnosticsText({R"({"a":1})", R"({"b":2})"}), "[\n{\"a\":1},\n{\"b\":2}\n]");
}

// ---- The manual pass state --------------------------------------------------------------------

void settle() {
    // Gives coroutines that wait on the event loop about 1 ms of real time to go on. The fake
    // clock does not move.
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
    loop.exec();
}

class ManualPassState : public ::testing::Test {
protected:
    // The service starts without a pass runner, so a test that gets as far as a pass must set one
    // first. Service and notifier share one fake clock, so the pass limit and the minimum display
    // time advance together.
    ManualPassState()
        : service(std::make_shared<WillowMirrorService>(host, lock, clock, nullptr)),
          container({willowMirrorServiceProvider.overrideWithValue(service),
                     systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))}) {
        host.saved = {{"ws://s/wtp", std::string("Home")}};
    }

    ManualSyncNotifier& manual() { return container.notifier(willowManualSyncProvider); }
    std::optional<SyncServerStatus> status() { return container.read(willowManualSyncProvider); }

    // Starts a manual pass; `done` turns true when it has ended.
    QCoro::Task<void> start(SyncDirection direction) {
        // The pass runs up to its first real wait before the call returns, so a test can look at
        // the status right after it.
        auto running = manual().runManualPass(direction);
        result = co_await std::move(running);
        done = true;
    }
    void finish() {
        tambrel::testing::waitUntil([&] {
            // Each round adds 100 ms, so the 1200 ms minimum takes at least twelve rounds after a
            // pass that used no fake time.
            if (!done) {
                settle();
                clock.advance(100);
            }
            return done;
        });
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(done);
    }

    // The order matters: host, lock and clock are constructed before the service that refers to
    // them and are destroyed after it, and the same goes for the service and the container.
    TestHost host;
    OnlineSyncLock lock;
    FakeClock clock;
    std::shared_ptr<WillowMirrorService> service;
    state::Container container;
    bool done = false;
    std::optional<SyncServerStatus> result;
};

TEST_F(ManualPassState, OnePassAtATimeWithProgressThenItsSentence) {
    auto gate = std::make_shared<SharedResult<bool>>();
    MirrorPassReport report;
    // Zero cards pushed is still a count, so the pass ends as a success with nothing moved.
    report.pushed = 0;
    service->setPassRunner(scriptedPass({{1, 2}}, report, gate));
    // Returns with the pass held at its gate, so the checks below see a running status that
    // already has its progress.
    auto first = start(SyncDirection::up);
    ASSERT_TRUE(status());
    EXPECT_FALSE(status()->outcome);
    ASSERT_TRUE(status()->progress);
    EXPECT_EQ(status()->progress->done, 1);
    EXPECT_EQ(status()->progress->targetLabel, "Home");
    // The answer is empty because the status has no outcome yet. The restore is not queued for
    // later either.
    EXPECT_FALSE(runTask(manual().runManualPass(SyncDirection::down)));  // pressed again: nothing
    gate->resolve(true);
    finish();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->outcome && result->outcome->result);
    EXPECT_EQ(result->outcome->result->succeeded, 1);
    EXPECT_EQ(result->outcome->result->targetCount, 1);
    EXPECT_EQ(result->outcome->result->cardsMoved, 0);
    EXPECT_FALSE(result->failed);
    // The returned status and the one the screen reads are the same at the end.
    EXPECT_EQ(status(), result);
}

// Without saved servers the run is refused before any pass, so no runner is needed. The outcome
// then has no result and only the reason, worded alike in both directions; the direction stands in
// the status.
TEST_F(ManualPassState, FailuresBecomeTheMessage) {
    struct Case {
        const char* name;
        SyncDirection direction;
    };
    const Case cases[] = {
        {"backUp", SyncDirection::up},
        {"restore", SyncDirection::down},
    };
    host.saved = {};
    for (const Case& c : cases) {
        // The fixture serves both rows, so the flag must be cleared or finish() would return at
        // once. The second pass may start because the first one left an outcome.
        done = false;
        auto running = start(c.direction);
        finish();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->outcome,
                  (ManualSyncOutcome{std::nullopt,
                                     "Add a server first (or tap \"Add Tambrel Online\")."}))
            << c.name;
        EXPECT_EQ(result->direction, c.direction) << c.name;
        EXPECT_TRUE(result->failed) << c.name;
    }
}

// The pass itself takes no fake time, so the whole 1200 ms remain to be waited. At 1199 the status
// must still have no outcome, and one more millisecond ends the pass.
TEST_F(ManualPassState, AQuickPassStaysOnScreenForItsMinimumTime) {
    MirrorPassReport report;
    report.pushed = 2;
    service->setPassRunner(scriptedPass({}, report));
    auto running = start(SyncDirection::up);
    settle();
    clock.advance(1199);
    settle();
    EXPECT_FALSE(done);
    EXPECT_FALSE(status()->outcome);
    clock.advance(1);
    settle();
    EXPECT_TRUE(done);
    ASSERT_TRUE(status()->outcome && status()->outcome->result);
    EXPECT_EQ(status()->outcome->result->cardsMoved, 2);
}

// ---- Back up and restore against our own server ------------------------------------------------

class ManualSyncLoopback : public sync::testpeer::WtpPeerFixture<int> {
protected:
    ManualSyncLoopback() : WtpPeerFixture(41) {}
};

// Backs up three cards through real sessions and reads them back with a second run of the same
// service. It covers the path from host to session to pass and back, with progress in both
// directions.
TEST_P(ManualSyncLoopback, BackUpThenRestoreWithProgress) {
    TestHost host;
    host.active = m_system.address();
    host.saved = std::vector<SyncEndpoint>{
        SyncEndpoint{"ws://127.0.0.1:" + std::to_string(m_port) + "/wtp", std::string("Desk")}};
    ASSERT_EQ(host.saved.size(), 1u);
    // The session comes from the fixture over a WebSocket and not from the URL, which here serves
    // the list of attempts and the target itself.
    host.open = [this] { return open(sync::testpeer::Carrier::WebSocket); };
    OnlineSyncLock lock;
    FakeClock clock;
    static constexpr int kCards = 3;
    // Builds card i the same way each time, with the same path, timestamp and payload, so the
    // restore can compare what it gets with a card built again instead of keeping the first ones.
    auto entryOf = [this](int i) {
        const base::Bytes payload{static_cast<uint8_t>(i), 7};
        return std::make_pair(
            sync::testpeer::signedEntry(m_system, m_system.ss(),
                                        willow::testing::path_of({"n", "c" + std::to_string(i)}),
                                        1'700'000'000'000'000 + i, payload),
            payload);
    };
    // Stands in for the one-system pass: pushes the cards on back up, reads them back on
    // restore, reporting each one.
    MirrorPassRunner pass = [this, entryOf](
                                std::shared_ptr<sync::wtp::WtpSession> session,
                                willow::WillowAddress, MirrorPassKind kind,
                                MirrorPassCallbacks callbacks) -> QCoro::Task<MirrorPassReport> {
        MirrorPassReport report;
        int64_t moved = 0;
        for (int i = 0; i < kCards; ++i) {
            auto [entry, payload] = entryOf(i);
            if (kind == MirrorPassKind::backUp) {
                sync::wtp::WtpPutRequest request{entry, m_system.writeCap(), 0, payload};
                auto putting = session->putOne(std::move(request));
                auto reply = co_await std::move(putting);
                // Only puts that the server accepted are counted, while progress goes on for each
                // attempt. The final count of 3 therefore shows that none was refused.
                if (reply.status == sync::wtp::WtpResponsePutStatus::Yay) ++moved;
                callbacks.progress(SyncDirection::up, i + 1, kCards);
            } else {
                sync::wtp::WtpGetRequest request;
                request.namespaceId = m_system.ns();
                request.subspaceId = m_system.ss();
                // Asks for each card by its exact path, so a missing one shows up as a reply
                // without an entry.
                request.path = entry.entry().path();
                request.capability = m_system.readCap();
                auto getting = session->get(std::move(request));
                auto reply = co_await std::move(getting);
                // Counts a card only when the entry equals the one that was backed up.
                if (reply.entry && reply.entry->entry() == entry.entry()) ++moved;
                // With 3 cards the percents are 33, 67 and 100, all different, so none of these
                // reports is dropped.
                callbacks.progress(SyncDirection::down, i + 1, kCards);
            }
        }
        if (kind == MirrorPassKind::backUp) {
            report.pushed = moved;
        } else {
            report.pull.changedCards = moved;
            // The only place where a save is asked for, which is why a single true is expected at
            // the end.
            callbacks.storeChanged(moved > 0);
        }
        co_return report;
    };
    WillowMirrorService service(host, lock, clock, pass);
    std::vector<ManualSyncProgress> seen;
    auto onProgress = [&seen](const ManualSyncProgress& p) { seen.push_back(p); };

    const MirrorRunResult backedUp =
        runTask(service.runOnTargets(SyncDirection::up, std::nullopt, onProgress, std::nullopt));
    EXPECT_EQ(backedUp.errors, std::vector<MirrorServerNote>{});
    EXPECT_EQ(backedUp.cardsMoved, kCards);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().direction, SyncDirection::up);
    EXPECT_EQ(seen.back().done, kCards);
    EXPECT_EQ(seen.back().targetLabel, "Desk");

    // The callback adds to the same list in both runs, so without this the back up's reports would
    // be left in it.
    seen.clear();
    const MirrorRunResult restored =
        runTask(service.runOnTargets(SyncDirection::down, std::nullopt, onProgress, std::nullopt));
    EXPECT_EQ(restored.errors, std::vector<MirrorServerNote>{});
    EXPECT_EQ(restored.cardsMoved, kCards);
    EXPECT_EQ(seen.back().direction, SyncDirection::down);
    EXPECT_EQ(host.saves, std::vector<bool>{true});
    // Each run had one real session, and both must be finished.
    EXPECT_EQ(host.finished, 2);
    EXPECT_EQ(restored.succeeded, 1);
    EXPECT_EQ(restored.targetCount, 1);
}

INSTANTIATE_TEST_SUITE_P(OwnServer, ManualSyncLoopback, ::testing::Values(0));

}  // namespace
}  // namespace tambrel::online
