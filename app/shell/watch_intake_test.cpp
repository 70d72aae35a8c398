/*
 * Runs the wearable's request handling against a scripted platform, inside a state container whose
 * clock, keystore and platform are replaced. The foreground tests read the intake, post requests
 * on its streams and turn the event loop until an acknowledgement shows; the background tests fill
 * the scripted queue and run the drain to its end. Both judge the outcome by the same traces: the
 * sequence numbers acknowledged, the members of the live front and the lines logged. Work that
 * waits on the event loop moves on only while a helper such as waitFor, runTask or drainEvents
 * turns that loop.
 */
#include "shell/watch_intake.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "companion_bot/tallowquill_card_actions.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "fronts/front_queries_test_support.h"
#include "fronts/front_service.h"
#include "fronts/sync_scope_front_target.h"
#include "sharing/watch_platform.h"
#include "sharing/watch_requests.h"
#include "shell/watch_background.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::shell {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;
namespace st = systems::testing;

// Turns the event loop on the calling thread until `done` answers true or `ms` has passed, so
// `done` may read plain fields that resumed coroutines write on this thread. Each turn is limited
// to 5 ms, which lets the condition and the deadline be looked at again even when no event
// arrives.
template <typename F>
bool waitFor(F done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // Asked once more after the loop, so a condition met by the very last turn still counts
    // although the deadline has expired.
    return done();
}

// Takes over the console sink for its own lifetime. The tests declare it first, so it is destroyed
// last and also catches what the later locals log while they go.
class CapturedLines {
public:
    CapturedLines() {
        // The sink holds `this`, so the object has to stay where it is until the destructor puts
        // the earlier sink back. Nested captures must end in reverse order, or an ended one would
        // be installed again.
        m_previous = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~CapturedLines() { setConsoleSink(m_previous); }
    // Matches a part of a single line: text split over two sink calls is not found, while a line
    // break inside one call can be matched.
    [[nodiscard]] bool contains(const std::string& text) const {
        for (const auto& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> lines;

private:
    ConsoleSink m_previous;
};

// A door the platform's queue read waits at until the test opens it.
struct Gate {
    bool open = true;
    std::vector<std::coroutine_handle<>> waiting;
    struct Wait {
        Gate* gate;
        // An open gate never suspends, so tests that leave the gate alone get the queue without a
        // pause.
        bool await_ready() const noexcept { return gate->open; }
        // Returning void leaves the coroutine suspended; from here on only release() resumes it.
        void await_suspend(std::coroutine_handle<> h) { gate->waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
    void release() {
        // Opened before anything is resumed, so a coroutine that comes back to the gate while
        // release() runs passes straight through.
        open = true;
        // The handles are moved out first, because resumed code may reach `waiting` again and must
        // not change the list this loop walks.
        auto handles = std::move(waiting);
        for (auto h : handles) h.resume();
    }
};

// The wearable as the tests script it: its queue, and what it was told.
class ScriptedWatch final : public sharing::WatchPlatform {
public:
    QCoro::Task<std::vector<sharing::WatchQueueItem>> readQueue() override {
        // Counted before the gate: a read that is still held already shows in `reads`.
        ++reads;
        co_await Gate::Wait{&gate};
        co_return std::vector<sharing::WatchQueueItem>(queue);  // a copy: co_return moves
    }
    // Each call is kept as its own inner list, so a test can tell two calls, {{1}, {2}}, from one
    // call naming both, {{1, 2}}.
    void acknowledge(std::vector<int64_t> seqs) override { acknowledged.push_back(seqs); }
    void setPublishing(bool, int64_t) override {}
    QCoro::Task<void> storeCredentials(std::optional<Json>) override { co_return; }
    QCoro::Task<bool> pushDirectory(Json directory) override {
        directories.push_back(std::move(directory));
        co_return true;
    }

    std::vector<sharing::WatchQueueItem> queue;
    Gate gate;
    int reads = 0;
    std::vector<std::vector<int64_t>> acknowledged;
    std::vector<Json> directories;
};

// A device with one loaded, active system of three members (m2 has a PluralKit id and UUID).
class WatchFixture : public tambrel::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        keystore = std::make_shared<st::FakeKeystore>();
        watch = std::make_shared<ScriptedWatch>();
        // The overrides are given at construction, so whatever the container builds later sees the
        // fakes. `clock` is passed by address and must outlive the container.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            fronts::frontServiceFactoryOverride(),
            sharing::watchPlatformProvider.overrideWithValue(watch)});
        store = st::storeWith();
        fronts::testing::addMember(*store, "m1", R"({"name":"Ann"})");
        fronts::testing::addMember(*store, "m2", R"({"name":"Bo","pkId":"abcde","pkUuid":"u-2"})");
        fronts::testing::addMember(*store, "m3", R"({"name":"Cy"})");
        system = st::address(0x20);
        keystore->withKeys.insert(system);
        registry().load(system, store, systems::SystemRegistryEntry{.address = system});
        // Makes the loaded system active: the switches in these tests name no address and so mean
        // this one. The drain that follows lets work started by the change settle before a test
        // body begins.
        registry().setActive(system);
        drainEvents();
    }
    void TearDown() override {
        // Drained once while the container still exists, so pending work can finish against it,
        // and again after the reset for whatever the disposal itself queued, before the temporary
        // home is torn down.
        drainEvents();
        container.reset();
        drainEvents();
        TempHome::TearDown();
    }

    systems::SystemRegistry& registry() {
        return *container->read(systems::systemRegistryProvider);
    }
    // No live event and a live event without members read the same here: an empty list.
    std::vector<std::string> liveFront() {
        const auto live = fronts::FrontService::currentLiveEvent(*store);
        return live ? live->memberIds : std::vector<std::string>{};
    }

public:
    // Public and static because the test of the whole entry, which uses another fixture, builds
    // its queue with it too.
    static sharing::WatchQueueItem item(int64_t seq, std::vector<std::string> ids,
                                        std::string kind = sharing::kWatchSwitchKind) {
        sharing::WatchQueueItem i;
        i.seq = seq;
        i.kind = std::move(kind);
        // The time grows with the sequence number and lies after the fake clock's 5'000'000: seq 3
        // is stamped 6'000'003.
        i.fields = Json{{"memberIds", ids}, {"timeMs", 6'000'000 + seq}};
        return i;
    }

protected:
    tambrel::testing::FakeClock clock{5'000'000};
    st::RecordingFiles files;
    std::shared_ptr<st::FakeKeystore> keystore;
    std::shared_ptr<ScriptedWatch> watch;
    std::unique_ptr<state::Container> container;
    systems::StoreRef store;
    willow::WillowAddress system;
};

// ---- Resolving ids --------------------------------------------------------------------------

TEST(ResolveWatchMemberIds, MapsPluralKitIdsUnlessTheIdsAreGraphIds) {
    std::vector<graph::GraphNode> members;
    for (auto [id, props] : std::vector<std::pair<const char*, const char*>>{
             {"m1", R"({"name":"Ann","pkId":"aaaaa"})"},
             {"m2", R"({"name":"Bo","pkUuid":"u-2"})"},
             // Two copies of one PluralKit member, the imported one listed last.
             {"m3", R"({"name":"Cy","pkId":"ccccc","pkUuid":"u-3"})"},
             {"member_pk_u-3", R"({"name":"Cy","pkId":"ccccc","pkUuid":"u-3"})"},
             // Two copies with no canonical id, the larger id listed first.
             {"m5", R"({"name":"Di","pkId":"ddddd"})"},
             {"m4", R"({"name":"Di","pkId":"ddddd"})"}}) {
        members.emplace_back(id, graph::NodeType::Member, Json::parse(props));
    }
    using Ids = std::vector<std::string>;
    struct Case {
        Ids requested;
        bool graphIds;
        std::optional<Ids> resolved;
    };
    // For "ddddd" the first match in the list would be m5, but the smaller id m4 is expected. For
    // "ccccc" the smaller id would be m3, so that row shows that the canonical id goes before the
    // smaller-id rule. The row with no ids expects a present, empty list, which is not the same as
    // the nullopt of a rejected request.
    const Case cases[] = {
        {{"m1", "aaaaa"}, false, Ids{"m1"}},      // the same member twice
        {{"u-2", "m1"}, false, Ids{"m2", "m1"}},  // UUIDs too, requested order kept
        {{"m1", "zzzzz"}, false, std::nullopt},   // one unknown id rejects the whole request
        {{"aaaaa"}, true, std::nullopt},          // graph ids do not map PluralKit ids
        {{"m2"}, true, Ids{"m2"}},
        {{}, false, Ids{}},
        {{"ccccc", "u-3"}, false, Ids{"member_pk_u-3"}},  // the copy a merge would keep
        {{"ddddd"}, false, Ids{"m4"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveWatchMemberIds(members, c.requested, c.graphIds), c.resolved)
            << ::testing::PrintToString(c.requested);
    }
}

// ---- Foreground intake ------------------------------------------------------------------------

TEST_F(WatchFixture, ForegroundSwitchesApplyInOrderAndBadOnesAreOnlyAcknowledged) {
    CapturedLines lines;
    // The intake is created by this read, so it has to come before the first post; otherwise
    // nobody would be listening.
    auto intake = container->read(watchIntakeProvider);
    auto requests = container->read(sharing::watchRequestsProvider);
    sharing::setWatchPublishing(*container, true);
    auto request = [](std::vector<std::string> ids, int64_t id, int version = 4) {
        sharing::WatchSwitchRequest r;
        r.memberIds = std::move(ids);
        r.requestId = id;
        r.timeMs = 6'000'000 + id;
        r.protocolVersion = version;
        // The namespace speaks of graph ids, yet "abcde" below must still resolve to m2: the
        // namespace alone does not turn the PluralKit mapping off, the protocol version counts as
        // well.
        r.idNamespace = "tambrel.graph";
        return r;
    };
    requests->postSwitch(request({"m1", "abcde"}, 1));  // version 4: PluralKit ids still map
    requests->postSwitch(request({"ghost"}, 2));
    // m3 is a known member, so the address is the only thing that can stop this request.
    sharing::WatchSwitchRequest elsewhere = request({"m3"}, 3);
    elsewhere.systemAddress = "not an address";
    requests->postSwitch(elsewhere);
    ASSERT_TRUE(waitFor([&] { return watch->acknowledged.size() == 3; }));
    // An acknowledgement alone does not say that the handling has returned, so the intake's own
    // end is awaited before the front is read.
    runTask(intake->idle());
    EXPECT_EQ(watch->acknowledged, (std::vector<std::vector<int64_t>>{{1}, {2}, {3}}));
    // "abcde" has become m2, and the two rejected requests that came later left the front of the
    // first one in place.
    EXPECT_EQ(liveFront(), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_TRUE(lines.contains("[SyncNotifier] rejected watch switch with unknown id"));
}

TEST_F(WatchFixture, SystemSwitchToABadAddressChangesNothingButIsAcknowledged) {
    CapturedLines lines;
    auto intake = container->read(watchIntakeProvider);
    auto requests = container->read(sharing::watchRequestsProvider);
    const willow::WillowAddress other = st::address(0x40);
    ASSERT_TRUE(
        registry().load(other, st::storeWith(), systems::SystemRegistryEntry{.address = other}));
    // Sets the starting point explicitly, so the check after the bad address does not depend on
    // what loading a second system does to the active one.
    registry().setActive(system);
    // No event is processed between this post and the checks after it: a system switch has to be
    // handled and acknowledged within post() itself, unlike the member switches, which are waited
    // for.
    requests->systemSwitches.post({"nonsense", 7});
    EXPECT_EQ(registry().activeAddress(), system);
    EXPECT_TRUE(lines.contains("[app] watch system switch, bad address: nonsense"));
    requests->systemSwitches.post({other.key(), 8});
    EXPECT_EQ(registry().activeAddress(), other);
    EXPECT_TRUE(lines.contains("[app] watch system switch → "));  // the key itself is redacted
    EXPECT_EQ(watch->acknowledged, (std::vector<std::vector<int64_t>>{{7}, {8}}));
}

TEST_F(WatchFixture, SeenBasesThatCannotBeRecordedAreLoggedAndStillAcknowledged) {
    CapturedLines lines;
    auto intake = container->read(watchIntakeProvider);
    auto requests = container->read(sharing::watchRequestsProvider);
    sharing::setWatchPublishing(*container, true);
    // This device has no preferences open, so the seen bases have nowhere to go.
    requests->seenBases.post({{"Reimu"}, 9});
    // The failure must not swallow the acknowledgement: without one, this wait would run its full
    // 10 s and fail.
    ASSERT_TRUE(waitFor([&] { return !watch->acknowledged.empty(); }));
    EXPECT_EQ(watch->acknowledged, (std::vector<std::vector<int64_t>>{{9}}));
    EXPECT_TRUE(lines.contains("[app] watch seen-bases record failed: "));
}

// Builds its own container instead of using the fixture, because the record needs an open
// preference store, which the fixture does not provide.
TEST(WatchSeenBases, JoinTheCollectionsSeenBasesAndAreAcknowledged) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    (void)runTask(prefs->setString("collection_seen_bases", R"(["Marisa"])"));
    tambrel::testing::FakeClock clock{5'000'000};
    auto watch = std::make_shared<ScriptedWatch>();
    state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get()),
                                systems::clockProvider.overrideWithValue(&clock),
                                sharing::watchPlatformProvider.overrideWithValue(watch)});
    auto intake = container.read(watchIntakeProvider);
    auto requests = container.read(sharing::watchRequestsProvider);
    sharing::setWatchPublishing(container, true);
    // Marisa is stored already and Reimu is new, so the union has two names, not three.
    requests->seenBases.post({{"Reimu", "Marisa"}, 4});
    ASSERT_TRUE(waitFor([&] { return !watch->acknowledged.empty(); }));
    // The wait above ends at the acknowledgement; this lets work still queued behind it finish
    // before the state and the stored text are compared.
    drainEvents();
    EXPECT_EQ(watch->acknowledged, (std::vector<std::vector<int64_t>>{{4}}));
    EXPECT_EQ(container.read(collectionStateProvider), (std::set<std::string>{"Marisa", "Reimu"}));
    // Only the presence of the new name is looked for, so the order and spacing of the stored list
    // do not matter.
    const auto stored = prefs->getString("collection_seen_bases");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find("Reimu"), std::string::npos);
    prefs.flush();
}

// A wearable that counts the credentials it is handed (none counts: a clear).
class CredentialCountingWatch final : public sharing::WatchPlatform {
public:
    QCoro::Task<std::vector<sharing::WatchQueueItem>> readQueue() override {
        co_return std::vector<sharing::WatchQueueItem>{};
    }
    void acknowledge(std::vector<int64_t>) override {}
    void setPublishing(bool, int64_t) override {}
    QCoro::Task<void> storeCredentials(std::optional<Json>) override {
        // Counts calls, not distinct credentials: handing over the same value twice gives 2.
        ++handed;
        co_return;
    }
    QCoro::Task<bool> pushDirectory(Json) override { co_return false; }
    int handed = 0;
};

TEST(WatchCredentialFollower, TheImageHostsAiApSwitchRefreshesTheCredentials) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    tambrel::testing::FakeClock clock{5'000'000};
    auto watch = std::make_shared<CredentialCountingWatch>();
    state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get()),
                                systems::clockProvider.overrideWithValue(&clock),
                                sharing::watchPlatformProvider.overrideWithValue(watch)});
    startWatchLink(container);
    ASSERT_TRUE(waitFor([&] { return watch->handed > 0; }));
    // Lets the refreshes of the start-up run out first, so that a late one is not taken for the
    // effect of the switch.
    drainEvents();
    const int before = watch->handed;
    for (const bool on : {true, false}) {
        // Taken anew for each direction: turning the switch on and turning it off must each bring
        // at least one more handing, and one refresh cannot satisfy both.
        const int was = watch->handed;
        runTask(companion_bot::setTallowquillAiApEnabled(container, on,
                                                         fronts::TallowquillInstanceId::MossVane));
        EXPECT_TRUE(waitFor([&] { return watch->handed > was; })) << on;
        drainEvents();
    }
    EXPECT_GT(watch->handed, before);
    prefs.flush();
}

// ---- Background run ---------------------------------------------------------------------------

TEST_F(WatchFixture, BackgroundQueueWithoutSwitchesDoesNothing) {
    // An empty queue and a queue holding only another kind must look alike. The other kind is left
    // out of the total, hence "0 of 0" and not "0 of 1", and its item stays unacknowledged.
    for (bool otherKinds : {false, true}) {
        SCOPED_TRACE(otherKinds);
        CapturedLines lines;
        watch->queue.clear();
        if (otherKinds) watch->queue = {item(1, {"m1"}, "watch_seen_bases")};
        int published = 0;
        WatchBackgroundOptions options;
        // The lambda holds `published` by reference, so the counter and the options must last
        // until the run has ended; runTask returns only then.
        options.publishProjection = [&](state::Container&) -> QCoro::Task<std::string> {
            ++published;
            co_return "published";
        };
        runTask(runWatchBackgroundBudgeted(*container, options));
        EXPECT_TRUE(lines.contains("[watch-bg] WatchBackgroundReport(applied 0 of 0)"));
        EXPECT_TRUE(watch->acknowledged.empty());
        EXPECT_EQ(published, 0);
        EXPECT_TRUE(liveFront().empty());
    }
}

TEST_F(WatchFixture, BackgroundAppliesWhatItCanAndAcknowledgesOnlyThat) {
    struct Case {
        const char* name;
        std::vector<sharing::WatchQueueItem> queue;
        std::vector<int64_t> acknowledged;
        const char* report;
        bool pushed;
    };
    const Case cases[] = {
        {"one of three fails",
         {item(1, {"m1"}), item(2, {"ghost"}), item(3, {"m2", "m3"})},
         {1, 3},
         "WatchBackgroundReport(applied 2 of 3)",
         true},
        {"all fail",
         {item(4, {"ghost"}), item(5, {"m1", "nobody"})},
         {},
         "WatchBackgroundReport(applied 0 of 2)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLines lines;
        watch->queue = c.queue;
        // The platform and the front are shared by both cases, so its records are emptied here;
        // the front is deliberately carried over to the check after the loop.
        watch->acknowledged.clear();
        watch->directories.clear();
        int published = 0;
        WatchBackgroundOptions options;
        options.publishProjection = [&](state::Container&) -> QCoro::Task<std::string> {
            ++published;
            co_return "ProjectionOutcome.published";
        };
        runTask(runWatchBackgroundBudgeted(*container, options));
        // Exactly one call is expected, naming everything that was applied: {{1, 3}} in the first
        // case. When all fail, the braces still make one inner list, so the expectation is a
        // single call with an empty list, not no call.
        EXPECT_EQ(watch->acknowledged, (std::vector<std::vector<int64_t>>{c.acknowledged}));
        EXPECT_TRUE(lines.contains(std::string("[watch-bg] ") + c.report));
        // The directory push and the projection follow only when at least one switch was applied.
        EXPECT_EQ(watch->directories.size(), c.pushed ? 1u : 0u);
        EXPECT_EQ(published, c.pushed ? 1 : 0);
        EXPECT_EQ(lines.contains("[watch-bg] projection: ProjectionOutcome.published"), c.pushed);
        // Picks the failing item by the last sequence number of the case: 3 means the first case,
        // where seq 2 fails; otherwise the queue ends in 5 and the first of its two failures, seq
        // 4, is looked for.
        const std::string failedSeq = std::to_string(c.queue.back().seq == 3 ? 2 : 4);
        EXPECT_TRUE(lines.contains("apply failed for seq " + failedSeq));
        // The failure says what was thrown and where.
        EXPECT_TRUE(lines.contains("\n  thrown: "));
        EXPECT_TRUE(
            lines.contains("\n  at: watch_switch seq " + failedSeq + " for the active system"));
    }
    // This is what seq 3 set in the first case. The second case left it alone, and m1 from seq 5
    // was not applied on its own although it is known: one unknown id rejects the whole item.
    EXPECT_EQ(liveFront(), (std::vector<std::string>{"m2", "m3"}));
}

TEST_F(WatchFixture, BackgroundPublishesThroughTheSharingPublisherByDefault) {
    CapturedLines lines;
    watch->queue = {item(1, {"m1"})};
    // This device has no preferences open: the publisher cannot be made, which the run logs.
    runTask(runWatchBackgroundBudgeted(*container, WatchBackgroundOptions{}));
    // The failed publish comes on top of a finished switch: the report still counts it and the
    // front keeps m1.
    EXPECT_TRUE(lines.contains("[watch-bg] WatchBackgroundReport(applied 1 of 1)"));
    EXPECT_TRUE(lines.contains("[watch-bg] projection publish failed: "));
    EXPECT_EQ(liveFront(), (std::vector<std::string>{"m1"}));
}

TEST_F(WatchFixture, BackgroundOutOfBudgetStopsWaitingButNotBeforeTheWorkStopped) {
    CapturedLines lines;
    watch->queue = {item(1, {"m1"})};
    // With the gate closed the queue read cannot end, so the 20 ms budget is sure to run out while
    // it is in flight.
    watch->gate.open = false;
    WatchBackgroundOptions options;
    options.budgetMs = 20;
    bool ended = false;
    // Parameters, not captures: a lambda's captures die with the temporary lambda.
    auto runAndMark = [](state::Container* c, WatchBackgroundOptions o,
                         bool* done) -> QCoro::Task<void> {
        // The budgeted run is awaited inside this coroutine, so `done` turns true only when the
        // run itself has returned, not when its budget is spent.
        QCoro::Task<void> running = runWatchBackgroundBudgeted(*c, std::move(o));
        co_await std::move(running);
        *done = true;
    };
    auto run = runAndMark(container.get(), options, &ended);
    ASSERT_TRUE(waitFor([&] { return lines.contains("[watch-bg] ran out of budget"); }));
    EXPECT_FALSE(ended);  // the queue read is still in flight: the container stays
    // Resumes the held read within this call; the run then finds its budget gone and ends without
    // touching the item it has just read.
    watch->gate.release();
    runTask(std::move(run));
    EXPECT_TRUE(ended);
    // Cancelled after the read: nothing applied, nothing acknowledged, left queued.
    EXPECT_TRUE(watch->acknowledged.empty());
    EXPECT_TRUE(liveFront().empty());
}

// ---- The whole entry ----------------------------------------------------------------------------

class WatchBackgroundMain : public tambrel::testing::TempHome {};

TEST_F(WatchBackgroundMain, BringsUpTheFoundationsDrainsAndDisposes) {
    CapturedLines lines;
    auto watch = std::make_shared<ScriptedWatch>();
    // An item that is not a switch is enough to show that the queue was reached, and it needs no
    // loaded system or member.
    watch->queue = {WatchFixture::item(1, {"m1"}, "watch_seen_bases")};
    bool prepared = false;
    runTask(watchBackgroundMain({}, [&](BootContext& ctx) {
        prepared = true;
        // Secure storage is held in memory, so the entry does not depend on the machine's own key
        // store.
        ctx.secureStorage = std::make_unique<MemorySecureStorage>();
        // Captures the shared pointer by value, so the override owns a share of the platform
        // whenever the entry calls it.
        ctx.containerOverrides = [watch](std::vector<state::Override>& overrides) {
            overrides.push_back(sharing::watchPlatformProvider.overrideWithValue(watch));
        };
    }));
    EXPECT_TRUE(prepared);
    EXPECT_TRUE(lines.contains("[watch-bg] headless engine up, "));
    // One run reads the queue exactly once.
    EXPECT_EQ(watch->reads, 1);
    EXPECT_TRUE(lines.contains("[watch-bg] WatchBackgroundReport(applied 0 of 0)"));
    EXPECT_FALSE(lines.contains("[watch-bg] failed"));
}

}  // namespace
}  // namespace tambrel::shell
