// WILLIAM3 throughput: one thread at each processor level, the digest pool fed by several
// submitting threads, and batch digests of many short strings.
//
// Read bytes_per_second. The figure to compare against another tree hash of the same SIMD width
// is the single-thread one; the pool rows show how aggregate throughput scales with submitters
// (each job is hashed whole by one thread, so one long input never spreads over several). The
// goals after the table compare the pool and the batch with the one-thread loop of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "random_input.h"
#include "ratio_report.h"
#include "william3/william3.h"
#include "william3/william3_pool.h"

namespace {

using namespace tambrel::william3;
using tambrel::base::Bytes;
using tambrel::bench::randomInput;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * 1024;

bool levelRuns(SimdLevel level) {
    return static_cast<uint8_t>(level) <= static_cast<uint8_t>(william3_detect_simd_level());
}

// A pool whose workers run at `level` (workers read the level once, when they start).
William3Pool& poolAt(SimdLevel level, size_t workers) {
    static std::mutex mutex;
    static std::map<std::pair<int, size_t>, std::unique_ptr<William3Pool>> pools;
    std::lock_guard lock(mutex);
    auto& pool = pools[{static_cast<int>(level), workers}];
    if (!pool) {
        const SimdLevel before = william3_simd_level();
        if (!william3_override_simd_level_for_testing(level)) std::abort();
        auto spawned = spawn_william3_pool(workers);
        if (!spawned.ok() || !william3_override_simd_level_for_testing(before)) std::abort();
        pool = std::move(spawned).value();
    }
    return *pool;
}

const char* levelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::Portable:
            return "portable";
        case SimdLevel::Sse41:
            return "sse41";
        case SimdLevel::Avx2:
            return "avx2";
    }
    return "?";
}

void BM_Digest(benchmark::State& state) {
    const auto level = static_cast<SimdLevel>(state.range(0));
    if (!levelRuns(level)) return state.SkipWithError("processor lacks this level");
    const Bytes& bytes = randomInput(static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            william3_hash(level, bytes.data(), bytes.size(), william3_default_key_words, 0, true));
    }
    state.SetLabel(levelName(level));
    state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_Digest)
    ->ArgsProduct({{0, 1, 2}, {kKiB, 64 * kKiB, kMiB, 64 * kMiB}})
    ->ArgNames({"level", "bytes"});

// Each benchmark thread submits one job at a time to a pool of one worker per hardware thread
// and joins it, as the sync server's threads do.
void BM_PoolDigest(benchmark::State& state) {
    const auto level = static_cast<SimdLevel>(state.range(0));
    if (!levelRuns(level)) return state.SkipWithError("processor lacks this level");
    const Bytes& bytes = randomInput(static_cast<size_t>(state.range(1)));
    William3Pool& pool = poolAt(level, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(william3_pool_join(william3_pool_submit(pool, bytes)));
    }
    state.SetLabel(levelName(level));
    state.SetBytesProcessed(state.iterations() * state.range(1));
}

void poolThreads(benchmark::internal::Benchmark* bench) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> counts;
    for (int t = 1; t < cores; t *= 2) counts.push_back(t);
    counts.push_back(cores);
    for (int t : counts) bench->Threads(t);
}
BENCHMARK(BM_PoolDigest)
    ->ArgsProduct({{0, 1, 2}, {kKiB, 64 * kKiB, kMiB, 64 * kMiB}})
    ->ArgNames({"level", "bytes"})
    ->Apply(poolThreads)
    ->UseRealTime();

// The batch digest's own sequence (all jobs queued, then joined in order) on a 2-worker pool at
// each level, for many short strings.
void BM_BatchDigestAtLevel(benchmark::State& state) {
    const auto level = static_cast<SimdLevel>(state.range(0));
    if (!levelRuns(level)) return state.SkipWithError("processor lacks this level");
    const size_t count = static_cast<size_t>(state.range(1));
    const size_t size = static_cast<size_t>(state.range(2));
    const Bytes& bytes = randomInput(count * size);
    William3Pool& pool = poolAt(level, 2);
    std::vector<William3PoolJob> jobs(count);
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            jobs[i] = william3_pool_submit(pool, {bytes.data() + i * size, size});
        }
        for (auto& job : jobs) benchmark::DoNotOptimize(william3_pool_join(std::move(job)));
    }
    state.SetLabel(levelName(level));
    state.SetItemsProcessed(state.iterations() * state.range(1));
    state.SetBytesProcessed(state.iterations() * state.range(1) * state.range(2));
}
BENCHMARK(BM_BatchDigestAtLevel)
    ->ArgsProduct({{0, 1, 2}, {1000}, {64, 256, 1024}})
    ->ArgNames({"level", "count", "bytes"})
    ->UseRealTime();

// batch_digest itself, at the process's own level.
void BM_BatchDigest(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    const Bytes& bytes = randomInput(count * size);
    std::vector<tambrel::base::ByteView> views;
    for (size_t i = 0; i < count; ++i) views.emplace_back(bytes.data() + i * size, size);
    LazyWilliam3Pool pool(kBatchDigestWorkers);
    for (auto _ : state) benchmark::DoNotOptimize(batch_digest(pool, views));
    state.SetLabel(levelName(william3_simd_level()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_BatchDigest)
    ->ArgsProduct({{1000}, {64, 1024}})
    ->ArgNames({"count", "bytes"})
    ->UseRealTime();

// What the machine gives at N threads right now: N independent loops of the plain digest, the
// pool's ceiling in the same run when other work shares the cores.
void BM_DigestThreads(benchmark::State& state) {
    const Bytes& bytes = randomInput(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(william3_digest(bytes.data(), bytes.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DigestThreads)->Arg(kKiB)->ArgName("bytes")->Apply(poolThreads)->UseRealTime();

// The anchor of the batch: the same strings hashed one by one in a loop on this thread.
void BM_SerialDigestLoop(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    const Bytes& bytes = randomInput(count * size);
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(william3_digest(bytes.data() + i * size, size));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_SerialDigestLoop)
    ->ArgsProduct({{1000}, {64, 1024}})
    ->ArgNames({"count", "bytes"})
    ->UseRealTime();

std::vector<tambrel::bench::RatioGoal> goals() {
    using tambrel::bench::RatioGoal;
    std::vector<RatioGoal> out;
    const char* loop = "BM_Digest/level:2/bytes:1024";
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> counts;
    for (int t = 1; t < cores; t *= 2) counts.push_back(t);
    counts.push_back(cores);
    for (int t : counts) {
        const std::string run =
            "BM_PoolDigest/level:2/bytes:1024/real_time/threads:" + std::to_string(t);
        out.push_back({"pool 1 KiB, " + std::to_string(t) + " threads / (N x loop)", run, loop,
                       static_cast<double>(t), t == 1 ? 0.7 : 0.5});
    }
    for (int t : counts) {
        if (t == 1) continue;
        const std::string run =
            "BM_PoolDigest/level:2/bytes:1024/real_time/threads:" + std::to_string(t);
        out.push_back({"pool 1 KiB, " + std::to_string(t) + " threads / N loops at once", run,
                       "BM_DigestThreads/bytes:1024/real_time/threads:" + std::to_string(t), 1.0,
                       0.5});
    }
    out.push_back({"batch 1000 x 64 B / serial loop",
                   "BM_BatchDigest/count:1000/bytes:64/real_time",
                   "BM_SerialDigestLoop/count:1000/bytes:64/real_time", 1.0, 1.0});
    out.push_back({"batch 1000 x 1 KiB / serial loop",
                   "BM_BatchDigest/count:1000/bytes:1024/real_time",
                   "BM_SerialDigestLoop/count:1000/bytes:1024/real_time", 1.0, 1.0});
    return out;
}

}  // namespace

int main(int argc, char** argv) { return tambrel::bench::run_with_goals(argc, argv, goals()); }
