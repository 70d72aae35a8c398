// Typing into the real deck search of a system of 30,000 members, offscreen: the members view of
// the home table on a member list of that size (names of two words and a number, pronouns of
// three kinds, a display name on every third member), and a person typing a query a key at a
// time, then taking it back a key at a time. For each keystroke the benchmark counts the UI
// thread's longest step (its CPU time between two turns of the event loop, marked by a 1 ms
// timer) from the key press until the deck shows that query's members and the grid has drawn.
//
//   BM_DeckSearchKeystroke/30000  the figure "longest_ms" is the longest step over every
//                                 keystroke of the run; "worst_wall_ms" the same on the wall clock
//   BM_BareLoop                   the anchor: the same watch over a loop with nothing to do
//
// Goal: every keystroke answers within a frame (longest_ms <= 16). Run with QT_QPA_PLATFORM=
// offscreen (set when unset); TAMBREL_DECK_SEARCH_STEPS=1 prints each keystroke's longest step
// on stderr.
#include <benchmark/benchmark.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "deck/deck_state.h"
#include "deck/ui/deck_grid.h"
#include "deck/ui/deck_search_field.h"
#include "deck/ui/deck_view_scope_host.h"
#include "members/member_order.h"
#include "table/view_filters.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "ui_hold.h"

namespace {

using namespace tambrel;

QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

const char* const kWords[] = {"luna", "sky",     "river",   "ember", "moss",    "willow", "ash",
                              "fern", "cinder",  "dawn",    "dusk",  "frost",   "gale",   "harbor",
                              "ivy",  "juniper", "kestrel", "lark",  "maple",   "nova",   "onyx",
                              "pine", "quill",   "rowan",   "sage",  "thistle", "umber",  "vale"};

std::vector<graph::Member> generated(int count) {
    std::vector<graph::Member> out;
    out.reserve(static_cast<size_t>(count));
    const char* const pronouns[] = {"she/her", "he/him", "they/them"};
    for (int i = 0; i < count; ++i) {
        graph::Member m;
        m.id = "member_" + std::to_string(100000 + i);
        m.name = std::string(kWords[i % std::size(kWords)]) + " " +
                 kWords[(i / 7) % std::size(kWords)] + " " + std::to_string(i);
        m.pronouns = pronouns[i % 3];
        if (i % 3 == 0) m.displayName = "Ëlla " + std::to_string(i);
        out.push_back(std::move(m));
    }
    return out;
}

// Runs the loop until `done` holds, marking each turn; bounded by turns, never timed.
template <typename F>
bool spinUntil(bench::Held& held, F done) {
    for (int i = 0; i < 200000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        held.mark();
    }
    return done();
}

void BM_DeckSearchKeystroke(benchmark::State& state) {
    (void)app();
    const int count = static_cast<int>(state.range(0));
    const graph::SharedMembers list(generated(count));
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    tambrel::testing::FakeClock clock;
    state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get()),
                                members::membersProvider.overrideWithValue(list)});
    // As the home table puts a members view on the deck: inside its stored view filters, which
    // keep the search text (the view's system scope is left out: the members here are given).
    table::ViewFilters filters(container, table::viewFilterKey("home", "members"));
    tambrel::testing::runTask(filters.load());
    QWidget window;
    tambrel::ui::setContainerOf(&window, &container);
    window.resize(1200, 900);
    auto* view = new deck::ui::DeckViewScopeHost(container, filters, clock, &window);
    view->resize(1200, 900);
    window.show();
    bench::Held idle;
    deck::ui::DeckGrid* grid = nullptr;
    deck::ui::DeckSearchField* field = nullptr;
    spinUntil(idle, [&] {
        grid = view->findChild<deck::ui::DeckGrid*>();
        field = view->findChild<deck::ui::DeckSearchField*>();
        return grid && field;
    });
    if (!grid || !field ||
        !spinUntil(idle, [&] { return grid->visibleIds().size() == static_cast<size_t>(count); })) {
        state.SkipWithError("the deck did not show the members");
        tambrel::testing::runTask(filters.whenSaved());
        return;
    }
    field->lineEdit()->setFocus();

    // Each keystroke and the number of members its query finds, worked out before the clock runs.
    const QString typed = QStringLiteral("river sky 12");
    std::vector<std::pair<int, size_t>> keys;  // (key, members shown after it)
    {
        for (int i = 1; i <= typed.size(); ++i) {
            keys.emplace_back(
                typed.at(i - 1).unicode(),
                deck::searchDeckPositions(list, DeckArchMode::Deck, typed.left(i).toStdString())
                    .size());
        }
        for (int i = static_cast<int>(typed.size()) - 1; i >= 0; --i) {
            keys.emplace_back(
                Qt::Key_Backspace,
                deck::searchDeckPositions(list, DeckArchMode::Deck, typed.left(i).toStdString())
                    .size());
        }
    }

    QTimer tick;
    tick.setInterval(1);
    double longest = 0;
    double longestWall = 0;
    int64_t keystrokes = 0;
    for (auto _ : state) {
        for (const auto& [key, shown] : keys) {
            bench::Held held;
            QObject::connect(&tick, &QTimer::timeout, &tick, [&held] { held.mark(); });
            tick.start();
            held.start();
            if (key == Qt::Key_Backspace) {
                QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
            } else {
                QTest::keyClick(field->lineEdit(), static_cast<char>(key));
            }
            held.mark();
            const bool shownNow =
                spinUntil(held, [&] { return grid->visibleIds().size() == shown; });
            // The frame that shows it.
            grid->repaint();
            held.mark();
            tick.stop();
            QObject::disconnect(&tick, nullptr, &tick, nullptr);
            if (!shownNow) {
                state.SkipWithError("the deck did not show a query's members");
                tambrel::testing::runTask(filters.whenSaved());
                return;
            }
            if (std::getenv("TAMBREL_DECK_SEARCH_STEPS")) {
                std::fprintf(stderr, "[deck search] key %d shows %zu: longest %.2f ms\n", key,
                             shown, held.longestMs);
            }
            longest = std::max(longest, held.longestMs);
            longestWall = std::max(longestWall, held.longestWallMs);
            ++keystrokes;
        }
    }
    state.counters["longest_ms"] = longest;
    state.counters["worst_wall_ms"] = longestWall;
    state.counters["keystrokes"] = static_cast<double>(keystrokes);
    // The view's stored search is written on a worker into the preferences above.
    tambrel::testing::runTask(filters.whenSaved());
    tambrel::testing::drainEvents();
    prefs.flush();
}
BENCHMARK(BM_DeckSearchKeystroke)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The anchor: the same watch over an idle loop for as many turns as a keystroke takes.
void BM_BareLoop(benchmark::State& state) {
    (void)app();
    QTimer tick;
    tick.setInterval(1);
    double longest = 0;
    for (auto _ : state) {
        bench::Held held;
        QObject::connect(&tick, &QTimer::timeout, &tick, [&held] { held.mark(); });
        tick.start();
        held.start();
        int turns = 0;
        spinUntil(held, [&] { return ++turns > 50; });
        tick.stop();
        QObject::disconnect(&tick, nullptr, &tick, nullptr);
        longest = std::max(longest, held.longestMs);
    }
    state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
