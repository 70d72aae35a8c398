/*
 * Fills a graph store with a system whose ids, names and event times all follow from a loop index,
 * so each run builds the same content. A caller passes a store and a fake clock to `fill`, which
 * writes the system node, then the members, then the events. The id and node helpers can be called
 * again with the same index to find or rewrite a node.
 */
#pragma once

// The large system the graph benchmarks build: 10,000 members, each with its hasMember edge, and
// 200,000 front events, each with its frontedBy edge, written through a store on a fake clock.
#include <cstdint>
#include <string>

#include "graph/front_event.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "testing/fake_clock.h"

namespace tambrel::bench {

using graph::EdgeType;
using graph::frontedByEdgeId;
using graph::FrontEvent;
using graph::frontEventToNode;
using graph::GraphEdge;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::instantFromEpochMs;
using graph::NodeType;

constexpr int kMembers = 10'000;
constexpr int kEvents = 200'000;
constexpr int64_t kStart = 1'600'000'000'000;

// Starting at 100000 keeps every number six digits long, so the ids sort as text in index order.
inline std::string memberId(int i) { return "member_" + std::to_string(100000 + i); }

inline GraphNode memberNode(int i, const std::string& name) {
    tambrel::Json p = tambrel::Json::object();
    p["name"] = name;
    p["pronouns"] = "they/them";
    p["color"] = "#336699";
    p["desc"] = "A member of the benchmark system, number " + std::to_string(i);
    p["archived"] = false;
    return GraphNode(memberId(i), NodeType::Member, std::move(p));
}

inline GraphNode eventNode(int i) {
    FrontEvent e;
    // The index is widened before multiplying: 199,999 * 60,000 is about 12 billion, beyond 32
    // bits. Events start a minute apart and last 30 seconds, so they never overlap.
    e.id = "fe_local_" + std::to_string(kStart + int64_t{i} * 60'000) + "_" + std::to_string(i);
    e.memberIds = {memberId(i % kMembers)};
    e.start = instantFromEpochMs(kStart + int64_t{i} * 60'000);
    e.end = instantFromEpochMs(kStart + int64_t{i} * 60'000 + 30'000);
    e.sourceAtomIds = {"tb_atom_" + e.id};
    return frontEventToNode(e);
}

inline void fill(InMemoryGraphStore& store, tambrel::testing::FakeClock& wall) {
    store.upsertNode(
        GraphNode("system_1", NodeType::System, tambrel::Json::parse(R"({"username":"Bench"})")));
    for (int i = 0; i < kMembers; ++i) {
        store.upsertNode(memberNode(i, "Member " + std::to_string(i)));
        store.upsertEdge(GraphEdge("edge_hm_system_1_" + memberId(i), "system_1", memberId(i),
                                   EdgeType::HasMember));
        // Time moves 1 ms per ten members, so many writes share one wall time.
        if (i % 10 == 0) wall.advance(1);
    }
    for (int i = 0; i < kEvents; ++i) {
        const GraphNode event = eventNode(i);
        const std::string member = memberId(i % kMembers);
        store.upsertNode(event);
        store.upsertEdge(
            GraphEdge(frontedByEdgeId(event.id, member), event.id, member, EdgeType::FrontedBy));
        if (i % 10 == 0) wall.advance(1);
    }
}

}  // namespace tambrel::bench
