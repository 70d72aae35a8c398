#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/state/state_container.h"
#include "systems/system_registry_entry.h"
#include "willow/willow_address.h"

// What the LAN mirror and the manual sync share of a container: the store of a system, saving
// it after a pass changed it, and opening and finishing WTP sessions with the container's
// keystore, native client and transport history.

namespace tambrel {
class Clock;
}

namespace tambrel::sync::wtp {
class WtpSession;
class TransportDiagnostics;
}  // namespace tambrel::sync::wtp

namespace tambrel::bridge {
class NativeClient;
}

namespace tambrel::online {

inline constexpr int64_t kAccessTokenLimitMs = 10'000;

// Races `task` against a timer: the task's own result, or TimeoutError("<what> took longer than
// <n> ms") after `limitMs` (`onTimeout` runs first). The task runs on by itself after a time-out
// and its late result is dropped. Requires: the clock outlives the task.
QCoro::Task<void> withTimeLimit(Clock& clock, int64_t limitMs, QCoro::Task<void> task,
                                std::string what, std::function<void()> onTimeout = {});

// Requires: the container outlives the object. UI thread only.
class MirrorSessions {
public:
    explicit MirrorSessions(state::Container& container);
    ~MirrorSessions();
    MirrorSessions(const MirrorSessions&) = delete;
    MirrorSessions& operator=(const MirrorSessions&) = delete;

    // The active store for the active system, else the store the registry holds.
    [[nodiscard]] systems::StoreRef storeFor(const willow::WillowAddress& address) const;
    // Saves the system's store (in the background, logged on failure) and bumps the graph
    // version when `changed`.
    void storeChanged(const willow::WillowAddress& address, bool changed);

    // Opens a session signed by the container's keystore (WillowKeystoreException when none is
    // installed). With `withAccessToken`, asks the online service beside the URL for an access
    // token within 10 s and appends it (a host without one gets the bare URL).
    QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> open(willow::WillowAddress address,
                                                             std::string url,
                                                             bool withAccessToken);
    QCoro::Task<void> finish(std::shared_ptr<sync::wtp::WtpSession> session);

    [[nodiscard]] state::Container& container() const { return m_container; }

private:
    state::Container& m_container;
    std::unique_ptr<sync::wtp::TransportDiagnostics> m_diagnostics;
    std::shared_ptr<bridge::NativeClient> m_native;
};

}  // namespace tambrel::online
