#pragma once

// The front history as a graph of fronting sets: consecutive events with the same members fold
// into one node, and every other change of the set is named by how it arose (a new set that
// only gains members splits off the previous one, two open sets that join merge, anything else
// replaces). The compass and the density rail cut the graph into time buckets.
//
// Pure functions over values; safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/front_event.h"
#include "graph/instant.h"

namespace tambrel::fronts {

using graph::FrontEvent;
using graph::FrontGraphKind;
using graph::Instant;

struct FrontGraphNode {
    std::string id;                    // the id of the node's first event
    std::vector<std::string> members;  // the fronting set, sorted, never empty
    Instant start{};
    std::optional<Instant> end;  // none while open
    FrontGraphKind kind = FrontGraphKind::Replace;
    std::vector<std::string> predecessors;
    std::vector<std::string> eventIds;  // oldest first
};

struct FrontGraph {
    std::vector<FrontGraphNode> nodes;  // in creation order, so by start
};

// How a new fronting set arises from the previous node and the open frontier (for a merge, the
// two frontier nodes whose sets make up the new one exactly). Extend is not decided here: the
// caller folds an equal set into the previous node first.
struct FrontChange {
    FrontGraphKind kind = FrontGraphKind::Replace;
    std::vector<std::string> predecessors;
};
// `set` sorted and unique; `frontier` in frontier order.
[[nodiscard]] FrontChange classifyFrontChange(const std::vector<std::string>& set,
                                              const FrontGraphNode* previous,
                                              const std::vector<const FrontGraphNode*>& frontier);

// Events in any order (equal starts keep it); those without members are left out. The events
// are read in place, in start order, not copied.
[[nodiscard]] FrontGraph buildFrontGraph(const std::vector<FrontEvent>& events);

// The nodes overlapping one time slice, as positions in the graph's node list.
struct CompassBucket {
    std::vector<uint32_t> nodes;
    bool operator==(const CompassBucket&) const = default;
};
// `count` slices of equal whole-millisecond width from `start` (the last one ends at `end`);
// empty when count < 1, end is not after start or the width comes to 0. An open node ends at
// `now`.
[[nodiscard]] std::vector<CompassBucket> bucketFrontGraph(const FrontGraph& graph, int count,
                                                          Instant end, Instant start, Instant now);

// The compass's bucket count for a zoom: zoom × 24 clamped to 6 … 240, rounded to the nearest
// whole number.
[[nodiscard]] int compassBucketCount(double zoom);

// The member ids of every node covering `t` (start not after it, open or ending after it),
// sorted.
[[nodiscard]] std::vector<std::string> membersFrontingAt(const FrontGraph& graph, Instant t);

// The kinds of the changes (nodes) that start in each of `count` equal slices of [start, end),
// for the density rail; empty on the same terms as bucketFrontGraph.
[[nodiscard]] std::vector<std::vector<FrontGraphKind>> frontChangeBuckets(const FrontGraph& graph,
                                                                          int count, Instant start,
                                                                          Instant end);

}  // namespace tambrel::fronts
