// Costs of the system graph at the size of a large system: 10,000 members and 200,000 front
// events (each with its frontedBy edge, each member with its hasMember edge). Building, the
// common queries, stamping a write, and merging two diverged copies of the whole graph.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "graph/front_event.h"
#include "graph/graph_merge.h"
#include "graph/in_memory_graph_store.h"
#include "testing/fake_clock.h"

#include "large_system.h"

namespace {

using namespace tambrel::graph;
using namespace tambrel::bench;

// Two devices: a builds the system, b receives a copy, then each edits a tenth of the members
// and a twentieth of the events on its own clock.
struct Fixture {
    tambrel::testing::FakeClock wall{kStart};
    HlcClock clockA{"aaaaaaaaaaaa", wall};
    HlcClock clockB{"bbbbbbbbbbbb", wall};
    InMemoryGraphStore a{clockA};
    InMemoryGraphStore b{clockB};

    Fixture() {
        fill(a, wall);
        a.forEachNode([&](const GraphNode& n) { b.putNodeOp(n); });
        a.forEachEdge([&](const GraphEdge& e) { b.putEdgeOp(e); });
        for (int i = 0; i < kMembers; i += 10) {
            a.upsertNode(memberNode(i, "Renamed on a " + std::to_string(i)));
            b.upsertNode(memberNode(i + 5, "Renamed on b " + std::to_string(i)));
            if (i % 100 == 0) b.upsertNode(memberNode(i, "Both renamed " + std::to_string(i)));
            wall.advance(1);
        }
        for (int i = 0; i < kEvents; i += 20) {
            (i % 40 == 0 ? a : b).deleteNode(eventNode(i).id);
            wall.advance(1);
        }
    }
};

Fixture& fixture() {
    static auto* f = new Fixture();
    return *f;
}

void BM_BuildStore(benchmark::State& state) {
    for (auto _ : state) {
        tambrel::testing::FakeClock wall{kStart};
        HlcClock clock("aaaaaaaaaaaa", wall);
        InMemoryGraphStore store(clock);
        fill(store, wall);
        benchmark::DoNotOptimize(store.version());
    }
    state.SetItemsProcessed(state.iterations() * (kMembers + kEvents) * 2);
}
BENCHMARK(BM_BuildStore)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NodesOfTypeMember(benchmark::State& state) {
    const auto& store = fixture().a;
    for (auto _ : state) benchmark::DoNotOptimize(store.nodesOfType(NodeType::Member));
}
BENCHMARK(BM_NodesOfTypeMember)->Unit(benchmark::kMicrosecond);

void BM_NodesOfTypeFrontEvent(benchmark::State& state) {
    const auto& store = fixture().a;
    for (auto _ : state) benchmark::DoNotOptimize(store.nodesOfType(NodeType::FrontEvent));
}
BENCHMARK(BM_NodesOfTypeFrontEvent)->Unit(benchmark::kMillisecond);

void BM_LiveEdges(benchmark::State& state) {
    const auto& store = fixture().a;
    for (auto _ : state) benchmark::DoNotOptimize(store.liveEdges());
}
BENCHMARK(BM_LiveEdges)->Unit(benchmark::kMillisecond);

void BM_NodeById(benchmark::State& state) {
    const auto& store = fixture().a;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.nodeById(memberId(i)));
        i = (i + 7919) % kMembers;
    }
}
BENCHMARK(BM_NodeById);

// A member's front history: the 20 frontedBy edges that enter it.
void BM_EdgesIntoMember(benchmark::State& state) {
    const auto& store = fixture().a;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.liveEdgesTo(memberId(i), EdgeType::FrontedBy));
        i = (i + 7919) % kMembers;
    }
}
BENCHMARK(BM_EdgesIntoMember);

// The system's hasMember edges: all 10,000 leave one node.
void BM_EdgesFromSystem(benchmark::State& state) {
    const auto& store = fixture().a;
    for (auto _ : state)
        benchmark::DoNotOptimize(listEdgesFrom(store, "system_1", EdgeType::HasMember));
}
BENCHMARK(BM_EdgesFromSystem)->Unit(benchmark::kMicrosecond);

// One stamped write of a changed member into the full store.
void BM_UpsertChangedMember(benchmark::State& state) {
    auto& f = fixture();
    int i = 0;
    for (auto _ : state) {
        f.a.upsertNode(memberNode(i % kMembers, "Edit " + std::to_string(i)));
        ++i;
    }
}
BENCHMARK(BM_UpsertChangedMember);

// An unchanged save: the equality check that skips stamping.
void BM_UpsertUnchangedMember(benchmark::State& state) {
    auto& f = fixture();
    const GraphNode same = *f.a.nodeById(memberId(1));
    for (auto _ : state) f.a.upsertNode(same);
}
BENCHMARK(BM_UpsertUnchangedMember);

void BM_StampNode(benchmark::State& state) {
    auto& f = fixture();
    const GraphNode prior = *f.a.findNode(memberId(3));
    const GraphNode next = memberNode(3, "Stamped");
    for (auto _ : state) benchmark::DoNotOptimize(stampNode(next, &prior, f.clockA.now()));
}
BENCHMARK(BM_StampNode);

void BM_MergeNodes(benchmark::State& state) {
    auto& f = fixture();
    const GraphNode* x = f.a.findNode(memberId(0));
    const GraphNode* y = f.b.findNode(memberId(0));
    for (auto _ : state) benchmark::DoNotOptimize(mergeNodes(x, y));
}
BENCHMARK(BM_MergeNodes);

void BM_MergeFrontEvent(benchmark::State& state) {
    auto& f = fixture();
    const std::string id = eventNode(7).id;
    const GraphNode* x = f.a.findNode(id);
    const GraphNode* y = f.b.findNode(id);
    for (auto _ : state) benchmark::DoNotOptimize(mergeNodes(x, y));
}
BENCHMARK(BM_MergeFrontEvent);

void BM_MergeEdge(benchmark::State& state) {
    auto& f = fixture();
    const std::string id = frontedByEdgeId(eventNode(7).id, memberId(7));
    const GraphEdge* x = f.a.findEdge(id);
    const GraphEdge* y = f.b.findEdge(id);
    for (auto _ : state) benchmark::DoNotOptimize(mergeEdges(x, y));
}
BENCHMARK(BM_MergeEdge);

// The whole merge of the two diverged copies (210,001 nodes, 210,000 edges), one core.
void BM_MergeGraphStores(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto merged = std::make_unique<InMemoryGraphStore>(mergeGraphStores(f.a, f.b));
        benchmark::DoNotOptimize(merged->version());
        // Freeing the result is not part of the merge.
        state.PauseTiming();
        merged.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(f.a.nodeCount() + f.a.edgeCount()));
}
BENCHMARK(BM_MergeGraphStores)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the merge leaves to the first reads: every merged map read once (a map the rules give back
// less its type stamp is built then).
void BM_ReadEveryMapAfterMerge(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto merged = std::make_unique<InMemoryGraphStore>(mergeGraphStores(f.a, f.b));
        state.ResumeTiming();
        size_t keys = 0;
        merged->forEachNode([&](const GraphNode& x) { keys += x.properties.size(); });
        merged->forEachEdge([&](const GraphEdge& x) { keys += x.properties.size(); });
        benchmark::DoNotOptimize(keys);
        state.PauseTiming();
        merged.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadEveryMapAfterMerge)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor under any merge that writes new maps: one deep copy of every property map of a.
void BM_CopyEveryPropertyMap(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto copies = std::make_unique<std::vector<tambrel::Json>>();
        copies->reserve(f.a.nodeCount() + f.a.edgeCount());
        f.a.forEachNode([&](const GraphNode& x) { copies->push_back(x.properties.copy()); });
        f.a.forEachEdge([&](const GraphEdge& x) { copies->push_back(x.properties.copy()); });
        state.PauseTiming();
        copies.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopyEveryPropertyMap)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
