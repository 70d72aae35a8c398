#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/async/serial_queue.h"

namespace tambrel {
class Clock;
class PreferenceStore;
}  // namespace tambrel

namespace tambrel::sharing {

inline constexpr std::string_view kProjectionRevisionKey = "projection_revision_by_address";

// Hands out the revisions of each system's projection: increasing per address across restarts
// (the last one is kept in the preference "projection_revision_by_address", a JSON object of
// address key → decimal text) and never below the current time in microseconds, so a device
// whose preferences were lost still publishes above what it published before.
//
// Calls run strictly one after another in call order, each after the one before has finished
// (a failed call included), so two publishes never take the same revision. Stored values are
// read as decimals of any length; the next value is checked against the wire contract before it
// is stored, and a refused one leaves the stored value as it was.
//
// Requires: the preferences and the clock outlive the counter. UI thread only.
class ProjectionRevisionCounter {
public:
    ProjectionRevisionCounter(PreferenceStore& preferences, const Clock& clock);
    ProjectionRevisionCounter(const ProjectionRevisionCounter&) = delete;
    ProjectionRevisionCounter& operator=(const ProjectionRevisionCounter&) = delete;

    // The next revision of the address (its text key). Throws StateError for a revision outside
    // the wire contract.
    [[nodiscard]] QCoro::Task<std::string> next(std::string addressKey);

private:
    QCoro::Task<std::string> step(std::string addressKey);

    PreferenceStore& m_preferences;
    const Clock& m_clock;
    SerialQueue m_chain;
};

// ---- Decimal texts of any length (exposed for tests) -------------------------------------------

// The digits without leading zeros ("0" for zero); none for anything but 1 or more ASCII digits.
[[nodiscard]] std::optional<std::string> normalizedDecimal(std::string_view text);
// a < b for normalized decimals.
[[nodiscard]] bool decimalLess(const std::string& a, const std::string& b);
// a + 1 for a normalized decimal.
[[nodiscard]] std::string decimalPlusOne(std::string a);

}  // namespace tambrel::sharing
