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
// - the device's systems: the identity registry starts loading after the first frame, and each
//   sync notifier gets its front service.
void addSubsystemSteps(ShellHooks& hooks);

}  // namespace tambrel::shell
