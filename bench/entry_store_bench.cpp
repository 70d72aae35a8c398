// The LAN server's entry store with 100,000 entries: puts (serialise, decide, append and sync
// the log line, then index), lookups, namespace listings, and the replay of the log at open.
//
// The in-memory file system rows measure the store's own work; BM_PutRealDisk shows what the
// sync of every acknowledged put costs on the disk the benchmark runs on. The steps of one put
// on that disk are timed apart (BM_SerialiseRecord: the log line; BM_SyncLineRealDisk: the
// append and sync alone), and BM_PutRealDiskConcurrent shows what puts running at once (as the
// server's requests do) gain by sharing durable writes: its entries_per_sync counter.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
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

}  // namespace

BENCHMARK_MAIN();
