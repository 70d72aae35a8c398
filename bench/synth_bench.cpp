// The synthesiser's engine on a large run: 100,000 members, up to 5,000 front events and 2,000
// journal entries for a fixed seed, with every generator on (names, descriptions, colours,
// avatars, PluralKit ids of every form, tags, custom-field values, archetype slots and coverage
// enforcement), run on a worker while this thread turns its event loop
// ("ui_hold_ms", goal 16 ms: the longest the loop waited for a turn, in this thread's CPU time,
// progress events and the handover of the result included). The document's text is then
// encoded against a plain nlohmann dump of the same document in the same run (goal: encoding
// at most twice the dump's time, so a rate ratio of at least 1/2).

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <optional>

#include "core/async/release_on_worker.h"
#include "devmode/synth/synth_engine.h"
#include "ratio_report.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "ui_hold.h"

namespace tambrel::bench {
namespace {

using synth::SynthesiserEngine;
using synth::SynthesiserOptions;
using synth::SynthesisResult;
using synth::SynthProgress;

SynthesiserOptions largeRun() {
    SynthesiserOptions options;
    options.seed = 0xCDA84C;
    options.memberCount = 100000;
    options.frontCap = 5000;
    options.journalCount = 2000;
    options.pkMix = synth::PkMix::Mixed;
    options.avatarMode = synth::AvatarMode::Mix;
    options.descLength = synth::DescLength::Mixed;
    options.markdownIntensity = synth::MarkdownIntensity::KitchenSink;
    options.archetypeSlots = true;
    options.coverageEnforcement = true;
    return options;
}

// One run kept for the encoding benchmarks.
const SynthesisResult& kept() {
    static const SynthesisResult* result = [] {
        testing::FakeClock clock(1'767'225'600'000);
        return new SynthesisResult(testing::runTask(SynthesiserEngine(largeRun()).run(clock, {}),
                                                    std::chrono::minutes(10)));
    }();
    return *result;
}

QCoro::Task<void> finish(QCoro::Task<SynthesisResult> task, std::optional<SynthesisResult>* out,
                         Held* held) {
    out->emplace(co_await std::move(task));
    held->mark();
    held->done = true;
}

void BM_LargeRunOnWorker(benchmark::State& state) {
    double longest = 0;
    double longestWall = 0;
    int64_t events = 0;
    int64_t fronts = 0;
    int64_t journals = 0;
    int64_t tags = 0;
    int64_t patches = 0;
    for (auto _ : state) {
        testing::FakeClock clock(1'767'225'600'000);
        SynthesiserEngine engine(largeRun());
        Held held;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&held] { held.mark(); });
        tick.start();
        std::optional<SynthesisResult> result;
        int64_t seen = 0;
        held.start();
        QCoro::Task<void> running =
            finish(engine.run(clock, [&seen](const SynthProgress&) { ++seen; }), &result, &held);
        while (!held.done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        longest = std::max(longest, held.longestMs);
        longestWall = std::max(longestWall, held.longestWallMs);
        events = seen;
        fronts = static_cast<int64_t>(result->document["frontHistory"].size());
        journals = static_cast<int64_t>(result->document["journalEntries"].size());
        tags = static_cast<int64_t>(result->document["tags"].size());
        patches = static_cast<int64_t>(result->coverage.patchNotes.size());
        // Freeing a document of this size takes longer than a frame.
        releaseOnWorker(std::move(*result));
    }
    state.counters["ui_hold_ms"] = longest;
    state.counters["ui_gap_wall_ms"] = longestWall;
    state.counters["progress_events"] = static_cast<double>(events);
    state.counters["front_events"] = static_cast<double>(fronts);
    state.counters["journal_entries"] = static_cast<double>(journals);
    state.counters["tags"] = static_cast<double>(tags);
    state.counters["coverage_patches"] = static_cast<double>(patches);
}
BENCHMARK(BM_LargeRunOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void setRate(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_EncodeDocument(benchmark::State& state) {
    const SynthesisResult& result = kept();
    size_t size = 0;
    for (auto _ : state) {
        const std::string text = testing::runTask(result.encode(), std::chrono::minutes(5));
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    setRate(state, size);
    state.counters["text_mib"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_EncodeDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same bytes per iteration as the encoding, so the rates compare the two times.
void BM_PlainDumpAnchor(benchmark::State& state) {
    const SynthesisResult& result = kept();
    const size_t encoded = result.jsonText().size();
    for (auto _ : state) benchmark::DoNotOptimize(result.document.dump().size());
    setRate(state, encoded);
}
BENCHMARK(BM_PlainDumpAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace tambrel::bench

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    using tambrel::bench::RatioGoal;
    return tambrel::bench::run_with_goals(
        argc, argv,
        {RatioGoal{"encoding vs. a plain dump (>= 1/2)", "BM_EncodeDocument/iterations:5/real_time",
                   "BM_PlainDumpAnchor/iterations:5/real_time", 1.0, 0.5}});
}
