#include "willow/range_fingerprint.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace tambrel::willow {

int RangeFingerprint::bitDistance(const RangeFingerprint& other) const {
    int distance = 0;
    for (size_t i = 0; i < xorBytes.size(); ++i) {
        distance += std::popcount(static_cast<unsigned>(xorBytes[i] ^ other.xorBytes[i]));
    }
    return distance;
}

void RangeFingerprint::add(const WillowEntry& entry) {
    const Id32& digest = entry.payloadDigest().bytes();
    for (size_t i = 0; i < digest.size(); ++i) xorBytes[i] ^= digest[i];
    ++count;
}

RangeFingerprint fingerprintOf(std::span<const WillowEntry> entries) {
    RangeFingerprint fp;
    for (const WillowEntry& entry : entries) fp.add(entry);
    return fp;
}

std::optional<base::Bytes> successorBytes(base::ByteView bytes) {
    base::Bytes out(bytes.begin(), bytes.end());
    for (size_t i = out.size(); i-- > 0;) {
        if (out[i] != 0xFF) {
            ++out[i];
            return out;
        }
        out[i] = 0x00;
    }
    return std::nullopt;
}

std::optional<Id32> successor_id(const Id32& id) {
    auto next = successorBytes(id);
    if (!next) return std::nullopt;
    Id32 out{};
    std::copy(next->begin(), next->end(), out.begin());
    return out;
}

const WillowPath& ceiling_path() {
    static const WillowPath path = *WillowPath::create({"\xEF\xBF\xBF\xEF\xBF\xBF"});
    return path;
}

std::optional<RangeHalves> splitByPathMedian(const Range3d& range,
                                             std::span<const WillowEntry> local) {
    if (local.size() < 2) return std::nullopt;
    WillowPath low;
    WillowPath high;
    if (std::holds_alternative<PathRangeAll>(range.path)) {
        high = ceiling_path();
    } else if (const auto* between = std::get_if<PathRangeBetween>(&range.path)) {
        low = between->start;
        high = between->end;
    } else {
        return std::nullopt;
    }

    std::vector<const WillowPath*> paths;
    paths.reserve(local.size());
    for (const WillowEntry& entry : local) paths.push_back(&entry.path());
    const auto rank = static_cast<ptrdiff_t>(paths.size() / 2);
    std::nth_element(paths.begin(), paths.begin() + rank, paths.end(),
                     [](const WillowPath* a, const WillowPath* b) { return *a < *b; });
    const WillowPath& median = *paths[static_cast<size_t>(rank)];

    if (!(low < median && median < high)) return std::nullopt;
    Range3d lower{range.subspace, PathRangeBetween{low, median}, EntryTimeRangeOpen{}};
    Range3d upper{range.subspace, PathRangeBetween{median, high}, EntryTimeRangeOpen{}};
    return RangeHalves{std::move(lower), std::move(upper)};
}

std::optional<RangeHalves> splitBySubspaceMidpoint(const Range3d& range) {
    const auto* bounded = std::get_if<SubspaceRangeBounded>(&range.subspace);
    if (!bounded || compareIds(bounded->start, bounded->end) >= 0) return std::nullopt;

    // (start + end) / 2 over 257 bits: add from the low byte up, then shift the sum (with its
    // carry as the top bit) right by one.
    Id32 sum{};
    unsigned carry = 0;
    for (size_t i = sum.size(); i-- > 0;) {
        unsigned s = unsigned{bounded->start[i]} + unsigned{bounded->end[i]} + carry;
        sum[i] = static_cast<uint8_t>(s & 0xFF);
        carry = s >> 8;
    }
    Id32 mid{};
    unsigned high = carry;
    for (size_t i = 0; i < sum.size(); ++i) {
        mid[i] = static_cast<uint8_t>((high << 7) | (sum[i] >> 1));
        high = sum[i] & 1;
    }

    if (compareIds(mid, bounded->start) <= 0) return std::nullopt;
    Range3d lower{SubspaceRangeBounded{bounded->start, mid}, range.path, EntryTimeRangeOpen{}};
    Range3d upper{SubspaceRangeBounded{mid, bounded->end}, range.path, EntryTimeRangeOpen{}};
    return RangeHalves{std::move(lower), std::move(upper)};
}

}  // namespace tambrel::willow
