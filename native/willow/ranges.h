#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "willow/willow_entry.h"
#include "willow/willow_path.h"
#include "willow/willow_types.h"

namespace tambrel::willow {

class ByteReader;

// Ranges over the three coordinates of an entry, the three-part query range, the area a
// capability grants and its flat form. All are plain values.

struct SubspaceRangeAny {
    friend bool operator==(const SubspaceRangeAny&, const SubspaceRangeAny&) = default;
};
struct SubspaceRangeExact {
    Id32 id{};
    friend bool operator==(const SubspaceRangeExact&, const SubspaceRangeExact&) = default;
};
// Every id with start <= id < end.
struct SubspaceRangeBounded {
    Id32 start{};
    Id32 end{};
    friend bool operator==(const SubspaceRangeBounded&, const SubspaceRangeBounded&) = default;
};
using SubspaceRange = std::variant<SubspaceRangeAny, SubspaceRangeExact, SubspaceRangeBounded>;

struct PathRangeAll {
    friend bool operator==(const PathRangeAll&, const PathRangeAll&) = default;
};
// Every path that has `prefix` as a prefix, the prefix itself included.
struct PathRangePrefix {
    WillowPath prefix;
    friend bool operator==(const PathRangePrefix&, const PathRangePrefix&) = default;
};
// Every path with start <= path < end.
struct PathRangeBetween {
    WillowPath start;
    WillowPath end;
    friend bool operator==(const PathRangeBetween&, const PathRangeBetween&) = default;
};
using PathRange = std::variant<PathRangeAll, PathRangePrefix, PathRangeBetween>;

// Times are microseconds since the Unix epoch.
struct EntryTimeRangeOpen {
    friend bool operator==(const EntryTimeRangeOpen&, const EntryTimeRangeOpen&) = default;
};
struct EntryTimeRangeSince {
    int64_t start = 0;
    friend bool operator==(const EntryTimeRangeSince&, const EntryTimeRangeSince&) = default;
};
struct EntryTimeRangeBounded {
    int64_t start = 0;
    int64_t end = 0;
    friend bool operator==(const EntryTimeRangeBounded&, const EntryTimeRangeBounded&) = default;
};
using EntryTimeRange = std::variant<EntryTimeRangeOpen, EntryTimeRangeSince, EntryTimeRangeBounded>;

// A query range. Every range the sync client builds has an open time range.
struct Range3d {
    SubspaceRange subspace = SubspaceRangeAny{};
    PathRange path = PathRangeAll{};
    EntryTimeRange time = EntryTimeRangeOpen{};
    friend bool operator==(const Range3d&, const Range3d&) = default;
};

// The area a capability grants: any or one subspace, all paths or a prefix, any time range.
using AreaSubspace = std::variant<SubspaceRangeAny, SubspaceRangeExact>;
using AreaPath = std::variant<PathRangeAll, PathRangePrefix>;
struct WillowArea {
    AreaSubspace subspace = SubspaceRangeAny{};
    AreaPath path = PathRangeAll{};
    EntryTimeRange time = EntryTimeRangeOpen{};

    // Any subspace, all paths, open time.
    [[nodiscard]] static WillowArea full() { return {}; }
    friend bool operator==(const WillowArea&, const WillowArea&) = default;
};

// The flat form of an area used for inclusion tests and the area-in-area encoding.
struct AreaBounds {
    std::optional<Id32> subspace;  // none: any subspace
    WillowPath path;               // empty: all paths
    int64_t start = 0;
    std::optional<int64_t> end;    // none: open

    // No subspace, empty path, start 0, open end.
    [[nodiscard]] static AreaBounds full() { return {}; }
    [[nodiscard]] static AreaBounds ofSubspace(const Id32& id);
    [[nodiscard]] static AreaBounds fromArea(const WillowArea& area);
    [[nodiscard]] WillowArea toArea() const;

    // True when `inner` lies inside this area: this subspace is none or equals the inner one,
    // this path prefixes the inner path, the inner start is not earlier, and this end is open
    // or the inner end is closed and not later.
    [[nodiscard]] bool includes(const AreaBounds& inner) const;
    // True when the entry's subspace, path and timestamp lie inside this area.
    [[nodiscard]] bool includes_entry(const Id32& subspaceId, const WillowPath& path,
                                      int64_t timestamp) const;

    friend bool operator==(const AreaBounds&, const AreaBounds&) = default;
};

// The first differing byte decides (unsigned), then the shorter string is smaller.
[[nodiscard]] int compareIds(base::ByteView a, base::ByteView b);

// `SubspaceRange.includes`; an exact id is compared over all of its bytes.
[[nodiscard]] bool includes(const SubspaceRange& range, const Id32& id);
// `PathRange.includes`.
[[nodiscard]] bool includes(const PathRange& range, const WillowPath& path);
// The subspace and path ranges include the entry; the time range is not consulted.
[[nodiscard]] bool entryInRange(const Range3d& range, const WillowEntry& entry);

// The area-in-area encoding of `inner` relative to `outer`. Fails with an argument error "area
// cannot be encoded relative to a non-including area" when `outer` does not include `inner`.
[[nodiscard]] base::Result<base::Bytes> encodeInArea(const AreaBounds& inner,
                                                     const AreaBounds& outer);
// Reads an area encoded relative to `outer`. Fails with a format error "area-in-area: subspace
// flag set but rel pins a subspace" when the flag asks for a subspace the outer already pins.
// The result is not checked to lie inside `outer`. The reader does not move on failure.
[[nodiscard]] base::Result<AreaBounds> readAreaInArea(ByteReader& reader, const AreaBounds& outer);

// The range fields of a range-listing request: a kind byte (0 any/all, 1 exact/prefix,
// 2 bounded/between) and the ids or VarU64 paths; the time range is always open (0x00).
[[nodiscard]] base::Bytes encodeSubspaceRange(const SubspaceRange& range);
[[nodiscard]] base::Bytes encodePathRange(const PathRange& range);
[[nodiscard]] base::Bytes encodeOpenTimeRange();

// {"type": "open"}, {"type": "exact", "subspaceId": hex}; a bounded range is null.
[[nodiscard]] nlohmann::ordered_json toJson(const SubspaceRange& range);
[[nodiscard]] nlohmann::ordered_json toJson(const AreaSubspace& range);
// {"type": "open"}, {"type": "since", "start"}, {"type": "bounded", "start", "end"}.
[[nodiscard]] nlohmann::ordered_json toJson(const EntryTimeRange& range);
// {"subspaceRange": ..., "timeRange": ...}; the path range is not written.
[[nodiscard]] nlohmann::ordered_json toJson(const WillowArea& area);

}  // namespace tambrel::willow
