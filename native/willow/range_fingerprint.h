#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/bytes.h"
#include "willow/ranges.h"
#include "willow/willow_entry.h"
#include "willow/willow_types.h"

namespace tambrel::willow {

// The summary of a range that reconciliation compares: the bytewise XOR of the payload digests
// of its entries and their count. Equal fingerprints mean the range needs no transfer.
struct RangeFingerprint {
    Id32 xorBytes{};
    uint64_t count = 0;

    // 32 zero bytes and count 0.
    [[nodiscard]] static RangeFingerprint empty() { return {}; }
    // Counts equal and XORs equal.
    friend bool operator==(const RangeFingerprint&, const RangeFingerprint&) = default;
    // The number of bit positions in which the XORs differ (0..256).
    [[nodiscard]] int bitDistance(const RangeFingerprint& other) const;
    // Counts one more entry: its payload digest XORed in.
    void add(const WillowEntry& entry);
};

[[nodiscard]] RangeFingerprint fingerprintOf(std::span<const WillowEntry> entries);

// The byte string read as a big-endian number plus one (the last byte that is not 0xFF goes up
// by one and every byte after it becomes 0x00); none when every byte is 0xFF.
[[nodiscard]] std::optional<base::Bytes> successorBytes(base::ByteView bytes);
[[nodiscard]] std::optional<Id32> successor_id(const Id32& id);

// The path no path of the sync client reaches: one component of two U+FFFF characters.
[[nodiscard]] const WillowPath& ceiling_path();

using RangeHalves = std::pair<Range3d, Range3d>;

// Splits at the median path (rank floor(n / 2) in path order, found by selection) of the local
// entries: [low, median) and [median, high), where all paths run from the empty path to
// ceiling_path() and a between range from its start to its end. None with fewer than two
// entries, for a prefix range, or when the median is not strictly inside the bounds.
[[nodiscard]] std::optional<RangeHalves> splitByPathMedian(const Range3d& range,
                                                           std::span<const WillowEntry> local);

// Splits a bounded subspace range [start, end) at floor((start + end) / 2), the ids read as
// 256-bit big-endian numbers. None for any other range, when start is not below end, or when
// end = start + 1.
[[nodiscard]] std::optional<RangeHalves> splitBySubspaceMidpoint(const Range3d& range);

// Splits a path range at a path strictly between its bounds, chosen from the bounds alone (no
// entries needed): [low, mid) and [mid, high), the bounds as for splitByPathMedian. The middle
// is a short path near the middle of the first code points in which the bounds differ, by their
// first UTF-8 bytes while that lands in ASCII (where sealed path components lie), and past a
// common prefix when nothing lies between. Splitting the half that holds entries again and again
// narrows any cluster of paths, a common prefix included, in a few steps per byte. None for a
// prefix range, when no path lies strictly between the bounds, or when the middle would break
// the path limits.
[[nodiscard]] std::optional<RangeHalves> splitByPathMidpoint(const Range3d& range);

}  // namespace tambrel::willow
