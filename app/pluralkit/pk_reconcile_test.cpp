/*
 * Drives PkReconciler against a fake PluralKit server and an in-memory graph store, then checks
 * both what reached the server and what changed in the store. The fixture builds the environment
 * from callbacks that read its own fields when called, so a test sets flags, tokens, clock or
 * server answers and then runs a pass to its end. One reconciler is kept per fixture, so throttle
 * times carry from run to run and tests move the fake clock to get past them. Queued answers are
 * used up in request order, so several tests depend on write-back going out before the member
 * list.
 */
#include "pluralkit/pk_reconcile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/memory_preferences.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::GraphNode;
using graph::NodeType;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::runTask;

constexpr const char* kToken = "pk-token";
constexpr const char* kAnaUuid = "11111111-1111-4111-8111-111111111111";
constexpr const char* kBoUuid = "22222222-2222-4222-8222-222222222222";

// One local system against the fake PluralKit server; everything the passes touch outside
// PluralKit is recorded here.
class PkReconcileTest : public ::testing::Test {
public:
    // The local username "Meadow" differs from PluralKit's "The Meadow". Tests that want the
    // description to be the one difference replace this node with a matching username first.
    void SetUp() override {
        server.setToken(kToken, "sysaa");
        server.addSystem(J(R"({"id":"sysaa","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff",)"
                           R"("name":"The Meadow","description":"from PluralKit"})"));
        store->upsertNode(node("sys", NodeType::System, R"({"username":"Meadow"})"));
        // The map is keyed by the address's text key, not by the address, so tests that rebuild or
        // extend it have to go through key() as well.
        tokens[address.key()] = kToken;
    }

    // As the application's environment follows its container: a run still waiting on the fake
    // server when the test ends stops at its next step and touches nothing of the fixture.
    ~PkReconcileTest() override { *m_alive = false; }

    // Apart from the alive flag and the token-opening helper's stateless callback, the callbacks
    // capture the fixture, so a flag changed after the reconciler was built still takes effect on
    // its next run.
    PkSyncEnvironment environment() {
        PkSyncEnvironment env;
        env.alive = [alive = m_alive] { return *alive; };
        env.clock = &clock;
        env.historySteppedBack = [this] { return steppedBack; };
        // Both the loaded flag and the store pointer are read at call time, so a test may swap in
        // another store. Any address but the fixture's answers null, which is how a system that is
        // not loaded looks to the passes.
        env.storeFor = [this](const systems::WillowAddress& a) -> systems::StoreRef {
            return a == address && loaded ? store : nullptr;
        };
        // A coroutine lambda keeps its captures in the closure, not in the coroutine frame. This
        // one has no co_await, so it is done with the fixture pointer before it could be
        // suspended; a wait added ahead of the copy would need the closure to outlive it.
        env.tokens = [this]() -> QCoro::Task<PkTokenMap> {
            PkTokenMap copy = tokens;
            co_return copy;
        };
        env.writebackOn = [this](const systems::WillowAddress&) { return writeback; };
        env.syncMemberDetails = [this] { return syncDetails; };
        // Requests go through the real HTTP client to the fake server's address, which is why
        // tests have to run the event loop. The callback passed last finishes at once, so nothing
        // in the client can spend real time on it.
        env.openClient = [this](const std::string& token) {
            return std::make_unique<PkApiClient>(token, std::make_unique<PlatformHttpClient>(),
                                                 server.baseUrl(),
                                                 [](int64_t) -> QCoro::Task<void> { co_return; });
        };
        env.saveSystem = [this](systems::StoreRef, systems::WillowAddress) -> QCoro::Task<void> {
            ++saves;
            co_return;
        };
        // The exception is dropped and just counted, so a test can tell a failure handed to the
        // policy from a run that was skipped.
        env.policy.handleFailure = [this](systems::WillowAddress,
                                          std::exception_ptr) -> QCoro::Task<void> {
            ++failures;
            co_return;
        };
        env.policy.isPaused = [this](const systems::WillowAddress&) { return paused; };
        env.echoGuardFor = [this](const systems::WillowAddress&) { return echoes; };
        env.policy.frontSyncPass = [this](systems::WillowAddress) -> QCoro::Task<void> {
            // Counted before the throw, so a pass that fails still shows up in frontPasses.
            ++frontPasses;
            // Thrown inside a coroutine, the exception is stored in the task and comes out where
            // the task is awaited, not where frontSyncPass is called.
            if (frontFails) throw std::runtime_error("front sync broke");
            co_return;
        };
        // clearFailureState and resetAuthFailures keep the empty defaults of PkSyncFailurePolicy.
        return env;
    }

    // Built on first use and then reused. A new reconciler for each run would start with empty
    // throttle maps, and the tests that expect a second run to be refused would fail.
    PkReconciler& reconciler() {
        if (!m_reconciler) m_reconciler = std::make_unique<PkReconciler>(environment());
        return *m_reconciler;
    }
    bool memberSync() { return runTask(reconciler().memberSync(address)); }
    bool systemSync() { return runTask(reconciler().systemSync(address)); }

    // A missing node gives a null Json, not an empty object, so a test can tell the two apart.
    Json props(const std::string& id) const {
        const auto n = store->nodeById(id);
        return n ? n->properties.json() : Json();
    }
    // The node's fields without the store's stamps.
    Json userFields(const std::string& id) const {
        // Starts as an object so that a node without user fields compares equal to {} and not to
        // null.
        Json out = Json::object();
        const Json all = props(id);
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (graph::isUserField(it.key())) out[it.key()] = it.value();
        }
        return out;
    }
    // Takes in refused requests too: the server records what it was sent whatever it answered, so
    // a failed PATCH and its later repeat count as two bodies.
    std::vector<Json> patchBodies() const {
        std::vector<Json> out;
        for (const auto& r : server.requests()) {
            if (r.method == "PATCH" && r.target.find("/members/") != std::string::npos) {
                out.push_back(J(r.body.toStdString()));
            }
        }
        return out;
    }
    // Matching the end of the target keeps "/systems/@me" from counting requests for
    // "/systems/@me/members".
    int requestsTo(std::string_view method, std::string_view suffix) const {
        int n = 0;
        for (const auto& r : server.requests()) {
            if (r.method == method && r.target.ends_with(suffix)) ++n;
        }
        return n;
    }

    testing::FakePluralKitServer server;
    tambrel::testing::FakeClock clock;
    systems::WillowAddress address = systems::testing::address(3);
    systems::StoreRef store = std::make_shared<graph::InMemoryGraphStore>();
    PkTokenMap tokens;
    bool steppedBack = false;
    bool loaded = true;
    bool writeback = true;
    bool syncDetails = true;
    bool paused = false;
    bool frontFails = false;
    int saves = 0;
    int failures = 0;
    int frontPasses = 0;
    // The guard reads the fixture's clock, so advancing that clock ages noted writes along with
    // the throttles.
    std::shared_ptr<systems::PkEchoGuard> echoes =
        std::make_shared<systems::PkEchoGuard>([this] { return clock.nowMs(); });

private:
    // The environment's alive callback holds its own reference to this flag, so a run that resumes
    // after the fixture is gone can still read false from it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Declared last and so destroyed first, while the fields its callbacks refer to still exist.
    std::unique_ptr<PkReconciler> m_reconciler;
};

// Covers both ways a PluralKit member can land: Ana is matched to an existing node by compact id,
// Bo has no local counterpart and gets a node named after his UUID.
TEST_F(PkReconcileTest, MembersLinkByCompactIdOrGetANewNodeArchivedAsPluralKitSays) {
    server.addMember(J(std::string(R"({"id":"aaaaa","uuid":")") + kAnaUuid +
                       R"(","name":"Ana","pronouns":"she/her"})"));
    server.addMember(J(std::string(R"({"id":"bbbbb","uuid":")") + kBoUuid +
                       R"(","name":"Bo"})"));
    // With the default set to not private, the new member is expected with archived false.
    server.setSettings(J(R"({"member_default_private":false})"));
    // Linked by the id alone (typed in dashed and upper case); no UUID yet.
    store->upsertNode(node("m1", NodeType::Member, R"({"name":"Ana","pkId":"AA-AAA"})"));

    EXPECT_TRUE(memberSync());

    const Json ana = props("m1");
    EXPECT_EQ(ana["pkUuid"], kAnaUuid);
    // The typed "AA-AAA" is matched without regard to dash or case and then replaced by
    // PluralKit's own form, "aaaaa".
    EXPECT_EQ(ana["pkId"], "aaaaa");
    EXPECT_EQ(ana["pronouns"], "she/her");  // was empty: filled at once
    const Json bo = props(std::string("member_pk_") + kBoUuid);
    // Stops the test if the node was not made: bo would be null, and reading a key of a const null
    // Json throws.
    ASSERT_TRUE(bo.is_object());
    EXPECT_EQ(bo["archived"], false);
    EXPECT_EQ(bo["showOnlyDisplayName"], true);
    EXPECT_EQ(bo["pkDesc"], "");
    EXPECT_TRUE(store->findEdge(std::string("edge_hm_sys_member_pk_") + kBoUuid) != nullptr);
    // Two nodes for two PluralKit members shows that linking Ana did not also create a second node
    // for her.
    EXPECT_EQ(store->nodesOfType(NodeType::Member).size(), 2u);
    EXPECT_EQ(saves, 1);
}

// When the default privacy is unknown, a new member counts as private and is archived, while the
// run itself still succeeds.
TEST_F(PkReconcileTest, NewMembersAreArchivedWhenTheSettingsCannotBeRead) {
    server.addMember(J(std::string(R"({"id":"bbbbb","uuid":")") + kBoUuid +
                       R"(","name":"Bo"})"));
    // The list answers, then the settings call fails.
    server.queueAnswer(200, "[" + server.member("bbbbb").dump() + "]");
    // Second in the queue, so it answers the request that follows the member list.
    server.queueAnswer(500, R"({"message":"boom","code":0})");
    EXPECT_TRUE(memberSync());
    EXPECT_EQ(props(std::string("member_pk_") + kBoUuid)["archived"], true);
}

// The whole cycle fits in one run: the PATCH goes first, so the list read after it already holds
// "Ana Rose", the merge finds both sides equal and the marks are cleared.
TEST_F(PkReconcileTest, APendingEditIsWrittenBackOnceAndClearedWhenPluralKitHoldsIt) {
    server.addMember(J(std::string(R"({"id":"aaaaa","uuid":")") + kAnaUuid +
                       R"(","name":"Ana","pronouns":"she/her"})"));
    store->upsertNode(node("m1", NodeType::Member,
                           std::string(R"({"name":"Ana Rose","pronouns":"she/her","pkId":"aaaaa",)"
                                       R"("pkUuid":")") + kAnaUuid +
                               R"(","localEdits":"name","pending_writeback":true})"));

    EXPECT_TRUE(memberSync());
    ASSERT_EQ(patchBodies().size(), 1u);
    // The body holds just the field named in localEdits; the pronouns are set locally but not
    // marked, so they are not sent.
    EXPECT_EQ(patchBodies()[0], J(R"({"name":"Ana Rose"})"));
    const Json ana = props("m1");
    EXPECT_EQ(ana["localEdits"], "");
    EXPECT_EQ(ana["pending_writeback"], false);
    EXPECT_EQ(ana["last_synced_at_millis"], clock.nowMs());
    EXPECT_FALSE(ana.contains("pkFieldConflicts"));

    // Within a minute nothing runs; after it, nothing is pending and nothing is sent.
    EXPECT_FALSE(memberSync());
    // Exactly 60,000 ms after the last run counts as outside the window, so no extra millisecond
    // is needed.
    clock.advance(kMemberSyncThrottleMs);
    EXPECT_TRUE(memberSync());
    EXPECT_EQ(patchBodies().size(), 1u);
}

TEST_F(PkReconcileTest, AFailedPatchStaysPendingAndTheNextPassSendsIt) {
    server.addMember(J(std::string(R"({"id":"aaaaa","uuid":")") + kAnaUuid +
                       R"(","name":"Ana"})"));
    store->upsertNode(node("m1", NodeType::Member,
                           std::string(R"({"name":"Ana","desc":"long","pkDesc":"short",)"
                                       R"("pkId":"aaaaa","pkUuid":")") + kAnaUuid +
                               R"(","localEdits":"pkDesc","pending_writeback":true})"));
    // The write-back is the first request of the run, so this answer hits the PATCH and the list
    // after it gets the server's normal one.
    server.queueAnswer(502, R"({"message":"bad gateway","code":0})");

    EXPECT_TRUE(memberSync());  // the list still ran: one member's failure ends nothing
    EXPECT_EQ(props("m1")["pending_writeback"], true);
    EXPECT_EQ(props("m1")["localEdits"], "pkDesc");
    EXPECT_FALSE(props("m1").contains("last_synced_at_millis"));

    // The first run reached its end in spite of the failed PATCH and so recorded its time; without
    // this step the second run would be refused.
    clock.advance(kMemberSyncThrottleMs);
    EXPECT_TRUE(memberSync());
    const auto bodies = patchBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1], J(R"({"description":"short"})"));  // the PluralKit description wins
    EXPECT_EQ(props("m1")["pending_writeback"], false);
}

// Both sides moved away from each other: the device says "Ana" and marks it, PluralKit says
// "Anna". The local value stays in place and PluralKit's is parked under pkFieldConflicts.
TEST_F(PkReconcileTest, AValueChangedOnBothSidesBecomesAConflictNotAnOverwrite) {
    server.addMember(J(std::string(R"({"id":"aaaaa","uuid":")") + kAnaUuid +
                       R"(","name":"Anna"})"));
    writeback = false;
    store->upsertNode(node("m1", NodeType::Member,
                           std::string(R"({"name":"Ana","pkId":"aaaaa","pkUuid":")") + kAnaUuid +
                               R"(","localEdits":"name","pending_writeback":true})"));
    EXPECT_TRUE(memberSync());
    const Json ana = props("m1");
    EXPECT_EQ(ana["name"], "Ana");
    EXPECT_EQ(ana["pkFieldConflicts"]["name"], "Anna");
    EXPECT_EQ(ana["pending_writeback"], true);  // write-back off: nothing sent, mark kept
    EXPECT_TRUE(patchBodies().empty());
}

// PluralKit's answer to a pull that crossed our own write still holds the old value: it is not
// merged while the write is fresh, and is once the write has had time to reach PluralKit.
TEST_F(PkReconcileTest, APullCrossingOurOwnWriteLeavesTheWrittenMemberAndProfile) {
    server.addMember(
        J(std::string(R"({"id":"aaaaa","uuid":")") + kAnaUuid + R"(","name":"Anna"})"));
    writeback = false;
    store->upsertNode(
        node("m1", NodeType::Member,
             std::string(R"({"name":"Ana","pkId":"aaaaa","pkUuid":")") + kAnaUuid + R"("})"));
    // Notes a write of "Ana" that the fake server was not given, so its list still says "Anna", as
    // an answer read before the write arrived would.
    echoes->noteWriteWithFields(systems::PkWriteKind::Member, std::string(kAnaUuid),
                                J(R"({"name":"Ana"})"));
    EXPECT_TRUE(memberSync());
    EXPECT_EQ(props("m1")["name"], "Ana");
    EXPECT_FALSE(props("m1").contains("pkFieldConflicts"));

    // The profile likewise.
    store->upsertNode(node("sys", NodeType::System, R"({"username":"The Meadow","desc":"ours"})"));
    // The profile has no record id to note, hence nullopt; the guard itself already belongs to one
    // system.
    echoes->noteWriteWithFields(systems::PkWriteKind::System, std::nullopt,
                                J(R"({"description":"ours"})"));
    EXPECT_TRUE(systemSync());
    EXPECT_FALSE(props("sys").contains("pkFieldConflicts"));

    // One step has to clear three limits: the guard's window and the throttles of 60 s and 120 s.
    // If the window were shorter than a throttle, the runs below would answer false.
    clock.advance(systems::PkEchoGuard::kWindowMs + 1);
    EXPECT_TRUE(memberSync());
    // The node carries no localEdits here, and a differing local name is still parked as a
    // conflict instead of being overwritten.
    EXPECT_EQ(props("m1")["pkFieldConflicts"]["name"], "Anna");
    EXPECT_TRUE(systemSync());
    EXPECT_EQ(props("sys")["pkFieldConflicts"]["desc"], "from PluralKit");
}

// Both nodes are marked pending with write-back on, so what holds them back is the link: one is
// tied to PluralKit for fronting alone, the other has no PluralKit id at all.
TEST_F(PkReconcileTest, FrontOnlyLinksAndUnlinkedMembersAreNeverSent) {
    store->upsertNode(node("front", NodeType::Member,
                           R"({"name":"F","pkId":"fffff","frontOnlyLink":true,)"
                           R"("localEdits":"name","pending_writeback":true})"));
    store->upsertNode(node("loose", NodeType::Member,
                           R"({"name":"L","localEdits":"name","pending_writeback":true})"));
    EXPECT_TRUE(memberSync());
    EXPECT_TRUE(patchBodies().empty());
}

// The canonical node is the one whose id is "member_pk_" plus the UUID. The copy is inserted
// first, so picking the first match would fill in the wrong node.
TEST_F(PkReconcileTest, TwoLocalMembersSharingAUuidUpdateOnlyTheCanonicalOne) {
    server.addMember(J(std::string(R"({"id":"aaaaa","uuid":")") + kAnaUuid +
                       R"(","name":"Ana","pronouns":"she/her"})"));
    const std::string canonical = std::string("member_pk_") + kAnaUuid;
    for (const std::string& id : {std::string("a_copy"), canonical}) {
        store->upsertNode(node(id, NodeType::Member,
                               std::string(R"({"name":"Ana","pkUuid":")") + kAnaUuid + "\"}"));
    }
    EXPECT_TRUE(memberSync());
    EXPECT_EQ(props(canonical)["pronouns"], "she/her");
    EXPECT_FALSE(props("a_copy").contains("pronouns"));
}

// The name and pronouns differ from PluralKit's, yet the exact comparison allows nothing but the
// added pkUuid.
TEST_F(PkReconcileTest, WithDetailsOffOnlyTheMissingUuidIsFilledIn) {
    syncDetails = false;
    server.addMember(J(std::string(R"({"id":"aaaaa","uuid":")") + kAnaUuid +
                       R"(","name":"Anna","pronouns":"she/her"})"));
    store->upsertNode(node("m1", NodeType::Member, R"({"name":"Ana","pkId":"aaaaa"})"));
    EXPECT_TRUE(memberSync());
    EXPECT_EQ(userFields("m1"), J(std::string(R"({"name":"Ana","pkId":"aaaaa","pkUuid":")") +
                             kAnaUuid + "\"}"));
}

// No edit is pending, so the list is the first request and takes the 500. The clock does not move
// between the runs, so the second can succeed just because the first left no time behind.
TEST_F(PkReconcileTest, AFailedListIsHandedToThePolicyAndLeavesTheThrottleOpen) {
    server.queueAnswer(500, R"({"message":"down","code":0})");
    EXPECT_FALSE(memberSync());
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(memberSync());  // retried at once: the failed run wrote no time
}

TEST_F(PkReconcileTest, SkippedRunsTouchNothing) {
    struct Case {
        const char* what;
        std::function<void(PkReconcileTest&)> arrange;
    };
    const std::vector<Case> cases = {
        {"history stepped back", [](PkReconcileTest& t) { t.steppedBack = true; }},
        {"system paused", [](PkReconcileTest& t) { t.paused = true; }},
        {"store not loaded", [](PkReconcileTest& t) { t.loaded = false; }},
        {"no token", [](PkReconcileTest& t) { t.tokens.clear(); }},
    };
    for (const Case& c : cases) {
        // Each arrangement changes the shared fixture, so every case starts by restoring it;
        // otherwise a later case could be skipped for an earlier one's reason.
        steppedBack = paused = false;
        loaded = true;
        tokens = {{address.key(), kToken}};
        c.arrange(*this);
        EXPECT_FALSE(memberSync()) << c.what;
        EXPECT_FALSE(systemSync()) << c.what;
    }
    // A throttled run would answer false as well; the empty request log is what shows that no case
    // got as far as the network.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PkReconcileTest, ASystemWithoutANodeGetsOneLinkedToEveryMember) {
    // The new store has no system node, unlike the one from SetUp. It can be swapped here because
    // storeFor looks the pointer up on each call.
    store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(node("m1", NodeType::Member, R"({"name":"Ana"})"));
    // Points the same token at another PluralKit system, so the profile read returns "sysab".
    server.setToken(kToken, "sysab");
    server.addSystem(J(R"({"id":"sysab","uuid":"0f3c2b8e-2222-4a2b-9c3d-aabbccddeeff",)"
                       R"("name":"The Meadow","color":"00ff00"})"));
    EXPECT_TRUE(systemSync());
    const Json system = props("system");
    EXPECT_EQ(system["pkSystemId"], "sysab");
    EXPECT_EQ(system["username"], "The Meadow");
    // PluralKit sends colours without the leading "#", and the node stores them with it.
    EXPECT_EQ(system["color"], "#00ff00");
    EXPECT_EQ(system["localAvatarPath"], "");
    // Edge ids are built from the system node's id and the member's, here "system" and "m1".
    EXPECT_TRUE(store->findEdge("edge_hm_system_m1") != nullptr);
    EXPECT_FALSE(systemSync());  // within two minutes
    EXPECT_EQ(requestsTo("GET", "/systems/@me"), 1);
}

TEST_F(PkReconcileTest, ALocalSystemDescriptionStaysAndPluralKitsIsParked) {
    store->upsertNode(node("sys", NodeType::System,
                           R"({"username":"The Meadow","desc":"ours","localEdits":"desc"})"));
    EXPECT_TRUE(systemSync());
    EXPECT_EQ(props("sys")["desc"], "ours");
    EXPECT_EQ(props("sys")["pkFieldConflicts"]["desc"], "from PluralKit");

    syncDetails = false;
    // Replaces the node's fields, so the description and username from the first half are gone.
    // With details off, a sync that copied anything back would break the exact comparison below.
    store->upsertNode(node("sys", NodeType::System, R"({"username":"Meadow"})"));
    clock.advance(kSystemSyncThrottleMs);
    EXPECT_TRUE(systemSync());
    EXPECT_EQ(userFields("sys"), J(R"({"username":"Meadow"})"));
}

// One pass runs three syncs in turn, and the first one throws. The two GET counts show that the
// others ran, each once.
TEST_F(PkReconcileTest, AFrontSyncFailureStillLetsMembersAndTheSystemSync) {
    frontFails = true;
    server.addMember(J(std::string(R"({"id":"aaaaa","uuid":")") + kAnaUuid +
                       R"(","name":"Ana"})"));
    // A second system with a token whose store is not loaded is skipped.
    tokens[systems::testing::address(5).key()] = "other";
    runTask(reconciler().reconcileAllSystemsOnce());
    EXPECT_EQ(frontPasses, 1);
    EXPECT_EQ(requestsTo("GET", "/systems/@me/members"), 1);
    EXPECT_EQ(requestsTo("GET", "/systems/@me"), 1);
    EXPECT_EQ(store->nodesOfType(NodeType::Member).size(), 1u);
}

// The stored switch and the sync it starts are checked apart: the provider reads the preferences,
// while this reconciler's own write-back flag comes from the fixture.
TEST_F(PkReconcileTest, SwitchingWriteBackOnSyncsAtOnceWhateverTheThrottleSays) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    auto registry = std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
    systems::SystemRegistryEntry entry;
    entry.address = address;
    registry->load(address, store, entry);
    registry->setActive(address);
    // The same reconciler is called directly and through the container, so the throttle set by the
    // direct run is the one the switch has to get past.
    auto shared = std::make_shared<PkReconciler>(environment());
    state::Container container(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(&clock),
        systems::systemRegistryProvider.overrideWithValue(registry),
        pkReconcilerProvider.overrideWithValue(shared)});
    EXPECT_FALSE(runTask(container.future(activePkWritebackEnabledProvider)));

    EXPECT_TRUE(runTask(shared->memberSync(address)));
    EXPECT_FALSE(runTask(shared->memberSync(address)));  // within the minute
    runTask(setPkWritebackEnabledAndSync(container, address, true));
    QElapsedTimer waited;
    waited.start();
    // The sync is started without being waited for, so events are processed until its list request
    // arrives. The five-second limit uses real time, because the fake clock stands still here.
    while (requestsTo("GET", "/systems/@me/members") < 2 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(requestsTo("GET", "/systems/@me/members"), 2);
    EXPECT_TRUE(runTask(container.future(activePkWritebackEnabledProvider)));

    // Switching it off runs nothing.
    clock.advance(kMemberSyncThrottleMs);
    runTask(setPkWritebackEnabledAndSync(container, address, false));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(requestsTo("GET", "/systems/@me/members"), 2);
    prefs.flush();
}

}  // namespace
}  // namespace tambrel::pluralkit
