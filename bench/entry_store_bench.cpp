// The LAN server's entry store with 100,000 entries: puts (serialise, decide, append and sync
// the log line, then index), lookups, namespace listings, and the replay of the log at open.
// BM_OpenMemory100k shows what an open store holds per entry, and what the open needs at its
// peak, for a log of lines shaped like the app's.
//
// The in-memory file system rows measure the store's own work; BM_PutRealDisk shows what the
// sync of every acknowledged put costs on the disk the benchmark runs on. The steps of one put
// on that disk are timed apart (BM_SerialiseRecord: the log line; BM_SyncLineRealDisk: the
// append and sync alone), and BM_PutRealDiskConcurrent shows what puts running at once (as the
// server's requests do) gain by sharing durable writes: its entries_per_sync counter.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/memory_file_system.h"
#include "william3/william3.h"
#include "willow_store/entry_log_writer.h"
#include "willow_store/file_store.h"

namespace {

using namespace tambrel::willow_store;
using tambrel::base::Bytes;

constexpr int kEntries = 100000;
constexpr const char* kLog = "/bench/store.ndjson";

// Entry i: one of 16 namespaces and 64 subspaces, a two-component path, a 100-byte payload.
StoredEntry entryNumber(int i) {
    StoredEntry e;
    e.namespace_id.fill(static_cast<uint8_t>(i % 16));
    e.subspace_id.fill(static_cast<uint8_t>(i % 64));
    e.subspace_id[31] = static_cast<uint8_t>(i % 251);
    e.path = StorePath({"items", std::to_string(i)});
    e.timestamp = 1700000000000000ull + static_cast<uint64_t>(i);
    Bytes payload(100);
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(i + k);
    e.payload_length = payload.size();
    e.payload_digest = tambrel::william3::william3_digest(payload);
    e.payload = std::make_shared<const Bytes>(std::move(payload));
    e.auth_token.fill(static_cast<uint8_t>(i));
    return e;
}

const std::vector<StoredEntry>& entries() {
    static const std::vector<StoredEntry> all = [] {
        std::vector<StoredEntry> out;
        out.reserve(kEntries);
        for (int i = 0; i < kEntries; ++i) out.push_back(entryNumber(i));
        return out;
    }();
    return all;
}

// A memory file system holding the log of all entries.
tambrel::testing::MemoryFileSystem& filledFileSystem() {
    static const auto fs = [] {
        auto mem = std::make_unique<tambrel::testing::MemoryFileSystem>();
        (void)mem->create_directories("/bench");
        auto store = persist_store_log(*mem, kLog).value();
        for (const auto& e : entries()) (void)store->put_entry(e);
        return mem;
    }();
    return *fs;
}

void BM_Put100k(benchmark::State& state) {
    const auto& all = entries();
    for (auto _ : state) {
        tambrel::testing::MemoryFileSystem mem;
        (void)mem.create_directories("/bench");
        auto store = persist_store_log(mem, kLog).value();
        for (const auto& e : all) {
            if (!store->put_entry(e).ok()) state.SkipWithError("put failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Put100k)->Unit(benchmark::kMillisecond);

void BM_Replay100k(benchmark::State& state) {
    auto& fs = filledFileSystem();
    for (auto _ : state) {
        auto store = persist_store_log(fs, kLog);
        if (!store.ok() || (*store)->index().size() != kEntries) {
            state.SkipWithError("replay lost entries");
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.counters["log_bytes"] = static_cast<double>(fs.file_size(kLog).value());
}
BENCHMARK(BM_Replay100k)->Unit(benchmark::kMillisecond);

void BM_Fetch(benchmark::State& state) {
    auto store = persist_store_log(filledFileSystem(), kLog).value();
    std::mt19937 rng(1);
    for (auto _ : state) {
        const StoredEntry& e = entries()[rng() % kEntries];
        benchmark::DoNotOptimize(store->fetch_entry(e.namespace_id, e.subspace_id, e.path));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fetch);

void BM_ListNamespace(benchmark::State& state) {
    auto store = persist_store_log(filledFileSystem(), kLog).value();
    for (auto _ : state) {
        auto listed = store->list_namespace(entries()[7].namespace_id);
        benchmark::DoNotOptimize(listed);
    }
    state.SetItemsProcessed(state.iterations() * (kEntries / 16));
}
BENCHMARK(BM_ListNamespace)->Unit(benchmark::kMillisecond);

void BM_PutRealDisk(benchmark::State& state) {
    const std::string dir = std::filesystem::temp_directory_path().string() +
                            "/entry_store_bench_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    auto& fs = tambrel::base::default_file_system();
    auto store = persist_store_log(fs, dir + "/store.ndjson").value();
    size_t i = 0;
    for (auto _ : state) {
        if (!store->put_entry(entries()[i++ % kEntries]).ok()) state.SkipWithError("put failed");
    }
    state.SetItemsProcessed(state.iterations());
    store.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PutRealDisk)->Iterations(2000);

std::string benchDir(const char* name) {
    return std::filesystem::temp_directory_path().string() + "/" + name + "_" +
           std::to_string(::getpid());
}

void BM_SerialiseRecord(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        std::string line;
        append_disk_record(line, entries()[i++ % kEntries]);
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialiseRecord);

// One log line of an entry appended and synced, nothing else: the durable write of one put.
void BM_SyncLineRealDisk(benchmark::State& state) {
    const std::string dir = benchDir("entry_store_sync");
    std::filesystem::create_directories(dir);
    auto& fs = tambrel::base::default_file_system();
    auto file = fs.open_writable(dir + "/probe", tambrel::base::OpenMode::Truncate).value();
    std::string line;
    append_disk_record(line, entries()[0]);
    line.push_back('\n');
    for (auto _ : state) {
        if (!file->append(tambrel::base::as_bytes(line)).ok() || !file->sync().ok()) {
            state.SkipWithError("sync failed");
        }
    }
    state.SetItemsProcessed(state.iterations());
    (void)file->close();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SyncLineRealDisk)->Iterations(2000);

// state.range(0) threads put 3,000 entries in all into one store on the real disk.
void BM_PutRealDiskConcurrent(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    constexpr int kPuts = 3000;
    const std::string dir = benchDir("entry_store_concurrent");
    auto& fs = tambrel::base::default_file_system();
    uint64_t writes = 0;
    uint64_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto store = persist_store_log(fs, dir + "/store.ndjson").value();
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        state.ResumeTiming();
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&] {
                for (int i = next++; i < kPuts; i = next++) {
                    if (!store->put_entry(entries()[static_cast<size_t>(i)]).ok()) failed = true;
                }
            });
        }
        for (auto& t : running) t.join();
        state.PauseTiming();
        if (failed) state.SkipWithError("put failed");
        writes += store->durable_writes();
        lines += store->lines_written();
        store.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * kPuts);
    state.counters["entries_per_sync"] =
        writes == 0 ? 0.0 : static_cast<double>(lines) / static_cast<double>(writes);
}
BENCHMARK(BM_PutRealDiskConcurrent)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(6)
    ->Arg(12)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Entry i as the app's sync writes them: one namespace, a few subspaces, a path of 4 or 5
// components of 1 to 40 bytes (kind, node id, field, sometimes a part), one of four
// capabilities of 129 bytes, a payload of 200 to 400 bytes (a sealed atom).
StoredEntry appShapedEntry(int i, const std::vector<std::shared_ptr<const Bytes>>& capabilities) {
    std::mt19937 rng(static_cast<uint32_t>(i));
    StoredEntry e;
    e.namespace_id.fill(7);
    e.subspace_id.fill(static_cast<uint8_t>(i % 4));
    std::vector<std::string> path = {
        "g", "member_" + std::to_string(i / 40) + "_" + std::string(rng() % 24, 'x'), "f",
        "field_" + std::to_string(i % 40)};
    if (i % 3 == 0) path.push_back(std::string(1 + rng() % 40, static_cast<char>('a' + i % 26)));
    e.path = StorePath(std::move(path));
    e.timestamp = 1700000000000000ull + static_cast<uint64_t>(i);
    Bytes payload(200 + rng() % 201);
    for (auto& b : payload) b = static_cast<uint8_t>(rng());
    e.payload_length = payload.size();
    e.payload_digest = tambrel::william3::william3_digest(payload);
    e.payload = std::make_shared<const Bytes>(std::move(payload));
    for (auto& b : e.auth_token) b = static_cast<uint8_t>(rng());
    e.capability = capabilities[static_cast<size_t>(i) % capabilities.size()];
    return e;
}

// Writes the log of `lines` app-shaped entries to `path`, a piece at a time; answers its size.
uint64_t writeAppShapedLog(const std::string& path, int lines) {
    std::vector<std::shared_ptr<const Bytes>> capabilities;
    for (int c = 0; c < 4; ++c) {
        Bytes bytes(129);
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(c * 31 + k);
        capabilities.push_back(std::make_shared<const Bytes>(std::move(bytes)));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string text;
    uint64_t size = 0;
    for (int i = 0; i < lines; ++i) {
        append_disk_record(text, appShapedEntry(i, capabilities));
        text.push_back('\n');
        if (text.size() > (1u << 20) || i + 1 == lines) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            size += text.size();
            text.clear();
        }
    }
    return size;
}

double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// The process's resident set now and at its peak since the last reset (VmRSS, VmHWM), in bytes.
std::pair<double, double> residentAndPeak() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double rss = 0;
    double hwm = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) * 1024;
        if (line.rfind("VmHWM:", 0) == 0) hwm = std::stod(line.substr(6)) * 1024;
    }
    return {rss, hwm};
}

// Opens a log of 100,000 app-shaped lines on the real disk. heap_per_entry: the heap the open
// store holds, per line; peak_open_per_entry: how far the resident set rose above its start
// while opening, per line (the peak is reset first, through /proc/self/clear_refs).
void BM_OpenMemory100k(benchmark::State& state) {
    const std::string dir = benchDir("entry_store_open_memory");
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/store.ndjson";
    const uint64_t logBytes = writeAppShapedLog(path, kEntries);
    auto& fs = tambrel::base::default_file_system();
    double held = 0;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = heapInUse();
        const double rssBefore = residentAndPeak().first;
        state.ResumeTiming();
        auto store = persist_store_log(fs, path);
        state.PauseTiming();
        if (!store.ok() || (*store)->index().size() != static_cast<size_t>(kEntries)) {
            state.SkipWithError("open lost entries");
            break;
        }
        held = heapInUse() - before;
        peak = residentAndPeak().second - rssBefore;
        store->reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.counters["heap_per_entry"] = held / kEntries;
    state.counters["peak_open_per_entry"] = peak / kEntries;
    state.counters["log_bytes_per_line"] = static_cast<double>(logBytes) / kEntries;
}
BENCHMARK(BM_OpenMemory100k)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
