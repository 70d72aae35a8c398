// Graph sync between two devices of one system through our LAN server on the loopback interface
// (HTTP carrier, which asks for hidden roots): the first convergence of a system of members and
// switch atoms from an empty server and an empty second device, then the incremental pass the
// second device runs after one member edit on the first.
//
// Goals, each printed after its run with the figure, its ratio to the goal and what bounds it:
// for 500 members and 20,000 switch atoms (run every time) convergence within 15 s, the
// incremental pass within 150 ms with one fetch of one atom, and no step on the UI thread longer
// than 16 ms (the longest gap between the ticks of a 1 ms timer while the passes run); for 5,000
// members and 200,000 atoms (long: TAMBREL_BENCH_HUGE=1, or =shm for the store in /dev/shm)
// convergence within 3 minutes and the peak memory within twice the server store's size.
//
// Each push is traced step by step: projection and sealing, signing, waits for them, the UI
// thread's share of each PUT, and how long the six POST slots of the transport stood partly
// idle. A run with the store in /dev/shm (its fsync costs nothing) shows what the client alone
// allows.
//
// TAMBREL_BENCH_GAP_TIMES=1 writes each UI-thread gap over 16 ms to stderr as it ends ("GAP
// start end step ms cpu ms", seconds of CLOCK_MONOTONIC), to be lined up with the samples of
// `perf record -k mono -t <UI thread>`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "core/preferences/preference_store.h"
#include "graph/graph_node.h"
#include "graph/hlc.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "graph/willow_keystore_interface.h"
#include "lan_bench_support.h"
#include "sync/graph_projection.h"
#include "sync/graph_sync_state.h"
#include "sync/remote_graph_sync.h"
#include "sync/sealed_payload.h"
#include "sync/sync_test_peer.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "testing/run_task.h"

namespace {

using tambrel::base::Bytes;
using tambrel::bench::onLoop;
using tambrel::testing::runTask;
namespace fronts = tambrel::fronts;
namespace graph = tambrel::graph;
namespace sync = tambrel::sync;
namespace wtp = tambrel::sync::wtp;
namespace willow = tambrel::willow;

class SystemKeystore final : public graph::WillowKeystoreInterface {
public:
    explicit SystemKeystore(const sync::testpeer::TestSystem& system) : m_blob(64) {
        const auto ns = system.namespaceKey.seed();
        const auto ss = system.subspaceKey.seed();
        std::copy(ns.begin(), ns.end(), m_blob.data());
        std::copy(ss.begin(), ss.end(), m_blob.data() + 32);
    }
    QCoro::Task<willow::WillowAddress> mintOwnedAddress() override {
        throw graph::WillowKeystoreException("not in this benchmark");
        co_return willow::WillowAddress{};
    }
    QCoro::Task<void> ensureUnlocked(willow::WillowAddress) override { co_return; }
    QCoro::Task<bool> hasKeyMaterial(willow::WillowAddress) override { co_return true; }
    QCoro::Task<tambrel::base::SecretBytes> keyBlob(willow::WillowAddress) override {
        co_return tambrel::base::SecretBytes(m_blob.data(), m_blob.size());
    }
    [[nodiscard]] std::optional<graph::SeedKeyPair> matchSeedToPublicKey(
        const tambrel::base::SecretBytes&, const willow::WillowAddress&) const override {
        return std::nullopt;
    }

private:
    tambrel::base::SecretBytes m_blob;
};

// The server's store folder: on the disk of the temporary folder, or in /dev/shm.
QTemporaryDir storeFolder(bool inMemory) {
    if (inMemory && QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        return QTemporaryDir(QStringLiteral("/dev/shm/tambrel-graph-sync-bench-XXXXXX"));
    }
    return QTemporaryDir();
}

struct LanFixture {
    explicit LanFixture(bool storeInMemory) : store(storeFolder(storeInMemory)) {
        preferences = runTask(tambrel::PreferenceStore::open(dir.filePath("prefs.json")));
        diagnostics = std::make_unique<wtp::TransportDiagnostics>(*preferences);
        port = tambrel::bench::startBenchLanServer(native, store);
    }
    ~LanFixture() { runTask(native.nativeStopLanServer()); }

    QTemporaryDir dir;
    QTemporaryDir store;
    tambrel::bridge::NativeClient native;
    std::unique_ptr<tambrel::PreferenceStore> preferences;
    std::unique_ptr<wtp::TransportDiagnostics> diagnostics;
    sync::NativeClientCrypto crypto{native};
    sync::testpeer::TestSystem system = wtp::testpeer::makeTestSystem(41);
    SystemKeystore keystore{system};
    uint16_t port = 0;
    sync::GraphSyncTrace trace;

    std::shared_ptr<wtp::WtpSession> open() {
        wtp::SubspaceSigner signer =
            [this](willow::WillowAddress,
                   Bytes message) -> QCoro::Task<tambrel::crypto::Ed25519Signature> {
            co_return system.subspaceKey.sign(message);
        };
        auto context = wtp::wtpSessionContext(tambrel::systemClock(), native, *diagnostics);
        return runTask(wtp::openWtpSession(
            system.address(), signer, "ws://127.0.0.1:" + std::to_string(port) + "/wtp", context));
    }
    // Crypto in the application's workers, or natively (one call per atom).
    bool nativeCrypto = false;
    sync::GraphSyncContext context() {
        sync::GraphSyncContext c = sync::graphSyncContextOf(native, crypto, tambrel::systemClock());
        if (!nativeCrypto) c.crypto = nullptr;
        c.trace = &trace;
        return c;
    }
};

// The bytes of every file under the folder.
double folderBytes(const QString& path) {
    double total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) total += static_cast<double>(QFileInfo(it.next()).size());
    return total;
}

// The process's peak resident set in bytes since the last reset (VmHWM), and the reset.
double peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024;
    }
    return 0;
}
void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// The mean time of one small write and fsync in the folder: what one durable write costs there.
double fsyncMicros(const QString& folder) {
    QFile file(folder + QStringLiteral("/fsync-probe"));
    if (!file.open(QIODevice::WriteOnly)) return 0;
    constexpr int kRounds = 50;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) {
        file.write(QByteArray(256, 'x'));
        file.flush();
        (void)::fsync(file.handle());
    }
    const double micros = timer.nsecsElapsed() / 1e3 / kRounds;
    file.close();
    file.remove();
    return micros;
}

struct Goal {
    const char* name;
    double figure;
    double goal;
    bool lowerIsBetter;
    std::string bound;
};

void printGoals(const std::string& title, const std::vector<Goal>& goals) {
    std::printf("\n%s\n%-34s %12s %10s %7s  %s\n", title.c_str(), "figure", "measured", "goal",
                "ratio", "bounded by");
    for (const Goal& g : goals) {
        // ratio >= 1 meets the goal
        const double ratio = g.lowerIsBetter ? (g.figure > 0 ? g.goal / g.figure : 0)
                                             : (g.goal > 0 ? g.figure / g.goal : 0);
        std::printf("%-34s %12.3f %10.3f %7.3f  %s%s\n", g.name, g.figure, g.goal, ratio,
                    ratio >= 1 ? "" : "MISSED: ", g.bound.c_str());
    }
    std::fflush(stdout);
}

void addSystem(graph::InMemoryGraphStore& store, int members, int atoms) {
    const int64_t now = tambrel::systemClock().nowMs();
    for (int i = 0; i < members; ++i) {
        tambrel::Json p = tambrel::Json::object();
        p["name"] = "Member " + std::to_string(i);
        p["pronouns"] = "they/them";
        p["color"] = "#336699";
        store.upsertNode(
            graph::GraphNode("member_" + std::to_string(i), graph::NodeType::Member, std::move(p)));
    }
    for (int i = 0; i < atoms; ++i) {
        graph::SwitchAtom atom;
        atom.kind = graph::AtomKind::TambrelSwitch;
        atom.provenance = graph::AtomProvenance::ManualEdit;
        atom.sourceId = "s" + std::to_string(i);
        atom.id = std::string(graph::switchAtomIdPrefix(atom.kind)) + atom.sourceId;
        atom.observedAt = now - atoms + i;
        atom.deviceId = "devA";
        tambrel::Json payload = tambrel::Json::object();
        payload["memberIds"] = tambrel::Json::array({"member_" + std::to_string(i % members)});
        payload["startTime"] = now - int64_t{60000} * (atoms - i);
        atom.payload = std::move(payload);
        store.upsertNode(atom.toNode());
    }
}

// The longest UI-thread gap seen in each step of the passes (by the step running as it ended),
// with the CPU time the thread used in it.
struct GapsByStep {
    const sync::GraphSyncTrace* trace = nullptr;
    std::map<std::string, std::pair<double, double>> longest;
    double longestCpu = 0;  // the most CPU time within one gap
    std::function<void(double, double)> recorder() {
        return [this](double gap, double cpu) {
            if (gap > 16 && std::getenv("TAMBREL_BENCH_GAP_TIMES") != nullptr) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const double end = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
                std::fprintf(stderr, "GAP %.6f %.6f %s %.1f cpu %.1f\n", end - gap / 1e3, end,
                             *trace->step == '\0' ? "(between)" : trace->step, gap, cpu);
            }
            auto& at = longest[trace->step];
            if (gap > at.first) at = {gap, cpu};
            longestCpu = std::max(longestCpu, cpu);
        };
    }
    // "step 21.3 ms (cpu 2.1 ms), ..." for the steps over a frame's share.
    [[nodiscard]] std::string over(double ms) const {
        std::string out;
        char part[100];
        for (const auto& [step, gap] : longest) {
            if (gap.first <= ms) continue;
            std::snprintf(part, sizeof part, "%s%s %.1f ms (cpu %.1f)", out.empty() ? "" : ", ",
                          step.empty() ? "(between passes)" : step.c_str(), gap.first, gap.second);
            out += part;
        }
        return out.empty() ? "no step over " + std::to_string(static_cast<int>(ms)) + " ms" : out;
    }
};

// "step 12.3 ms, ..." for every step of a pass's trace.
std::string stepTimes(const sync::GraphSyncTrace& trace) {
    std::string out;
    char part[80];
    for (const auto& [step, ns] : trace.stepNs) {
        std::snprintf(part, sizeof part, "%s%s %.1f ms", out.empty() ? "" : ", ", step.c_str(),
                      ns / 1e6);
        out += part;
    }
    return out;
}

// What held the push back, from its trace.
std::string pushBound(const sync::GraphSyncTrace& t, double pushSeconds) {
    const double busy = static_cast<double>(t.putBusyNs);
    const double shortShare = busy > 0 ? static_cast<double>(t.pipeShortNs) / busy : 1;
    const double waitShare = pushSeconds > 0 ? t.waitPreparedNs / 1e9 / pushSeconds : 0;
    char text[200];
    if (shortShare < 0.2 && waitShare < 0.1) {
        std::snprintf(text, sizeof text,
                      "the server's answers: all six POST slots busy %.0f %% of the PUT time",
                      100 * (1 - shortShare));
    } else if (waitShare >= 0.1) {
        std::snprintf(text, sizeof text,
                      "projection and signing: the PUTs waited for them %.0f %% of the push",
                      100 * waitShare);
    } else {
        std::snprintf(text, sizeof text,
                      "the client between PUTs: six slots busy only %.0f %% of the PUT time",
                      100 * (1 - shortShare));
    }
    return text;
}

// Incremental passes after one edit each, per run.
constexpr int kIncrementalRounds = 5;

void BM_GraphSyncTwoDevices(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    const int atoms = static_cast<int>(state.range(1));
    const bool storeInMemory = state.range(3) != 0;
    LanFixture lan(storeInMemory);
    lan.nativeCrypto = state.range(2) != 0;
    graph::HlcClock clockA("devA", tambrel::systemClock());
    graph::HlcClock clockB("devB", tambrel::systemClock());
    const double fsyncUs = fsyncMicros(lan.store.path());
    for (auto _ : state) {
        auto a = std::make_shared<graph::InMemoryGraphStore>(clockA);
        auto b = std::make_shared<graph::InMemoryGraphStore>(clockB);
        addSystem(*a, members, atoms);
        double longest = 0;
        QElapsedTimer timer;
        lan.trace = {};
        GapsByStep convergeGaps{&lan.trace, {}};
        GapsByStep incGaps{&lan.trace, {}};

        resetPeakResident();
        timer.start();
        sync::RemoteGraphSync pushA(lan.open(), lan.keystore, lan.context());
        const auto pushed =
            onLoop(pushA.runPass(a, lan.system.address()), longest, convergeGaps.recorder());
        const double pushSeconds = timer.nsecsElapsed() / 1e9;
        const double pushLongest = longest;
        const double pushPeak = peakResidentBytes();
        const sync::GraphSyncTrace pushTrace = lan.trace;

        lan.trace = {};
        longest = 0;
        resetPeakResident();
        timer.restart();
        sync::RemoteGraphSync pullB(lan.open(), lan.keystore, lan.context());
        const auto pulled =
            onLoop(pullB.runPass(b, lan.system.address()), longest, convergeGaps.recorder());
        const double pullSeconds = timer.nsecsElapsed() / 1e9;
        const double pullLongest = longest;
        const double pullPeak = peakResidentBytes();
        const sync::GraphSyncTrace pullTrace = lan.trace;
        const double storeBytes = folderBytes(lan.store.path());

        // One member edit on A, pushed from its derived sets; then B's pass. A few rounds, each
        // editing another member: the figures are the median round's (the machine is shared).
        struct IncrementalRound {
            double ms = 0;
            double longest = 0;
            std::optional<sync::GraphSyncSummary> edit;
            sync::GraphSyncSummary pass;
            sync::GraphSyncTrace trace;
            int64_t requests = 0;
            double requestMs = 0;
        };
        std::vector<IncrementalRound> rounds;
        for (int round = 0; round < kIncrementalRounds; ++round) {
            IncrementalRound r;
            a->upsertNode(graph::GraphNode(
                "member_" + std::to_string(round % members), graph::NodeType::Member,
                tambrel::Json{{"name", "Renamed " + std::to_string(round)},
                              {"pronouns", "they/them"},
                              {"color", "#336699"}}));
            sync::RemoteGraphSync editA(lan.open(), lan.keystore, lan.context());
            longest = 0;
            r.edit = onLoop(editA.pushDerivedChanges(a, lan.system.address()), longest);
            auto session = lan.open();
            sync::RemoteGraphSync incB(session, lan.keystore, lan.context());
            lan.trace = {};
            longest = 0;
            timer.restart();
            r.pass = onLoop(incB.runPass(b, lan.system.address()), longest, incGaps.recorder());
            r.ms = timer.nsecsElapsed() / 1e6;
            r.longest = longest;
            r.trace = lan.trace;
            r.requests = session->counters().requests;
            r.requestMs = session->counters().requestMicroseconds / 1e3;
            rounds.push_back(std::move(r));
        }
        // Each round's time with its longest UI step: the first round after the pull builds the
        // kept view from nothing, the later ones patch it.
        std::string roundTimes;
        for (const IncrementalRound& r : rounds) {
            char part[64];
            std::snprintf(part, sizeof part, "%s%ld (UI %.1f)", roundTimes.empty() ? "" : ", ",
                          std::lround(r.ms), r.longest);
            roundTimes += part;
        }
        std::vector<const IncrementalRound*> byTime;
        for (const IncrementalRound& r : rounds) byTime.push_back(&r);
        std::sort(byTime.begin(), byTime.end(),
                  [](const auto* x, const auto* y) { return x->ms < y->ms; });
        const IncrementalRound& median = *byTime[byTime.size() / 2];
        const auto& edit = median.edit;
        const auto& incremental = median.pass;
        const double incrementalMs = median.ms;
        double incLongest = 0;
        for (const IncrementalRound& r : rounds) incLongest = std::max(incLongest, r.longest);
        const sync::GraphSyncTrace& incTrace = median.trace;

        const double convergeSeconds = pushSeconds + pullSeconds;
        const double convergeLongest = std::max(pushLongest, pullLongest);
        const auto puts = static_cast<double>(std::max<int64_t>(pushTrace.puts, 1));
        const double putsPerSecond = static_cast<double>(pushed.pushed) / pushSeconds;
        const double pipeFull =
            pushTrace.putBusyNs > 0
                ? 1 - static_cast<double>(pushTrace.pipeShortNs) / pushTrace.putBusyNs
                : 0;
        state.SetIterationTime(convergeSeconds);
        state.counters["entries"] = static_cast<double>(pushed.pushed);
        state.counters["pushS"] = pushSeconds;
        state.counters["pullS"] = pullSeconds;
        state.counters["convergeS"] = convergeSeconds;
        state.counters["applied"] = static_cast<double>(pulled.applied);
        state.counters["failed"] = static_cast<double>(pushed.failed + pulled.failed);
        state.counters["editPushed"] = edit ? static_cast<double>(edit->pushed) : -1;
        state.counters["incMs"] = incrementalMs;
        state.counters["incApplied"] = static_cast<double>(incremental.applied);
        state.counters["incRequests"] = static_cast<double>(median.requests);
        state.counters["incProjected"] = static_cast<double>(incTrace.mergeProjected);
        state.counters["longestUiMsConverge"] = convergeLongest;
        state.counters["longestUiMsInc"] = incLongest;
        state.counters["putsPerS"] = putsPerSecond;
        state.counters["pipeFull"] = pipeFull;
        state.counters["peakMiB"] = std::max(pushPeak, pullPeak) / 1048576.0;
        state.counters["storeMiB"] = storeBytes / 1048576.0;

        // The trace of the push, step by step.
        std::printf(
            "\n%d members + %d atoms%s%s: push %.2f s (%lld PUTs, %.0f PUTs/s), pull %.2f s\n"
            "  push: projection+sealing %.0f ms on workers, signing %.0f ms, PUTs waited for "
            "them %.0f ms\n"
            "  PUTs: UI thread %.1f us per PUT to start it; some PUT outstanding %.0f ms, of that "
            "fewer than six %.0f ms (six slots full %.0f %%)\n"
            "  store: fsync %.0f us here (floor of 6 entries per fsync: %.0f PUTs/s); %.1f MiB "
            "on disk\n"
            "  pull: merged items projected %lld in %.0f ms; peak memory push %.0f MiB, pull %.0f "
            "MiB\n"
            "  incremental rounds (ms, longest UI step): %s\n"
            "  incremental: %.1f ms, %lld requests (%.1f ms awaited in all), %lld applied, %lld "
            "items projected, longest UI "
            "step %.1f ms\n"
            "  incremental steps: %s\n"
            "  pull steps: %s\n"
            "  UI steps over 16 ms: convergence %s; incremental %s\n",
            members, atoms, lan.nativeCrypto ? ", native crypto" : "",
            storeInMemory ? ", store in /dev/shm" : "", pushSeconds,
            static_cast<long long>(pushed.pushed), putsPerSecond, pullSeconds,
            pushTrace.projectNs / 1e6, pushTrace.signNs / 1e6, pushTrace.waitPreparedNs / 1e6,
            pushTrace.putSendNs / 1e3 / puts, pushTrace.putBusyNs / 1e6,
            pushTrace.pipeShortNs / 1e6, 100 * pipeFull, fsyncUs, fsyncUs > 0 ? 6e6 / fsyncUs : 0,
            storeBytes / 1048576.0, static_cast<long long>(pullTrace.mergeProjected),
            pullTrace.mergeProjectNs / 1e6, pushPeak / 1048576.0, pullPeak / 1048576.0,
            roundTimes.c_str(), incrementalMs, static_cast<long long>(median.requests),
            median.requestMs,
            static_cast<long long>(incremental.applied),
            static_cast<long long>(incTrace.mergeProjected), incLongest,
            stepTimes(incTrace).c_str(), stepTimes(pullTrace).c_str(),
            convergeGaps.over(16).c_str(), incGaps.over(16).c_str());

        for (const auto* summary : {&pushed, &pulled}) {
            for (const auto& [reason, count] : summary->failures) {
                std::printf("  %s failed: %lld %s\n", summary == &pushed ? "push" : "pull",
                            static_cast<long long>(count), reason.c_str());
            }
        }
        const bool huge = members >= 5'000;
        const std::string title = std::to_string(members) + " members + " + std::to_string(atoms) +
                                  " atoms" + (storeInMemory ? " (store in /dev/shm)" : "");
        std::vector<Goal> goals;
        goals.push_back({"convergence s", convergeSeconds, huge ? 180.0 : 15.0, true,
                         pushBound(pushTrace, pushSeconds)});
        goals.push_back({"most UI CPU in one step, conv. ms", convergeGaps.longestCpu, 16, true,
                         "the UI thread's own work, without waits for a core"});
        goals.push_back({"longest UI step, convergence ms", convergeLongest, 16, true,
                         std::string(pushLongest >= pullLongest ? "push: " : "pull: ") +
                             convergeGaps.over(16)});
        if (!huge) {
            goals.push_back({"incremental pass ms", incrementalMs, 150, true,
                             "its steps: " + stepTimes(incTrace)});
            goals.push_back(
                {"longest UI step, incremental ms", incLongest, 16, true, incGaps.over(16)});
            goals.push_back({"most UI CPU in one step, inc. ms", incGaps.longestCpu, 16, true,
                             "the UI thread's own work, without waits for a core"});
            goals.push_back({"incremental fetches (atoms applied)",
                             static_cast<double>(incremental.applied), 1, true, "the edit"});
        } else {
            goals.push_back({"peak memory / 2 x store size", std::max(pushPeak, pullPeak),
                             2 * storeBytes, true,
                             "both devices' stores and projections and the server in one process"});
        }
        printGoals(title, goals);
    }
}
BENCHMARK(BM_GraphSyncTwoDevices)
    ->ArgNames({"members", "atoms", "native", "shm"})
    ->Args({50, 2'000, 0, 0})
    ->Args({50, 2'000, 1, 0})
    ->Args({50, 2'000, 0, 1})
    ->Args({500, 20'000, 0, 0})
    ->Args({500, 20'000, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The projection alone (in-app, one worker), per atom: what bounds every pass above.
void BM_ProjectAtomsInApp(benchmark::State& state) {
    graph::HlcClock clock("devA", tambrel::systemClock());
    graph::InMemoryGraphStore store(clock);
    addSystem(store, 50, static_cast<int>(state.range(0)));
    std::vector<sync::GraphItem> items;
    store.forEachNode([&](const graph::GraphNode& node) { items.emplace_back(node); });
    sync::GraphSyncKeys keys{tambrel::SecretBuffer(32), tambrel::SecretBuffer(32)};
    willow::Id32 ns{};
    ns[31] = 1;
    size_t atoms = 0;
    for (auto _ : state) {
        const auto projected = sync::projectGraphItemsInApp(keys, ns, items, false);
        atoms = 0;
        for (const auto& entries : projected) atoms += entries.size();
    }
    state.counters["atoms"] = static_cast<double>(atoms);
    state.counters["usPerAtom"] = benchmark::Counter(
        static_cast<double>(atoms) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ProjectAtomsInApp)->Arg(2'000)->Unit(benchmark::kMillisecond);

// The local view of 20,500 items of seven entries each (a pass's first step after loading): on
// this thread in one go (0), as build() makes it (in parts on workers, 1), or a view kept from
// the last pass brought up to date after one item changed, its sorted list included (2).
void BM_LocalEntryView(benchmark::State& state) {
    const bool onWorkers = state.range(0) == 1;
    const bool kept = state.range(0) == 2;
    fronts::ProjectionCacheMap snapshot;
    willow::Id32 ns{};
    ns[31] = 1;
    for (int i = 0; i < 20'500; ++i) {
        auto record = std::make_shared<fronts::ProjectedRecord>();
        for (int k = 0; k < 7; ++k) {
            willow::Id32 digest{};
            digest.fill(static_cast<uint8_t>(k + 1));
            auto path = willow::WillowPath::create(
                {".graph", "item-component-" + std::to_string(i), "field-" + std::to_string(k)});
            record->entries.push_back(willow::WillowEntry::create(ns, ns, std::move(*path),
                                                                  1'000 + i, 90,
                                                                  willow::PayloadDigest(digest))
                                          .value());
        }
        snapshot.emplace(sync::nodeItemKey("n" + std::to_string(i)), std::move(record));
    }
    if (kept) {
        fronts::HeldEntries held;
        const auto view = sync::LocalEntryView::kept();
        runTask(view->update(snapshot, held, 1'000'000));
        int round = 0;
        for (auto _ : state) {
            state.PauseTiming();
            const std::string key = sync::nodeItemKey("n" + std::to_string(round++ % 20'500));
            auto edited = std::make_shared<fronts::ProjectedRecord>(*snapshot.at(key));
            edited->revision += 1;
            snapshot.insert_or_assign(key, std::move(edited));
            state.ResumeTiming();
            runTask(view->update(snapshot, held, 1'000'000));
            benchmark::DoNotOptimize(view->offeredCount());
        }
        return;
    }
    for (auto _ : state) {
        fronts::HeldEntries held;
        if (onWorkers) {
            auto view = runTask(sync::LocalEntryView::build(snapshot, held, 1'000'000));
            benchmark::DoNotOptimize(view->offered().size());
        } else {
            const sync::LocalEntryView view(snapshot, held, 1'000'000);
            benchmark::DoNotOptimize(view.offered().size());
        }
    }
}
BENCHMARK(BM_LocalEntryView)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // 5,000 members and 200,000 atoms (about 1.43 million entries) take minutes and gigabytes:
    // TAMBREL_BENCH_HUGE=1 runs them on the disk, =shm with the store in /dev/shm.
    if (const char* huge = std::getenv("TAMBREL_BENCH_HUGE"); huge != nullptr) {
        const std::string where(huge);
        benchmark::RegisterBenchmark("BM_GraphSyncTwoDevices", BM_GraphSyncTwoDevices)
            ->ArgNames({"members", "atoms", "native", "shm"})
            ->Args({5'000, 200'000, 0, where == "shm" ? 1 : 0})
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
