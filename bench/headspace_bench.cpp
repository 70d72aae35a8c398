// The headspace map at the size of a large map: 5 zones × 4 layers × 100 tiles.
//
// - BM_PlainParse / BM_ParseAndNormalise: reading the stored document. Goal: parsing and
//   normalising take at most twice a plain parse of the same text (rate ratio ≥ 0.5).
// - BM_FullFrame: a whole repaint of that zone (the first frame of a drag, a drop).
// - BM_DragFrame: one frame of a tile drag on a zone showing all four layers (400 tiles): a
//   pointer move and the repaint of the canvas (its time per iteration). Goal: each frame
//   ≤ 16 ms.

#include <benchmark/benchmark.h>

#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <string>
#include <vector>

#include "core/json.h"
#include "graph/headspace_document.h"
#include "headspace/ui/headspace_canvas.h"
#include "ratio_report.h"

namespace {

using tambrel::Json;

Json largeDocument() {
    Json doc = Json::object();
    doc["version"] = 1;
    doc["zones"] = Json::array();
    for (int z = 0; z < 5; ++z) {
        Json zone = {{"id", "zone-" + std::to_string(z)}, {"name", "Zone " + std::to_string(z)}};
        zone["layers"] = Json::array();
        for (int l = 0; l < 4; ++l) {
            Json layer = {{"id", "layer-" + std::to_string(z) + "-" + std::to_string(l)},
                          {"name", "Layer"},
                          {"background", "https://pics.example/layer.png"},
                          {"fit", "stretch"}};
            layer["tiles"] = Json::array();
            for (int t = 0; t < 100; ++t) {
                layer["tiles"].push_back({{"id", "1700000000000000-" + std::to_string(t)},
                                          {"kind", t % 3 == 0 ? "member" : "note"},
                                          {"title", "Tile " + std::to_string(t)},
                                          {"text", "A few words of the note."},
                                          {"memberId", t % 3 == 0 ? Json("m" + std::to_string(t)) : Json()},
                                          {"target", nullptr},
                                          {"x", (t % 7) * 192.0 + 48},
                                          {"y", (t / 7) * 24.0 + 48},
                                          {"width", 160.0},
                                          {"height", 220.0}});
            }
            zone["layers"].push_back(std::move(layer));
        }
        doc["zones"].push_back(std::move(zone));
    }
    return doc;
}

const std::string& documentText() {
    static const std::string text = largeDocument().dump();
    return text;
}

void BM_PlainParse(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        Json doc = Json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);

void BM_ParseAndNormalise(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        auto read = tambrel::graph::readHeadspaceDocument(Json::parse(text));
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndNormalise)->Unit(benchmark::kMillisecond);

// The zone's first layer of tiles as the canvas shows them, the top layer draggable.
void fillCanvas(tambrel::headspace::ui::HeadspaceCanvas& canvas) {
    using namespace tambrel::headspace::ui;
    canvas.resize(1280, 800);
    std::vector<CanvasLayer> layers;
    const Json doc = largeDocument();
    for (const auto& layer : doc["zones"][0]["layers"]) {
        CanvasLayer shown;
        shown.id = layer["id"];
        for (const auto& tile : layer["tiles"]) {
            CanvasTile t;
            t.id = tile["id"];
            t.layerId = shown.id;
            t.rect = QRectF(tile["x"].get<double>(), tile["y"].get<double>(), 160, 220);
            t.label = QString::fromStdString(tile["title"].get<std::string>());
            t.kind = tile["kind"];
            t.draggable = &layer == &doc["zones"][0]["layers"].back();
            shown.tiles.push_back(std::move(t));
        }
        layers.push_back(std::move(shown));
    }
    canvas.setLayers(std::move(layers), true);
    canvas.setCamera(0.8, {0, 0});
}

// A whole repaint, as at the start of a drag or after a drop.
void BM_FullFrame(benchmark::State& state) {
    tambrel::headspace::ui::HeadspaceCanvas canvas;
    fillCanvas(canvas);
    QImage frame(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&frame);
        canvas.render(&painter);
    }
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond);

void BM_DragFrame(benchmark::State& state) {
    tambrel::headspace::ui::HeadspaceCanvas canvas;
    fillCanvas(canvas);
    QImage frame(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    const QPointF grip = canvas.toViewport(QPointF(48 + 60, 48 + 10));
    QMouseEvent press(QEvent::MouseButtonPress, grip, canvas.mapToGlobal(grip), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(&canvas, &press);
    double dx = 0;
    for (auto _ : state) {
        dx = dx > 400 ? 0 : dx + 3;
        const QPointF at = grip + QPointF(dx, dx / 2);
        QMouseEvent move(QEvent::MouseMove, at, canvas.mapToGlobal(at), Qt::LeftButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(&canvas, &move);
        QPainter painter(&frame);
        canvas.render(&painter);
    }
}
BENCHMARK(BM_DragFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"parse + normalise vs plain parse", "BM_ParseAndNormalise", "BM_PlainParse", 0.5, 1.0}});
}
