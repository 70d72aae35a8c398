// Calls into the native library as the application makes them: the library loaded at run time,
// its content hash checked, and each call through the app's bridge (arguments written into the
// library's buffer, the result handed back through the reply callback and the event loop).
//
//   BatchDigest        function 9 over 1000 inputs of 64 B, awaited on the event loop
//   OneDigestSync      the anchor: one digest of the same 64,000 bytes (function 2, operation 0)
//   CryptoDigestAsync  one digest of 64 B through function 1, awaited: the cost of one hand-over
//
// The goal after the table: the batch takes at most 10 times the one digest of the same bytes,
// measured in the same run (run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true on a shared machine).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bridge/native_bridge.h"
#include "bridge/native_library.h"
#include "random_input.h"
#include "ratio_report.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;
using tambrel::bench::randomInput;

constexpr size_t kItems = 1000;
constexpr size_t kItemBytes = 64;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QCoreApplication& app() { return *QCoreApplication::instance(); }

bridge::NativeBridge& nativeBridge() {
    static const std::unique_ptr<bridge::NativeBridge> api = [] {
        (void)app();
        // TAMBREL_BENCH_NATIVE_LIBRARY names another build's library, to set two side by side.
        const char* other = std::getenv("TAMBREL_BENCH_NATIVE_LIBRARY");
        auto library = bridge::NativeLibrary::open(other != nullptr ? other
                                                                    : TAMBREL_NATIVE_LIBRARY_PATH);
        bridge::checkNativeContentHash(*library);
        library->bindExports();
        return bridge::createNativeApi(std::move(library));
    }();
    return *api;
}

const std::vector<base::Bytes>& items() {
    static const std::vector<base::Bytes> list = [] {
        const base::Bytes& bytes = randomInput(kItems * kItemBytes);
        std::vector<base::Bytes> out;
        for (size_t i = 0; i < kItems; ++i) {
            out.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(i * kItemBytes),
                             bytes.begin() + static_cast<ptrdiff_t>((i + 1) * kItemBytes));
        }
        return out;
    }();
    return list;
}

void BM_BatchDigest(benchmark::State& state) {
    bridge::NativeBridge& api = nativeBridge();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<base::Bytes> batch = items();  // the caller's own list, moved into the call
        state.ResumeTiming();
        auto digests = tambrel::testing::runTask(api.nativeDigestBatch(std::move(batch)));
        if (digests.size() != kItems) state.SkipWithError("wrong number of digests");
        benchmark::DoNotOptimize(digests.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kItems * kItemBytes));
}
BENCHMARK(BM_BatchDigest)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OneDigestSync(benchmark::State& state) {
    bridge::NativeBridge& api = nativeBridge();
    const base::Bytes& bytes = randomInput(kItems * kItemBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            api.nativeCryptoOpSync(bridge::CryptoOp::Digest, bytes, {}, 0, false));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kItems * kItemBytes));
}
BENCHMARK(BM_OneDigestSync)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CryptoDigestAsync(benchmark::State& state) {
    bridge::NativeBridge& api = nativeBridge();
    const base::Bytes& bytes = randomInput(kItemBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tambrel::testing::runTask(
            api.nativeCryptoOp(bridge::CryptoOp::Digest, bytes, {}, 0, false)));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kItemBytes));
}
BENCHMARK(BM_CryptoDigestAsync)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::vector<tambrel::bench::RatioGoal> goals() {
    return {{"batch 1000 x 64 B (fn 9) / one 64,000 B digest (fn 2)", "BM_BatchDigest/real_time",
             "BM_OneDigestSync/real_time", 1.0, 0.1}};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    (void)app();
    return tambrel::bench::run_with_goals(argc, argv, goals());
}
