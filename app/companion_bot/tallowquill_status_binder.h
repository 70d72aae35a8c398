#pragma once

// The companion-bot rows of the sync status registry, one per instance, from the instance's
// AI/AP readiness, its last push time and its last push result.

#include <string>
#include <vector>

#include "companion_bot/tallowquill_front_push.h"
#include "companion_bot/tallowquill_instance.h"
#include "core/state/state_container.h"

namespace tambrel::companion_bot {

class TallowquillStatusBinder {
public:
    // Ready: idle with the last push time; not ready: offline. A push time arriving later fills
    // in a row that has none yet (an offline row stays as it is). Each new push result reports
    // as reportPush says.
    [[nodiscard]] static std::vector<state::Subscription> bind(state::Container& container,
                                                               TallowquillInstanceId instance);
    // The row after one push: a sent front (with "<name> sent · <n> fronting" for several), an
    // unchanged one, nobody fronting, no matching alter, or a failure in one sentence.
    static void reportPush(state::Container& container, TallowquillInstanceId instance,
                           const AiApPushResult& result);
};

}  // namespace tambrel::companion_bot
