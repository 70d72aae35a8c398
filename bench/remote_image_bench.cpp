// The remote picture cache and the public copy of an upload, as a user waits for them.
//
// Goals:
// - 2,000 saved pictures, none due, handed out through getFileStream and read: at least half
//   the rate of reading the same blob files directly (at most 2x their time).
// - 2,000 due pictures revalidated against a loopback server answering 304: no step of the UI
//   thread's event loop over 16 ms (the "max_step_ms" counter).
// - The public copy of a 4000 x 3000 JPEG: at least 1/1.5 the rate of a plain QImage decode and
//   JPEG encode of it.

#include <benchmark/benchmark.h>

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <qcoro/qcorotimer.h>

#include "camera_photo.h"
#include "core/clock.h"
#include "images/png_writer.h"
#include "images/remote_image_cache.h"
#include "images/image_transcode.h"
#include "ratio_report.h"
#include "testing/run_task.h"

namespace {

using tambrel::bench::cameraJpeg;
using namespace tambrel;
using namespace tambrel::images;

constexpr int kUrls = 2000;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QCoreApplication& app() { return *QCoreApplication::instance(); }

std::string urlOf(int i) { return "https://pictures.test/avatar/" + std::to_string(i) + ".png"; }

// A folder with 2,000 saved copies of small avatars, each due at `nextCheckMs`.
struct SavedCopies {
    QTemporaryDir dir;
    std::vector<QString> blobs;
    int64_t bytes = 0;

    explicit SavedCopies(int64_t nextCheckMs) {
        RemoteImageStore store(dir.path() + "/" + kRemoteImageFolder);
        RgbaImage picture = RgbaImage::blank(96, 96);
        for (int i = 0; i < kUrls; ++i) {
            picture.pixels[size_t(i % 9000) * 4] = uint8_t(i);
            const std::string png = encodePng(picture);
            bytes += int64_t(png.size());
            Json meta = Json::object();
            meta["nextCheck"] = nextCheckText(nextCheckMs);
            meta["etag"] = "\"v1\"";
            blobs.push_back(testing::runTask(store.write(urlOf(i), png, meta)).blobPath);
        }
    }
};

std::string readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

void BM_ReadBlobFilesDirectly(benchmark::State& state) {
    app();
    SavedCopies copies(systemClock().nowMs() + kMaxNextCheckMs);
    int64_t total = 0;
    for (auto _ : state) {
        for (const QString& blob : copies.blobs) total += int64_t(readAll(blob).size());
    }
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(int64_t(state.iterations()) * copies.bytes);
}
BENCHMARK(BM_ReadBlobFilesDirectly)->Unit(benchmark::kMillisecond);

// Counts sends; none may happen while nothing is due.
class NoNetwork final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        ++sends;
        co_return HttpResponse{500, {}, {}};
    }
    int sends = 0;
};

void BM_CachedStreamsNothingDue(benchmark::State& state) {
    app();
    SavedCopies copies(systemClock().nowMs() + kMaxNextCheckMs);
    auto client = std::make_unique<NoNetwork>();
    NoNetwork* network = client.get();
    RemoteImageCache cache(copies.dir.path(), systemClock(), std::move(client));
    int64_t total = 0;
    for (auto _ : state) {
        auto all = [&]() -> QCoro::Task<void> {
            for (int i = 0; i < kUrls; ++i) {
                auto streaming = cache.getFileStream(urlOf(i), {}, [&](const RemoteImageFile& f) {
                    total += int64_t(readAll(f.path).size());
                    return true;
                });
                co_await std::move(streaming);
            }
        };
        testing::runTask(all());
    }
    benchmark::DoNotOptimize(total);
    if (network->sends != 0) state.SkipWithError("a request was sent for a copy not due");
    state.SetBytesProcessed(int64_t(state.iterations()) * copies.bytes);
}
BENCHMARK(BM_CachedStreamsNothingDue)->Unit(benchmark::kMillisecond);

// Answers every request with 304 and keeps each connection open for the next.
class NotModifiedServer {
public:
    NotModifiedServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
                    *buffer += socket->readAll();
                    qsizetype end = 0;
                    while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                        buffer->remove(0, end + 4);
                        socket->write("HTTP/1.1 304 Not Modified\r\nCache-Control: max-age=600\r\n"
                                      "Content-Length: 0\r\n\r\n");
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    [[nodiscard]] std::string url(int i) const {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/avatar/" +
               std::to_string(i) + ".png";
    }

private:
    QTcpServer m_server;
};

void BM_AllDueAgainstNotModified(benchmark::State& state) {
    app();
    NotModifiedServer server;
    double maxStepMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        {
            RemoteImageStore store(dir.path() + "/" + kRemoteImageFolder);
            const std::string png = encodePng(RgbaImage::blank(96, 96));
            Json meta = Json::object();
            meta["nextCheck"] = nextCheckText(systemClock().nowMs() - 1000);
            meta["etag"] = "\"v1\"";
            for (int i = 0; i < kUrls; ++i) (void)testing::runTask(store.write(server.url(i), png, meta));
        }
        RemoteImageCache cache(dir.path(), systemClock(), std::make_unique<PlatformHttpClient>());
        state.ResumeTiming();

        // The views come up one per turn of the loop, as a list lays out its rows.
        int done = 0;
        std::vector<QCoro::Task<void>> streams;
        streams.reserve(kUrls);
        // A zero-delay timer runs once per turn of the event loop: the gap between two of its
        // runs is the longest the UI thread was held by one step.
        QElapsedTimer gap;
        gap.start();
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] {
            const double stepMs = double(gap.nsecsElapsed()) / 1e6;
            maxStepMs = std::max(maxStepMs, stepMs);
            gap.restart();
        });
        turn.start(0);
        QTimer starter;
        QObject::connect(&starter, &QTimer::timeout, [&] {
            const int i = int(streams.size());
            streams.push_back(cache.getFileStream(server.url(i), {}, [](const RemoteImageFile&) {
                return true;
            }));
            if (int(streams.size()) == kUrls) starter.stop();
        });
        starter.start(0);
        auto all = [&]() -> QCoro::Task<void> {
            while (done < kUrls) {
                if (done >= int(streams.size())) {
                    auto waiting = QCoro::sleepFor(std::chrono::milliseconds(1));
                    co_await std::move(waiting);
                    continue;
                }
                co_await std::move(streams[size_t(done)]);
                ++done;
            }
        };
        testing::runTask(all(), std::chrono::minutes(5));
        turn.stop();
        benchmark::DoNotOptimize(done);
    }
    state.counters["max_step_ms"] = maxStepMs;
    state.SetItemsProcessed(int64_t(state.iterations()) * kUrls);
}
BENCHMARK(BM_AllDueAgainstNotModified)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlainDecodeAndEncode(benchmark::State& state) {
    app();
    const std::string& jpeg = cameraJpeg();
    for (auto _ : state) {
        QImage decoded = QImage::fromData(QByteArray::fromRawData(jpeg.data(), qsizetype(jpeg.size())));
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        decoded.save(&buffer, "JPEG", 85);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(jpeg.size()));
}
BENCHMARK(BM_PlainDecodeAndEncode)->Unit(benchmark::kMillisecond);

void BM_UploadPreparation(benchmark::State& state) {
    app();
    const std::string& jpeg = cameraJpeg();
    for (auto _ : state) {
        UploadBytes copy = downscaleForUpload(jpeg, "image/jpeg", 512, 85);
        benchmark::DoNotOptimize(copy.bytes.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(jpeg.size()));
}
BENCHMARK(BM_UploadPreparation)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    app();
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"cached streams vs direct reads (>= 0.5)", "BM_CachedStreamsNothingDue",
          "BM_ReadBlobFilesDirectly", 1.0, 0.5},
         {"upload preparation vs plain decode+encode (>= 0.667)", "BM_UploadPreparation",
          "BM_PlainDecodeAndEncode", 1.0, 1.0 / 1.5}});
}
