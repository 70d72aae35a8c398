// The media library's load and list on a large system: 5,000 members with long descriptions,
// 2,000 journal entries and 2,000 stored pictures, offscreen.
//
// Goal (same run): collectEmbeddedAssetIds reaches at least half the rate of a plain walk of the
// same live nodes' text values that only searches each for "asset:" (at most twice its time).
// The list's first layout (the entries handed over, laid out and painted once) and a scroll step
// (one wheel step of the list and a paint) are timed per iteration; each should stay under 16 ms.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>
#include <memory>
#include <string>
#include <vector>

#include "graph/in_memory_graph_store.h"
#include "images/media_library.h"
#include "images/ui/media_library_view.h"
#include "ratio_report.h"

namespace {

using namespace tambrel;
using graph::GraphNode;
using graph::NodeType;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

void frame(QWidget& widget) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage target(widget.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    widget.render(&painter);
}

std::string pictureId(int i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016x", 0x5eed0000 + i);
    return id;
}

// About 2 KB of prose per member, one in ten embedding a picture.
std::string description(int i) {
    std::string text;
    while (text.size() < 2000) {
        text += "Keeps the garden and the lanterns, writes letters nobody sends, number " +
                std::to_string(i) + ". ";
    }
    if (i % 10 == 0) text += "![](asset:" + pictureId(i % 2000) + ") ";
    return text;
}

struct LargeSystem {
    graph::InMemoryGraphStore store;
    int64_t textBytes = 0;

    LargeSystem() {
        for (int i = 0; i < 5000; ++i) {
            Json p = Json::object();
            p["name"] = "Member " + std::to_string(i);
            p["pronouns"] = "they/them";
            p["desc"] = description(i);
            p["customFields"] = {{"cf1", "a field value"}, {"cf2", "another one"}};
            store.upsertNode(GraphNode("member_" + std::to_string(i), NodeType::Member, p));
        }
        for (int i = 0; i < 2000; ++i) {
            Json p = Json::object();
            p["title"] = "Entry " + std::to_string(i);
            p["body"] = description(i + 7);
            p["tags"] = {"journal", "day"};
            store.upsertNode(GraphNode("journal_" + std::to_string(i), NodeType::JournalEntry, p));
        }
        // The bytes both walks read: every text value of every live node.
        store.forEachNode([this](const GraphNode& node) {
            if (!node.isTombstoned()) textBytes += countText(node.properties.json());
        });
    }

    static int64_t countText(const Json& value) {
        if (value.is_string()) return int64_t(value.get_ref<const std::string&>().size());
        int64_t sum = 0;
        if (value.is_object() || value.is_array()) {
            for (const Json& inner : value) sum += countText(inner);
        }
        return sum;
    }
};

LargeSystem& large() {
    static LargeSystem system;
    return system;
}

// The anchor: the same walk, each text only searched for the prefix.
size_t plainWalk(const Json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        size_t hits = 0;
        for (size_t at = text.find("asset:"); at != std::string::npos;
             at = text.find("asset:", at + 6)) {
            ++hits;
        }
        return hits;
    }
    size_t hits = 0;
    if (value.is_object() || value.is_array()) {
        for (const Json& inner : value) hits += plainWalk(inner);
    }
    return hits;
}

void BM_PlainWalkForAssetPrefix(benchmark::State& state) {
    LargeSystem& system = large();
    for (auto _ : state) {
        size_t hits = 0;
        system.store.forEachNode([&hits](const GraphNode& node) {
            if (!node.isTombstoned()) hits += plainWalk(node.properties.json());
        });
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(state.iterations() * system.textBytes);
}
BENCHMARK(BM_PlainWalkForAssetPrefix)->Unit(benchmark::kMillisecond);

void BM_CollectEmbeddedAssetIds(benchmark::State& state) {
    LargeSystem& system = large();
    for (auto _ : state) {
        auto ids = images::collectEmbeddedAssetIds(system.store);
        benchmark::DoNotOptimize(ids);
    }
    state.SetBytesProcessed(state.iterations() * system.textBytes);
}
BENCHMARK(BM_CollectEmbeddedAssetIds)->Unit(benchmark::kMillisecond);

std::vector<images::MediaLibraryEntry> entries() {
    std::vector<images::ImageAsset> assets;
    for (int i = 0; i < 2000; ++i) {
        images::ImageAsset a;
        a.id = pictureId(i);
        a.ownerType = "member";
        a.ownerId = "member_" + std::to_string(i % 5000);
        a.role = i % 3 == 0 ? images::ImageRole::Banner : images::ImageRole::Avatar;
        a.width = 512;
        a.height = 512;
        a.bytes = 40000 + i;
        a.createdAt = images::ImageDateTime::fromParts(2024, 1, 1, 0, i / 60 % 60, i % 60);
        a.isPrimary = i % 4 == 0;
        a.wantsEncryptedSync = i % 2 == 0;
        if (i % 5 == 0) a.remoteUrl = "https://cdn.example/" + a.id + ".png";
        assets.push_back(a);
    }
    std::map<std::string, std::string> names;
    for (int i = 0; i < 5000; ++i) {
        names["member_" + std::to_string(i)] = "Member " + std::to_string(i);
    }
    return images::buildMediaLibraryEntries(std::move(assets),
                                            images::collectEmbeddedAssetIds(large().store), names);
}

void BM_LibraryFirstLayout(benchmark::State& state) {
    app();
    const std::vector<images::MediaLibraryEntry> loaded = entries();
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<images::ui::MediaLibraryView>();
        view->resize(720, 900);
        view->show();
        QCoreApplication::processEvents();
        std::vector<images::MediaLibraryEntry> copy = loaded;
        state.ResumeTiming();
        view->showEntries(std::move(copy));
        frame(*view);
        state.PauseTiming();
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LibraryFirstLayout)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryScrollStep(benchmark::State& state) {
    app();
    auto view = std::make_unique<images::ui::MediaLibraryView>();
    view->resize(720, 900);
    view->show();
    view->showEntries(entries());
    frame(*view);
    QScrollBar* bar = view->list()->verticalScrollBar();
    for (auto _ : state) {
        if (bar->value() >= bar->maximum()) bar->setValue(0);
        bar->setValue(bar->value() + bar->singleStep() * 3);
        frame(*view);
    }
}
BENCHMARK(BM_LibraryScrollStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"collectEmbeddedAssetIds vs plain walk", "BM_CollectEmbeddedAssetIds",
          "BM_PlainWalkForAssetPrefix", 1.0, 0.5}});
}
