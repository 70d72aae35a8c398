#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/async/serial_queue.h"
#include "core/state/state_container.h"
#include "willow/willow_address.h"

namespace tambrel::online {

// Keeps online sync work for one namespace in a line: a job starts only when every job queued
// before it for the same namespace has ended, whether that one succeeded or failed. Jobs of
// different namespaces run side by side. Shared by the scheduler's passes and the manual sync.
// It also knows which namespaces a restore is filling, which passes leave alone rather than wait
// for. UI thread only.
class OnlineSyncLock {
public:
    OnlineSyncLock() = default;
    OnlineSyncLock(const OnlineSyncLock&) = delete;
    OnlineSyncLock& operator=(const OnlineSyncLock&) = delete;

    // The job's own result or failure.
    template <typename Fn>
    auto run(const willow::WillowAddress& address, Fn job) -> decltype(job()) {
        const std::string key = address.namespace_hex();
        std::shared_ptr<SerialQueue> queue = queueFor(key);
        Forget forget{m_state, key, queue};
        auto queued = queue->run(std::move(job));
        co_return co_await std::move(queued);
    }

    // Namespaces with work queued or running.
    [[nodiscard]] size_t activeNamespaces() const { return m_state->queues.size(); }
    // Whether work for the address's namespace is queued or running.
    [[nodiscard]] bool hasWork(const willow::WillowAddress& address) const {
        return m_state->queues.contains(address.namespace_hex());
    }

    // A restore fills the address's namespace from a server; passes leave it alone meanwhile.
    void beginRestoring(const willow::WillowAddress& address) {
        m_restoring.insert(address.namespace_hex());
    }
    void endRestoring(const willow::WillowAddress& address) {
        m_restoring.erase(address.namespace_hex());
    }
    [[nodiscard]] bool isRestoring(const willow::WillowAddress& address) const {
        return m_restoring.contains(address.namespace_hex());
    }

private:
    // The queues and their users outlive the lock while a job still runs: the job's end, which
    // may come after the lock's owner has gone, still finds them.
    struct State {
        std::map<std::string, std::shared_ptr<SerialQueue>> queues;
        std::map<std::string, int> users;
    };
    struct Forget {
        std::shared_ptr<State> state;
        std::string key;
        std::shared_ptr<SerialQueue> queue;
        ~Forget() { forgetIfIdle(*state, key, queue); }
    };

    std::shared_ptr<SerialQueue> queueFor(const std::string& key);
    static void forgetIfIdle(State& state, const std::string& key,
                             const std::shared_ptr<SerialQueue>& queue);

    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::set<std::string> m_restoring;  // namespace ids, lower-case hex
};

// The container's lock, made empty with it.
extern const state::Provider<std::shared_ptr<OnlineSyncLock>> onlineSyncLockProvider;

}  // namespace tambrel::online
