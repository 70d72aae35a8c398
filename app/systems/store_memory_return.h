#pragma once

#include <memory>

#include "core/state/state_container.h"

namespace tambrel::systems {

class StoreMemoryReturn;

// Gives a large system's memory back to the system once its store is freed (the system closed,
// replaced or removed, whichever holder let it go last), through the container's HeapReturn:
// every store the registry holds, now or later, leaves word to be sent when its records are
// freed. Reading the provider starts it; it runs for the life of the container.
extern const state::Provider<std::shared_ptr<StoreMemoryReturn>> storeMemoryReturnProvider;

}  // namespace tambrel::systems
