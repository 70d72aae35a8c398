// Reading a ZIP archive of many entries, as an export archive or an archive handed in for import
// is read: decodeZip alone and openImportArchive (the ZIP read plus the import's name checks), on
// an archive of 65,534 small entries (the most a ZIP without its 64-bit extension counts; about
// 6 MB, under the 32 MB import limit).
//
// The yardstick is Python's zipfile reading every entry of the same file in the same run (python3
// is started once per iteration; only its read is timed, from inside). Goal: each read at most
// 2× Python's time. Reading is linear in the entries, so the ratio holds for smaller archives too.
//
//   build/main/bench/zip_archive_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true   (one command line)

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <cstdio>
#include <string>

#include "export/zip_archive.h"
#include "import/import_archive.h"
#include "ratio_report.h"

using namespace tambrel;

namespace {

constexpr size_t kEntries = 65'534;

const std::string& archiveBytes() {
    static const std::string bytes = [] {
        exporting::Archive archive;
        for (size_t i = 0; i < kEntries; ++i) {
            const std::string id = std::to_string(i);
            archive.add("members/m" + id + ".json", R"({"id":"m)" + id + R"(","name":"Member )" +
                                                        id + R"(","archived":false})");
        }
        return exporting::encodeZip(archive, 1'767'225'600'000);
    }();
    return bytes;
}

// The archive as a file, for Python to read.
const QString& archiveFile() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath("many.zip");
        std::FILE* out = std::fopen(file.toLocal8Bit().constData(), "wb");
        if (out != nullptr) {
            std::fwrite(archiveBytes().data(), 1, archiveBytes().size(), out);
            std::fclose(out);
        }
        return file;
    }();
    return path;
}

void BM_DecodeZip(benchmark::State& state) {
    const std::string& bytes = archiveBytes();
    for (auto _ : state) {
        exporting::Archive archive = exporting::decodeZip(bytes);
        if (archive.entries().size() != kEntries) state.SkipWithError("entries missing");
        benchmark::DoNotOptimize(archive);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_OpenImportArchive(benchmark::State& state) {
    const std::string& bytes = archiveBytes();
    for (auto _ : state) {
        exporting::Archive archive = importing::openImportArchive(bytes);
        if (archive.entries().size() != kEntries) state.SkipWithError("entries missing");
        benchmark::DoNotOptimize(archive);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Opens the file and reads (inflates and checks) every entry, as decodeZip does; prints the
// seconds that took.
constexpr const char* kPythonRead = R"(
import sys, time, zipfile
start = time.perf_counter()
with zipfile.ZipFile(sys.argv[1]) as archive:
    count = sum(1 for info in archive.infolist() if archive.read(info) is not None)
elapsed = time.perf_counter() - start
print(count, elapsed)
)";

void BM_PythonZipfile(benchmark::State& state) {
    const QString& file = archiveFile();
    for (auto _ : state) {
        QProcess python;
        python.start("python3", {"-c", kPythonRead, file});
        if (!python.waitForFinished(120'000) || python.exitCode() != 0) {
            state.SkipWithError("python3 did not read the archive");
            return;
        }
        const QStringList answer = QString::fromUtf8(python.readAllStandardOutput()).split(' ');
        if (answer.size() != 2 || answer[0].toULongLong() != kEntries) {
            state.SkipWithError("python3 did not read every entry");
            return;
        }
        state.SetIterationTime(answer[1].trimmed().toDouble());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archiveBytes().size()));
}

BENCHMARK(BM_DecodeZip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenImportArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonZipfile)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // At most 2× Python's time: a rate of at least half of Python's.
    return bench::run_with_goals(
        argc, argv,
        {{"decodeZip, 65,534 entries vs Python zipfile", "BM_DecodeZip",
          "BM_PythonZipfile/manual_time", 1.0, 0.5},
         {"openImportArchive, 65,534 entries vs Python", "BM_OpenImportArchive",
          "BM_PythonZipfile/manual_time", 1.0, 0.5}});
}
