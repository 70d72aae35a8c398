#pragma once

#include "core/clock.h"
#include "core/state/state_container.h"

namespace tambrel::state {

// How long a provider kept by keepProviderAliveFor5Minutes outlives its last listener.
inline constexpr int64_t kKeepAliveAfterLastListenerMs = 300'000;

// Called from inside an auto-disposed provider's build: the provider stays alive for five
// minutes after its last listener leaves, so an answer a screen showed is still there when the
// user comes back. A listener that returns within that time cancels the countdown; the provider's
// disposal or next build cancels it too. `clock` must outlive the provider.
void keepProviderAliveFor5Minutes(state::Ref& ref, Clock& clock = systemClock());

}  // namespace tambrel::state
