#pragma once

#include <memory>

#include "core/state/state_container.h"
#include "shell/shell_hooks.h"

namespace tambrel::online {
class DeviceOnlineSync;
class OnlineSyncService;
}  // namespace tambrel::online

namespace tambrel::shell {

// The device's online sync while the root view runs: what its passes use and the service that
// schedules them. Empty until the root view's first frame starts it.
struct OnlineSyncHolder {
    OnlineSyncHolder();
    ~OnlineSyncHolder();
    std::unique_ptr<online::DeviceOnlineSync> device;
    std::unique_ptr<online::OnlineSyncService> service;
};
extern const state::Provider<std::shared_ptr<OnlineSyncHolder>> onlineSyncHolderProvider;

// Makes the container's online sync (pictures travel with each full pass) and starts it once;
// later calls only start what is there. Nothing without preferences to read the endpoint from.
void startOnlineSync(state::Container& container);

// The first-frame steps that start projection publishing, install the sign-in follow-ups (a
// Discord sign-in also asks for a projection publish, a companion-bot sign-in pairs the active
// system's projection) and start the online sync, and the lifecycle steps that pause its wake
// socket in the background and ask for a pass on the way back.
void addOnlineSyncSteps(ShellHooks& hooks);

}  // namespace tambrel::shell
