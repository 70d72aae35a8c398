#pragma once

// The companion-bot rows of the sync status: each instance reports its pulls and pushes to the
// container's sync status registry under its own provider id.

#include <cstdint>
#include <optional>
#include <string>

#include "companion_bot/tallowquill_instance.h"
#include "online/sync_status.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::companion_bot {

// mossVane reports as `tallowquill`, upstream as `tallowQuillUpstream`.
[[nodiscard]] online::SyncProviderId syncProviderOf(TallowquillInstanceId instance);

// Reports the instance's state; an error keeps its message, every other state clears it.
void reportTallowquillStatus(state::Container& container, TallowquillInstanceId instance,
                             online::SyncProviderHealth health,
                             std::optional<std::string> message = std::nullopt,
                             std::optional<int64_t> lastMs = std::nullopt);

}  // namespace tambrel::companion_bot
