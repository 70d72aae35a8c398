// The tag screens on large systems, offscreen: the tag picker over 2,000 tags in a tree six
// levels deep (opening it, then each keystroke's filter, rebuild and relayout as one frame), and
// the page of a tag with 5,000 members (its figures and its first frame, then a frame of each
// screen scrolled down its list). A frame is the pending layout and a paint of the window.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <memory>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/member.h"
#include "graph/tag_record.h"
#include "tags/ui/tag_detail_page.h"
#include "tags/ui/tag_picker_sheet.h"
#include "tags/ui/tag_search_field.h"

namespace {

using namespace tambrel;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

void frame(QWidget& widget) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage target(widget.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    widget.render(&painter);
}

// 2,000 tags: eight roots, each with children, theirs in turn, down to six levels, named so that
// a query of a few letters matches a few dozen of them.
std::vector<graph::TagRecord> tagTree() {
    std::vector<graph::TagRecord> out;
    std::vector<std::string> level;
    for (int i = 0; i < 8; ++i) {
        graph::TagRecord t;
        t.id = "tag_r" + std::to_string(i);
        t.label = "Root " + std::to_string(i);
        t.order = static_cast<int64_t>(out.size());
        out.push_back(t);
        level.push_back(t.id);
    }
    for (int depth = 1; depth < 6 && out.size() < 2000; ++depth) {
        std::vector<std::string> next;
        for (size_t p = 0; p < level.size() && out.size() < 2000; ++p) {
            for (int c = 0; c < 3 && out.size() < 2000; ++c) {
                graph::TagRecord t;
                t.id = level[p] + "_" + std::to_string(c);
                t.label = "Tag " + std::to_string(out.size()) + " level " + std::to_string(depth);
                t.parentId = level[p];
                t.order = static_cast<int64_t>(out.size());
                out.push_back(t);
                next.push_back(t.id);
            }
        }
        level = std::move(next);
    }
    while (out.size() < 2000) {  // the rest as leaves of the last level's first tag
        graph::TagRecord t;
        t.id = "tag_extra_" + std::to_string(out.size());
        t.label = "Extra " + std::to_string(out.size());
        t.parentId = level.front();
        t.order = static_cast<int64_t>(out.size());
        out.push_back(t);
    }
    return out;
}

struct Picker {
    state::Container container;
    QWidget window;
    tags::ui::TagPickerSheet* sheet = nullptr;
};

}  // namespace



namespace {

void BM_TagPickerOpen2000(benchmark::State& state) {
    app();
    const auto tags = tagTree();
    for (auto _ : state) {
        state.PauseTiming();
        auto box = std::make_unique<Picker>();
        box->window.resize(1200, 900);
        box->window.show();
        state.ResumeTiming();
        box->sheet = new tags::ui::TagPickerSheet(box->container, {}, &box->window);
        box->sheet->setTags(tags);
        box->sheet->resize(1200, 600);
        box->sheet->show();
        frame(*box->sheet);
        state.PauseTiming();
        box.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TagPickerOpen2000)->Unit(benchmark::kMillisecond);

void BM_TagPickerKeystroke2000(benchmark::State& state) {
    app();
    Picker box;
    box.window.resize(1200, 900);
    box.window.show();
    box.sheet = new tags::ui::TagPickerSheet(box.container, {}, &box.window);
    box.sheet->setTags(tagTree());
    box.sheet->resize(1200, 600);
    box.sheet->show();
    frame(*box.sheet);
    const QString queries[] = {QStringLiteral("1"), QStringLiteral("12"), QStringLiteral("123"),
                               QStringLiteral("12"), QStringLiteral("1"), QString()};
    size_t i = 0;
    for (auto _ : state) {
        box.sheet->searchField()->edit()->setText(queries[i++ % std::size(queries)]);
        frame(*box.sheet);
    }
}
BENCHMARK(BM_TagPickerKeystroke2000)->Unit(benchmark::kMillisecond);

void BM_TagPage5000Members(benchmark::State& state) {
    app();
    graph::TagRecord tag;
    tag.id = "tag_big";
    tag.label = "Everyone";
    std::vector<graph::TagRecord> all{tag};
    std::vector<graph::Member> direct;
    for (int i = 0; i < 5000; ++i) {
        graph::Member m;
        m.id = "member_" + std::to_string(i);
        m.name = "Member " + std::to_string((i * 7919) % 5000);
        m.archived = i % 50 == 0;
        direct.push_back(std::move(m));
    }
    for (auto _ : state) {
        QWidget window;
        window.resize(1200, 900);
        auto view = tags::ui::tagDetailView(tag, all, direct, {}, {});
        QWidget* body = tags::ui::newTagDetailBody(tag, std::move(view), [](const std::string&) {});
        body->setParent(&window);
        body->resize(760, body->sizeHint().height());
        window.show();
        frame(window);
        state.PauseTiming();
        delete body;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TagPage5000Members)->Unit(benchmark::kMillisecond);

// The same page in its scroll area, a screen further down its list each frame, back to the top
// once past the end: the rows that come into sight are made, those that leave go.
void BM_TagPage5000MembersScroll(benchmark::State& state) {
    app();
    graph::TagRecord tag;
    tag.id = "tag_big";
    tag.label = "Everyone";
    std::vector<graph::TagRecord> all{tag};
    std::vector<graph::Member> direct;
    for (int i = 0; i < 5000; ++i) {
        graph::Member m;
        m.id = "member_" + std::to_string(i);
        m.name = "Member " + std::to_string((i * 7919) % 5000);
        if (i % 3 == 0) m.pronouns = "they/them";
        direct.push_back(std::move(m));
    }
    QScrollArea window;
    window.setWidgetResizable(true);
    window.resize(1200, 900);
    window.setWidget(tags::ui::newTagDetailBody(
        tag, tags::ui::tagDetailView(tag, all, direct, {}, {}), [](const std::string&) {}));
    window.show();
    frame(window);
    QScrollBar* bar = window.verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        frame(window);
    }
}
BENCHMARK(BM_TagPage5000MembersScroll)->Unit(benchmark::kMillisecond);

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
