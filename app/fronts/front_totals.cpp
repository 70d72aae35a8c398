/*
 * Adds up a member's events in one pass, then takes the state and the shown time from the first
 * one, so the list must come newest first.
 */
#include "fronts/front_totals.h"

namespace tambrel::fronts {

MemberFrontTotals memberFrontTotals(const std::vector<graph::FrontEvent>& events, Instant now) {
    MemberFrontTotals totals;
    totals.count = events.size();
    for (const auto& event : events) {
        totals.total += frontEventDuration(event, now);
        totals.anyLive = totals.anyLive || event.isLive;
    }
    if (!events.empty()) {
        const graph::FrontEvent& latest = events.front();
        totals.switchedOut = !latest.isLive;
        // Tests `end` before reading it: an event that is over but has no end shows its start.
        totals.shownTime = latest.isLive || !latest.end ? latest.start : *latest.end;
    }
    return totals;
}

}  // namespace tambrel::fronts
