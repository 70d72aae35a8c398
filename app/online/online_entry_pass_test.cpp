#include "online/online_entry_pass.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <memory>
#include <string>

#include "core/net/http_client.h"
#include "core/state/state_container.h"
#include "online/online_pass_test_support.h"
#include "online/online_sync_lock.h"
#include "online/sync_status.h"
#include "persistence/graph_persistence.h"
#include "sync/entry_sync_test_support.h"
#include "sync/path_encryption.h"
#include "sync/sealed_payload.h"
#include "sync/wtp_peer_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using sync::testpeer::Device;
using tambrel::testing::runTask;

// The online pass against our LAN server, which has no online service beside it (its challenge
// answers 404), so the session opens without an access token.
class OnlineEntryPassTest : public sync::testpeer::WtpPeerFixture<int> {
protected:
    OnlineEntryPassTest() : WtpPeerFixture(41) {}

    OnlinePassContext contextFor(const Device& device) {
        OnlinePassContext c =
            online::testing::passContextFor(device, m_http, m_native, *m_diagnostics);
        return c;
    }
    [[nodiscard]] std::string endpoint() const {
        return "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp";
    }

    PlatformHttpClient m_http;
};

TEST_F(OnlineEntryPassTest, PassRunsAndFinishesItsSession) {
    Device device = sync::testpeer::makeDevice(41, 60);
    sync::testpeer::addMembers(*device.store, 4);
    const OnlinePassContext c = contextFor(device);
    int pushStarted = 0;
    OnlinePassCallbacks callbacks;
    callbacks.pushStarted = [&] { ++pushStarted; };
    const SyncPassResult result =
        runTask(runOnlineEntryPass(device.address(), device.store, endpoint(), c, callbacks));
    EXPECT_TRUE(result.isComplete());
    ASSERT_TRUE(result.push.has_value());
    EXPECT_EQ(result.push->pushed, 4);
    EXPECT_EQ(pushStarted, 1);
    EXPECT_EQ(m_diagnostics->records().size(), 1u);  // the session was finished
}

// Without graph sync the quick push sends the cards and answers with their count while nothing
// was held back.
TEST_F(OnlineEntryPassTest, QuickPushOfCards) {
    Device device = sync::testpeer::makeDevice(41, 60);
    sync::testpeer::addMembers(*device.store, 3);
    const OnlinePassContext c = contextFor(device);
    auto session = sync::testpeer::openDeviceSession(device, m_port);  // offers no hidden roots
    ASSERT_FALSE(session->setup()->offersHiddenRoots());
    EXPECT_EQ(runTask(quickPushBody(session, device.address(), device.store, c)), 3);
    EXPECT_EQ(runTask(quickPushBody(session, device.address(), device.store, c)), 0);
    device.store->upsertNode(graph::GraphNode("m1", graph::NodeType::Member, Json{{"name", "X"}}));
    EXPECT_EQ(runTask(quickPushBody(session, device.address(), device.store, c)), 1);
    runTask(session->close());
}

// With graph sync the quick push answers with the pushed count of a complete graph push, and
// with none for an incomplete one; its session is finished either way.
class GraphPushOnly final : public GraphPassSteps {
public:
    explicit GraphPushOnly(sync::GraphSyncSummary summary) : m_summary(std::move(summary)) {}
    QCoro::Task<sync::GraphSyncSummary> pull(sync::StorePtr, willow::WillowAddress,
                                             std::function<void(uint64_t, uint64_t)>) override {
        co_return m_summary;
    }
    QCoro::Task<void> afterPass(sync::StorePtr, willow::WillowAddress, std::set<std::string>, bool,
                                uint64_t) override {
        co_return;
    }
    QCoro::Task<std::optional<sync::GraphSyncSummary>> pushDerivedChanges(
        sync::StorePtr, willow::WillowAddress) override {
        co_return m_summary;
    }
    QCoro::Task<std::optional<sync::GraphSyncSummary>> quickPull(sync::StorePtr,
                                                                 willow::WillowAddress,
                                                                 sync::QuickPullHooks) override {
        co_return std::nullopt;
    }

private:
    sync::GraphSyncSummary m_summary;
};

TEST_F(OnlineEntryPassTest, QuickPushWithGraphSync) {
    Device device = sync::testpeer::makeDevice(41, 60);
    OnlinePassContext c = contextFor(device);
    struct Case {
        int64_t pushed;
        int64_t failed;
        std::optional<int64_t> answer;
    };
    for (const Case& k : {Case{7, 0, 7}, Case{7, 1, std::nullopt}}) {
        sync::GraphSyncSummary summary;
        summary.pushed = k.pushed;
        summary.applied = 99;
        summary.failed = k.failed;
        c.graphSteps = [summary](auto) { return std::make_shared<GraphPushOnly>(summary); };
        // Our server offers hidden roots over HTTP, which the opener tries first.
        EXPECT_EQ(runTask(quickPush(device.address(), device.store, endpoint(), c)), k.answer);
    }
    EXPECT_EQ(m_diagnostics->records().size(), 2u);
}

// A device whose sync stops while the quick push's session opens: the push stops there, touches
// nothing of the context (it is freed) and still finishes the session.
TEST_F(OnlineEntryPassTest, AQuickPushWhoseOwnerWentWhileItsSessionOpenedStops) {
    Device device = sync::testpeer::makeDevice(41, 60);
    auto owned = std::make_unique<OnlinePassContext>(contextFor(device));
    auto gone = std::make_shared<bool>(false);
    owned->gone = [gone] { return *gone; };
    int stepsMade = 0;
    owned->graphSteps = [&stepsMade](auto) {
        ++stepsMade;
        return std::make_shared<GraphPushOnly>(sync::GraphSyncSummary{});
    };
    const sync::wtp::SubspaceSigner sign = owned->subspaceSigner;
    owned->subspaceSigner = [&owned, gone, sign](willow::WillowAddress a, base::Bytes m) {
        owned.reset();  // the handshake's copy of this signer goes on
        *gone = true;
        return sign(a, std::move(m));
    };
    EXPECT_THROW((void)runTask(quickPush(device.address(), device.store, endpoint(), *owned)),
                 StateError);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(stepsMade, 0);
    EXPECT_EQ(m_diagnostics->records().size(), 1u);  // the session was finished
}

// A pull that did not finish (more new subspaces than one discovery finds) fails the pass, and
// the session is finished all the same.
TEST_F(OnlineEntryPassTest, IncompletePullRaisesAfterFinishingTheSession) {
    Device device = sync::testpeer::makeDevice(41, 60);
    for (int d = 0; d < 33; ++d) {
        Device other = sync::testpeer::makeDevice(41, static_cast<uint8_t>(100 + d));
        const sync::GraphSyncKeys keys =
            runTask(sync::deriveGraphSyncKeys(*other.keystore, other.address()));
        const base::Bytes payload{1};
        const auto entry = sync::testpeer::signedEntry(
            other.system, other.address().subspaceId,
            sync::encryptPathComponentsInApp({"i", "p"}, keys.pathKey), 1'000, payload);
        auto session = sync::testpeer::openDeviceSession(other, m_port);
        ASSERT_EQ(runTask(session->putOne({entry, other.system.writeCap(), 0, payload})).status,
                  sync::wtp::WtpResponsePutStatus::Yay);
        runTask(session->close());
    }
    const OnlinePassContext c = contextFor(device);
    try {
        (void)runTask(runOnlineEntryPass(device.address(), device.store, endpoint(), c));
        FAIL() << "the pass should not have finished";
    } catch (const IncompleteSyncException& e) {
        EXPECT_TRUE(e.pull().legacy.truncated);
        EXPECT_NE(std::string(e.what()).find("IncompleteSyncException"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(" truncated=true "), std::string::npos) << e.what();
        EXPECT_EQ(e.reason().toStdString(), kIncompleteSyncSentence);
    }
    EXPECT_EQ(m_diagnostics->records().size(), 1u);
}

// The save callback writes the graph file with its bookkeeping; for a system whose keys are
// gone it fails visibly and writes nothing.
TEST_F(OnlineEntryPassTest, SaveAfterPullRefusesASystemWithoutKeys) {
    Device device = sync::testpeer::makeDevice(41, 60);
    sync::testpeer::addMembers(*device.store, 2);
    persistence::GraphPersistenceOptions options;
    options.supportDirectory = m_dir.filePath("support");
    options.keystore = [keystore = device.keystore] { return keystore; };
    persistence::GraphPersistence files(options);
    std::vector<int64_t> saved;
    int bumps = 0;
    const sync::ChangeCallback save = saveAfterPull(
        files, device.keystore, device.address(), device.store,
        [&](int64_t revision) { saved.push_back(revision); }, [&] { ++bumps; });

    device.keystore->missing = true;
    EXPECT_THROW(runTask(save(true)), graph::WillowKeystoreException);
    EXPECT_FALSE(QFile::exists(files.dropFileFor(device.address())));
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(bumps, 0);

    device.keystore->missing = false;
    runTask(save(false));
    EXPECT_TRUE(QFile::exists(files.dropFileFor(device.address())));
    EXPECT_EQ(saved, std::vector<int64_t>{static_cast<int64_t>(device.store->version())});
    EXPECT_EQ(bumps, 0);
    runTask(save(true));
    EXPECT_EQ(bumps, 1);
}

// A pass may end after the device's sync and its files have gone (the window closed mid-pass):
// the save then fails with a sentence and touches none of what went.
TEST_F(OnlineEntryPassTest, SaveAfterPullWhoseOwnerWentTouchesNothing) {
    Device device = sync::testpeer::makeDevice(42, 60);
    sync::testpeer::addMembers(*device.store, 1);
    persistence::GraphPersistenceOptions options;
    options.supportDirectory = m_dir.filePath("support");
    options.keystore = [keystore = device.keystore] { return keystore; };
    auto files = std::make_unique<persistence::GraphPersistence>(options);
    const QString dropFile = files->dropFileFor(device.address());
    bool gone = false;
    int calls = 0;
    const sync::ChangeCallback save = saveAfterPull(
        *files, device.keystore, device.address(), device.store, [&](int64_t) { ++calls; },
        [&] { ++calls; }, [&] { return gone; });

    files.reset();
    gone = true;
    EXPECT_EQ(tambrel::testing::errorOf(save(true)), "Bad state: This device's sync has stopped.");
    EXPECT_FALSE(QFile::exists(dropFile));
    EXPECT_EQ(calls, 0);
}

// With a server that offers graph sync (ours does over HTTP), the pass runs graph sync before
// the import: a fresh device gets the system from the graph atoms, and the cards then bring
// nothing new.
TEST_F(OnlineEntryPassTest, GraphSyncRunsBeforeTheImport) {
    sync::NativeClientCrypto crypto(m_native);
    auto withGraph = [&](const Device& d) {
        OnlinePassContext c = contextFor(d);
        graph::WillowKeystoreInterface* keystore = d.keystore.get();
        c.graphSteps = [this, keystore, &crypto](std::shared_ptr<sync::wtp::WtpSession> s) {
            return remoteGraphPassSteps(std::move(s), *keystore,
                                        sync::graphSyncContextOf(m_native, crypto, systemClock()),
                                        [] { return fronts::DerivationContext{}; });
        };
        return c;
    };
    Device first = sync::testpeer::makeDevice(41, 60);
    sync::testpeer::addMembers(*first.store, 5);
    const OnlinePassContext firstContext = withGraph(first);
    const SyncPassResult seeded =
        runTask(runOnlineEntryPass(first.address(), first.store, endpoint(), firstContext));
    ASSERT_TRUE(seeded.pull.graphSyncRan);
    EXPECT_TRUE(seeded.pull.graph->isComplete());
    EXPECT_GT(seeded.pull.graph->pushed, 0);

    Device fresh = sync::testpeer::makeDevice(41, 61);
    std::vector<bool> changes;
    OnlinePassCallbacks callbacks;
    callbacks.onChange = [&](bool changed) -> QCoro::Task<void> {
        changes.push_back(changed);
        co_return;
    };
    const OnlinePassContext freshContext = withGraph(fresh);
    const SyncPassResult result = runTask(
        runOnlineEntryPass(fresh.address(), fresh.store, endpoint(), freshContext, callbacks));
    EXPECT_TRUE(result.isComplete());
    ASSERT_TRUE(result.pull.graph.has_value());
    EXPECT_GT(result.pull.graph->applied, 0);
    EXPECT_EQ(result.pull.graph->changedNodeIds.size(), 5u);
    ASSERT_TRUE(fresh.store->nodeById("m3").has_value());
    EXPECT_EQ(fresh.store->nodeById("m3")->properties.json()["name"], "Member 3");
    EXPECT_EQ(result.pull.legacy.fetched, 5);  // the cards were found, and merged nothing new
    ASSERT_FALSE(changes.empty());
    EXPECT_TRUE(changes.front());
}

// One scheduled pass end to end: the scheduler runs the driver's full pass for the active
// system, which imports what another device pushed, saves the store and records the sync.
TEST_F(OnlineEntryPassTest, ScheduledPassSyncsTheActiveSystem) {
    Device first = sync::testpeer::makeDevice(41, 60);
    sync::testpeer::addMembers(*first.store, 6);
    (void)runTask(runOnlineEntryPass(first.address(), first.store, endpoint(), contextFor(first)));

    Device device = sync::testpeer::makeDevice(41, 61);
    const OnlinePassContext c = contextFor(device);
    persistence::GraphPersistenceOptions options;
    options.supportDirectory = m_dir.filePath("support");
    options.keystore = [keystore = device.keystore] { return keystore; };
    persistence::GraphPersistence files(options);
    int bumps = 0;
    std::vector<int64_t> synced;
    EntryPassSystems systems;
    systems.activeAddress = [&] { return std::optional(device.address()); };
    systems.candidates = [&] {
        return std::vector<SyncCandidate>{{device.address(), true, true, true}};
    };
    systems.endpointUrl = [this] { return endpoint(); };
    systems.storeFor = [&](const willow::WillowAddress&) { return device.store; };
    systems.saveCallback = [&](const willow::WillowAddress& a, sync::StorePtr s,
                               std::function<void(int64_t)> saved) {
        return saveAfterPull(files, device.keystore, a, std::move(s), std::move(saved),
                             [&] { ++bumps; });
    };
    systems.recordSynced = [&](const willow::WillowAddress&, int64_t ms) { synced.push_back(ms); };
    EntryPassDriver driver(systems, c);
    state::Container container;
    OnlineSyncLock lock;
    tambrel::testing::FakeClock clock;
    SyncScheduler scheduler(driver, container.notifier(syncStatusRegistryProvider), lock, clock);

    runTask(scheduler.runPass());
    ASSERT_TRUE(device.store->nodeById("m4").has_value());
    EXPECT_TRUE(QFile::exists(files.dropFileFor(device.address())));
    EXPECT_EQ(bumps, 1);
    EXPECT_EQ(synced.size(), 1u);
    EXPECT_EQ(scheduler.lastSyncedRevision(device.address()),
              static_cast<int64_t>(device.store->version()));
    EXPECT_EQ(container.read(syncStatusRegistryProvider).statusOf(SyncProviderId::online).health,
              SyncProviderHealth::idle);
}

// The log line adds the counts of the import and of graph sync; a person reads one sentence.
TEST(IncompleteSyncText, TheLogLineKeepsTheCountsByReason) {
    SyncPullResult pull;
    pull.legacy.failed = 1;
    pull.legacy.failures = {{"timeout", 1}};
    sync::GraphSyncSummary graph;
    graph.failed = 2;
    graph.failures = {{"timeout", 1}, {"refused", 1}};
    graph.sessionLost = true;
    pull.graph = graph;
    const IncompleteSyncException e(pull);
    EXPECT_STREQ(e.what(),
                 "IncompleteSyncException: failed=3 failures={refused: 1, timeout: 2} "
                 "truncated=false sessionLost=true; retry to finish the sync");
    EXPECT_EQ(e.reason().toStdString(), kIncompleteSyncSentence);
    EXPECT_STREQ(IncompleteSyncException(SyncPullResult{}).what(),
                 "IncompleteSyncException: failed=0 failures={} truncated=false "
                 "sessionLost=false; retry to finish the sync");
}

}  // namespace
}  // namespace tambrel::online
