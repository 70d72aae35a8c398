// Opening a WTP session over HTTP while the LAN server holds others. An opening sweeps the idle
// sessions and, with the table at its limit, evicts the least recently seen one; neither may cost
// more as more sessions are held. Each iteration fills a fresh table with `held` sessions (not
// timed), then times 64 openings; the goal compares the rate at the table's limit (4,096 held)
// with the rate of an empty table in the same run (at least 1/1.2 of it). The iterations are
// fixed: the filling, not timed, would otherwise run for every one of very many short ones.
// After the table the program prints what one held session keeps on the heap beside what the
// held memory counts for it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "lan_server/http_transport_format.h"
#include "lan_server/http_wtp_sessions.h"
#include "ratio_report.h"
#include "testing/memory_file_system.h"
#include "willow_store/file_store.h"

namespace {

using tambrel::lan_server::HttpWtpSessions;

constexpr int kTimedOpenings = 64;
constexpr auto kHeld = static_cast<int64_t>(tambrel::lan_server::http_transport::kMaxSessions);

void BM_OpenSession(benchmark::State& state) {
    const auto held = static_cast<size_t>(state.range(0));
    tambrel::testing::MemoryFileSystem fs;
    (void)fs.create_directories("/data");
    auto store = tambrel::willow_store::persist_store_log(fs, "/data/store.ndjson").value();
    for (auto _ : state) {
        HttpWtpSessions table(store);
        for (size_t i = 0; i < held; ++i) benchmark::DoNotOptimize(table.handle({}));
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kTimedOpenings; ++i) benchmark::DoNotOptimize(table.handle({}));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / kTimedOpenings);
    }
    // One "byte" an opening, so the ratio report compares openings per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_OpenSession)
    ->Arg(0)
    ->Arg(1024)
    ->Arg(kHeld)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond);

// What one held session keeps on the heap, from the allocator's count before and after a table
// is filled to its limit; printed beside the bytes the held memory counts for each.
void report_session_footprint() {
    tambrel::testing::MemoryFileSystem fs;
    (void)fs.create_directories("/data");
    auto store = tambrel::willow_store::persist_store_log(fs, "/data/store.ndjson").value();
    HttpWtpSessions table(store);
    const size_t before = mallinfo2().uordblks;
    for (int64_t i = 0; i < kHeld; ++i) benchmark::DoNotOptimize(table.handle({}));
    const size_t after = mallinfo2().uordblks;
    const double perSession = static_cast<double>(after - before) / static_cast<double>(kHeld);
    std::printf("\nheld session: %.0f bytes on the heap each, %zu counted in the held memory: %s\n",
                perSession, tambrel::lan_server::kSessionHeldBytes,
                perSession <= static_cast<double>(tambrel::lan_server::kSessionHeldBytes)
                    ? "met"
                    : "MISSED");
}

std::vector<tambrel::bench::RatioGoal> goals() {
    return {{"opening with 4,096 sessions held / with none",
             "BM_OpenSession/4096/iterations:40/manual_time",
             "BM_OpenSession/0/iterations:40/manual_time", 1.0, 1.0 / 1.2}};
}

}  // namespace

int main(int argc, char** argv) {
    const int status = tambrel::bench::run_with_goals(argc, argv, goals());
    report_session_footprint();
    return status;
}
