/*
 * Drives a PluralKit pull end to end against an in-process fake server: a pull runs up to its
 * review, then an apply or a cancel finishes it, and the outcome is read back from the sync
 * notifier, the system registry, the keyring, the preferences and the undo stack. The fixture's
 * pull() and apply() run the coroutines to completion, so each test reads as a plain sequence of
 * steps. The two halves are joined by the container's pending review, which is why apply() has
 * something to do after a pull that reached its review and not before. A few tests skip the full
 * path and call the summary, target, token or horizon functions directly.
 */
#include "pluralkit/pull/pk_sync_run.h"

#include <gtest/gtest.h>

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QTime>
#include <QtCore/QTimer>
#include <set>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/json_value.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "history/history_test_support.h"
#include "online/integration_secrets.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/pull/pk_snapshots.h"
#include "pluralkit/pull/pk_sync_apply.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::GraphNode;
using graph::NodeType;
using graph::testing::node;
using systems::SyncJobKind;
using systems::WillowAddress;
using tambrel::testing::runTask;

// The one token the fake server accepts after SetUp. Tests look for this exact text in the keyring
// to tell whether the connection was stored.
constexpr const char* kToken = "pk-secret-token";
// Must match the id in the system JSON that SetUp gives the server, as the token is bound to this
// id.
constexpr const char* kPkSystem = "sysaa";

// A device with one system of its own ("Home", active) and the fake PluralKit server holding a
// system with two members, Ash and Birch, and two switches.
class PkSyncRunTest : public history::testing::HistoryFixture {
protected:
    // Order matters: the base fixture comes first, and the preferences are opened before the
    // container is built, because the override takes the pointer from prefs.get() at that moment.
    void SetUp() override {
        history::testing::HistoryFixture::SetUp();
        prefs.open();
        // The overrides replace what would reach outside the test: clock, files, preferences,
        // identities, snapshots and the PluralKit client. Several hand over plain pointers to
        // fixture fields, so those fields must outlive the container.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            pkConnectionLookupOverride(),
            pkSnapshotSupportDirectoryProvider.overrideWithValue(root()),
            pkClientMakerProvider.overrideWithValue(PkClientMaker([this](const std::string& t) {
                // Every client made here talks real HTTP to the fake server's base URL. The last
                // argument is a coroutine that finishes at once whatever number it is given, so no
                // test spends time waiting in it.
                return std::make_unique<PkApiClient>(
                    t, std::make_unique<PlatformHttpClient>(), server.baseUrl(),
                    [](int64_t) -> QCoro::Task<void> { co_return; });
            }))});
        // Needs the finished container, so it cannot move into the override list. It connects the
        // secret storage to keyring, the same object that secure() reads.
        secrets = online::installIntegrationSecrets(*container, keyring);
        home = systems::testing::address(1);
        homeStore = load(home, systems::testing::storeWith(R"({"username":"Home"})"));
        // Cedar gives home one local member. A pull into home therefore has one candidate to pair
        // with, while a pull into a new system has none.
        homeStore->upsertNode(node("member_local", NodeType::Member, R"({"name":"Cedar"})"));
        // Home is the system active before each pull, so it is what a rolled back or cancelled
        // pull has to return to.
        registry().setActive(home);

        // Noon on 1 June 2024 local time lies after both switches below (1 and 2 May 2024), so
        // they are past events for the code under test. The system's creation in March 2023 puts
        // the front history horizon at 1 January 2023, well before them.
        clock.setNowMs(QDateTime(QDate(2024, 6, 1), QTime(12, 0)).toMSecsSinceEpoch());
        server.setToken(kToken, kPkSystem);
        server.addSystem(graph::testing::J(
            R"({"id":"sysaa","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff","name":"The Meadow",)"
            R"("created":"2023-03-04T05:06:07.000000Z"})"));
        server.addMember(graph::testing::J(
            R"({"id":"aaaaa","uuid":"11111111-1111-4111-8111-111111111111","name":"Ash"})"));
        server.addMember(graph::testing::J(
            R"({"id":"bbbbb","uuid":"22222222-2222-4222-8222-222222222222","name":"Birch"})"));
        server.setSettings(graph::testing::J(R"({"member_default_private":false})"));
        // Ash fronts from 1 May 10:00 UTC until the next switch a day later. Birch's switch is the
        // last one, so Birch is still fronting when a test pulls.
        server.addSwitch(graph::testing::J(
            R"({"id":"s1","timestamp":"2024-05-01T10:00:00Z","members":["aaaaa"]})"));
        server.addSwitch(graph::testing::J(
            R"({"id":"s2","timestamp":"2024-05-02T10:00:00Z","members":["bbbbb"]})"));
    }
    void TearDown() override {
        // The container comes from the base class, whose fields are destroyed after the ones
        // declared here. Resetting it first ends its use of prefs, keyring and server while they
        // still exist; only then are the preferences flushed and the base torn down.
        container.reset();
        prefs.flush();
        history::testing::HistoryFixture::TearDown();
    }

    systems::SyncJobState jobState() { return container->read(systems::syncNotifierProvider); }
    // Returns once the pull has ended, either waiting for review or failed. A failed pull shows in
    // jobState() and not as an exception, so callers check the state first. Write-back is always
    // requested here, which lets the tests see whether that choice is stored.
    void pull(std::optional<WillowAddress> target = std::nullopt, std::string token = kToken,
              PkImportOptions options = {}) {
        runTask(pkSyncRun(*container, std::move(token), options, target, true));
    }
    // Null when the state carries no payload or one of another type. The pointer is borrowed from
    // the payload the notifier's state shares, so it must not be used after the state has moved
    // on, for example after an apply.
    const PkSyncReviewPayload* review() {
        return dynamic_cast<const PkSyncReviewPayload*>(jobState().review.get());
    }
    void apply(SectionKeys sections = {"members", "system", "frontHistory", "currentFront"}) {
        const auto* shown = review();
        // A fatal assertion in a helper leaves the helper, not the test that called it. The tests
        // therefore check jobState() after apply() as well.
        ASSERT_NE(shown, nullptr);
        // The decisions are built from the shown plan before the apply starts, while the notifier
        // still holds the payload.
        runTask(applyPendingPkSync(*container, defaultPkMemberDecisions(shown->plan),
                                   std::move(sections)));
    }
    // No value means the key is absent, which differs from a key stored with empty text. The tests
    // use this to tell "never stored or taken back" from "stored".
    std::optional<std::string> secure(const std::string& key) {
        const auto it = keyring.items().find(key);
        return it == keyring.items().end() ? std::nullopt : std::optional(it->second.value);
    }
    // Deleted members remain in the store as tombstones and are skipped. A set merges equal names,
    // so it cannot show that a member was added twice. A null store gives an empty set.
    std::set<std::string> memberNames(const systems::StoreRef& store) {
        std::set<std::string> out;
        if (!store) return out;
        for (const GraphNode& n : store->nodesOfType(NodeType::Member)) {
            if (!n.isTombstoned()) out.insert(n.properties.json().value("name", std::string()));
        }
        return out;
    }
    // The system the pull made, when it made one.
    std::optional<WillowAddress> createdSystem() {
        // Any registered address other than home counts, so this is meaningful only in tests that
        // load no further system of their own.
        for (const auto& a : registry().addresses()) {
            if (a != home) return a;
        }
        return std::nullopt;
    }

    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage keyring;
    std::shared_ptr<online::IntegrationSecrets> secrets;
    testing::FakePluralKitServer server;
    WillowAddress home{};
    systems::StoreRef homeStore;
};

TEST_F(PkSyncRunTest, APullWaitsForReviewInANewActiveSystemAndStoresNothingOfTheConnection) {
    pull();
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncAwaitingReview) << jobState().message;
    EXPECT_EQ(jobState().source, systems::SyncJobSource::PluralKit);
    const auto created = createdSystem();
    ASSERT_TRUE(created);
    EXPECT_EQ(registry().activeAddress(), created);
    EXPECT_EQ(registry().entryFor(*created)->name, kPkSyncingSystemName);
    ASSERT_NE(review(), nullptr);
    EXPECT_EQ(review()->plan.resolutions.size(), 2u);
    EXPECT_TRUE(review()->plan.candidates.empty());  // the new system has no members yet
    // The expected value comes from the overload without fronts: a new system has no fronts to
    // replace, so the summary must carry none.
    EXPECT_EQ(review()->summary, pkStagedReviewSummary(2, PkImportOptions{}));
    EXPECT_FALSE(secure(kPkTokensByAddressKey));
    EXPECT_FALSE(secure(kPkApiTokenKey));
    EXPECT_FALSE(prefs->getString(kPkWritebackByAddressKey));

    // The optional is copied here, not taken from the session, so the review stays pending.
    const auto pending = container->read(pkSyncSessionProvider)->pending();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->created);
    // This is the address a cancel or a failed apply activates again, recorded before the new
    // system became active.
    EXPECT_EQ(pending->previouslyActive, home);
    // The members the plan was made from stay whole for the apply.
    std::set<std::string> kept;
    for (const auto& m : pending->members) kept.insert(m.id.compact());
    std::set<std::string> planned;
    for (const auto& r : review()->plan.resolutions) planned.insert(r.pkId);
    EXPECT_EQ(pending->members.size(), 2u);
    EXPECT_EQ(kept, planned);
}

TEST_F(PkSyncRunTest, TheSummaryCountsMembersAndLeavesCurrentFrontOutWithoutSetFront) {
    PkImportOptions noFront;
    noFront.setFront = false;
    const StagedReviewSummary summary = pkStagedReviewSummary(7, noFront);
    EXPECT_EQ(summary.counts,
              (std::vector<std::pair<std::string, int64_t>>{
                  {"system", 1}, {"members", 7}, {"frontHistory", -1}, {"currentFront", -1}}));
    EXPECT_EQ(summary.startUnchecked, (SectionKeys{"currentFront"}));
    // A count of zero is still a count, unlike the negative "not counted", and does not uncheck
    // the members row.
    EXPECT_TRUE(pkStagedReviewSummary(0, PkImportOptions{}).startUnchecked.empty());
}

// An empty answer never replaces the target's own fronts by default; anything PluralKit has
// leaves the rows as they were.
TEST_F(PkSyncRunTest, TheFrontRowsStartUncheckedOnlyWhenPluralKitsAnswerIsEmpty) {
    struct Case {
        const char* name;
        PkFrontReplacement fronts;
        SectionKeys startUnchecked;
    };
    const auto fronts = [](int64_t local, int64_t incoming, bool more,
                           std::vector<std::string> fronting, bool incomingNow) {
        PkFrontReplacement f;
        f.localPeriods = local;
        f.incomingPeriods = incoming;
        f.incomingAtLeast = more;
        f.localFronters = std::move(fronting);
        f.incomingCurrentFront = incomingNow;
        return f;
    };
    // Each row gives local periods, incoming periods, whether more pages follow, who fronts here
    // and whether anyone fronts on PluralKit. In the first, 14 local periods meet 0 incoming,
    // which unchecks "frontHistory", and Alder fronts here while nobody does there, which unchecks
    // "currentFront". In the fourth nobody fronts here, so there is no running front to protect
    // and "currentFront" stays checked.
    const Case cases[] = {
        {"nothing on PluralKit",
         fronts(14, 0, false, {"Alder"}, false),
         {"frontHistory", "currentFront"}},
        {"history but nobody fronting there",
         fronts(14, 3, false, {"Alder"}, false),
         {"currentFront"}},
        {"a full first page", fronts(14, 100, true, {"Alder"}, true), {}},
        {"nobody fronting here", fronts(14, 0, false, {}, false), {"frontHistory"}},
        {"someone fronting on both", fronts(2, 5, false, {"Alder"}, true), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StagedReviewSummary summary = pkStagedReviewSummary(3, PkImportOptions{}, c.fronts);
        EXPECT_EQ(summary.startUnchecked, c.startUnchecked);
        EXPECT_EQ(summary.fronts, c.fronts);
        // Fronts change which rows start checked and never the counts: both front rows stay at -1
        // even when incomingPeriods is known.
        EXPECT_EQ(summary.counts, pkStagedReviewSummary(3, PkImportOptions{}).counts);
    }
    // An absent replacement must behave exactly like the shorter overload, so a caller may pass on
    // the result of localFrontsOf without testing it.
    EXPECT_EQ(pkStagedReviewSummary(3, PkImportOptions{}, std::nullopt),
              pkStagedReviewSummary(3, PkImportOptions{}));
}

TEST_F(PkSyncRunTest, ApplyingFillsTheCreatedSystemStoresTheConnectionAndIsOneUndoableStep) {
    pull();
    const auto created = createdSystem();
    ASSERT_TRUE(created);
    // Taken after the pull and before the apply, so the difference further down measures the apply
    // alone.
    const size_t steps = stack()->undoView().size();
    apply();
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncCompleted) << jobState().message;
    EXPECT_EQ(registry().activeAddress(), created);  // a created system stays active
    const auto store = registry().storeFor(*created);
    EXPECT_EQ(memberNames(store), (std::set<std::string>{"Ash", "Birch"}));
    EXPECT_FALSE(store->nodesOfType(NodeType::FrontEvent).empty());
    ASSERT_TRUE(store->systemNode());
    // The apply writes this id into the system node. It is what lets resolvePkTargetSystem find
    // the same system on a later pull.
    EXPECT_EQ(store->systemNode()->properties.json().value("pkSystemId", ""), kPkSystem);

    const auto tokens = secure(kPkTokensByAddressKey);
    ASSERT_TRUE(tokens);
    // The whole map is compared, so a leftover entry for home or any other address would fail too.
    EXPECT_EQ(parseJson(*tokens), (Json{{created->key(), kToken}}));
    EXPECT_TRUE(isPkWritebackEnabled(*prefs, created->key()));
    EXPECT_EQ(prefs->getBool(kPkSyncAutoEnabledOnceKey), true);
    EXPECT_TRUE(container->read(pkBackgroundSyncEnabledProvider));
    EXPECT_TRUE(prefs->getString(kPkLastSyncKey));
    EXPECT_TRUE(readPkSnapshotMeta(*prefs, kPkSystem));  // the backup copy of the pull
    EXPECT_FALSE(container->read(pkSyncSessionProvider)->hasPending());

    ASSERT_EQ(stack()->undoView().size(), steps + 1);
    EXPECT_EQ(stack()->undoView().back()->label(), kPkConnectUndoLabel);
    (void)container->read(history::historyApplierBootstrapProvider);
    ASSERT_TRUE(runTask(stack()->undo()));
    EXPECT_TRUE(memberNames(registry().storeFor(*created)).empty());
}

TEST_F(PkSyncRunTest, ApplyingIntoAnExistingSystemKeepsItsMembersAndHandsTheActiveFlagBack) {
    const WillowAddress other = systems::testing::address(5);
    auto otherStore = load(other, systems::testing::storeWith(R"({"username":"Other"})"));
    pull(home);
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncAwaitingReview) << jobState().message;
    EXPECT_EQ(registry().addresses().size(), 2u);  // nothing new was made
    // The single candidate is Cedar, as the plan was made before Dune is added below.
    EXPECT_EQ(review()->plan.candidates.size(), 1u);
    // While the review is open, the active system is switched and the target is edited.
    homeStore->upsertNode(node("member_added", NodeType::Member, R"({"name":"Dune"})"));
    registry().setActive(other);
    apply();
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncCompleted) << jobState().message;
    // Dune was added after the plan was made, so no decision mentions it; the apply must still
    // keep it beside Cedar and the two imported members.
    EXPECT_EQ(memberNames(registry().storeFor(home)),
              (std::set<std::string>{"Ash", "Birch", "Cedar", "Dune"}));
    // Home was active when the pull began and is recorded as previouslyActive. The switch to the
    // other system during the review does not change that record.
    EXPECT_EQ(registry().activeAddress(), home);  // the system active when the pull started
}

// The apply fetches, keeps its backup copy, then builds the new store on workers from the target
// as it read it and installs it; the user edits the target while the build runs. The edits are in
// the system afterwards, once each.
TEST_F(PkSyncRunTest, EditsMadeWhileTheApplyBuildsAreKept) {
    pull(home);
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncAwaitingReview) << jobState().message;
    const auto* shown = review();
    ASSERT_NE(shown, nullptr);
    // The timer below takes the appearance of this record as its signal to start editing. If one
    // existed already, the edits would begin before the build and the test would prove nothing.
    ASSERT_FALSE(readPkSnapshotMeta(*prefs, kPkSystem));
    int edits = 0;
    QTimer editor;
    // A zero interval fires on every turn of the event loop, so the edits land whenever the apply
    // is suspended at an await.
    editor.setInterval(0);
    QObject::connect(&editor, &QTimer::timeout, [&] {
        // The backup copy is the last step before the build.
        if (!readPkSnapshotMeta(*prefs, kPkSystem)) return;
        if (edits == 2) return editor.stop();
        ++edits;
        // The store is looked up again for each edit, because the apply installs a new one and a
        // reference kept from before would point at the replaced store.
        const systems::StoreRef target = registry().storeFor(home);
        target->upsertNode(node("member_edit_" + std::to_string(edits), NodeType::Member,
                                R"({"name":"Edit )" + std::to_string(edits) + R"("})"));
    });
    editor.start();
    runTask(applyPendingPkSync(*container, defaultPkMemberDecisions(shown->plan),
                               {"members", "system", "frontHistory", "currentFront"}));
    // The build takes a turn or two here: the first edit lands while it runs.
    ASSERT_GE(edits, 1);
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncCompleted) << jobState().message;
    const systems::StoreRef store = registry().storeFor(home);
    std::set<std::string> expected{"Ash", "Birch", "Cedar"};
    // One or two edits may have happened by the time the apply ends, so the expected names follow
    // the counter and not a fixed number.
    for (int i = 1; i <= edits; ++i) expected.insert("Edit " + std::to_string(i));
    EXPECT_EQ(memberNames(store), expected);
    // Counted by id because the name set above would hide an edit that was carried over twice.
    int copies = 0;
    for (const GraphNode& n : store->nodesOfType(NodeType::Member)) {
        if (!n.isTombstoned() && n.id.starts_with("member_edit_")) ++copies;
    }
    EXPECT_EQ(copies, edits);
}

// The system being filled goes away (removed on this device) after the review and before the
// apply installs what it built: the status says so, and the connection stored for it is taken
// back. (Removed before the apply starts, so that no timing decides where it lands.)
TEST_F(PkSyncRunTest, ATargetRemovedBeforeTheApplyInstallsIsSaidAndTheConnectionUndone) {
    pull();
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncAwaitingReview) << jobState().message;
    const std::optional<WillowAddress> created = createdSystem();
    ASSERT_TRUE(created);
    // The pending review still names the removed address, so the apply starts normally and finds
    // the target gone.
    registry().remove(*created);
    apply();
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncFailed);
    EXPECT_EQ(jobState().message,
              "The system was removed while the PluralKit data was being brought in, so nothing "
              "was changed.");
    EXPECT_FALSE(registry().hasStore(*created));
    EXPECT_EQ(registry().activeAddress(), home);
    EXPECT_FALSE(secure(kPkTokensByAddressKey));
    EXPECT_FALSE(prefs->getString(kPkWritebackByAddressKey));
}

TEST_F(PkSyncRunTest, TheTargetIsTheSystemAlreadyLinkedElseAFreeTargetElseANewOne) {
    const WillowAddress linked = systems::testing::address(5);
    const WillowAddress foreign = systems::testing::address(7);
    // Upper case on purpose: the pull asks for "sysaa" and must still recognise this system as
    // linked.
    load(linked, systems::testing::storeWith(R"({"username":"Linked","pkSystemId":"SYSAA"})"));
    load(foreign, systems::testing::storeWith(R"({"username":"Foreign","pkSystemId":"zzzzz"})"));
    // A generated system's PluralKit id is random and may name a real system.
    const WillowAddress generated = systems::testing::address(11);
    // The entry's kind marks the system as generated. That rules it out both as a match for its
    // own id "gensy" and as a passed target.
    systems::SystemRegistryEntry generatedEntry;
    generatedEntry.kind = graph::SystemKind::TouhouGen;
    generatedEntry.mode = graph::SystemMode::Collectathon;
    load(generated, systems::testing::storeWith(R"({"username":"Gen","pkSystemId":"gensy"})"),
         generatedEntry);
    struct Case {
        const char* name;
        std::string pkId;
        std::optional<WillowAddress> target;
        std::optional<WillowAddress> expected;  // none: a new system
    };
    const std::vector<Case> cases = {
        {"linked wins over the passed target", kPkSystem, home, linked},
        {"a free target is used", "qqqqq", home, home},
        {"a target linked elsewhere is not used", "qqqqq", foreign, std::nullopt},
        {"no target, nothing linked", "qqqqq", std::nullopt, std::nullopt},
        {"an unknown target", "qqqqq", systems::testing::address(9), std::nullopt},
        {"a generated system with the id is never linked", "gensy", std::nullopt, std::nullopt},
        {"a generated target is not used", "qqqqq", generated, std::nullopt},
    };
    for (const Case& c : cases) {
        const PkTargetSystem got = runTask(resolvePkTargetSystem(*container, c.pkId, c.target));
        if (c.expected) {
            EXPECT_EQ(got.address, *c.expected) << c.name;
            EXPECT_FALSE(got.created) << c.name;
        } else {
            EXPECT_TRUE(got.created) << c.name;
            EXPECT_EQ(registry().entryFor(got.address)->name, kPkSyncingSystemName) << c.name;
            // The cases share one registry, so a system made by one is removed before the next
            // starts from the same four.
            registry().remove(got.address);
        }
    }
}

TEST_F(PkSyncRunTest, CancellingRemovesTheCreatedSystemAndReactivatesThePreviousOne) {
    pull();
    ASSERT_TRUE(createdSystem());
    // The cancel takes the pending review out of the session, which is why the second call below
    // finds nothing to undo.
    runTask(cancelPendingPkSync(*container));
    EXPECT_EQ(jobState().kind, SyncJobKind::SyncIdle);
    EXPECT_FALSE(createdSystem());
    EXPECT_EQ(registry().activeAddress(), home);
    EXPECT_FALSE(secure(kPkTokensByAddressKey));
    // Nothing pending: a second cancel only says idle.
    runTask(cancelPendingPkSync(*container));
    EXPECT_EQ(registry().activeAddress(), home);
}

TEST_F(PkSyncRunTest, AWrongTokenFailsWithTheSentenceAndCreatesNothing) {
    pull(std::nullopt, "not-the-token");
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncFailed);
    EXPECT_FALSE(jobState().message.empty());
    // The message is shown to the user, so it must not repeat the token.
    EXPECT_EQ(jobState().message.find("not-the-token"), std::string::npos);
    // The token is checked before any target is sought, so home is still the only address.
    EXPECT_EQ(registry().addresses(), (std::vector<WillowAddress>{home}));
    EXPECT_EQ(registry().activeAddress(), home);
    EXPECT_FALSE(secure(kPkTokensByAddressKey));
    EXPECT_FALSE(container->read(pkSyncSessionProvider)->hasPending());
}

TEST_F(PkSyncRunTest, AFailureWhileReadingMembersRollsTheCreatedSystemBack) {
    // The first queued answer lets the system read succeed and the second is a server error, so
    // the pull gets past the token check and fails at a later step.
    server.queueAnswer(200, R"({"id":"sysaa","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff"})");
    server.queueAnswer(500, R"({"message":"boom","code":0})");
    pull();
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncFailed);
    EXPECT_FALSE(createdSystem());
    EXPECT_EQ(registry().activeAddress(), home);
}

TEST_F(PkSyncRunTest, ATokenRefusedAfterTheReviewOpenedUndoesTheConnectionAndTheSystem) {
    pull();
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncAwaitingReview);
    // The pending review still holds the token from the pull, so the apply presents one that the
    // server now refuses.
    server.setToken("rotated", kPkSystem);  // the user revoked the token meanwhile
    apply();
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncFailed);
    EXPECT_FALSE(jobState().message.empty());
    EXPECT_FALSE(createdSystem());
    EXPECT_EQ(registry().activeAddress(), home);
    EXPECT_FALSE(secure(kPkTokensByAddressKey));
    EXPECT_FALSE(secure(kPkApiTokenKey));
    EXPECT_FALSE(prefs->getString(kPkWritebackByAddressKey));
    // Unset again, not merely false. The next first token can therefore still switch background
    // sync on.
    EXPECT_FALSE(prefs->getBool(kPkSyncAutoEnabledOnceKey));
    EXPECT_FALSE(container->read(pkBackgroundSyncEnabledProvider));
}

TEST_F(PkSyncRunTest, TheConnectionUndoPutsAnEarlierTokenBack) {
    // Stored directly, without a commit, so this first token has already set the once flag and
    // switched background sync on before the undo records its starting point.
    runTask(storePkTokenForAddress(*container, home, "older"));
    const PkConnectionUndo undo = runTask(commitPkConnection(*container, home, "newer", false));
    EXPECT_EQ(parseJson(*secure(kPkTokensByAddressKey)), (Json{{home.key(), "newer"}}));
    EXPECT_FALSE(isPkWritebackEnabled(*prefs, home.key()));
    runTask(undo());
    EXPECT_EQ(parseJson(*secure(kPkTokensByAddressKey)), (Json{{home.key(), "older"}}));
    // No write-back choice existed before the commit, so the undo removes the whole preference and
    // leaves no empty map behind.
    EXPECT_FALSE(prefs->getString(kPkWritebackByAddressKey));
    // The first token switched background sync on once; the undo of a later one keeps that.
    EXPECT_EQ(prefs->getBool(kPkSyncAutoEnabledOnceKey), true);
    EXPECT_TRUE(container->read(pkBackgroundSyncEnabledProvider));
}

TEST_F(PkSyncRunTest, FrontHistoryReachesBackToTheFirstOfJanuaryOfTheCreationYear) {
    struct Case {
        std::optional<std::string> created;
        int year;
    };
    // A system created on 4 July 2019 gives midnight on 1 January 2019, local time. The second
    // case sits on the year boundary: the year is the one written in the text, 2023, even where
    // the local date of that instant is still 31 December 2022. Unreadable and absent times both
    // fall back to 2015.
    for (const Case& c : std::vector<Case>{{"2019-07-04T10:00:00Z", 2019},
                                           {"2023-01-01T00:00:00.000000Z", 2023},
                                           {"not a time", 2015},
                                           {std::nullopt, 2015}}) {
        EXPECT_EQ(pkFrontHistoryHorizon(c.created),
                  QDateTime(QDate(c.year, 1, 1), QTime(0, 0)).toMSecsSinceEpoch())
            << c.created.value_or("none");
    }
}

TEST_F(PkSyncRunTest, LeavingFrontHistoryOutFetchesNoSwitches) {
    pull();
    apply({"members", "system"});
    ASSERT_EQ(jobState().kind, SyncJobKind::SyncCompleted) << jobState().message;
    EXPECT_TRUE(registry().storeFor(*createdSystem())->nodesOfType(NodeType::FrontEvent).empty());
    // The request log covers the pull as well as the apply, so neither half may ask for switches
    // here.
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.target.find("/switches"), std::string::npos) << r.target;
    }
    // With both front sections left out, the apply records no backup copy either, in contrast to a
    // full apply.
    EXPECT_FALSE(readPkSnapshotMeta(*prefs, kPkSystem));
}

}  // namespace
}  // namespace tambrel::pluralkit
