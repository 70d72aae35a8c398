#include "online/online_sync_service.h"

#include "core/clock.h"
#include "online/online_sync_lock.h"
#include "online/sync_status.h"
#include "online/wake_socket.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::online {

OnlineSyncService::OnlineSyncService(state::Container& container,
                                     std::unique_ptr<OnlinePassDriver> driver, Clock& clock,
                                     const WakeSocketMaker& makeWakeSocket)
    : m_container(container),
      m_driver(std::move(driver)),
      m_lock(container.read(onlineSyncLockProvider)) {
    if (makeWakeSocket) {
        // The socket is made before the scheduler it reports to; its news waits for start().
        m_wake = makeWakeSocket([this] {
            if (m_started) m_scheduler->onWakeChange();
        });
    }
    m_scheduler = std::make_unique<SyncScheduler>(
        *m_driver, container.notifier(syncStatusRegistryProvider), *m_lock, clock, m_wake.get());
}

OnlineSyncService::~OnlineSyncService() {
    m_triggers.clear();
    // The scheduler holds the socket and the driver by reference: it goes first.
    m_scheduler.reset();
    m_wake.reset();
}

void OnlineSyncService::start() {
    if (m_started) return;
    m_started = true;
    m_triggers.push_back(m_container.listen(
        systems::activeAddressProvider,
        [this](const std::optional<systems::SystemId>&) { m_scheduler->onActiveAddressChanged(); }));
    m_triggers.push_back(m_container.listen(
        syncNowRequestsProvider, [this](const int64_t&) { m_scheduler->onSyncNow(); }));
    // A listener hears changes only, never the first value: a version moving from one number
    // to another is a saved change.
    m_triggers.push_back(m_container.listen(systems::graphPersistenceVersionProvider,
                                            [this](const int64_t&) {
                                                m_scheduler->onLocalChange();
                                            }));
    m_scheduler->syncLoop();
    m_scheduler->onStartup();
}

void OnlineSyncService::onBackground() { m_scheduler->onBackground(); }

void OnlineSyncService::onForeground() { m_scheduler->onForeground(); }

}  // namespace tambrel::online
