#pragma once

// The natural order of member sort keys (already lower-cased): runs of ASCII digits against each
// other by decimal value (any length: leading zeros and size never overflow), everything else as
// text in code-unit order; when all compared runs are equal, the key with fewer runs first. A key
// is split into its runs once, so a sort of many members does not split it again per comparison.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tambrel::members {

// One run of a sort key, as offsets into the key so that the runs survive moves of the key's
// owner. A digit run also notes where its value starts once leading zeros are skipped, so that
// runs of any length compare by value with no parsing.
struct NaturalRun {
    uint32_t begin;
    uint32_t end;
    uint32_t valueBegin;
    bool digits;
};

// Appends the runs of `key` to `runs`.
void appendNaturalRuns(std::string_view key, std::vector<NaturalRun>& runs);

// Negative, zero or positive as the key `aKey` split into `a` orders before, with or after
// `bKey` split into `b`. A strict weak order whatever the lengths of the runs.
[[nodiscard]] int compareNaturalRuns(std::string_view aKey, std::span<const NaturalRun> a,
                                     std::string_view bKey, std::span<const NaturalRun> b);

}  // namespace tambrel::members
