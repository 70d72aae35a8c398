#include "base/log_sink.h"

#include <mutex>
#include <string>

namespace tambrel::base {

namespace {
// The native side's one line sink, which the host installs for the whole process (it is where
// every module logs, with no owner to pass it through). Lines are dropped while none is set.
struct Sink {
    std::mutex mutex;
    LogCallback callback = nullptr;
    void* context = nullptr;
};
Sink& sink() {
    static Sink s;
    return s;
}
}  // namespace

void set_log_callback(LogCallback callback, void* context) {
    std::lock_guard lock(sink().mutex);
    sink().callback = callback;
    sink().context = context;
}

void log(LogLevel level, std::string_view tag, std::string_view message) {
    std::lock_guard lock(sink().mutex);
    if (!sink().callback) return;
    std::string line;
    line.reserve(tag.size() + message.size() + 3);
    line += '[';
    line += tag;
    line += "] ";
    line += message;
    sink().callback(static_cast<int>(level), line.c_str(), sink().context);
}

}  // namespace tambrel::base
