// Rebuilding front events from many switch atoms, and the cost of one switch on such a system.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "fronts/front_derivation.h"
#include "fronts/front_derivation_test_support.h"
#include "fronts/front_service.h"
#include "fronts/sync_scope_front_target.h"
#include "history/history_providers.h"
#include "loop_stretch.h"
#include "persistence/drop_persistence.h"
#include "persistence/graph_persistence.h"
#include "persistence/graph_persistence_provider.h"
#include "persistence/persistence_test_support.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace {

using tambrel::bench::longestStretchMs;
using namespace tambrel;
using namespace tambrel::fronts;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QCoreApplication& app() { return *QCoreApplication::instance(); }

std::vector<SwitchAtom> makeAtoms(int n) {
    std::vector<SwitchAtom> atoms;
    atoms.reserve(n);
    for (int i = 0; i < n; ++i) {
        SwitchAtom a;
        a.kind = graph::AtomKind::TambrelSwitch;
        a.sourceId = "s" + std::to_string(i);
        a.id = "tb_atom_" + a.sourceId;
        a.sourceRev = int64_t(i) * 600000;
        a.payload = Json::object();
        a.payload["memberIds"] = Json::array({"m" + std::to_string(i % 13)});
        a.payload["startTime"] = a.sourceRev;
        if (i + 1 < n) a.payload["endTime"] = a.sourceRev + 600000;
        a.payload["isLive"] = i + 1 == n;
        atoms.push_back(std::move(a));
    }
    return atoms;
}

StoreRef makeStore(int n) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    for (const auto& a : makeAtoms(n)) store->upsertNode(a.toNode());
    return store;
}

void BM_DeriveFrontEventsPure(benchmark::State& state) {
    const auto atoms = makeAtoms(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(deriveFrontEvents(atoms));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeriveFrontEventsPure)->Arg(200000)->Unit(benchmark::kMillisecond);

// Rebuild into the store after nothing changed (every upsert finds an equal record).
void BM_RederiveUnchanged(benchmark::State& state) {
    app();
    auto store = makeStore(int(state.range(0)));
    tambrel::testing::runTask(rederiveFrontState(store, {}), std::chrono::minutes(5));
    double longest = 0;
    for (auto _ : state)
        longest = std::max(longest, longestStretchMs(app(), rederiveFrontState(store, {})));
    state.counters["longest_ui_stretch_ms"] = longest;
}
BENCHMARK(BM_RederiveUnchanged)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The staleness check when nothing changed: fingerprint only (boot hydration, sync passes).
void BM_CheckUnchanged(benchmark::State& state) {
    app();
    auto store = makeStore(int(state.range(0)));
    tambrel::testing::runTask(rederiveFrontState(store, {}), std::chrono::minutes(5));
    double longest = 0;
    for (auto _ : state) {
        longest = std::max(longest, longestStretchMs(app(), checkFrontEventsStale(store, {})));
    }
    state.counters["longest_ui_stretch_ms"] = longest;
}
BENCHMARK(BM_CheckUnchanged)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference a step is measured against: one new live atom (the previous one ended), then
// the rebuild of every event from all atoms on the calling thread, as each switch did before
// the derivation kept its memo.
void BM_SwitchThenRebuildFromAllAtoms(benchmark::State& state) {
    app();
    const int n = int(state.range(0));
    auto store = makeStore(n);
    tambrel::testing::runTask(rederiveFrontState(store, {}), std::chrono::minutes(5));
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto atoms = makeAtoms(1);
        atoms[0].sourceId = "x" + std::to_string(i);
        atoms[0].id = "tb_atom_" + atoms[0].sourceId;
        atoms[0].payload["startTime"] = int64_t(n + i) * 600000;
        atoms[0].payload["memberIds"] = Json::array({"m" + std::to_string(i++ % 13)});
        store->upsertNode(atoms[0].toNode());
        state.ResumeTiming();
        tambrel::testing::deriveFrontEventsFromAtomsNow(
            store, tambrel::testing::switchAtomFingerprint(*store), {});
    }
}
BENCHMARK(BM_SwitchThenRebuildFromAllAtoms)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same switch through the store's derivation queue, which reads and writes only what
// changed since its last step.
void BM_SwitchThenQueuedStep(benchmark::State& state) {
    app();
    const int n = int(state.range(0));
    auto store = makeStore(n);
    tambrel::testing::runTask(rederiveFrontState(store, {}), std::chrono::minutes(5));
    int i = 0;
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto atoms = makeAtoms(1);
        atoms[0].sourceId = "x" + std::to_string(i);
        atoms[0].id = "tb_atom_" + atoms[0].sourceId;
        atoms[0].payload["startTime"] = int64_t(n + i) * 600000;
        atoms[0].payload["memberIds"] = Json::array({"m" + std::to_string(i++ % 13)});
        store->upsertNode(atoms[0].toNode());
        state.ResumeTiming();
        longest = std::max(longest, longestStretchMs(app(), rederiveFrontState(store, {})));
    }
    state.counters["longest_ui_stretch_ms"] = longest;
}
BENCHMARK(BM_SwitchThenQueuedStep)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(5);

class PlainTarget : public FrontTarget {
public:
    StoreRef store;
    StoreRef activeStore() override { return store; }
    std::optional<graph::WillowAddress> address() override { return std::nullopt; }
    QCoro::Task<void> saveStore(StoreRef) override { co_return; }
    QCoro::Task<void> runUndoable(std::function<QCoro::Task<void>()> step, std::string) override {
        auto task = step();
        co_await std::move(task);
    }
};

// One setFront on a system of 200,000 switch atoms, whole (switch, rebuild, save). The counter
// "longest_ui_stretch_ms" is the longest time the UI thread was held without an event-loop turn;
// the goal is one frame (16 ms). The undo recording and the graph-file save of the app are not in
// this measurement (the target here runs the step directly and saves nothing); the undo
// recording is in BM_SetFrontThroughUndoRecording below.
void BM_SetFrontOnLargeSystem(benchmark::State& state) {
    app();
    PlainTarget target;
    target.store = makeStore(int(state.range(0)));
    tambrel::testing::runTask(rederiveFrontState(target.store, {}), std::chrono::minutes(5));
    tambrel::testing::FakeClock clock(int64_t(state.range(0)) * 600000 + 1000);
    NoOpFrontPushes pushes;
    FrontService service(target, pushes, clock);
    int i = 0;
    double longest = 0;
    for (auto _ : state) {
        clock.advance(60000);
        longest = std::max(
            longest, longestStretchMs(app(), service.setFront({"m" + std::to_string(i++ % 13)})));
    }
    state.counters["longest_ui_stretch_ms"] = longest;
}
BENCHMARK(BM_SetFrontOnLargeSystem)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The app's path for the same switch: a system loaded in the registry of a real container, the
// front service over the notifier's scope (SyncScopeFrontTarget), so the step runs inside the
// undo recording and the entry lands on the history stack, whose archive write is started too.
// Saves go to a recorder, or with `realSave` through the graph persistence of the container
// (encoding, signing and writing the graph file). The archive, the identities and the graph
// files live in a temporary folder.
class RealPathSystem {
public:
    RealPathSystem(int atoms, bool realSave)
        : clock(int64_t(atoms) * 600000 + 1000), keystore(makeKeystore(realSave)) {
        pointHomeAt(dir.path());
        std::vector<state::Override> overrides{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(dir.path() + "/identities.json")))};
        if (realSave) {
            persistence::GraphPersistenceOptions options;
            options.supportDirectory = dir.path() + "/support";
            options.clock = &clock;
            options.keystore = [ks = keystore] { return ks; };
            overrides.push_back(persistence::graphPersistenceProvider.overrideWithValue(
                std::make_shared<persistence::GraphPersistence>(std::move(options))));
        } else {
            overrides.push_back(systems::graphFileOpsProvider.overrideWithValue(files.ops()));
        }
        container = std::make_unique<state::Container>(std::move(overrides));
        store = makeStore(atoms);
        tambrel::testing::runTask(rederiveFrontState(store, {}), std::chrono::minutes(5));
        container->read(systems::systemRegistryProvider)
            ->load(m_address, store, systems::SystemRegistryEntry{.address = m_address});
        (void)container->read(history::historyApplierBootstrapProvider);
        target = std::make_unique<SyncScopeFrontTarget>(
            container->notifier(systems::syncNotifierProvider).scopeFor());
        service = std::make_unique<FrontService>(*target, pushes, clock);
        // The archive load started with the stack; let it finish before measuring.
        tambrel::testing::runTask(stack()->archiveSettled(), std::chrono::minutes(1));
    }
    ~RealPathSystem() {
        service.reset();
        target.reset();
        container.reset();
    }

    std::shared_ptr<history::HistoryStack> stack() {
        return container->read(history::historyStackProvider);
    }

    // One switch as the app makes it, ending once the archive write it started is over.
    QCoro::Task<void> switchTo(std::string member) {
        auto set = service->setFront({std::move(member)});
        co_await std::move(set);
        auto settled = stack()->archiveSettled();
        co_await std::move(settled);
    }

    tambrel::testing::FakeClock clock;
    StoreRef store;

private:
    // A keystore that holds the key material of the one system (signing keys too when the graph
    // file is really written).
    std::shared_ptr<graph::WillowKeystoreInterface> makeKeystore(bool realSave) {
        if (realSave) {
            auto keys = std::make_shared<persistence::testing::TestKeystore>();
            m_address = keys->addSystem(0x10);
            return keys;
        }
        auto keys = std::make_shared<systems::testing::FakeKeystore>();
        m_address = systems::testing::address(0x10);
        keys->withKeys.insert(m_address);
        return keys;
    }

    static void pointHomeAt(const QString& root) {
        for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = root + "/" + QString::fromLatin1(var);
            QDir().mkpath(path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv(var, QFile::encodeName(path));
        }
    }

    QTemporaryDir dir;
    systems::testing::RecordingFiles files;
    systems::WillowAddress m_address;
    std::shared_ptr<graph::WillowKeystoreInterface> keystore;
    std::unique_ptr<state::Container> container;
    NoOpFrontPushes pushes;
    std::unique_ptr<SyncScopeFrontTarget> target;
    std::unique_ptr<FrontService> service;
};

// One setFront on a system of 200,000 switch atoms through the undo recording and the history
// stack (push, trim, archive write), as the app runs it; the second argument 1 saves the graph
// file for real. "longest_ui_stretch_ms" as above; the goal is one frame (16 ms).
// "undo_entries" is the length of the undo list afterwards; "history_held_bytes" the memory only
// the history keeps alive, against "undo_entry_content_bytes", what one entry's records count.
void BM_SetFrontThroughUndoRecording(benchmark::State& state) {
    app();
    RealPathSystem system(int(state.range(0)), state.range(1) != 0);
    int i = 0;
    double longest = 0;
    // One switch first, untimed: the first save of a store signs and writes every entry, and
    // the measure is the switch on a system already saved.
    system.clock.advance(60000);
    (void)longestStretchMs(app(), system.switchTo("m" + std::to_string(i++ % 13)));
    for (auto _ : state) {
        system.clock.advance(60000);
        const double stretch =
            longestStretchMs(app(), system.switchTo("m" + std::to_string(i++ % 13)));
        longest = std::max(longest, stretch);
    }
    state.counters["longest_ui_stretch_ms"] = longest;
    state.counters["undo_entries"] = double(system.stack()->undoView().size());
    // What the history alone keeps alive after the switches (the records the switches replaced).
    state.counters["history_held_bytes"] = double(system.stack()->heldBytes());
    state.counters["undo_entry_content_bytes"] =
        system.stack()->undoView().empty()
            ? 0.0
            : double(system.stack()->undoView().back()->estimatedBytes());
}
BENCHMARK(BM_SetFrontThroughUndoRecording)
    ->Args({200000, 0})
    ->Args({200000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The save's snapshot of the store, taken on the UI thread before the graph file is encoded on a
// worker, on the same system after its front events were built.
void BM_SnapshotGraphOfLargeSystem(benchmark::State& state) {
    app();
    auto store = makeStore(int(state.range(0)));
    tambrel::testing::runTask(rederiveFrontState(store, {}), std::chrono::minutes(5));
    for (auto _ : state) benchmark::DoNotOptimize(persistence::snapshotGraph(*store));
    state.SetItemsProcessed(state.iterations() * int64_t(store->nodeCount() + store->edgeCount()));
}
BENCHMARK(BM_SnapshotGraphOfLargeSystem)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
