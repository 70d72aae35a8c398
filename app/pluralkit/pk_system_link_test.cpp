/*
 * Tests the PluralKit system client against a fake server, then the profile service built on that
 * client. The first fixture looks at request paths, error mapping and waits. The second sets up a
 * container whose service callbacks write into the fixture's vectors, so a test can check what a
 * removal touched and in which order. Profile updates in that fixture still go through the real
 * client to the fake server.
 */
#include "pluralkit/pk_system_link.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <set>

#include "core/net/http_client.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/json_value.h"
#include "history/history_test_support.h"
#include "members/system_node_provider.h"
#include "members/system_profile_service.h"
#include "pluralkit/pk_api_client.h"
#include "systems/member_service.h"
#include "systems/pk_echo_guard.h"
#include "testing/run_task.h"

namespace tambrel::members {
namespace {

using graph::testing::J;
using history::testing::address;
using systems::StoreRef;
using systems::WillowAddress;
using tambrel::testing::runTask;

// Registered with the fake server, and also searched for in error texts, which must not contain
// it.
constexpr const char* kToken = "pk-secret-token";

// The profile service's PluralKit client as the application makes it: the API client on the fake,
// with waits that return at once and are recorded.
std::unique_ptr<PkSystemClient> clientOn(const testing::FakePluralKitServer& server,
                                         std::string token, std::vector<int64_t>* waits) {
    return std::make_unique<pluralkit::PkApiSystemClient>(std::make_unique<pluralkit::PkApiClient>(
        std::move(token), std::make_unique<PlatformHttpClient>(), server.baseUrl(),
        [waits](int64_t ms) -> QCoro::Task<void> {
            // The pointer is raw, so the vector has to outlive the client. The service fixture
            // passes null because it checks no waits.
            if (waits != nullptr) waits->push_back(ms);
            co_return;
        }));
}

class PkSystemClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ties the token to system abcde; that is why a PATCH to @me later shows up in
        // server.system("abcde").
        server.setToken(kToken, "abcde");
        server.addSystem(J(R"({"id":"abcde","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff",)"
                           R"("name":"The Meadow"})"));
    }
    testing::FakePluralKitServer server;
    std::vector<int64_t> waits;
};

TEST_F(PkSystemClientTest, LooksUpByShortIdOrUuidAndSendsTheTokenAsAuthorization) {
    const auto client = clientOn(server, kToken, &waits);
    // Both spellings are normalised before they enter the path: "ABCDE" is lowercased, and the 32
    // hex digits get their dashes back.
    for (const char* id : {"ABCDE", "0f3c2b8e11114a2b9c3daabbccddeeff"}) {
        const PkSystemInfo found = runTask(client->getSystemById(id));
        EXPECT_EQ(found.id, "abcde") << id;
        EXPECT_EQ(found.name, "The Meadow") << id;
    }
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].target, "/v2/systems/abcde");
    EXPECT_EQ(server.requests()[1].target, "/v2/systems/0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff");
}

TEST_F(PkSystemClientTest, AnIdThatDoesNotParseNeverReachesAPath) {
    const auto client = clientOn(server, kToken, &waits);
    // "abc" is too short, two others contain path segments, and "@me" is an alias rather than an
    // id. All four must fail while the id is parsed, before a request goes out.
    for (const char* id : {"../members", "abc", "abcde/../x", "@me"}) {
        EXPECT_THROW(runTask(client->getSystemById(id)), ArgumentError) << id;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PkSystemClientTest, ErrorAnswersBecomeRequestErrorsWithPluralKitsStatus) {
    struct Case {
        const char* token;
        const char* id;
        int status;
    };
    // The API client keeps a refused token (401 or 403) as 403.
    for (const Case& c : {Case{"wrong", "abcde", 403}, Case{kToken, "zzzzz", 404}}) {
        // The first row fails on its unregistered token. The second has a good token and a
        // well-formed id that was not added to the server.
        const auto client = clientOn(server, c.token, &waits);
        try {
            runTask(client->getSystemById(c.id));
            // Reached only when the lookup did not throw, so a missing error fails the test
            // instead of passing unnoticed.
            ADD_FAILURE() << c.status;
        } catch (const PkSystemRequestError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.isNotFound(), c.status == 404);
            // The reason can end up in front of a user, so the token must not be part of it.
            EXPECT_EQ(e.reason().toStdString().find(kToken), std::string::npos);
        }
    }
}

TEST_F(PkSystemClientTest, TooManyRequestsWaitsTheAskedTimeThenPatchesTheOwnSystem) {
    // Two refusals are queued, so the PATCH succeeds on its third try. The first asks for 1500 ms
    // and is waited out as asked; the second asks for 0 and still leads to a wait of 1000, so the
    // client does not retry at once.
    server.queueTooManyRequests(1500);
    server.queueTooManyRequests(0);
    const auto client = clientOn(server, kToken, &waits);
    runTask(client->updateSystem(J(R"({"name":"Renamed","color":"aabbcc"})")));
    EXPECT_EQ(waits, (std::vector<int64_t>{1500, 1000}));
    EXPECT_EQ(server.system("abcde")["name"], "Renamed");
    EXPECT_EQ(server.requests().back().method, "PATCH");
    EXPECT_EQ(server.requests().back().target, "/v2/systems/@me");

    // From here a body containing "tag" is answered with 400, which must arrive as a request error
    // and not as a wait and retry.
    server.refuseField("tag");
    try {
        runTask(client->updateSystem(J(R"({"tag":"x"})")));
        ADD_FAILURE() << "a refused field must fail";
    } catch (const PkSystemRequestError& e) {
        EXPECT_EQ(e.status(), 400);
    }
}

// One notifier whose member service answers a PluralKit token for linked systems and whose
// profile service talks to the fake PluralKit and records what the removal touches.
class SystemProfileServiceTest : public history::testing::HistoryFixture {
protected:
    // The container can already be gone here, because one test resets it itself; the archive is
    // settled only while it exists.
    void TearDown() override {
        // Undo steps are archived on a worker: the last write lands before the container (and
        // the clock its steps hold) goes.
        if (container) runTask(stack()->archiveSettled());
        HistoryFixture::TearDown();
    }
    void SetUp() override {
        HistoryFixture::SetUp();
        SystemProfileCallbacks callbacks;
        callbacks.pkClientFor = [this](const std::string& token) {
            return clientOn(server, token, nullptr);
        };
        callbacks.forgetPkToken = [this](WillowAddress a) -> QCoro::Task<void> {
            // Thrown before the address is recorded, so a failed attempt leaves forgottenTokens
            // empty.
            if (tokenStoreFails) throw StateError(QStringLiteral("keyring locked"));
            forgottenTokens.push_back(a);
            co_return;
        };
        // Goes by the flag and ignores the exception, so the same StateError can play an
        // unreadable store or some other failure.
        callbacks.isTokenStoreUnreadable = [this](const std::exception_ptr&) {
            return tokenFailureIsUnreadable;
        };
        // The prefixes keep secrets, preferences and ledger slots apart in one shared list, whose
        // order the wipe case compares exactly.
        callbacks.removeSecret = [this](std::string key) -> QCoro::Task<void> {
            removed.push_back("secure:" + key);
            co_return;
        };
        callbacks.removePreference = [this](std::string key) -> QCoro::Task<void> {
            removed.push_back("pref:" + key);
            co_return;
        };
        callbacks.clearCompanionData = [this]() -> QCoro::Task<void> {
            removed.push_back("companion");
            co_return;
        };
        callbacks.forgetLedgerSlot = [this](std::string slot) -> QCoro::Task<void> {
            removed.push_back("ledger:" + slot);
            co_return;
        };
        callbacks.deletePkSnapshots = [this]() -> QCoro::Task<void> {
            removed.push_back("pk snapshots");
            co_return;
        };
        // Kept apart from deletePkSnapshots above: this one serves the removal of a single linked
        // system, the other the wipe after the last one.
        callbacks.deletePkSnapshotsOf = [this](std::string pkSystemId) -> QCoro::Task<void> {
            snapshotsDeletedOf.push_back(std::move(pkSystemId));
            co_return;
        };
        // No address stands for the files of the whole device, which is what the last system's
        // removal is expected to ask for.
        callbacks.deleteSystemFiles = [this](std::optional<WillowAddress> a) -> QCoro::Task<void> {
            deletedFiles.push_back(a);
            co_return;
        };
        callbacks.reloadImportResult = [this](state::Container& c) {
            EXPECT_EQ(&c, container.get());
            ++importReloads;
        };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            systemProfileServiceFactoryOverride(callbacks)});
        (void)container->read(history::historyApplierBootstrapProvider);
        auto& pk = notifier().memberService()->callbacks();
        // Answers for any address, so every system counts as connected. The verify test replaces
        // this callback to reach its no-token outcome.
        pk.pkTokenFor = [this](const std::optional<WillowAddress>&) {
            return std::optional<std::string>(kToken);
        };
        pk.pkBackgroundSyncEnabled = [] { return true; };
        pk.pkWriteBackEnabled = [] { return true; };
        server.setToken(kToken, "abcde");
        server.addSystem(J(R"({"id":"abcde","name":"Old"})"));
    }
    // The reference is valid only while something else owns the service. The test that drops the
    // container takes the shared pointer instead.
    SystemProfileService& service() { return *notifier().service(systemProfileServiceSlot); }
    // Precondition: the store holds a system node, since the result is dereferenced directly.
    Json systemProps(const StoreRef& store) { return firstSystemNode(*store)->properties.json(); }

    testing::FakePluralKitServer server;
    // Makes forgetPkToken throw; tokenFailureIsUnreadable then decides how the service classes
    // that failure.
    bool tokenStoreFails = false;
    bool tokenFailureIsUnreadable = true;
    std::vector<WillowAddress> forgottenTokens;
    std::vector<std::string> removed;
    std::vector<std::string> snapshotsDeletedOf;
    std::vector<std::optional<WillowAddress>> deletedFiles;
    int importReloads = 0;
    WillowAddress home = address(0x10);
};

TEST_F(SystemProfileServiceTest, RemovingALinkedSystemDeletesItsPluralKitSnapshots) {
    const WillowAddress linked = address(0x20);
    const WillowAddress plain = address(0x30);
    load(linked, systems::testing::storeWith(R"({"username":"L","pkSystemId":"Abc-De"})"));
    load(plain, systems::testing::storeWith(R"({"username":"P"})"));
    // The system removed first is therefore not the active one, and another remains after it, so
    // nothing device-wide may go.
    registry().setActive(plain);
    runTask(service().forgetSystem(linked));
    // The id is handed over as the node stores it, with its capitals and dash, not in the
    // normalised form used for request paths.
    EXPECT_EQ(snapshotsDeletedOf, std::vector<std::string>{"Abc-De"});
    EXPECT_TRUE(removed.empty());

    // The last system takes every snapshot with the rest of the device's integration data.
    runTask(service().forgetSystem(plain));
    // Unchanged from before: the wipe uses the callback for all snapshots and does not name a
    // system.
    EXPECT_EQ(snapshotsDeletedOf, std::vector<std::string>{"Abc-De"});
    EXPECT_EQ(removed.back(), "pk snapshots");
}

TEST_F(SystemProfileServiceTest, ChangedFieldsAreMarkedAndPushedUnchangedOnesAreNot) {
    StoreRef store = load(
        home, systems::testing::storeWith(R"({"username":"Old","tag":"t","pkSystemId":"abcde"})"));
    SystemProfileUpdate update;
    update.name = "Meadow";
    // Equal to the stored tag, so it must appear neither in localEdits nor in the request.
    update.tag = "t";
    update.color = "#12345";  // five digits: stored, not sent
    const auto result = runTask(service().updateSystemProfile(home, update));
    EXPECT_EQ(result.push, SystemProfileWriteResult::Push::Sent);
    const Json props = systemProps(store);
    EXPECT_EQ(props["username"], "Meadow");
    EXPECT_EQ(props["color"], "#12345");
    // The graph's own names are recorded here ("username"), while the request body and the echo
    // below use PluralKit's ("name").
    EXPECT_EQ(props["localEdits"], J(R"(["username","color"])"));
    EXPECT_EQ(props["pending_writeback"], true);
    ASSERT_EQ(server.requests().size(), 1u);
    // Of the three fields given, only the name is left: the tag did not change and the color is
    // not sendable.
    EXPECT_EQ(J(server.requests()[0].body.toStdString()), J(R"({"name":"Meadow"})"));
    EXPECT_EQ(registry().entryFor(home)->name, "Meadow");
    // The write's echo is known as this device's own.
    const auto echo =
        notifier().echoGuardFor(home)->recentWrite(systems::PkWriteKind::System, std::nullopt);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->fields, std::vector<std::string>{"name"});

    // The same update again finds every value already stored, so no second request may follow.
    const auto again = runTask(service().updateSystemProfile(home, update));
    EXPECT_EQ(again.push, SystemProfileWriteResult::Push::NotNeeded);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SystemProfileServiceTest, AMissingNodeIsCreatedFromTheRegistryAndLimitsAreClamped) {
    // The registry knows a name while the store has no system node, so the update has to create
    // the node and take its username from here.
    systems::SystemRegistryEntry entry;
    entry.name = "From Registry";
    StoreRef store = load(home, systems::testing::storeWith(), entry);
    SystemProfileUpdate update;
    update.tagDisplayLimit = 25;
    const auto result = runTask(service().updateSystemProfile(home, update));
    // A display limit alone causes no push, and the last check shows that it is not marked as a
    // local edit either.
    EXPECT_EQ(result.push, SystemProfileWriteResult::Push::NotNeeded);
    const auto node = firstSystemNode(*store);
    ASSERT_TRUE(node);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(node->id.rfind("system_", 0), 0u);
    EXPECT_EQ(node->properties.json()["username"], "From Registry");
    EXPECT_EQ(node->properties.json()["tagDisplayLimit"], 1);
    EXPECT_FALSE(graph::findKey(node->properties.json(), "localEdits"));
}

TEST_F(SystemProfileServiceTest, APushPluralKitRefusesKeepsTheLocalWriteAndSaysWhy) {
    StoreRef store = load(home, systems::testing::storeWith(R"({"pkSystemId":"abcde"})"));
    server.refuseField("tag");
    SystemProfileUpdate update;
    update.tag = "x";
    const auto result = runTask(service().updateSystemProfile(home, update));
    EXPECT_EQ(result.push, SystemProfileWriteResult::Push::Failed);
    // The failure text must carry the status, and the next line checks that it does not carry the
    // token.
    EXPECT_NE(result.pushFailure.find("400"), std::string::npos);
    EXPECT_EQ(result.pushFailure.find(kToken), std::string::npos);
    // The local write comes before the push and is not rolled back when PluralKit refuses.
    EXPECT_EQ(systemProps(store)["tag"], "x");
    EXPECT_FALSE(files.saves.empty());
    // Reported as the other PluralKit pushes are: the sync status shows why.
    const systems::SyncJobState job = notifier().state();
    EXPECT_EQ(job.kind, systems::SyncJobKind::SyncFailed);
    EXPECT_EQ(job.source, systems::SyncJobSource::PluralKit);
    EXPECT_EQ(job.message, "the system profile was not updated: " + result.pushFailure);
    // The status line words it from the kind it carries, never from PluralKit's status line.
    const members::PkProfilePushFailure* why = members::pkProfilePushFailureOf(job);
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(*why, members::PkProfilePushFailure::refused);

    // A push that goes through reports its completion.
    SystemProfileUpdate accepted;
    accepted.name = "Meadow";
    EXPECT_EQ(runTask(service().updateSystemProfile(home, accepted)).push,
              SystemProfileWriteResult::Push::Sent);
    EXPECT_EQ(notifier().state().kind, systems::SyncJobKind::SyncCompleted);
    EXPECT_EQ(notifier().state().source, systems::SyncJobSource::PluralKit);
}

// The push may still be waiting when the notifier goes (the window closes, a test ends) while a
// caller, as the editor does, still holds the service: its end then touches neither.
TEST_F(SystemProfileServiceTest, APushThatEndsAfterTheNotifierWentTouchesNothing) {
    StoreRef store = load(home, systems::testing::storeWith(R"({"pkSystemId":"abcde"})"));
    // Holds the answer back, so the push is still waiting when the container is destroyed.
    server.holdNextAnswer();
    SystemProfileUpdate update;
    update.name = "Meadow";
    // Shares ownership, so the service survives container.reset() and the pending task still has a
    // valid object to finish on.
    const std::shared_ptr<SystemProfileService> held = notifier().service(systemProfileServiceSlot);
    auto writing = held->updateSystemProfile(home, update);
    QDeadlineTimer deadline(10000);
    // Pumps events until the request has reached the server, for at most 10 seconds. Resetting the
    // container earlier would not test a push in flight.
    while (server.requests().empty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    ASSERT_EQ(server.requests().size(), 1u);
    // The local write is already visible although the server has not answered.
    EXPECT_EQ(systemProps(store)["username"], "Meadow");
    // TearDown skips this step when the container is gone, so the archive has to settle here,
    // before the reset.
    runTask(stack()->archiveSettled());
    // The save's graph-version bump waits on the container's clock; the notifier's end drops it,
    // so the scope the push still holds never reaches for that clock again.
    ASSERT_GT(clock.pendingTimers(), 0u);
    container.reset();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // Ends the one held request, which lets the waiting push complete as Failed.
    EXPECT_EQ(endPlatformRequestsInFlight(), 1);
    const SystemProfileWriteResult result = runTask(std::move(writing));
    EXPECT_EQ(result.push, SystemProfileWriteResult::Push::Failed);
}

TEST_F(SystemProfileServiceTest, VerifyAnswersWhatTheCheckCameTo) {
    load(home);
    // Known to the server but not the token's own system, so it verifies without being linked. Its
    // empty name must come through as empty.
    server.addSystem(J(R"({"id":"fghij","name":""})"));
    using Outcome = PkSystemVerification::Outcome;
    struct Case {
        const char* id;
        Outcome outcome;
        const char* name;
        const char* compactId;
    };
    // "abcdefg" has seven letters and is no valid id, while "zzzzz" is well formed but unknown.
    // "ABCDE" is the token's own system and comes back with its id in lower case.
    for (const Case& c : {Case{"abcdefg", Outcome::invalidId, "", ""},
                          Case{"ABCDE", Outcome::linked, "Old", "abcde"},
                          Case{"fghij", Outcome::verified, "", "fghij"},
                          Case{"zzzzz", Outcome::notFound, "", ""}}) {
        const auto v = runTask(service().verifyPkSystemLink(home, c.id));
        EXPECT_EQ(v.outcome, c.outcome) << c.id;
        EXPECT_EQ(v.name, c.name) << c.id;
        EXPECT_EQ(v.compactId, c.compactId) << c.id;
        EXPECT_EQ(v.isError(), c.outcome != Outcome::linked && c.outcome != Outcome::verified);
    }
    notifier().memberService()->callbacks().pkTokenFor = [](const auto&) {
        return std::optional<std::string>();
    };
    EXPECT_EQ(runTask(service().verifyPkSystemLink(home, "abcde")).outcome, Outcome::noToken);
}

TEST_F(SystemProfileServiceTest, RemovingASystem) {
    struct Case {
        const char* name;
        int others;  // systems besides the removed one
        bool removedIsActive;
        bool unreadableTokens;
        // True when nothing is left after the removal, so the device's integration data is
        // expected to go too.
        bool wipes;
        bool otherTokenFailure = false;  // the token store fails in another way: nothing goes
    };
    const Case cases[] = {
        {"active with two others", 2, true, false, false},
        {"not active", 2, false, false, false},
        {"last one", 0, true, false, true},
        {"unreadable token store", 1, false, true, false},
        {"token store fails otherwise", 1, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already set up the fixture for the first row; later rows rebuild it so
        // that no system carries over.
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        // SetUp does not empty these members, so records of the previous row would otherwise be
        // counted again.
        forgottenTokens.clear();
        removed.clear();
        deletedFiles.clear();
        importReloads = 0;
        // Both failing rows make the store throw the same error; only the classification on the
        // next line differs. The unreadable one lets the removal go on, the other stops it.
        tokenStoreFails = c.unreadableTokens || c.otherTokenFailure;
        tokenFailureIsUnreadable = !c.otherTokenFailure;
        const WillowAddress gone = address(0x20);
        const WillowAddress older = address(0x30);
        const WillowAddress newer = address(0x40);
        std::vector<WillowAddress> others;
        if (c.others > 0) others = {older, newer};
        // Cuts the list to the row's count: 2 keeps older and newer, 1 keeps only older, and 0
        // leaves it empty.
        others.resize(static_cast<size_t>(c.others));
        load(gone);
        for (const WillowAddress& other : others) load(other);
        // The registry stamps the load time; the newer one was opened last.
        for (size_t i = 0; i < others.size(); ++i) {
            // Gives older the time 200 and newer 300, so the choice of the next active system does
            // not depend on how fast the loads ran.
            registry().putEntry(registry().entryFor(others[i])->copyWith(
                {.lastOpenedAtMillis = 200 + static_cast<int64_t>(i) * 100}));
        }
        // When the removed system is not the active one, older is; the checks at the end expect it
        // to stay active.
        registry().setActive(c.removedIsActive || others.empty() ? gone : others.front());
        const auto activeBefore = registry().activeAddress();
        // Loading may have saved files as well; from here on only the removal's own saves count.
        files.saves.clear();
        systems::testing::LogLines lines;
        std::vector<systems::SyncJobState> published;
        // Subscribed after the setup, so only states published by the removal are collected. It is
        // declared after the vector it writes to and is therefore destroyed first.
        state::Subscription publishing = container->listen(
            systems::syncNotifierProvider,
            [&published](const systems::SyncJobState& s) { published.push_back(s); });

        if (c.otherTokenFailure) {
            // The error has to reach the caller before anything is removed: the entry, the files
            // and the published state are all untouched.
            EXPECT_THROW(runTask(service().forgetSystem(gone)), StateError);
            EXPECT_TRUE(registry().entryFor(gone));
            EXPECT_TRUE(deletedFiles.empty());
            EXPECT_EQ(importReloads, 0);
            EXPECT_TRUE(published.empty());
            continue;
        }
        runTask(service().forgetSystem(gone));
        // The active system's member view is reloaded, once.
        EXPECT_EQ(importReloads, 1);
        // One new idle state, never marked as PluralKit's (its status would report a sync).
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].kind, systems::SyncJobKind::SyncIdle);
        EXPECT_EQ(published[0].source, systems::SyncJobSource::Other);

        EXPECT_FALSE(registry().entryFor(gone));
        // With an unreadable store the callback throws before recording, hence 0; the removal
        // still completes and leaves a log line.
        EXPECT_EQ(forgottenTokens.size(), c.unreadableTokens ? 0u : 1u);
        EXPECT_EQ(lines.count("PK token not removed for deleted") > 0, c.unreadableTokens);
        if (c.wipes) {
            // A single request without an address, in place of one for the removed system.
            EXPECT_EQ(deletedFiles, (std::vector<std::optional<WillowAddress>>{std::nullopt}));
            // The comparison includes the order, so moving a step of the wipe requires a change
            // here.
            EXPECT_EQ(removed, (std::vector<std::string>{
                                   "secure:sp_api_token", "pref:sp_last_sync",
                                   "secure:pk_api_token", "pref:pk_last_sync",
                                   "secure:pk_tokens_by_address", "pref:pk_last_sync_by_address",
                                   "pref:pk_front_sync_bookkeeping_by_address", "companion",
                                   "ledger:sp", "ledger:pk", "ledger:tallowquill.mossVane",
                                   "ledger:tallowquill.upstream", "pk snapshots"}));
            continue;
        }
        EXPECT_EQ(deletedFiles, (std::vector<std::optional<WillowAddress>>{gone}));
        EXPECT_TRUE(removed.empty());
        if (c.removedIsActive) {
            // With times 200 and 300 the activity passes to newer, the system opened last, and
            // that system is saved once.
            EXPECT_EQ(registry().activeAddress(), newer);
            ASSERT_EQ(files.saves.size(), 1u);
            EXPECT_EQ(files.saves[0].address, newer);
        } else {
            EXPECT_EQ(registry().activeAddress(), activeBefore);
            // The active system did not change, so there is no reason to save one.
            EXPECT_TRUE(files.saves.empty());
        }
    }
}

TEST_F(SystemProfileServiceTest, PluralKitValuesAreTakenOrKeptAndTheMapGoesWithItsLastEntry) {
    // Here localEdits is a plain string and not a list, and it must come back as an empty string.
    // The empty list under "pronouns" is still a parked value, because its key is present.
    const StoreRef store = load(home, systems::testing::storeWith(
                                          R"({"tag":"mine","localEdits":"tag","pronouns":"x",
                                              "pkFieldConflicts":{"tag":"theirs","pronouns":[]}})"));
    registry().setActive(home);
    const auto taken = runTask(service().acceptPkSystemField(home, "tag"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, "theirs");
    Json props = systemProps(store);
    EXPECT_EQ(props["tag"], "theirs");
    // Only the accepted field leaves the map; the other conflict stays parked.
    EXPECT_EQ(props["pkFieldConflicts"], J(R"({"pronouns":[]})"));
    EXPECT_EQ(props["localEdits"], "");  // the field is no longer a local edit
    EXPECT_EQ(history::testing::labelsOf(stack()->undoView()).back(), "accept PK system field");

    // Keeping the local value also settles the conflict. It was the last entry, so the whole map
    // has to disappear and not remain as an empty object.
    EXPECT_TRUE(runTask(service().keepLocalPkSystemField(home, "pronouns")));
    props = systemProps(store);
    EXPECT_EQ(props["pronouns"], "x");
    EXPECT_FALSE(graph::findKey(props, "pkFieldConflicts"));
    // The turned-down value is stored under its source.
    EXPECT_EQ(props["dismissedConflicts"], J(R"({"pronouns":{"PluralKit":[]}})"));
    // Nothing parked: nothing to take or keep.
    EXPECT_FALSE(runTask(service().acceptPkSystemField(home, "tag")));
    EXPECT_FALSE(runTask(service().keepLocalPkSystemField(home, "tag")));
}

TEST_F(SystemProfileServiceTest, CustomFieldValuesAreOneUndoableStepEach) {
    const StoreRef store =
        load(home, systems::testing::storeWith(R"({"customFields":{"cf1":"old","cf9":"kept"}})"));
    registry().setActive(home);
    graph::TextMap values;
    // The values are merged into the stored ones: cf1 is replaced, cf2 is added, and cf9 stays
    // although it is not named here.
    values.emplace_back("cf1", "new");
    values.emplace_back("cf2", "added");
    runTask(service().setSystemCustomFields(home, values));
    EXPECT_EQ(systemProps(store)["customFields"], J(R"({"cf1":"new","cf9":"kept","cf2":"added"})"));
    const auto labels = history::testing::labelsOf(stack()->undoView());
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels[labels.size() - 1], "set system custom field");
    EXPECT_EQ(labels[labels.size() - 2], "set system custom field");
    (void)runTask(stack()->undo());
    // One undo takes back cf2 alone; the new cf1 belongs to the step before it.
    EXPECT_EQ(systemProps(store)["customFields"], J(R"({"cf1":"new","cf9":"kept"})"));
}

}  // namespace
}  // namespace tambrel::members
