#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "online/online_entry_pass.h"
#include "online/sync_endpoints.h"
#include "willow/willow_address.h"

// The backup that follows onboarding: one full WTP pass per system the user owns and saved sync
// endpoint, one after the other, each on a session of its own that is finished before the next.
// A system whose cloud sync is switched off is never uploaded, and the pass never switches cloud
// sync on: the user's off switch holds. What failed ends up in the result and the log.
//
//   AutoBackupResult result = co_await runAutoBackupPass(container, endpoints, saveStore);
//   if (!result.failed.empty()) snackBar(tr(kAutoBackupRetryMessage));

namespace tambrel::systems {
class SystemRegistry;
}

namespace tambrel::online {

inline constexpr int64_t kAutoBackupLimitMs = 45'000;
inline constexpr const char* kAutoBackupRetryMessage =
    "Saved on this device - couldn't reach Tambrel Online to back up yet. It will retry.";

// The systems whose backup failed at one endpoint or more, each once, in the order of their
// first failure.
struct AutoBackupResult {
    std::vector<willow::WillowAddress> failed;
    bool operator==(const AutoBackupResult&) const = default;
};

// Told after each pass that synchronised a store: whether the pass changed its data.
using AutoBackupStoreCallback =
    std::function<void(const willow::WillowAddress&, sync::StorePtr, bool changed)>;

// How one endpoint's session is opened and its pass run; the defaults use the context (an
// access token within 45 s, a session whose transport and handshake get 45 s each, the pass
// with pictures, secrets and graph steps and a 45 s stage limit). Tests script them.
struct AutoBackupSeams {
    std::function<QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>>(willow::WillowAddress,
                                                                      std::string endpointUrl)>
        open;
    std::function<QCoro::Task<SyncPassResult>(std::shared_ptr<sync::wtp::WtpSession>,
                                              willow::WillowAddress, sync::StorePtr,
                                              sync::ChangeCallback)>
        pass;
};

// An open session to `endpointUrl` for the system with the gate's access token.
[[nodiscard]] QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openAutoBackupSession(
    willow::WillowAddress address, std::string endpointUrl, int64_t limitMs,
    const OnlinePassContext& context);

// Never fails for one system's or endpoint's failure. Requires: the registry and the context
// outlive the task. UI thread.
[[nodiscard]] QCoro::Task<AutoBackupResult> runAutoBackupPass(
    std::vector<SyncEndpoint> endpoints, AutoBackupStoreCallback onStore,
    std::shared_ptr<systems::SystemRegistry> registry, const OnlinePassContext& context,
    AutoBackupSeams seams = {});

// The pass over the container's registry, keystore and preferences' endpoints; each synced
// store is saved. Requires: the container outlives the task.
[[nodiscard]] QCoro::Task<AutoBackupResult> runContainerAutoBackup(state::Container& container);

}  // namespace tambrel::online
