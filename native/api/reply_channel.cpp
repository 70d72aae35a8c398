#include "api/reply_channel.h"

#include <climits>
#include <mutex>
#include <string>

#include "base/log_sink.h"

namespace tambrel::api {

void ReplyChannel::set_reply_callback(TambrelReplyCallback callback, void* context) {
    std::unique_lock lock(m_mutex);
    m_callback = callback;
    m_context = context;
}

void ReplyChannel::post_reply(int64_t port, base::ByteView result) {
    std::shared_lock lock(m_mutex);
    if (m_callback == nullptr) {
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
    if (m_callback(port, result.data(), static_cast<int32_t>(result.size()), m_context) == 0) {
        base::log(base::LogLevel::Warning, "bridge",
                  "port " + std::to_string(port) + " is closed; result dropped");
    }
}

}  // namespace tambrel::api
