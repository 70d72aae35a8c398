#pragma once

// A member's fronting in sum: the figures of the totals card on the member page.

#include <cstddef>
#include <optional>
#include <vector>

#include "fronts/front_time_format.h"
#include "graph/front_event.h"

namespace tambrel::fronts {

struct MemberFrontTotals {
    FrontDuration total{0};  // every event's duration, open ones up to now
    size_t count = 0;
    bool anyLive = false;
    // From the first (newest) event: whether it is over, and the time shown with it: its start
    // while live or without an end, else its end. None for an empty list.
    bool switchedOut = false;
    std::optional<Instant> shownTime;
};

// One pass over `events` (newest first, as the member page lists them).
[[nodiscard]] MemberFrontTotals memberFrontTotals(const std::vector<graph::FrontEvent>& events,
                                                  Instant now);

}  // namespace tambrel::fronts
