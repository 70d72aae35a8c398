// The application's memory and its end with the forge's large systems, in the application's own
// window in this process (a fresh profile in a temporary folder, the keyring in memory):
//
//   1. the first start with one fresh system, and its close: the anchor of every figure below
//      (the resident size of a window with a small system, and how long its close and end take);
//   2. a second start over that profile, the forge's run at the forge page's defaults (50,000
//      members) registered as the page registers it, then one conjure from a seed colour (8,192
//      members, waited for until its last batch is in): the resident size after each;
//      then the conjured system closed (the registry forgets it) and the window left idle for
//      5 s: the resident size after, and before it the longest a burst of allocations on the UI
//      thread waited just as the application began to give the freed memory back (a person's
//      step at the worst moment);
//   3. the window's close as the program makes it: how long until the window is gone, and how
//      long the application's end takes then (the runner's end: the application goes, what it
//      left pending runs);
//   4. a third start over that profile that opens the forged system: the resident size with the
//      50,000-member system open (goal: at most 1 GiB), and its close again.
//
// Each figure is printed beside its anchor, with what of the resident size malloc holds in use
// and the peak resident size since the figure before it.
// TAMBREL_WINMEM_MEMBERS sets the forge's size (50,000 by default). The run ends itself (with
// the figure it reached) when the process passes TAMBREL_WINMEM_LIMIT_MB of resident memory
// (5,800 MiB by default). TAMBREL_WINMEM_PROFILE names a folder the profile is kept in: a run
// over a folder a previous run filled makes the fourth step only, for a profile of that step
// alone. Run with QT_QPA_PLATFORM=offscreen (set when unset).

#include <malloc.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpServer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bridge/native_exit.h"
#include "core/async/pending_work.h"
#include "core/heap_return.h"
#include "core/state/state_container.h"
#include "devmode/create_from_color.h"
#include "devmode/generated_system_registration.h"
#include "devmode/synth/seed_code.h"
#include "devmode/synth/synth_engine.h"
#include "devmode/ui/forge_page.h"
#include "graph/in_memory_graph_store.h"
#include "process_memory.h"
#include "shell/ui/application.h"
#include "shell/ui/audit/crawl_support.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/shell_screens.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_registry_entry.h"
#include "systems/system_session.h"
#include "testing/run_task.h"

namespace tambrel::bench {
namespace {

using shell::audit::settle;
using shell::audit::waitUntil;

// Ends the run with the figure it reached when the process outgrows the limit.
class MemoryGuard {
public:
    explicit MemoryGuard(long limitMib) : m_limit(limitMib) {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                const long now = residentMib();
                if (now > m_limit) {
                    std::fprintf(stdout,
                                 "[winmem] stopped: %ld MiB resident passed the limit of %ld MiB\n",
                                 now, m_limit);
                    std::fflush(stdout);
                    std::_Exit(3);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~MemoryGuard() {
        m_stop = true;
        m_thread.join();
    }

private:
    long m_limit;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Start {
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<shell::Application> app;
    shell::ui::RootView* root = nullptr;
    state::Container& container() { return *root->services()->container; }
};

struct CloseFigures {
    double goneMs = 0;
    double endMs = 0;
    double appMs = 0;  // of endMs: the application's own end, before the window's widgets go
};

// The window's close as the program makes it, then the application's end as the runner has it.
CloseFigures closeWindow(Start& s) {
    QPointer<QMainWindow> window(s.window.get());
    QElapsedTimer clock;
    clock.start();
    if (window) window->close();
    CloseFigures out;
    out.goneMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    s.root = nullptr;
    s.app.reset();
    settlePendingWork();
    out.appMs = double(clock.nsecsElapsed()) / 1e6;
    s.window.reset();
    settlePendingWork();
    out.endMs = double(clock.nsecsElapsed()) / 1e6;
    return out;
}

QString startReturning(Start& s) {
    s.window = std::make_unique<QMainWindow>();
    s.window->resize(1280, 800);
    s.app = shell::startApplication(*s.window, {}, shell::audit::memoryKeystoreSteps());
    s.window->show();
    if (!waitUntil([&] {
            return (s.root = qobject_cast<shell::ui::RootView*>(s.window->centralWidget()));
        })) {
        return QStringLiteral("the start never showed its root view");
    }
    const bool loaded = waitUntil(
        [&] {
            if (!s.root->services() || !s.root->services()->container) return false;
            return s.root->router().location() == "/" &&
                   s.container().read(systems::activeStoreProvider) != nullptr;
        },
        300'000);
    if (!loaded) return QStringLiteral("the start never showed home with a system");
    settle(*s.window);
    return {};
}

size_t memberCount(state::Container& c) {
    const systems::StoreRef store = c.read(systems::activeStoreProvider);
    return store ? store->nodeIdsOfType(graph::NodeType::Member).size() : 0;
}

// A large store is freed on a thread of its own once its last holder lets it go: waits until
// what malloc holds in use stops falling, so that the next figure does not count what is still
// being freed.
void waitForReleases() {
    long before = mallocInUseMib();
    for (int round = 0; round < 600; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = mallocInUseMib();
        if (now + 1 >= before) return;
        before = now;
    }
}

// How long the window is left alone after a system closes, as a person leaves it: the loop waits
// for events (the audit's waits never do).
constexpr int kIdleMs = 5000;

void idleFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The UI thread's allocations for `ms`, in bursts of a step's size and mix: the longest a burst
// took, in ms.
double longestAllocationWaitMs(int ms) {
    QElapsedTimer run;
    run.start();
    qint64 longest = 0;
    std::array<void*, 32> blocks{};
    while (run.elapsed() < ms) {
        QElapsedTimer burst;
        burst.start();
        for (size_t i = 0; i < blocks.size(); ++i) {
            blocks[i] = std::malloc(64 + 61 * i);
            if (blocks[i] != nullptr) static_cast<char*>(blocks[i])[0] = 1;
        }
        for (void* block : blocks) std::free(block);
        longest = std::max(longest, burst.nsecsElapsed());
    }
    return double(longest) / 1e6;
}

// What the store holds, by kind of record: how many, how many decoded, and the text of the
// others, so that a figure says which records hold it.
void printHeldByKind(const graph::InMemoryGraphStore& store) {
    struct Held {
        size_t records = 0;
        size_t decoded = 0;
        size_t text = 0;
    };
    std::array<Held, graph::kNodeTypeCount> nodes{};
    std::array<Held, graph::kEdgeTypeCount> edges{};
    auto count = [](Held& held, const graph::PropertyMap& props) {
        ++held.records;
        if (props.isDecoded()) ++held.decoded;
        (void)props.readUndecodedText([&](std::string_view text) { held.text += text.size(); });
    };
    store.forEachNode(
        [&](const graph::GraphNode& n) { count(nodes[indexOf(n.type)], n.properties); });
    store.forEachEdge([&](const graph::GraphEdge& e) {
        count(edges[static_cast<size_t>(e.type)], e.properties);
    });
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].records == 0) continue;
        std::printf("[winmem]   %-22s %8zu records, %8zu decoded, %8.1f MiB of text undecoded\n",
                    std::string(graph::nodeTypeName(static_cast<graph::NodeType>(i))).c_str(),
                    nodes[i].records, nodes[i].decoded, double(nodes[i].text) / 1048576.0);
    }
    for (size_t i = 0; i < edges.size(); ++i) {
        if (edges[i].records == 0) continue;
        std::printf("[winmem]   %-22s %8zu records, %8zu decoded, %8.1f MiB of text undecoded\n",
                    std::string(graph::edgeTypeName(static_cast<graph::EdgeType>(i))).c_str(),
                    edges[i].records, edges[i].decoded, double(edges[i].text) / 1048576.0);
    }
}

// Each figure also gives the peak resident size since the previous one: a step's own peak (a
// save's encoding, a load's decoding) is gone by the time the step has ended.
void line(const char* what, long mib, long inUse, long anchorMib) {
    std::printf("%-52s %6ld MiB resident (%5ld MiB in use, peak %6ld MiB)   anchor %6ld MiB\n",
                what, mib, inUse, peakResidentMib(), anchorMib);
    std::fflush(stdout);
    resetPeakResident();
}

void closeLine(const char* what, const CloseFigures& f, const CloseFigures& anchor) {
    std::printf(
        "%-52s window gone %8.1f ms, end %8.1f ms (application %8.1f ms)   anchor %6.1f ms, "
        "%6.1f ms\n",
        what, f.goneMs, f.endMs, f.appMs, anchor.goneMs, anchor.endMs);
    std::fflush(stdout);
}

int run() {
    const int members = qEnvironmentVariableIsSet("TAMBREL_WINMEM_MEMBERS")
                            ? qEnvironmentVariableIntValue("TAMBREL_WINMEM_MEMBERS")
                            : 50000;
    const long limit = qEnvironmentVariableIsSet("TAMBREL_WINMEM_LIMIT_MB")
                           ? qEnvironmentVariableIntValue("TAMBREL_WINMEM_LIMIT_MB")
                           : 5800;
    MemoryGuard guard(limit);
    QTemporaryDir temporaryHome;
    const QString kept = qEnvironmentVariable("TAMBREL_WINMEM_PROFILE");
    const QString home = kept.isEmpty() ? temporaryHome.path() : kept;
    // A kept profile a previous run left: only the forged system's open is measured again.
    const bool reopenOnly = !kept.isEmpty() && QDir(kept + QStringLiteral("/data")).exists();
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toUtf8());
    // Nothing reaches the network: every connection goes through a port nobody listens on.
    QTcpServer refused;
    if (!refused.listen(QHostAddress::LocalHost)) return 2;
    const quint16 port = refused.serverPort();
    refused.close();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));

    devmode::ui::ForgeSettings settings;
    settings.memberCount = members;
    const synth::SeedCode code = synth::SeedCode::forGenerated(
        settings.theme, settings.seed, static_cast<uint32_t>(settings.memberCount));
    long anchorMib = 0;
    long anchorInUse = 0;
    CloseFigures anchorClose;
    std::optional<willow::WillowAddress> forged;
    if (!reopenOnly) {
        // 1. The anchor.
        Start first;
        first.window = std::make_unique<QMainWindow>();
        if (QString failed =
                shell::audit::startWithFirstSystem(*first.window, first.app, first.root);
            !failed.isEmpty()) {
            std::printf("[winmem] failed: %s\n", qPrintable(failed));
            return 1;
        }
        settle(*first.window);
        anchorMib = residentMib();
        anchorInUse = mallocInUseMib();
        anchorClose = closeWindow(first);
        malloc_trim(0);

        // 2. The forge and the conjure.
        Start second;
        if (QString failed = startReturning(second); !failed.isEmpty()) {
            std::printf("[winmem] failed: %s\n", qPrintable(failed));
            return 1;
        }
        line("a returning start with one small system", residentMib(), mallocInUseMib(), anchorMib);
        const synth::SynthesiserOptions options = settings.options();
        synth::SynthesiserEngine engine(options);
        const Clock& clock = *second.container().read(systems::clockProvider);
        synth::SynthesisResult result = engine.generate(clock, {});
        line("the forge's document generated", residentMib(), mallocInUseMib(), anchorMib);
        forged = testing::runTask(
            devmode::registerSynthesisedSystem(second.container(), std::move(result.document),
                                               {code.phrase(), code.kind, code.fullCode()}),
            std::chrono::minutes(20));
        result = {};
        if (!forged) {
            std::printf("[winmem] failed: the registry refused the forged system\n");
            return 1;
        }
        settle(*second.window);
        line("after the forge (registered, saved, shown)", residentMib(), mallocInUseMib(),
             anchorMib);
        const std::optional<willow::WillowAddress> conjured = testing::runTask(
            devmode::createFromSeedColor(second.container(), 0xFF3A7BD5, std::nullopt),
            std::chrono::minutes(10));
        if (!conjured) {
            std::printf("[winmem] failed: the registry refused the conjured system\n");
            return 1;
        }
        if (!waitUntil([&second] { return devmode::memberWritersRunning(second.container()) == 0; },
                       600'000)) {
            std::printf("[winmem] failed: the conjure never wrote its last batch\n");
            return 1;
        }
        settle(*second.window);
        line("after the conjure (8,192, every batch in)", residentMib(), mallocInUseMib(),
             anchorMib);
        std::weak_ptr<graph::InMemoryGraphStore> forgedStore, conjuredStore;
        {
            const auto registry = second.container().read(systems::systemRegistryProvider);
            forgedStore = registry->storeFor(*forged);
            conjuredStore = registry->storeFor(*conjured);
            // The conjured system closed while the window stays (forgotten by the registry; its
            // file stays), and the window then left alone as a person leaves it.
            registry->remove(*conjured);
        }
        settle(*second.window);
        std::printf("[winmem] the conjured system closed: its store held %ld times\n",
                    conjuredStore.use_count());
        if (waitUntil([&] { return conjuredStore.expired(); }, 60'000)) {
            waitForReleases();
            // A person's step that comes just as the window's return of the freed memory
            // begins: the longest the UI thread's allocations then wait.
            const auto heap = second.container().read(heapReturnProvider);
            QElapsedTimer waited;
            waited.start();
            bool wasDue = false;
            while (waited.elapsed() < 3000 && !(wasDue && !heap->due())) {
                wasDue = wasDue || heap->due();
                idleFor(10);
            }
            std::printf(
                "[winmem] a step as the return begins (%s): its allocations waited %.1f "
                "ms at most\n",
                wasDue ? "it began" : "none began", longestAllocationWaitMs(300));
            idleFor(kIdleMs);
        }
        line("a system closed, the window idle 5 s after", residentMib(), mallocInUseMib(),
             anchorMib);
        closeLine("close after the forge and the conjure", closeWindow(second), anchorClose);
        line("after that end", residentMib(), mallocInUseMib(), anchorMib);
        std::printf("[winmem] after that end: the forged store held %ld times, the conjured %ld\n",
                    forgedStore.use_count(), conjuredStore.use_count());
        waitForReleases();
        line("after that end, its stores freed", residentMib(), mallocInUseMib(), anchorMib);
        malloc_trim(0);
    }

    // 4. Opening the forged system.
    Start third;
    if (QString failed = startReturning(third); !failed.isEmpty()) {
        std::printf("[winmem] failed: %s\n", qPrintable(failed));
        return 1;
    }
    line("a returning start (the primary loaded)", residentMib(), mallocInUseMib(), anchorMib);
    // The start loads only the primary; the forged system is listed from its stored summary and
    // loads when it is made active (a request before it is listed finds no such system).
    const auto registry = third.container().read(systems::systemRegistryProvider);
    const bool opened = waitUntil(
        [&] {
            if (reopenOnly && !forged) {
                for (const systems::SystemRegistryEntry& entry : registry->entries()) {
                    if (entry.kind == code.kind) forged = entry.address;
                }
                if (!forged) return false;
            }
            if (registry->activeAddress() != *forged && registry->entryFor(*forged)) {
                registry->setActive(*forged);
            }
            return registry->activeAddress() == *forged &&
                   memberCount(third.container()) >= size_t(members);
        },
        600'000);
    if (!opened) {
        std::printf("[winmem] failed: the forged system never opened (%s, %zu members)\n",
                    forged && registry->storeFor(*forged) ? "registered" : "not registered",
                    memberCount(third.container()));
        for (const systems::SystemRegistryEntry& entry : registry->entries()) {
            const systems::StoreRef store = registry->storeFor(entry.address);
            std::printf("[winmem]   registered: \"%s\" %s, %zu members\n", entry.name.c_str(),
                        entry.address.key().substr(0, 16).c_str(),
                        store ? store->nodeIdsOfType(graph::NodeType::Member).size() : size_t(0));
        }
        return 1;
    }
    settle(*third.window);
    line("the forged system open at the window", residentMib(), mallocInUseMib(), anchorMib);
    if (const systems::StoreRef store = registry->storeFor(*forged)) printHeldByKind(*store);
    std::printf("%-52s %6ld MiB resident (%5ld MiB in use)   anchor %6ld MiB in use\n",
                "  (anchor in use: the first start)", anchorMib, anchorInUse, anchorInUse);
    closeLine("close with the forged system open", closeWindow(third), anchorClose);
    return 0;
}

}  // namespace
}  // namespace tambrel::bench

int main(int argc, char** argv) {
    // The process ends as the program's does: OpenSSL's own clean-up at exit is left out, and the
    // native library's calls are waited out before the process takes itself apart.
    tambrel::prepareProcessEnd();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        result = tambrel::bench::run();
    }
    tambrel::bridge::awaitNativeCallsAtExit();
    return result;
}
