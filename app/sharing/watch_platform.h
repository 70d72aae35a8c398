#pragma once

// The application's side of a wearable (watch) companion. The wearable's own bridge sits behind
// WatchPlatform: its queue of requests recorded on the wearable, the acknowledgement of handled
// ones, the directory and front it shows, and the credentials it pushes with by itself. A Linux
// desktop has no wearable: the container's platform is NoWatchPlatform, whose queue is always
// empty and whose every call does nothing.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/state/state_container.h"

namespace tambrel::sharing {

// One entry of the wearable's queue; `fields` holds what its kind carries besides the two.
struct WatchQueueItem {
    int64_t seq = 0;
    std::string kind;
    Json fields = Json::object();
};

inline constexpr const char* kWatchSwitchKind = "watch_switch";

class WatchPlatform {
public:
    WatchPlatform() = default;
    WatchPlatform(const WatchPlatform&) = delete;
    WatchPlatform& operator=(const WatchPlatform&) = delete;
    virtual ~WatchPlatform() = default;

    // The wearable's queued requests, in queue order.
    virtual QCoro::Task<std::vector<WatchQueueItem>> readQueue() = 0;
    // The handled requests' sequence numbers (foreground: request ids).
    virtual void acknowledge(std::vector<int64_t> seqs) = 0;
    // Whether events of the wearable are delivered, with the publishing stamp.
    virtual void setPublishing(bool on, int64_t stamp) = 0;
    // The direct-push credentials, or none to forget them.
    virtual QCoro::Task<void> storeCredentials(std::optional<Json> credentials) = 0;
    // Pushes the system directory; true when pushed.
    virtual QCoro::Task<bool> pushDirectory(Json directory) = 0;
};

// No wearable: an empty queue, and nothing leaves the device.
class NoWatchPlatform final : public WatchPlatform {
public:
    QCoro::Task<std::vector<WatchQueueItem>> readQueue() override;
    void acknowledge(std::vector<int64_t>) override {}
    void setPublishing(bool, int64_t) override {}
    QCoro::Task<void> storeCredentials(std::optional<Json>) override;
    QCoro::Task<bool> pushDirectory(Json) override;
};

// The container's platform: NoWatchPlatform unless overridden.
extern const state::Provider<std::shared_ptr<WatchPlatform>> watchPlatformProvider;

}  // namespace tambrel::sharing
