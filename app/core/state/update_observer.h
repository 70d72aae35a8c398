#pragma once

// An observer of provider updates for the whole tree of containers: the performance recorder
// counts them by provider name. Override the provider in the root container with the observer
// and read it once; from then on it is told the name of each provider whose value changes, in
// that container and every scope made under it. The observer must not touch the containers.

#include <functional>
#include <string>

#include "core/state/state_container.h"

namespace tambrel::state {

using ProviderUpdateObserver = std::function<void(const std::string& providerName)>;

// None by default: nothing is told.
extern const Provider<ProviderUpdateObserver> providerUpdateObserverProvider;

}  // namespace tambrel::state
