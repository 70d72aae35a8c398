#include <gtest/gtest.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <algorithm>

#include "core/preferences/preference_notifier.h"
#include "online/lan_mirror.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/canned_http_server.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using tambrel::testing::FakeClock;

// Starts "servers" whose /health is a canned loopback answer.
class StartingBackend final : public LanServerBackend {
public:
    explicit StartingBackend(uint16_t port) : m_port(port) {}
    QCoro::Task<void> ready() override { co_return; }
    QCoro::Task<LanServerInfo> start(LanServerStartArgs) override {
        ++starts;
        co_return LanServerInfo{m_port, {"ws://192.168.1.3:41420/wtp"}, "me", "Desk", {}};
    }
    QCoro::Task<void> stop() override { co_return; }
    std::optional<LanServerInfo> status() override { return std::nullopt; }
    QCoro::Task<std::vector<LanPeer>> browse(uint64_t) override { co_return {}; }
    int starts = 0;

private:
    uint16_t m_port;
};

void settle() {
    for (int i = 0; i < 3; ++i) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// A store loader as the start installs it: registers the system's store, not made active.
QCoro::Task<systems::StoreRef> registerStored(systems::SystemRegistry* registry,
                                              std::vector<willow::WillowAddress>* loads,
                                              willow::WillowAddress unloadable,
                                              willow::WillowAddress address) {
    loads->push_back(address);
    if (address == unloadable) co_return systems::StoreRef();
    systems::StoreRef store = systems::testing::storeWith(R"({"username":"Kept"})");
    registry->load(address, store, systems::SystemRegistryEntry{.address = address});
    co_return store;
}

// The mirror as start-up makes it: over a container whose LAN server is switched on.
TEST(LanMirrorInAContainer, StartsMirrorsThisDeviceAndPausesInTheBackground) {
    QTemporaryDir dir;
    testing::MemoryPreferences preferences;
    preferences.open(R"({"lan_server_enabled": true})");
    FakeClock clock;
    testing::CannedHttpServer health("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto backend = std::make_shared<StartingBackend>(
        static_cast<uint16_t>(std::stoi(health.url("").substr(17))));
    std::vector<MirrorPassKind> passes;
    MirrorPassRunner runner = [&passes](std::shared_ptr<sync::wtp::WtpSession>,
                                        willow::WillowAddress, MirrorPassKind kind,
                                        MirrorPassCallbacks) -> QCoro::Task<MirrorPassReport> {
        passes.push_back(kind);
        co_return MirrorPassReport{};
    };
    state::Container container(
        {preferenceStoreProvider.overrideWithValue(preferences.get()),
         systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
         systems::identityRegistryProvider.overrideWithValue(
             std::make_shared<keys::IdentityRegistry>(
                 keys::IdentityRegistryFile(dir.path() + "/identities.json"))),
         graph::willowKeystoreOverride(std::make_shared<systems::testing::FakeKeystore>()),
         lanServerBackendProvider.overrideWithValue(
             std::static_pointer_cast<LanServerBackend>(backend)),
         mirrorPassRunnerProvider.overrideWithValue(runner)});
    const auto address = systems::testing::address(0x21);
    auto& registry = *container.read(systems::systemRegistryProvider);
    registry.load(address, systems::testing::storeWith(),
                  systems::SystemRegistryEntry{.address = address});
    registry.setActive(address);
    // Another system of the user's, not open, is kept in step too; a friend's shared one is not.
    const auto other = systems::testing::address(0x22);
    registry.load(other, systems::testing::storeWith(),
                  systems::SystemRegistryEntry{.address = other});
    const auto friends = systems::testing::address(0x23);
    registry.load(
        friends, systems::testing::storeWith(),
        systems::SystemRegistryEntry{.address = friends, .kind = graph::SystemKind::RemoteSocial});
    // Two more of the user's, stored here but not loaded (a returning start leaves them so):
    // the mirror loads the one it can before its exchange; one that does not load is not tried.
    const auto stored = systems::testing::address(0x24);
    const auto unloadable = systems::testing::address(0x25);
    std::vector<willow::WillowAddress> loads;
    registry.addUnloaded({systems::SystemRegistryEntry{.address = stored},
                          systems::SystemRegistryEntry{.address = unloadable}});
    registry.setStoreLoader([&registry, &loads, unloadable](willow::WillowAddress at) {
        return registerStored(&registry, &loads, unloadable, at);
    });
    ASSERT_EQ(registry.activeAddress(), address);

    EXPECT_EQ(container.read(lanMirrorProvider), LanMirrorStatus{});
    clock.advance(0);  // the server check on the next turn
    settle();
    EXPECT_EQ(backend->starts, 1);
    clock.advance(5000);
    // Sessions need the real keystore, which this container lacks: the own server's target
    // fails, and the status shows it. That pass ends on real sockets, so its outcome is waited
    // for (bounded) rather than a fixed number of turns, which a loaded machine outruns.
    LanMirror* mirror = container.notifier(lanMirrorProvider).mirror();
    ASSERT_NE(mirror, nullptr);
    const auto tried = [mirror](const willow::WillowAddress& a) {
        const auto records = mirror->recordsFor(a);
        return !records.empty() && records.front().state == LanTargetState::failed;
    };
    for (int i = 0; i < 3000; ++i) {
        const LanMirrorStatus now = container.read(lanMirrorProvider);
        if (now.local && now.local->failure && tried(other) && tried(stored)) break;
        settle();
    }
    const LanMirrorStatus status = container.read(lanMirrorProvider);
    ASSERT_TRUE(status.local);
    EXPECT_EQ(status.local->label, "This device");
    EXPECT_EQ(status.local->failure, "sync failed");
    EXPECT_TRUE(passes.empty());
    EXPECT_TRUE(tried(address));
    EXPECT_TRUE(tried(other));
    EXPECT_TRUE(mirror->recordsFor(friends).empty());
    EXPECT_TRUE(tried(stored));
    EXPECT_NE(registry.storeFor(stored), nullptr);
    EXPECT_EQ(registry.activeAddress(), address);  // loaded to be mirrored, not opened
    for (const LanTargetRecord& record : mirror->recordsFor(unloadable)) {
        EXPECT_EQ(record.state, LanTargetState::fresh);  // never exchanged
    }
    EXPECT_FALSE(registry.entryFor(unloadable).has_value());
    // Each loaded once, however many targets and passes asked.
    EXPECT_EQ(std::count(loads.begin(), loads.end(), stored), 1);
    EXPECT_EQ(std::count(loads.begin(), loads.end(), unloadable), 1);

    container.notifier(lanMirrorProvider).setForeground(false);
    EXPECT_EQ(mirror->mode().kind, LanMirrorModeKind::paused);
    EXPECT_FALSE(mirror->timerArmed());
    container.notifier(lanMirrorProvider).setForeground(true);
    EXPECT_EQ(mirror->mode().kind, LanMirrorModeKind::idle);
    EXPECT_TRUE(mirror->timerArmed());
    preferences.flush();
}

}  // namespace
}  // namespace tambrel::online
