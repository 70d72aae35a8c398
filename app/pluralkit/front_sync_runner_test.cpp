#include "pluralkit/front_sync_runner.h"

#include <gtest/gtest.h>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_pluralkit_server.h"
#include "fronts/front_derivation.h"
#include "fronts/pending_front_conflict.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "online/integration_secrets.h"
#include "online/integration_token_store.h"
#include "pluralkit/front_sync_plan.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_tokens.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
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

int64_t at(const char* iso) { return pkTimeMillis(*parsePkTime(iso)); }
std::string iso(int64_t ms) { return pkTimeText(pkTimeFromMillis(ms)); }

constexpr const char* kToken = "tok-1";

// System 1 (active) with members A and B linked to PluralKit, a token and write-back on, and
// the fake PluralKit for its client.
class FrontSyncRunnerTest : public ::testing::Test {
protected:
    FrontSyncRunnerTest()
        : keystore(std::make_shared<systems::testing::FakeKeystore>()),
          registry(std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock)) {
        clock.setNowMs(at("2026-03-07T12:00:00Z"));
        prefs.open();
        server.setToken(kToken, "abcde");
        server.addSystem(J(R"({"id":"abcde","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff"})"));
        const std::string base = server.baseUrl();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            systems::systemRegistryProvider.overrideWithValue(registry),
            graph::willowKeystoreOverride(keystore),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            pkConnectionLookupOverride(),
            pkClientMakerProvider.overrideWithValue(PkClientMaker([base](const std::string& t) {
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
        runTask(secrets->tokens.write(kPkTokensByAddressKey, Json{{address.key(), kToken}}.dump()));
        runTask(setPkWritebackEnabled(*container, address.key(), true));
        for (const char* id : {"aaaaa", "bbbbb"}) {
            server.addMember(Json{{"id", id}, {"uuid", std::string("00000000-0000-4000-8000-0000000") + id},
                                  {"name", std::string("PK ") + id}});
            store->upsertNode(graph::GraphNode(std::string("m_") + id, graph::NodeType::Member,
                                               Json{{"name", id}, {"pkId", id}}));
        }
    }
    ~FrontSyncRunnerTest() override { prefs.flush(); }

    // The device switches to these members at `ms`, as the front service writes it.
    void localSwitch(const std::string& atomId, std::vector<std::string> memberIds, int64_t ms) {
        graph::SwitchAtom a;
        a.id = atomId;
        a.kind = graph::AtomKind::TambrelSwitch;
        a.provenance = graph::AtomProvenance::TambrelPhone;
        a.sourceId = atomId;
        a.sourceRev = ms;
        a.payload = Json{{"memberIds", memberIds}, {"startTime", ms}, {"isLive", true}};
        for (const graph::GraphNode& n : store->nodesOfType(graph::NodeType::TambrelSwitchAtom)) {
            Json props = n.properties.copy();
            if (props["payload"].value("isLive", false)) {
                props["payload"]["isLive"] = false;
                props["payload"]["endTime"] = ms;
                store->upsertNode(n.withData(std::move(props)));
            }
        }
        store->upsertNode(a.toNode());
        runTask(fronts::rederiveFrontState(store, fronts::DerivationContext{clock.nowMs(), "dev"}));
    }
    void note(const char* field, int64_t ms) {
        runTask(writeFrontSyncBookkeeping(*prefs, address.key(), field, ms));
    }
    bool pass() { return runTask(runFrontSyncPass(*container, address)); }
    std::exception_ptr failingPass() {
        try {
            pass();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    std::vector<std::string> liveFronters() {
        std::vector<std::string> out;
        for (const auto& n : store->nodesOfType(graph::NodeType::FrontEvent)) {
            const auto e = graph::frontEventFromNode(n);
            if (e.isLive) out.insert(out.end(), e.memberIds.begin(), e.memberIds.end());
        }
        return out;
    }
    int posts() {
        int n = 0;
        for (const auto& r : server.requests()) n += r.method == "POST";
        return n;
    }
    PkSyncFailureState& failures() { return *container->read(pkSyncFailureStateProvider); }

    tambrel::testing::FakeClock clock;
    MemorySecureStorage keyring;
    tambrel::testing::MemoryPreferences prefs;
    systems::testing::RecordingFiles files;
    std::shared_ptr<systems::testing::FakeKeystore> keystore;
    std::shared_ptr<systems::SystemRegistry> registry;
    std::shared_ptr<graph::InMemoryGraphStore> store = std::make_shared<graph::InMemoryGraphStore>();
    graph::WillowAddress address = systems::testing::address(1);
    testing::FakePluralKitServer server;
    std::unique_ptr<state::Container> container;
    std::shared_ptr<online::IntegrationSecrets> secrets;
};

TEST_F(FrontSyncRunnerTest, ALocalSwitchIsPostedOnceAndThenUpToDate) {
    const int64_t t = at("2026-03-07T11:00:00Z");
    localSwitch("tb_1", {"m_aaaaa"}, t);

    EXPECT_TRUE(pass());
    ASSERT_EQ(server.switches().size(), 1u);
    EXPECT_EQ(server.switches()[0]["members"], J(R"(["aaaaa"])"));
    EXPECT_EQ(parsePkTime(server.switches()[0]["timestamp"].get<std::string>()).has_value(), true);
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), t);
    EXPECT_EQ(readLastReconciledLocalFrontAt(*prefs, address.key()), t);
    EXPECT_EQ(prefs->getString(kPkLastKnownSwitchAtKey), iso(t));
    const Json own = graph::valueOrNull(store->nodeById("tb_1")->properties.json(), "payload");
    EXPECT_EQ(own["pairedPkSwitchId"], server.switches()[0]["id"]);
    EXPECT_FALSE(files.saves.empty());

    EXPECT_TRUE(pass());
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(liveFronters(), std::vector<std::string>{"m_aaaaa"});
}

TEST_F(FrontSyncRunnerTest, PluralKitsNewerSwitchIsAdopted) {
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T10:00:00Z"));
    note(kLastKnownPkSwitchAtField, at("2026-03-07T10:00:00Z"));
    note(kLastReconciledLocalFrontAtField, at("2026-03-07T10:00:00Z"));
    server.addSwitch(J(R"({"id":"0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11",)"
                       R"("timestamp":"2026-03-07T10:06:00Z","members":["bbbbb"]})"));

    EXPECT_TRUE(pass());
    EXPECT_EQ(posts(), 0);
    EXPECT_EQ(liveFronters(), std::vector<std::string>{"m_bbbbb"});
    const auto atom = graph::readAtomNode(
        *store->nodeById("pk_atom_0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11"));
    EXPECT_EQ(atom.provenance, graph::AtomProvenance::PkApi);
    EXPECT_FALSE(atom.mineLocally.has_value());
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), at("2026-03-07T10:06:00Z"));
    EXPECT_EQ(readLastReconciledLocalFrontAt(*prefs, address.key()), at("2026-03-07T10:06:00Z"));
}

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
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), at("2026-03-07T10:00:00Z"));
    EXPECT_EQ(posts(), 0);
}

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

TEST_F(FrontSyncRunnerTest, WithoutSetFrontAConflictPushesJustAfterPluralKitsSwitch) {
    runTask(prefs->setString("pk_import_options", R"({"setFront":false})"));
    localSwitch("tb_1", {"m_aaaaa"}, at("2026-03-07T09:59:00Z"));
    note(kLastKnownPkSwitchAtField, at("2026-03-07T09:00:00Z"));
    note(kLastReconciledLocalFrontAtField, at("2026-03-07T09:00:00Z"));
    server.addSwitch(J(R"({"id":"0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11",)"
                       R"("timestamp":"2026-03-07T10:00:00Z","members":["bbbbb"]})"));
    EXPECT_TRUE(pass());
    EXPECT_EQ(server.switches()[0]["timestamp"], "2026-03-07T10:00:01.000Z");
    EXPECT_EQ(server.switches()[0]["members"], J(R"(["aaaaa"])"));
}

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
    for (const char* body : {R"({"id":"x","members":["bbbbb"]})",
                             R"({"id":"x","timestamp":"soon","members":["bbbbb"]})",
                             R"({"id":"x","timestamp":"2026-03-07T10:06:00Z","members":["??"]})"}) {
        server.queueAnswer(200, body);
        EXPECT_TRUE(failingPass()) << body;
        EXPECT_EQ(store->version(), version) << body;
        EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, address.key()), at("2026-03-07T10:00:00Z"));
        EXPECT_FALSE(failures().pausedUntil(address.key())) << body;
    }
    EXPECT_EQ(posts(), 0);
}

TEST_F(FrontSyncRunnerTest, DoesNotRunWithoutAToken) {
    runTask(secrets->tokens.write(kPkTokensByAddressKey, Json::object().dump()));
    EXPECT_FALSE(pass());
    EXPECT_TRUE(server.requests().empty());
}

struct FailureCase {
    const char* name;
    int status;
    const char* body;
    std::vector<int64_t> pauses;  // the pause after each failing pass (0: none)
    std::optional<bool> notice;   // the notice after the last
    bool tokenKept;
};

TEST_F(FrontSyncRunnerTest, FailuresBackOffPauseOrDisconnectByKind) {
    const std::vector<FailureCase> cases = {
        {"not found, over and over", 404, R"({"message":"Switch not found.","code":20004})",
         {60'000, 300'000, 900'000, 3'600'000, 3'600'000}, std::nullopt, true},
        {"a refused request", 400, R"({"message":"Bad","code":40001})", {60'000, 300'000},
         std::nullopt, true},
        {"refused without a code", 403, R"({"message":"Unauthorized"})",
         {60'000, 300'000, 3'600'000}, false, true},
        {"not our system", 403, R"({"message":"Not own system","code":30001})",
         {60'000, 300'000, 0}, true, false},
        {"an outage", 500, R"({"message":"oops"})", {0, 0}, std::nullopt, true},
    };
    for (const FailureCase& k : cases) {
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
                clock.advance(1);
            }
        }
        const auto notice = container->read(pkAutoDisconnectNoticeProvider);
        EXPECT_EQ(notice ? std::optional(notice->autoDisconnected) : std::nullopt, k.notice) << k.name;
        const PkTokenMap tokens = runTask(readPkTokensByAddress(secrets->tokens));
        EXPECT_EQ(tokens.count(address.key()) == 1, k.tokenKept) << k.name;
        if (!k.tokenKept) {
            EXPECT_FALSE(container->read(pkBackgroundSyncEnabledProvider)) << k.name;
        }
    }
}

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

TEST(FrontSyncBookkeepingTest, UnreadableRecordsReadAsNoneAndAreReplaced) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open(R"({"pk_front_sync_bookkeeping_by_address":"[1,2]","pk_import_options":"{}"})");
    const std::string key = systems::testing::address(1).key();
    EXPECT_FALSE(readLastKnownPkSwitchAt(*prefs, key));
    EXPECT_TRUE(readSetFrontOption(*prefs));
    runTask(writeFrontSyncBookkeeping(*prefs, key, kLastKnownPkSwitchAtField, at("2026-03-07T10:00:00Z")));
    EXPECT_EQ(readLastKnownPkSwitchAt(*prefs, key), at("2026-03-07T10:00:00Z"));
    EXPECT_FALSE(readLastReconciledLocalFrontAt(*prefs, key));
    runTask(prefs->setString("pk_import_options", "not json"));
    EXPECT_TRUE(readSetFrontOption(*prefs));
    prefs.flush();
}

}  // namespace
}  // namespace tambrel::pluralkit
