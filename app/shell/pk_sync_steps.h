#pragma once

#include "core/state/state_container.h"
#include "shell/shell_hooks.h"

namespace tambrel::shell {

// What the root view keeps of the background switch syncs while they run: the PluralKit status
// row's binding and the background-sync switch's listeners (PluralKit's and the companion bot's,
// which share the switch).
struct PkSyncHolder {
    state::Subscription status;
    state::Subscription backgroundSwitch;
    state::Subscription companionSwitch;
};
extern const state::Provider<std::shared_ptr<PkSyncHolder>> pkSyncHolderProvider;

// Binds the PluralKit status reporter and starts following the background-sync switch (once
// each); a switch already on when it loads starts the first burst.
void attachPkSync(state::Container& container);

// The first-frame steps that bind the status and start background sync, and the lifecycle steps
// that pause the companion bot's switch sync on the way to the background and resume both on
// the way back (the companion's only while the switch is on).
void addPkSyncSteps(ShellHooks& hooks);

}  // namespace tambrel::shell
