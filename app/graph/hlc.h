#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tambrel {
class Clock;
}

namespace tambrel::graph {

// One hybrid-logical-clock stamp: wall-clock milliseconds, a counter ordering the writes within
// one millisecond, and the id of the issuing clock (which may contain "-"). Immutable value.
//
// Stamps are compared by ms, then counter, then node id in text order; two stamps are equal when
// all three fields are. Their stored form is the text "<ms base 36>-<counter base 36>-<nodeId>".
struct HLC {
    int64_t ms = 0;
    int64_t counter = 0;
    std::string nodeId;

    [[nodiscard]] std::string format() const;
    // None for fewer than three "-"-separated parts, a first or second part that is not a base-36
    // integer (either letter case), or an empty node id. Never throws.
    [[nodiscard]] static std::optional<HLC> parse(std::string_view text);
    // parse(), in the same pass telling whether the text is canonical (isCanonicalText).
    [[nodiscard]] static std::optional<HLC> parse(std::string_view text, bool& canonical);
    // Whether the text parses and is already in the form format() writes (lower case, no
    // leading zeros), so that reading and writing it again gives the same text.
    [[nodiscard]] static bool isCanonicalText(std::string_view text);
    // Negative, zero or positive.
    [[nodiscard]] int compareTo(const HLC& other) const;
    // "HLC(<text>)".
    [[nodiscard]] std::string toString() const { return "HLC(" + format() + ")"; }

    bool operator==(const HLC& other) const = default;
    bool operator<(const HLC& other) const { return compareTo(other) < 0; }
    bool operator>(const HLC& other) const { return compareTo(other) > 0; }
};

// The zero stamp (0, 0, "0"): stands in where a field has a value but no stamp at all.
[[nodiscard]] const HLC& zeroStamp();

// Base-36 text of a count (0-9 and a-z, no leading zeros; "-" first for negative values).
[[nodiscard]] std::string toBase36(int64_t value);

// The hybrid logical clock that stamps every local write, on an injected wall clock.
//
// Stamping is thread-safe: now(), receive() and last() may be called from the UI thread and from
// workers at once (a merge of two systems stamps its joins on a worker while the UI goes on
// editing), and every stamp handed out is after every stamp issued or received before it, on any
// thread; none is handed out twice. nodeId(), reset() and setLastForTesting() are for start-up
// and tests, while no other thread stamps.
//
// Requires: the wall clock outlives the HlcClock and may be read from any thread that stamps.
class HlcClock {
public:
    // How far ahead of the local wall clock a received stamp may pull this clock.
    static constexpr int64_t kMaxDriftMs = 300000;
    // Counters stay below this; the next stamp moves to the next millisecond.
    static constexpr int64_t kCounterLimit = 1000;

    HlcClock(std::string nodeId, const Clock& wallClock);
    HlcClock(const HlcClock&) = delete;
    HlcClock& operator=(const HlcClock&) = delete;

    // The next local stamp.
    HLC now();
    // Advances the clock past a stamp read from stored or remote data, as far as the drift window
    // allows, and returns the new last stamp (which carries this clock's node id).
    HLC receive(const HLC& remote);

    [[nodiscard]] const std::string& nodeId() const { return m_nodeId; }
    // A copy: another thread may move the clock on meanwhile.
    [[nodiscard]] HLC last() const;
    [[nodiscard]] int64_t maxDriftMs() const { return kMaxDriftMs; }

    // Starts over as a fresh clock named nodeId with last = (0, 0, nodeId).
    void reset(std::string nodeId);
    // The same on another wall clock.
    void reset(std::string nodeId, const Clock& wallClock);
    // Test support: sets the last stamp.
    void setLastForTesting(HLC last);

private:
    [[nodiscard]] int64_t wallMs() const;
    [[nodiscard]] HLC carried(int64_t ms, int64_t counter) const;

    std::string m_nodeId;
    const Clock* m_wall;
    mutable std::mutex m_mutex;  // guards m_last (and m_wall, m_nodeId across a reset)
    HLC m_last;
};

// The process-wide device clock. Its first use before installDeviceClock creates it on the system
// clock with a provisional node id made like a new device id (not stored).
//
// One per process on purpose, like the system clock it reads: it stands for this device, every
// store stamps from it by default (stores made anywhere, long before and apart from any
// container), and stamps from one device must never go backwards across its systems, which two
// clocks of one device could not promise. Tests that need their own pass an HlcClock to the
// store instead.
[[nodiscard]] HlcClock& deviceClock();

// Makes the device clock a fresh clock named deviceId (last = (0, 0, deviceId)). Start-up calls
// it once with the stored device id before any system is loaded. Stores that hold the device
// clock keep holding it: it is reset in place, not replaced.
void installDeviceClock(std::string deviceId, const Clock& wallClock);
void installDeviceClock(std::string deviceId);

}  // namespace tambrel::graph

template <>
struct std::hash<tambrel::graph::HLC> {
    size_t operator()(const tambrel::graph::HLC& h) const noexcept {
        size_t v = std::hash<int64_t>()(h.ms);
        v = v * 31 + std::hash<int64_t>()(h.counter);
        return v * 31 + std::hash<std::string>()(h.nodeId);
    }
};
