/*
 * Drives front snapshots from graph stores to the display through test doubles. The first tests
 * pin the JSON form and how buildFrontSnapshots picks systems and describes their live fronts,
 * directly and through the provider. The publisher tests then feed snapshots into a
 * FrontSnapshotPublisher whose ScriptedChannel records calls and can fail or wait at a Gate. The
 * refresh tests put a state container around both, with the on/off flag read from stored
 * preferences. Tasks run by hand with runTask and drainEvents, so the order in which a test
 * starts, drains, releases and awaits them is part of what it checks.
 */
#include "fronts/front_snapshot.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "fronts/front_queries_test_support.h"
#include "systems/clock_provider.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel::fronts {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;
using testing::addEvent;
using testing::addMember;
using testing::newStore;

// ---- Helpers ---------------------------------------------------------------------------------

// A door a channel call waits at until the test opens it.
struct Gate {
    // Stays true once set, so a wait begun after release() passes straight through.
    bool open = false;
    // Handles are borrowed: a waiting coroutine's frame must still exist when release() resumes
    // it.
    std::vector<std::coroutine_handle<>> waiting;

    // The awaiter behind co_await gate.wait(). It keeps a plain pointer, so the gate has to
    // outlive every coroutine waiting at it.
    struct Wait {
        Gate* gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }
    // Sets open first, so a resumed coroutine that waits here again does not suspend, and works on
    // a moved-out list, so nothing can change the vector being walked. Each resume() runs the
    // coroutine inline up to its next suspension, in the order the waits began.
    void release() {
        open = true;
        auto handles = std::move(waiting);
        waiting.clear();
        for (auto h : handles) h.resume();
    }
};

// Records every call; each call takes the next scripted outcome (none left: success).
class ScriptedChannel : public FrontDisplayChannel {
public:
    // The default outcome succeeds at once, which is what a call gets when the script has run out.
    struct Outcome {
        bool fail = false;
        Gate* gate = nullptr;  // wait here first
    };

    // Notes the call before any waiting and its end after it, so a call held at a gate shows in
    // calls but not yet in ended. Tests use that gap to see whether a later send started too
    // early.
    QCoro::Task<void> invoke(std::string method, Json arguments) override {
        calls.push_back({std::move(method), std::move(arguments)});
        Outcome outcome;
        if (!script.empty()) {
            outcome = script.front();
            script.pop_front();
        }
        if (outcome.gate) co_await outcome.gate->wait();
        // This is the index of the newest call, which is the ending call's own index as long as
        // sends do not overlap. It is noted before the throw, so a failed call counts as ended
        // too.
        ended.push_back(calls.size() - 1);
        if (outcome.fail) throw Error("no handler for the channel");
    }

    struct Call {
        std::string method;
        Json arguments;
    };
    std::vector<Call> calls;
    std::vector<size_t> ended;  // indexes of calls, in the order they ended
    // Taken from the front, one outcome for each call. A test sets it before the first publish it
    // is meant for.
    std::deque<Outcome> script;
};

// Every field is fixed or derived from the arguments, so two calls with the same arguments give
// equal snapshots. The skip tests and the expected payloads rely on that.
FrontSnapshot snapshot(const std::string& id, std::vector<std::string> names = {}) {
    FrontSnapshot s;
    s.systemId = id;
    s.systemName = "System " + id;
    s.names = std::move(names);
    s.updatedAt = 5;
    s.available = true;
    return s;
}

// Expected payloads go through the same toJson as the sent ones, so the publisher tests check
// which snapshots are sent and in what order. The exact text form is pinned once, by the JSON test
// below.
Json frontsOf(const std::vector<FrontSnapshot>& list) {
    Json out = Json::array();
    for (const auto& s : list) out.push_back(s.toJson());
    return out;
}

// Lines written to the console sink while it lives.
class CapturedLines {
public:
    // The sink captures this, so the object must stay in place and alive for as long as the sink
    // is installed. The former sink is kept to be put back.
    CapturedLines() {
        m_previous = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
    }
    // Without this, later log lines would call a lambda that points to a destroyed object.
    ~CapturedLines() { setConsoleSink(m_previous); }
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

// Builds a distinct address for each of the small even numbers used here. For 2 the namespace is
// filled with 0x02 and ends in 0x03, and the subspace is filled with 0xA2.
willow::WillowAddress address(uint8_t n) {
    willow::WillowAddress a;
    a.namespaceId.fill(n);
    a.namespaceId[31] = static_cast<uint8_t>(n | 1);  // owned
    a.subspaceId.fill(static_cast<uint8_t>(0xA0 + n));
    return a;
}

// The name follows the number, so 6 becomes "S6" and the tests can tell systems apart by name
// alone.
systems::SystemRegistryEntry entry(uint8_t n, graph::SystemKind kind = graph::SystemKind::UserOwned,
                                   std::optional<int64_t> lastSync = std::nullopt) {
    systems::SystemRegistryEntry e;
    e.address = address(n);
    e.name = "S" + std::to_string(n);
    e.kind = kind;
    e.lastCloudSyncMillis = lastSync;
    return e;
}

// ---- The snapshot's own forms ------------------------------------------------------------------

TEST(FrontSnapshot, JsonFormKeepsKeyOrderAndEmptyForms) {
    // The expected value is compared as text, not as parsed JSON, so a changed key order fails as
    // well.
    struct Case {
        const char* name;
        FrontSnapshot snapshot;
        const char* json;
    };
    FrontSnapshot full;
    full.systemId = "ab:cd:o";
    full.systemName = "Home";
    full.names = {"Ann", "Bo"};
    full.portraits = {"", "cGlj"};
    full.status = "resting";
    full.since = 1000;
    full.updatedAt = 2000;
    full.lockScreenDetails = true;
    full.available = true;
    // Only the id is set, to show the empty forms: a missing start becomes null while a missing
    // status becomes an empty string. The id itself stays readable in systemId, but in the route
    // its space, slash and é are percent-encoded, the last as its two UTF-8 bytes %C3%A9.
    FrontSnapshot bare;
    bare.systemId = "x y/é";
    const Case cases[] = {
        {"full", full,
         R"({"systemId":"ab:cd:o","systemName":"Home","names":["Ann","Bo"],"portraits":["","cGlj"],)"
         R"("status":"resting","since":1000,"updatedAt":2000,"lockScreenDetails":true,)"
         R"("available":true,"route":"/notifications/front?sys=ab%3Acd%3Ao"})"},
        {"no live front", bare,
         R"({"systemId":"x y/é","systemName":"","names":[],"portraits":[],"status":"",)"
         R"("since":null,"updatedAt":0,"lockScreenDetails":false,"available":false,)"
         R"("route":"/notifications/front?sys=x%20y%2F%C3%A9"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toJsonText(c.snapshot.toJson()), c.json) << c.name;
    }
}

// ---- Building the snapshots
// ----------------------------------------------------------------------

TEST(BuildFrontSnapshots, ChoosesUserOwnedSystemsInRegistryOrder) {
    struct Case {
        const char* name;
        bool followActive;
        std::set<std::string> systemIds;
        std::optional<uint8_t> active;
        std::vector<std::string> expected;  // system names
    };
    // The order of this list is the order expected in the results. Entry 4 is the one that is not
    // user-owned.
    const std::vector<std::pair<systems::SystemRegistryEntry, systems::StoreRef>> registered = {
        {entry(2), newStore()},
        {entry(4, graph::SystemKind::RemoteSocial), newStore()},
        {entry(6), newStore()},
        {entry(8), newStore()},
    };
    const std::string k4 = address(4).key();
    const std::string k6 = address(6).key();
    const std::string k8 = address(8).key();
    // With 8 listed and 2 active the result is S2, S8, so neither the preference set nor the
    // active system decides the order. With 6 both listed and active it still appears once. Key 4
    // is both listed and active and is still refused because of its kind.
    const Case cases[] = {
        {"follow the active", true, {}, 6, {"S6"}},
        {"active not followed", false, {}, 6, {}},
        {"no active system", true, {}, std::nullopt, {}},
        {"listed and active, registry order", true, {k8}, 2, {"S2", "S8"}},
        {"listed twice over", true, {k6}, 6, {"S6"}},
        {"not user-owned is left out", true, {k4}, 4, {}},
        {"unknown key", false, {"nope"}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        NotificationPreferences prefs;
        prefs.followActive = c.followActive;
        prefs.systemIds = c.systemIds;
        std::optional<willow::WillowAddress> active;
        if (c.active) active = address(*c.active);
        std::vector<std::string> names;
        for (const auto& draft : buildFrontSnapshots(registered, active, prefs)) {
            names.push_back(draft.snapshot.systemName);
        }
        EXPECT_EQ(names, c.expected) << c.name;
    }
}

TEST(BuildFrontSnapshots, DescribesTheLiveFront) {
    auto store = newStore();
    // The padded name is expected back as "Ann", and the empty name of the next member gives way
    // to its display name "Bee".
    addMember(*store, "m1", R"({"name":" Ann "})");
    addMember(*store, "m2", R"({"name":"","displayName":"Bee"})");
    addMember(*store, "m3", R"({"name":"Cy"})");
    addMember(*store, "m4", R"({"name":"Dee"})");
    addMember(*store, "m5", R"({"name":"Ed"})");
    // Store order differs from start order: the earliest live event leads.
    addEvent(*store, "late", {"m3", "m1", "m4", "m5"}, 3000, std::nullopt);
    {
        // Built by hand to give it a custom status. Its member "gone" has no node in the store and
        // must drop out of the names. The expected order comes from walking the live events by
        // start: this one gives Bee and Ann, then "late" adds Cy, skips Ann as already listed, and
        // adds Dee and Ed.
        graph::FrontEvent early;
        early.id = "early";
        early.memberIds = {"m2", "m1", "gone"};
        early.start = graph::instantFromEpochMs(2000);
        early.isLive = true;
        early.customStatus = "sleepy";
        store->upsertNode(graph::frontEventToNode(early));
    }
    // Starts before both live events but has ended, so it must not move since from 2000 to 1000.
    addEvent(*store, "closed", {"m5"}, 1000, 1500);

    struct Case {
        const char* name;
        bool artwork;
        bool status;
        std::optional<int64_t> lastSync;
        size_t portraits;
        std::optional<std::string> expectedStatus;
        int64_t updatedAt;
    };
    // Five members front, yet at most three portraits are expected with artwork on. updatedAt is
    // the last sync, 9000, when there is one; without it the value is 2000, the start of the
    // earliest live event, and not the 3000 of the later one.
    const Case cases[] = {
        {"everything on", true, true, 9000, 3, "sleepy", 9000},
        {"artwork and status off", false, false, std::nullopt, 0, std::nullopt, 2000},
    };
    for (const auto& c : cases) {
        NotificationPreferences prefs;
        prefs.artwork = c.artwork;
        prefs.status = c.status;
        prefs.lockScreenDetails = true;
        const auto list = buildFrontSnapshots(
            {{entry(2, graph::SystemKind::UserOwned, c.lastSync), store}}, address(2), prefs);
        // An ASSERT, because the next line indexes the list and must not run on an empty one.
        ASSERT_EQ(list.size(), 1u) << c.name;
        const FrontSnapshot& s = list[0].snapshot;
        EXPECT_EQ(s.systemId, address(2).key()) << c.name;
        EXPECT_EQ(s.names, (std::vector<std::string>{"Bee", "Ann", "Cy", "Dee", "Ed"})) << c.name;
        EXPECT_EQ(s.portraits.size(), c.portraits) << c.name;
        EXPECT_EQ(s.status, c.expectedStatus) << c.name;
        EXPECT_EQ(s.since, 2000) << c.name;
        EXPECT_EQ(s.updatedAt, c.updatedAt) << c.name;
        EXPECT_TRUE(s.lockScreenDetails) << c.name;
        EXPECT_TRUE(s.available) << c.name;
    }
}

TEST(BuildFrontSnapshots, UnloadedOrIdleSystemHasNoFront) {
    // Has a member and a closed event but nothing live, which is a different case from having no
    // store at all.
    auto idle = newStore();
    addMember(*idle, "m1");
    addEvent(*idle, "closed", {"m1"}, 1000, 2000);
    NotificationPreferences prefs;
    prefs.systemIds = {address(4).key()};
    // System 2 comes in as the active one and system 4 through the listed ids. The null store
    // stands for a registered system that is not loaded.
    const auto list = buildFrontSnapshots(
        {{entry(2), idle}, {entry(4, graph::SystemKind::UserOwned, 77), nullptr}}, address(2),
        prefs);
    ASSERT_EQ(list.size(), 2u);
    // A loaded system is available even with nobody fronting, and without a live event or a sync
    // its updatedAt stays 0.
    EXPECT_TRUE(list[0].snapshot.available);
    EXPECT_TRUE(list[0].snapshot.names.empty());
    EXPECT_EQ(list[0].snapshot.since, std::nullopt);
    EXPECT_EQ(list[0].snapshot.updatedAt, 0);
    // The unloaded system still gets a snapshot, marked unavailable, and keeps its last sync time
    // of 77.
    EXPECT_FALSE(list[1].snapshot.available);
    EXPECT_TRUE(list[1].snapshot.names.empty());
    EXPECT_TRUE(list[1].snapshot.portraits.empty());
    EXPECT_EQ(list[1].snapshot.status, std::nullopt);
    EXPECT_EQ(list[1].snapshot.updatedAt, 77);
}

TEST(OwnFrontSnapshotsProvider, ReadsTheRegistryPreferencesAndActiveSystem) {
    const QString path = "/support/preferences.json";
    tambrel::testing::MemoryFileSystem fs;
    // The notification preferences are JSON text held as a string inside the outer JSON object,
    // hence the two toJsonText calls. Nothing is stored about following the active system, yet
    // system 2 is expected below, so following is on by default.
    Json stored = Json::object();
    stored[prefkeys::kNotificationPreferences] =
        toJsonText(Json{{"systemIds", Json::array({address(4).key()})}, {"status", false}});
    fs.set_contents(path.toStdString(), base::to_bytes(toJsonText(stored)));
    auto prefs = runTask(PreferenceStore::open(path, &fs));
    tambrel::testing::FakeClock clock;
    {
        // The container is handed raw pointers to the preferences and the clock. The inner scope
        // destroys it before either of them.
        state::Container root({preferenceStoreProvider.overrideWithValue(prefs.get()),
                               systems::clockProvider.overrideWithValue(&clock)});
        systems::SystemRegistry& registry = *root.read(systems::systemRegistryProvider);
        auto storeA = newStore();
        addMember(*storeA, "m1", R"({"name":"Ann"})");
        addEvent(*storeA, "e1", {"m1"}, 1000, std::nullopt);
        auto storeB = newStore();
        ASSERT_TRUE(registry.load(address(2), storeA, entry(2)));
        ASSERT_TRUE(registry.load(address(4), storeB, entry(4)));
        ASSERT_TRUE(registry.load(address(6), newStore(), entry(6)));
        registry.setActive(address(2));
        // Lets work queued by the registry changes run before the provider is read.
        drainEvents();

        auto first = runTask(root.future(ownFrontSnapshotsProvider));
        // System 2 is here because it is active and system 4 because it is listed; system 6 is
        // loaded but neither.
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(first[0].systemName, "S2");
        EXPECT_EQ(first[0].names, (std::vector<std::string>{"Ann"}));
        EXPECT_EQ(first[1].systemName, "S4");
        EXPECT_TRUE(first[1].names.empty());

        // A saved switch in the listed system reaches the snapshots.
        addMember(*storeB, "m2", R"({"name":"Bo"})");
        addEvent(*storeB, "e2", {"m2"}, 2000, std::nullopt);
        // The store was written to directly, so the version bump is what tells the provider to
        // build again.
        root.notifier(systems::graphVersionProvider).bump();
        auto second = runTask(root.future(ownFrontSnapshotsProvider));
        ASSERT_EQ(second.size(), 2u);
        EXPECT_EQ(second[1].names, (std::vector<std::string>{"Bo"}));
        EXPECT_EQ(second[1].status, std::nullopt);

        // Another active system is followed instead.
        registry.setActive(address(6));
        drainEvents();
        auto third = runTask(root.future(ownFrontSnapshotsProvider));
        // System 2 is no longer active and was never listed, so it leaves, and system 6 takes its
        // place after the listed system 4.
        ASSERT_EQ(third.size(), 2u);
        EXPECT_EQ(third[0].systemName, "S4");
        EXPECT_EQ(third[1].systemName, "S6");
    }
    // Work left behind by the container runs here, while the clock and the preferences still
    // exist.
    drainEvents();
    (void)runTask(prefs->flush());
}

// ---- The publisher -----------------------------------------------------------------------------

class FrontSnapshotPublisherTest : public ::testing::Test {
protected:
    // Declared before the publisher, whose initializer reads it; members are initialized in
    // declaration order.
    std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
    FrontSnapshotPublisher publisher{channel};

    // Also checks the method of each call, so every test that uses it covers the channel's method
    // name too.
    std::vector<Json> sentFronts() const {
        std::vector<Json> out;
        for (const auto& call : channel->calls) {
            EXPECT_EQ(call.method, "syncFronts");
            out.push_back(call.arguments.at("fronts"));
        }
        return out;
    }
};

TEST_F(FrontSnapshotPublisherTest, SendsOneAfterAnotherInPublishOrder) {
    Gate slow;
    // The first call waits at the gate, the second fails and the third succeeds.
    channel->script = {{.gate = &slow}, {.fail = true}, {}};
    auto first = publisher.publish({snapshot("a")});
    auto second = publisher.publish({snapshot("b")});
    auto third = publisher.publish({snapshot("c")});
    // Gives the second and third sends every chance to start. One recorded call after this shows
    // that they really wait in line.
    drainEvents();
    // The second waits for the slow first one.
    ASSERT_EQ(channel->calls.size(), 1u);
    EXPECT_TRUE(channel->ended.empty());

    slow.release();
    // Awaited in reverse, so the order found below can only come from the publisher and not from
    // the order of awaiting.
    runTask(std::move(third));
    runTask(std::move(second));
    runTask(std::move(first));
    // The failing second did not stop the third.
    EXPECT_EQ(sentFronts(), (std::vector<Json>{frontsOf({snapshot("a")}), frontsOf({snapshot("b")}),
                                               frontsOf({snapshot("c")})}));
    EXPECT_EQ(channel->ended, (std::vector<size_t>{0, 1, 2}));
    // The second send's failure left an error text, which the third's success removed.
    EXPECT_EQ(publisher.errorText(), std::nullopt);
}

TEST_F(FrontSnapshotPublisherTest, EncodesTheSnapshotsWhenPublished) {
    Gate slow;
    channel->script = {{.gate = &slow}};
    auto first = publisher.publish({snapshot("a")});
    std::vector<FrontSnapshot> later = {snapshot("b", {"Ann"})};
    auto second = publisher.publish(later);
    // The second send is still waiting behind the gate here. Its payload must already be fixed, or
    // the display would get "changed".
    later[0].names = {"changed"};
    slow.release();
    runTask(std::move(second));
    runTask(std::move(first));
    ASSERT_EQ(channel->calls.size(), 2u);
    EXPECT_EQ(sentFronts()[1], frontsOf({snapshot("b", {"Ann"})}));
}

TEST_F(FrontSnapshotPublisherTest, SkipsAListEqualToTheLastSentUnlessForced) {
    struct Case {
        const char* name;
        std::vector<FrontSnapshot> second;
        bool force;
        bool firstFails;
        bool sentAgain;
    };
    const std::vector<FrontSnapshot> list = {snapshot("a", {"Ann"})};
    // The last case shows that only a successful send counts as the last sent list. If a failed
    // one counted, the display would stay out of date until the front changed.
    const Case cases[] = {
        {"same list", list, false, false, false},
        {"same list forced", list, true, false, true},
        {"changed list", {snapshot("a", {"Bo"})}, false, false, true},
        {"same list after a failed send", list, false, true, true},
    };
    for (const auto& c : cases) {
        // A new channel and publisher for each case, since the publisher remembers the last list
        // and would carry it into the next case.
        auto ch = std::make_shared<ScriptedChannel>();
        // Only the first publish fails; the script is empty by the second.
        if (c.firstFails) ch->script = {{.fail = true}};
        FrontSnapshotPublisher p(ch);
        runTask(p.publish(list));
        runTask(p.publish(c.second, c.force));
        EXPECT_EQ(ch->calls.size(), c.sentAgain ? 2u : 1u) << c.name;
    }
}

TEST_F(FrontSnapshotPublisherTest, ClearSendsAnEmptyListEvenWhenTheLastWasEmpty) {
    // An empty list is sent even as the very first one, so "nothing sent yet" is not the same as
    // "last sent was empty". The two clears then go out although equal to it, making three calls.
    runTask(publisher.publish({}));
    runTask(publisher.clear());
    runTask(publisher.clear());
    EXPECT_EQ(sentFronts(), (std::vector<Json>(3, Json::array())));
}

TEST_F(FrontSnapshotPublisherTest, FailureSetsTheErrorTextAndTheNextSuccessClearsIt) {
    // Installed before the first publish, so that the failure's log line is caught.
    CapturedLines captured;
    std::vector<FrontSnapshotPublisher::ErrorText> heard;
    auto subscription = publisher.listenErrorText(
        [&heard](const FrontSnapshotPublisher::ErrorText& text) { heard.push_back(text); });
    // Two failures; the third publish finds no script left and succeeds. The same list goes out
    // all three times without force, because the failed sends did not count as sent.
    channel->script = {{.fail = true}, {.fail = true}};

    runTask(publisher.publish({snapshot("a")}));
    EXPECT_EQ(publisher.errorText(), kFrontDisplayUpdateFailed);
    EXPECT_TRUE(
        captured.contains("[front-notifications] update failed: no handler for the channel"));
    runTask(publisher.publish({snapshot("a")}));  // the same failure again: no new change
    runTask(publisher.publish({snapshot("a")}));
    EXPECT_EQ(publisher.errorText(), std::nullopt);
    // Three sends but two notices: listeners hear changes of the text, not each outcome.
    EXPECT_EQ(heard, (std::vector<FrontSnapshotPublisher::ErrorText>{
                         std::string(kFrontDisplayUpdateFailed), std::nullopt}));

    // The text still changes after this, but the cancelled listener must not hear it, so the count
    // stays at two.
    subscription.cancel();
    publisher.setErrorText(std::string("later"));
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(FrontSnapshotPublisherTest, UnencodableTextFailsTheSendInsteadOfThrowing) {
    // The bytes 0xFF 0xFE are not valid UTF-8, so the JSON text cannot be made. The error must end
    // in errorText, not in the caller's task, and the channel must see no call.
    runTask(publisher.publish({snapshot("a", {"\xff\xfe"})}));
    EXPECT_TRUE(channel->calls.empty());
    EXPECT_EQ(publisher.errorText(), kFrontDisplayUpdateFailed);
    // A list that failed to encode must not block the ones after it.
    runTask(publisher.publish({snapshot("a", {"Ann"})}));
    EXPECT_EQ(channel->calls.size(), 1u);
    EXPECT_EQ(publisher.errorText(), std::nullopt);
}

TEST_F(FrontSnapshotPublisherTest, ReplacedChannelTakesLaterSends) {
    auto next = std::make_shared<ScriptedChannel>();
    runTask(publisher.publish({snapshot("a")}));
    // The first channel keeps its one call and the next list goes to the new one only.
    publisher.setChannel(next);
    runTask(publisher.publish({snapshot("b")}));
    EXPECT_EQ(channel->calls.size(), 1u);
    EXPECT_EQ(next->calls.size(), 1u);
}

TEST(FrontSnapshotPublisherProvider, IsOnePerContainerAndAcceptsByDefault) {
    state::Container container;
    state::Container other;
    const std::shared_ptr<FrontSnapshotPublisher> one =
        container.read(frontSnapshotPublisherProvider);
    // Repeated reads must give the same publisher, because it holds the last sent list and the
    // queue of sends. The other container has its own.
    EXPECT_EQ(container.read(frontSnapshotPublisherProvider), one);
    EXPECT_NE(other.read(frontSnapshotPublisherProvider), one);
    // No channel is set up here, so this shows that the default one takes a send without an error.
    runTask(one->publish({snapshot("a")}, true));
    EXPECT_EQ(one->errorText(), std::nullopt);
}

// ---- Refresh -----------------------------------------------------------------------------------

const QString kPrefsPath = "/support/preferences.json";

// Runs refreshFrontDisplayNotification against a real container in which the snapshots come from a
// function the test supplies and the publisher writes to a scripted channel.
class FrontDisplayRefresh : public ::testing::Test {
protected:
    using Build = state::AsyncProvider<std::vector<FrontSnapshot>>::Build;

    // Stores the flag as preferences text, then builds the container on top. A container from an
    // earlier call must be gone first, since replacing m_prefs destroys the store it points to.
    void open(bool enabled, Build snapshots) {
        m_fs.set_contents(kPrefsPath.toStdString(),
                          base::to_bytes(enabled ? R"({"front_activity_enabled":true})" : "{}"));
        m_prefs = runTask(PreferenceStore::open(kPrefsPath, &m_fs));
        m_container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(m_prefs.get()),
            ownFrontSnapshotsProvider.overrideWith(std::move(snapshots)),
            frontSnapshotPublisherProvider.overrideWithValue(publisher)});
        (void)m_container->read(frontActivityEnabledProvider);
        drainEvents();  // the stored flag is applied on the next turn
        ASSERT_EQ(m_container->read(frontActivityEnabledProvider), enabled);
    }
    // May run twice: a test that opens several containers calls it between them, and the framework
    // calls it again at the end, when the reset does nothing. Draining after the reset lets
    // leftover work finish while the preferences still exist.
    void TearDown() override {
        m_container.reset();
        drainEvents();
    }

    tambrel::testing::MemoryFileSystem m_fs;
    // Declared before the container that points to it, so it is also destroyed after it.
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<state::Container> m_container;
    std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
    std::shared_ptr<FrontSnapshotPublisher> publisher =
        std::make_shared<FrontSnapshotPublisher>(channel);
};

TEST_F(FrontDisplayRefresh, FollowsTheFlagAndTheSnapshots) {
    struct Case {
        const char* name;
        bool enabled;
        bool readFails;
        // No value means that no call is expected at all, unlike an empty array, which is a call
        // that clears the display.
        std::optional<Json> sent;
        FrontSnapshotPublisher::ErrorText error;
    };
    const std::vector<FrontSnapshot> list = {snapshot("a", {"Ann"})};
    // With the flag off, the third case has a read that would throw, yet it clears without an
    // error, so the snapshots are not needed for clearing. With the flag on, the same failure
    // sends nothing and leaves what is displayed alone, setting only the error text.
    const Case cases[] = {
        {"on", true, false, frontsOf(list), std::nullopt},
        {"off clears", false, false, Json::array(), std::nullopt},
        {"off clears without reading", false, true, Json::array(), std::nullopt},
        {"unreadable front", true, true, std::nullopt, std::string(kFrontNotLoaded)},
    };
    for (const auto& c : cases) {
        // A new channel makes the call count start at zero, while the publisher is shared by all
        // cases, so its error text is reset by hand.
        channel = std::make_shared<ScriptedChannel>();
        publisher->setChannel(channel);
        publisher->setErrorText(std::nullopt);
        const bool fails = c.readFails;
        // The throw happens inside the coroutine, so it surfaces where the snapshots are awaited
        // and not when the provider is set up.
        open(c.enabled, [list, fails](state::Ref) -> QCoro::Task<std::vector<FrontSnapshot>> {
            if (fails) throw FormatError("the graph is damaged");
            co_return list;
        });
        // Forced, because the shared publisher remembers what an earlier case sent: the second
        // clear equals the first and would otherwise be skipped.
        runTask(refreshFrontDisplayNotification(*m_container, true));
        if (c.sent) {
            ASSERT_EQ(channel->calls.size(), 1u) << c.name;
            EXPECT_EQ(channel->calls[0].arguments, (Json{{"fronts", *c.sent}})) << c.name;
        } else {
            EXPECT_TRUE(channel->calls.empty()) << c.name;
        }
        EXPECT_EQ(publisher->errorText(), c.error) << c.name;
        // Needed before the next open(), which replaces the preferences that this container still
        // uses.
        TearDown();
    }
}

TEST_F(FrontDisplayRefresh, UnforcedRefreshSkipsAnUnchangedFront) {
    const std::vector<FrontSnapshot> list = {snapshot("a", {"Ann"})};
    open(true, [list](state::Ref) -> QCoro::Task<std::vector<FrontSnapshot>> { co_return list; });
    runTask(refreshFrontDisplayNotification(*m_container, false));
    runTask(refreshFrontDisplayNotification(*m_container, false));
    // The first refresh sent the list and the second found it unchanged. The forced one below adds
    // the second call.
    EXPECT_EQ(channel->calls.size(), 1u);
    runTask(refreshFrontDisplayNotification(*m_container, true));
    EXPECT_EQ(channel->calls.size(), 2u);
}

TEST_F(FrontDisplayRefresh, SwitchedOffWhileLoadingSendsNothing) {
    Gate loading;
    const std::vector<FrontSnapshot> list = {snapshot("a")};
    open(true, [&loading, list](state::Ref) -> QCoro::Task<std::vector<FrontSnapshot>> {
        co_await loading.wait();
        co_return list;
    });
    auto refresh = refreshFrontDisplayNotification(*m_container, true);
    // Brings the refresh to the gate inside the load, so that the flag is switched off in the
    // middle of it and not before.
    drainEvents();
    runTask(m_container->notifier(frontActivityEnabledProvider).set(false));
    loading.release();
    runTask(std::move(refresh));
    // The flag has to be looked at again after the load, or the old front would appear on a
    // display the user has just switched off. The refresh sends no clear of its own in this case,
    // and stopping is not an error.
    EXPECT_TRUE(channel->calls.empty());
    EXPECT_EQ(publisher->errorText(), std::nullopt);
}

}  // namespace
}  // namespace tambrel::fronts
