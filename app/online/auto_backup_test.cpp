/*
 * Checks which systems get backed up and what is reported when an endpoint is down or a pass ends
 * badly. Each test registers devices' stores in the container's registry, runs runAutoBackupPass
 * to its end, then reads one or more witnesses: the failed list, the entries' last sync time, and
 * the number of transport diagnostics records. The second test also restores from the server as
 * another device, so it judges what was really stored and not only what the pass reports. Records
 * are counted before each pass, since only the difference tells how many sessions ended.
 */
#include "online/auto_backup.h"

#include <gtest/gtest.h>

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <memory>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "online/online_pass_test_support.h"
#include "online/server_restore.h"
#include "sync/entry_sync_test_support.h"
#include "sync/path_encryption.h"
#include "sync/sealed_payload.h"
#include "sync/wtp_peer_test_support.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using sync::testpeer::Device;
using tambrel::testing::runTask;

// The backup after onboarding against our LAN server (no online service beside it, so no
// token) and a port nothing listens on.
class AutoBackupTest : public sync::testpeer::WtpPeerFixture<int> {
protected:
    AutoBackupTest() : WtpPeerFixture(45) {}
    void SetUp() override {
        WtpPeerFixture::SetUp();
        prefs = runTask(PreferenceStore::open(m_dir.filePath("device.json")));
        // The container gets a bare pointer to the store, so `prefs` has to outlive it: it is
        // opened first here and declared before `container` below.
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get())});
        // Port 0 lets the system pick a free port; closing the probe again leaves an address where
        // a connection is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        unreachable = "ws://127.0.0.1:" + std::to_string(probe.serverPort()) + "/wtp";
        probe.close();
    }
    void TearDown() override {
        // The container goes first, while the preference store it points to and the base fixture's
        // parts still exist.
        container.reset();
        WtpPeerFixture::TearDown();
    }
    std::shared_ptr<systems::SystemRegistry> registry() {
        return container->read(systems::systemRegistryProvider);
    }
    // Loads the store under an entry of the wanted kind, then takes the entry back from the
    // registry and changes a copy of it, so that whatever else the registry keeps there stays.
    void registerSystem(const Device& device, graph::SystemKind kind, bool cloudSync) {
        systems::SystemRegistryEntry entry;
        entry.address = device.address();
        entry.kind = kind;
        ASSERT_TRUE(registry()->load(device.address(), device.store, entry));
        registry()->putEntry(registry()
                                 ->entryFor(device.address())
                                 ->copyWith({.kind = kind, .cloudSyncEnabled = cloudSync}));
    }
    // Each context shares the fixture's HTTP client and diagnostics, so the sessions a test opens
    // are recorded in the one list it counts.
    OnlinePassContext contextFor(const Device& device) {
        OnlinePassContext c =
            online::testing::passContextFor(device, http, m_native, *m_diagnostics);
        return c;
    }
    [[nodiscard]] std::string lanEndpoint() const {
        return "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp";
    }

    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<state::Container> container;
    PlatformHttpClient http;
    std::string unreachable;
};

TEST_F(AutoBackupTest, NoEndpointsOpensNothing) {
    Device owned = sync::testpeer::makeDevice(45, 60);
    registerSystem(owned, graph::SystemKind::UserOwned, true);
    const size_t before = m_diagnostics->records().size();
    const AutoBackupResult result =
        runTask(runAutoBackupPass({}, {}, registry(), contextFor(owned)));
    // An empty endpoint list is a success with nothing to do, not a failure of the registered
    // system.
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(m_diagnostics->records().size(), before);
}

// One owned system with cloud sync on goes to every endpoint: the unreachable first one marks it
// failed, the second one holds its cards afterwards (another device restores them). Systems of
// other kinds, and one whose cloud sync is off, get no session and keep their entries.
TEST_F(AutoBackupTest, OwnedSystemsWithCloudSyncReachEveryEndpoint) {
    Device owned = sync::testpeer::makeDevice(45, 60);
    sync::testpeer::addMembers(*owned.store, 3);
    Device switchedOff = sync::testpeer::makeDevice(46, 60);
    sync::testpeer::addMembers(*switchedOff.store, 2);
    Device social = sync::testpeer::makeDevice(47, 60);
    registerSystem(owned, graph::SystemKind::UserOwned, true);
    registerSystem(switchedOff, graph::SystemKind::UserOwned, false);
    registerSystem(social, graph::SystemKind::RemoteSocial, true);

    std::vector<std::pair<std::string, bool>> told;
    const size_t before = m_diagnostics->records().size();
    // With the unreachable endpoint first, the pass has to carry on after a failure to get to the
    // second one.
    const AutoBackupResult result = runTask(runAutoBackupPass(
        {SyncEndpoint{unreachable, "Gone"}, SyncEndpoint{lanEndpoint(), std::nullopt}},
        [&](const willow::WillowAddress& a, sync::StorePtr, bool changed) {
            told.emplace_back(a.namespace_hex(), changed);
        },
        registry(), contextFor(owned)));

    EXPECT_EQ(result.failed, (std::vector<willow::WillowAddress>{owned.address()}));
    EXPECT_EQ(m_diagnostics->records().size(), before + 1);  // one session, and it was finished
    for (const auto& [ns, changed] : told) EXPECT_EQ(ns, owned.address().namespace_hex());
    const auto entry = registry()->entryFor(owned.address());
    EXPECT_TRUE(entry->cloudSyncEnabled);
    // One clean pass is enough for the time stamp, although the same system is in the failed list
    // because of its other endpoint.
    EXPECT_TRUE(entry->lastCloudSyncMillis.has_value());
    const auto off = registry()->entryFor(switchedOff.address());
    EXPECT_FALSE(off->cloudSyncEnabled);  // the user's off switch holds
    EXPECT_FALSE(off->lastCloudSyncMillis.has_value());
    EXPECT_FALSE(registry()->entryFor(social.address())->lastCloudSyncMillis.has_value());

    // The server has the owned system's cards, and nothing of the switched-off one.
    Device other = sync::testpeer::makeDevice(45, 61);
    // Stands in for the restore's waiting and returns at once, so the test does not sleep.
    RestoreWait noWait = [](int64_t) -> QCoro::Task<void> { co_return; };
    // `other` shares the first number with `owned` (same system) and differs in the second
    // (another device). Its own store starts without cards, so the three counted below came
    // through the server.
    const RestoreResult pulled = runTask(
        runRestorePass(other.address(), noWait, contextFor(other), {}, lanEndpoint(), other.store));
    EXPECT_TRUE(pulled.complete);
    EXPECT_EQ(other.store->nodesOfType(graph::NodeType::Member).size(), 3u);
    Device otherOff = sync::testpeer::makeDevice(46, 61);
    const RestoreResult none = runTask(runRestorePass(
        otherOff.address(), noWait, contextFor(otherOff), {}, lanEndpoint(), otherOff.store));
    // The two cards of `switchedOff` did not leave its store, although the same server took those
    // of the owned system.
    EXPECT_EQ(none.applied, 0);
    EXPECT_TRUE(otherOff.store->nodesOfType(graph::NodeType::Member).empty());
}

// A pass that ends unclean counts as a failure even though its session opened.
TEST_F(AutoBackupTest, AnUncleanPassMarksTheSystemFailed) {
    Device owned = sync::testpeer::makeDevice(45, 60);
    registerSystem(owned, graph::SystemKind::UserOwned, true);
    AutoBackupSeams seams;
    // Only `pass` is scripted. With `open` left empty the default opens a real session to the LAN
    // server, so the failure comes from the pass alone.
    seams.pass = [](std::shared_ptr<sync::wtp::WtpSession>, willow::WillowAddress, sync::StorePtr,
                    sync::ChangeCallback) -> QCoro::Task<SyncPassResult> {
        SyncPassResult lost;
        lost.pull.legacy.sessionLost = true;
        co_return lost;
    };
    const size_t before = m_diagnostics->records().size();
    const AutoBackupResult result = runTask(runAutoBackupPass(
        {SyncEndpoint{lanEndpoint(), std::nullopt}}, {}, registry(), contextFor(owned), seams));
    EXPECT_EQ(result.failed, (std::vector<willow::WillowAddress>{owned.address()}));
    // The session is still finished after an unclean pass, hence its one record.
    EXPECT_EQ(m_diagnostics->records().size(), before + 1);
    EXPECT_FALSE(registry()->entryFor(owned.address())->lastCloudSyncMillis.has_value());
}

}  // namespace
}  // namespace tambrel::online
