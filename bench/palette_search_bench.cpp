// One keystroke in the search palette on a large system (5,000 members, 2,000 tags, 5,000
// journal entries, 200,000 front events): the query parsed and matched against every prepared
// search text, beside a plain lower-cased substring scan over the same texts in the same run.
// Goal: the search costs at most twice the scan (ratio >= 0.5), and a keystroke with the
// palette's redraw stays under 16 ms (BM_PaletteKeystrokeWithRedraw, real time per iteration).
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true on a shared
// machine.
#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <random>
#include <string>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "fronts/front_queries.h"
#include "fronts/search_query.h"
#include "fronts/tag_providers.h"
#include "journal/journal_queries.h"
#include "members/member_order.h"
#include "ratio_report.h"
#include "table/palette_search.h"
#include "table/ui/command_palette.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

constexpr int kMembers = 5000;
constexpr int kTags = 2000;
constexpr int kJournal = 5000;
constexpr int kFrontEvents = 200000;

const char* const kWords[] = {"luna", "sky",     "river",   "ember", "moss",    "willow", "ash",
                              "fern", "cinder",  "dawn",    "dusk",  "frost",   "gale",   "harbor",
                              "ivy",  "juniper", "kestrel", "lark",  "maple",   "nova",   "onyx",
                              "pine", "quill",   "rowan",   "sage",  "thistle", "umber",  "vale"};

std::string words(std::mt19937& rng, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += kWords[rng() % std::size(kWords)];
    }
    return out;
}

const table::PaletteSources& sources() {
    static const table::PaletteSources s = [] {
        table::PaletteSources out;
        std::mt19937 rng(11);
        for (int i = 0; i < kTags; ++i) {
            graph::TagRecord tag;
            tag.id = "t" + std::to_string(i);
            tag.label = words(rng, 2);
            if (i >= 20) tag.parentId = "t" + std::to_string(rng() % i);
            out.tags.push_back(std::move(tag));
        }
        for (int i = 0; i < kMembers; ++i) {
            graph::Member m;
            m.id = "m" + std::to_string(i);
            m.name = words(rng, 1) + " " + std::to_string(i);
            m.pronouns = (i % 2) ? "she/her" : "they/them";
            m.desc = words(rng, 12);
            m.hasColor = true;
            out.members.push_back(std::move(m));
        }
        for (int i = 0; i < kJournal; ++i) {
            journal::JournalEntry e;
            e.id = "j" + std::to_string(i);
            e.title = words(rng, 3);
            e.content = words(rng, 40);
            e.date =
                graph::Instant(std::chrono::milliseconds(1'700'000'000'000LL - i * 3'600'000LL));
            out.journalEntries.push_back(std::move(e));
        }
        for (int i = 0; i < kFrontEvents; ++i) {
            graph::FrontEvent e;
            e.id = "f" + std::to_string(i);
            const int n = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < n; ++k)
                e.memberIds.push_back("m" + std::to_string(rng() % kMembers));
            if (i % 7 == 0) e.customStatus = words(rng, 2);
            e.start =
                graph::Instant(std::chrono::milliseconds(1'700'000'000'000LL - i * 600'000LL));
            out.frontEvents.push_back(std::move(e));
        }
        return out;
    }();
    return s;
}

const table::PaletteSearchIndex& index() {
    static const table::PaletteSearchIndex i(sources());
    return i;
}

int64_t preparedBytes() {
    int64_t bytes = 0;
    for (const QString& text : index().preparedTexts()) bytes += text.size() * 2;
    return bytes;
}

// A query that few texts hold, so every text is read by both sides (the caps stop nothing).
void BM_KeystrokeSearch(benchmark::State& state, const char* query) {
    for (auto _ : state) {
        table::SearchResults results = index().search(query);
        benchmark::DoNotOptimize(results);
    }
    state.SetBytesProcessed(state.iterations() * preparedBytes());
}
BENCHMARK_CAPTURE(BM_KeystrokeSearch, rare_term, "zzq")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeystrokeSearch, two_rare_terms_and_not, "zzq OR qqz NOT luna")
    ->Unit(benchmark::kMillisecond);

// The yardstick: each prepared text, lower-cased already, searched for the lower-cased term.
void BM_PlainLoweredScan(benchmark::State& state) {
    const QString term = fronts::lowerForSearch("zzq");
    for (auto _ : state) {
        size_t found = 0;
        for (const QString& text : index().preparedTexts()) found += text.contains(term) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * preparedBytes());
}
BENCHMARK(BM_PlainLoweredScan)->Unit(benchmark::kMillisecond);

// Preparing the texts: once per change of the lists, not per keystroke.
void BM_PrepareIndex(benchmark::State& state) {
    for (auto _ : state) {
        table::PaletteSearchIndex built(sources());
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(BM_PrepareIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// A keystroke in the real palette: the search, the list rebuilt and the panel drawn.
void BM_PaletteKeystrokeWithRedraw(benchmark::State& state) {
    (void)app();
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    state::Container container(
        {preferenceStoreProvider.overrideWithValue(prefs.get()),
         members::membersProvider.overrideWithValue(sources().members),
         fronts::allTagsProvider.overrideWithValue(sources().tags),
         journal::journalEntriesProvider.overrideWithValue(sources().journalEntries),
         fronts::frontHistoryProvider.overrideWithValue(sources().frontEvents)});
    QWidget root;
    root.resize(1200, 900);
    root.show();
    auto* palette = table::ui::openCommandPalette(&root, container, {}, {});
    for (int i = 0; i < 5; ++i) tambrel::testing::drainEvents();
    const std::vector<const char*> typed =
        state.range(0) == 0
            ? std::vector<const char*>{"l", "lu", "lun", "luna", "luna s", "luna sk", "luna sky"}
            : std::vector<const char*>{"zzq", "zzqx"};
    size_t k = 0;
    for (auto _ : state) {
        palette->field()->setText(QString::fromUtf8(typed[k++ % typed.size()]));
        QPixmap frame = palette->grab();
        benchmark::DoNotOptimize(frame);
    }
    delete palette;
    tambrel::testing::drainEvents();
    prefs.flush();
}
// 0: typing a common word (the caps end the scan early); 1: a term nothing holds (every text
// read, nothing listed).
BENCHMARK(BM_PaletteKeystrokeWithRedraw)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"keystroke search vs plain scan (rare term)", "BM_KeystrokeSearch/rare_term",
          "BM_PlainLoweredScan", 1.0, 0.5},
         // Two terms read each text twice: the anchor is two scans.
         {"keystroke search vs plain scan (OR, NOT)", "BM_KeystrokeSearch/two_rare_terms_and_not",
          "BM_PlainLoweredScan", 0.5, 0.5}});
}
