#include "api/reply_channel.h"

#include <climits>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/log_sink.h"

namespace tambrel::api {

namespace {

struct Registration {
    std::shared_mutex mutex;
    TambrelReplyCallback callback = nullptr;
    void* context = nullptr;
};

Registration& registration() {
    // Never destroyed: library threads may post while the process exits.
    static Registration* const r = new Registration();
    return *r;
}

}  // namespace

void setReplyCallback(TambrelReplyCallback callback, void* context) {
    auto& r = registration();
    std::unique_lock lock(r.mutex);
    r.callback = callback;
    r.context = context;
}

void postReply(int64_t port, base::ByteView result) {
    auto& r = registration();
    std::shared_lock lock(r.mutex);
    if (r.callback == nullptr) {
        base::log(
            base::LogLevel::Warning, "bridge",
            "no reply callback registered; result for port " + std::to_string(port) + " dropped");
        return;
    }
    if (result.size() > static_cast<size_t>(INT32_MAX)) {
        base::log(base::LogLevel::Warning, "bridge",
                  "result for port " + std::to_string(port) + " too large; dropped");
        return;
    }
    if (r.callback(port, result.data(), static_cast<int32_t>(result.size()), r.context) == 0) {
        base::log(base::LogLevel::Warning, "bridge",
                  "port " + std::to_string(port) + " is closed; result dropped");
    }
}

}  // namespace tambrel::api
