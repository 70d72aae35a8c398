// Restoring a snapshot of the large system (10,000 members, 200,000 front events) whose records
// were read into a store of their own, as the snapshots page imports one, and differ from the
// live ones in a hundred members: the whole restore on the UI thread in one call (restoreStoreTo
// and the entry made there) against the restore the page runs now (restoreStoreInSteps, the
// entry from makeSnapshotEntry), each by the longest stretch it held the event loop. Every
// iteration restores the other of two such snapshots, so each writes the hundred members.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <memory>
#include <string>

#include "graph/store_records.h"
#include "history/history_applier.h"
#include "history/history_entry.h"
#include "history/undo_recording.h"
#include "large_system.h"
#include "loop_stretch.h"
#include "testing/run_task.h"

namespace {

using tambrel::bench::InMemoryGraphStore;

QCoreApplication& app() { return *QCoreApplication::instance(); }

struct Data {
    tambrel::testing::FakeClock wall{tambrel::bench::kStart};
    std::shared_ptr<InMemoryGraphStore> live = std::make_shared<InMemoryGraphStore>();
    // Two snapshots read into stores of their own: the first with a hundred members renamed.
    tambrel::graph::StoreRecords renamed;
    tambrel::graph::StoreRecords original;
    tambrel::graph::WillowAddress address;
};

tambrel::graph::StoreRecords snapshotOf(tambrel::testing::FakeClock& wall, bool rename) {
    InMemoryGraphStore store;
    tambrel::bench::fill(store, wall);
    if (rename) {
        for (int i = 0; i < 100; ++i) {
            store.upsertNode(tambrel::bench::memberNode(i * 97, "Renamed " + std::to_string(i)));
        }
    }
    return store.records();
}

Data& data() {
    static Data* d = [] {
        app();
        auto* made = new Data;
        tambrel::bench::fill(*made->live, made->wall);
        made->renamed = snapshotOf(made->wall, true);
        made->original = snapshotOf(made->wall, false);
        made->address.namespaceId.fill(0x11);
        return made;
    }();
    return *d;
}

const tambrel::graph::StoreRecords& nextTarget(Data& d, int64_t iteration) {
    return iteration % 2 == 0 ? d.renamed : d.original;
}

void BM_RestoreOnUiThread(benchmark::State& state) {
    Data& d = data();
    double longest = 0;
    int64_t iteration = 0;
    for (auto _ : state) {
        QElapsedTimer held;
        held.start();
        const tambrel::history::StoreLists before = tambrel::history::snapshotStoreLists(*d.live);
        tambrel::history::restoreStoreTo(*d.live, nextTarget(d, iteration++));
        const tambrel::history::StoreLists after = tambrel::history::snapshotStoreLists(*d.live);
        auto entry = std::make_shared<tambrel::history::SnapshotHistoryEntry>(d.address, before,
                                                                              after, "restore", 0);
        benchmark::DoNotOptimize(entry);
        longest = std::max(longest, static_cast<double>(held.nsecsElapsed()) / 1e6);
    }
    state.counters["ui_hold_ms"] = longest;
}
BENCHMARK(BM_RestoreOnUiThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

QCoro::Task<void> restoreInSteps(std::shared_ptr<InMemoryGraphStore> store,
                                 tambrel::graph::StoreRecords target,
                                 tambrel::graph::WillowAddress address) {
    const tambrel::history::StoreLists before = tambrel::history::snapshotStoreLists(*store);
    auto writing = tambrel::history::restoreStoreInSteps(store, std::move(target));
    co_await std::move(writing);
    auto making = tambrel::history::makeSnapshotEntry(
        address, before, tambrel::history::snapshotStoreLists(*store), "restore", 0);
    tambrel::history::HistoryEntryPtr entry = co_await std::move(making);
    benchmark::DoNotOptimize(entry);
}

void BM_RestoreInSteps(benchmark::State& state) {
    Data& d = data();
    double longest = 0;
    int64_t iteration = 0;
    for (auto _ : state) {
        longest = std::max(
            longest, tambrel::bench::longestStretchMs(
                         app(), restoreInSteps(d.live, nextTarget(d, iteration++), d.address)));
    }
    state.counters["ui_hold_ms"] = longest;
}
BENCHMARK(BM_RestoreInSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    app();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
