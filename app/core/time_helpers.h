#pragma once

#include <cstdint>
#include <optional>

namespace tambrel {
class Clock;
}

namespace tambrel {

// A chosen time that may not lie in the future: the reference time (the clock's now, read once,
// when none is given) when `timeMs` is strictly after it, else `timeMs` itself. Front-event
// editors pass every chosen start and end through it.
[[nodiscard]] int64_t notLaterThanNow(int64_t timeMs, std::optional<int64_t> referenceMs,
                                      const Clock& clock);
[[nodiscard]] int64_t notLaterThanNow(int64_t timeMs, std::optional<int64_t> referenceMs = {});

}  // namespace tambrel
