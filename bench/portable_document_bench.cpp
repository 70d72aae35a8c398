// The portable document of the large system (10,000 members, 200,000 front events): building and
// encoding it against nlohmann's dump of the same tree, reading it back against nlohmann's parse
// of the same text, and the memory the reading takes. Each rate counts the document's text, so
// the goals are ratios of one run. The memory figure comes from a child process that does
// nothing but read the document: its peak resident size above what it held before, over the
// text's size.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "export/portable_export.h"
#include "graph/store_records.h"
#include "large_system.h"
#include "ratio_report.h"
#include "testing/run_task.h"

namespace {

using tambrel::Json;
using tambrel::exporting::PortableDocumentReader;
using tambrel::testing::runTask;

struct Data {
    tambrel::testing::FakeClock wall{tambrel::bench::kStart};
    tambrel::bench::InMemoryGraphStore store;
    Json document;
    std::string text;
};

Data& data() {
    static Data* d = [] {
        auto* made = new Data;
        tambrel::bench::fill(made->store, made->wall);
        const auto reader =
            runTask(tambrel::exporting::buildPortableExport(made->store, nullptr, made->wall),
                    std::chrono::minutes(5));
        made->document = reader.document();
        made->text = runTask(reader.encode(), std::chrono::minutes(5));
        return made;
    }();
    return *d;
}

int64_t peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void setRate(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data().text.size()));
}

void BM_BuildAndEncode(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        const auto reader = runTask(tambrel::exporting::buildPortableExport(d.store, nullptr, d.wall),
                                    std::chrono::minutes(5));
        benchmark::DoNotOptimize(runTask(reader.encode(), std::chrono::minutes(5)).size());
    }
    setRate(state);
}
BENCHMARK(BM_BuildAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The automatic snapshot's document text, written from a snapshot of the store's records.
void BM_SnapshotText(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tambrel::exporting::portableDocumentTextNow(d.store.records(), d.wall.nowMicros())
                .text.size());
    }
    setRate(state);
}
BENCHMARK(BM_SnapshotText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same text as the snapshot once made it: every record copied into a store of its own, the
// document built as a tree over it, then written.
void BM_SnapshotTextThroughACopy(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        const tambrel::graph::StoreRecords records = d.store.records();
        tambrel::bench::InMemoryGraphStore copy;
        records.forEachNode([&](const tambrel::graph::GraphNode& n) { copy.putNodeOp(n); });
        records.forEachEdge([&](const tambrel::graph::GraphEdge& e) { copy.putEdgeOp(e); });
        benchmark::DoNotOptimize(
            runTask(tambrel::exporting::buildPortableExport(copy, nullptr, d.wall),
                    std::chrono::minutes(5))
                .jsonText()
                .size());
    }
    setRate(state);
}
BENCHMARK(BM_SnapshotTextThroughACopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DumpAnchor(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) benchmark::DoNotOptimize(d.document.dump(2).size());
    setRate(state);
}
BENCHMARK(BM_DumpAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Read(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        const auto reader = PortableDocumentReader::fromText(d.text);
        benchmark::DoNotOptimize(reader.envelope().frontPeriods.size());
    }
    setRate(state);
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ParseAnchor(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(d.text).size());
    setRate(state);
}
BENCHMARK(BM_ParseAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The child: reads the file into memory, notes its peak, reads the document, prints both.
int readOnly(const char* path, bool anchor) {
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly)) return 2;
    const QByteArray bytes = file.readAll();
    const std::string text(bytes.constData(), static_cast<size_t>(bytes.size()));
    const int64_t before = peakRssKiB();
    size_t count = 0;
    if (anchor) {
        count = Json::parse(text)["front_periods"].size();
    } else {
        count = PortableDocumentReader::fromText(text).envelope().frontPeriods.size();
    }
    const int64_t after = peakRssKiB();
    std::printf("%lld %lld %zu\n", static_cast<long long>(before), static_cast<long long>(after),
                count);
    return 0;
}

// Peak above the text while reading, in MiB; negative when the child failed.
double childGrowthMiB(const char* self, const QString& path, bool anchor) {
    const std::string command = std::string("'") + self + "' " +
                                (anchor ? "--parse-only '" : "--read-only '") +
                                path.toStdString() + "'";
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return -1;
    long long before = 0, after = 0;
    size_t periods = 0;
    const int got = std::fscanf(child, "%lld %lld %zu", &before, &after, &periods);
    pclose(child);
    if (got != 3) return -1;
    return static_cast<double>(after - before) / 1024.0;
}

void reportReadMemory(const char* self) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("document.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(data().text.data(), static_cast<qint64>(data().text.size()));
    file.close();
    const double textMiB = static_cast<double>(data().text.size()) / (1024.0 * 1024.0);
    const double reading = childGrowthMiB(self, path, false);
    const double parsing = childGrowthMiB(self, path, true);
    if (reading < 0 || parsing < 0) {
        std::printf("read memory: the child did not answer\n");
        return;
    }
    const double ratio = (reading + textMiB) / textMiB;
    std::printf(
        "read memory: text %.1f MiB; peak while reading %.1f MiB above the text: %.2f× the text, "
        "goal 3.00×: %s\n  (nlohmann's parse alone of the same text: %.1f MiB above it, %.2f×)\n",
        textMiB, reading, ratio, ratio <= 3.0 ? "met" : "MISSED", parsing,
        (parsing + textMiB) / textMiB);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--read-only") == 0) return readOnly(argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "--parse-only") == 0) return readOnly(argv[2], true);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    tambrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_goals({
        {"build and encode vs dump of the same tree", "BM_BuildAndEncode/iterations:3/real_time",
         "BM_DumpAnchor/iterations:3/real_time", 1.0, 0.5},
        {"snapshot text vs dump of the same tree", "BM_SnapshotText/iterations:3/real_time",
         "BM_DumpAnchor/iterations:3/real_time", 1.0, 0.5},
        {"read vs parse of the same text", "BM_Read/iterations:3/real_time",
         "BM_ParseAnchor/iterations:3/real_time", 1.0, 0.5},
    });
    reportReadMemory(argv[0]);
    benchmark::Shutdown();
    return 0;
}
