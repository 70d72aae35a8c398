#include "sharing/watch_bridge.h"

#include <exception>
#include <memory>

#include "core/errors.h"
#include "core/log.h"
#include "graph/system_kind.h"
#include "sharing/watch_platform.h"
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

QCoro::Task<void> pushWatchDirectory(state::Container& container) {
    const std::shared_ptr<WatchPlatform> platform = container.read(watchPlatformProvider);
    QCoro::Task<bool> pushing = platform->pushDirectory(watchDirectory(container));
    (void)co_await std::move(pushing);
}

}  // namespace tambrel::sharing
