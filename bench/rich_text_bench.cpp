// The rich-text view on a long journal entry: building and laying out its document in each
// flavour against Qt's own markdown import and layout of the same text, and one scroll frame of
// the view in a scrolled page.

#include <benchmark/benchmark.h>

#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <chrono>
#include <string>

#include "core/async/pending_work.h"
#include "ratio_report.h"
#include "richtext/mfm_parser.h"
#include "richtext/sollet_tokens.h"
#include "richtext/ui/rich_text_document.h"
#include "richtext/ui/rich_text_view.h"
#include "widgets/look.h"

namespace {

using namespace tambrel;
using richtext::ui::RichTextContext;

constexpr int kWidth = 600;

// About 100,000 characters: headings, lists, tables, 500 member chips, 200 links and 50 MFM
// functions, in paragraphs of ordinary prose.
const QString& journalEntry() {
    static const QString text = [] {
        QString out;
        int mentions = 0;
        int links = 0;
        int functions = 0;
        for (int section = 0; out.size() < 100'000; ++section) {
            out += QStringLiteral("## Day %1\n\n").arg(section);
            for (int p = 0; p < 4; ++p) {
                out += QStringLiteral(
                    "Woke up early and **wrote** a little before the others came forward; the "
                    "morning was *slow* and quiet, with tea on the balcony. ");
                if (mentions < 500) {
                    out += QStringLiteral("Talked with tambrel:///members/m%1 about it. ")
                               .arg(mentions++ % 50);
                }
                if (mentions < 500) {
                    out += QStringLiteral("Later tambrel:///members/m%1 fronted. ")
                               .arg(mentions++ % 50);
                }
                if (links < 200 && p % 2 == 0) {
                    out +=
                        QStringLiteral("Notes are [here](https://notes.example/%1). ").arg(links++);
                }
                if (functions < 50 && p == 3) {
                    out += QStringLiteral("$[x2 big] ");
                    ++functions;
                }
                out += QStringLiteral("\n\n");
            }
            out += QStringLiteral("- tea\n- a walk\n- ++drawing++\n\n");
            out += QStringLiteral("| who | how long |\n|---|---|\n| Ash | 2h |\n| Bo | 1h |\n\n");
        }
        return out;
    }();
    return text;
}

RichTextContext context() {
    RichTextContext c;
    c.theme = widgets::currentThemeData();
    std::vector<graph::Member> members;
    for (int i = 0; i < 50; ++i) {
        graph::Member m;
        m.id = "m" + std::to_string(i);
        m.name = "Member " + std::to_string(i);
        members.push_back(m);
    }
    c.members = std::make_shared<const std::vector<graph::Member>>(std::move(members));
    return c;
}

void BM_QtMarkdownLayout(benchmark::State& state) {
    const QString& text = journalEntry();
    for (auto _ : state) {
        QTextDocument doc;
        doc.setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
        doc.setTextWidth(kWidth);
        benchmark::DoNotOptimize(doc.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_QtMarkdownLayout)->Unit(benchmark::kMillisecond);

void BM_FirstLayout(benchmark::State& state) {
    const auto flavor = static_cast<MarkdownFlavor>(state.range(0));
    const QString& text = journalEntry();
    const RichTextContext c = context();
    for (auto _ : state) {
        QTextDocument doc;
        if (flavor == MarkdownFlavor::Mfm) {
            benchmark::DoNotOptimize(richtext::ui::buildMfmDocument(doc, text, c));
        } else {
            benchmark::DoNotOptimize(richtext::ui::buildMarkdownDocument(doc, text, flavor, c));
        }
        doc.setTextWidth(kWidth);
        benchmark::DoNotOptimize(doc.size());
    }
    state.SetLabel(std::string(enumName(flavor)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_FirstLayout)
    ->Arg(static_cast<int>(MarkdownFlavor::CommonMark))
    ->Arg(static_cast<int>(MarkdownFlavor::Gfm))
    ->Arg(static_cast<int>(MarkdownFlavor::SimplyPlural))
    ->Arg(static_cast<int>(MarkdownFlavor::Mfm))
    ->Unit(benchmark::kMillisecond);

// The MFM parse and token pass alone, the part of the MFM layout that is not drawing.
void BM_MfmParse(benchmark::State& state) {
    const QString& text = journalEntry();
    const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<size_t>(text.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(richtext::convertSolletNodes(richtext::MfmParser().parse(units)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_MfmParse)->Unit(benchmark::kMillisecond);

// One frame of scrolling: the page moves by a wheel step and the visible part is painted. The
// goal is a frame within 16 ms, read from the table's time column.
void BM_ScrollFrame(benchmark::State& state) {
    QScrollArea area;
    area.resize(kWidth + 20, 800);
    area.setWidgetResizable(true);
    auto* view = new richtext::ui::RichTextView(journalEntry());
    area.setWidget(view);
    area.show();
    QApplication::processEvents();
    QImage frame(area.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = area.verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bar->setValue((step++ * 120) % std::max(1, bar->maximum()));
        area.viewport()->render(&frame);
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(spent.count());
    }
}
BENCHMARK(BM_ScrollFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The application lives in main: as a function-local static it went after main returned,
    // behind Qt's own globals that its destructor still uses.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // First layout within twice Qt's own import and layout: at least half its rate.
    std::vector<tambrel::bench::RatioGoal> goals;
    const char* runs[] = {"BM_FirstLayout/0", "BM_FirstLayout/1", "BM_FirstLayout/2",
                          "BM_FirstLayout/3"};
    const char* labels[] = {"commonMark", "gfm", "simplyPlural", "mfm"};
    for (int i = 0; i < 4; ++i) {
        goals.push_back({std::string("first layout ") + labels[i] + " <= 2x Qt markdown", runs[i],
                         "BM_QtMarkdownLayout", 1.0, 0.5});
    }
    const int result = tambrel::bench::run_with_goals(argc, argv, goals);
    tambrel::settlePendingWork();
    return result;
}
