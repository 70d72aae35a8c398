#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "shell/shell_hooks.h"

namespace tambrel::shell {

// What the root view keeps of the background switch syncs while they run: the sync status
// reporters' subscriptions (by reporter, in their order: PluralKit, the companion bot's two
// instances, the active system's storage) and the background-sync switch's listeners
// (PluralKit's and the companion bot's, which share the switch).
struct PkSyncHolder {
    std::map<std::string, std::vector<state::Subscription>> reporters;
    state::Subscription backgroundSwitch;
    state::Subscription companionSwitch;
    // Waits for the first active system when the token bookkeeping found none.
    state::Subscription bookkeepingWait;
};
extern const state::Provider<std::shared_ptr<PkSyncHolder>> pkSyncHolderProvider;

// Binds each sync status reporter not bound yet, in order; one that fails to bind is logged
// ("[sync] bridge for <id> failed to attach: <error>") and the others still bind.
void attachSyncReporters(state::Container& container);

// Binds the sync status reporters and starts following the background-sync switch (once
// each); a switch already on when it loads starts the first burst.
void attachPkSync(state::Container& container);

// The systems with a PluralKit token but no stored write-back switch, which the bookkeeping
// switches on: a token without a switch would otherwise read as write-back off.
[[nodiscard]] std::vector<std::string> pkWritebackDefaultAddresses(
    const std::map<std::string, std::string>& tokensByAddress,
    const std::map<std::string, bool>& storedFlags);

// Brings the device's PluralKit keys up to date once the registry has an active system (at once,
// or on the first change that gives it one): the older single "pk_api_token" moves into the
// active system's entry of "pk_tokens_by_address" with its "pk_last_sync" and
// "pk_last_known_switch_at", every system with a token and no write-back switch gets it on, and
// the token and write-back versions move. Never fails: what cannot be read or written is left
// as it was (the older token is deleted only after the map holding it was written).
QCoro::Task<void> runPkTokenBookkeeping(state::Container& container);

// The first-frame steps that bind the status and start background sync, and the lifecycle steps
// that pause the companion bot's switch sync on the way to the background and resume both on
// the way back (the companion's only while the switch is on).
void addPkSyncSteps(ShellHooks& hooks);

}  // namespace tambrel::shell
