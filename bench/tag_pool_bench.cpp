// The tag pool on a large system, offscreen: 2,000 tags in a tree six levels deep with 300 of
// its branches open (about 900 rows), 600 members tagged across it. Its first frame (the rows of
// the open branches and the layout of the list, then a paint of what shows) and one scroll step
// of a screen down the list, each as one frame. Goal: each under 16 ms. A frame is the pending
// layout and a paint of the window.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "fronts/tag_providers.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "graph/tag_record.h"
#include "tags/ui/tag_pool_view.h"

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

// 2,000 tags: eight roots with three children each, theirs in turn, down to six levels.
std::vector<graph::TagRecord> tagTree() {
    std::vector<graph::TagRecord> out;
    std::vector<std::string> level;
    for (int i = 0; i < 8; ++i) {
        graph::TagRecord t;
        t.id = "tag_r" + std::to_string(i);
        t.label = "Root " + std::to_string(i);
        t.order = static_cast<int64_t>(out.size());
        t.color = 0xFF000000u | static_cast<uint32_t>(i * 0x203040);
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
                t.order = c;
                out.push_back(t);
                next.push_back(t.id);
            }
        }
        level = std::move(next);
    }
    while (out.size() < 2000) {
        graph::TagRecord t;
        t.id = "tag_extra_" + std::to_string(out.size());
        t.label = "Extra " + std::to_string(out.size());
        t.parentId = level.front();
        t.order = static_cast<int64_t>(out.size());
        out.push_back(t);
    }
    return out;
}

// The first 300 tags that have children, roots first.
std::set<std::string> openBranches(const std::vector<graph::TagRecord>& tags) {
    std::set<std::string> parents;
    for (const auto& t : tags) {
        if (t.parentId) parents.insert(*t.parentId);
    }
    std::set<std::string> out;
    for (const auto& t : tags) {
        if (out.size() >= 300) break;
        if (parents.count(t.id)) out.insert(t.id);
    }
    return out;
}

// The tags as nodes, with 600 members tagged across them (every tenth archived).
std::shared_ptr<graph::InMemoryGraphStore> storeOf(const std::vector<graph::TagRecord>& tags) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    for (const auto& t : tags) {
        Json props{{"label", t.label}, {"order", t.order}};
        if (t.parentId) props["parentId"] = *t.parentId;
        store->upsertNode(graph::GraphNode(t.id, graph::NodeType::Tag, std::move(props)));
    }
    for (int i = 0; i < 600; ++i) {
        const std::string id = "member_" + std::to_string(i);
        store->upsertNode(graph::GraphNode(id, graph::NodeType::Member,
                                           Json{{"name", id}, {"archived", i % 10 == 0}}));
        const std::string& tag = tags[static_cast<size_t>(i * 37) % tags.size()].id;
        store->upsertEdge(graph::GraphEdge("edge_tag_" + id + "_" + tag, id, tag,
                                           graph::EdgeType::TaggedWith, Json::object()));
    }
    return store;
}

struct Pool {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    tags::ui::TagTreeModel* model = nullptr;
    tags::ui::TagTreeList* list = nullptr;
};

// The pool's list as the tag pool builds it: the model gets the tags with the store's counts,
// then the open branches.
std::unique_ptr<Pool> openPool(const std::vector<graph::TagRecord>& tags,
                               const std::shared_ptr<graph::InMemoryGraphStore>& store,
                               const std::set<std::string>& open) {
    auto pool = std::make_unique<Pool>();
    pool->window->resize(900, 900);
    pool->model = new tags::ui::TagTreeModel(pool->window.get());
    pool->list = new tags::ui::TagTreeList(pool->model, systemClock(), pool->window.get());
    pool->list->resize(900, 900);
    pool->model->setTags(tags, [store, tags](const std::string& id) {
        return fronts::tagSubtreeCounts(*store, tags, id);
    });
    pool->model->setExpanded(open);
    pool->window->show();
    frame(*pool->window);
    return pool;
}

void BM_TagPoolFirstFrame2000(benchmark::State& state) {
    app();
    const auto tags = tagTree();
    const auto store = storeOf(tags);
    const auto open = openBranches(tags);
    size_t rows = 0;
    for (auto _ : state) {
        auto pool = openPool(tags, store, open);
        rows = pool->model->rows().size();
        state.PauseTiming();
        pool.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_TagPoolFirstFrame2000)->Unit(benchmark::kMillisecond);

void BM_TagPoolScrollStep2000(benchmark::State& state) {
    app();
    const auto tags = tagTree();
    const auto store = storeOf(tags);
    auto pool = openPool(tags, store, openBranches(tags));
    QScrollBar* bar = pool->list->verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        frame(*pool->window);
    }
}
BENCHMARK(BM_TagPoolScrollStep2000)->Unit(benchmark::kMillisecond);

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
