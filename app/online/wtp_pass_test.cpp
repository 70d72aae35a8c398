#include "online/wtp_pass.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sync/entry_sync_test_support.h"
#include "sync/pass_side_sync_test_support.h"
#include "sync/wtp_peer_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using sync::testpeer::Carrier;
using sync::testpeer::Device;
using tambrel::testing::drainEvents;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

constexpr int64_t kNowMs = 1'800'000'000'000;

using CountingSide = sync::testpeer::CountingSideSync;

// The repairs, recorded; no graph sync (the LAN server offers no hidden roots).
class RecordingGraphSteps final : public GraphPassSteps {
public:
    QCoro::Task<sync::GraphSyncSummary> pull(sync::StorePtr, willow::WillowAddress,
                                             std::function<void(uint64_t, uint64_t)>) override {
        ++pulls;
        co_return sync::GraphSyncSummary{};
    }
    QCoro::Task<void> afterPass(sync::StorePtr, willow::WillowAddress,
                                std::set<std::string> changed, bool handOver, uint64_t) override {
        repairs.push_back({changed.size(), handOver});
        co_return;
    }
    QCoro::Task<std::optional<sync::GraphSyncSummary>> pushDerivedChanges(
        sync::StorePtr, willow::WillowAddress) override {
        ++graphPushes;
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<sync::GraphSyncSummary>> quickPull(sync::StorePtr,
                                                                 willow::WillowAddress,
                                                                 sync::QuickPullHooks) override {
        co_return std::nullopt;
    }
    int pulls = 0;
    int graphPushes = 0;
    std::vector<std::pair<size_t, bool>> repairs;
};

class WtpPassTest : public sync::testpeer::WtpPeerFixture<int> {
protected:
    WtpPassTest() : WtpPeerFixture(41) {}
    void TearDown() override {
        for (auto& s : m_sessions) runTask(s->close());
        // A stage abandoned on a hung side sync ends on the closed session once the side answers.
        m_images->release();
        m_secrets->release();
        drainEvents();
        WtpPeerFixture::TearDown();
    }

    std::shared_ptr<sync::RemoteWtpSync> remoteFor(const Device& device, bool sides) {
        auto session = sync::testpeer::openDeviceSession(device, m_port);
        m_sessions.push_back(session);
        sync::RemoteWtpSyncContext c;
        c.session = session;
        c.keystore = device.keystore;
        c.clock = &m_clock;
        c.listing = sync::listingContextOf(m_native, systemClock());
        c.verification = sync::payloadVerificationOf(m_native);
        if (sides) {
            c.images = m_images;
            c.secrets = m_secrets;
        }
        return std::make_shared<sync::RemoteWtpSync>(std::move(c));
    }

    SyncPassResult pass(const Device& device, bool sides = true, WtpPassOptions options = {}) {
        auto remote = remoteFor(device, sides);
        return runTask(runWtpPassForAddress(remote, m_graph, device.store, device.address(),
                                            recordChanges(), std::move(options)));
    }
    sync::ChangeCallback recordChanges() {
        return [this](bool changed) -> QCoro::Task<void> {
            m_changes.push_back(changed);
            co_return;
        };
    }

    FakeClock m_clock{kNowMs};
    std::shared_ptr<CountingSide> m_images = std::make_shared<CountingSide>();
    std::shared_ptr<CountingSide> m_secrets = std::make_shared<CountingSide>();
    std::shared_ptr<RecordingGraphSteps> m_graph = std::make_shared<RecordingGraphSteps>();
    std::vector<bool> m_changes;
    std::vector<std::shared_ptr<sync::wtp::WtpSession>> m_sessions;
};

// A fresh device's pass imports what the first device pushed, settles, pulls pictures and
// secrets, then pushes its own cards and side entries; the second pass has nothing to move.
TEST_F(WtpPassTest, FreshDevicePullsThenPushes) {
    Device first = sync::testpeer::makeDevice(41, 60);
    sync::testpeer::addMembers(*first.store, 12);
    const SyncPassResult seeded = pass(first, /*sides=*/false);
    ASSERT_TRUE(seeded.push.has_value());
    EXPECT_EQ(seeded.push->pushed, 12);
    m_changes.clear();
    m_graph->repairs.clear();

    Device fresh = sync::testpeer::makeDevice(41, 61);
    int beforePush = 0;
    std::vector<std::pair<int64_t, int64_t>> progress;
    WtpPassOptions options;
    options.beforePush = [&] { ++beforePush; };
    options.pullProgress = [&](int64_t done, int64_t total) { progress.emplace_back(done, total); };
    const SyncPassResult result = pass(fresh, true, options);

    EXPECT_TRUE(result.isComplete());
    EXPECT_FALSE(result.pull.graphSyncRan);
    EXPECT_EQ(m_graph->pulls, 0);
    EXPECT_EQ(result.pull.legacy.fetched, 12);
    EXPECT_EQ(m_changes, std::vector<bool>{true});
    ASSERT_EQ(m_graph->repairs.size(), 1u);
    EXPECT_EQ(m_graph->repairs[0].first, 12u);  // the imported members
    EXPECT_FALSE(m_graph->repairs[0].second);   // no graph sync to hand over
    EXPECT_EQ(beforePush, 1);
    ASSERT_TRUE(result.push.has_value());
    EXPECT_EQ(result.push->pushed, 12);  // its own copies, in its own subspace
    EXPECT_EQ(result.imagesPushed, 2);
    EXPECT_EQ(m_images->pulls, 1);
    EXPECT_EQ(m_secrets->pulls, 1);
    EXPECT_TRUE(picturesPulled(*fresh.store));
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].first, progress[i - 1].first);
    }

    m_changes.clear();
    const SyncPassResult again = pass(fresh);
    EXPECT_EQ(again.push->pushed, 0);
    EXPECT_EQ(again.imagesPushed, 0);  // side entries unchanged since the last push
    EXPECT_EQ(m_images->pulls, 1);     // nothing new on the server: not pulled again
    EXPECT_EQ(m_images->pushes, 1);
    EXPECT_TRUE(m_changes.empty());
}

// The server holds exactly this store's cards, but this store object has never been told so:
// nothing is fetched, every card is recorded, and only the bookkeeping is saved.
TEST_F(WtpPassTest, OnlyBookkeepingChangedSavesWithFalse) {
    Device first = sync::testpeer::makeDevice(41, 60);
    sync::testpeer::addMembers(*first.store, 5);
    (void)pass(first, false);
    Device copy = sync::testpeer::makeDevice(41, 60);
    copy.store = std::make_shared<graph::InMemoryGraphStore>(*first.store);
    m_changes.clear();

    const SyncPassResult result = pass(copy, false);
    EXPECT_EQ(result.pull.legacy.fetched, 0);
    EXPECT_EQ(result.pull.legacy.applied, 0);
    EXPECT_EQ(
        sync::bridgeEntriesOf(sync::legacyBridgeStateFor(copy.store), copy.address().subspaceId)
            .size(),
        5u);
    EXPECT_EQ(m_changes, std::vector<bool>{false});
}

// A session lost during the pull stops the pass before the push.
TEST_F(WtpPassTest, LostSessionStopsBeforeThePush) {
    Device device = sync::testpeer::makeDevice(41, 60);
    sync::testpeer::addMembers(*device.store, 3);
    auto remote = remoteFor(device, true);
    runTask(remote->context().session->close());
    int beforePush = 0;
    WtpPassOptions options;
    options.beforePush = [&] { ++beforePush; };
    const SyncPassResult result = runTask(runWtpPassForAddress(
        remote, m_graph, device.store, device.address(), recordChanges(), options));
    EXPECT_TRUE(result.pull.legacy.sessionLost);
    EXPECT_FALSE(result.push.has_value());
    EXPECT_FALSE(result.isComplete());
    EXPECT_EQ(beforePush, 0);
    EXPECT_EQ(m_images->pulls, 0);
    EXPECT_TRUE(m_changes.empty());
}

// Each stage has the limit to itself: a push stage that does not end fails the pass, even
// though the pull stage ended in time.
TEST_F(WtpPassTest, SlowPushStageTimesOut) {
    Device device = sync::testpeer::makeDevice(41, 60);
    sync::testpeer::addMembers(*device.store, 2);
    m_images->hang = true;
    m_images->onPush = [this] { m_clock.advance(600'000); };
    WtpPassOptions options;
    options.stageLimitMs = 600'000;
    options.clock = &m_clock;
    EXPECT_THROW((void)pass(device, true, options), TimeoutError);
}

}  // namespace
}  // namespace tambrel::online
