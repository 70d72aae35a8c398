#pragma once

// Finding tags by typing: the matching rule of the tag picker and the parent picker.

#include <string>
#include <string_view>
#include <vector>

#include "graph/tag_record.h"

namespace tambrel::tags {

// The tags of `tags` (in their order) whose label or symbol, lower-cased, contains the trimmed,
// lower-cased query, each match bringing its ancestors along (as far as `tags` holds them; a
// parent cycle ends the walk). An empty or all-blank query gives `tags` unchanged. A plain
// substring test: no word splitting, no accent folding, no ranking.
[[nodiscard]] std::vector<graph::TagRecord> filterTagsByQuery(
    const std::vector<graph::TagRecord>& tags, std::string_view query);

}  // namespace tambrel::tags
