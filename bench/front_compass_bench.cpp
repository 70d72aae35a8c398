// The compass, the vertical lanes and the legacy chart on a large history: 5,000 members and
// 200,000 front events over about 22 months (five minutes apart, some co-fronts, runs of the
// same set, the last one live). Goals: the compass graph and its buckets at most twice one
// sorted pass over the same events (same run, as rates); the lanes of a one-year window built
// under 50 ms; each frame while scrubbing or zooming the compass, the lanes or the legacy chart
// under 16 ms. Offscreen; a frame is the pending rebuild and layout and the repaint of what it
// changed into the window's backing store (as a shown window repaints), not a full render.

#include <benchmark/benchmark.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/async/pending_work.h"
#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "deck/front_history_model.h"
#include "fronts/front_graph.h"
#include "fronts/front_queries.h"
#include "fronts/ui/compass_screen.h"
#include "fronts/ui/legacy_timeline_view.h"
#include "fronts/ui/timeline_layout.h"
#include "fronts/ui/timeline_views.h"
#include "fronts/ui/vertical_timeline_view.h"
#include "members/member_order.h"
#include "ratio_report.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"

namespace {

using namespace tambrel;
using deck::ZoomBucket;
using graph::FrontEvent;
using graph::Instant;

constexpr int kMembers = 5'000;
constexpr int kEvents = 200'000;
constexpr int64_t kStart = 1'600'000'000'000;
// Events start this far apart and last 240,000 ms, which leaves a gap of one minute before the
// next.
constexpr int64_t kStepMs = 300'000;

std::string memberId(int i) { return "member_" + std::to_string(100000 + i); }

// Newest first, as the history provider gives it.
struct History {
    std::vector<FrontEvent> events;
    std::vector<graph::Member> members;
    Instant now;

    // Builds the events from oldest to newest, because each set of fronters grows out of the one
    // before, and turns the list round at the end. The seed is fixed, so every run measures the
    // same history.
    History() {
        uint64_t seed = 0x9E3779B97F4A7C15ULL;
        const auto next = [&seed] {
            // The multiplication wraps around, which is well defined for unsigned numbers. The
            // shift keeps the upper 31 bits, so the remainders taken from the result always fit an
            // int.
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<uint32_t>(seed >> 33);
        };
        std::vector<std::string> set = {memberId(0)};
        events.reserve(kEvents);
        for (int i = 0; i < kEvents; ++i) {
            // Mostly a new fronter; now and then the same set again, one joining, or one leaving.
            const uint32_t roll = next() % 10;
            // Rolls 0 to 4 start a new set of one. Rolls 5 and 6 add a member while there are
            // fewer than three; with three they fall through to the next branch and remove one
            // instead. Roll 7 removes the last member if more than one is left. Rolls 8 and 9, and
            // a 7 with a single member, repeat the set unchanged.
            if (roll < 5) {
                set = {memberId(static_cast<int>(next() % kMembers))};
            } else if (roll < 7 && set.size() < 3) {
                set.push_back(memberId(static_cast<int>(next() % kMembers)));
            } else if (roll < 8 && set.size() > 1) {
                set.pop_back();
            }
            FrontEvent e;
            e.id = "fe_local_" + std::to_string(kStart + int64_t{i} * kStepMs) + "_" +
                   std::to_string(i);
            e.memberIds = set;
            e.start = graph::instantFromEpochMs(kStart + int64_t{i} * kStepMs);
            // All but the last event get an end. The last one stays open and is marked live, so
            // the history has exactly one running front.
            if (i + 1 < kEvents) {
                e.end = graph::instantFromEpochMs(kStart + int64_t{i} * kStepMs + 240'000);
            } else {
                e.isLive = true;
            }
            events.push_back(std::move(e));
        }
        std::reverse(events.begin(), events.end());
        for (int i = 0; i < kMembers; ++i) {
            graph::Member m;
            m.id = memberId(i);
            m.name = "Member " + std::to_string(i);
            m.color = 0xFF336699;
            m.hasColor = true;
            members.push_back(std::move(m));
        }
        // This is one step after the start of the last event, 1,660,000,000,000 ms, so the live
        // front has been running for five minutes. The fixtures set their clocks to the same
        // instant.
        now = graph::instantFromEpochMs(kStart + int64_t{kEvents} * kStepMs);
    }
};

// Built on the first call and then shared read-only. The benchmarks ask for it before their loops,
// so making the 200,000 events isn't timed.
const History& history() {
    static const History h;
    return h;
}

void paint(QWidget& w) {
    (void)w;
    // Layout requests are delivered first, so that the widgets have their final geometry when the
    // repaint comes. The events are processed next, and whatever that posted, such as an update
    // request, is sent last. The widget itself isn't needed, since the queue is emptied for all of
    // them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();  // the update request: the dirty region is painted
}

// The first frame draws everything.
void paintAll(QWidget& w) {
    // Pending events and layout are settled before the widget is drawn into an image of its own
    // size. The fixtures call this while being built, so the cost of a first full drawing stays
    // out of the measured frames.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage target(w.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    w.render(&painter);
}

// ---- Compass graph against one sorted pass ---------------------------------------------------

void BM_CompassGraphAndBuckets(benchmark::State& state) {
    const auto& h = history();
    size_t nodes = 0;
    for (auto _ : state) {
        const fronts::FrontGraph graph = fronts::buildFrontGraph(h.events);
        // An open last node has no end, and the history's present moment takes its place. Calling
        // back() and front() needs at least one node, so this relies on the history not being
        // empty.
        const auto buckets = fronts::bucketFrontGraph(
            graph, 24, graph.nodes.back().end.value_or(h.now), graph.nodes.front().start, h.now);
        nodes = graph.nodes.size();
        benchmark::DoNotOptimize(buckets);
    }
    // The sorted pass reports the same number of bytes per iteration. The size of an event cancels
    // out in the ratio of the rates, which is then the inverse of the ratio of the times.
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * h.events.size() * sizeof(FrontEvent)));
    state.SetLabel(std::to_string(nodes) + " nodes");
}

// The yardstick: copy the events, sort them by start and read each one's members once.
void BM_SortedPass(benchmark::State& state) {
    const auto& h = history();
    for (auto _ : state) {
        // The copy belongs inside the loop: sorting in place would leave later iterations with a
        // list already in order. As it is, each pass starts from the newest-first list and has to
        // turn it round.
        std::vector<FrontEvent> sorted = h.events;
        std::stable_sort(
            sorted.begin(), sorted.end(),
            [](const FrontEvent& a, const FrontEvent& b) { return a.start < b.start; });
        size_t members = 0;
        // Adding up the member counts makes the pass read every event, and handing over the sum
        // keeps the compiler from dropping the work.
        for (const FrontEvent& e : sorted) members += e.memberIds.size();
        benchmark::DoNotOptimize(members);
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * h.events.size() * sizeof(FrontEvent)));
}

// ---- Compass screen frames -------------------------------------------------------------------

struct CompassFixture {
    // Declared before the container, which holds a pointer to it, so that the clock is destroyed
    // later.
    testing::FakeClock clock{kStart + int64_t{kEvents} * kStepMs};
    std::unique_ptr<state::Container> container;
    std::unique_ptr<fronts::ui::CompassScreen> screen;

    CompassFixture() {
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            systems::clockProvider.overrideWithValue(&clock),
            fronts::frontHistoryProvider.overrideWithValue(history().events),
            members::membersProvider.overrideWithValue(history().members)});
        screen = std::make_unique<fronts::ui::CompassScreen>();
        screen->resize(900, 800);
        screen->bind(*container);
        screen->show();
        // The screen has a scrubbed time once its data has arrived. The wait ends there, or after
        // 50 rounds of the event loop, so a screen that stays without data can't hang the run.
        for (int i = 0; i < 50 && !screen->scrubbedTime(); ++i) QCoreApplication::processEvents();
        paintAll(*screen);
    }
};

void BM_CompassScrubFrame(benchmark::State& state) {
    CompassFixture f;
    int i = 0;
    for (auto _ : state) {
        // The position runs from 0.00 to 0.99 in steps of a hundredth and then jumps back to the
        // start, so every frame moves the scrubber and has something to repaint.
        f.screen->scrubTo((i++ % 100) / 100.0);
        paint(*f.screen);
    }
    state.SetLabel(std::to_string(f.screen->buckets().size()) + " buckets");
}

void BM_CompassZoomFrame(benchmark::State& state) {
    CompassFixture f;
    bool in = true;
    for (auto _ : state) {
        // Zooming in and out take turns, so the view stays near its first level however many
        // iterations run. One pair of factors multiplies to 1.05 × 0.95 = 0.9975.
        f.screen->zoomBy(in ? 1.05 : 0.95);
        in = !in;
        paint(*f.screen);
    }
    // The number of builds, read against the iterations, shows whether zooming makes the screen
    // build its graph again.
    state.SetLabel(std::to_string(f.screen->graphBuilds()) + " graph builds");
}

// ---- Vertical lanes --------------------------------------------------------------------------

struct LanesFixture {
    testing::FakeClock clock{kStart + int64_t{kEvents} * kStepMs};
    std::unique_ptr<state::Container> container;
    std::unique_ptr<fronts::ui::TimelineModeView> view;

    explicit LanesFixture(ZoomBucket bucket) {
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{systems::clockProvider.overrideWithValue(&clock)});
        // The window is set before the view is created, so the first data is laid out at the
        // wanted zoom. It ends at the history's present moment.
        container->notifier(deck::historyRangeProvider).set({history().now, bucket, std::nullopt});
        view = std::make_unique<fronts::ui::TimelineModeView>(*container);
        view->resize(1200, 800);
        view->show();
        view->setData(history().events, history().members, TimelineViewMode::Vertical);
        paintAll(*view);
    }
    deck::HistoryRangeNotifier& range() { return container->notifier(deck::historyRangeProvider); }
};

// The benchmark's argument is the enumerator's number, so the registered range of 0 to 4 has to
// match the values of ZoomBucket.
ZoomBucket bucketOf(const benchmark::State& state) {
    return static_cast<ZoomBucket>(state.range(0));
}

void laneLabel(benchmark::State& state, LanesFixture& f) {
    auto* v = f.view->verticalView();
    // The view may have no vertical part, and the label then says 0 lanes.
    state.SetLabel(std::string(deck::zoomBucketLabel(bucketOf(state))) + ", " +
                   std::to_string(v ? v->lanes().size() : 0) + " lanes");
}

// A fresh event list in a one-year window: member order, lanes, layout and headers.
void BM_VerticalLanesOneYearBuild(benchmark::State& state) {
    testing::FakeClock clock{kStart + int64_t{kEvents} * kStepMs};
    // The index and the member lookup are made once, outside the loop, so the time is that of
    // setInputs alone.
    fronts::ui::FrontTimelineIndex index(history().events);
    const fronts::ui::MembersById members(history().members);
    fronts::ui::VerticalTimelineView view(clock, {});
    view.resize(1200, 700);
    const Instant end = history().now;
    // At one event every five minutes, a window of 365 days takes in 105,120 of the 200,000
    // events.
    const Instant start = end - std::chrono::hours(24 * 365);
    uint64_t generation = 0;
    for (auto _ : state) {
        // Each call passes a generation number not used before, which marks the events as new,
        // although the index is the same object every time.
        view.setInputs(index, ++generation, members, start, end, end, end);
        benchmark::DoNotOptimize(view.lanes().size());
    }
    size_t entries = 0;
    for (const auto& lane : view.lanes()) entries += lane.events.size();
    state.SetLabel(std::to_string(view.lanes().size()) + " lanes, " + std::to_string(entries) +
                   " bars");
}

void BM_VerticalScrubFrame(benchmark::State& state) {
    LanesFixture f(bucketOf(state));
    const int64_t span = deck::zoomBucketSpanMs(bucketOf(state));
    int64_t i = 0;
    for (auto _ : state) {
        // The time moves back from the present by half a span plus up to 49 steps of a
        // two-hundredth. With a span of 1,000,000 ms that is 500,000, 505,000 and so on up to
        // 745,000 ms, then from the beginning again. The scrubbed time thus stays inside a window
        // of one span that ends at the present.
        f.container->notifier(deck::scrubAtProvider)
            .set(history().now - std::chrono::milliseconds(span / 2 + (i++ % 50) * (span / 200)));
        paint(*f.view);
    }
    laneLabel(state, f);
}

void BM_VerticalZoomFrame(benchmark::State& state) {
    const ZoomBucket bucket = bucketOf(state);
    LanesFixture f(bucket);
    // The view switches between the registered bucket and the next finer one. Hour is paired with
    // Day instead, so the two always differ and every iteration changes the zoom.
    const ZoomBucket other =
        bucket == ZoomBucket::Hour ? ZoomBucket::Day : deck::finerBucket(bucket);
    bool at = true;
    for (auto _ : state) {
        f.range().setZoomBucket(at ? other : bucket);
        at = !at;
        paint(*f.view);
    }
    laneLabel(state, f);
}

void BM_VerticalPanFrame(benchmark::State& state) {
    LanesFixture f(bucketOf(state));
    const int64_t step = deck::zoomBucketSpanMs(bucketOf(state)) / 100;
    int64_t sign = -1;
    for (auto _ : state) {
        // The window moves by a hundredth of its span and back again, so it stays within one step
        // of its first place and the frames keep showing much the same events.
        f.range().panHistoryRange(sign * step);
        sign = -sign;
        paint(*f.view);
    }
    laneLabel(state, f);
}

// ---- Legacy chart ----------------------------------------------------------------------------

struct LegacyFixture {
    testing::FakeClock clock{kStart + int64_t{kEvents} * kStepMs};
    testing::MemoryPreferences prefs;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<fronts::ui::LegacyTimelineView> view;

    explicit LegacyFixture(deck::TimeRange range) {
        // The preferences must be open before the container takes the pointer below. They and the
        // clock are declared ahead of the container and so outlive it.
        prefs.open();
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{systems::clockProvider.overrideWithValue(&clock),
                                         preferenceStoreProvider.overrideWithValue(prefs.get())});
        view = std::make_unique<fronts::ui::LegacyTimelineView>(*container);
        view->resize(900, 800);
        view->show();
        show(range);
        paintAll(*view);
    }

    // The chart of a long history is built on a worker: this waits for it.
    void show(deck::TimeRange range) {
        // Without the wait a frame would paint before the new chart was there. The range benchmark
        // calls this inside its loop, so its frame time includes the worker's build. While nothing
        // happens the loop sleeps and uses no processor time.
        view->setData(sources, range);
        while (view->building()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // Shared, as the screen gets them from its providers.
    const fronts::ui::LegacyChartSources sources{
        std::make_shared<const graph::SharedMembers>(history().members),
        std::make_shared<const std::vector<FrontEvent>>(history().events), nullptr};
};

// Changing the range (the chart's zoom) and drawing the top of the new chart.
void BM_LegacyRangeFrame(benchmark::State& state) {
    LegacyFixture f(deck::TimeRange::OneWeek);
    const deck::TimeRange ranges[] = {deck::TimeRange::OneWeek, deck::TimeRange::OneMonth};
    int i = 0;
    for (auto _ : state) {
        // Week and month take turns, so from the second frame on, each call asks for a range other
        // than the one shown.
        f.show(ranges[i++ % 2]);
        paint(*f.view);
    }
    state.SetLabel(std::to_string(f.view->chart().entries.size()) + " entries");
}

// Scrolling down a month's chart (40,000 px).
void BM_LegacyScrollFrame(benchmark::State& state) {
    LegacyFixture f(deck::TimeRange::OneMonth);
    QScrollBar* bar = f.view->scrollArea()->verticalScrollBar();
    int i = 0;
    for (auto _ : state) {
        // Each frame scrolls 97 px further and wraps at the end of the range: with a maximum of
        // 1,000 it goes 0, 97 and so on to 970, then 67. The lower bound of 1 prevents a division
        // by zero when the chart fits without scrolling.
        bar->setValue((i++ * 97) % std::max(1, bar->maximum()));
        paint(*f.view);
    }
    state.SetLabel(std::to_string(f.view->chart().entries.size()) + " entries, " +
                   std::to_string(f.view->markers().size()) + " markers made");
}

BENCHMARK(BM_CompassGraphAndBuckets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompassScrubFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompassZoomFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerticalLanesOneYearBuild)->Unit(benchmark::kMillisecond);
// Each of the three lane benchmarks runs five times, once for every argument from 0 to 4, which
// bucketOf turns into a zoom bucket.
BENCHMARK(BM_VerticalScrubFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerticalZoomFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerticalPanFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LegacyRangeFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LegacyScrollFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // This must precede the application object, which chooses its platform plugin when
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int result =
        tambrel::bench::run_with_goals(argc, argv,
                                       {{"compass graph and buckets vs one sorted pass",
                                         "BM_CompassGraphAndBuckets", "BM_SortedPass", 1.0, 0.5}});
    // Work still pending is settled while the application object exists, and the result is kept
    // until that is done.
    tambrel::settlePendingWork();
    return result;
}
