// The deck of member cards with 2,000 members, offscreen: the first layout and paint, a resize,
// and one scroll step, each as one frame (layout and paint of the visible part).

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "deck/ui/deck_grid.h"
#include "deck/ui/member_card.h"

namespace {

using namespace tambrel;

QApplication& app() {
    static int argc = 1;
    static char name[] = "deck_screen_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication instance(argc, argv);
    return instance;
}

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

// One frame of the visible part: the pending layout, then a paint of the viewport.
void frame(QScrollArea& area) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage target(area.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    area.viewport()->render(&painter);
}

struct Deck {
    QScrollArea area;
    deck::ui::DeckGrid* grid;

    Deck() {
        deck::ui::DeckGridActions actions;
        grid = new deck::ui::DeckGrid(
            [](const QString& id, CardSize size) {
                graph::Member m;
                m.id = id.toStdString();
                m.name = "Member";
                return new deck::ui::MemberCardView(m, size);
            },
            std::move(actions), widgets::DragSettings{});
        area.setWidgetResizable(true);
        area.setWidget(grid);
        area.resize(1200, 900);
        area.show();
    }
};

void BM_DeckFirstLayout2000(benchmark::State& state) {
    app();
    const auto list = members(2000);
    for (auto _ : state) {
        Deck deck;
        deck.grid->setCards(list, {});
        frame(deck.area);
        state.PauseTiming();
        deck.area.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeckFirstLayout2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeckResize2000(benchmark::State& state) {
    app();
    Deck deck;
    deck.grid->setCards(members(2000), {});
    frame(deck.area);
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        deck.area.resize(wide ? 1400 : 1200, 900);
        QCoreApplication::sendPostedEvents();
        frame(deck.area);
    }
}
BENCHMARK(BM_DeckResize2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeckScrollStep2000(benchmark::State& state) {
    app();
    Deck deck;
    deck.grid->setCards(members(2000), {});
    frame(deck.area);
    QScrollBar* bar = deck.area.verticalScrollBar();
    int position = 0;
    for (auto _ : state) {
        position = (position + 120) % std::max(1, bar->maximum());
        bar->setValue(position);
        frame(deck.area);
    }
}
BENCHMARK(BM_DeckScrollStep2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
