// Save and load of one large system's graph file: 10,000 members and 200,000 front events, each
// event with its frontedBy edge and each member with its hasMember edge (420,001 entries).
//
//   Save/FirstInRun    the first save after start: every entry signed
//   Save/Unchanged     a save of the same store: nothing changed since its last write, so
//                      nothing is encoded or written (the index is read and left alone)
//   EncodeUnchanged    the encoding of the same store alone: every record found unchanged at
//                      its position, the last file's bytes given again (shared, not copied)
//   Save/OneChange     one member changed between saves: one entry built and signed, the
//                      runs around it copied from the last file into a kept buffer, then the
//                      file written into the in-memory file system (which copies it)
//   Save/OneChangeToFile the same through the real file system into a folder in memory
//                      (tmpfs, /dev/shm): the atomic write's temporary, fsync and rename
//                      without a disk
//   SaveSnapshot       the part of a save on the calling (UI) thread: the store's snapshot
//   LoadFull           the graph file in a folder in memory (tmpfs) to a loaded store, as
//                      GraphPersistence::load reads it
//   LoadReadFile       the file from tmpfs into memory: read as the file system reads it (0),
//                      mapped as the load takes it (1)
//   LoadPhases         the worker step of LoadFull, with the split of its time as counters
//   LoadOneByOne       the same load one entry after another on one thread
//   LoadInsert         the records into a new store alone, on one thread
//   LoadInsertPrepared the same as the load puts them in: chunks of writes prepared beforehand
//   LoadContainer      the Drop reader alone (structure of the file, no hashing)
//   LoadWalk           the structure walk alone, from the start on one thread (in place,
//                      nothing built; a load splits it into parts walked side by side)
//   LoadDigests        the batch payload digests alone, over all cores
//   FirstReads         reading every record's properties once after a load, on one thread
//                      (a load leaves the maps as text; the first read decodes each)
//   SaveAfterLoad      the first save of a loaded store: every map read and every entry signed
// Files are kept in memory (the in-memory file system, or tmpfs), so no disk time is counted.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>
#include <stdlib.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_system.h"
#include "drop/drop_builder.h"
#include "drop/drop_reader.h"
#include "drop/drop_walk.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "large_system.h"
#include "persistence/file_bytes.h"
#include "persistence/graph_persistence.h"
#include "persistence/persistence_test_support.h"
#include "ratio_report.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;
using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

using bench::kEvents;
using bench::kMembers;
using bench::kStart;
using bench::memberNode;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QCoreApplication& app() { return *QCoreApplication::instance(); }

// What every benchmark shares: the clock of entry timestamps, the keystore and the system.
struct Keys {
    tambrel::testing::FakeClock wall{kStart};
    std::shared_ptr<persistence::testing::TestKeystore> keystore =
        std::make_shared<persistence::testing::TestKeystore>();
    willow::WillowAddress address = keystore->addSystem(0x10);
};

Keys& keys() {
    static Keys instance;
    return instance;
}

// The filled store, and the file system the save benchmarks write to.
struct World {
    tambrel::testing::FakeClock& wall = keys().wall;
    graph::HlcClock hlc{"aaaaaaaaaaaa", wall};
    tambrel::testing::MemoryFileSystem fs;
    std::shared_ptr<persistence::testing::TestKeystore> keystore = keys().keystore;
    willow::WillowAddress address = keys().address;
    persistence::StorePtr store = std::make_shared<graph::InMemoryGraphStore>(hlc);

    World() {
        (void)app();
        bench::fill(*store, wall);
    }

    std::unique_ptr<persistence::GraphPersistence> service() {
        persistence::GraphPersistenceOptions options;
        options.supportDirectory = "/support";
        options.fileSystem = &fs;
        options.clock = &wall;
        options.keystore = [ks = keystore] { return ks; };
        return std::make_unique<persistence::GraphPersistence>(std::move(options));
    }

    base::Bytes fileBytes(persistence::GraphPersistence& p) {
        return fs.read_file(p.dropFileFor(address).toStdString()).value();
    }
};

std::unique_ptr<World>& worldSlot() {
    // The keys are made first, so that they outlive the world.
    (void)keys();
    static std::unique_ptr<World> slot;
    return slot;
}

// Made on first use, and again after releaseWorld().
World& world() {
    std::unique_ptr<World>& slot = worldSlot();
    if (!slot) slot = std::make_unique<World>();
    return *slot;
}

// Lets the filled store and its file system go, and gives their pages back: the load benchmarks
// need only the saved file, and the store held beside a load (or the pages malloc kept of it)
// took the run over its memory limit. A save benchmark that runs after them fills a new one.
void releaseWorld() {
    if (!worldSlot()) return;
    worldSlot().reset();
    malloc_trim(0);
}

void save(persistence::GraphPersistence& p, const persistence::StorePtr& store) {
    tambrel::testing::runTask(p.saveGraph(store, world().address), std::chrono::minutes(5));
}

void BM_SaveFirstInRun(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        auto p = w.service();
        // A fresh store object: its payload cache is empty as after a load.
        auto copy = std::make_shared<graph::InMemoryGraphStore>(*w.store);
        state.ResumeTiming();
        save(*p, copy);
    }
    state.counters["entries"] = 1 + 2 * (kMembers + kEvents);
}
BENCHMARK(BM_SaveFirstInRun)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SaveUnchanged(benchmark::State& state) {
    World& w = world();
    auto p = w.service();
    save(*p, w.store);
    for (auto _ : state) save(*p, w.store);
}
BENCHMARK(BM_SaveUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EncodeUnchanged(benchmark::State& state) {
    World& w = world();
    auto p = w.service();
    save(*p, w.store);
    for (auto _ : state) {
        auto bytes =
            tambrel::testing::runTask(p->encodeDrop(w.store, w.address), std::chrono::minutes(5));
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_EncodeUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveOneChange(benchmark::State& state) {
    World& w = world();
    auto p = w.service();
    save(*p, w.store);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.store->upsertNode(memberNode(n % kMembers, "Renamed " + std::to_string(n)));
        ++n;
        state.ResumeTiming();
        save(*p, w.store);
    }
}
BENCHMARK(BM_SaveOneChange)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveOneChangeToFile(benchmark::State& state) {
    World& w = world();
    char folder[] = "/dev/shm/tambrel-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    persistence::GraphPersistenceOptions options;
    options.supportDirectory = QString::fromUtf8(folder);
    options.clock = &w.wall;
    options.keystore = [ks = w.keystore] { return ks; };
    auto p = std::make_unique<persistence::GraphPersistence>(std::move(options));
    save(*p, w.store);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.store->upsertNode(memberNode(n % kMembers, "On file " + std::to_string(n)));
        ++n;
        state.ResumeTiming();
        save(*p, w.store);
    }
    p.reset();
    (void)QDir(QString::fromUtf8(folder)).removeRecursively();
}
BENCHMARK(BM_SaveOneChangeToFile)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveSnapshot(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        auto snapshot = persistence::snapshotGraph(*w.store);
        benchmark::DoNotOptimize(snapshot);
        state.PauseTiming();
        { auto freed = std::move(snapshot); }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveSnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

const base::Bytes& savedFile() {
    static const base::Bytes bytes = [] {
        World& w = world();
        auto p = w.service();
        save(*p, w.store);
        return w.fileBytes(*p);
    }();
    return bytes;
}

// The saved file, for a benchmark that reads nothing else (the world let go).
const base::Bytes& loadFile() {
    const base::Bytes& bytes = savedFile();
    releaseWorld();
    return bytes;
}

// Runs a task to its end on a nested event loop that sleeps in the dispatcher: runTask polls,
// and its polling thread would be measured too (and take a core from the load).
template <typename T>
T onLoop(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr failure;
    auto run = [](QCoro::Task<T> t, std::optional<T>* out, std::exception_ptr* error,
                  QEventLoop* done) -> QCoro::Task<void> {
        try {
            *out = co_await std::move(t);
        } catch (...) {
            *error = std::current_exception();
        }
        done->quit();
    };
    auto running = run(std::move(task), &value, &failure, &loop);
    if (!running.isReady()) loop.exec();
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Load benchmarks report wall time ("Time") and the CPU time of the whole process ("CPU"),
// since the load spreads over the cores. A loaded store's maps go on decoding in the
// background after the load has given it; each iteration lets the store go and waits for that
// decoding to stop before the next load starts, so that no load is measured beside the last
// one's decoding.
void BM_LoadFull(benchmark::State& state) {
    const base::Bytes& bytes = loadFile();
    Keys& w = keys();
    char folder[] = "/dev/shm/tambrel-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    persistence::GraphPersistenceOptions options;
    options.supportDirectory = QString::fromUtf8(folder);
    options.clock = &w.wall;
    options.keystore = [ks = w.keystore] { return ks; };
    auto p = std::make_unique<persistence::GraphPersistence>(std::move(options));
    const std::string file = p->dropFileFor(w.address).toStdString();
    base::FileSystem& fs = base::default_file_system();
    bool written =
        fs.create_directories(QFileInfo(QString::fromStdString(file)).path().toStdString()).ok();
    if (written) {
        auto out = fs.open_writable(file, base::OpenMode::Truncate);
        written = out.ok() && (*out)->append(bytes).ok() && (*out)->close().ok();
    }
    if (!written) {
        state.SkipWithError("graph file not written");
    } else {
        for (auto _ : state) {
            auto store = onLoop(p->readDropWithRetry(w.address));
            benchmark::DoNotOptimize(store);
            state.PauseTiming();
            // Let go first: the decoding stops at its next look at the store, and no decoded
            // maps pile up beside the next load.
            store.reset();
            QThreadPool::globalInstance()->waitForDone();
            state.ResumeTiming();
        }
    }
    p.reset();
    (void)QDir(QString::fromUtf8(folder)).removeRecursively();
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_LoadFull)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Reading the graph file from a folder in memory (tmpfs) into the bytes a load walks: as the
// file system reads a file (argument 0) and as the load takes it, mapped (1).
void BM_LoadReadFile(benchmark::State& state) {
    const base::Bytes& bytes = loadFile();
    char folder[] = "/dev/shm/tambrel-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    const std::string file = std::string(folder) + "/graph.willowdrop";
    base::FileSystem& fs = base::default_file_system();
    auto out = fs.open_writable(file, base::OpenMode::Truncate);
    if (!out.ok() || !(*out)->append(bytes).ok() || !(*out)->close().ok()) {
        state.SkipWithError("graph file not written");
    } else {
        for (auto _ : state) {
            if (state.range(0) == 0) {
                auto read = std::make_unique<base::Bytes>(fs.read_file(file).value());
                benchmark::DoNotOptimize(read);
                state.PauseTiming();
                read.reset();
                state.ResumeTiming();
            } else {
                auto mapped = persistence::readFileBytes(fs, file);
                benchmark::DoNotOptimize(mapped);
                state.PauseTiming();
                mapped.reset();
                state.ResumeTiming();
            }
        }
    }
    (void)QDir(QString::fromUtf8(folder)).removeRecursively();
}
BENCHMARK(BM_LoadReadFile)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The worker step of a load alone, with the split of its time: container_ms (the walk over the
// file's structure, in parts side by side), walk_cpu_ms (the chunks walking their entries
// again), digest_cpu_ms, parse_cpu_ms (the UTF-8 check and the records' JSON) and build_cpu_ms
// (records and their writes), each summed over the threads, insert_ms (records into the store
// in bulk), wait_ms (the calling thread waiting for the last chunks), verdict_ms, total_ms (the
// whole step as the function measures it, before its locals are freed); apart from the timed
// step, adopt_ms (the UI thread's part, adoptLoadedGraph) and free_ms (freeing the loaded
// store).
void BM_LoadPhases(benchmark::State& state) {
    const base::Bytes& bytes = loadFile();
    persistence::GraphLoadTimings sum;
    double adoptMs = 0;
    double freeMs = 0;
    for (auto _ : state) {
        persistence::GraphLoadTimings t;
        auto loaded = std::make_unique<persistence::LoadedGraph>(
            persistence::loadGraphDrop(bytes, keys().address, persistence::kLoadChunk, &t));
        benchmark::DoNotOptimize(loaded);
        state.PauseTiming();
        const auto adoptStart = std::chrono::steady_clock::now();
        auto store = persistence::adoptLoadedGraph(std::move(*loaded), keys().address);
        adoptMs += msSince(adoptStart);
        loaded.reset();
        const auto freeStart = std::chrono::steady_clock::now();
        store.reset();
        freeMs += msSince(freeStart);
        QThreadPool::globalInstance()->waitForDone();
        sum.containerMs += t.containerMs;
        sum.walkMs += t.walkMs;
        sum.digestMs += t.digestMs;
        sum.parseMs += t.parseMs;
        sum.buildMs += t.buildMs;
        sum.insertMs += t.insertMs;
        sum.waitMs += t.waitMs;
        sum.verdictMs += t.verdictMs;
        sum.totalMs += t.totalMs;
        sum.threads = t.threads;
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["container_ms"] = sum.containerMs / n;
    state.counters["walk_cpu_ms"] = sum.walkMs / n;
    state.counters["digest_cpu_ms"] = sum.digestMs / n;
    state.counters["parse_cpu_ms"] = sum.parseMs / n;
    state.counters["build_cpu_ms"] = sum.buildMs / n;
    state.counters["insert_ms"] = sum.insertMs / n;
    state.counters["wait_ms"] = sum.waitMs / n;
    state.counters["verdict_ms"] = sum.verdictMs / n;
    state.counters["total_ms"] = sum.totalMs / n;
    state.counters["threads"] = static_cast<double>(sum.threads);
    state.counters["adopt_ms"] = adoptMs / n;
    state.counters["free_ms"] = freeMs / n;
}
BENCHMARK(BM_LoadPhases)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The same load one entry after another: decodeGraphDrop, then the apply on the calling thread.
void BM_LoadOneByOne(benchmark::State& state) {
    const base::Bytes& bytes = loadFile();
    for (auto _ : state) {
        auto decoded = std::make_unique<persistence::DecodedGraph>(
            persistence::decodeGraphDrop(bytes, keys().address));
        auto store = tambrel::testing::runTask(
            persistence::storeFromDecodedGraph(std::move(*decoded), keys().address),
            std::chrono::minutes(5));
        benchmark::DoNotOptimize(store);
        state.PauseTiming();
        decoded.reset();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadOneByOne)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Putting the decoded records of the file into a new store, one after another on one thread
// (the part of LoadOneByOne that no core can share).
void BM_LoadInsert(benchmark::State& state) {
    const base::Bytes& bytes = loadFile();
    for (auto _ : state) {
        state.PauseTiming();
        persistence::DecodedGraph decoded = persistence::decodeGraphDrop(bytes, keys().address);
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        store->reserve(decoded.nodes, decoded.edges);
        state.ResumeTiming();
        for (persistence::DecodedItem& item : decoded.items) {
            if (auto* node = std::get_if<graph::NodeOp>(&item)) {
                node->stamp.reset();
                store->applyNodeOp(std::move(*node));
            } else if (auto* edge = std::get_if<graph::EdgeOp>(&item)) {
                edge->stamp.reset();
                store->applyEdgeOp(std::move(*edge));
            }
        }
        benchmark::DoNotOptimize(store);
        state.PauseTiming();
        store.reset();
        decoded = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadInsert)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The same records put in as the load puts them, in chunks of prepared writes whose ids were
// hashed beforehand (InMemoryGraphStore::applyPrepared), on one thread.
void BM_LoadInsertPrepared(benchmark::State& state) {
    const base::Bytes& bytes = loadFile();
    for (auto _ : state) {
        state.PauseTiming();
        persistence::DecodedGraph decoded = persistence::decodeGraphDrop(bytes, keys().address);
        std::vector<std::vector<graph::PreparedOp>> chunks(1);
        for (persistence::DecodedItem& item : decoded.items) {
            if (chunks.back().size() == persistence::kLoadChunk) chunks.emplace_back();
            if (auto* node = std::get_if<graph::NodeOp>(&item)) {
                node->stamp.reset();
                chunks.back().push_back(graph::PreparedOp::of(std::move(*node)));
            } else if (auto* edge = std::get_if<graph::EdgeOp>(&item)) {
                edge->stamp.reset();
                chunks.back().push_back(graph::PreparedOp::of(std::move(*edge)));
            }
        }
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        store->reserve(decoded.nodes, decoded.edges);
        state.ResumeTiming();
        for (auto& chunk : chunks) store->applyPrepared(chunk);
        benchmark::DoNotOptimize(store);
        state.PauseTiming();
        store.reset();
        chunks.clear();
        decoded = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadInsertPrepared)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The same chunks put in all at once, over the given number of threads (0: every
// core), as InMemoryGraphStore::applyPreparedInBulk does.
void BM_LoadInsertBulk(benchmark::State& state) {
    const base::Bytes& bytes = loadFile();
    const size_t threads = state.range(0) == 0
                               ? std::max<size_t>(1, std::thread::hardware_concurrency())
                               : static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        persistence::DecodedGraph decoded = persistence::decodeGraphDrop(bytes, keys().address);
        std::vector<std::vector<graph::PreparedOp>> chunks(1);
        for (persistence::DecodedItem& item : decoded.items) {
            if (chunks.back().size() == persistence::kLoadChunk) chunks.emplace_back();
            if (auto* node = std::get_if<graph::NodeOp>(&item)) {
                node->stamp.reset();
                chunks.back().push_back(graph::PreparedOp::of(std::move(*node)));
            } else if (auto* edge = std::get_if<graph::EdgeOp>(&item)) {
                edge->stamp.reset();
                chunks.back().push_back(graph::PreparedOp::of(std::move(*edge)));
            }
        }
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        state.ResumeTiming();
        store->applyPreparedInBulk(chunks, threads);
        benchmark::DoNotOptimize(store);
        state.PauseTiming();
        store.reset();
        chunks.clear();
        decoded = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadInsertBulk)
    ->Arg(0)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_LoadContainer(benchmark::State& state) {
    const base::Bytes& bytes = loadFile();
    for (auto _ : state) {
        auto entries =
            std::make_unique<std::vector<drop::DropEntry>>(drop::DropReader::read(bytes));
        benchmark::DoNotOptimize(entries);
        state.PauseTiming();
        entries.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadContainer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The walk over the structure that a load splits into parts, on one thread: every entry walked
// in place, its checks made, nothing built.
void BM_LoadWalk(benchmark::State& state) {
    const base::Bytes& bytes = loadFile();
    for (auto _ : state) {
        drop::DropWalker walker(bytes, false);
        size_t kept = 0;
        while (!walker.atEnd()) kept += walker.next().hasPayload;
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_LoadWalk)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

std::vector<base::ByteView> filePayloads();

void BM_LoadDigests(benchmark::State& state) {
    const std::vector<base::ByteView> payloads = filePayloads();
    for (auto _ : state) {
        auto digests = drop::batchPayloadDigests(payloads);
        benchmark::DoNotOptimize(digests);
    }
}
BENCHMARK(BM_LoadDigests)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The anchor of the load: what any load must do at least. The payload digests over all cores as
// the load takes them, then every payload's JSON parsed by simdjson, the payloads split over the
// same cores (each thread with its own parser); the parses are checked, not kept. The payloads
// are read out of the file once, for every benchmark that takes them.
std::vector<base::ByteView> filePayloads() {
    static const std::vector<drop::DropEntry> entries = drop::DropReader::read(loadFile());
    std::vector<base::ByteView> payloads;
    for (const auto& e : entries) payloads.push_back(base::as_bytes(*e.payload));
    return payloads;
}

size_t simdjsonParseAll(const std::vector<base::ByteView>& payloads, size_t threads) {
    std::atomic<size_t> parsed{0};
    const auto part = [&](size_t t) {
        simdjson::dom::parser parser;
        size_t ok = 0;
        for (size_t i = t; i < payloads.size(); i += threads) {
            simdjson::dom::element root;
            const auto* text = reinterpret_cast<const char*>(payloads[i].data());
            if (parser.parse(text, payloads[i].size()).get(root) == simdjson::SUCCESS) ++ok;
        }
        parsed += ok;
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(part, t);
    part(0);
    for (auto& thread : pool) thread.join();
    return parsed;
}

void BM_LoadAnchor(benchmark::State& state) {
    const std::vector<base::ByteView> payloads = filePayloads();
    const size_t threads = std::max<size_t>(1, std::thread::hardware_concurrency());
    for (auto _ : state) {
        auto digests = drop::batchPayloadDigests(payloads);
        benchmark::DoNotOptimize(digests);
        if (simdjsonParseAll(payloads, threads) != payloads.size()) {
            state.SkipWithError("a payload is not JSON");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(loadFile().size()));
}
BENCHMARK(BM_LoadAnchor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The simdjson parse of every payload alone, on one thread and over all cores.
void BM_LoadSimdjsonBodies(benchmark::State& state) {
    const std::vector<base::ByteView> payloads = filePayloads();
    const size_t threads =
        state.range(0) == 0 ? std::max<size_t>(1, std::thread::hardware_concurrency()) : 1;
    for (auto _ : state) benchmark::DoNotOptimize(simdjsonParseAll(payloads, threads));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(loadFile().size()));
}
BENCHMARK(BM_LoadSimdjsonBodies)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("one_thread")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

std::shared_ptr<graph::InMemoryGraphStore> loadedStore() {
    persistence::LoadedGraph loaded = persistence::loadGraphDrop(savedFile(), keys().address);
    return persistence::adoptLoadedGraph(std::move(loaded), keys().address);
}

void BM_FirstReads(benchmark::State& state) {
    (void)loadFile();
    for (auto _ : state) {
        state.PauseTiming();
        auto store = loadedStore();
        state.ResumeTiming();
        size_t keys = 0;
        store->forEachNode([&](const GraphNode& node) { keys += node.properties.size(); });
        store->forEachEdge([&](const GraphEdge& edge) { keys += edge.properties.size(); });
        benchmark::DoNotOptimize(keys);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstReads)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_SaveAfterLoad(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        auto p = w.service();
        auto store = loadedStore();
        state.ResumeTiming();
        save(*p, store);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveAfterLoad)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

std::vector<tambrel::bench::RatioGoal> goals() {
    // The load may take at most twice the anchor: its rate at least half the anchor's.
    return {{"load / (digests + simdjson parse)", "BM_LoadFull/iterations:3/process_time/real_time",
             "BM_LoadAnchor/iterations:3/process_time/real_time", 1.0, 0.5}};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    return tambrel::bench::run_with_goals(argc, argv, goals());
}
