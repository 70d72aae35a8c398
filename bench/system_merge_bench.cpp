// Folding a large system into another on the device: a system of 10,000 members and 200,000
// front events merged into one of half that size (its own records), through the switcher's merge
// (union, then joining members that share a PluralKit UUID), against the plain union of the same
// two stores in the same run. Goals: the merge takes at most twice the union, and the UI thread
// is never held more than 16 ms at a time. The merge runs on a worker while this thread turns its
// event loop, as the application's UI thread does; "ui_hold_ms" reports the longest stretch in
// which the loop did not turn (the work the merge does on this thread: snapshots, counting, the
// hand-over of the result).

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "graph/graph_merge.h"
#include "large_system.h"
#include "members/system_merge.h"
#include "ratio_report.h"
#include "ui_hold.h"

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

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QCoreApplication& app() { return *QCoreApplication::instance(); }

QCoro::Task<void> finish(QCoro::Task<members::MergeResult> task,
                         std::optional<members::MergeResult>* out, Held* held) {
    out->emplace(co_await std::move(task));
    held->mark();
    held->done = true;
}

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
BENCHMARK(BM_MergeGraphStores)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeSystemIntoOpenOne(benchmark::State& state) {
    Stores& s = stores();
    (void)app();
    double longest = 0;
    double longestWall = 0;
    int64_t added = 0;
    for (auto _ : state) {
        Held held;
        QTimer tick;
        // A tick each millisecond, the loop sleeping in between like an idle UI thread (a
        // loop spun at full speed would take a core from the merge's workers).
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&held] { held.mark(); });
        tick.start();
        std::optional<members::MergeResult> result;
        held.start();
        QCoro::Task<void> running =
            finish(members::mergeSystemsIntoActive(s.source, s.target), &result, &held);
        while (!held.done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        longest = std::max(longest, held.longestMs);
        longestWall = std::max(longestWall, held.longestWallMs);
        added = result->added;
        benchmark::DoNotOptimize(result->merged->nodeCount());
    }
    state.SetBytesProcessed(state.iterations() * s.records());
    state.counters["ui_hold_ms"] = longest;
    state.counters["ui_gap_wall_ms"] = longestWall;
    state.counters["added"] = static_cast<double>(added);
}
// Real time: the work is on other threads while this one waits.
BENCHMARK(BM_MergeSystemIntoOpenOne)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tambrel::bench

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    using tambrel::bench::RatioGoal;
    return tambrel::bench::run_with_goals(
        argc, argv,
        {RatioGoal{"merge into the open one vs. union (>= 1/2)",
                   "BM_MergeSystemIntoOpenOne/real_time", "BM_MergeGraphStores/real_time", 1.0,
                   0.5}});
}
