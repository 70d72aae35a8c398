// The space page's thread on a space of 10,000 messages (a tenth with pictures, a tenth replies),
// offscreen: opening it (the rows given, the bubbles in sight built, laid out and painted) and
// one scroll step (a wheel notch, and a whole screen) with the bubbles that come into sight
// made and those that leave dropped. The same opening over 100 messages is the yardstick: only
// the bubbles in sight are built, so 10,000 messages should cost about what 100 do. Reading the
// messages from the graph is measured apart.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "journal/journal_queries.h"
#include "journal/ui/space_message_bubble.h"
#include "journal/ui/space_thread_view.h"
#include "ratio_report.h"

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

std::vector<journal::SpaceMessage> messages(int count) {
    std::vector<journal::SpaceMessage> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        journal::SpaceMessage m;
        m.id = "smsg_" + std::to_string(i);
        m.spaceId = "spc_1";
        m.createdAt = graph::instantFromEpochMs(1'700'000'000'000 + i * 1000LL);
        m.authorMemberId = "m" + std::to_string(i % 5);
        m.body = journal::MessageBody::ofText(
            "Message " + std::to_string(i) +
            (i % 3 == 0 ? ": the beans need water before the sun is high, and the tomatoes too."
                        : ""));
        if (i % 10 == 3) m.attachments = {"pic_" + std::to_string(i)};
        if (i % 10 == 7 && i > 0) m.replyToId = "smsg_" + std::to_string(i - 1);
        out.push_back(std::move(m));
    }
    return out;
}

// A thread as the page makes it: its rows, the members and messages by id, and the bubbles.
struct Thread {
    explicit Thread(int count) : rows(messages(count)) {
        people.resize(5);
        for (int i = 0; i < 5; ++i) {
            graph::Member& m = people[static_cast<size_t>(i)];
            m.id = "m" + std::to_string(i);
            m.name = "Member " + std::to_string(i);
            members.emplace(m.id, &m);
        }
        for (const auto& m : rows) byId.emplace(m.id, &m);
        window.resize(900, 700);
        view = new journal::ui::SpaceThreadView(&window);
        view->resize(900, 700);
        context.members = &members;
        context.messages = &byId;
        context.speakerId = "m0";
        view->setRowFactory(
            [this](size_t i, QWidget* parent) -> QWidget* {
                return new journal::ui::SpaceMessageBubble(rows[i], context, parent);
            },
            [this](size_t i) {
                return 72 + (rows[i].attachments.empty() ? 0 : 136) + (rows[i].replyToId ? 24 : 0);
            });
    }
    void open() {
        std::vector<std::string> keys;
        keys.reserve(rows.size());
        for (const auto& m : rows) keys.push_back(m.id);
        window.show();
        view->setRows(std::move(keys));
        frame(window);
    }

    std::vector<journal::SpaceMessage> rows;
    std::vector<graph::Member> people;
    std::unordered_map<std::string, const graph::Member*> members;
    std::unordered_map<std::string, const journal::SpaceMessage*> byId;
    journal::ui::BubbleContext context;
    QWidget window;
    journal::ui::SpaceThreadView* view = nullptr;
};

void BM_SpaceThreadOpen(benchmark::State& state) {
    app();
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto thread = std::make_unique<Thread>(count);
        state.ResumeTiming();
        thread->open();
        state.PauseTiming();
        thread.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    // Opens per second, as bytes, for the ratio line.
    state.SetBytesProcessed(state.iterations());
}
BENCHMARK(BM_SpaceThreadOpen)->Arg(100)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Upwards from the newest, one step a frame, back to the bottom once at the top.
void scrollSteps(benchmark::State& state, bool wholeScreen) {
    app();
    Thread thread(10'000);
    thread.open();
    QScrollBar* bar = thread.view->verticalScrollBar();
    for (auto _ : state) {
        const int step = wholeScreen ? bar->pageStep() : bar->singleStep() * 3;
        const int next = bar->value() - step;
        bar->setValue(next < bar->minimum() ? bar->maximum() : next);
        frame(thread.window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.SetLabel(std::to_string(thread.view->builtRows().size()) + " bubbles built");
}

void BM_SpaceThreadWheelStep(benchmark::State& state) { scrollSteps(state, false); }
BENCHMARK(BM_SpaceThreadWheelStep)->Unit(benchmark::kMillisecond);

void BM_SpaceThreadScreenStep(benchmark::State& state) { scrollSteps(state, true); }
BENCHMARK(BM_SpaceThreadScreenStep)->Unit(benchmark::kMillisecond);

// A frame of the open thread with nothing changed: what painting alone costs.
void BM_SpaceThreadRepaint(benchmark::State& state) {
    app();
    Thread thread(10'000);
    thread.open();
    for (auto _ : state) frame(thread.window);
}
BENCHMARK(BM_SpaceThreadRepaint)->Unit(benchmark::kMillisecond);

// The page's read of the messages: 10,000 message nodes reached from the space, parsed and
// sorted.
void BM_SpaceMessagesRead(benchmark::State& state) {
    graph::InMemoryGraphStore store;
    store.upsertNode(graph::GraphNode("spc_1", graph::NodeType::Space,
                                      Json{{"kind", "chat"}, {"title", "Big"}}));
    for (const auto& m : messages(10'000)) {
        Json props = {{"spaceId", "spc_1"},
                      {"createdAt", graph::epochMsOf(m.createdAt)},
                      {"body", m.body.toStoredText()},
                      {"authorMemberId", *m.authorMemberId}};
        if (!m.attachments.empty()) props["attachments"] = m.attachments.front();
        if (m.replyToId) props["replyToId"] = *m.replyToId;
        store.upsertNode(graph::GraphNode(m.id, graph::NodeType::SpaceMessage, props));
        store.upsertEdge(graph::GraphEdge("edge_hm_" + m.id, "spc_1", m.id,
                                          graph::EdgeType::HasMessage, Json{{"seq", 0}}));
    }
    for (auto _ : state) {
        auto read = journal::spaceMessages(store, "spc_1");
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_SpaceMessagesRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"opening 10,000 messages against 100 (only the bubbles in sight are built)",
          "BM_SpaceThreadOpen/10000", "BM_SpaceThreadOpen/100", 1.0, 0.5}});
}
