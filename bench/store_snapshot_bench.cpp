// Costs of taking record snapshots of a large store, as an undo step does around one switch:
// the store holds 10,000 members and 200,000 front events with their edges (about 420,000
// records). A snapshot shares the store's record chunks; the write after it clones one chunk.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "graph/in_memory_graph_store.h"
#include "graph/store_records.h"
#include "testing/fake_clock.h"

#include "large_system.h"

namespace {

using namespace tambrel::graph;
using namespace tambrel::bench;

struct Fixture {
    tambrel::testing::FakeClock wall{kStart};
    HlcClock clock{"aaaaaaaaaaaa", wall};
    InMemoryGraphStore store{clock};
    int writes = 0;

    Fixture() { fill(store, wall); }

    // One small write, as a switch makes: renames a member somewhere in the middle.
    void write() {
        ++writes;
        wall.advance(1);
        store.upsertNode(memberNode(writes % kMembers, "Renamed " + std::to_string(writes)));
    }
};

Fixture& fixture() {
    static auto* f = new Fixture();
    return *f;
}

void BM_Records(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        StoreRecords records = f.store.records();
        benchmark::DoNotOptimize(records);
    }
    state.counters["records"] = static_cast<double>(f.store.nodeCount() + f.store.edgeCount());
}
BENCHMARK(BM_Records)->Unit(benchmark::kMicrosecond);

// The undo step of one switch: a snapshot before, the write, a snapshot after, and the estimate
// of the after snapshot (the before one was estimated when it was taken as the prior step's
// after snapshot).
void BM_SnapshotWriteSnapshot(benchmark::State& state) {
    auto& f = fixture();
    StoreRecords previous = f.store.records();
    benchmark::DoNotOptimize(previous.estimatedNodeBytes());
    for (auto _ : state) {
        StoreRecords before = f.store.records();
        f.write();
        StoreRecords after = f.store.records();
        benchmark::DoNotOptimize(after.estimatedNodeBytes());
        previous = std::move(before);
    }
}
BENCHMARK(BM_SnapshotWriteSnapshot)->Unit(benchmark::kMicrosecond);

// A write to a chunk that a snapshot shares: the chunk is cloned.
void BM_WriteAfterRecords(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        StoreRecords held = f.store.records();
        state.ResumeTiming();
        f.write();
        state.PauseTiming();
        held = StoreRecords();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteAfterRecords)->Unit(benchmark::kMicrosecond);

// The estimate of a snapshot whose chunks have never been estimated: every node is counted.
void BM_EstimateUncached(benchmark::State& state) {
    auto& f = fixture();
    const std::vector<GraphNode> nodes = f.store.records().nodes();
    StoreRecords records;
    for (auto _ : state) {
        state.PauseTiming();
        records = StoreRecords::fromLists(nodes, {});  // the old copy goes untimed
        state.ResumeTiming();
        benchmark::DoNotOptimize(records.estimatedNodeBytes());
    }
}
BENCHMARK(BM_EstimateUncached)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a snapshot cost when it copied every record: for comparison with BM_Records.
void BM_CopyEveryRecord(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        std::vector<GraphNode> nodes;
        std::vector<GraphEdge> edges;
        nodes.reserve(f.store.nodeCount());
        edges.reserve(f.store.edgeCount());
        f.store.forEachNode([&](const GraphNode& n) { nodes.push_back(n); });
        f.store.forEachEdge([&](const GraphEdge& e) { edges.push_back(e); });
        benchmark::DoNotOptimize(nodes.data());
        benchmark::DoNotOptimize(edges.data());
    }
}
BENCHMARK(BM_CopyEveryRecord)->Unit(benchmark::kMillisecond)->Iterations(5);

// A copy of the whole store (records shared, indices copied).
void BM_CopyStore(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        InMemoryGraphStore copy = f.store;
        benchmark::DoNotOptimize(copy.nodeCount());
    }
}
BENCHMARK(BM_CopyStore)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
