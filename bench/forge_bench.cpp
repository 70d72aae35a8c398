// The forge page's work at the forge's default size: registering a generated system of 50,000
// members (a fresh store, the importer, the load-time passes and the registry) against the
// application's own importer alone on the same document, and one picture of the progress view's
// trail with 500,000 points.
//
// Goals: registration at most 2× the importer alone (the printed ratio at least 0.5); a trail
// picture of 500,000 points in at most 16 ms.

#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <chrono>
#include <memory>

#include "core/json.h"
#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "devmode/generated_system_registration.h"
#include "devmode/synth/synth_engine.h"
#include "devmode/ui/forge_progress_view.h"
#include "export/legacy_json_import.h"
#include "graph/device_id.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "keys/identity_registry.h"
#include "ratio_report.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;

// Both registration benchmarks work on a document of this size, so their rates can be set against
// each other.
constexpr int kMembers = 50000;

// The document is generated on the first call and kept for the whole run. Callers get a const
// reference and must copy it, because the import and the registration both take their document by
// move. The benchmarks first ask for it while the timer is paused, so generating it costs neither
// of them anything.
const Json& generatedDocument() {
    static const Json document = [] {
        synth::SynthesiserOptions options;
        options.memberCount = kMembers;
        synth::SynthesiserEngine engine(options);
        tambrel::testing::FakeClock clock;
        return engine.generate(clock, {}).document;
    }();
    return document;
}

// Both registration benchmarks report this serialized length as the bytes of one iteration. With
// equal bytes, the ratio of the two rates is the inverse of the ratio of their times: a
// registration taking twice as long gives 0.5.
int64_t documentBytes() {
    static const int64_t bytes = static_cast<int64_t>(generatedDocument().dump().size());
    return bytes;
}

// Answers with a fixed id and drops writes, so the importer gets a device identity without any
// storage behind it.
class BenchDeviceId : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        std::optional<std::string> id = std::string("bench0000001");
        co_return id;
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

// A container as the application has it: preferences in memory, a keystore and graph saves
// that go nowhere.
struct Host {
    // The preferences must be opened first, since the container is given the pointer that
    // prefs.get() returns.
    Host() {
        prefs.open();
        auto ops = std::make_shared<systems::GraphFileOps>();
        // Both operations finish at once, which keeps writing graph files out of the measured
        // registration.
        ops->save = [](systems::StoreRef, systems::WillowAddress) -> QCoro::Task<void> { co_return; };
        ops->retireMoved = [](systems::WillowAddress, systems::WillowAddress) -> QCoro::Task<void> {
            co_return;
        };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore), systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(
                std::shared_ptr<const systems::GraphFileOps>(ops)),
            tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::identityRegistryProvider.overrideWithValue(std::make_shared<keys::IdentityRegistry>(
                keys::IdentityRegistryFile(dir.path() + QStringLiteral("/identities.json"))))});
    }
    QTemporaryDir dir;
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<systems::testing::FakeKeystore> keystore =
        std::make_shared<systems::testing::FakeKeystore>();
    // Declared last and so destroyed first: the container holds plain pointers to the clock and
    // the preferences, which must outlive it.
    std::unique_ptr<state::Container> container;
};

void BM_OwnImporterAlone(benchmark::State& state) {
    BenchDeviceId ids;
    graph::DeviceIdentity deviceIds(ids);
    tambrel::testing::FakeClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        // The import consumes its document, so each iteration needs a new copy, made while the
        // timer is paused.
        Json copy = generatedDocument();
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        state.ResumeTiming();
        exporting::LegacyJsonImporter importer(*store, deviceIds, clock);
        auto views = tambrel::testing::runTask(importer.importDocument(std::move(copy), true),
                                               std::chrono::minutes(10));
        benchmark::DoNotOptimize(views);
        state.PauseTiming();
        // Releasing the store here keeps the freeing of its 50,000 members out of the measured
        // time.
        store.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * documentBytes());
}

void BM_RegisterGeneratedSystem(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new host per iteration gives the registry an empty start, so no iteration meets the
        // system registered by the one before. Building and dropping the host both happen with the
        // timer paused.
        auto host = std::make_unique<Host>();
        Json copy = generatedDocument();
        state.ResumeTiming();
        const auto address = tambrel::testing::runTask(
            devmode::registerSynthesisedSystem(*host->container, std::move(copy),
                                               {"Bench Phrase", graph::SystemKind::TouhouGen,
                                                "benchcode"}),
            std::chrono::minutes(10));
        if (!address) state.SkipWithError("the registry refused the generated system");
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * documentBytes());
}

void BM_ProgressTrailPicture(benchmark::State& state) {
    std::vector<synth::SynthProgressDot> points;
    points.reserve(500000);
    for (size_t i = 0; i < 500000; ++i) {
        // The three remainders give fractions from 0 up to but not including 1, the same in every
        // run. For i = 1000 they are 3/997, 387/613 and 91/101. The first two repeat together only
        // after 997 × 613 = 611,161 points, so no two of the 500,000 share both values.
        points.push_back({double(i % 997) / 997.0, double(i % 613) / 613.0, double(i % 101) / 101.0});
    }
    devmode::ui::ForgeProgressBackdrop backdrop;
    backdrop.setState(points, 0.5);
    QImage canvas(1280, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The time covers drawing the trail into a new picture as well as painting that picture
        // onto the canvas.
        const QImage picture = backdrop.render(canvas.size());
        QPainter painter(&canvas);
        devmode::ui::ForgeProgressBackdrop::paintPicture(painter, picture, canvas.size());
        painter.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

// The fixed iteration count and real time become part of the reported names, as in
// "BM_OwnImporterAlone/iterations:3/real_time". The goal in main looks the results up by these
// names, so a change here needs the same change there.
BENCHMARK(BM_OwnImporterAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RegisterGeneratedSystem)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ProgressTrailPicture)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is constructed, so this must come
    // first. With it the benchmark runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"generated registration vs own importer", "BM_RegisterGeneratedSystem/iterations:3/real_time",
          "BM_OwnImporterAlone/iterations:3/real_time", 1.0, 0.5}});
}
