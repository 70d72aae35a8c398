// The front history timeline on the large system (10,000 members, 200,000 front events): one
// frame of the graph after a pan, a zoom step and a scrub at every zoom bucket (goal: 16 ms
// each), gathering a window's rows against copying that window's events out of a time-sorted
// vector (goal: at most twice the copy's time), and who fronted at one scrub time (goal: 1 ms).
// Offscreen; the frame is the pending rebuild and layout, then a paint of the view.

#include <benchmark/benchmark.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/async/pending_work.h"
#include "core/state/state_container.h"
#include "deck/front_history_model.h"
#include "fronts/front_queries.h"
#include "fronts/ui/timeline_layout.h"
#include "fronts/ui/timeline_views.h"
#include "large_system.h"
#include "ratio_report.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"

namespace {

using namespace tambrel;
using deck::ZoomBucket;
using fronts::ui::FrontTimelineIndex;
using graph::FrontEvent;
using graph::Instant;

// The large system's events and members, as the history provider and the members list give
// them (newest first).
struct LargeHistory {
    std::vector<FrontEvent> events;
    std::vector<graph::Member> members;
    Instant now;

    LargeHistory() {
        for (int i = bench::kEvents - 1; i >= 0; --i) {
            FrontEvent e;
            e.id = "fe_local_" + std::to_string(bench::kStart + int64_t{i} * 60'000) + "_" +
                   std::to_string(i);
            e.memberIds = {bench::memberId(i % bench::kMembers)};
            e.start = graph::instantFromEpochMs(bench::kStart + int64_t{i} * 60'000);
            e.end = graph::instantFromEpochMs(bench::kStart + int64_t{i} * 60'000 + 30'000);
            e.sourceAtomIds = {"tb_atom_" + e.id};
            events.push_back(std::move(e));
        }
        for (int i = 0; i < bench::kMembers; ++i) {
            graph::Member m;
            m.id = bench::memberId(i);
            m.name = "Member " + std::to_string(i);
            m.color = 0xFF336699;
            m.hasColor = true;
            members.push_back(std::move(m));
        }
        now = graph::instantFromEpochMs(bench::kStart + int64_t{bench::kEvents} * 60'000);
    }
};

const LargeHistory& history() {
    static const LargeHistory h;
    return h;
}

// The graph view over the whole history, 1,200 x 800, on a container with a fake clock at the
// end of the history.
struct GraphFixture {
    testing::FakeClock clock{bench::kStart + int64_t{bench::kEvents} * 60'000};
    std::unique_ptr<state::Container> container;
    std::unique_ptr<fronts::ui::TimelineModeView> view;

    GraphFixture() {
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{systems::clockProvider.overrideWithValue(&clock)});
        view = std::make_unique<fronts::ui::TimelineModeView>(*container);
        view->resize(1200, 800);
        view->show();
        view->setData(history().events, history().members, TimelineViewMode::Graph);
        frame();
    }
    deck::HistoryRangeNotifier& range() { return container->notifier(deck::historyRangeProvider); }
    void frame() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QImage target(view->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&target);
        view->render(&painter);
    }
};

ZoomBucket bucketOf(const benchmark::State& state) {
    return static_cast<ZoomBucket>(state.range(0));
}

void setLabel(benchmark::State& state, GraphFixture& f) {
    state.SetLabel(std::string(deck::zoomBucketLabel(bucketOf(state))) + ", " +
                   std::to_string(f.view->rowCount()) + " rows");
}

void BM_PanFrame(benchmark::State& state) {
    GraphFixture f;
    f.range().set({history().now, bucketOf(state), std::nullopt});
    f.frame();
    const int64_t step = deck::zoomBucketSpanMs(bucketOf(state)) / 100;
    int64_t sign = -1;
    for (auto _ : state) {
        f.range().panHistoryRange(sign * step);
        sign = -sign;
        f.frame();
    }
    setLabel(state, f);
}

void BM_ZoomStepFrame(benchmark::State& state) {
    GraphFixture f;
    const ZoomBucket bucket = bucketOf(state);
    const ZoomBucket other =
        bucket == ZoomBucket::Hour ? ZoomBucket::Day : deck::finerBucket(bucket);
    f.range().set({history().now, bucket, std::nullopt});
    f.frame();
    bool at = true;
    for (auto _ : state) {
        f.range().setZoomBucket(at ? other : bucket);
        at = !at;
        f.frame();
    }
    setLabel(state, f);
}

void BM_ScrubFrame(benchmark::State& state) {
    GraphFixture f;
    f.range().set({history().now, bucketOf(state), std::nullopt});
    f.frame();
    const int64_t span = deck::zoomBucketSpanMs(bucketOf(state));
    int64_t i = 0;
    for (auto _ : state) {
        // The scrub time moves, and the strip would ask who fronted then.
        f.container->notifier(deck::scrubAtProvider)
            .set(history().now - std::chrono::milliseconds(span / 2 + (i++ % 50) * (span / 200)));
        f.frame();
    }
    setLabel(state, f);
}

// A month's window in the middle of the history.
std::pair<Instant, Instant> middleMonth() {
    const Instant end = history().now - std::chrono::hours(24 * 50);
    return {end - std::chrono::hours(24 * 30), end};
}

void BM_GatherWindowRows(benchmark::State& state) {
    const FrontTimelineIndex index(history().events);
    const auto [start, end] = middleMonth();
    size_t events = 0;
    for (auto _ : state) {
        // As the graph gathers them: the rows' totals, then each row's events from its slot.
        std::vector<std::vector<const FrontEvent*>> rows;
        for (const auto& total : fronts::ui::graphRowTotals(index, start, end, history().now)) {
            rows.push_back(index.slotEventsIn(total.slot, start, end, history().now));
        }
        events = 0;
        for (const auto& row : rows) events += row.size();
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * events * sizeof(FrontEvent)));
    state.SetLabel(std::to_string(events) + " events");
}

void BM_CopyWindowEvents(benchmark::State& state) {
    std::vector<FrontEvent> sorted = history().events;
    std::reverse(sorted.begin(), sorted.end());
    const auto [start, end] = middleMonth();
    size_t events = 0;
    for (auto _ : state) {
        const auto from =
            std::lower_bound(sorted.begin(), sorted.end(), start,
                             [](const FrontEvent& e, Instant t) { return *e.end <= t; });
        const auto to = std::lower_bound(
            from, sorted.end(), end, [](const FrontEvent& e, Instant t) { return e.start < t; });
        std::vector<FrontEvent> copy(from, to);
        events = copy.size();
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * events * sizeof(FrontEvent)));
    state.SetLabel(std::to_string(events) + " events");
}

void BM_FrontersAtOneTime(benchmark::State& state) {
    testing::FakeClock wall;
    graph::InMemoryGraphStore store;
    bench::fill(store, wall);
    const std::vector<FrontEvent> events = fronts::frontHistory(store);
    const fronts::ImportedAvatars avatars;
    int64_t i = 0;
    for (auto _ : state) {
        const Instant t =
            graph::instantFromEpochMs(bench::kStart + (i++ % bench::kEvents) * 60'000 + 10'000);
        auto members = fronts::frontersAt(store, events, t, avatars);
        benchmark::DoNotOptimize(members);
    }
}

BENCHMARK(BM_PanFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomStepFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherWindowRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyWindowEvents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrontersAtOneTime)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The application lives in main: as a function-local static it went after main returned,
    // behind Qt's own globals that its destructor still uses.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int result =
        tambrel::bench::run_with_goals(argc, argv,
                                       {{"gathering a window's rows vs copying its events",
                                         "BM_GatherWindowRows", "BM_CopyWindowEvents", 1.0, 0.5}});
    // What the fixtures' containers left pending ends before the application goes.
    tambrel::settlePendingWork();
    return result;
}
