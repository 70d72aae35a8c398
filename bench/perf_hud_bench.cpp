// The deck screen's scroll frame with 2,000 member cards (as deck_screen_bench measures it),
// with the performance HUD's sampler off and on, in the same run. With the sampler on, the
// frame probe watches every event of the application, and each frame is recorded with its
// build and raster times and followed by the stall tick, as the running HUD does.
// Goal: the frame with the sampler on takes at most 1.05× the frame with it off (a rate ratio
// of at least 0.952). Run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true on a shared machine.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <memory>
#include <string>
#include <vector>

#include "deck/ui/card_mask_clip.h"
#include "deck/ui/deck_grid.h"
#include "deck/ui/member_card.h"
#include "devmode/perf_hud.h"
#include "devmode/ui/perf_hud_overlay.h"
#include "ratio_report.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;

std::vector<graph::Member> members(int count) {
    std::vector<graph::Member> out;
    for (int i = 0; i < count; ++i) {
        graph::Member m;
        m.id = "member_" + std::to_string(i);
        m.name = "Member " + std::to_string(i);
        out.push_back(std::move(m));
    }
    return out;
}

struct Deck {
    QScrollArea area;
    deck::ui::DeckGrid* grid;

    Deck() {
        grid = new deck::ui::DeckGrid(
            [](const QString& id, CardSize size) -> QWidget* {
                graph::Member m;
                m.id = id.toStdString();
                m.name = "Member";
                return new deck::ui::MemberCardView(m, size);
            },
            deck::ui::DeckGridActions{}, widgets::DragSettings{});
        area.setWidgetResizable(true);
        area.setWidget(grid);
        area.resize(1200, 900);
        area.show();
        grid->setCards(members(2000), {});
    }
};

// One frame of the visible part: the pending layout (build), then a paint of the viewport
// (raster). With a recorder, the frame is recorded and the stall tick runs after it.
void frame(QScrollArea& area, devmode::PerfHud* hud) {
    const int64_t start = hud ? hud->now() : 0;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int64_t built = hud ? hud->now() : 0;
    {
        QImage target(area.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&target);
        area.viewport()->render(&painter);
    }
    if (hud != nullptr) {
        const int64_t end = hud->now();
        hud->recordFrames({devmode::FrameTiming{start, start, built, built, end}});
        hud->onTick(end);
    }
}

void BM_DeckScrollFrame2000(benchmark::State& state, bool samplerOn) {
    deck::ui::CutLayer::clearShared();
    Deck deck;
    devmode::PerfHud hud(nullptr);
    std::unique_ptr<devmode::ui::FrameProbe> probe;
    if (samplerOn) {
        testing::runTask(hud.setEnabled(true, false));
        probe = std::make_unique<devmode::ui::FrameProbe>(hud);
    }
    frame(deck.area, samplerOn ? &hud : nullptr);
    QScrollBar* bar = deck.area.verticalScrollBar();
    int position = 0;
    for (auto _ : state) {
        position = (position + 120) % std::max(1, bar->maximum());
        bar->setValue(position);
        frame(deck.area, samplerOn ? &hud : nullptr);
    }
    state.SetBytesProcessed(state.iterations());
    if (samplerOn) state.counters["frames_kept"] = static_cast<double>(hud.frames().size());
    probe.reset();
    testing::runTask(hud.setEnabled(false, false));
}
BENCHMARK_CAPTURE(BM_DeckScrollFrame2000, sampler_off, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckScrollFrame2000, sampler_on, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"HUD sampler on ≥ 1/1.05 of off (frame rate)", "BM_DeckScrollFrame2000/sampler_on/real_time",
          "BM_DeckScrollFrame2000/sampler_off/real_time", 1.0, 1.0 / 1.05}});
}
