/*
 * Decides what areas and ranges include, and turns them into bytes and JSON. AreaBounds is the
 * flat form of a WillowArea on which inclusion is decided; encodeInArea relies on that check
 * before it writes one area as distances from the bounds of an outer one, and readAreaInArea
 * rebuilds the area from the same outer bounds. Writer and reader must therefore agree on the
 * outer area as well as on the header bits and the order of the fields. Ends are exclusive
 * throughout, for times, ids and paths alike.
 */
#include "willow/ranges.h"

#include <string>

#include "base/constant_time.h"
#include "willow/byte_reader.h"
#include "willow/codec_error.h"
#include "willow/willow_codec.h"

namespace tambrel::willow {

namespace {

// Exact differences of two 64-bit timestamps need 65 bits.
__extension__ typedef __int128 Int128;
// Holds the magnitude of a negative Int128 while its digits are taken.
__extension__ typedef unsigned __int128 UInt128;

// Merges several lambdas into one object whose call operator is overloaded, so std::visit picks
// the lambda by the type held. Leaving out an alternative, without a generic lambda to catch it,
// is a compile error.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets Overloaded{...} work out its template arguments from the lambdas it is given.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Every byte is visited, so the time does not depend on where the ids differ.
bool same_id(const Id32& a, const Id32& b) { return base::constant_time_equal(a, b); }

// The sum is taken unsigned, where overflow wraps instead of being undefined. The distance may
// exceed the signed range and still land on a valid timestamp: -2^63 plus 2^63 + 5 gives 5.
int64_t wrapping_add(int64_t a, uint64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + b);
}
int64_t wrapping_sub(int64_t a, uint64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - b);
}

std::string int128_to_string(Int128 v) {
    if (v == 0) return "0";
    bool negative = v < 0;
    // Negated after the conversion to unsigned, since the lowest Int128 has no positive
    // counterpart.
    UInt128 u = negative ? -static_cast<UInt128>(v)
                                   : static_cast<UInt128>(v);
    std::string digits;
    while (u != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    }
    return negative ? "-" + digits : digits;
}

// A difference of two timestamps as a CompactU64 with tag width 2. Differences are exact
// (128-bit); a negative one is refused as encodeCompactU64 refuses it.
base::Result<CompactU64> time_difference(Int128 difference) {
    if (difference < 0) {
        return argument_error("CompactU64 value must be non-negative, got " +
                              int128_to_string(difference));
    }
    // The cast loses nothing: two int64_t values are at most 2^64 - 1 apart.
    return compact_u64(static_cast<uint64_t>(difference), 2);
}

}  // namespace

// Leaves path and times at their defaults and pins just the subspace.
AreaBounds AreaBounds::ofSubspace(const Id32& id) {
    AreaBounds bounds;
    bounds.subspace = id;
    return bounds;
}

AreaBounds AreaBounds::fromArea(const WillowArea& area) {
    AreaBounds bounds;
    if (const auto* exact = std::get_if<SubspaceRangeExact>(&area.subspace)) {
        bounds.subspace = exact->id;
    }
    if (const auto* prefix = std::get_if<PathRangePrefix>(&area.path)) bounds.path = prefix->prefix;
    std::visit(Overloaded{
                   [&](const EntryTimeRangeOpen&) {},
                   [&](const EntryTimeRangeSince& since) { bounds.start = since.start; },
                   [&](const EntryTimeRangeBounded& b) {
                       bounds.start = b.start;
                       bounds.end = b.end;
                   },
               },
               area.time);
    return bounds;
}

// Bounds that restrict nothing leave the matching part of the area at its default. An area that
// said "since 0" or held an empty prefix therefore does not come back from fromArea and toArea in
// the same form.
WillowArea AreaBounds::toArea() const {
    WillowArea area;
    if (subspace) area.subspace = SubspaceRangeExact{*subspace};
    if (!path.empty()) area.path = PathRangePrefix{path};
    if (!end) {
        if (start != 0) area.time = EntryTimeRangeSince{start};
    } else {
        area.time = EntryTimeRangeBounded{start, *end};
    }
    return area;
}

bool AreaBounds::includes(const AreaBounds& inner) const {
    // An outer area without a subspace accepts any inner one, but one that pins a subspace also
    // refuses an inner area that pins none, as that would reach beyond it.
    if (subspace && !(inner.subspace && same_id(*subspace, *inner.subspace))) return false;
    if (!path.is_prefix_of(inner.path)) return false;
    if (inner.start < start) return false;
    // An open inner end never fits under a bounded outer one. Equal ends do fit, since both are
    // exclusive.
    if (end && !(inner.end && *inner.end <= *end)) return false;
    return true;
}

bool AreaBounds::includes_entry(const Id32& subspaceId, const WillowPath& entryPath,
                                int64_t timestamp) const {
    // The entry's own area is [timestamp, timestamp + 1): inside exactly when
    // start <= timestamp < end, which needs no addition that could overflow.
    if (subspace && !same_id(*subspace, subspaceId)) return false;
    if (!path.is_prefix_of(entryPath)) return false;
    if (timestamp < start) return false;
    if (end && !(timestamp < *end)) return false;
    return true;
}

// Orders by the first differing byte, and puts the shorter first when one is the beginning of the
// other: 0a comes before 0a00. Returns -1, 0 or 1.
int compareIds(base::ByteView a, base::ByteView b) {
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool includes(const SubspaceRange& range, const Id32& id) {
    return std::visit(Overloaded{
                          [](const SubspaceRangeAny&) { return true; },
                          [&](const SubspaceRangeExact& exact) { return same_id(exact.id, id); },
                          [&](const SubspaceRangeBounded& b) {
                              // The start belongs to the range and the end does not, so
                              // neighbouring ranges can share a bound without sharing an id. Equal
                              // bounds include nothing.
                              return compareIds(id, b.start) >= 0 && compareIds(id, b.end) < 0;
                          },
                      },
                      range);
}

bool includes(const PathRange& range, const WillowPath& path) {
    return std::visit(Overloaded{
                          [](const PathRangeAll&) { return true; },
                          [&](const PathRangePrefix& p) { return p.prefix.is_prefix_of(path); },
                          [&](const PathRangeBetween& b) {
                              return path.compareTo(b.start) >= 0 && path.compareTo(b.end) < 0;
                          },
                      },
                      range);
}

// Subspace and path alone decide; the timestamp of the entry is not looked at.
bool entryInRange(const Range3d& range, const WillowEntry& entry) {
    return includes(range.subspace, entry.subspaceId()) && includes(range.path, entry.path());
}

base::Result<base::Bytes> encodeInArea(const AreaBounds& inner, const AreaBounds& outer) {
    // Everything below builds on this: it keeps the start from lying before the outer start, and
    // it means a differing subspace can only be one that the inner area adds.
    if (!outer.includes(inner)) {
        return argument_error("area cannot be encoded relative to a non-including area");
    }
    const Int128 innerStart = inner.start;
    const Int128 outerStart = outer.start;

    bool startFromStart;
    Int128 s;
    // Counts from whichever outer bound is nearer, to keep the number small; a tie goes to the
    // end. For [110, 190) in [100, 200) the start is 10 from the start and 90 from the end, so 10
    // is written, counted from the start. With an open outer end only the start can be counted
    // from.
    if (!outer.end || (innerStart - outerStart) < (Int128{*outer.end} - innerStart)) {
        startFromStart = true;
        s = innerStart - outerStart;
    } else {
        startFromStart = false;
        s = Int128{*outer.end} - innerStart;
    }
    // An inner area that ends before it starts can pass the inclusion check and is refused here:
    // for [20, 10) in [0, 10) the distance is 10 - 20 = -10.
    auto sEncoded = time_difference(s);
    if (!sEncoded) return std::move(sEncoded).error();

    bool endFromStart = false;
    CompactU64 eEncoded;
    if (inner.end) {
        const Int128 innerEnd = *inner.end;
        Int128 e;
        if (!outer.end) {
            endFromStart = true;
            e = innerEnd - outerStart;
        } else {
            const Int128 a = innerEnd - outerStart;
            const Int128 b = Int128{*outer.end} - innerEnd;
            // The same choice for the end: 190 in [100, 200) is 90 from the start and 10 from the
            // end, so 10 is written, counted from the end.
            endFromStart = a < b;
            e = endFromStart ? a : b;
        }
        auto encoded = time_difference(e);
        if (!encoded) return std::move(encoded).error();
        eEncoded = std::move(*encoded);
    }

    // Inclusion leaves one way for the subspaces to differ: the outer has none, the inner one.
    const bool pinsSubspace = inner.subspace.has_value() && !outer.subspace.has_value();
    // From the top: 0x80 a subspace id follows, 0x40 the end is open, 0x20 the start is counted
    // from the outer start, 0x10 the end is counted from the outer start. Bits 2 and 3 hold the
    // tag of the start distance, bits 0 and 1 that of the end distance, which stay zero when the
    // end is open.
    uint8_t header = 0;
    if (pinsSubspace) header |= 0x80;
    if (!inner.end) header |= 0x40;
    if (startFromStart) header |= 0x20;
    if (endFromStart) header |= 0x10;
    header |= static_cast<uint8_t>(sEncoded->tag << 2);
    if (inner.end) header |= eEncoded.tag;

    // The order is header, subspace id, start distance, end distance, path suffix. readAreaInArea
    // reads in this order, and optional parts are recognised by the header bits alone.
    base::Bytes out{header};
    if (pinsSubspace) out.insert(out.end(), inner.subspace->begin(), inner.subspace->end());
    out.insert(out.end(), sEncoded->body.begin(), sEncoded->body.end());
    if (inner.end) out.insert(out.end(), eEncoded.body.begin(), eEncoded.body.end());
    auto suffix = encodePathSuffix(inner.path, outer.path);
    if (!suffix) return std::move(suffix).error();
    out.insert(out.end(), suffix->begin(), suffix->end());
    return out;
}

base::Result<AreaBounds> readAreaInArea(ByteReader& reader, const AreaBounds& outer) {
    // Works on a copy that is stored back only at the very end, so a failed read leaves the
    // caller's reader where it was.
    ByteReader r = reader;
    auto header = r.readByte();
    if (!header) return std::move(header).error();

    AreaBounds inner;
    if (*header & 0x80) {
        // When the outer area already pins a subspace the inner one inherits it, so an id in the
        // bytes has no place here.
        if (outer.subspace) {
            return format_error("area-in-area: subspace flag set but rel pins a subspace");
        }
        auto id = r.read_id32();
        if (!id) return std::move(id).error();
        inner.subspace = *id;
    } else {
        inner.subspace = outer.subspace;
    }

    const bool endOpen = (*header & 0x40) != 0;
    // Both distances are read before either is applied, since they follow each other in the bytes
    // while their meaning depends on flags and on the outer bounds.
    auto s = r.readCompactU64((*header >> 2) & 0x03, 2);
    if (!s) return std::move(s).error();
    uint64_t e = 0;
    if (!endOpen) {
        auto read = r.readCompactU64(*header & 0x03, 2);
        if (!read) return std::move(read).error();
        e = *read;
    }

    if (*header & 0x20) {
        inner.start = wrapping_add(outer.start, *s);
    } else {
        if (!outer.end) {
            return format_error("area-in-area: start counted back from an open end");
        }
        inner.start = wrapping_sub(*outer.end, *s);
    }
    if (!endOpen) {
        // With an open outer end the outer start is the only point to count from, so the flag
        // matters only when the outer end is bounded.
        if (!outer.end || (*header & 0x10)) {
            inner.end = wrapping_add(outer.start, e);
        } else {
            inner.end = wrapping_sub(*outer.end, e);
        }
    }

    auto path = r.readPathSuffix(outer.path);
    if (!path) return std::move(path).error();
    inner.path = std::move(*path);
    reader = r;
    return inner;
}

// The first byte tells the kind: 0 any, 1 exact, 2 bounded. Ids have a fixed size, so they follow
// without a length.
base::Bytes encodeSubspaceRange(const SubspaceRange& range) {
    base::Bytes out;
    std::visit(Overloaded{
                   [&](const SubspaceRangeAny&) { out.push_back(0x00); },
                   [&](const SubspaceRangeExact& exact) {
                       out.push_back(0x01);
                       out.insert(out.end(), exact.id.begin(), exact.id.end());
                   },
                   [&](const SubspaceRangeBounded& b) {
                       out.push_back(0x02);
                       out.insert(out.end(), b.start.begin(), b.start.end());
                       out.insert(out.end(), b.end.begin(), b.end.end());
                   },
               },
               range);
    return out;
}

// Uses the same kind bytes as encodeSubspaceRange, but paths vary in size, so append_var_path
// writes them.
base::Bytes encodePathRange(const PathRange& range) {
    base::Bytes out;
    std::visit(Overloaded{
                   [&](const PathRangeAll&) { out.push_back(0x00); },
                   [&](const PathRangePrefix& p) {
                       out.push_back(0x01);
                       append_var_path(out, p.prefix);
                   },
                   [&](const PathRangeBetween& b) {
                       out.push_back(0x02);
                       append_var_path(out, b.start);
                       append_var_path(out, b.end);
                   },
               },
               range);
    return out;
}

base::Bytes encodeOpenTimeRange() { return {0x00}; }

// A bounded range has no object form here and becomes JSON null. The ordered type keeps "type" as
// the first key.
nlohmann::ordered_json toJson(const SubspaceRange& range) {
    using Json = nlohmann::ordered_json;
    return std::visit(
        Overloaded{
            [](const SubspaceRangeAny&) {
                return Json{{"type", "open"}};
            },
            [](const SubspaceRangeExact& exact) {
                return Json{{"type", "exact"}, {"subspaceId", base::to_hex(exact.id)}};
            },
            [](const SubspaceRangeBounded&) { return Json(nullptr); },
        },
        range);
}

nlohmann::ordered_json toJson(const AreaSubspace& range) {
    // Wrapping r as a SubspaceRange selects the overload above; by itself r could convert to
    // either variant.
    return std::visit([](const auto& r) { return toJson(SubspaceRange{r}); }, range);
}

nlohmann::ordered_json toJson(const EntryTimeRange& range) {
    using Json = nlohmann::ordered_json;
    return std::visit(Overloaded{
                          [](const EntryTimeRangeOpen&) { return Json{{"type", "open"}}; },
                          [](const EntryTimeRangeSince& since) {
                              return Json{{"type", "since"}, {"start", since.start}};
                          },
                          [](const EntryTimeRangeBounded& b) {
                              return Json{{"type", "bounded"}, {"start", b.start}, {"end", b.end}};
                          },
                      },
                      range);
}

// Writes the subspace and time parts only; the path of the area does not appear in the JSON.
nlohmann::ordered_json toJson(const WillowArea& area) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["subspaceRange"] = toJson(area.subspace);
    json["timeRange"] = toJson(area.time);
    return json;
}

}  // namespace tambrel::willow
