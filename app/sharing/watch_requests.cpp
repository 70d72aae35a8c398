/*
 * Holds the wearable's switch requests until they may be delivered, and issues the publishing
 * stamps. Posting, listening and switching publishing on all lead to one flush, which tests the
 * conditions and hands the held batch to a zero-delay timer.
 */
#include "sharing/watch_requests.h"

#include <QtCore/QTimer>

#include "core/clock.h"
#include "sharing/watch_platform.h"
#include "systems/clock_provider.h"

namespace tambrel::sharing {

bool watchIdsAreGraphIds(const WatchSwitchRequest& request) {
    return request.protocolVersion >= 5 && request.idNamespace == "tambrel.graph";
}

WatchListening& WatchListening::operator=(WatchListening&& other) noexcept {
    if (this != &other) {
        cancel();
        m_cancel = std::move(other.m_cancel);
        // A moved-from std::function has no specified content, so it is emptied here to keep the
        // source from cancelling this registration.
        other.m_cancel = nullptr;
    }
    return *this;
}

void WatchListening::cancel() {
    if (m_cancel) {
        // Emptied before the call, so a nested cancel finds nothing and the callback runs once.
        auto cancel = std::move(m_cancel);
        m_cancel = nullptr;
        cancel();
    }
}

WatchListening WatchRequests::listenSwitches(std::function<void(const WatchSwitchRequest&)> l) {
    // Registered before the flush, which does nothing without a listener.
    WatchListening listening = m_switches.listen(std::move(l));
    flushPendingWatchSwitches();
    return listening;
}

void WatchRequests::postSwitch(WatchSwitchRequest request) {
    m_pending.push_back(std::move(request));
    flushPendingWatchSwitches();
}

void WatchRequests::flushPendingWatchSwitches() {
    if (!m_known || !m_on || !m_switches.hasListener() || m_pending.empty()) return;
    std::vector<WatchSwitchRequest> taken = std::move(m_pending);
    m_pending.clear();
    // Lets the timer find the object gone; this needs an owner through shared_ptr.
    std::weak_ptr<WatchRequests> weak = weak_from_this();
    QTimer::singleShot(0, [weak, taken = std::move(taken)] {
        auto self = weak.lock();
        if (!self) return;
        for (const WatchSwitchRequest& request : taken) self->m_switches.post(request);
    });
}

int64_t WatchRequests::setPublishing(bool on, int64_t nowMs) {
    m_on = on;
    m_known = true;
    if (on) {
        flushPendingWatchSwitches();
    } else {
        m_pending.clear();
    }
    // With a last stamp of 10, a clock at 12 gives 12, while 10 or 7 gives 11.
    const int64_t stamp = nowMs > m_lastStamp ? nowMs : m_lastStamp + 1;
    m_lastStamp = stamp;
    return stamp;
}

const state::Provider<std::shared_ptr<WatchRequests>> watchRequestsProvider{
    "watchRequestsProvider", [](state::Ref&) { return std::make_shared<WatchRequests>(); }};

void setWatchPublishing(state::Container& container, bool on) {
    const std::shared_ptr<WatchRequests> requests = container.read(watchRequestsProvider);
    const int64_t stamp =
        requests->setPublishing(on, container.read(systems::clockProvider)->nowMs());
    container.read(watchPlatformProvider)->setPublishing(on, stamp);
}

}  // namespace tambrel::sharing
