#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/front_event.h"
#include "graph/graph_node.h"
#include "graph/instant.h"
#include "graph/member.h"

namespace tambrel::graph {

class InMemoryGraphStore;

// One lineage edge read as a value: from, relation, to. A fusion fusedFrom each member it was
// made from; a form formOf its member; a member splitFrom the one it split from; a member
// contains each member it holds.
struct LineageLink {
    LineageRelation relation = LineageRelation::Contains;
    std::string from;
    std::string to;
    std::optional<Instant> startedAt;
    bool active = true;
    std::optional<Instant> endedAt;
    std::optional<std::string> note;  // never empty

    // None when the edge is of no lineage kind. "startedAt"/"endedAt" count only as integers;
    // "active" is false only for the boolean false; "note" only as a non-empty text.
    [[nodiscard]] static std::optional<LineageLink> fromEdge(const GraphEdge& edge);
    // Id lineageEdgeId(...); properties "startedAt" (when set), "active", "endedAt" (when set),
    // "note" (when set).
    [[nodiscard]] GraphEdge toEdge() const;

    bool operator==(const LineageLink&) const = default;
};

// "edge_" + relation member name + "_" + from + "_" + to. One pair of members has at most one
// edge per relation; ending a link rewrites the same edge.
[[nodiscard]] std::string lineageEdgeId(LineageRelation relation, std::string_view from,
                                        std::string_view to);

// The lineage links of one store in live-edge order: a snapshot that does not follow later
// writes.
class LineageEdgeIndex {
public:
    explicit LineageEdgeIndex(std::vector<LineageLink> links) : m_links(std::move(links)) {}

    [[nodiscard]] const std::vector<LineageLink>& links() const { return m_links; }
    // The active links of a relation, in index order.
    [[nodiscard]] std::vector<LineageLink> activeLinks(LineageRelation relation) const;
    // The to ids of the active links of the relation leaving memberId, by startedAt ascending
    // (none counts as 0; equal starts keep index order).
    [[nodiscard]] std::vector<std::string> related(std::string_view memberId,
                                                   LineageRelation relation) const;

private:
    std::vector<LineageLink> m_links;
};

[[nodiscard]] LineageEdgeIndex buildLineageEdgeIndex(const InMemoryGraphStore& store);

// Turns fusions and forms back into the members they stand for, over one store. Each call reads
// only the edges leaving the ids it visits.
//
// Requires: the store outlives the resolver.
class MemberLineageResolver {
public:
    using Keep = std::function<bool(const Json& properties)>;

    explicit MemberLineageResolver(const InMemoryGraphStore& store) : m_store(&store) {}

    // The ids in first-visit order without repeats: alters as they are; custom fronts never; a
    // fusion or form itself when `keep` accepts its properties, else its sources (fusedFrom /
    // formOf), recursively. Missing, tombstoned and already visited ids are skipped.
    [[nodiscard]] std::vector<std::string> resolve(const std::vector<std::string>& ids,
                                                   const Keep& keep) const;
    // The custom front of an id whose live node is a member of kind customFront, with the ids
    // of the members it contains; none otherwise.
    [[nodiscard]] std::optional<CustomFront> customFrontFor(std::string_view id) const;

private:
    const InMemoryGraphStore* m_store;
};

// resolve with the test that the node's "pkId" is a non-empty text.
[[nodiscard]] std::vector<std::string> resolveMemberLineage(const MemberLineageResolver& resolver,
                                                            const std::vector<std::string>& ids);

}  // namespace tambrel::graph
