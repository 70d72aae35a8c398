#pragma once

// How much of a system came from one outside source, counted from the provenance its importers
// and syncs leave beside the data: the distinct members, groups, tags and custom fronts that
// field atoms of the source point at, and the switch atoms of the source.

#include <cstdint>
#include <set>
#include <string>

#include "graph/in_memory_graph_store.h"

namespace tambrel::importing {

struct IntegrationDataCounts {
    int64_t members = 0;
    int64_t groups = 0;
    int64_t tags = 0;
    int64_t customFronts = 0;
    int64_t frontEvents = 0;

    [[nodiscard]] bool empty() const {
        return members == 0 && groups == 0 && tags == 0 && customFronts == 0 && frontEvents == 0;
    }
    bool operator==(const IntegrationDataCounts&) const = default;
};

// Over the live nodes of `store`: a field atom counts when its "provenance" is one of
// `provenanceNames`, for its "targetType" (a missing one is "member") and a non-empty
// "targetNodeId", each target once; other target types are not counted. Every live switch atom
// (PluralKit, Simply Plural, own and Ampersand kinds) of those names counts as one front event.
// A source without provenance names counts nothing.
[[nodiscard]] IntegrationDataCounts countIntegrationData(
    const graph::InMemoryGraphStore& store,
    const std::set<std::string, std::less<>>& provenanceNames);

}  // namespace tambrel::importing
