// Typing into a long journal entry with the markdown source coloured, against the same keystroke
// in an uncoloured field, and the journal list's filter over 5,000 entries for one search
// keystroke.

#include <benchmark/benchmark.h>

#include <QtGui/QTextCursor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/pending_work.h"
#include "journal/ui/journal_texts.h"
#include "ratio_report.h"
#include "richtext/ui/markdown_source.h"

namespace {

using namespace tambrel;

// About 100,000 characters of markdown source: headings, lists, quotes, emphasis and code.
QString longSource() {
    QString out;
    for (int section = 0; out.size() < 100'000; ++section) {
        out += QStringLiteral("## Day %1\n\n").arg(section);
        out += QStringLiteral(
            "Woke up early and **wrote** a little before the others came forward; the morning "
            "was _slow_ and quiet, with `tea` on the ~~porch~~ balcony.\n");
        out += QStringLiteral("- first thing\n- second *thing*\n1. numbered\n");
        out += QStringLiteral("> a quote with **bold** inside\n\n---\n\n");
    }
    return out;
}

// One keystroke in the middle of the text, then its undo, so the text keeps its length; the
// time of the keystroke alone (the colouring of the changed line runs inside it).
void typeInto(benchmark::State& state, bool highlighted) {
    QPlainTextEdit field;
    field.resize(600, 400);
    std::unique_ptr<richtext::ui::MarkdownSourceController> controller;
    if (highlighted) {
        controller = std::make_unique<richtext::ui::MarkdownSourceController>(field.document());
        controller->setBaseFormat(QTextCharFormat(), QColor(230, 230, 230));
    }
    field.setPlainText(longSource());
    if (controller) controller->rehighlight();
    QApplication::processEvents();
    const int middle = static_cast<int>(field.document()->characterCount() / 2);
    for (auto _ : state) {
        QTextCursor cursor(field.document());
        cursor.setPosition(middle);
        const auto start = std::chrono::steady_clock::now();
        cursor.insertText(QStringLiteral("x"));
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(spent.count());
        state.PauseTiming();
        cursor.deletePreviousChar();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations());
}

void BM_KeystrokeHighlighted(benchmark::State& state) { typeInto(state, true); }
BENCHMARK(BM_KeystrokeHighlighted)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KeystrokePlain(benchmark::State& state) { typeInto(state, false); }
BENCHMARK(BM_KeystrokePlain)->UseManualTime()->Unit(benchmark::kMillisecond);

// Setting the same text in an uncoloured field: the yardstick of a whole colouring pass.
void BM_SetTextPlain(benchmark::State& state) {
    QPlainTextEdit field;
    field.resize(600, 400);
    const QString text = longSource();
    for (auto _ : state) field.setPlainText(text);
    state.SetBytesProcessed(state.iterations() * field.document()->characterCount());
}
BENCHMARK(BM_SetTextPlain)->Unit(benchmark::kMillisecond);

// The colouring rules alone over every line, without a document to lay out.
void BM_HighlightLinesOnly(benchmark::State& state) {
    const QStringList lines = longSource().split(QLatin1Char('\n'));
    const QTextCharFormat base;
    const QColor text(230, 230, 230);
    for (auto _ : state) {
        size_t runs = 0;
        for (const QString& line : lines) {
            runs += richtext::ui::highlightSourceLine(line, base, text).size();
        }
        benchmark::DoNotOptimize(runs);
    }
    state.SetBytesProcessed(state.iterations() * longSource().size());
}
BENCHMARK(BM_HighlightLinesOnly)->Unit(benchmark::kMillisecond);

// The whole text coloured from scratch, as when highlighting is turned on again.
void BM_RehighlightAll(benchmark::State& state) {
    QPlainTextEdit field;
    richtext::ui::MarkdownSourceController controller(field.document());
    field.setPlainText(longSource());
    for (auto _ : state) controller.rehighlight();
    state.SetBytesProcessed(state.iterations() * field.document()->characterCount());
}
BENCHMARK(BM_RehighlightAll)->Unit(benchmark::kMillisecond);

// The journal list's filter over 5,000 entries for a two-word query, as one search keystroke.
void BM_JournalSearch(benchmark::State& state) {
    std::vector<journal::JournalEntry> entries;
    for (int i = 0; i < 5000; ++i) {
        journal::JournalEntry e;
        e.id = "spc_" + std::to_string(i);
        e.title = "Entry " + std::to_string(i) + (i % 7 == 0 ? " at the sea" : " at home");
        e.content = std::string(400, 'a') + (i % 11 == 0 ? " trip" : " walk");
        e.memberIds = {"m" + std::to_string(i % 40)};
        entries.push_back(std::move(e));
    }
    // Arg 1: a subsystem scope of 8 of the 40 members first; arg 0: every entry searched.
    std::optional<fronts::SubsystemScopeFilter> scope;
    if (state.range(0) == 1) {
        scope =
            fronts::SubsystemScopeFilter{{}, {"m1", "m2", "m3", "m7", "m14", "m21", "m28", "m35"}};
    }
    const QString query = QStringLiteral("sea trip");
    // The list keeps its index while the entries stay: a keystroke only searches it.
    const journal::ui::JournalSearchIndex index(entries);
    for (auto _ : state) {
        auto shown = index.filter(scope, query);
        benchmark::DoNotOptimize(shown);
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_JournalSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Making the index again, as when the entries themselves change.
void BM_JournalSearchIndex(benchmark::State& state) {
    std::vector<journal::JournalEntry> entries;
    for (int i = 0; i < 5000; ++i) {
        journal::JournalEntry e;
        e.id = "spc_" + std::to_string(i);
        e.title = "Entry " + std::to_string(i);
        e.content = std::string(400, 'a');
        entries.push_back(std::move(e));
    }
    for (auto _ : state) {
        journal::ui::JournalSearchIndex index(entries);
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_JournalSearchIndex)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // A coloured keystroke within twice an uncoloured one: at least half its rate.
    // The whole text coloured within twice setting it uncoloured.
    const std::vector<tambrel::bench::RatioGoal> goals{
        {"keystroke highlighted <= 2x plain", "BM_KeystrokeHighlighted/manual_time",
         "BM_KeystrokePlain/manual_time", 1.0, 0.5},
        {"whole-text highlight <= 2x set text plain", "BM_RehighlightAll", "BM_SetTextPlain", 1.0,
         0.5}};
    const int result = tambrel::bench::run_with_goals(argc, argv, goals);
    tambrel::settlePendingWork();
    return result;
}
