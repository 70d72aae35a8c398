/*
 * Turns front events into a node list in start order and answers time questions from it.
 * buildFrontGraph reduces each event's members to a sorted set without duplicates, folds a repeat
 * of the last set, and hands other sets to classifyFrontChange with the previous node and the
 * frontier. The set helpers walk sorted input in step, so they depend on that reduction. The
 * queries depend on the start order: they sweep forward or stop early, and both bucket functions
 * share the cuts made by slices.
 */
#include "fronts/front_graph.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tambrel::fronts {

namespace {

int64_t wholeMs(Instant from, Instant to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

bool includes(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
    return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

// |a ∪ b| for sorted sets, without building the union.
size_t unionSize(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t shared = 0;
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    // Ids found in both lists were counted twice in the sum: {A, B} and {B, C} give 2 + 2 - 1 = 3.
    return a.size() + b.size() - shared;
}

bool disjoint(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            return false;
        }
    }
    return true;
}

// The node list's slices as (start, end) pairs; empty when the span cannot be cut.
std::vector<std::pair<Instant, Instant>> slices(int count, Instant start, Instant end) {
    std::vector<std::pair<Instant, Instant>> out;
    if (count <= 0 || end <= start) return out;
    // The division drops the remainder, which the last slice takes up: 10 ms in 4 slices gives
    // width 2 and the cuts 0-2, 2-4, 4-6 and 6-10.
    const int64_t width = wholeMs(start, end) / count;
    if (width <= 0) return out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Instant from = start + std::chrono::milliseconds(width * i);
        const Instant to =
            i == count - 1 ? end : start + std::chrono::milliseconds(width * (i + 1));
        out.emplace_back(from, to);
    }
    return out;
}

}  // namespace

// Merge is tried before the previous node is looked at: with {A} and then {B} on the frontier, a
// new {A, B} also contains the previous {B} and would otherwise come out as a split. The first
// matching pair in frontier order wins.
FrontChange classifyFrontChange(const std::vector<std::string>& set, const FrontGraphNode* previous,
                                const std::vector<const FrontGraphNode*>& frontier) {
    for (size_t i = 0; i < frontier.size(); ++i) {
        for (size_t j = i + 1; j < frontier.size(); ++j) {
            const auto& a = frontier[i]->members;
            const auto& b = frontier[j]->members;
            // Two sets that lie inside `set` and whose union has its size must make it up exactly.
            // {A} and {B} fail against {A, B, C}, as 2 is not 3.
            if (unionSize(a, b) == set.size() && includes(set, a) && includes(set, b)) {
                return {FrontGraphKind::Merge, {frontier[i]->id, frontier[j]->id}};
            }
        }
    }
    if (previous == nullptr || disjoint(previous->members, set)) {
        return {FrontGraphKind::Replace, {}};
    }
    if (set.size() > previous->members.size() && includes(set, previous->members)) {
        return {FrontGraphKind::Split, {previous->id}};
    }
    // Some members stayed while others left, as in {A, B} to {A} or {A, B} to {B, C}.
    return {FrontGraphKind::Replace, {previous->id}};
}

FrontGraph buildFrontGraph(const std::vector<FrontEvent>& events) {
    std::vector<const FrontEvent*> order;
    order.reserve(events.size());
    for (const FrontEvent& e : events) order.push_back(&e);
    std::stable_sort(order.begin(), order.end(),
                     [](const FrontEvent* a, const FrontEvent* b) { return a->start < b->start; });
    FrontGraph graph;
    graph.nodes.reserve(events.size());
    // The frontier as it was when each of its nodes was made: an extension later gives the node
    // an end, but the node stays on the frontier as the open node it was.
    struct FrontierEntry {
        uint32_t node;
        bool ended;
    };
    std::vector<FrontierEntry> frontier;
    std::vector<const FrontGraphNode*> frontierNodes;
    std::vector<std::string> set;
    for (const FrontEvent* next : order) {
        const FrontEvent& event = *next;
        if (event.memberIds.empty()) continue;
        // One buffer serves all events and is copied into the node. Sorting and removing
        // duplicates turns {B, A, B} into {A, B}, which the equality test and the set helpers
        // below rely on.
        set.assign(event.memberIds.begin(), event.memberIds.end());
        if (set.size() > 1) {
            std::sort(set.begin(), set.end());
            set.erase(std::unique(set.begin(), set.end()), set.end());
        }
        // The comparison is with the newest node alone, so {A}, {B}, {A} stays three nodes. A fold
        // overwrites the kind but keeps id, start and predecessors, and the end becomes the latest
        // event's, even when that is earlier or none.
        if (!graph.nodes.empty() && graph.nodes.back().members == set) {
            FrontGraphNode& last = graph.nodes.back();
            last.end = event.end;
            last.kind = FrontGraphKind::Extend;
            last.eventIds.push_back(event.id);
            continue;
        }
        frontierNodes.clear();
        // These pointers are gathered anew for each change and used before the push_back below.
        // The frontier itself keeps indices, which stay valid however the node list grows.
        for (const FrontierEntry& f : frontier) frontierNodes.push_back(&graph.nodes[f.node]);
        FrontChange change = classifyFrontChange(
            set, graph.nodes.empty() ? nullptr : &graph.nodes.back(), frontierNodes);
        FrontGraphNode node;
        node.id = event.id;
        node.members = set;
        node.start = event.start;
        node.end = event.end;
        node.kind = change.kind;
        node.predecessors = std::move(change.predecessors);
        node.eventIds.push_back(event.id);
        graph.nodes.push_back(std::move(node));
        const FrontGraphNode& made = graph.nodes.back();
        // This runs after the classification, so a node made with an end is still offered to the
        // change right after it and is dropped here. Predecessors leave because the new node takes
        // their place; other open nodes stay and can merge later.
        std::erase_if(frontier, [&](const FrontierEntry& f) {
            if (f.ended) return true;
            const std::string& id = graph.nodes[f.node].id;
            return std::find(made.predecessors.begin(), made.predecessors.end(), id) !=
                   made.predecessors.end();
        });
        frontier.push_back({static_cast<uint32_t>(graph.nodes.size() - 1), made.end.has_value()});
    }
    return graph;
}

// `end` comes before `start` here, the reverse of frontChangeBuckets. Both are Instants, so
// swapped arguments still compile and give no buckets.
std::vector<CompassBucket> bucketFrontGraph(const FrontGraph& graph, int count, Instant end,
                                            Instant start, Instant now) {
    const auto cuts = slices(count, start, end);
    std::vector<CompassBucket> out;
    if (cuts.empty()) return out;
    out.reserve(cuts.size());
    size_t cursor = 0;
    std::vector<uint32_t> active;
    const auto& nodes = graph.nodes;
    for (const auto& [from, to] : cuts) {
        while (cursor < nodes.size() && nodes[cursor].start < to) {
            active.push_back(static_cast<uint32_t>(cursor));
            ++cursor;
        }
        // A dropped node never has to come back, since later slices start later. The same test
        // clears nodes that ended before the whole span.
        std::erase_if(active, [&](uint32_t i) { return nodes[i].end.value_or(now) <= from; });
        out.push_back({active});
    }
    return out;
}

int compassBucketCount(double zoom) {
    // A zoom of 1.05 gives 25.2 and so 25 buckets; 0.1 gives 2.4, which is raised to 6.
    const double n = std::clamp(zoom * 24.0, 6.0, 240.0);
    return static_cast<int>(std::lround(n));
}

std::vector<std::string> membersFrontingAt(const FrontGraph& graph, Instant t) {
    std::vector<std::string> out;
    for (const FrontGraphNode& node : graph.nodes) {
        if (node.start > t) break;  // nodes are in start order
        if (node.end && *node.end <= t) continue;
        out.insert(out.end(), node.members.begin(), node.members.end());
    }
    // Overlapping nodes can share a member, and unique removes neighbours alone, so the joined
    // lists are sorted first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::vector<FrontGraphKind>> frontChangeBuckets(const FrontGraph& graph, int count,
                                                            Instant start, Instant end) {
    const auto cuts = slices(count, start, end);
    std::vector<std::vector<FrontGraphKind>> out(cuts.size());
    if (cuts.empty()) return out;
    const auto& nodes = graph.nodes;
    // The first node at or after the start, then one walk down the slices.
    auto it = std::lower_bound(nodes.begin(), nodes.end(), start,
                               [](const FrontGraphNode& n, Instant t) { return n.start < t; });
    // The index just moves forward, as starts never decrease. With ten-minute slices from minute
    // 0, a start at minute 10 moves it from 0 to 1, because a slice's end is exclusive.
    size_t slice = 0;
    for (; it != nodes.end() && it->start < end; ++it) {
        while (slice + 1 < cuts.size() && it->start >= cuts[slice].second) ++slice;
        out[slice].push_back(it->kind);
    }
    return out;
}

}  // namespace tambrel::fronts
