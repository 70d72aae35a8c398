#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <string_view>

#include "graph/in_memory_graph_store.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
}
namespace tambrel::graph {
class DeviceIdentity;
}
namespace tambrel::state {
class Container;
}

namespace tambrel::systems {

class SystemRegistry;

// The name a system gets when it is created without one.
inline constexpr std::string_view kDefaultFreshSystemName = "My system";

// The label and route of the credential that ties a new system to this device.
inline constexpr std::string_view kThisDeviceLabel = "This device";

// Adds the system node of a new, empty system to `store`: id "system_" + the creation time in
// epoch ms, "username" = `name`, empty "desc", "color", "avatarUrl" and "localAvatarPath", a new
// "tambrelSystemId" (a version-4 UUID), kind "userOwned" and mode "authoring"; then records its
// field atoms as a manual edit of that time. Requires: everything passed outlives the task.
QCoro::Task<void> seedSystemNode(graph::InMemoryGraphStore& store, std::string name,
                                 graph::DeviceIdentity& deviceIds, const Clock& clock);

// Registers `store` under `address` as a new system of the user's own (kind userOwned, mode
// authoring, no members, cloud sync off) named `name`, and makes it active, stored as the active
// address for the next run too. StateError when the registry refuses it (it already holds that
// address).
void registerNewOwnSystem(SystemRegistry& registry, const willow::WillowAddress& address,
                          std::shared_ptr<graph::InMemoryGraphStore> store,
                          const std::string& name);

// Makes a new system of the user's own on this device and answers its address:
//  1. a fresh root seed and the owned address derived from it, its key blob in the keystore and
//     the seed's device wrap in the credentials folder (so this device reopens it unasked);
//  2. a store holding only the seeded system node, named `name` ("My system" when blank);
//  3. registered (kind userOwned, mode authoring, no members, cloud sync off) and made active;
//  4. a credential set whose one, primary credential is "This device" (route "local.device",
//     public {"address": the address's text key});
//  5. the store saved and the graph persistence version bumped.
// A failing step stops there and reaches the caller; what was done stays done (a registered,
// active system the caller may remove). The container must hold the real keystore
// (keys::WillowKeystore) and must outlive the task. UI thread only.
QCoro::Task<willow::WillowAddress> createFreshLocalSystem(state::Container& container,
                                                          std::string name);

}  // namespace tambrel::systems
