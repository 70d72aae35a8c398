// What an automatic snapshot of the large system (10,000 members, 200,000 front events) does to
// the process's memory: malloc's bytes in use (mallinfo2: uordblks + hblkhd, every arena) and
// the resident size, before the passes, at their peak while each runs, after each, and after
// malloc_trim(0) at the end. A pass is what the scheduler runs on a worker of the global pool:
// the document's text from a snapshot of the store's records, written straight from them; the
// former pass (every record copied into a store of its own, the document built as a tree, then
// its text) runs beside it for comparison. Each way runs in a child process of its own, so that
// neither inherits the other's heap. A third child saves the system as the app does, one member
// changed before each save, for the same figures around a save (the file lies in an in-memory
// file system, so its size is printed beside them).
//
//   snapshot_memory_bench [passes]    (3 by default)

#include <malloc.h>
#include <unistd.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "export/portable_export.h"
#include "export/snapshot_records.h"
#include "graph/store_records.h"
#include "large_system.h"
#include "persistence/graph_persistence.h"
#include "persistence/persistence_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace {

using tambrel::bench::InMemoryGraphStore;

double mib(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

size_t inUseBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

struct Figures {
    size_t inUse = 0;
    size_t resident = 0;
};

Figures now() { return {inUseBytes(), residentBytes()}; }

// The highest figures while fn runs, sampled every 5 ms.
template <typename Fn>
Figures peakDuring(const Fn& fn) {
    std::atomic<bool> done{false};
    Figures peak = now();
    std::thread sampler([&] {
        while (!done.load()) {
            const Figures f = now();
            peak.inUse = std::max(peak.inUse, f.inUse);
            peak.resident = std::max(peak.resident, f.resident);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    fn();
    done = true;
    sampler.join();
    return peak;
}

// Runs on the calling thread, which must run the event loop: the document is built on the pool.
size_t formerPass(const tambrel::graph::StoreRecords& records, int64_t nowMicros) {
    InMemoryGraphStore copy;
    records.forEachNode([&](const tambrel::graph::GraphNode& node) { copy.putNodeOp(node); });
    records.forEachEdge([&](const tambrel::graph::GraphEdge& edge) { copy.putEdgeOp(edge); });
    tambrel::testing::FakeClock at;
    at.setNowMicros(nowMicros);
    std::string text =
        tambrel::testing::runTask(tambrel::exporting::buildPortableExport(copy, nullptr, at),
                                  std::chrono::minutes(5))
            .jsonText();
    // The snapshot's record, which the store then read from the text.
    const auto record = tambrel::exporting::snapshotRecordFromDocument(
        0, text, tambrel::exporting::SnapshotOrigin::Auto, 0, "");
    return text.size() + (record.digest.empty() ? 1 : 0);
}

size_t recordsPass(const tambrel::graph::StoreRecords& records, int64_t nowMicros) {
    return tambrel::exporting::portableDocumentTextNow(records, nowMicros).text.size();
}

void print(const char* what, const Figures& f, const Figures& base) {
    std::printf("  %-22s in use %8.1f MiB (%+8.1f)   resident %8.1f MiB (%+8.1f)\n", what,
                mib(f.inUse), mib(f.inUse) - mib(base.inUse), mib(f.resident),
                mib(f.resident) - mib(base.resident));
}

// The child: fills the store, then runs the passes one after another on the global pool, as
// the scheduler does, the store's records taken afresh for each.
int runPasses(bool former, int passes) {
    tambrel::testing::FakeClock wall{tambrel::bench::kStart};
    InMemoryGraphStore store;
    tambrel::bench::fill(store, wall);
    malloc_trim(0);
    const Figures base = now();
    std::printf("%s pass, %d times:\n", former ? "former" : "records", passes);
    print("before", base, base);
    size_t textBytes = 0;
    size_t highest = base.inUse;
    for (int i = 0; i < passes; ++i) {
        const tambrel::graph::StoreRecords records = store.records();
        const int64_t at = wall.nowMicros();
        const Figures peak = peakDuring([&] {
            if (former) {
                textBytes = formerPass(records, at);
                return;
            }
            auto running = QtConcurrent::run([&] { return recordsPass(records, at); });
            textBytes = running.result();
        });
        // The former pass lets its document go on the pool (a reader frees a large document
        // there): "after" is once the pool is idle again.
        QThreadPool::globalInstance()->waitForDone();
        const std::string label = "pass " + std::to_string(i + 1);
        highest = std::max(highest, peak.inUse);
        print((label + " peak").c_str(), peak, base);
        print((label + " after").c_str(), now(), base);
    }
    malloc_trim(0);
    const Figures trimmed = now();
    print("after malloc_trim(0)", trimmed, base);
    std::printf("  text %.1f MiB; highest in use above before: %.2f× the text\n", mib(textBytes),
                (mib(highest) - mib(base.inUse)) / mib(textBytes));
    std::fflush(stdout);
    return 0;
}

// The child that saves: the first save writes every entry, each later one the changed member.
int runSaves(int saves) {
    tambrel::testing::FakeClock wall{tambrel::bench::kStart};
    tambrel::graph::HlcClock hlc{"aaaaaaaaaaaa", wall};
    tambrel::testing::MemoryFileSystem fs;
    auto keystore = std::make_shared<tambrel::persistence::testing::TestKeystore>();
    const auto address = keystore->addSystem(0x10);
    auto store = std::make_shared<InMemoryGraphStore>(hlc);
    tambrel::bench::fill(*store, wall);
    tambrel::persistence::GraphPersistenceOptions options;
    options.supportDirectory = "/support";
    options.fileSystem = &fs;
    options.clock = &wall;
    options.keystore = [keystore] { return keystore; };
    tambrel::persistence::GraphPersistence persistence(std::move(options));
    const std::string file = persistence.dropFileFor(address).toStdString();
    malloc_trim(0);
    const Figures base = now();
    std::printf("save, %d times (one member changed before each):\n", saves);
    print("before", base, base);
    for (int i = 0; i < saves; ++i) {
        wall.advance(1);
        store->upsertNode(tambrel::bench::memberNode(i, "Renamed " + std::to_string(i)));
        const Figures peak = peakDuring([&] {
            tambrel::testing::runTask(persistence.saveGraph(store, address),
                                      std::chrono::minutes(5));
        });
        QThreadPool::globalInstance()->waitForDone();
        const std::string label = "save " + std::to_string(i + 1);
        print((label + " peak").c_str(), peak, base);
        print((label + " after").c_str(), now(), base);
        size_t held = 0;
        const std::string folder = file.substr(0, file.rfind('/'));
        if (auto names = fs.list_directory(folder)) {
            for (const std::string& name : *names) {
                if (auto size = fs.file_size(folder + "/" + name)) held += *size;
            }
        }
        std::printf("  %-22s %.1f MiB in the in-memory file system's folder of the file\n", "",
                    mib(held));
    }
    malloc_trim(0);
    print("after malloc_trim(0)", now(), base);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        if (std::strcmp(argv[2], "save") == 0) return runSaves(std::atoi(argv[3]));
        return runPasses(std::strcmp(argv[2], "former") == 0, std::atoi(argv[3]));
    }
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    for (const char* way : {"former", "records", "save"}) {
        const std::string command = std::string("'") + argv[0] + "' --child " + way + " " +
                                    std::to_string(passes);
        if (std::system(command.c_str()) != 0) {
            std::printf("the %s child failed\n", way);
            return 1;
        }
    }
    return 0;
}
