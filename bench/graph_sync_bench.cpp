// Graph sync between two devices of one system through our LAN server on the loopback interface
// (HTTP carrier, which asks for hidden roots): the first convergence of a system of members and
// switch atoms from an empty server and an empty second device, then the incremental pass the
// second device runs after one member edit on the first. Goals: convergence under 20 s for 5,000
// members and 200,000 switch atoms, the incremental pass under 150 ms with one fetch of one atom,
// and no step on the UI thread longer than 16 ms (measured as the longest gap between the ticks
// of a 1 ms timer while the passes run).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>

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

struct LanFixture {
    QTemporaryDir dir;
    QTemporaryDir store;
    tambrel::bridge::NativeClient native;
    std::unique_ptr<tambrel::PreferenceStore> preferences;
    std::unique_ptr<wtp::TransportDiagnostics> diagnostics;
    sync::NativeClientCrypto crypto{native};
    sync::testpeer::TestSystem system = wtp::testpeer::makeTestSystem(41);
    SystemKeystore keystore{system};
    uint16_t port = 0;

    LanFixture() {
        preferences = runTask(tambrel::PreferenceStore::open(dir.filePath("prefs.json")));
        diagnostics = std::make_unique<wtp::TransportDiagnostics>(*preferences);
        port = tambrel::bench::startBenchLanServer(native, store);
    }
    ~LanFixture() { runTask(native.nativeStopLanServer()); }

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
        return c;
    }
};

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

void BM_GraphSyncTwoDevices(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    const int atoms = static_cast<int>(state.range(1));
    LanFixture lan;
    lan.nativeCrypto = state.range(2) != 0;
    graph::HlcClock clockA("devA", tambrel::systemClock());
    graph::HlcClock clockB("devB", tambrel::systemClock());
    for (auto _ : state) {
        auto a = std::make_shared<graph::InMemoryGraphStore>(clockA);
        auto b = std::make_shared<graph::InMemoryGraphStore>(clockB);
        addSystem(*a, members, atoms);
        double longest = 0;
        QElapsedTimer timer;

        timer.start();
        sync::RemoteGraphSync pushA(lan.open(), lan.keystore, lan.context());
        const auto pushed = onLoop(pushA.runPass(a, lan.system.address()), longest);
        const double pushSeconds = timer.nsecsElapsed() / 1e9;

        timer.restart();
        sync::RemoteGraphSync pullB(lan.open(), lan.keystore, lan.context());
        const auto pulled = onLoop(pullB.runPass(b, lan.system.address()), longest);
        const double pullSeconds = timer.nsecsElapsed() / 1e9;
        const double convergeLongest = longest;

        // One member edit on A, pushed from its derived sets; then B's pass.
        a->upsertNode(graph::GraphNode(
            "member_0", graph::NodeType::Member,
            tambrel::Json{{"name", "Renamed"}, {"pronouns", "they/them"}, {"color", "#336699"}}));
        sync::RemoteGraphSync editA(lan.open(), lan.keystore, lan.context());
        const auto edit = onLoop(editA.pushDerivedChanges(a, lan.system.address()), longest);
        auto session = lan.open();
        sync::RemoteGraphSync incB(session, lan.keystore, lan.context());
        longest = 0;
        timer.restart();
        const auto incremental = onLoop(incB.runPass(b, lan.system.address()), longest);
        const double incrementalMs = timer.nsecsElapsed() / 1e6;

        state.SetIterationTime(pushSeconds + pullSeconds);
        state.counters["entries"] = static_cast<double>(pushed.pushed);
        state.counters["pushS"] = pushSeconds;
        state.counters["pullS"] = pullSeconds;
        state.counters["convergeS"] = pushSeconds + pullSeconds;
        state.counters["applied"] = static_cast<double>(pulled.applied);
        state.counters["failed"] = static_cast<double>(pushed.failed + pulled.failed);
        state.counters["editPushed"] = edit ? static_cast<double>(edit->pushed) : -1;
        state.counters["incMs"] = incrementalMs;
        state.counters["incApplied"] = static_cast<double>(incremental.applied);
        state.counters["incRequests"] = static_cast<double>(session->counters().requests);
        state.counters["longestUiMsConverge"] = convergeLongest;
        state.counters["longestUiMsInc"] = longest;
    }
}
BENCHMARK(BM_GraphSyncTwoDevices)
    ->Args({50, 2'000, 0})
    ->Args({50, 2'000, 1})
    ->Args({500, 20'000, 0})
    ->Args({5'000, 200'000, 0})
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
