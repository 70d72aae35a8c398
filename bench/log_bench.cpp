// Cost of redacting and capturing one log line, the work every logged line pays.
#include <benchmark/benchmark.h>

#include "core/log.h"

namespace {

const std::string kPlainLine = "[GraphPersistence] saved graph for 3 members in 12 ms";

// The anchor for the plain line: the copy every redaction must hand back at least.
void BM_CopyPlainLine(benchmark::State& state) {
    for (auto _ : state) {
        std::string copy(kPlainLine);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyPlainLine);

void BM_RedactPlainLine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tambrel::redactSecrets(kPlainLine));
}
BENCHMARK(BM_RedactPlainLine);

// The same line through every pattern, as every line went before the plain-line test.
void BM_RedactPlainLineAllPatterns(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tambrel::detail::redactSecretsByPatterns(kPlainLine));
    }
}
BENCHMARK(BM_RedactPlainLineAllPatterns);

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
