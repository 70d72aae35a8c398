// Snapshots and the export archive of the large system (10,000 members, 200,000 front events):
// one automatic snapshot end to end, with the longest stretch it held the event loop; its gzip
// against zlib's compress2 of the same bytes; the .tbr.zip archive against the portable write
// plus gzip; and importing the archive's app JSON against filling the same store directly. The
// paired runs count the same bytes, so each goal is a ratio of one run.

#include <zlib.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>

#include "export/app_archive.h"
#include "export/app_json_import.h"
#include "export/gzip_codec.h"
#include "export/portable_export.h"
#include "export/snapshot_scheduler.h"
#include "large_system.h"
#include "loop_stretch.h"
#include "ratio_report.h"
#include "systems/system_registry.h"
#include "testing/run_task.h"

namespace {

using tambrel::Json;
using tambrel::bench::longestStretchMs;
using tambrel::testing::runTask;
using namespace std::chrono_literals;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QCoreApplication& app() { return *QCoreApplication::instance(); }

struct Data {
    tambrel::testing::FakeClock wall{tambrel::bench::kStart};
    std::shared_ptr<tambrel::bench::InMemoryGraphStore> store =
        std::make_shared<tambrel::bench::InMemoryGraphStore>();
    std::string document;  // the portable document's text
    Json envelope;
};

Data& data() {
    static Data* d = [] {
        app();
        auto* made = new Data;
        tambrel::bench::fill(*made->store, made->wall);
        const auto reader = runTask(
            tambrel::exporting::buildPortableExport(*made->store, nullptr, made->wall), 5min);
        made->document = runTask(reader.encode(), 5min);
        tambrel::exporting::AppArchiveExporter exporter(*made->store, nullptr, made->wall);
        made->envelope = runTask(exporter.buildAppJsonEnvelope(Json::object()), 5min);
        return made;
    }();
    return *d;
}

void countDocument(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data().document.size()));
}

void BM_Snapshot(benchmark::State& state) {
    Data& d = data();
    auto registry = std::make_shared<tambrel::systems::SystemRegistry>(
        tambrel::systems::SystemSessionPrefs(nullptr), d.wall);
    tambrel::graph::WillowAddress address;
    address.namespaceId.fill(0x11);
    tambrel::systems::SystemRegistryEntry entry;
    entry.address = address;
    registry->load(address, d.store, entry);
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto store = std::make_shared<tambrel::exporting::SnapshotStore>(dir.path());
        auto scheduler =
            std::make_shared<tambrel::exporting::SnapshotScheduler>(registry, store, d.wall);
        state.ResumeTiming();
        longest = std::max(longest, longestStretchMs(app(), scheduler->snapshotSystem(
                                                                address, d.wall.nowMs(), true)));
    }
    state.counters["ui_hold_ms"] = longest;
    countDocument(state);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The portable document built on the calling thread, as the export screen builds it: the hold a
// snapshot avoids by building on a worker.
void BM_PortableBuildHold(benchmark::State& state) {
    Data& d = data();
    double longest = 0;
    for (auto _ : state) {
        longest = std::max(longest, longestStretchMs(app(), tambrel::exporting::buildPortableExport(
                                                                *d.store, nullptr, d.wall)));
    }
    state.counters["ui_hold_ms"] = longest;
    countDocument(state);
}
BENCHMARK(BM_PortableBuildHold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Gzip(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state)
        benchmark::DoNotOptimize(tambrel::exporting::gzipBytes(d.document, 6).size());
    countDocument(state);
}
BENCHMARK(BM_Gzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Compress2Anchor(benchmark::State& state) {
    Data& d = data();
    std::string out(compressBound(static_cast<uLong>(d.document.size())), '\0');
    for (auto _ : state) {
        uLongf size = static_cast<uLongf>(out.size());
        compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(d.document.data()),
                  static_cast<uLong>(d.document.size()), 6);
        benchmark::DoNotOptimize(size);
    }
    countDocument(state);
}
BENCHMARK(BM_Compress2Anchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Archive(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        tambrel::exporting::AppArchiveExporter exporter(*d.store, nullptr, d.wall);
        benchmark::DoNotOptimize(
            runTask(exporter.buildExportArchive(Json::object(), false, [](const auto&) {}), 5min)
                .size());
    }
    countDocument(state);
}
BENCHMARK(BM_Archive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PortableWritePlusGzipAnchor(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        const auto reader =
            runTask(tambrel::exporting::buildPortableExport(*d.store, nullptr, d.wall), 5min);
        const std::string text = runTask(reader.encode(), 5min);
        benchmark::DoNotOptimize(tambrel::exporting::gzipBytes(text, 6).size());
    }
    countDocument(state);
}
BENCHMARK(BM_PortableWritePlusGzipAnchor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_ImportAppJson(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        // The import takes apart the document it is handed (the caller's parse); the copy is not
        // the import's work.
        state.PauseTiming();
        Json envelope = d.envelope;
        state.ResumeTiming();
        tambrel::bench::InMemoryGraphStore target;
        runTask(tambrel::exporting::importAppJson(std::move(envelope), target), 5min);
        benchmark::DoNotOptimize(target.nodeCount());
    }
    countDocument(state);
}
BENCHMARK(BM_ImportAppJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BuildStoreDirectlyAnchor(benchmark::State& state) {
    for (auto _ : state) {
        tambrel::testing::FakeClock wall{tambrel::bench::kStart};
        tambrel::bench::InMemoryGraphStore target;
        tambrel::bench::fill(target, wall);
        benchmark::DoNotOptimize(target.nodeCount());
    }
    countDocument(state);
}
BENCHMARK(BM_BuildStoreDirectlyAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    app();
    return tambrel::bench::run_with_goals(
        argc, argv,
        {
            {"gzip vs compress2 of the same bytes (>= 1/1.2)", "BM_Gzip/iterations:3/real_time",
             "BM_Compress2Anchor/iterations:3/real_time", 1.0, 1.0 / 1.2},
            {"archive vs portable write + gzip (>= 1/2)", "BM_Archive/iterations:3/real_time",
             "BM_PortableWritePlusGzipAnchor/iterations:3/real_time", 1.0, 0.5},
            {"import vs building the store (>= 1/2)", "BM_ImportAppJson/iterations:3/real_time",
             "BM_BuildStoreDirectlyAnchor/iterations:3/real_time", 1.0, 0.5},
        });
}
