// What kept documents cost the system that carries them: a system of 5,000 members whose system
// node keeps ten portable documents of about 2 MiB each (their text holds an embedded picture of
// random bytes, so they barely compress), beside the same system without them, in one run:
//
//   Load/<kept>   the saved graph file (in memory) read back into a store, as start-up reads it
//   Sync/<kept>   one first sync pass of the system to our LAN server on loopback, from an
//                 empty server
//   Unpack        the ten kept documents read from the system node (the snapshots page's rows)
//
// Goals (printed after the table, same run): each figure with kept documents at most 1.5 times
// the figure without, that is a rate ratio of at least 0.667.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "core/preferences/preference_store.h"
#include "export/kept_documents.h"
#include "graph/graph_node.h"
#include "graph/hlc.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "lan_bench_support.h"
#include "persistence/graph_persistence.h"
#include "persistence/persistence_test_support.h"
#include "ratio_report.h"
#include "sync/graph_projection.h"
#include "sync/graph_sync_state.h"
#include "sync/remote_graph_sync.h"
#include "sync/sealed_payload.h"
#include "sync/sync_test_peer.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;
using bench::onLoop;
using tambrel::testing::runTask;
namespace wtp = tambrel::sync::wtp;

constexpr int kMembers = 5'000;
constexpr int kKept = 10;
constexpr size_t kPictureBytes = size_t{3} << 19;  // 1.5 MiB, about 2 MiB as base64 text

// A portable document of about 2 MiB of text: a few members and one embedded picture.
std::string documentText(int n) {
    // The buffer starts uninitialised and fillRange writes whole 32-bit words, so kPictureBytes
    // has to stay a multiple of 4: 1,572,864 bytes are 393,216 words, with no tail left unwritten.
    // Seeding with 1000 + n gives each document its own picture, yet the same one on every run.
    QByteArray picture(qsizetype(kPictureBytes), Qt::Uninitialized);
    QRandomGenerator random(static_cast<quint32>(1000 + n));
    random.fillRange(reinterpret_cast<quint32*>(picture.data()), picture.size() / 4);
    Json doc = Json::object();
    doc["ferrywick_version"] = "0.1";
    doc["producer"] = Json{{"app_id", "tambrel"}, {"app", "Tambrel"}};
    doc["systems"] = Json::array({Json{{"id", "s1"}, {"name", "Bench " + std::to_string(n)}}});
    Json members = Json::array();
    for (int i = 0; i < 50; ++i) {
        members.push_back(Json{{"id", "m" + std::to_string(i)},
                               {"system_id", "s1"},
                               {"name", "Member " + std::to_string(i)}});
    }
    doc["members"] = std::move(members);
    // Base64 turns 3 bytes into 4 characters, so the 1,572,864 picture bytes become 2,097,152
    // characters; the 50 members add little beside that.
    doc["assets"] = Json::array({Json{
        {"id", "a1"}, {"mime_type", "image/png"}, {"data", picture.toBase64().toStdString()}}});
    return doc.dump();
}

// Both systems get the same member nodes, and the system node differs only by the kept documents
// property. Keep it so: any other difference between the two stores would count as a cost of the
// documents in the ratios.
void fill(graph::InMemoryGraphStore& store, bool withKept) {
    Json system = Json::object();
    system["username"] = "Bench";
    if (withKept) {
        std::vector<exporting::KeptDocument> kept;
        for (int i = 0; i < kKept; ++i) {
            kept.push_back(exporting::createKeptDocument(documentText(i),
                                                         "Kept " + std::to_string(i), 1000 + i));
        }
        system[exporting::kPortableDocumentsKey] = exporting::keptDocumentsToJson(kept);
    }
    store.upsertNode(graph::GraphNode("system_1", graph::NodeType::System, std::move(system)));
    for (int i = 0; i < kMembers; ++i) {
        Json p = Json::object();
        p["name"] = "Member " + std::to_string(i);
        p["pronouns"] = "they/them";
        p["color"] = "#336699";
        store.upsertNode(
            graph::GraphNode("member_" + std::to_string(i), graph::NodeType::Member, std::move(p)));
    }
}

// The order of the fields matters: the clock is built from the wall time, and both stores from
// that clock, so each must be declared after what it uses.
struct Systems {
    tambrel::testing::FakeClock wall{1'700'000'000'000};
    graph::HlcClock hlc{"aaaaaaaaaaaa", wall};
    std::shared_ptr<graph::InMemoryGraphStore> plain =
        std::make_shared<graph::InMemoryGraphStore>(hlc);
    std::shared_ptr<graph::InMemoryGraphStore> kept =
        std::make_shared<graph::InMemoryGraphStore>(hlc);
    Systems() {
        fill(*plain, false);
        fill(*kept, true);
    }
    [[nodiscard]] const std::shared_ptr<graph::InMemoryGraphStore>& of(bool withKept) const {
        return withKept ? kept : plain;
    }
};

// Built on the first call and shared by all the benchmarks here. They call it before their timing
// loops, so packing ten documents and filling two stores is not measured.
Systems& systems() {
    static Systems instance;
    return instance;
}

void BM_Load(benchmark::State& state) {
    const bool withKept = state.range(0) != 0;
    Systems& s = systems();
    tambrel::testing::MemoryFileSystem fs;
    auto keystore = std::make_shared<persistence::testing::TestKeystore>();
    const willow::WillowAddress address = keystore->addSystem(withKept ? 0x20 : 0x10);
    persistence::GraphPersistenceOptions options;
    options.supportDirectory = "/support";
    options.fileSystem = &fs;
    options.clock = &s.wall;
    options.keystore = [keystore] { return keystore; };
    auto p = std::make_unique<persistence::GraphPersistence>(std::move(options));
    // The file is written once, ahead of the loop; the iterations then read the same bytes from
    // the in-memory file system, so no disk speed enters the figure.
    runTask(p->saveGraph(s.of(withKept), address), std::chrono::minutes(5));
    const auto bytes = fs.read_file(p->dropFileFor(address).toStdString()).value().size();
    for (auto _ : state) {
        auto store = onLoop(p->readDropWithRetry(address));
        benchmark::DoNotOptimize(store);
        state.PauseTiming();
        // Still with the timer paused, pool work left over from this read is waited for, so that
        // it can't run into the next timed one. Dropping the store, with its thousands of nodes,
        // stays out of the figure too.
        QThreadPool::globalInstance()->waitForDone();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["fileMiB"] = static_cast<double>(bytes) / 1048576.0;
    // The same amount for both forms: the rate ratio is the inverse ratio of the times.
    state.SetBytesProcessed(state.iterations() * int64_t{kMembers});
}
// Real time is used because this thread sleeps in the event loop while it awaits the read, and its
// own CPU time would miss work done on other threads. The argument name, the iteration count and
// the time mode all become part of the reported name, which the goals in main spell out; change
// them together.
BENCHMARK(BM_Load)
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Serves the keys of one test system, whatever address is asked for. The blob is 64 bytes: the
// namespace seed in bytes 0 to 31, the subspace seed in bytes 32 to 63.
class SystemKeystore final : public graph::WillowKeystoreInterface {
public:
    explicit SystemKeystore(const sync::testpeer::TestSystem& system) : m_blob(64) {
        const auto ns = system.namespaceKey.seed();
        const auto ss = system.subspaceKey.seed();
        std::copy(ns.begin(), ns.end(), m_blob.data());
        std::copy(ss.begin(), ss.end(), m_blob.data() + 32);
    }
    QCoro::Task<willow::WillowAddress> mintOwnedAddress() override {
        // The co_return after the throw is never reached, but it makes this function a coroutine.
        // Without it the exception would leave at the call itself instead of through the awaited
        // task.
        throw graph::WillowKeystoreException("not in this benchmark");
        co_return willow::WillowAddress{};
    }
    QCoro::Task<void> ensureUnlocked(willow::WillowAddress) override { co_return; }
    QCoro::Task<bool> hasKeyMaterial(willow::WillowAddress) override { co_return true; }
    QCoro::Task<base::SecretBytes> keyBlob(willow::WillowAddress) override {
        co_return base::SecretBytes(m_blob.data(), m_blob.size());
    }
    [[nodiscard]] std::optional<graph::SeedKeyPair> matchSeedToPublicKey(
        const base::SecretBytes&, const willow::WillowAddress&) const override {
        return std::nullopt;
    }

private:
    base::SecretBytes m_blob;
};

// One server with its client, folders and keys. Fields are built in declaration order before the
// constructor body runs, so `native` must stay above `crypto`, and `system` above `keystore`. The
// destructor body runs before any field is destroyed, so the server is stopped while its folder
// and the native client still exist.
struct Lan {
    Lan() {
        preferences = runTask(PreferenceStore::open(dir.filePath("prefs.json")));
        diagnostics = std::make_unique<wtp::TransportDiagnostics>(*preferences);
        port = bench::startBenchLanServer(native, store);
    }
    ~Lan() { runTask(native.nativeStopLanServer()); }
    std::shared_ptr<wtp::WtpSession> open() {
        // The signer captures `this` and signs with the subspace key for any address, so a session
        // must not outlive its Lan.
        wtp::SubspaceSigner signer =
            [this](willow::WillowAddress,
                   base::Bytes message) -> QCoro::Task<crypto::Ed25519Signature> {
            co_return system.subspaceKey.sign(message);
        };
        auto context = wtp::wtpSessionContext(systemClock(), native, *diagnostics);
        return runTask(wtp::openWtpSession(
            system.address(), signer, "ws://127.0.0.1:" + std::to_string(port) + "/wtp", context));
    }

    QTemporaryDir dir;
    QTemporaryDir store;
    bridge::NativeClient native;
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<wtp::TransportDiagnostics> diagnostics;
    sync::NativeClientCrypto crypto{native};
    sync::testpeer::TestSystem system = wtp::testpeer::makeTestSystem(43);
    SystemKeystore keystore{system};
    uint16_t port = 0;
};

void BM_Sync(benchmark::State& state) {
    const bool withKept = state.range(0) != 0;
    const auto& store = systems().of(withKept);
    int64_t pushed = 0;
    int64_t failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto lan = std::make_unique<Lan>();  // an empty server each time
        sync::GraphSyncContext context =
            sync::graphSyncContextOf(lan->native, lan->crypto, systemClock());
        // Cleared after the context is built, so the pass receives no crypto object through it.
        context.crypto = nullptr;
        auto session = lan->open();
        state.ResumeTiming();
        // With manual time only the value given to SetIterationTime is reported. The timer starts
        // once the server is up and the session open, so it covers making the pass and running it,
        // not the connection.
        QElapsedTimer timer;
        timer.start();
        sync::RemoteGraphSync pass(session, lan->keystore, context);
        const auto summary = onLoop(pass.runPass(store, lan->system.address()));
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        // Each iteration overwrites these, so the counters show the last pass. Read `failed`
        // beside the time: if it is not zero, the time is not that of a complete push.
        pushed = summary.pushed;
        failed = summary.failed;
        state.PauseTiming();
        // The session goes first, since its signer points into the Lan and destroying the Lan
        // stops the server.
        session.reset();
        lan.reset();
        state.ResumeTiming();
    }
    state.counters["pushed"] = static_cast<double>(pushed);
    state.counters["failed"] = static_cast<double>(failed);
    state.SetBytesProcessed(state.iterations() * int64_t{kMembers});
}
BENCHMARK(BM_Sync)->ArgName("kept")->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// The rows of the snapshots page read from the system node: ten gunzips of about 1.5 MiB.
void BM_Unpack(benchmark::State& state) {
    // Only the store with documents is used; there is no counterpart without them, so main sets no
    // goal for this figure.
    const auto& store = systems().kept;
    for (auto _ : state) {
        auto kept = exporting::keptDocumentsOf(*store);
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    tambrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Names must match the reported ones exactly, suffixes included. Both forms count 5,000 units
    // per iteration, so a load of 300 ms with documents against 200 ms without gives 16,667 /
    // 25,000 = 0.667, just at the limit.
    reporter.print_goals({
        {"load with kept documents / without", "BM_Load/kept:1/iterations:3/real_time",
         "BM_Load/kept:0/iterations:3/real_time", 1.0, 1.0 / 1.5},
        {"sync pass with kept documents / without", "BM_Sync/kept:1/iterations:2/manual_time",
         "BM_Sync/kept:0/iterations:2/manual_time", 1.0, 1.0 / 1.5},
    });
    benchmark::Shutdown();
    // The exit code is 0 whether or not the goals are met; the result is in the printed lines.
    return 0;
}
