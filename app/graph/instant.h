#pragma once

#include <chrono>
#include <cstdint>

namespace tambrel::graph {

// A point in time with microsecond precision (UTC). Stored forms keep epoch milliseconds; going
// from an instant to milliseconds floors towards negative infinity, so one microsecond before
// the epoch is -1 ms.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

[[nodiscard]] inline Instant instantFromEpochMs(int64_t ms) {
    return Instant(std::chrono::microseconds(ms * 1000));
}

[[nodiscard]] inline int64_t epochMsOf(Instant t) {
    return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

}  // namespace tambrel::graph
