/*
 * Caps a time at a reference: with reference 1000, 1500 becomes 1000 and 900 stays; the shorter
 * overload supplies the system clock.
 */
#include "core/time_helpers.h"

#include "core/clock.h"

namespace tambrel {

int64_t notLaterThanNow(int64_t timeMs, std::optional<int64_t> referenceMs, const Clock& clock) {
    const int64_t reference = referenceMs ? *referenceMs : clock.nowMs();
    return timeMs > reference ? reference : timeMs;
}

int64_t notLaterThanNow(int64_t timeMs, std::optional<int64_t> referenceMs) {
    return notLaterThanNow(timeMs, referenceMs, systemClock());
}

}  // namespace tambrel
