#pragma once

#include <optional>
#include <string>

#include "shell/shell_hooks.h"

namespace tambrel::keys {
class PasskeyChannel;
}

namespace tambrel::shell {

// The start-up and first-frame steps of the subsystems built so far, registered by the shell
// because those libraries sit below it:
// - keys: the keystore over the process's secure storage (needs BootContext::secureStorage),
//   the session-unlock registry attached to it, and libsodium;
// - the device's systems: the identity registry starts loading after the first frame, and each
//   sync notifier gets its front service.
void addSubsystemSteps(ShellHooks& hooks);

// The process's passkey channel. This desktop build has no passkey bridge, so it is never
// available; the session-unlock registry is built over it.
[[nodiscard]] keys::PasskeyChannel& desktopPasskeyChannel();

}  // namespace tambrel::shell
