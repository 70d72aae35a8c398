// Folding a large system into another on the device: a system of 10,000 members and 200,000
// front events merged into one of half that size (its own records), through the switcher's merge
// (union, then joining members that share a PluralKit UUID), against the plain union of the same
// two stores in the same run. Goal: the merge takes at most twice the union. The whole merge runs
// on the UI thread; "ui_hold_ms" reports the longest time it held it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "graph/graph_merge.h"
#include "large_system.h"
#include "members/system_merge.h"
#include "ratio_report.h"

namespace tambrel::bench {
namespace {

// Half the large system under ids of its own, a tenth of its members sharing a PluralKit UUID
// with a member of the source, so the join has work to do.
void fillHalf(InMemoryGraphStore& store, tambrel::testing::FakeClock& wall) {
    store.upsertNode(
        GraphNode("system_1", NodeType::System, tambrel::Json::parse(R"({"username":"Half"})")));
    for (int i = 0; i < kMembers / 2; ++i) {
        GraphNode member = memberNode(i, "Target " + std::to_string(i));
        tambrel::Json p = member.properties.json();
        if (i % 10 == 0) p["pkUuid"] = "pk-" + std::to_string(i);
        store.upsertNode(GraphNode("tgt_" + memberId(i), NodeType::Member, std::move(p)));
        if (i % 10 == 0) wall.advance(1);
    }
    for (int i = 0; i < kEvents / 2; ++i) {
        GraphNode event = eventNode(i);
        store.upsertNode(
            GraphNode("tgt_" + event.id, NodeType::FrontEvent, event.properties.json()));
        if (i % 10 == 0) wall.advance(1);
    }
}

struct Stores {
    tambrel::testing::FakeClock wall;
    graph::HlcClock clock{"bench", wall};
    std::shared_ptr<InMemoryGraphStore> source = std::make_shared<InMemoryGraphStore>(clock);
    std::shared_ptr<InMemoryGraphStore> target = std::make_shared<InMemoryGraphStore>(clock);
    Stores() {
        wall.setNowMs(kStart);
        fill(*source, wall);
        // Give a tenth of the source's members the UUIDs the target's members carry.
        for (int i = 0; i < kMembers / 2; i += 10) {
            GraphNode m = *source->nodeById(memberId(i));
            tambrel::Json p = m.properties.json();
            p["pkUuid"] = "pk-" + std::to_string(i);
            source->upsertNode(m.withData(std::move(p)));
        }
        fillHalf(*target, wall);
    }
    [[nodiscard]] int64_t records() const {
        return static_cast<int64_t>(source->nodeCount() + source->edgeCount() +
                                    target->nodeCount() + target->edgeCount());
    }
};

Stores& stores() {
    static Stores s;
    return s;
}

void BM_MergeGraphStores(benchmark::State& state) {
    Stores& s = stores();
    for (auto _ : state) {
        InMemoryGraphStore merged = graph::mergeGraphStores(*s.target, *s.source);
        benchmark::DoNotOptimize(merged.nodeCount());
    }
    state.SetBytesProcessed(state.iterations() * s.records());
}
BENCHMARK(BM_MergeGraphStores)->Unit(benchmark::kMillisecond);

void BM_MergeSystemIntoOpenOne(benchmark::State& state) {
    Stores& s = stores();
    double longest = 0;
    int64_t added = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        members::MergeResult result = members::mergeSystemStores(*s.source, *s.target);
        const std::chrono::duration<double, std::milli> held =
            std::chrono::steady_clock::now() - begin;
        longest = std::max(longest, held.count());
        added = result.added;
        benchmark::DoNotOptimize(result.merged->nodeCount());
    }
    state.SetBytesProcessed(state.iterations() * s.records());
    state.counters["ui_hold_ms"] = longest;
    state.counters["added"] = static_cast<double>(added);
}
BENCHMARK(BM_MergeSystemIntoOpenOne)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambrel::bench

int main(int argc, char** argv) {
    using tambrel::bench::RatioGoal;
    return tambrel::bench::run_with_goals(
        argc, argv,
        {RatioGoal{"merge into the open one vs. union (>= 1/2)", "BM_MergeSystemIntoOpenOne",
                   "BM_MergeGraphStores", 1.0, 0.5}});
}
