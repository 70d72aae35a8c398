/*
 * Carries the application's calls to the wearable's platform, which is looked up in the container
 * when needed. A directory push reports pending, builds the directory from the system registry,
 * awaits the platform and then reports the outcome to the sync status registry. Acknowledgements
 * and status reports log their own failures, while a failed push is reported and rethrown.
 */
#include "sharing/watch_bridge.h"

#include <exception>
#include <memory>

#include "core/errors.h"
#include "core/log.h"
#include "graph/system_kind.h"
#include "online/sync_status.h"
#include "sharing/watch_platform.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

namespace tambrel::sharing {

void refreshWatchBridge(state::Container& container, std::vector<int64_t> handled) {
    try {
        container.read(watchPlatformProvider)->acknowledge(std::move(handled));
    } catch (...) {
        log(LogLevel::Error, "WatchBridge",
            "acknowledgement failed: " + errorMessage(std::current_exception()));
    }
}

Json watchDirectory(state::Container& container) {
    const std::shared_ptr<systems::SystemRegistry> registry =
        container.read(systems::systemRegistryProvider);
    Json out = Json::object();
    const auto& active = registry->activeAddress();
    // Not filtered by kind: the active key is given even when that system is left out of the list
    // below.
    out["activeAddress"] = active ? Json(active->key()) : Json(nullptr);
    Json systems = Json::array();
    for (const auto& entry : registry->entries()) {
        if (entry.kind != graph::SystemKind::UserOwned) continue;
        Json row = Json::object();
        row["systemAddress"] = entry.address.key();
        row["name"] = entry.name;
        systems.push_back(std::move(row));
    }
    out["systems"] = std::move(systems);
    return out;
}

void reportWatchDirectoryPush(state::Container& container, WatchDirectoryPushState state) {
    // Reporting must not change the course of a push: an exception leaving here would replace the
    // push's own inside pushWatchDirectory's handler.
    try {
        online::SyncStatusRegistry& registry =
            container.notifier(online::syncStatusRegistryProvider);
        constexpr auto kWatch = online::SyncProviderId::cloudkit;
        switch (state) {
            case WatchDirectoryPushState::pending:
                registry.report(kWatch, online::SyncProviderHealth::pending);
                break;
            case WatchDirectoryPushState::synced:
                // The one report that carries a time, read from the container's clock.
                registry.report(kWatch, online::SyncProviderHealth::idle, std::nullopt, true,
                                container.read(systems::clockProvider)->nowMs());
                break;
            case WatchDirectoryPushState::offline:
                registry.report(kWatch, online::SyncProviderHealth::offline, std::nullopt, true);
                break;
            case WatchDirectoryPushState::failed:
                registry.report(kWatch, online::SyncProviderHealth::error,
                                std::string(kWatchDirectoryPushFailed));
                break;
        }
    } catch (...) {
        log(LogLevel::Error, "WatchBridge",
            "status report failed: " + errorMessage(std::current_exception()));
    }
}

QCoro::Task<void> pushWatchDirectory(state::Container& container) {
    // Shared ownership held by this coroutine keeps the platform alive while the push is
    // suspended.
    const std::shared_ptr<WatchPlatform> platform = container.read(watchPlatformProvider);
    reportWatchDirectoryPush(container, WatchDirectoryPushState::pending);
    bool pushed = false;
    try {
        // The directory is built inside the try, so a throw from watchDirectory counts as a failed
        // push too and does not leave the status at pending.
        QCoro::Task<bool> pushing = platform->pushDirectory(watchDirectory(container));
        pushed = co_await std::move(pushing);
    } catch (...) {
        reportWatchDirectoryPush(container, WatchDirectoryPushState::failed);
        throw;
    }
    reportWatchDirectoryPush(container, pushed ? WatchDirectoryPushState::synced
                                               : WatchDirectoryPushState::offline);
}

}  // namespace tambrel::sharing
