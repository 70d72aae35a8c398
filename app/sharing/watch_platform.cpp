/*
 * Gives a device without a wearable its default platform, whose coroutines finish without waiting
 * for anything.
 */
#include "sharing/watch_platform.h"

namespace tambrel::sharing {

QCoro::Task<std::vector<WatchQueueItem>> NoWatchPlatform::readQueue() {
    co_return std::vector<WatchQueueItem>{};
}

QCoro::Task<void> NoWatchPlatform::storeCredentials(std::optional<Json>) { co_return; }

// False, not an exception, so pushWatchDirectory reports offline rather than failed.
QCoro::Task<bool> NoWatchPlatform::pushDirectory(Json) { co_return false; }

const state::Provider<std::shared_ptr<WatchPlatform>> watchPlatformProvider{
    "watchPlatformProvider", [](state::Ref&) -> std::shared_ptr<WatchPlatform> {
        return std::make_shared<NoWatchPlatform>();
    }};

}  // namespace tambrel::sharing
