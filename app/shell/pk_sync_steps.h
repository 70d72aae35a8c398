#pragma once

#include "core/state/state_container.h"
#include "shell/shell_hooks.h"

namespace tambrel::shell {

// What the root view keeps of PluralKit's background work while it runs: the PluralKit status
// row's binding and the background-sync switch's listener.
struct PkSyncHolder {
    state::Subscription status;
    state::Subscription backgroundSwitch;
};
extern const state::Provider<std::shared_ptr<PkSyncHolder>> pkSyncHolderProvider;

// Binds the PluralKit status reporter and starts following the background-sync switch (once
// each); a switch already on when it loads starts the first burst.
void attachPkSync(state::Container& container);

// The first-frame steps that bind the status and start background sync, and the lifecycle step
// that resumes it on the way back to the foreground.
void addPkSyncSteps(ShellHooks& hooks);

}  // namespace tambrel::shell
