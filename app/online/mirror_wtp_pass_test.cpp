/*
 * Drives the real pass between simulated devices and a local server, through the manual sync
 * service and through the LAN mirror. The fixture builds a runner around a device's store and
 * keys, and small host classes stand in for the application by opening sessions straight to the
 * fixture's port. Data is checked by its arrival: one device sends, and another device of the same
 * system receives it from the server. The last test needs no server and checks only how a pull is
 * summarised.
 */
#include "online/mirror_wtp_pass.h"

#include <gtest/gtest.h>

#include <map>

#include "core/errors.h"
#include "online/lan_mirror.h"
#include "online/manual_sync.h"
#include "online/online_sync_lock.h"
#include "sync/entry_sync_test_support.h"
#include "sync/pass_side_sync_test_support.h"
#include "sync/sync_manifest.h"
#include "sync/wtp_peer_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using sync::testpeer::Device;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

constexpr int64_t kNowMs = 1'760'000'000'000;

// Two devices of one system and our own LAN server: the real pass for one system, run by the
// manual sync and by the LAN mirror.
class MirrorOverTheRealPass : public sync::testpeer::WtpPeerFixture<int> {
protected:
    MirrorOverTheRealPass() : WtpPeerFixture(51) {}

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp"; }

    // Builds a runner bound to one device. The device is captured by reference and has to outlive
    // the runner. No graph part is set, so these passes run without a graph half and the counts
    // come from cards and pictures alone.
    MirrorPassRunner runnerFor(const Device& device,
                               std::shared_ptr<sync::PassSideSync> pictures = nullptr) {
        WtpMirrorPassParts parts;
        // Left unset without pictures, which also covers the pass's path for a missing factory.
        if (pictures) {
            parts.pictures = [pictures](std::shared_ptr<sync::wtp::WtpSession>) {
                return pictures;
            };
        }
        // The address is ignored and this device's store is always returned. A runner therefore
        // serves one system only, and the test with several systems needs one runner for each.
        parts.store = [&device](const willow::WillowAddress&) { return device.store; };
        parts.remote = [this, &device](std::shared_ptr<sync::wtp::WtpSession> session,
                                       MirrorPassKind) {
            sync::RemoteWtpSyncContext c;
            c.session = std::move(session);
            c.keystore = device.keystore;
            // The context runs on the fake clock, while the listing below gets the system clock,
            // so the fake one does not drive the listing.
            c.clock = &m_clock;
            c.listing = sync::listingContextOf(m_native, systemClock());
            c.verification = sync::payloadVerificationOf(m_native);
            return c;
        };
        return wtpMirrorPassRunner(std::move(parts));
    }

    // Services and contexts keep references to this clock. As a fixture member it outlives
    // everything made in a test body.
    FakeClock m_clock{kNowMs};
};

// Pictures as a pass sees them: counts what it is asked to do; each push is taken whole.
using CountingPictures = sync::testpeer::CountingSideSync;

// A manual host whose sessions are the device's own, to our server.
class DeviceHost final : public MirrorServiceHost {
public:
    // Keeps only a reference, so the device has to be declared before the host in a test.
    DeviceHost(const Device& device, uint16_t port, std::string url)
        : m_device(device), m_port(port), m_url(std::move(url)) {}
    std::optional<willow::WillowAddress> activeAddress() const override {
        return m_device.address();
    }
    bool hasStore(const willow::WillowAddress&) const override { return true; }
    QCoro::Task<std::vector<SyncEndpoint>> savedTargets() override {
        // The single saved target; its label "Desk" is what the progress reports are expected to
        // carry.
        co_return std::vector<SyncEndpoint>{{m_url, std::string("Desk")}};
    }
    QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openTargetSession(willow::WillowAddress,
                                                                          std::string) override {
        // Ignores the given address and URL: the session is signed as this device and goes to the
        // fixture's port. The URL only identifies the target to the service.
        co_return sync::testpeer::openDeviceSession(m_device, m_port);
    }
    QCoro::Task<void> finishSession(std::shared_ptr<sync::wtp::WtpSession> session) override {
        auto closing = session->close();
        co_await std::move(closing);
    }
    void storeChanged(const willow::WillowAddress&, bool changed) override {
        // Keeps each call's flag, so a test can check both how often the store was reported and
        // whether it had changed.
        changes.push_back(changed);
    }
    void markSynced(const willow::WillowAddress&) override {}
    void refreshEndpointHealth() override {}
    std::vector<bool> changes;

private:
    const Device& m_device;
    uint16_t m_port;
    std::string m_url;
};

TEST_P(MirrorOverTheRealPass, BackUpOnOneDeviceRestoreOnAnother) {
    // The first number stands for the system and the second for the device: 51 and 70 here, 51 and
    // 71 below, make two devices of one system.
    Device first = sync::testpeer::makeDevice(51, 70);
    sync::testpeer::addMembers(*first.store, 12);
    DeviceHost firstHost(first, m_port, url());
    // Both services use the same lock, so the restore can run only if the back up released it.
    OnlineSyncLock lock;
    std::vector<ManualSyncProgress> seen;
    auto record = [&seen](const ManualSyncProgress& p) { seen.push_back(p); };

    WillowMirrorService backUp(firstHost, lock, m_clock, runnerFor(first));
    const MirrorRunResult sent =
        runTask(backUp.runOnTargets(SyncDirection::up, std::nullopt, record, std::nullopt));
    EXPECT_EQ(sent.errors, std::vector<MirrorServerNote>{});
    EXPECT_EQ(sent.succeeded, 1);
    // The pushed count alone: 12 cards, with no pictures and no graph half to add.
    EXPECT_EQ(sent.cardsMoved, 12);
    // Asserted and not just expected, because `back()` on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    // A back up pulls before it pushes, so the last report has to be an upward one.
    EXPECT_EQ(seen.back().direction, SyncDirection::up);
    EXPECT_EQ(seen.back().targetLabel, "Desk");

    Device second = sync::testpeer::makeDevice(51, 71);
    DeviceHost secondHost(second, m_port, url());
    // Drops the back up's reports, so that those checked below come from the restore.
    seen.clear();
    WillowMirrorService restore(secondHost, lock, m_clock, runnerFor(second));
    const MirrorRunResult fetched =
        runTask(restore.runOnTargets(SyncDirection::down, std::nullopt, record, std::nullopt));
    EXPECT_EQ(fetched.errors, std::vector<MirrorServerNote>{});
    // Here the count comes from the pull: 12 distinct nodes changed and no edges.
    EXPECT_EQ(fetched.cardsMoved, 12);
    EXPECT_EQ(second.store->nodesOfType(graph::NodeType::Member).size(), 12u);
    // Exactly one report, with the flag set: the 12 cards are announced together and not one by
    // one.
    EXPECT_EQ(secondHost.changes, std::vector<bool>{true});
    bool sawDown = false;
    // Looks for any downward report, as their number and order are not fixed by the test.
    for (const auto& p : seen) sawDown = sawDown || p.direction == SyncDirection::down;
    EXPECT_TRUE(sawDown);
    EXPECT_EQ(fetched.succeeded, 1);
    EXPECT_EQ(fetched.targetCount, 1);
}

// The LAN mirror's full pass over the real pass: this device's server gets the cards, and a
// quick pass with nothing changed opens no session.
class DeviceLanHost final : public LanMirrorHost {
public:
    DeviceLanHost(const Device& device, uint16_t port) : m_device(device), m_port(port) {}
    std::optional<willow::WillowAddress> activeAddress() const override {
        return m_device.address();
    }
    std::optional<int64_t> storeVersion(const willow::WillowAddress&) const override {
        // Gives the store's real version, so an edit is visible to the mirror and an untouched
        // store looks the same at the next pass.
        return static_cast<int64_t>(m_device.store->version());
    }
    bool mirrorBlocked(const willow::WillowAddress&) const override { return false; }
    std::optional<LanServerInfo> ownServer() const override {
        // This server is the mirror's one target. With no saved targets beside it, the tests can
        // expect exactly one record.
        return LanServerInfo{m_port, {}, "me", "Desk", {}};
    }
    std::vector<SyncEndpoint> savedTargets() const override { return {}; }
    QCoro::Task<void> ensureOwnServerRunning() override { co_return; }
    QCoro::Task<bool> probeTarget(std::string) override { co_return false; }
    QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openSession(willow::WillowAddress,
                                                                    std::string) override {
        // Counted before the session opens, so an attempt that fails counts too. This is how a
        // test sees whether a pass went to the network.
        ++sessions;
        co_return sync::testpeer::openDeviceSession(m_device, m_port);
    }
    QCoro::Task<void> finishSession(std::shared_ptr<sync::wtp::WtpSession> session) override {
        auto closing = session->close();
        co_await std::move(closing);
    }
    void storeChanged(const willow::WillowAddress&, bool) override {}
    int sessions = 0;

private:
    const Device& m_device;
    uint16_t m_port;
};

TEST_P(MirrorOverTheRealPass, ManualPassesCarryPicturesTheLanMirrorsPassDoesNot) {
    Device device = sync::testpeer::makeDevice(51, 72);
    sync::testpeer::addMembers(*device.store, 3);
    // Kept by the test as well as by the runner, so its counters can be read after each pass.
    auto pictures = std::make_shared<CountingPictures>();
    const MirrorPassRunner run = runnerFor(device, pictures);
    DeviceHost host(device, m_port, url());
    OnlineSyncLock lock;
    WillowMirrorService service(host, lock, m_clock, run);

    const MirrorRunResult sent =
        runTask(service.runOnTargets(SyncDirection::up, std::nullopt, {}, std::nullopt));
    EXPECT_EQ(sent.errors, std::vector<MirrorServerNote>{});
    EXPECT_EQ(pictures->pushes, 1);
    // A back up includes a pull, so the pictures are asked for both directions once.
    EXPECT_EQ(pictures->pulls, 1);
    EXPECT_EQ(sent.cardsMoved, 3 + 2);  // the cards and the pictures the server took

    // Nothing new on the server since that complete pull: the pictures are not pulled again.
    const MirrorRunResult again =
        runTask(service.runOnTargets(SyncDirection::down, std::nullopt, {}, std::nullopt));
    EXPECT_EQ(again.errors, std::vector<MirrorServerNote>{});
    EXPECT_EQ(pictures->pushes, 1);
    EXPECT_EQ(pictures->pulls, 1);

    // A restore on another device pulls them, and pushes nothing.
    Device other = sync::testpeer::makeDevice(51, 73);
    // A counter of its own, so the other device's passes cannot blur the totals above.
    auto theirs = std::make_shared<CountingPictures>();
    DeviceHost otherHost(other, m_port, url());
    WillowMirrorService restore(otherHost, lock, m_clock, runnerFor(other, theirs));
    const MirrorRunResult fetched =
        runTask(restore.runOnTargets(SyncDirection::down, std::nullopt, {}, std::nullopt));
    EXPECT_EQ(fetched.errors, std::vector<MirrorServerNote>{});
    EXPECT_EQ(theirs->pulls, 1);
    // The restore ends after its pull stage, which leaves the picture push uncalled.
    EXPECT_EQ(theirs->pushes, 0);

    // The LAN mirror's own pass leaves pictures to the exchange after it.
    auto lan = std::make_shared<CountingPictures>();
    // The runner does get pictures here, so the zero below comes from the kind of pass and not
    // from a missing factory.
    const MirrorPassRunner lanRun = runnerFor(other, lan);
    // The runner is called directly, without a mirror around it, so no picture exchange can follow
    // the pass. The empty callbacks also show that a pass works without progress or store reports.
    // With no host to finish the session, the test closes it itself.
    auto session = sync::testpeer::openDeviceSession(other, m_port);
    (void)runTask(lanRun(session, other.address(), MirrorPassKind::lanFull, {}));
    runTask(session->close());
    EXPECT_EQ(lan->pulls + lan->pushes, 0);
}

TEST_P(MirrorOverTheRealPass, LanFullPassPushesToThisDevicesServer) {
    // Runs a mirror against the device's own server, then uses a manual restore elsewhere as proof
    // that the cards really got there.
    Device device = sync::testpeer::makeDevice(51, 72);
    sync::testpeer::addMembers(*device.store, 5);
    DeviceLanHost host(device, m_port);
    LanMirror mirror(host, m_clock, runnerFor(device));
    runTask(mirror.runPass());  // the first pass is a full exchange
    // Guards the indexing below; the own server is the only target, hence one record.
    ASSERT_EQ(mirror.records().size(), 1u);
    EXPECT_EQ(mirror.records()[0].state, LanTargetState::synced) << mirror.records()[0].reason;
    // Sets the baseline for the last check: the full pass opened one session.
    EXPECT_EQ(host.sessions, 1);

    // Another device of the system finds the cards on the server.
    Device other = sync::testpeer::makeDevice(51, 73);
    DeviceHost otherHost(other, m_port, url());
    OnlineSyncLock lock;
    WillowMirrorService restore(otherHost, lock, m_clock, runnerFor(other));
    const MirrorRunResult fetched =
        runTask(restore.runOnTargets(SyncDirection::down, std::nullopt, {}, std::nullopt));
    // All 5 cards come back, which the mirror's `synced` state alone would not prove.
    EXPECT_EQ(fetched.cardsMoved, 5);

    runTask(mirror.runPass());  // quick, nothing changed locally
    // Still 1, so the second pass ended without opening a session.
    EXPECT_EQ(host.sessions, 1);
}

// A device holding several systems, the first one open; its sessions are its own, to our
// server.
class SystemsLanHost final : public LanMirrorHost {
public:
    // Holds plain pointers, so the devices have to outlive the host. The list must not be empty,
    // since its first entry is taken as the open system.
    SystemsLanHost(std::vector<const Device*> systems, uint16_t port)
        : m_systems(std::move(systems)), m_port(port) {}
    std::optional<willow::WillowAddress> activeAddress() const override {
        return m_systems.front()->address();
    }
    std::vector<willow::WillowAddress> mirroredAddresses() const override {
        std::vector<willow::WillowAddress> out;
        // Lists the open system as well as the others, in the order given.
        for (const Device* d : m_systems) out.push_back(d->address());
        return out;
    }
    std::optional<int64_t> storeVersion(const willow::WillowAddress& address) const override {
        // Versions are kept per system, so an edit in one does not make the others look changed.
        return static_cast<int64_t>(deviceFor(address).store->version());
    }
    bool mirrorBlocked(const willow::WillowAddress&) const override { return false; }
    std::optional<LanServerInfo> ownServer() const override {
        return LanServerInfo{m_port, {}, "me", "Desk", {}};
    }
    std::vector<SyncEndpoint> savedTargets() const override { return {}; }
    QCoro::Task<void> ensureOwnServerRunning() override { co_return; }
    QCoro::Task<bool> probeTarget(std::string) override { co_return false; }
    QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openSession(willow::WillowAddress address,
                                                                    std::string) override {
        // Picks the device by address, so each system's session is opened with its own keys.
        co_return sync::testpeer::openDeviceSession(deviceFor(address), m_port);
    }
    QCoro::Task<void> finishSession(std::shared_ptr<sync::wtp::WtpSession> session) override {
        auto closing = session->close();
        co_await std::move(closing);
    }
    void storeChanged(const willow::WillowAddress&, bool) override {}

    const Device& deviceFor(const willow::WillowAddress& address) const {
        for (const Device* d : m_systems) {
            if (d->address() == address) return *d;
        }
        // An unknown address throws, so a mix-up of systems fails the test and does not quietly
        // use another system's store or keys.
        throw StateError(QStringLiteral("not a system of this device"));
    }

private:
    std::vector<const Device*> m_systems;
    uint16_t m_port;
};

// Two devices that share two systems, each with the first one open: an edit made on one device
// in the system that is open on neither reaches the other device's copy in its next full pass.
TEST_P(MirrorOverTheRealPass, KeepsASystemThatIsNotOpenInStep) {
    // Four stores for two devices: 72 and 73 tell the devices apart, 51 and 54 the systems. On
    // both devices 51 is the open one.
    Device open1 = sync::testpeer::makeDevice(51, 72);
    Device shut1 = sync::testpeer::makeDevice(54, 72);
    Device open2 = sync::testpeer::makeDevice(51, 73);
    Device shut2 = sync::testpeer::makeDevice(54, 73);
    sync::testpeer::addMembers(*open1.store, 1, "o");
    // The prefix keeps the ids of the two systems apart; "s1", looked up later, can only come from
    // this call.
    sync::testpeer::addMembers(*shut1.store, 2, "s");
    // Each system's pass runs with that system's keys.
    const auto runner = [this](std::vector<const Device*> systems) {
        // Keyed by address and captured by value, so the returned runner owns its map. The devices
        // behind it are still only referenced. `at` throws for an address without a runner, where
        // `[]` could not be used on the constant map.
        std::map<std::string, MirrorPassRunner> runners;
        for (const Device* d : systems) runners[d->address().key()] = runnerFor(*d);
        return MirrorPassRunner([runners](std::shared_ptr<sync::wtp::WtpSession> session,
                                          willow::WillowAddress address, MirrorPassKind kind,
                                          MirrorPassCallbacks c) {
            return runners.at(address.key())(std::move(session), address, kind, std::move(c));
        });
    };
    SystemsLanHost firstHost({&open1, &shut1}, m_port);
    LanMirror first(firstHost, m_clock, runner({&open1, &shut1}));
    SystemsLanHost secondHost({&open2, &shut2}, m_port);
    LanMirror second(secondHost, m_clock, runner({&open2, &shut2}));

    // The order matters: the second device can only receive what the first has already put on the
    // server.
    runTask(first.runPass());   // full: both systems go to the server
    runTask(second.runPass());  // full: both come to the second device
    // Stops the test early if the system that is not open was never mirrored, as the edit below
    // would then prove nothing.
    ASSERT_TRUE(shut2.store->nodeById("s1")) << "the second system never reached the device";
    for (const auto& r : second.recordsFor(shut2.address())) {
        EXPECT_EQ(r.state, LanTargetState::synced) << r.reason;
    }

    // The edit goes to the system that is not open, on the second device, and so travels against
    // the direction of the first exchange.
    shut2.store->upsertNode(
        graph::GraphNode("edited", graph::NodeType::Member, Json{{"name", "Made on the second"}}));
    // Marks the mirror as having something to send. The second device has to run first again,
    // since its edit must be on the server before the first device pulls.
    second.markDirty();
    runTask(second.runPass());
    // The first device has no edit of its own; it is marked so that its next pass is a full one.
    first.markDirty();
    runTask(first.runPass());
    const auto arrived = shut1.store->nodeById("edited");
    // Has to stop the test on null, because the next line reads through the pointer.
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->properties.at("name"), "Made on the second");
    EXPECT_EQ(first.records().size(), 1u);  // what the screens show: the open system's target
}

// Parameterised tests run only when instantiated. One value means each runs once; the test bodies
// do not read it.
INSTANTIATE_TEST_SUITE_P(OwnServer, MirrorOverTheRealPass, ::testing::Values(0));

// A server that listed every entry it holds of the system and holds none has nothing of it; one
// that holds some, or did not tell them all, or whose graph steps applied data, does.
TEST(SummarizePull, TellsAServerHoldingNothingOfTheSystemFromOneThatIsUpToDate) {
    // No case sets changed cards, so the outcome rests on the server's count and the applied graph
    // data. The count is optional, to tell "none" from "not told": 0 alone gives true, while 12,
    // an empty value, or 0 with 3 applied give false.
    const struct Case {
        const char* name;
        std::optional<int64_t> serverEntries;
        int64_t graphApplied;
        bool holdsNothing;
    } cases[] = {
        {"none listed", 0, 0, true},
        {"some listed, all known here", 12, 0, false},
        {"not told", std::nullopt, 0, false},
        {"graph data applied", 0, 3, false},
    };
    for (const Case& c : cases) {
        SyncPullResult pull;
        pull.legacy.serverEntries = c.serverEntries;
        // The graph half is created only when it applied something, so the first three cases also
        // cover a pull without one.
        if (c.graphApplied > 0) {
            pull.graph = sync::GraphSyncSummary{};
            pull.graph->applied = c.graphApplied;
        }
        EXPECT_EQ(summarizePull(pull).remoteHoldsNothing, c.holdsNothing) << c.name;
    }
}

}  // namespace
}  // namespace tambrel::online
