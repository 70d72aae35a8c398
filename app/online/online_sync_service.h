#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/state/state_container.h"
#include "online/sync_scheduler.h"

namespace tambrel {
class Clock;
}

namespace tambrel::online {

class WakeSocket;

// The online sync as the root view runs it: the scheduler with the device's sync lock, the status
// registry and the wake socket, and the triggers that ask it for passes: the start-up, a change
// of the active system, an explicit sync now, a saved graph change, the socket's news and the
// window's lifecycle. Lives as long as the root view.
//
// Requires: the container and the clock outlive the service. UI thread only.
class OnlineSyncService {
public:
    // Makes the wake socket; it reports news through the callback. May give null (no socket).
    using WakeSocketMaker = std::function<std::unique_ptr<WakeSocket>(std::function<void()>)>;

    OnlineSyncService(state::Container& container, std::unique_ptr<OnlinePassDriver> driver,
                      Clock& clock, const WakeSocketMaker& makeWakeSocket = {});
    ~OnlineSyncService();
    OnlineSyncService(const OnlineSyncService&) = delete;
    OnlineSyncService& operator=(const OnlineSyncService&) = delete;

    // Listens to the triggers, points the wake socket at the active system and asks for the
    // start-up pass. Later calls do nothing.
    void start();
    // The window went to the background or came back (minimised counts as the background).
    void onBackground();
    void onForeground();

    [[nodiscard]] SyncScheduler& scheduler() { return *m_scheduler; }
    [[nodiscard]] bool started() const { return m_started; }

private:
    state::Container& m_container;
    std::unique_ptr<OnlinePassDriver> m_driver;
    std::shared_ptr<OnlineSyncLock> m_lock;
    std::unique_ptr<WakeSocket> m_wake;
    std::unique_ptr<SyncScheduler> m_scheduler;
    std::vector<state::Subscription> m_triggers;
    bool m_started = false;
};

// Builds the pass driver of the device from what the container holds.
using OnlinePassDriverMaker = std::function<std::unique_ptr<OnlinePassDriver>(state::Container&)>;

}  // namespace tambrel::online
