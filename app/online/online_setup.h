#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "online/manual_sync.h"
#include "online/sync_endpoints.h"
#include "recovery/pending_identity.h"
#include "systems/system_registry_entry.h"
#include "willow/willow_address.h"

// The model side of the online account's pages: backing a system up to Tambrel Online alone,
// the sentences those backups end with, the systems the setup offers, the device-only identity,
// and the follow-ups after a sign-in.
//
//   MirrorRunResult run = co_await backUpToDefaultTarget(container, address);
//   snack(accountBackupText(run));

namespace tambrel::systems {
class SystemRegistry;
}

namespace tambrel::online {

class GateClient;

inline constexpr const char* kOpenSystemFirstMessage = "Open a system first.";
inline constexpr const char* kGiveSystemNameMessage = "Give your new system a name.";
inline constexpr const char* kFirstBackupSavedMessage =
    "Your first encrypted backup is saved. Your recovery key opens this same system on another "
    "device.";
inline constexpr const char* kSetupBackupFailedMessage =
    "The backup did not finish. Your system is safe on this device.";
inline constexpr const char* kAccountBackupFailedMessage =
    "Backup could not finish. Your data is still on this device. Try again.";

// The online account's endpoint (defaultSyncEndpoint) labelled "Tambrel Online".
[[nodiscard]] SyncEndpoint defaultOnlineTarget(state::Container& container);

// One back-up pass of the system to the default target alone, through the container's mirror
// service. When the target took it, the target is put first among the saved sync servers (its
// label "Tambrel Online"). Throws what the mirror service throws before any pass (no system,
// no loaded store); a failed pass is the result's error, and the device keeps the system as it
// was. Requires: the container outlives the task. UI thread only.
QCoro::Task<MirrorRunResult> backUpToDefaultTarget(state::Container& container,
                                                   willow::WillowAddress address);
// The same pass to `target` (a server the person typed): put first among the saved servers when
// it took the pass; only the default target's systems join the online account's list.
QCoro::Task<MirrorRunResult> backUpToTarget(state::Container& container,
                                            willow::WillowAddress address, SyncEndpoint target);

// A failure of a page action before any server was tried, in one sentence.
[[nodiscard]] std::string onlineActionFailureSentence(const std::exception_ptr& error);

// The systems the setup offers: registry entries of the user's own kinds (owned, locked
// private), in registry order.
[[nodiscard]] std::vector<systems::SystemRegistryEntry> setupSystemsOf(
    const systems::SystemRegistry& registry);

// Makes the pending identity the device-only one ("This device", no credential) and answers it.
recovery::PendingIdentity useDeviceOnlyIdentity(state::Container& container);

// ---- Sign-in follow-ups ------------------------------------------------------------------------

// What runs after the user signed in to another account (Discord, the companion bot's image
// host): when the active system is one of the user's own and syncs with Tambrel Online, the
// caller's link step runs with a gate to the online account's endpoint; a failure of it is
// logged ("[SignInFollowUps] Online link skipped: <type>") and ends the follow-up. Nothing here
// raises. One per container (signInFollowUpsProvider). UI thread only.
class SignInFollowUps {
public:
    using LinkStep = std::function<QCoro::Task<void>(GateClient&, willow::WillowAddress)>;

    explicit SignInFollowUps(state::Container& container);

    // Runs `link` when the conditions hold; answers whether it ran and succeeded.
    QCoro::Task<bool> runIfSignedIn(LinkStep link);
    // After a completed Discord sign-in: the refresh step (state built for the previous account
    // is refreshed; a failure is logged), then the link step, when it has one.
    QCoro::Task<void> afterSignIn(LinkStep link = {});
    // What the app shell refreshes after a Discord sign-in (image links, avatars, presence).
    void setRefreshAfterSignIn(std::function<void()> refresh) { m_refresh = std::move(refresh); }
    // After a companion-bot sign-in: the link step only for the image host ("mossVane").
    QCoro::Task<void> afterUpstreamSignIn(std::string instance, LinkStep link = {});

    [[nodiscard]] int inFlight() const { return m_inFlight; }

private:
    state::Container& m_container;
    std::function<void()> m_refresh;
    int m_inFlight = 0;
};

extern const state::Provider<std::shared_ptr<SignInFollowUps>> signInFollowUpsProvider;

// The container's slots that the sign-in flows call when they finish; empty until the root
// view's first frame installs them (installSignInFollowUpHooks). A flow that finds a slot empty
// carries on without it.
struct SignInHooks {
    std::function<void()> afterSignIn;
    std::function<void(const std::string& instance)> afterUpstreamSignIn;
};
extern const state::Provider<std::shared_ptr<SignInHooks>> signInHooksProvider;

// Reads signInFollowUpsProvider once and fills both slots of signInHooksProvider.
void installSignInFollowUpHooks(state::Container& container);

}  // namespace tambrel::online
