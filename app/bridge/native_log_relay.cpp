#include "bridge/native_log_relay.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/no_destructor.h"
#include "core/log.h"

namespace tambrel::bridge {

namespace {

struct QueuedLine {
    int32_t level;
    std::string line;
};

// The one relay of the process: the library has one log callback, whoever listens.
struct Relay {
    std::mutex mutex;
    std::set<void (*)(TambrelLogCallback, void*)> registered;
    std::deque<QueuedLine> queued;
    size_t dropped = 0;
    std::vector<NativeLogReceiver*> receivers;  // the newest last: it takes the lines
    bool drainPosted = false;

    // Asks the newest receiver for a turn unless one is asked already. Requires: `mutex` held
    // (so the receiver cannot go meanwhile).
    void postDrainLocked() {
        if (receivers.empty() || drainPosted) return;
        drainPosted = true;
        NativeLogReceiver* receiver = receivers.back();
        QMetaObject::invokeMethod(
            receiver, [receiver] { receiver->drain(); }, Qt::QueuedConnection);
    }
};

Relay& relay() {
    static base::NoDestructor<Relay> r;
    return r.get();
}

// The library's log callback; runs on library threads, one call at a time.
void onNativeLine(int32_t level, const char* line, void* context) {
    auto& r = *static_cast<Relay*>(context);
    std::lock_guard lock(r.mutex);
    if (r.queued.size() >= kMaxQueuedNativeLogLines) {
        ++r.dropped;
        return;
    }
    r.queued.push_back({level, line != nullptr ? std::string(line) : std::string()});
    r.postDrainLocked();
}

LogLevel levelOf(int32_t level) {
    switch (std::clamp(level, 0, 3)) {
        case 0:
            return LogLevel::Debug;
        case 1:
            return LogLevel::Info;
        case 2:
            return LogLevel::Warning;
        default:
            return LogLevel::Error;
    }
}

}  // namespace

void attachNativeLog(const NativeLibrary::Exports& exports) {
    if (exports.setLogCallback == nullptr) return;
    Relay& r = relay();
    {
        std::lock_guard lock(r.mutex);
        if (!r.registered.insert(exports.setLogCallback).second) return;
    }
    // Outside the lock: the library waits out a callback still running, which waits for it.
    exports.setLogCallback(&onNativeLine, &r);
}

NativeLogReceiver::NativeLogReceiver() {
    Relay& r = relay();
    std::lock_guard lock(r.mutex);
    r.receivers.push_back(this);
    r.drainPosted = false;
    if (!r.queued.empty() || r.dropped != 0) r.postDrainLocked();
}

NativeLogReceiver::~NativeLogReceiver() {
    Relay& r = relay();
    std::lock_guard lock(r.mutex);
    const bool wasNewest = !r.receivers.empty() && r.receivers.back() == this;
    std::erase(r.receivers, this);
    if (!wasNewest) return;
    // A turn asked of this receiver goes with it: the one before it takes the lines now.
    r.drainPosted = false;
    if (!r.queued.empty() || r.dropped != 0) r.postDrainLocked();
}

void NativeLogReceiver::drain() {
    std::deque<QueuedLine> lines;
    size_t dropped = 0;
    {
        Relay& r = relay();
        std::lock_guard lock(r.mutex);
        if (!r.receivers.empty() && r.receivers.back() == this) r.drainPosted = false;
        lines.swap(r.queued);
        std::swap(dropped, r.dropped);
    }
    for (const QueuedLine& l : lines) tambrel::log(levelOf(l.level), "native", l.line);
    if (dropped != 0) {
        tambrel::log(LogLevel::Warning, "native",
                     std::to_string(dropped) +
                         " more lines of the native library's log came faster than "
                         "they could be kept and were dropped");
    }
}

}  // namespace tambrel::bridge
