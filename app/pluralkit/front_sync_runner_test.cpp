/*
 * Runs the front-sync pass, its failure handling, the answers to a pending conflict or overwrite,
 * and the pushes after a local switch against a fake PluralKit server, with preferences, keyring
 * and clock held in memory. The base fixture builds one system and its container; the derived
 * fixtures add a conflict, an edited PluralKit switch or background sync. A typical test writes a
 * device switch into the graph store, sets the two remembered times, gives the server a switch or
 * a queued answer, runs a pass and then reads the store, the preferences and the server's request
 * list. The registry holds the same store object as the fixture, so a test sees what a pass wrote
 * without loading anything. Time moves only when a test moves the fake clock.
 */
#include "pluralkit/front_sync_runner.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <functional>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_pluralkit_server.h"
#include "fronts/front_derivation.h"
#include "fronts/pending_front_conflict.h"
#include "graph/graph_errors.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "online/integration_secrets.h"
#include "online/integration_token_store.h"
#include "pluralkit/front_sync_answers.h"
#include "pluralkit/front_sync_plan.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_front_pushes.h"
#include "pluralkit/pk_front_sync_now.h"
#include "pluralkit/pk_tokens.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::testing::J;
using tambrel::testing::runTask;

// The parse result is dereferenced without a check, so pass only text that parsePkTime can read.
int64_t at(const char* iso) { return pkTimeMillis(*parsePkTime(iso)); }
// The text form in which the device-wide last switch time is kept in the preferences.
std::string iso(int64_t ms) { return pkTimeText(pkTimeFromMillis(ms)); }

// The server and the token store must be given the same token, otherwise the fixture's client is
// not the system the server knows.
constexpr const char* kToken = "tok-1";

// System 1 (active) with members A and B linked to PluralKit, a token and write-back on, and
// the fake PluralKit for its client.
class FrontSyncRunnerTest : public ::testing::Test {
protected:
    // The initializers run in the order the members are declared, so the clock already exists when
    // the registry is built with it.
    FrontSyncRunnerTest()
        : keystore(std::make_shared<systems::testing::FakeKeystore>()),
          registry(
              std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock)) {
        // The switches in these tests lie between 09:00 and 11:30 of this day, so with the clock
        // at noon they are in the past; a test that needs PluralKit ahead of the device sets the
        // clock back itself.
        clock.setNowMs(at("2026-03-07T12:00:00Z"));
        prefs.open();
        server.setToken(kToken, "abcde");
        server.addSystem(J(R"({"id":"abcde","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff"})"));
        // Copied into a string of its own and captured by value, because the client maker is
        // called long after this constructor has returned.
        const std::string base = server.baseUrl();
        // The container gets plain pointers to the clock and the preference store. Both are
        // declared above it, so it is destroyed before them; keep that order when adding members.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            systems::systemRegistryProvider.overrideWithValue(registry),
            graph::willowKeystoreOverride(keystore),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            pkConnectionLookupOverride(),
            pkClientMakerProvider.overrideWithValue(PkClientMaker([base](const std::string& t) {
                // The last argument is the client's wait. It returns at once, so a wait the client
                // asks for costs the test no real time.
                return std::make_unique<PkApiClient>(
                    t, std::make_unique<PlatformHttpClient>(), base,
                    [](int64_t) -> QCoro::Task<void> { co_return; });
            }))});
        systems::SystemRegistryEntry entry;
        entry.address = address;
        registry->load(address, store, entry);
        registry->setActive(address);
        keystore->withKeys.insert(address);
        secrets = online::installIntegrationSecrets(*container, keyring);
        // The tokens are stored as one JSON text that maps address keys to tokens. Writing it
        // replaces the whole map, which is how later tests take the token away with an empty
        // object.
        runTask(secrets->tokens.write(kPkTokensByAddressKey, Json{{address.key(), kToken}}.dump()));
        runTask(setPkWritebackEnabled(*container, address.key(), true));
        // Each member exists on both sides: the server knows "aaaaa", and the store has node
        // "m_aaaaa" whose pkId is "aaaaa". Sent switches are therefore checked with the short ids
        // and local fronts with the "m_" ids. The ids use only the letters a and b because they
        // also end the uuid: 7 zeros plus 5 letters make its last group of 12 hex digits.
        for (const char* id : {"aaaaa", "bbbbb"}) {
            server.addMember(Json{{"id", id},
                                  {"uuid", std::string("00000000-0000-4000-8000-0000000") + id},
                                  {"name", std::string("PK ") + id}});
            store->upsertNode(graph::GraphNode(std::string("m_") + id, graph::NodeType::Member,
                                               Json{{"name", id}, {"pkId", id}}));
        }
    }
    // A destructor's body runs before the members are destroyed, so the container and everything
    // it refers to still exist during the flush.
    ~FrontSyncRunnerTest() override { prefs.flush(); }

    // The device switches to these members at `ms`, as the front service writes it.
    void localSwitch(const std::string& atomId, std::vector<std::string> memberIds, int64_t ms) {
        graph::SwitchAtom a;
        a.id = atomId;
        a.kind = graph::AtomKind::TambrelSwitch;
        a.provenance = graph::AtomProvenance::TambrelPhone;
        a.sourceId = atomId;
        // The start time doubles as the revision, so a later switch also has the higher revision.
        a.sourceRev = ms;
        a.payload = Json{{"memberIds", memberIds}, {"startTime", ms}, {"isLive", true}};
        // Ends the switches that are still live before the new one is stored. After the upsert
        // below, the loop would find the new switch live as well and end it at its own start.
        for (const graph::GraphNode& n : store->nodesOfType(graph::NodeType::TambrelSwitchAtom)) {
            Json props = n.properties.copy();
            if (props["payload"].value("isLive", false)) {
                props["payload"]["isLive"] = false;
                props["payload"]["endTime"] = ms;
                store->upsertNode(n.withData(std::move(props)));
            }
        }
        store->upsertNode(a.toNode());
        // A pass takes the device's front from the front events, not from the switch atoms, so the
        // events must be derived again before the new switch counts as the front.
        runTask(fronts::rederiveFrontState(store, fronts::DerivationContext{clock.nowMs(), "dev"}));
    }
    // Sets a remembered time as an earlier pass would have left it. A side counts as changed when
    // its current time is later than the one noted here.
    void note(const char* field, int64_t ms) {
        runTask(writeFrontSyncBookkeeping(*prefs, address.key(), field, ms));
    }
    bool pass() { return runTask(runFrontSyncPass(*container, address)); }
    // Gives the exception of a pass that threw, and null for a pass that returned, whether with
    // true or with false. A true value therefore means that the failure reached the caller.
    std::exception_ptr failingPass() {
        try {
            pass();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    // Joins the members of the live events in store order without removing duplicates, so a member
    // fronting in two live events would show up twice and fail the comparison.
    std::vector<std::string> liveFronters() {
        std::vector<std::string> out;
        for (const auto& n : store->nodesOfType(graph::NodeType::FrontEvent)) {
            const auto e = graph::frontEventFromNode(n);
            if (e.isLive) out.insert(out.end(), e.memberIds.begin(), e.memberIds.end());
        }
        return out;
    }
    // Counts the POST requests the server received, not the switches it holds, so a push that was
    // sent but refused is counted too.
    int posts() {
        int n = 0;
        for (const auto& r : server.requests()) n += r.method == "POST";
        return n;
    }
    // The same object the passes use: clearing it here changes what the next pass finds.
    PkSyncFailureState& failures() { return *container->read(pkSyncFailureStateProvider); }

    tambrel::testing::FakeClock clock;
    MemorySecureStorage keyring;
    tambrel::testing::MemoryPreferences prefs;
    systems::testing::RecordingFiles files;
    std::shared_ptr<systems::testing::FakeKeystore> keystore;
    std::shared_ptr<systems::SystemRegistry> registry;
    // Shared with the registry entry made in the constructor, which is why a node written here is
    // part of the active system at once.
    std::shared_ptr<graph::InMemoryGraphStore> store =
        std::make_shared<graph::InMemoryGraphStore>();
    graph::WillowAddress address = systems::testing::address(1);
    testing::FakePluralKitServer server;
    std::unique_ptr<state::Container> container;
    std::shared_ptr<online::IntegrationSecrets> secrets;
};

TEST_F(FrontSyncRunnerTest, APassWhoseContainerWentAwayStopsAtItsNextStep) {
    // Gives the pass a front it would otherwise post, so that the missing POST below comes from
    // the stop and not from a lack of work.
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T11:00:00Z"));
    // Taken after the local switch, so that only saves made by the pass itself can change the
    // count.
    const size_t savesBefore = files.saves.size();
    // Gone as soon as PluralKit has been asked anything: the answer finds nothing to write to.
    const auto alive = [this] { return server.requests().empty(); };
    EXPECT_FALSE(runTask(runFrontSyncPass(*container, address, alive)));
    EXPECT_FALSE(server.requests().empty());
    EXPECT_EQ(posts(), 0);
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), std::nullopt);
    EXPECT_EQ(files.saves.size(), savesBefore);
}

// Device at 11:00, nothing on PluralKit and nothing noted: the pass posts. Both remembered times
// then become 11:00, so the second pass finds neither side changed and sends nothing.
TEST_F(FrontSyncRunnerTest, ALocalSwitchIsPostedOnceAndThenUpToDate) {
    const int64_t t = at("2026-03-07T11:00:00Z");
    localSwitch("tb_1", {"m_aaaaa"}, t);

    EXPECT_TRUE(pass());
    ASSERT_EQ(server.switches().size(), 1u);
    EXPECT_EQ(server.switches()[0]["members"], J(R"(["aaaaa"])"));
    // Checks only that the sent time can be read; the bookkeeping below shows that it was 11:00.
    EXPECT_EQ(parsePkTime(server.switches()[0]["timestamp"].get<std::string>()).has_value(), true);
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), t);
    EXPECT_EQ(readLastReconciledLocalFrontAt(*prefs, address.key()), t);
    // The device-wide value is written as well because the fixture made this system the active
    // one.
    EXPECT_EQ(prefs->getString(kPkLastKnownSwitchAtKey), iso(t));
    const Json own = graph::valueOrNull(store->nodeById("tb_1")->properties.json(), "payload");
    // The id PluralKit gave the new switch is kept on the device's own atom. That link marks the
    // atom as posted, so the switch plan does not send it again.
    EXPECT_EQ(own["pairedPkSwitchId"], server.switches()[0]["id"]);
    EXPECT_FALSE(files.saves.empty());

    EXPECT_TRUE(pass());
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(liveFronters(), std::vector<std::string>{"m_aaaaa"});
}

// The switch this device posted is what PluralKit answers as its current switch on the next
// passes: it is ours, so it makes no second switch; one made on PluralKit after it is taken.
TEST_F(FrontSyncRunnerTest, OurPostedSwitchReadBackIsNoNewSwitchAndALaterOneIsTaken) {
    const int64_t t = at("2026-03-07T11:00:00Z");
    localSwitch("tb_1", {"m_aaaaa"}, t);
    ASSERT_TRUE(pass());
    ASSERT_EQ(server.switches().size(), 1u);
    // A read-back taken for a new switch would add a front event, so the number of events is
    // compared as well as the live members, which would look the same.
    const size_t events = store->nodesOfType(graph::NodeType::FrontEvent).size();

    for (int i = 0; i < 2; ++i) {
        clock.advance(5000);
        EXPECT_TRUE(pass());
    }
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(store->nodesOfType(graph::NodeType::FrontEvent).size(), events);
    EXPECT_EQ(liveFronters(), std::vector<std::string>{"m_aaaaa"});
    EXPECT_FALSE(container->read(fronts::pendingFrontConflictProvider).has_value());

    // 11:10 is later than the noted 11:00, while the device's front still starts at the reconciled
    // 11:00. Only PluralKit has changed, so its switch is adopted without a question.
    server.addSwitch(J(R"({"id":"0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11",)"
                       R"("timestamp":"2026-03-07T11:10:00Z","members":["bbbbb"]})"));
    clock.advance(5000);
    EXPECT_TRUE(pass());
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(liveFronters(), std::vector<std::string>{"m_bbbbb"});
    const size_t afterTheirs = store->nodesOfType(graph::NodeType::FrontEvent).size();
    EXPECT_GT(afterTheirs, events);
    // One more pass after the adoption: the adopted switch must count as known by now and add no
    // second event.
    clock.advance(5000);
    EXPECT_TRUE(pass());
    EXPECT_EQ(store->nodesOfType(graph::NodeType::FrontEvent).size(), afterTheirs);
    EXPECT_EQ(posts(), 1);
}

// The device's front starts at 10:00, as last reconciled, and PluralKit's switch of 10:06 is later
// than the noted 10:00. With only that side changed, the pass adopts it.
TEST_F(FrontSyncRunnerTest, PluralKitsNewerSwitchIsAdopted) {
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T10:00:00Z"));
    note(kLastKnownPkSwitchAtField, at("2026-03-07T10:00:00Z"));
    note(kLastReconciledLocalFrontAtField, at("2026-03-07T10:00:00Z"));
    server.addSwitch(J(R"({"id":"0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11",)"
                       R"("timestamp":"2026-03-07T10:06:00Z","members":["bbbbb"]})"));

    EXPECT_TRUE(pass());
    EXPECT_EQ(posts(), 0);
    EXPECT_EQ(liveFronters(), std::vector<std::string>{"m_bbbbb"});
    // An adopted switch is stored under "pk_atom_" followed by its PluralKit id, so the same
    // switch lands on the same node each time.
    const auto atom =
        graph::readAtomNode(*store->nodeById("pk_atom_0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11"));
    EXPECT_EQ(atom.provenance, graph::AtomProvenance::PkApi);
    EXPECT_FALSE(atom.mineLocally.has_value());
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), at("2026-03-07T10:06:00Z"));
    // The device's time moves along to 10:06, because the front now starts there. If it stayed at
    // 10:00, the adopted front would look like a change made on the device in the next pass.
    EXPECT_EQ(readLastReconciledLocalFrontAt(*prefs, address.key()), at("2026-03-07T10:06:00Z"));
}

// Both sides are later than their noted 10:00, the device with 10:05 and PluralKit with 10:06. The
// pass asks the user instead of choosing, and returns false because nothing was reconciled.
TEST_F(FrontSyncRunnerTest, BothSidesChangedLeavesAConflictAndChangesNothing) {
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T10:05:00Z"));
    note(kLastKnownPkSwitchAtField, at("2026-03-07T10:00:00Z"));
    note(kLastReconciledLocalFrontAtField, at("2026-03-07T10:00:00Z"));
    server.addSwitch(J(R"({"id":"0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11",)"
                       R"("timestamp":"2026-03-07T10:06:00Z","members":["bbbbb"]})"));

    EXPECT_FALSE(pass());
    const auto conflict = container->read(fronts::pendingFrontConflictProvider);
    ASSERT_TRUE(conflict.has_value());
    EXPECT_EQ(conflict->localPkIds, std::vector<std::string>{"aaaaa"});
    EXPECT_EQ(conflict->pkFronterIds, std::vector<std::string>{"bbbbb"});
    EXPECT_EQ(conflict->pkSwitchTimeMs, at("2026-03-07T10:06:00Z"));
    EXPECT_EQ(liveFronters(), std::vector<std::string>{"m_aaaaa"});
    // The noted time must stay at 10:00 while the question is open. Moved to 10:06, it would make
    // the unanswered PluralKit switch look already dealt with.
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), at("2026-03-07T10:00:00Z"));
    EXPECT_EQ(posts(), 0);
}

// Only PluralKit changed, 10:00 against the noted 09:00, but adopting is turned off. The pass
// records 10:00 as known and leaves the device's front and its reconciled time at 09:00.
TEST_F(FrontSyncRunnerTest, WithoutSetFrontPluralKitsSwitchIsOnlyNoted) {
    runTask(prefs->setString("pk_import_options", R"({"setFront":false})"));
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T09:00:00Z"));
    note(kLastKnownPkSwitchAtField, at("2026-03-07T09:00:00Z"));
    note(kLastReconciledLocalFrontAtField, at("2026-03-07T09:00:00Z"));
    server.addSwitch(J(R"({"id":"0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11",)"
                       R"("timestamp":"2026-03-07T10:00:00Z","members":["bbbbb"]})"));
    EXPECT_TRUE(pass());
    EXPECT_EQ(liveFronters(), std::vector<std::string>{"m_aaaaa"});
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), at("2026-03-07T10:00:00Z"));
    EXPECT_EQ(readLastReconciledLocalFrontAt(*prefs, address.key()), at("2026-03-07T09:00:00Z"));
}

// Both sides changed, 09:59 and 10:00 against 09:00, but with adopting off there is nothing to
// ask. Sent with its own time of 09:59, the device's front would lie behind PluralKit's current
// switch, so it goes out one second after that switch, at 10:00:01.
TEST_F(FrontSyncRunnerTest, WithoutSetFrontAConflictPushesJustAfterPluralKitsSwitch) {
    runTask(prefs->setString("pk_import_options", R"({"setFront":false})"));
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T09:59:00Z"));
    note(kLastKnownPkSwitchAtField, at("2026-03-07T09:00:00Z"));
    note(kLastReconciledLocalFrontAtField, at("2026-03-07T09:00:00Z"));
    server.addSwitch(J(R"({"id":"0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11",)"
                       R"("timestamp":"2026-03-07T10:00:00Z","members":["bbbbb"]})"));
    EXPECT_TRUE(pass());
    // The server lists the newest switch first, so the pushed one is at index 0 ahead of the one
    // added above.
    EXPECT_EQ(server.switches()[0]["timestamp"], "2026-03-07T10:00:01.000Z");
    EXPECT_EQ(server.switches()[0]["members"], J(R"(["aaaaa"])"));
}

// The pass still reaches an outcome and returns true. Neither time is noted, so the 11:00 switch
// keeps counting as unsent and can go out once write-back is on.
TEST_F(FrontSyncRunnerTest, WriteBackOffSendsNothingAndNotesNothing) {
    runTask(setPkWritebackEnabled(*container, address.key(), false));
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T11:00:00Z"));
    EXPECT_TRUE(pass());
    EXPECT_EQ(posts(), 0);
    EXPECT_FALSE(readLastKnownPkSwitchAt(*prefs, address.key()));
    EXPECT_FALSE(readLastReconciledLocalFrontAt(*prefs, address.key()));
}

TEST_F(FrontSyncRunnerTest, AnUnreadableAnswerChangesNothing) {
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T10:00:00Z"));
    note(kLastKnownPkSwitchAtField, at("2026-03-07T10:00:00Z"));
    const uint64_t version = store->version();
    // One answer without a time, one with a time that cannot be read and one with an impossible
    // member id. Each must fail before anything is written.
    for (const char* body : {R"({"id":"x","members":["bbbbb"]})",
                             R"({"id":"x","timestamp":"soon","members":["bbbbb"]})",
                             R"({"id":"x","timestamp":"2026-03-07T10:06:00Z","members":["??"]})"}) {
        server.queueAnswer(200, body);
        EXPECT_TRUE(failingPass()) << body;
        EXPECT_EQ(store->version(), version) << body;
        EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), at("2026-03-07T10:00:00Z"));
        // An answer that cannot be read starts no pause, unlike a refusal, so the next pass asks
        // again straight away.
        EXPECT_FALSE(failures().pausedUntil(address.key())) << body;
    }
    EXPECT_EQ(posts(), 0);
}

// A missing token is not a failure: the pass returns false without throwing, and no request leaves
// the device.
TEST_F(FrontSyncRunnerTest, DoesNotRunWithoutAToken) {
    runTask(secrets->tokens.write(kPkTokensByAddressKey, Json::object().dump()));
    EXPECT_FALSE(pass());
    EXPECT_TRUE(server.requests().empty());
}

// One kind of answer, repeated as often as there are entries in the list of pauses. For the
// notice, none means that the user is told nothing, false that sync is paused with the token kept,
// and true that the token was removed.
struct FailureCase {
    const char* name;
    int status;
    const char* body;
    std::vector<int64_t> pauses;  // the pause after each failing pass (0: none)
    std::optional<bool> notice;   // the notice after the last
    bool tokenKept;
};

TEST_F(FrontSyncRunnerTest, FailuresBackOffPauseOrDisconnectByKind) {
    // With 404 the waits climb through 1, 5, 15 and 60 minutes, and the fifth failure reuses the
    // last. The two 403 cases share the first two waits, but the third refusal in a row ends the
    // series: without a code it pauses for an hour rather than 15 minutes, and with code 30001 it
    // removes the token and leaves no pause. A 500 never pauses.
    const std::vector<FailureCase> cases = {
        {"not found, over and over",
         404,
         R"({"message":"Switch not found.","code":20004})",
         {60'000, 300'000, 900'000, 3'600'000, 3'600'000},
         std::nullopt,
         true},
        {"a refused request",
         400,
         R"({"message":"Bad","code":40001})",
         {60'000, 300'000},
         std::nullopt,
         true},
        {"refused without a code",
         403,
         R"({"message":"Unauthorized"})",
         {60'000, 300'000, 3'600'000},
         false,
         true},
        {"not our system",
         403,
         R"({"message":"Not own system","code":30001})",
         {60'000, 300'000, 0},
         true,
         false},
        {"an outage", 500, R"({"message":"oops"})", {0, 0}, std::nullopt, true},
    };
    for (const FailureCase& k : cases) {
        // Each case starts from no pause, no count, no notice and a stored token, since an earlier
        // case may have removed it. The clock runs on from case to case, so pauses are measured
        // from the current time.
        failures().clear(address.key());
        container->notifier(pkAutoDisconnectNoticeProvider).clear();
        runTask(secrets->tokens.write(kPkTokensByAddressKey, Json{{address.key(), kToken}}.dump()));
        for (size_t i = 0; i < k.pauses.size(); ++i) {
            server.queueAnswer(k.status, k.body);
            EXPECT_TRUE(failingPass()) << k.name << " #" << i;
            const auto until = failures().pausedUntil(address.key());
            if (k.pauses[i] == 0) {
                EXPECT_FALSE(until) << k.name << " #" << i;
            } else {
                ASSERT_TRUE(until) << k.name << " #" << i;
                EXPECT_EQ(*until - clock.nowMs(), k.pauses[i]) << k.name << " #" << i;
                // A pass during the pause fails at once without asking PluralKit.
                const size_t asked = server.requests().size();
                // Goes to the last millisecond of the pause: for 60,000 ms the pass at 59,999 must
                // still be refused. This refused pass must not count as a failure itself, or the
                // next wait in the list would be skipped.
                clock.advance(k.pauses[i] - 1);
                const auto paused = failingPass();
                EXPECT_TRUE(paused);
                try {
                    std::rethrow_exception(paused);
                } catch (const PkSyncPausedException&) {
                } catch (...) {
                    ADD_FAILURE() << k.name << ": not a pause";
                }
                EXPECT_EQ(server.requests().size(), asked);
                // The pause is over exactly at its end time, so after this last millisecond the
                // next round reaches the server again and takes its queued answer.
                clock.advance(1);
            }
        }
        const auto notice = container->read(pkAutoDisconnectNoticeProvider);
        EXPECT_EQ(notice ? std::optional(notice->autoDisconnected) : std::nullopt, k.notice)
            << k.name;
        const PkTokenMap tokens = runTask(readPkTokensByAddress(secrets->tokens));
        EXPECT_EQ(tokens.count(address.key()) == 1, k.tokenKept) << k.name;
        if (!k.tokenKept) {
            // The fixture stores one token only, so removing it leaves no connection for
            // background sync to serve.
            EXPECT_FALSE(container->read(pkBackgroundSyncEnabledProvider)) << k.name;
        }
    }
}

// The first 404 pauses for 60,000 ms, and the clock moves by exactly that. The good pass then
// resets the count, so the next 404 waits 60,000 ms again and not the 300,000 ms of a second
// failure in a row.
TEST_F(FrontSyncRunnerTest, APassThatReachesItsDecisionResetsTheBackOff) {
    server.queueAnswer(404, R"({"message":"Switch not found.","code":20004})");
    failingPass();
    clock.advance(60'000);
    EXPECT_TRUE(pass());
    EXPECT_EQ(failures().backoffCount(address.key()), 0);
    server.queueAnswer(404, R"({"message":"Switch not found.","code":20004})");
    failingPass();
    EXPECT_EQ(*failures().pausedUntil(address.key()) - clock.nowMs(), 60'000);
}

// The live front's start and fingerprint, and whether the plan may have work, are kept for the
// store's version: a write reads them again; a damaged live event fails the fingerprint (each
// time it is asked) but not the start.
TEST(LiveFrontReads, FollowEveryWriteAndKeepFailing) {
    graph::InMemoryGraphStore store;
    store.upsertNode(graph::testing::node(
        "fe_a", graph::NodeType::FrontEvent,
        R"({"memberIds":["m_b","m_a"],"startTime":1000,"endTime":null,"isLive":true})"));
    store.upsertNode(graph::testing::node(
        "fe_old", graph::NodeType::FrontEvent,
        R"({"memberIds":["m_c"],"startTime":10,"endTime":500,"isLive":false})"));
    // The ids come out sorted although the event lists m_b first, and m_c is missing because its
    // event has ended.
    EXPECT_EQ(localFrontFingerprint(store), "1000|m_a,m_b");
    EXPECT_EQ(latestLiveFrontStart(store), 1000);
    EXPECT_FALSE(frontSyncPlanMayHaveWork(store));

    store.upsertNode(graph::testing::node(
        "fe_b", graph::NodeType::FrontEvent,
        R"({"memberIds":["m_c"],"startTime":2000,"endTime":null,"isLive":true})"));
    // With two live events, the time is the later start, 2000, and the ids are those of both
    // events together.
    EXPECT_EQ(localFrontFingerprint(store), "2000|m_a,m_b,m_c");
    EXPECT_EQ(latestLiveFrontStart(store), 2000);
    // An own switch nobody paired or posted yet is work for the plan.
    store.upsertNode(graph::testing::node(
        "tb_atom_x", graph::NodeType::TambrelSwitchAtom,
        R"({"kind":"tambrelSwitch","sourceId":"x","sourceRev":5,"payload":{"memberIds":["m_c"]}})"));
    EXPECT_TRUE(frontSyncPlanMayHaveWork(store));

    store.upsertNode(
        graph::testing::node("fe_bad", graph::NodeType::FrontEvent,
                             R"({"memberIds":["m_d"],"startTime":"soon","isLive":true})"));
    EXPECT_THROW((void)localFrontFingerprint(store), graph::GraphTypeError);
    // Asked a second time without a write in between: the failure must not have left an answer
    // behind that is now returned.
    EXPECT_THROW((void)localFrontFingerprint(store), graph::GraphTypeError);
    EXPECT_EQ(latestLiveFrontStart(store), 2000);
    // Removing the damaged event is a write like any other, so the earlier fingerprint comes back.
    store.deleteNode("fe_bad");
    EXPECT_EQ(localFrontFingerprint(store), "2000|m_a,m_b,m_c");
}

// The kept answers stand over writes of records they do not read (an idle pass after a member
// was edited reads nothing again) and follow every write of one they do: after each write they
// are what a copy of the store, which keeps none, reads afresh.
TEST(LiveFrontReads, KeptAnswersAreThoseReadAfresh) {
    using graph::NodeType;
    using graph::testing::node;
    graph::InMemoryGraphStore store;
    store.upsertNode(node("m_a", NodeType::Member, R"({"name":"Ash"})"));
    store.upsertNode(node("m_odd", NodeType::Member, R"({"name":"Odd","sourceRev":1})"));
    store.upsertNode(
        node("fe_a", NodeType::FrontEvent,
             R"({"memberIds":["m_a"],"startTime":1000,"endTime":null,"isLive":true})"));
    // An own switch already paired, superseding a PluralKit switch pushed at its revision, and a
    // PluralKit switch whose superseding record is not an atom.
    store.upsertNode(
        node("tb_atom_s", NodeType::TambrelSwitchAtom,
             R"({"kind":"tambrelSwitch","sourceId":"s","sourceRev":5,)"
             R"("payload":{"memberIds":["m_a"],"pairedPkTimestamp":"2024-01-01T00:00:00Z"}})"));
    store.upsertNode(node("pk_atom_1", NodeType::PkSwitchAtom,
                          R"({"kind":"pkSwitch","sourceId":"p1","sourceRev":4,)"
                          R"("supersededBy":"tb_atom_s","payload":{"lastPushedSourceRev":5}})"));
    store.upsertNode(node("pk_atom_2", NodeType::PkSwitchAtom,
                          R"({"kind":"pkSwitch","sourceId":"p2","sourceRev":1,)"
                          R"("supersededBy":"m_odd","payload":{"lastPushedSourceRev":1}})"));
    // The steps build on each other and must stay in this order. A superseded PluralKit switch is
    // work when the revision of the record named as superseding it differs from the last pushed
    // one.
    const struct {
        const char* what;
        std::function<void()> write;
        bool work;
    } steps[] = {
        {"a member renamed",
         [&] { store.upsertNode(node("m_a", NodeType::Member, R"({"name":"Ashe"})")); }, false},
        {"a record named as superseding moved on",
         [&] {
             // The revision goes from 1 to 2 while pk_atom_2 was last pushed at 1. A Member node
             // changes the answer here, so the kept answer must follow any record named in
             // supersededBy and not just atoms.
             store.upsertNode(node("m_odd", NodeType::Member, R"({"name":"Odd","sourceRev":2})"));
         },
         true},
        {"that PluralKit switch pushed again",
         [&] {
             // The pushed revision catches up with 2, so nothing is left to send.
             store.upsertNode(
                 node("pk_atom_2", NodeType::PkSwitchAtom,
                      R"({"kind":"pkSwitch","sourceId":"p2","sourceRev":1,)"
                      R"("supersededBy":"m_odd","payload":{"lastPushedSourceRev":2}})"));
         },
         false},
        {"the superseding own switch moved on",
         [&] {
             // Revision 6 against the 5 pushed for pk_atom_1. No later step pushes it, which is
             // why the remaining steps expect work too.
             store.upsertNode(node(
                 "tb_atom_s", NodeType::TambrelSwitchAtom,
                 R"({"kind":"tambrelSwitch","sourceId":"s","sourceRev":6,)"
                 R"("payload":{"memberIds":["m_a"],"pairedPkTimestamp":"2024-01-01T00:00:00Z"}})"));
         },
         true},
        {"the live event ended",
         [&] {
             // Changes what the fingerprint and the start read but nothing the plan reads, so the
             // expected work stays as it was.
             store.upsertNode(
                 node("fe_a", NodeType::FrontEvent,
                      R"({"memberIds":["m_a"],"startTime":1000,"endTime":3000,"isLive":false})"));
         },
         true},
        {"a member renamed again",
         [&] { store.upsertNode(node("m_a", NodeType::Member, R"({"name":"Ash"})")); }, true},
    };
    // Asking before the first write fills the kept answers; without that the first step would have
    // nothing stale to reveal.
    EXPECT_FALSE(frontSyncPlanMayHaveWork(store));
    EXPECT_EQ(localFrontFingerprint(store), "1000|m_a");
    for (const auto& step : steps) {
        step.write();
        // Copied after the write, so that it holds the same records and reads them for the first
        // time.
        const graph::InMemoryGraphStore fresh(store);
        EXPECT_EQ(frontSyncPlanMayHaveWork(store), step.work) << step.what;
        EXPECT_EQ(frontSyncPlanMayHaveWork(fresh), step.work) << step.what;
        EXPECT_EQ(localFrontFingerprint(store), localFrontFingerprint(fresh)) << step.what;
        EXPECT_EQ(latestLiveFrontStart(store), latestLiveFrontStart(fresh)) << step.what;
    }
    // With the only live event ended there is neither a time nor an id, and the text is the word
    // null and the separator.
    EXPECT_EQ(localFrontFingerprint(store), "null|");
}

TEST(FrontSyncBookkeepingTest, UnreadableRecordsReadAsNoneAndAreReplaced) {
    tambrel::testing::MemoryPreferences prefs;
    // The bookkeeping is valid JSON but a list instead of an object, and the import options are an
    // object without "setFront". The first reads as no times, the second as true.
    prefs.open(R"({"pk_front_sync_bookkeeping_by_address":"[1,2]","pk_import_options":"{}"})");
    const std::string key = systems::testing::address(1).key();
    EXPECT_FALSE(readLastKnownPkSwitchAt(*prefs, key));
    EXPECT_TRUE(readSetFrontOption(*prefs));
    runTask(writeFrontSyncBookkeeping(*prefs, key, kLastKnownPkSwitchAtField,
                                      at("2026-03-07T10:00:00Z")));
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, key), at("2026-03-07T10:00:00Z"));
    // The new record holds just the field that was written; the other one still reads as none.
    EXPECT_FALSE(readLastReconciledLocalFrontAt(*prefs, key));
    runTask(prefs->setString("pk_import_options", "not json"));
    EXPECT_TRUE(readSetFrontOption(*prefs));
    prefs.flush();
}

// ---- The answers ----------------------------------------------------------------------------

class FrontSyncAnswerTest : public FrontSyncRunnerTest {
protected:
    // Puts the conflict in place directly, without a pass that finds it, so a test of an answer
    // depends on the answer alone. The member ids are PluralKit's, not the "m_" ids of the store.
    void conflictWith(std::vector<std::string> local, std::vector<std::string> pk, int64_t localMs,
                      int64_t pkMs) {
        fronts::PendingFrontConflict conflict;
        conflict.localPkIds = std::move(local);
        conflict.pkFronterIds = std::move(pk);
        conflict.localFrontStartMs = localMs;
        conflict.pkSwitchTimeMs = pkMs;
        container->notifier(fronts::pendingFrontConflictProvider).set(conflict);
    }
    bool conflictPending() {
        return container->read(fronts::pendingFrontConflictProvider).has_value();
    }
};

// The device's clock, at 09:59:30, is behind PluralKit's switch of 10:00. A push at the device's
// time would not become the current switch, so it is sent at 10:00:01, and that sent time is what
// gets noted.
TEST_F(FrontSyncAnswerTest, KeepingTheDevicesFrontPostsJustAfterAnAheadPluralKit) {
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T09:50:00Z"));
    clock.setNowMs(at("2026-03-07T09:59:30Z"));
    conflictWith({"aaaaa"}, {"bbbbb"}, at("2026-03-07T09:50:00Z"), at("2026-03-07T10:00:00Z"));
    runTask(resolveFrontConflict(*container, FrontConflictChoice::AcceptLocal));
    ASSERT_EQ(server.switches().size(), 1u);
    EXPECT_EQ(server.switches()[0]["timestamp"], "2026-03-07T10:00:01.000Z");
    EXPECT_FALSE(conflictPending());
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), at("2026-03-07T10:00:01Z"));
    const Json own = graph::valueOrNull(store->nodeById("tb_1")->properties.json(), "payload");
    EXPECT_EQ(own["pairedPkSwitchId"], server.switches()[0]["id"]);
}

TEST_F(FrontSyncAnswerTest, KeepingTheDevicesFrontWithoutWriteBackOnlyMovesTheBookkeeping) {
    runTask(setPkWritebackEnabled(*container, address.key(), false));
    conflictWith({"aaaaa"}, {"bbbbb"}, at("2026-03-07T09:50:00Z"), at("2026-03-07T10:00:00Z"));
    runTask(resolveFrontConflict(*container, FrontConflictChoice::AcceptLocal));
    EXPECT_TRUE(server.requests().empty());
    // One millisecond before the device's front start of 09:50, so the front still counts as
    // changed and can be pushed once write-back is on. PluralKit's 10:00 is noted as known, so the
    // same conflict does not come up again.
    EXPECT_EQ(readLastReconciledLocalFrontAt(*prefs, address.key()),
              at("2026-03-07T09:50:00Z") - 1);
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), at("2026-03-07T10:00:00Z"));
    EXPECT_FALSE(conflictPending());
}

// The conflict is cleared only after the push has succeeded. On a 500 it stays for another try, no
// time is noted, and the error reaches the caller.
TEST_F(FrontSyncAnswerTest, AFailedPushKeepsTheConflict) {
    conflictWith({"aaaaa"}, {"bbbbb"}, at("2026-03-07T09:50:00Z"), at("2026-03-07T10:00:00Z"));
    server.queueAnswer(500, R"({"message":"down"})");
    EXPECT_THROW(runTask(resolveFrontConflict(*container, FrontConflictChoice::AcceptLocal)),
                 PkException);
    EXPECT_TRUE(conflictPending());
    EXPECT_FALSE(readLastKnownPkSwitchAt(*prefs, address.key()));
}

// The device's switch ends at the clock's noon, not at 11:30 when PluralKit's began. Without that
// end both fronts would be live together.
TEST_F(FrontSyncAnswerTest, UsingPluralKitsHistoryEndsTheDevicesFrontFirst) {
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T11:00:00Z"));
    conflictWith({"aaaaa"}, {"bbbbb"}, at("2026-03-07T11:00:00Z"), at("2026-03-07T11:30:00Z"));
    runTask(resolveFrontConflict(*container, FrontConflictChoice::AcceptPk));
    const Json own = graph::valueOrNull(store->nodeById("tb_1")->properties.json(), "payload");
    EXPECT_EQ(own["isLive"], false);
    EXPECT_EQ(own["endTime"], clock.nowMs());
    EXPECT_EQ(liveFronters(), std::vector<std::string>{"m_bbbbb"});
    // This conflict carries no PluralKit switch id, so the atom is named after the switch's time.
    // Everything needed is in the conflict itself, and no request is made.
    EXPECT_TRUE(store->nodeById("pk_atom_2026-03-07T11:30:00.000Z"));
    EXPECT_FALSE(conflictPending());
    EXPECT_TRUE(server.requests().empty());
}

// Disabling answers the conflict without choosing a side: the device keeps its front, and
// PluralKit is not asked.
TEST_F(FrontSyncAnswerTest, DisablingTurnsBackgroundSyncOffAndChangesNoFront) {
    runTask(container->notifier(pkBackgroundSyncEnabledProvider).set(true));
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T11:00:00Z"));
    conflictWith({"aaaaa"}, {"bbbbb"}, at("2026-03-07T11:00:00Z"), at("2026-03-07T11:30:00Z"));
    runTask(resolveFrontConflict(*container, FrontConflictChoice::Disable));
    EXPECT_FALSE(container->read(pkBackgroundSyncEnabledProvider));
    EXPECT_EQ(liveFronters(), std::vector<std::string>{"m_aaaaa"});
    EXPECT_FALSE(conflictPending());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FrontSyncAnswerTest, ConflictNamesComeFromTheMembers) {
    store->upsertNode(
        graph::GraphNode("m_c", graph::NodeType::Member,
                         Json{{"name", "Cee"}, {"displayName", "Zed"}, {"pkId", "ccccc"}}));
    // The display name wins over the name, an id without a member becomes "Unknown (…)", and the
    // result is sorted instead of following the ids. Capitals come before small letters, so "Zed"
    // stands before "bbbbb".
    EXPECT_EQ(conflictFronterNames(store.get(), {"ccccc", "zzzzz", "bbbbb"}),
              (std::vector<std::string>{"Unknown (zzzzz)", "Zed", "bbbbb"}));
    EXPECT_EQ(conflictFronterNames(nullptr, {"ccccc"}), std::vector<std::string>{"PK:ccccc"});
    EXPECT_TRUE(conflictFronterNames(store.get(), {}).empty());
}

// A PluralKit switch not made in the app, edited here in members and time.
class PkOverwriteAnswerTest : public FrontSyncAnswerTest {
protected:
    // Runs after the base constructor, so the server and the store already have their members. It
    // builds the same switch on both sides and an edit that supersedes the stored copy, with
    // member bbbbb in place of aaaaa and a time one minute later.
    void SetUp() override {
        const int64_t noon = at("2026-03-07T11:00:00Z");
        server.addSwitch(Json{{"id", kSwitchId},
                              {"timestamp", "2026-03-07T11:00:00Z"},
                              {"members", J(R"(["aaaaa"])")}});
        graph::SwitchAtom edit;
        edit.id = "tb_edit";
        edit.kind = graph::AtomKind::TambrelSwitch;
        // 11:01, later than the original's 11:00. The original has no pushed revision yet, so the
        // edit is one step for the plan.
        edit.sourceRev = noon + 60'000;
        // The paired time marks the edit as belonging to an existing switch, so the plan
        // overwrites that switch rather than posting a new one.
        edit.payload =
            Json{{"memberIds", {"m_bbbbb"}}, {"members", {"bbbbb"}}, {"pairedPkTimestamp", "x"}};
        graph::SwitchAtom original;
        original.id = std::string("pk_atom_") + kSwitchId;
        original.kind = graph::AtomKind::PkSwitch;
        original.provenance = graph::AtomProvenance::PkApi;
        original.sourceId = kSwitchId;
        original.sourceRev = noon;
        original.payload = Json{{"memberIds", {"m_aaaaa"}}, {"members", {"aaaaa"}}};
        original.supersededBy = edit.id;
        store->upsertNode(edit.toNode());
        store->upsertNode(original.toNode());
        pending = PendingPkOverwrite{address, planFrontSyncSteps(loadSwitchAtoms(*store))};
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on
        // exactly one planned step.
        ASSERT_EQ(pending.steps.size(), 1u);
        container->notifier(pendingPkOverwriteProvider).set(pending);
    }
    // Reads the node again on each call, because an answer replaces the stored node and an earlier
    // copy would show the old payload.
    Json pkPayload() {
        return graph::valueOrNull(
            store->nodeById(std::string("pk_atom_") + kSwitchId)->properties.json(), "payload");
    }
    static constexpr const char* kSwitchId = "0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11";
    PendingPkOverwrite pending;
};

// Two separate requests, first the members and then the time. The edit's revision, 11:01, is
// marked as pushed on the original, and that leaves the plan empty.
TEST_F(PkOverwriteAnswerTest, UpdateSendsMembersThenTimeAndMarksThePush) {
    EXPECT_TRUE(runTask(confirmPkOverwrite(*container, pending)));
    std::vector<std::string> patched;
    for (const auto& r : server.requests()) {
        if (r.method == "PATCH") patched.push_back(r.target);
    }
    ASSERT_EQ(patched.size(), 2u);
    EXPECT_NE(patched[0].find("/members"), std::string::npos);
    EXPECT_EQ(patched[1].find("/members"), std::string::npos);
    EXPECT_EQ(server.switches()[0]["members"], J(R"(["bbbbb"])"));
    EXPECT_EQ(pkPayload()["lastPushedSourceRev"], at("2026-03-07T11:01:00Z"));
    EXPECT_FALSE(container->read(pendingPkOverwriteProvider));
    EXPECT_TRUE(planFrontSyncSteps(loadSwitchAtoms(*store)).empty());
}

// The members are accepted and the move of the time fails. A half-done overwrite must not be
// marked as pushed, so the step is planned again, and the reason is kept as text on the original.
TEST_F(PkOverwriteAnswerTest, AFailedMoveLeavesTheEditUnmarkedAndIsRethrown) {
    server.queueAnswer(200, "{}");  // the members
    server.queueAnswer(500, R"({"message":"down"})");
    EXPECT_THROW(runTask(confirmPkOverwrite(*container, pending)), PkException);
    EXPECT_TRUE(pkPayload()["lastPushedSourceRev"].is_null());
    EXPECT_TRUE(pkPayload()["lastPushError"].is_string());
    EXPECT_EQ(planFrontSyncSteps(loadSwitchAtoms(*store)).size(), 1u);
}

// The answer returns false and closes the question but marks nothing, so the next plan holds the
// same step and can ask again.
TEST_F(PkOverwriteAnswerTest, WithoutWriteBackNothingIsSentAndTheEditComesBack) {
    runTask(setPkWritebackEnabled(*container, address.key(), false));
    EXPECT_FALSE(runTask(confirmPkOverwrite(*container, pending)));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(container->read(pendingPkOverwriteProvider));
    EXPECT_EQ(planFrontSyncSteps(loadSwitchAtoms(*store)).size(), 1u);
}

// Sets the same mark as a real push, without a request. The plan compares revisions only, so it
// treats 11:01 as done.
TEST_F(PkOverwriteAnswerTest, KeepHereOnlyMarksTheEditSoItIsNotAskedAgain) {
    runTask(keepPkOverwriteLocal(*container, pending));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(pkPayload()["lastPushedSourceRev"], at("2026-03-07T11:01:00Z"));
    EXPECT_TRUE(planFrontSyncSteps(loadSwitchAtoms(*store)).empty());
    EXPECT_FALSE(container->read(pendingPkOverwriteProvider));
}

// ---- After a local switch ---------------------------------------------------------------

class PkFrontPushesTest : public FrontSyncRunnerTest {
protected:
    // Background sync on, stored and loaded.
    void enableBackgroundSync() {
        (void)runTask(prefs->setBool("pk_background_sync_migrated", true));
        (void)runTask(prefs->setBool("pk_background_sync_enabled", true));
        (void)runTask(container->notifier(pkBackgroundSyncEnabledProvider).set(true));
        // Makes sure the provider really reads true before a test goes on; a kick that came
        // earlier would find background sync off.
        waitFor([&] { return container->read(pkBackgroundSyncEnabledProvider); });
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Runs the event loop for a while: what was started has its time to finish.
    void settle() {
        // Lets the full 300 ms pass even when nothing happens. Tests use it to show that no
        // request follows, for which there is no condition to wait on.
        QDeadlineTimer deadline(300);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        }
    }
    // Gives up after 5 seconds without failing the test, so check the condition again afterwards,
    // as the first kick test does.
    void waitFor(const std::function<bool()>& done) {
        QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        }
    }
};

TEST_F(PkFrontPushesTest, AKickAfterASwitchPostsItAndAConflictHoldsPassesBack) {
    enableBackgroundSync();
    PkFrontPushes pushes(*container);
    ASSERT_TRUE(pushes.pkBackgroundSyncEnabled());
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T11:00:00Z"));
    pushes.kickPkBackgroundSync();
    waitFor([&] { return server.switches().size() == 1; });
    ASSERT_EQ(server.switches().size(), 1u);
    settle();  // the first pass finishes its plan

    // Only the presence of a conflict matters here, so the rest of it stays at its defaults.
    fronts::PendingFrontConflict held;
    held.localPkIds = {"aaaaa"};
    container->notifier(fronts::pendingFrontConflictProvider).set(held);
    const size_t asked = server.requests().size();
    // A real new switch, so that a pass that did run would have something to ask and post. The
    // unchanged request count then shows that the conflict held it back.
    localSwitch("tb_2", {"m_bbbbb"}, at("2026-03-07T11:30:00Z"));
    pushes.kickPkBackgroundSync();
    settle();
    EXPECT_EQ(server.requests().size(), asked);
}

// The server holds no switch with this id, so the delete fails. The task itself ends normally, and
// the failure can be read only from the provider.
TEST_F(PkFrontPushesTest, AFailedPairedDeleteIsReportedNotSwallowed) {
    enableBackgroundSync();
    PkFrontPushes pushes(*container);
    runTask(pushes.deletePairedPkSwitch(address, "0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11"));
    const auto reported = container->read(pkPushFailureProvider);
    ASSERT_TRUE(reported.has_value());
    EXPECT_FALSE(syncFailureText(*reported).empty());
}

TEST_F(FrontSyncRunnerTest, SyncFrontNowTellsWhatThePassCameTo) {
    // Collects the states in the order they are reported, so a test sees the start as well as the
    // result.
    std::vector<systems::SyncJobState> seen;
    const state::Subscription watch = container->listen(
        systems::syncNotifierProvider, [&](const systems::SyncJobState& s) { seen.push_back(s); });
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T11:00:00Z"));
    runTask(syncPkFrontNow(*container));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, systems::SyncJobKind::SyncStarted);
    EXPECT_EQ(seen[0].source, systems::SyncJobSource::PluralKit);
    EXPECT_EQ(seen[1].kind, systems::SyncJobKind::SyncCompleted);
    EXPECT_EQ(server.switches().size(), 1u);

    // A pass that does not run (no token for the system) changed nothing.
    runTask(secrets->tokens.write(kPkTokensByAddressKey, Json::object().dump()));
    // This call goes to the pass itself, which returns false without a token; that is reported as
    // a failure with the "no changes" text and not as completed.
    runTask(syncPkFrontFor(*container, address));
    EXPECT_EQ(seen.back().kind, systems::SyncJobKind::SyncFailed);
    EXPECT_EQ(seen.back().message, kFrontSyncNoChangesText);

    // The refusals come before any work.
    const size_t requests = server.requests().size();
    seen.clear();
    // Here the token is checked before the job starts, so the refusal is the only state reported,
    // with no start ahead of it.
    runTask(syncPkFrontNow(*container));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, kFrontSyncNoTokenText);
    registry->setActive(std::nullopt);
    runTask(syncPkFrontNow(*container));
    EXPECT_EQ(seen.back().message, kFrontSyncNoStoreText);
    EXPECT_EQ(seen.back().source, systems::SyncJobSource::PluralKit);
    EXPECT_EQ(server.requests().size(), requests);
}

}  // namespace
}  // namespace tambrel::pluralkit
