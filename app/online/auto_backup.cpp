#include "online/auto_backup.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/async/time_limit.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "graph/willow_keystore_interface.h"
#include "online/device_online_sync.h"
#include "online/gate_client.h"
#include "online/mirror_pass.h"
#include "persistence/graph_persistence.h"
#include "persistence/graph_persistence_provider.h"
#include "sync/wtp/wtp_session.h"
#include "systems/graph_version.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::online {

namespace {

constexpr const char* kTag = "auto-backup";

bool ownedKind(graph::SystemKind kind) {
    return kind == graph::SystemKind::UserOwned || kind == graph::SystemKind::UserLockedPrivate;
}

QCoro::Task<SyncPassResult> passDefault(const OnlinePassContext* c,
                                        std::shared_ptr<sync::wtp::WtpSession> session,
                                        willow::WillowAddress address, sync::StorePtr store,
                                        sync::ChangeCallback onChange) {
    sync::RemoteWtpSyncContext rc;
    rc.session = session;
    rc.keystore = c->keystore;
    rc.clock = c->clock;
    rc.listing = c->listing;
    rc.verification = c->verification;
    if (c->images) rc.images = c->images(session);
    if (c->secrets) rc.secrets = c->secrets(session);
    auto remote = std::make_shared<sync::RemoteWtpSync>(std::move(rc));
    std::shared_ptr<GraphPassSteps> graph = c->graphSteps ? c->graphSteps(session) : nullptr;
    WtpPassOptions options;
    options.stageLimitMs = kAutoBackupLimitMs;
    options.clock = c->clock;
    auto passing = runWtpPassForAddress(remote, graph, store, address, onChange, options);
    co_return co_await std::move(passing);
}

}  // namespace

QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openAutoBackupSession(
    willow::WillowAddress address, std::string endpointUrl, int64_t limitMs,
    const OnlinePassContext& context) {
    if (!context.keystore)
        throw graph::WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
    if (context.http == nullptr || context.clock == nullptr)
        throw ArgumentError("the backup needs an HTTP client and a clock");
    // The gate runs on by itself when the time limit ends the wait, so it owns itself.
    auto gate = std::make_shared<GateClient>(endpointUrl, context.namespaceSigner, *context.http,
                                             *context.clock);
    auto asking = [](std::shared_ptr<GateClient> g,
                     willow::WillowAddress a) -> QCoro::Task<std::optional<std::string>> {
        auto token = g->accessToken(a);
        co_return co_await std::move(token);
    };
    auto limited = withTimeLimit<std::optional<std::string>>(
        *context.clock, limitMs, asking(gate, address), "getting the access token");
    const std::optional<std::string> token = co_await std::move(limited);
    auto opening =
        sync::wtp::openWtpSession(address, context.subspaceSigner, gate->urlWithToken(token),
                                  context.session, limitMs, limitMs);
    co_return co_await std::move(opening);
}

QCoro::Task<AutoBackupResult> runAutoBackupPass(std::vector<SyncEndpoint> endpoints,
                                                AutoBackupStoreCallback onStore,
                                                std::shared_ptr<systems::SystemRegistry> registry,
                                                const OnlinePassContext& context,
                                                AutoBackupSeams seams) {
    AutoBackupResult out;
    if (endpoints.empty() || !registry) co_return out;
    const OnlinePassContext* c = &context;
    auto fail = [&out](const willow::WillowAddress& address) {
        if (std::find(out.failed.begin(), out.failed.end(), address) == out.failed.end())
            out.failed.push_back(address);
    };
    for (const willow::WillowAddress& address : registry->addresses()) {
        const std::optional<systems::SystemRegistryEntry> entry = registry->entryFor(address);
        sync::StorePtr store = registry->storeFor(address);
        if (!entry || !store || !ownedKind(entry->kind)) continue;
        // The user's off switch holds: a system without cloud sync stays on this device.
        if (!entry->cloudSyncEnabled) continue;
        bool reached = false;
        for (const SyncEndpoint& endpoint : endpoints) {
            std::shared_ptr<sync::wtp::WtpSession> session;
            std::exception_ptr failure;
            try {
                auto opening = seams.open ? seams.open(address, endpoint.url)
                                          : openAutoBackupSession(address, endpoint.url,
                                                                  kAutoBackupLimitMs, context);
                session = co_await std::move(opening);
                sync::ChangeCallback onChange = [onStore, address,
                                                 store](bool changed) -> QCoro::Task<void> {
                    if (onStore) onStore(address, store, changed);
                    co_return;
                };
                auto passing = seams.pass ? seams.pass(session, address, store, onChange)
                                          : passDefault(c, session, address, store, onChange);
                const SyncPassResult result = co_await std::move(passing);
                if (!result.isComplete() || !result.push)
                    throw IncompleteSyncException(result.pull);
                reached = true;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                logError(kTag, endpoint.url + " for " + address.namespace_hex() + ": " +
                                   errorMessage(failure));
                fail(address);
            }
            if (session) {
                auto finishing = sync::wtp::finishWtpSession(std::move(session), context.session);
                co_await std::move(finishing);
            }
        }
        if (!reached) continue;
        if (auto now = registry->entryFor(address)) {
            // Cloud sync was on already (see above); only the time of the backup changes.
            registry->putEntryAndNotify(
                now->copyWith({.lastCloudSyncMillis = context.clock->nowMs()}));
        }
    }
    co_return out;
}

QCoro::Task<AutoBackupResult> runContainerAutoBackup(state::Container& container) {
    const std::vector<SyncEndpoint> endpoints = container.read(syncServerTargetsProvider);
    if (endpoints.empty()) co_return AutoBackupResult{};
    auto device = std::make_shared<DeviceOnlineSync>(container);
    if (!device->context().images) {
        if (const ImageSideSyncFactory make = container.read(imageSideSyncFactoryProvider))
            device->context().images = make;
    }
    state::Container* c = &container;
    std::weak_ptr<DeviceOnlineSync> weakDevice = device;
    AutoBackupStoreCallback save = [c, weakDevice](const willow::WillowAddress& address,
                                                   sync::StorePtr store, bool changed) {
        // The window (and its container) may have gone while the backup ran: nothing to save to.
        const auto d = weakDevice.lock();
        if (!d || d->containerGone()) return;
        auto files = c->read(persistence::graphPersistenceProvider);
        startDetached(files->saveGraph(store, address), kTag, "saving a backed-up system");
        if (changed) systems::bumpGraphPersistenceVersion(*c);
    };
    auto passing = runAutoBackupPass(
        endpoints, save, container.read(systems::systemRegistryProvider), device->context());
    co_return co_await std::move(passing);
}

}  // namespace tambrel::online
