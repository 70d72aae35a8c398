// The picture store's two costs a user waits for: importing a camera photo (decode, shrink to an
// avatar, encode) and the first load of a system's store at start-up. Goal for the warm-up: the
// index alone is read (no blob), in under 50 ms for 2,000 pictures.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "camera_photo.h"
#include "images/image_asset_store.h"
#include "images/image_format.h"
#include "images/image_transcode.h"
#include "testing/run_task.h"

namespace {

using tambrel::bench::cameraJpeg;
using namespace tambrel::images;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QCoreApplication& app() { return *QCoreApplication::instance(); }

void BM_ImportCameraJpeg(benchmark::State& state) {
    const std::string& photo = cameraJpeg();
    ImageImportSettings settings;
    settings.qualityMode =
        state.range(0) == 0 ? ImageQualityMode::Lossy : ImageQualityMode::Lossless;
    settings.lossyQuality = 85;
    size_t out = 0;
    for (auto _ : state) {
        PreparedImage prepared =
            prepareImportImage(photo, settings, "photo.jpg", false, ImageRole::Avatar);
        out = prepared.bytes.size();
        benchmark::DoNotOptimize(prepared.bytes.data());
    }
    state.counters["input_bytes"] = double(photo.size());
    state.counters["output_bytes"] = double(out);
    state.SetLabel(state.range(0) == 0 ? "lossy JPEG 1024x768" : "lossless PNG 1024x768");
}
BENCHMARK(BM_ImportCameraJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pieces of the lossy import on their own.
void BM_ImportStep(benchmark::State& state) {
    const std::string& photo = cameraJpeg();
    const RgbaImage full = *decodeFirstFrame(photo);
    const RgbaImage small = downscaleToFit(full, 1024);
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                benchmark::DoNotOptimize(decodeFirstFrame(photo));
                break;
            case 1:
                benchmark::DoNotOptimize(downscaleToFit(full, 1024));
                break;
            case 2:
                benchmark::DoNotOptimize(encodeJpeg(small, 85));
                break;
        }
    }
    static const char* kNames[] = {"decode 4000x3000", "bicubic to 1024x768", "encode JPEG q85"};
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_ImportStep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A store of 2,000 pictures as a year of use leaves it: every record with its blob on disk and a
// mirror block of slot marks.
struct WarmStore {
    QTemporaryDir dir;
    std::string key = std::string(64, 'a');
    size_t indexBytes = 0;

    WarmStore() {
        const ImageStorePaths paths = imageStorePaths(dir.path(), key);
        QDir().mkpath(paths.blobs);
        std::vector<ImageAsset> assets;
        ImageMirrorState mirror;
        for (int i = 0; i < 2000; ++i) {
            ImageAsset a;
            a.id = imageHashKey("picture " + std::to_string(i));
            a.ownerType = "member";
            a.ownerId = "member_" + std::to_string(i / 2);
            a.role = i % 2 == 0 ? ImageRole::Avatar : ImageRole::Card;
            a.format = ImageFormat::Jpeg;
            a.qualityMode = ImageQualityMode::Lossy;
            a.lossyQuality = 85;
            a.width = 1024;
            a.height = 768;
            a.bytes = 120000;
            a.createdAt = ImageDateTime::fromParts(2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60);
            a.isPrimary = true;
            a.wantsEncryptedSync = true;
            a.localPath =
                (paths.blobs + "/" + QString::fromStdString(a.blobFileName())).toStdString();
            QFile blob(QString::fromStdString(a.localPath));
            blob.open(QIODevice::WriteOnly);
            blob.write("x");
            if (i % 10 == 0) mirror.slotDirty.insert(a.slotKey());
            mirror.slotAt.set(a.slotKey(), 1700000000000000 + i);
            assets.push_back(std::move(a));
        }
        const std::string text = encodeImageIndex(assets, mirror);
        indexBytes = text.size();
        QFile index(paths.index);
        index.open(QIODevice::WriteOnly);
        index.write(text.data(), qint64(text.size()));
        QFile marker(dir.path() + "/image_assets/.migrated_v1");
        marker.open(QIODevice::WriteOnly);
        marker.write("migrated");
    }
};

void BM_WarmUpStore2000(benchmark::State& state) {
    app();
    static WarmStore world;
    size_t loaded = 0;
    for (auto _ : state) {
        auto registry = std::make_shared<ImageAssetStoreRegistry>(world.dir.path());
        auto store = registry->forKey(world.key);
        loaded = tambrel::testing::runTask(store->load(), std::chrono::minutes(1)).size();
    }
    state.counters["pictures"] = double(loaded);
    state.counters["index_bytes"] = double(world.indexBytes);
}
BENCHMARK(BM_WarmUpStore2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
