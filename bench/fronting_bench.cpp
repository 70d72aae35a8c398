// Rebuilding front events from many switch atoms, and the cost of one switch on such a system.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "graph/fronting/front_derivation.h"
#include "graph/fronting/front_service.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;
using namespace tambrel::fronting;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "fronting_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

std::vector<SwitchAtom> makeAtoms(int n) {
    std::vector<SwitchAtom> atoms;
    atoms.reserve(n);
    for (int i = 0; i < n; ++i) {
        SwitchAtom a;
        a.kind = graph::AtomKind::TambrelSwitch;
        a.sourceId = "s" + std::to_string(i);
        a.id = "tb_atom_" + a.sourceId;
        a.sourceRev = int64_t(i) * 600000;
        a.payload = Json::object();
        a.payload["memberIds"] = Json::array({"m" + std::to_string(i % 13)});
        a.payload["startTime"] = a.sourceRev;
        if (i + 1 < n) a.payload["endTime"] = a.sourceRev + 600000;
        a.payload["isLive"] = i + 1 == n;
        atoms.push_back(std::move(a));
    }
    return atoms;
}

StoreRef makeStore(int n) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    for (const auto& a : makeAtoms(n)) store->upsertNode(a.toNode());
    return store;
}

void BM_DeriveFrontEventsPure(benchmark::State& state) {
    const auto atoms = makeAtoms(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(deriveFrontEvents(atoms));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeriveFrontEventsPure)->Arg(200000)->Unit(benchmark::kMillisecond);

// Runs the task to its end and returns the longest time (ms) the calling thread went without an
// event-loop turn, measured with a zero-delay call that re-posts itself.
template <typename T>
double longestStretchMs(QCoro::Task<T> task) {
    QElapsedTimer stretch;
    stretch.start();
    double longest = 0;
    bool running = true;
    std::function<void()> tick;
    tick = [&] {
        longest = std::max(longest, stretch.nsecsElapsed() / 1e6);
        stretch.restart();
        if (running) QMetaObject::invokeMethod(&app(), tick, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(&app(), tick, Qt::QueuedConnection);
    tambrel::testing::runTask(std::move(task), std::chrono::minutes(5));
    running = false;
    tambrel::testing::drainEvents();
    return longest;
}

// Rebuild into the store after nothing changed (every upsert finds an equal record).
void BM_RederiveUnchanged(benchmark::State& state) {
    app();
    auto store = makeStore(int(state.range(0)));
    tambrel::testing::runTask(rederiveFrontState(store, {}), std::chrono::minutes(5));
    double longest = 0;
    for (auto _ : state) longest = std::max(longest, longestStretchMs(rederiveFrontState(store, {})));
    state.counters["longest_ui_stretch_ms"] = longest;
}
BENCHMARK(BM_RederiveUnchanged)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The staleness check when nothing changed: fingerprint only (boot hydration, sync passes).
void BM_CheckUnchanged(benchmark::State& state) {
    app();
    auto store = makeStore(int(state.range(0)));
    tambrel::testing::runTask(rederiveFrontState(store, {}), std::chrono::minutes(5));
    double longest = 0;
    for (auto _ : state) {
        longest = std::max(longest, longestStretchMs(checkFrontEventsStale(store, {})));
    }
    state.counters["longest_ui_stretch_ms"] = longest;
}
BENCHMARK(BM_CheckUnchanged)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

class PlainTarget : public FrontTarget {
public:
    StoreRef store;
    StoreRef activeStore() override { return store; }
    std::optional<graph::WillowAddress> address() override { return std::nullopt; }
    QCoro::Task<void> saveStore(StoreRef) override { co_return; }
    QCoro::Task<void> runUndoable(std::function<QCoro::Task<void>()> step, std::string) override {
        auto task = step();
        co_await std::move(task);
    }
};

// One setFront on a system of 200,000 switch atoms, whole (switch, rebuild, save). The counter
// "longest_ui_stretch_ms" is the longest time the UI thread was held without an event-loop turn;
// the goal is one frame (16 ms). The undo recording and the graph-file save of the app are not in
// this measurement (the target here runs the step directly and saves nothing).
void BM_SetFrontOnLargeSystem(benchmark::State& state) {
    app();
    PlainTarget target;
    target.store = makeStore(int(state.range(0)));
    tambrel::testing::runTask(rederiveFrontState(target.store, {}), std::chrono::minutes(5));
    tambrel::testing::FakeClock clock(int64_t(state.range(0)) * 600000 + 1000);
    NoOpFrontPushes pushes;
    FrontService service(target, pushes, clock);
    int i = 0;
    double longest = 0;
    for (auto _ : state) {
        clock.advance(60000);
        longest = std::max(longest,
                           longestStretchMs(service.setFront({"m" + std::to_string(i++ % 13)})));
    }
    state.counters["longest_ui_stretch_ms"] = longest;
}
BENCHMARK(BM_SetFrontOnLargeSystem)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
