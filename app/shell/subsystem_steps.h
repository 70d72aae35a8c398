#pragma once

#include <optional>
#include <string>

#include "shell/shell_hooks.h"

namespace tambrel::shell {

// The start-up and first-frame steps of the subsystems built so far, registered by the shell
// because those libraries sit below it:
// - keys: the keystore over the process's secure storage (needs BootContext::secureStorage),
//   handed to the state container once there is one; the container's session-unlock registry
//   attached to it, over the desktop passkey channel; and libsodium;
// - Discord Rich Presence starts following the front model on the first frame;
// - the device's systems: the identity registry starts loading after the first frame. (The
//   sync notifier's front service comes with the root container: see the state-container step.)
void addSubsystemSteps(ShellHooks& hooks);

}  // namespace tambrel::shell
