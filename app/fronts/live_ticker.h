#pragma once

// Keeps a view of front events current while one of them is live: one tick a second, and no
// timer at all once nothing is live.

#include <functional>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "graph/front_event.h"

namespace tambrel::fronts {

inline constexpr int64_t kLiveTickMs = 1000;

// Whether any event of the list has its live flag set.
[[nodiscard]] bool hasLiveEntry(const std::vector<graph::FrontEvent>& events);

// Owned by the view it ticks. `onTick` runs on the clock's timer, once a second while the last
// list given to sync() holds a live event.
//
// Requires: the clock outlives the ticker. UI thread only.
class LiveTicker {
public:
    LiveTicker(Clock& clock, std::function<void()> onTick);
    ~LiveTicker();
    LiveTicker(const LiveTicker&) = delete;
    LiveTicker& operator=(const LiveTicker&) = delete;

    // Starts the tick when an event is live and none runs; stops it when none is live.
    void sync(const std::vector<graph::FrontEvent>& events);
    [[nodiscard]] bool running() const { return m_timer.has_value(); }

private:
    void arm();

    Clock* m_clock;
    std::function<void()> m_onTick;
    std::optional<Clock::TimerId> m_timer;
};

}  // namespace tambrel::fronts
