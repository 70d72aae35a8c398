// The deck of member cards with 2,000 members, offscreen: the first layout and paint, a resize,
// one scroll step, and the auto-scroll under a card held at the edge, each as one frame (layout
// and paint of the visible part). Each runs with member cards and with plain cards, which tells
// the grid's own share from the cards' painting.
// One portrait card painted on its own, plain and with each kind of cut, gives a card's share.
// Member cards all look alike (one letter, one colour), so they share one cut picture; distinct
// cards give each member a colour of its own and start each first layout with no shared
// pictures, as a deck of real members opened for the first time does. Art cards paint a tarot
// card or a standing figure of their own over the whole face, as generated members show them.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "deck/ui/card_art_painters.h"
#include "deck/ui/card_mask_clip.h"
#include "deck/ui/deck_grid.h"
#include "deck/ui/member_card.h"
#include "testing/fake_clock.h"
#include "widgets/carried_card.h"
#include "widgets/drag_auto_scroll_region.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"
#include "widgets/key_caps.h"
#include "widgets/look.h"

namespace {

using namespace tambrel;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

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

// A card that paints only a rounded box and its name: with it the figures are the grid's own
// (building, placing and setting aside cards, and the scroll area) rather than the member card's.
class PlainCard : public QWidget {
public:
    explicit PlainCard(QString name) : m_name(std::move(name)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(60, 60, 80));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        painter.drawText(rect(), Qt::AlignCenter, m_name);
    }

private:
    QString m_name;
};

// A card whose whole face is painted art: the tarot card or the standing figure of its index,
// each in a colour of its own, as generated members' cards show them.
class ArtCard : public QWidget {
public:
    ArtCard(int index, bool tarot) : m_index(index), m_tarot(tarot) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor tint = QColor::fromHsl((m_index * 37) % 360, 170, 120);
        const uint32_t value = static_cast<uint32_t>(m_index * 2654435761u);
        const shell::CardArt art = m_tarot ? shell::CardArt(shell::CardArtRef{"tarot", value})
                                           : shell::CardArt(shell::CardArtRef{"touhou", value});
        deck::ui::paintCardArt(painter, QRectF(rect()), art, tint, QColor(24, 20, 18));
    }

private:
    int m_index;
    bool m_tarot;
};

enum class Cards { Member, Distinct, Plain, Tarot, Figure };

// A colour of its own for each member of the bench (ids end in their index).
shell::Argb distinctColor(const QString& id) {
    const int index = id.section(QLatin1Char('_'), -1).toInt();
    return widgets::fromQColor(
        QColor::fromHsl((index * 37) % 360, 160 + index % 80, 90 + index % 60));
}

struct Deck {
    QScrollArea area;
    deck::ui::DeckGrid* grid;

    explicit Deck(Cards cards = Cards::Member) {
        deck::ui::DeckGridActions actions;
        grid = new deck::ui::DeckGrid(
            [cards](const QString& id, CardSize size) -> QWidget* {
                if (cards == Cards::Plain) return new PlainCard(id);
                if (cards == Cards::Tarot || cards == Cards::Figure) {
                    return new ArtCard(id.section(QLatin1Char('_'), -1).toInt(),
                                       cards == Cards::Tarot);
                }
                graph::Member m;
                m.id = id.toStdString();
                m.name = "Member";
                if (cards == Cards::Distinct) m.color = distinctColor(id);
                return new deck::ui::MemberCardView(m, size);
            },
            std::move(actions), widgets::DragSettings{});
        area.setWidgetResizable(true);
        area.setWidget(grid);
        area.resize(1200, 900);
        area.show();
    }
};

void BM_DeckFirstLayout2000(benchmark::State& state, Cards cards) {
    app();
    deck::ui::CutLayer::clearShared();
    const auto list = members(2000);
    for (auto _ : state) {
        auto deck = std::make_unique<Deck>(cards);
        deck->grid->setCards(list, {});
        frame(deck->area);
        state.PauseTiming();
        // Tearing the deck down is no part of its first frame.
        deck.reset();
        if (cards == Cards::Distinct) deck::ui::CutLayer::clearShared();
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_DeckFirstLayout2000, member_cards, Cards::Member)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckFirstLayout2000, distinct_cards, Cards::Distinct)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckFirstLayout2000, plain_cards, Cards::Plain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckFirstLayout2000, tarot_art_cards, Cards::Tarot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckFirstLayout2000, figure_art_cards, Cards::Figure)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DeckResize2000(benchmark::State& state, Cards cards) {
    app();
    deck::ui::CutLayer::clearShared();
    Deck deck(cards);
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
BENCHMARK_CAPTURE(BM_DeckResize2000, member_cards, Cards::Member)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckResize2000, distinct_cards, Cards::Distinct)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckResize2000, plain_cards, Cards::Plain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A drag of the window's edge: each frame a width the deck has not had, nothing shared kept.
void BM_DeckDragResize2000(benchmark::State& state) {
    app();
    deck::ui::CutLayer::clearShared();
    Deck deck(Cards::Distinct);
    deck.grid->setCards(members(2000), {});
    frame(deck.area);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        deck::ui::CutLayer::clearShared();
        step = (step + 1) % 200;
        state.ResumeTiming();
        deck.area.resize(1200 + 2 * step, 900);
        QCoreApplication::sendPostedEvents();
        frame(deck.area);
    }
}
BENCHMARK(BM_DeckDragResize2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeckScrollStep2000(benchmark::State& state, Cards cards) {
    app();
    deck::ui::CutLayer::clearShared();
    Deck deck(cards);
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
BENCHMARK_CAPTURE(BM_DeckScrollStep2000, member_cards, Cards::Member)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckScrollStep2000, distinct_cards, Cards::Distinct)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckScrollStep2000, plain_cards, Cards::Plain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckScrollStep2000, tarot_art_cards, Cards::Tarot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckScrollStep2000, figure_art_cards, Cards::Figure)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A card carried to the bottom edge of the deck and held there: each frame is one tick of the
// auto-scroll region (on a fake clock, one 16 ms frame a tick, past the dwell and the ramp, so
// every frame scrolls 17.6 points) and the layout and paint of what came into view. The slowest
// frame is reported as max_ms beside the mean.
void BM_DeckAutoScroll2000(benchmark::State& state, Cards cards) {
    app();
    deck::ui::CutLayer::clearShared();
    tambrel::testing::FakeClock clock;
    widgets::DropZoneLayerHost host;
    auto* area = new QScrollArea;
    deck::ui::DeckGridActions actions;
    auto* grid = new deck::ui::DeckGrid(
        [cards](const QString& id, CardSize size) -> QWidget* {
            if (cards == Cards::Plain) return new PlainCard(id);
            graph::Member m;
            m.id = id.toStdString();
            m.name = "Member";
            return new deck::ui::MemberCardView(m, size);
        },
        std::move(actions), widgets::DragSettings{}, clock);
    area->setWidgetResizable(true);
    area->setWidget(grid);
    auto* region = new widgets::DragAutoScrollRegion(area, Qt::Vertical, clock);
    host.setContent(region);
    host.resize(1200, 900);
    host.show();
    grid->setCards(members(2000), {});
    frame(*area);
    QScrollBar* bar = area->verticalScrollBar();
    const QPointF edge = region->mapToGlobal(QPointF(600, 899));
    host.layer().startDrag(widgets::Carried{.kind = widgets::CarryKind::Card,
                                            .card = widgets::CarriedCard::deckMember("held"),
                                            .containerId = {},
                                            .action = std::nullopt},
                           edge);
    host.layer().updatePointer(edge);
    host.layer().dragMoved(edge);
    clock.advance(40 * widgets::DragAutoScrollRegion::kFrameMs);  // past the dwell and ramp
    double slowest = 0;
    int64_t scrolled = 0;
    for (auto _ : state) {
        if (bar->value() >= bar->maximum()) {
            state.PauseTiming();
            bar->setValue(0);
            frame(*area);
            state.ResumeTiming();
        }
        const int before = bar->value();
        const auto start = std::chrono::steady_clock::now();
        clock.advance(widgets::DragAutoScrollRegion::kFrameMs);
        frame(*area);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        slowest = std::max(slowest, took.count());
        scrolled += bar->value() - before;
    }
    state.counters["max_ms"] = slowest;
    state.counters["px_per_frame"] =
        static_cast<double>(scrolled) / std::max<int64_t>(1, state.iterations());
    host.layer().dragCancelled();
}
BENCHMARK_CAPTURE(BM_DeckAutoScroll2000, member_cards, Cards::Member)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeckAutoScroll2000, plain_cards, Cards::Plain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The deck going on the window's thread, as a new workspace replaces the old one: the grid held
// the only copy of its members, each with a description, pronouns and pictures as a real system's
// have (the first layout built the visible cards). max_ms is the slowest teardown.
void BM_DeckTeardown(benchmark::State& state) {
    app();
    const int count = int(state.range(0));
    double slowest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto deck = std::make_unique<Deck>(Cards::Plain);
        std::vector<graph::Member> list = members(count);
        for (graph::Member& m : list) {
            m.pronouns = "they/them";
            m.desc = std::string(400, 'd') + m.id;
            m.avatarUrl = "https://example.invalid/avatars/" + m.id + ".png";
            m.bannerUrl = "https://example.invalid/banners/" + m.id + ".png";
        }
        deck->grid->setCards(std::move(list), {});
        frame(deck->area);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        deck.reset();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - started;
        slowest = std::max(slowest, took.count());
    }
    state.counters["max_ms"] = slowest;
}
BENCHMARK(BM_DeckTeardown)
    ->Arg(10000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A new list of 10,000 members given to a deck that shows another (a new system, an import):
// setCards and the frame after it, the grid holding the only copy of each list.
void BM_DeckNewList(benchmark::State& state) {
    app();
    const int count = int(state.range(0));
    Deck deck(Cards::Plain);
    deck.grid->setCards(members(count), {});
    frame(deck.area);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<graph::Member> next = members(count);
        state.ResumeTiming();
        deck.grid->setCards(std::move(next), {});
        frame(deck.area);
    }
}
BENCHMARK(BM_DeckNewList)->Arg(10000)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The keys column of the shortcuts sheet: 60 sequences of two chords of two caps each made,
// laid out and painted once, as opening the sheet does.
void BM_KeyCapsSheet(benchmark::State& state) {
    app();
    const std::vector<std::vector<QString>> keys = {{QStringLiteral("Ctrl"), QStringLiteral("K")},
                                                    {QStringLiteral("Shift"), QStringLiteral("P")}};
    for (auto _ : state) {
        QWidget sheet;
        auto* column = new QVBoxLayout(&sheet);
        for (int i = 0; i < 60; ++i) {
            column->addWidget(widgets::newKeySequenceCaps(keys, 220, {}, &sheet));
        }
        sheet.resize(240, 2400);
        sheet.show();
        QCoreApplication::sendPostedEvents();
        QImage target(sheet.size(), QImage::Format_ARGB32_Premultiplied);
        sheet.render(&target);
    }
}
BENCHMARK(BM_KeyCapsSheet)->Unit(benchmark::kMillisecond)->UseRealTime();

// One shown portrait card painted again and again, as a frame paints a card that stays in view.
void BM_MemberCardPaint(benchmark::State& state, graph::CardMask mask, bool fronting) {
    app();
    QWidget host;
    host.resize(160, 260);
    graph::Member m;
    m.id = "member_1";
    m.name = "Member 1";
    m.cardMask = mask;
    auto* card = new deck::ui::MemberCardView(m, CardSize::Portrait,
                                              {.flags = {.fronting = fronting}}, &host);
    card->setGeometry(10, 10, 135, 240);
    host.show();
    QCoreApplication::sendPostedEvents();
    QImage target(host.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        host.render(&painter);
    }
}
BENCHMARK_CAPTURE(BM_MemberCardPaint, plain, graph::CardMask::None, false)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_MemberCardPaint, fronting, graph::CardMask::None, true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_MemberCardPaint, star_mask, graph::CardMask::Star, false)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A window's glowing cards painted for the first time, as the deck of a system opened for the
// first time shows them: eight fronting portrait cards, each in a colour of its own, made anew
// for each iteration (with no shared pictures), then one frame of the window.
void BM_FreshGlowingCards(benchmark::State& state) {
    app();
    constexpr int kCards = 8;
    QWidget window;
    window.resize(kCards * 150 + 20, 280);
    window.show();
    QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
    QWidget* row = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        delete row;
        deck::ui::CutLayer::clearShared();
        row = new QWidget(&window);
        row->setGeometry(window.rect());
        for (int i = 0; i < kCards; ++i) {
            graph::Member m;
            m.id = "member_" + std::to_string(i);
            m.name = "Member " + std::to_string(i);
            m.color = distinctColor(QString::fromStdString(m.id));
            auto* card = new deck::ui::MemberCardView(m, CardSize::Portrait,
                                                      {.flags = {.fronting = true}}, row);
            card->setGeometry(10 + i * 150, 20, 135, 240);
        }
        row->show();
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
        QPainter painter(&target);
        window.render(&painter);
    }
    delete row;
}
BENCHMARK(BM_FreshGlowingCards)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
