// The LAN mirror over a state container: how the mirror reads the active system, its store,
// the saved servers and this device's server, and how it opens sessions.

#include <QtCore/QTimer>
#include <algorithm>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "online/integration_secrets.h"
#include "online/lan_mirror.h"
#include "online/lan_urls.h"
#include "online/mirror_session.h"
#include "online/online_sync_lock.h"
#include "online/sync_scheduler.h"
#include "online/sync_status.h"
#include "sync/pass_side_sync.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

namespace tambrel::online {

namespace {

class ContainerLanMirrorHost final : public LanMirrorHost {
public:
    explicit ContainerLanMirrorHost(state::Container& container) : m_container(container) {}

    std::optional<willow::WillowAddress> activeAddress() const override {
        auto active = m_container.read(systems::activeAddressProvider);
        if (!active) return std::nullopt;
        return active->address;
    }

    // The active system first, then every other system of the user's own stored here, loaded
    // or not: an edit made on another device reaches it whether or not it is open.
    std::vector<willow::WillowAddress> mirroredAddresses() const override {
        std::vector<willow::WillowAddress> out;
        if (auto active = activeAddress()) out.push_back(*active);
        const auto registry = m_container.read(systems::systemRegistryProvider);
        for (const auto& entry : registry->entries()) {
            const bool own = entry.kind == graph::SystemKind::UserOwned ||
                             entry.kind == graph::SystemKind::UserLockedPrivate;
            const bool here =
                registry->hasStore(entry.address) || registry->isUnloaded(entry.address);
            if (!own || !here) continue;
            if (std::find(out.begin(), out.end(), entry.address) == out.end()) {
                out.push_back(entry.address);
            }
        }
        return out;
    }

    std::optional<int64_t> storeVersion(const willow::WillowAddress& address) const override {
        systems::StoreRef store = storeFor(address);
        if (!store) return std::nullopt;
        return static_cast<int64_t>(store->version());
    }

    // Its exchange reads and writes the store, so it is loaded first. One that does not load
    // is taken off the registry (and logged) by the load, and has no version to mirror.
    QCoro::Task<void> loadStore(willow::WillowAddress address) override {
        const auto registry = m_container.read(systems::systemRegistryProvider);
        if (!registry->isUnloaded(address)) co_return;
        auto loading = registry->loadStore(address);
        (void)co_await std::move(loading);
    }

    bool mirrorBlocked(const willow::WillowAddress& address) const override {
        if (m_container.read(onlineSyncLockProvider)->isRestoring(address)) return true;
        if (m_container.read(rawImportInFlightProvider)) return true;
        const SyncStatusState status = m_container.read(syncStatusRegistryProvider);
        return status.statusOf(SyncProviderId::online).health == SyncProviderHealth::busy;
    }

    std::optional<LanServerInfo> ownServer() const override {
        const auto& value = m_container.read(lanServerProvider);
        if (!value.hasData()) return std::nullopt;
        return value.value();
    }

    std::vector<SyncEndpoint> savedTargets() const override {
        try {
            return m_container.read(syncServerTargetsProvider);
        } catch (const std::exception& e) {
            log(LogLevel::Warning, "lan", std::string("saved servers unreadable: ") + e.what());
            return {};
        }
    }

    QCoro::Task<void> ensureOwnServerRunning() override {
        auto running = m_container.notifier(lanServerProvider).ensureRunning();
        co_await std::move(running);
    }

    QCoro::Task<bool> probeTarget(std::string url) override {
        std::unique_ptr<HttpClient> http = makeHttpClient(m_container);
        HttpRequest request;
        request.url = lanHttpBase(url) + "/health";
        request.timeoutMs = kLanTargetProbeLimitMs;
        try {
            auto sent = http->send(std::move(request));
            const HttpResponse response = co_await std::move(sent);
            co_return response.status == 200;
        } catch (const std::exception&) {
            co_return false;
        }
    }

    QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openSession(willow::WillowAddress address,
                                                                    std::string url) override {
        auto opening = m_sessions.open(address, std::move(url), /*withAccessToken=*/false);
        co_return co_await std::move(opening);
    }

    QCoro::Task<void> finishSession(std::shared_ptr<sync::wtp::WtpSession> session) override {
        auto finishing = m_sessions.finish(std::move(session));
        co_await std::move(finishing);
    }

    void storeChanged(const willow::WillowAddress& address, bool changed) override {
        m_sessions.storeChanged(address, changed);
    }

    // Pictures travel when start-up filled the picture hook; the integration secrets of the
    // systems the user owns travel once start-up made them.
    QCoro::Task<LanSideOutcome> exchangeSides(std::shared_ptr<sync::wtp::WtpSession> session,
                                              willow::WillowAddress address,
                                              LanTargetRecord previous,
                                              MirrorPullSummary pull) override {
        LanSideSyncs sides;
        const ImageSideSyncFactory pictures = m_container.read(imageSideSyncFactoryProvider);
        const std::shared_ptr<sync::PassSideSync> images = pictures ? pictures(session) : nullptr;
        sides.images = images.get();
        sides.withSecrets = userOwnsSystem(m_container, address);
        // The secrets of the systems the user owns travel on the exchange's session; a hook put
        // in the provider pushes them instead of the exchange's own push.
        const std::shared_ptr<sync::PassSideSync> secrets =
            sides.withSecrets ? integrationSecretSideSyncFactory(m_container)(session) : nullptr;
        sides.secrets = secrets.get();
        sides.pushSecrets = m_container.read(secretPushHookProvider);
        if (!sides.pushSecrets && secrets) {
            sides.pushSecrets = [secrets](willow::WillowAddress a) { return secrets->push(a); };
        }
        auto exchanging =
            mirrorBlobsAndSecrets(std::move(sides), address, std::move(previous), std::move(pull));
        co_return co_await std::move(exchanging);
    }

private:
    systems::StoreRef storeFor(const willow::WillowAddress& address) const {
        return m_sessions.storeFor(address);
    }

    state::Container& m_container;
    MirrorSessions m_sessions{m_container};
};

}  // namespace

LanMirrorNotifier::LanMirrorNotifier() = default;
LanMirrorNotifier::~LanMirrorNotifier() { teardown(); }

void LanMirrorNotifier::teardown() {
    if (m_mirror) m_mirror->dispose();
    m_mirror.reset();
    m_host.reset();
}

void LanMirrorNotifier::setForeground(bool foreground) {
    if (!m_mirror) return;
    if (foreground) {
        m_mirror->onForeground();
    } else {
        m_mirror->onBackground();
    }
}

LanMirrorStatus LanMirrorNotifier::build(state::Ref& ref) {
    teardown();
    state::Container& container = ref.container();
    m_host = std::make_unique<ContainerLanMirrorHost>(container);
    m_mirror = std::make_unique<LanMirror>(*m_host, *ref.read(systems::clockProvider),
                                           ref.read(mirrorPassRunnerProvider));
    state::Liveness alive = liveness();
    m_mirror->setStatusListener([this, alive](const LanMirrorStatus& status) {
        if (!alive) return;
        try {
            setState(status);
        } catch (const StateError&) {
            // Heard while some provider builds, where changes are refused: apply it next turn.
            QTimer::singleShot(0, [this, alive] {
                if (alive && m_mirror) setState(m_mirror->status());
            });
        }
    });
    LanMirror* mirror = m_mirror.get();
    m_portSeen = false;
    ref.listen(lanServerProvider, [this, mirror](const LanServerNotifier::Value& value) {
        std::optional<uint16_t> port;
        if (value.hasData() && value.value()) port = value.value()->port;
        if (value.isLoading()) return;  // a start or stop under way is not a change yet
        if (m_portSeen && port == m_port) return;
        const bool first = !m_portSeen;
        m_portSeen = true;
        m_port = port;
        if (!first || port) mirror->onServerPortChanged();
    });
    ref.listen(syncServerTargetsProvider,
               [mirror](const std::vector<SyncEndpoint>&) { mirror->onTargetsChanged(); });
    ref.listen(systems::activeAddressProvider, [mirror](const std::optional<systems::SystemId>&) {
        mirror->onActiveSystemChanged();
    });
    ref.listen(systems::graphPersistenceVersionProvider,
               [mirror](const int64_t&) { mirror->onGraphSaved(); });
    ref.onDispose([mirror] { mirror->dispose(); });
    m_mirror->start();
    return {};
}

}  // namespace tambrel::online
