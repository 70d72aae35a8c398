#pragma once

#include <memory>

#include "core/state/state_container.h"
#include "shell/shell_hooks.h"

namespace tambrel::shell {

// The front display's part in the root view's first frame and lifecycle:
// - the notification channel: a tapped desktop notification opens its route in the root view;
// - the first refresh (forced), after which the display follows the front display switch (each
//   change refreshes) and, while the switch is on, every new list of snapshots;
// - every return from the background refreshes with force.
void addFrontDisplaySteps(ShellHooks& hooks);

// Makes `container`'s front display follow the switch and, while it is on, the snapshots, for
// as long as the container lives; the first call does it, later ones change nothing.
void followFrontDisplay(state::Container& container);

}  // namespace tambrel::shell
