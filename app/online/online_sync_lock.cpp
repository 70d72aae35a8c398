#include "online/online_sync_lock.h"

namespace tambrel::online {

std::shared_ptr<SerialQueue> OnlineSyncLock::queueFor(const std::string& key) {
    std::shared_ptr<SerialQueue>& queue = m_state->queues[key];
    if (!queue) queue = std::make_shared<SerialQueue>();
    ++m_state->users[key];
    return queue;
}

void OnlineSyncLock::forgetIfIdle(State& state, const std::string& key,
                                  const std::shared_ptr<SerialQueue>& queue) {
    const auto users = state.users.find(key);
    if (users == state.users.end()) return;
    // The last job of this namespace has ended: the key goes, so the map does not grow with every
    // namespace ever synced.
    if (--users->second == 0) {
        state.users.erase(users);
        const auto it = state.queues.find(key);
        if (it != state.queues.end() && it->second == queue) state.queues.erase(it);
    }
}

const state::Provider<std::shared_ptr<OnlineSyncLock>> onlineSyncLockProvider{
    "onlineSyncLockProvider", [](state::Ref&) { return std::make_shared<OnlineSyncLock>(); }};

}  // namespace tambrel::online
