#include "willow/range_fingerprint.h"

#include <algorithm>
#include <bit>
#include <string>
#include <string_view>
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

namespace {

// Texts as their code points, so that every middle is a well-formed component.
using CodePoints = std::u32string;

// Past every code point: the upper bound of a text with nothing above it.
constexpr int64_t kAboveCodePoints = 0x110000;

CodePoints code_points_of(std::string_view text) {
    CodePoints out;
    size_t i = 0;
    while (i < text.size()) {
        out.push_back(static_cast<char32_t>(detail::decode_code_point(text, i)));
    }
    return out;
}

std::string utf8_of(const CodePoints& text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The first UTF-8 byte of a code point; -1 (below every text) and kAboveCodePoints keep their
// places in that order.
int64_t lead_byte(int64_t c) {
    if (c < 0x80) return c;
    if (c < 0x800) return 0xC0 | (c >> 6);
    if (c < 0x10000) return 0xE0 | (c >> 12);
    if (c < kAboveCodePoints) return 0xF0 | (c >> 18);
    return 0xF5;
}

// A scalar value strictly between `low` (-1: none) and `high`: the middle of their first bytes
// while that is ASCII (paths spread over bytes, not over code points), else of the code points.
// None when only surrogates, or nothing, lie between.
std::optional<char32_t> code_point_between(int64_t low, int64_t high) {
    if (high - low < 2) return std::nullopt;
    int64_t mid = (lead_byte(low) + lead_byte(high)) / 2;
    if (!(mid < 0x80 && low < mid && mid < high)) mid = low + (high - low) / 2;
    if (mid >= 0xD800 && mid <= 0xDFFF) {
        if (0xE000 < high) {
            mid = 0xE000;
        } else if (low < 0xD7FF) {
            mid = 0xD7FF;
        } else {
            return std::nullopt;
        }
    }
    return static_cast<char32_t>(mid);
}

// A text t with low < t < high in code-point order, where no `low` is below every text (so t may
// be "") and no `high` is above every text. None when nothing lies between (high is low followed
// by U+0000, or "" with nothing below it).
std::optional<CodePoints> text_between(const CodePoints* low, const CodePoints* high) {
    if (!low) {
        if (high && high->empty()) return std::nullopt;
        const CodePoints empty;
        if (auto above = text_between(&empty, high)) return above;
        return empty;  // high is "\0": only "" lies below it
    }
    if (!high) {
        const int64_t first = low->empty() ? -1 : int64_t{(*low)[0]};
        if (auto c = code_point_between(first, kAboveCodePoints)) return CodePoints(1, *c);
        // The first code point is the highest: the middle lies past it.
        const CodePoints rest = low->substr(1);
        return CodePoints(1, (*low)[0]) + *text_between(&rest, nullptr);
    }
    size_t common = 0;
    while (common < low->size() && common < high->size() && (*low)[common] == (*high)[common]) {
        ++common;
    }
    if (common == high->size()) return std::nullopt;  // high is not above low
    const int64_t below = common < low->size() ? int64_t{(*low)[common]} : -1;
    const int64_t above = (*high)[common];
    CodePoints out = high->substr(0, common);
    if (auto c = code_point_between(below, above)) {
        out.push_back(*c);
        return out;
    }
    if (below < 0) {
        // low is a prefix of high and high goes on with U+0000: the middle lies under that.
        const CodePoints rest = high->substr(common + 1);
        if (rest.empty()) return std::nullopt;
        out.push_back(U'\0');
        return out + *text_between(nullptr, &rest);
    }
    // Neighbouring code points: the middle lies past low's, above the rest of low.
    out.push_back(static_cast<char32_t>(below));
    const CodePoints rest = low->substr(common + 1);
    return out + *text_between(&rest, nullptr);
}

using Components = std::vector<std::string>;

// Components of a path m with low < m < high, no `high` being above every path; none when no
// path lies between.
std::optional<Components> path_between(const Components& low, const Components* high) {
    if (!high) {
        if (low.empty()) return Components{utf8_of(*text_between(nullptr, nullptr))};
        const CodePoints first = code_points_of(low[0]);
        return Components{utf8_of(*text_between(&first, nullptr))};
    }
    size_t common = 0;
    while (common < low.size() && common < high->size() && low[common] == (*high)[common]) {
        ++common;
    }
    if (common == high->size()) return std::nullopt;  // high is not above low
    Components out(high->begin(), high->begin() + static_cast<ptrdiff_t>(common));
    const CodePoints upper = code_points_of((*high)[common]);
    const bool lowEnds = common == low.size();
    const CodePoints lower = lowEnds ? CodePoints() : code_points_of(low[common]);
    if (auto text = text_between(lowEnds ? nullptr : &lower, &upper)) {
        out.push_back(utf8_of(*text));
        return out;
    }
    // Nothing between the two components: low ends here and high's is "", or high's is low's
    // followed by U+0000.
    if (high->size() > common + 1) {
        // high goes on: its first components are a path above low and below high.
        out.push_back((*high)[common]);
        return out;
    }
    if (lowEnds) return std::nullopt;  // only low itself lies below high
    // Every path in between extends low's component: the middle lies past low's rest.
    out.push_back(low[common]);
    const Components rest(low.begin() + static_cast<ptrdiff_t>(common) + 1, low.end());
    const auto tail = path_between(rest, nullptr);
    out.insert(out.end(), tail->begin(), tail->end());
    return out;
}

}  // namespace

std::optional<RangeHalves> splitByPathMidpoint(const Range3d& range) {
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
    if (!(low < high)) return std::nullopt;
    const Components lowParts = low.components().toVector();
    const Components highParts = high.components().toVector();
    auto components = path_between(lowParts, &highParts);
    if (!components) return std::nullopt;
    auto mid = WillowPath::create(std::move(*components));
    if (!mid.ok() || !mid->within_limits() || !(low < *mid && *mid < high)) return std::nullopt;
    Range3d lower{range.subspace, PathRangeBetween{low, *mid}, EntryTimeRangeOpen{}};
    Range3d upper{range.subspace, PathRangeBetween{std::move(*mid), high}, EntryTimeRangeOpen{}};
    return RangeHalves{std::move(lower), std::move(upper)};
}

}  // namespace tambrel::willow
