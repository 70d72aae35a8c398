// Cost of redacting and capturing one log line, the work every logged line pays.
#include <benchmark/benchmark.h>

#include "core/log.h"

namespace {

void BM_RedactPlainLine(benchmark::State& state) {
    const std::string line = "[GraphPersistence] saved graph for 3 members in 12 ms";
    for (auto _ : state) benchmark::DoNotOptimize(tambrel::redactSecrets(line));
}
BENCHMARK(BM_RedactPlainLine);

void BM_RedactLineWithSecrets(benchmark::State& state) {
    const std::string line =
        "GET https://api.example.org/v2/members?token=abcdef Authorization: Bearer "
        "abcdefghijklmnopqrstuvwxyz0123456789 password=hunter2 mail me@example.org";
    for (auto _ : state) benchmark::DoNotOptimize(tambrel::redactSecrets(line));
}
BENCHMARK(BM_RedactLineWithSecrets);

void BM_CaptureRecord(benchmark::State& state) {
    auto& capture = tambrel::LogCapture::instance();
    for (auto _ : state) capture.record("[Sync] pass finished with 42 entries", "print");
}
BENCHMARK(BM_CaptureRecord);

}  // namespace

BENCHMARK_MAIN();
