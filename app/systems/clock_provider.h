#pragma once

#include "core/clock.h"
#include "core/state/state_container.h"

namespace tambrel::systems {

// The clock the registry, the sync notifier's save debounce and the history read time from: the
// system clock unless a container overrides it (tests pass their fake clock). The clock must
// outlive the container.
inline const state::Provider<Clock*> clockProvider{
    "clockProvider", [](state::Ref&) -> Clock* { return &systemClock(); }};

}  // namespace tambrel::systems
