// A system made from a seed colour: the creation itself, up to its answer with the first 256
// members in the store (goal 100 ms), and the 31 later batches written in the background
// ("ui_hold_ms", goal 16 ms: the longest the event loop waited for a turn while they ran, in
// this thread's CPU time). The generator alone, all 8192 members, gives its own share.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <chrono>
#include <memory>

#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "devmode/create_from_color.h"
#include "devmode/synth/seeded_member_generator.h"
#include "graph/willow_keystore_interface.h"
#include "systems/graph_files.h"
#include "systems/system_registry_entry.h"
#include "systems/systems_test_support.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "ui_hold.h"

namespace tambrel::bench {
namespace {

// The container is declared last, so it goes first, while the preferences, files and keystore its
// overrides were made from still exist.
struct Session {
    testing::MemoryPreferences prefs;
    systems::testing::RecordingFiles files;
    std::shared_ptr<systems::testing::FakeKeystore> keystore =
        std::make_shared<systems::testing::FakeKeystore>();
    std::unique_ptr<state::Container> container;
    Session() {
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            graph::willowKeystoreOverride(keystore),
            systems::graphFileOpsProvider.overrideWithValue(files.ops())});
    }
    // Turns the event loop, at most about 20 ms at a time, until no member writer of the container
    // is left running.
    void drain() const {
        while (devmode::memberWritersRunning(*container) > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

void BM_CreateFromSeedColorFirstBatch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // On the heap so that reset() can tear it down while the clock is paused.
        auto session = std::make_unique<Session>();
        state.ResumeTiming();
        auto address = testing::runTask(
            devmode::createFromSeedColor(*session->container, 0xFF39C5BBu, std::nullopt));
        benchmark::DoNotOptimize(address);
        state.PauseTiming();
        // The later batches must end before their container goes, and outside the timed part.
        session->drain();
        session.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateFromSeedColorFirstBatch)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

void BM_CreateFromSeedColorBackgroundBatches(benchmark::State& state) {
    double longest = 0;
    double longestWall = 0;
    for (auto _ : state) {
        Session session;
        (void)testing::runTask(
            devmode::createFromSeedColor(*session.container, 0xFF8844CCu, std::nullopt));
        // Started only once the creation has answered, so the first batch is not in the figures.
        // Declared before the timer, whose slot holds a reference to it.
        Held held;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        // A batch that holds the thread for 10 ms delays the next tick as long, widening the gap
        // between two marks.
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&held] { held.mark(); });
        tick.start();
        held.start();
        // WaitForMoreEvents sleeps until an event arrives; the tick wakes it, so the count is read
        // again even after the last writer ends.
        while (devmode::memberWritersRunning(*session.container) > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // Closes the stretch since the last tick, which a final batch would otherwise leave out.
        held.mark();
        longest = std::max(longest, held.longestMs);
        longestWall = std::max(longestWall, held.longestWallMs);
    }
    state.counters["ui_hold_ms"] = longest;
    state.counters["ui_gap_wall_ms"] = longestWall;
}
BENCHMARK(BM_CreateFromSeedColorBackgroundBatches)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_GenerateAllMembers(benchmark::State& state) {
    for (auto _ : state) {
        synth::MemberStreamGenerator generator(0x39C5BB, synth::GenerationTheme::VocaloidFields,
                                               "system_1");
        auto stream = generator.streamMemberBatches();
        // Summing the sizes makes the result depend on each batch.
        size_t members = 0;
        while (auto batch = stream.next()) members += batch->size();
        benchmark::DoNotOptimize(members);
    }
}
BENCHMARK(BM_GenerateAllMembers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tambrel::bench

int main(int argc, char** argv) {
    // Made before any benchmark runs, since the drains and the timer need an application's event
    // loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the flags it knows; one left over ends the program before anything is
    // measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
