/*
 * Turns lineage edges into LineageLink values and back, and works out from them which members a
 * list of ids stands for. There are two read paths: buildLineageEdgeIndex takes a snapshot of the
 * whole store, while the resolver reads just the edges leaving the ids it visits. Both sort
 * through toIdsByStart, so they must keep giving the same order for the same links. The resolver
 * holds nothing but a store pointer, so each call sees the store as it is at that moment.
 */
#include "graph/member_lineage.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"

namespace tambrel::graph {

// The parts are joined unescaped and ids may hold underscores themselves, so the ends can't be
// split back out of the id; fromEdge takes them from the edge's fields.
std::string lineageEdgeId(LineageRelation relation, std::string_view from, std::string_view to) {
    std::string id = "edge_";
    id += nameOf(relation);
    id += '_';
    id += from;
    id += '_';
    id += to;
    return id;
}

std::optional<LineageLink> LineageLink::fromEdge(const GraphEdge& edge) {
    const auto relation = lineageRelationOf(edge.type);
    if (!relation) return std::nullopt;
    const Json& p = edge.properties.json();
    LineageLink link;
    link.relation = *relation;
    link.from = edge.from;
    link.to = edge.to;
    if (auto ms = intAt(p, "startedAt")) link.startedAt = instantFromEpochMs(*ms);
    if (auto ms = intAt(p, "endedAt")) link.endedAt = instantFromEpochMs(*ms);
    const Json* active = findKey(p, "active");
    // The null and type tests must come before get<bool>, which is valid only on a boolean.
    link.active = !(active != nullptr && active->is_boolean() && !active->get<bool>());
    // An empty note reads as none, so toEdge leaves the key out when the link is written back.
    if (auto note = textAt(p, "note"); note && !note->empty()) link.note = std::string(*note);
    return link;
}

GraphEdge LineageLink::toEdge() const {
    // Starts from an empty object, so a property LineageLink has no field for is lost when an edge
    // is read and written back through a link.
    Json props = Json::object();
    if (startedAt) props["startedAt"] = epochMsOf(*startedAt);
    props["active"] = active;
    if (endedAt) props["endedAt"] = epochMsOf(*endedAt);
    if (note) props["note"] = *note;
    return GraphEdge(lineageEdgeId(relation, from, to), from, to, edgeTypeOf(relation),
                     std::move(props));
}

std::vector<LineageLink> LineageEdgeIndex::activeLinks(LineageRelation relation) const {
    std::vector<LineageLink> out;
    for (const auto& link : m_links) {
        if (link.relation == relation && link.active) out.push_back(link);
    }
    return out;
}

namespace {

auto startOf(const LineageLink& link) {
    // A missing start counts as the epoch: it sorts before positive starts but after negative
    // ones.
    return link.startedAt ? link.startedAt->time_since_epoch().count() : 0;
}

// The to ids of the links, by startedAt ascending; equal starts keep the order given.
std::vector<std::string> toIdsByStart(std::vector<const LineageLink*> found) {
    std::stable_sort(found.begin(), found.end(), [](const LineageLink* a, const LineageLink* b) {
        return startOf(*a) < startOf(*b);
    });
    std::vector<std::string> out;
    out.reserve(found.size());
    for (const auto* link : found) out.push_back(link->to);
    return out;
}

// LineageEdgeIndex::related read from the edges leaving one id alone, without an index of the
// whole store. A lineage edge's id names its ends, so its from never changes and the order the
// edges joined the id's outgoing set is their store order.
std::vector<std::string> relatedInStore(const InMemoryGraphStore& store, std::string_view id,
                                        LineageRelation relation) {
    std::vector<LineageLink> links;
    for (const auto& edge : store.liveEdgesFrom(id, edgeTypeOf(relation))) {
        auto link = LineageLink::fromEdge(edge);
        // An ended link is still a live edge, so its active flag has to be tested as well.
        if (link && link->relation == relation && link->active) links.push_back(std::move(*link));
    }
    // Pointers are taken only once links is complete, since growing the vector would move its
    // elements.
    std::vector<const LineageLink*> found;
    found.reserve(links.size());
    for (const auto& link : links) found.push_back(&link);
    return toIdsByStart(std::move(found));
}

}  // namespace

std::vector<std::string> LineageEdgeIndex::related(std::string_view memberId,
                                                   LineageRelation relation) const {
    std::vector<const LineageLink*> found;
    for (const auto& link : m_links) {
        if (link.relation == relation && link.active && link.from == memberId)
            found.push_back(&link);
    }
    return toIdsByStart(std::move(found));
}

LineageEdgeIndex buildLineageEdgeIndex(const InMemoryGraphStore& store) {
    // Only the lineage kinds are walked: a long front history adds an edge per event, none of
    // them lineage.
    static const std::array<EdgeType, 4> kLineageKinds = {
        edgeTypeOf(LineageRelation::Contains), edgeTypeOf(LineageRelation::FusedFrom),
        edgeTypeOf(LineageRelation::FormOf), edgeTypeOf(LineageRelation::SplitFrom)};
    // A new lineage relation must also be listed in kLineageKinds, or its edges never reach the
    // index.
    std::vector<LineageLink> links;
    store.forEachLiveEdgeOfTypes(kLineageKinds, [&links](const GraphEdge& edge) {
        if (auto link = LineageLink::fromEdge(edge)) links.push_back(std::move(*link));
    });
    return LineageEdgeIndex(std::move(links));
}

std::vector<std::string> MemberLineageResolver::resolve(const std::vector<std::string>& ids,
                                                        const Keep& keep) const {
    std::vector<std::string> result;
    std::unordered_set<std::string> visited;
    auto append = [&](const std::string& id) {
        if (std::find(result.begin(), result.end(), id) == result.end()) result.push_back(id);
    };
    // Depth first; a std::function because the lambda has to call itself.
    std::function<void(const std::string&)> visit = [&](const std::string& id) {
        // Marked before its sources are read, so a cycle ends: a fusion made from itself yields
        // nothing.
        if (!visited.insert(id).second) return;
        const auto node = m_store->nodeById(id);
        if (!node) return;
        const Json& props = node->properties.json();
        const MemberKind kind = memberKindOf(props);
        // Custom fronts are ruled out before keep is asked, so one with a "pkId" still gives
        // nothing. A kept node ends the descent, and its sources are not added.
        if (kind != MemberKind::CustomFront && keep(props)) {
            append(id);
            return;
        }
        switch (kind) {
            case MemberKind::Alter:
                append(id);
                break;
            case MemberKind::CustomFront:
                break;
            case MemberKind::Fusion:
                for (const auto& source :
                     relatedInStore(*m_store, id, LineageRelation::FusedFrom)) {
                    visit(source);
                }
                break;
            case MemberKind::Form:
                for (const auto& source : relatedInStore(*m_store, id, LineageRelation::FormOf)) {
                    visit(source);
                }
                break;
        }
    };
    // The visited set spans the whole input: for {A, F} with F fused from A and B, F adds just B.
    for (const auto& id : ids) visit(id);
    return result;
}

std::optional<CustomFront> MemberLineageResolver::customFrontFor(std::string_view id) const {
    const auto node = m_store->nodeById(id);
    if (!node || node->type != NodeType::Member) return std::nullopt;
    if (memberKindOf(node->properties.json()) != MemberKind::CustomFront) return std::nullopt;
    return customFrontFromNode(*node, relatedInStore(*m_store, id, LineageRelation::Contains));
}

std::vector<std::string> resolveMemberLineage(const MemberLineageResolver& resolver,
                                              const std::vector<std::string>& ids) {
    return resolver.resolve(ids, [](const Json& props) {
        // A fusion or form whose "pkId" is missing, empty or not a text is replaced by its
        // sources.
        const auto pk = textAt(props, "pkId");
        return pk && !pk->empty();
    });
}

}  // namespace tambrel::graph
