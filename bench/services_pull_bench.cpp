// The Simply Plural pull of a large system from the loopback fake: 5,000 members, 200,000 front
// history rows and 300 groups read, imported, merged, applied and saved (goal: under 5 s), against
// the shared Simply-Plural-shaped importer alone on the same document in the same run (goal: the
// pull at most twice that). The Florality importer on the same volume (5,000 members, 200,000
// front sessions, 300 directories) against the same importer alone (goal: at most twice it). The
// Florality pull's own wall time is its pacer's and has no goal.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_simplyplural_server.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "images/image_asset_store.h"
#include "images/image_store_providers.h"
#include "import/sp_shaped_importer.h"
#include "online/integration_secrets.h"
#include "ratio_report.h"
#include "services/florality/florality_importer.h"
#include "services/simplyplural/sp_api_client.h"
#include "services/simplyplural/sp_sync.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;

// These counts set the shape of the data for both services: 200,000 rows over 5,000 members give
// each member 40 rows, and 5,000 members over 300 groups leave groups 0 to 199 with 17 members and
// the rest with 16. The goals compare equal volumes, so the builders below must all keep using
// these constants.
constexpr int kMembers = 5000;
constexpr int kFrontRows = 200'000;
constexpr int kGroups = 300;
constexpr int64_t kStart = 1'600'000'000'000;

std::string memberId(int i) { return "m" + std::to_string(i); }

// Member i's group: i mod 300; member i's row k starts 10 minutes after row k - 1.
Json spMember(int i) {
    return Json{{"name", "Member " + std::to_string(i)},
                {"pronouns", "they/them"},
                {"desc", "A member of the bench system, number " + std::to_string(i)},
                {"color", "#aa33cc"},
                {"private", false}};
}

// Members take turns: row k belongs to member k mod 5,000, so rows 1 and 5,001 are both m1's. A
// row lasts 300,000 ms and the next starts 600,000 ms after it began, so no two rows overlap.
Json spFrontRow(int k) {
    // The cast to int64_t must come before the multiplication: from k = 3,580 on, k * 600,000 no
    // longer fits a 32-bit int, and the last row's offset is about 120,000,000,000.
    return Json{{"member", memberId(k % kMembers)},
                {"startTime", kStart + int64_t(k) * 600'000},
                {"endTime", kStart + int64_t(k) * 600'000 + 300'000},
                {"live", false},
                {"lastOperationTime", kStart + int64_t(k) * 600'000 + 300'000}};
}

// Steps through the members by kGroups, starting at g: group 0 lists m0, m300 and so on up to
// m4800, group 200 ends at m4700. This is the same membership as i mod kGroups, which the
// Florality input writes on the member instead.
Json spGroup(int g) {
    Json members = Json::array();
    for (int i = g; i < kMembers; i += kGroups) members.push_back(memberId(i));
    return Json{{"name", "Group " + std::to_string(g)},
                {"desc", ""},
                {"color", "#123456"},
                {"parent", "root"},
                {"members", members}};
}

// Filled on the first call and shared by every device after that. The object is never deleted, so
// no destructor of it runs after main has let go of the application. The first call must come
// after the application exists, which holds because only benchmarks and PullDevice ask for it.
tambrel::testing::FakeSimplyPluralServer& server() {
    static auto* sp = [] {
        auto* s = new tambrel::testing::FakeSimplyPluralServer();
        s->setUser(Json{{"username", "Bench"}, {"desc", "A large system"}});
        for (int i = 0; i < kMembers; ++i) s->addRecord("members", memberId(i), spMember(i));
        for (int k = 0; k < kFrontRows; ++k) {
            s->addRecord("frontHistory", "f" + std::to_string(k), spFrontRow(k));
        }
        for (int g = 0; g < kGroups; ++g)
            s->addRecord("groups", "g" + std::to_string(g), spGroup(g));
        return s;
    }();
    return *sp;
}

// The document the pull hands the importer, as its records are flattened.
const Json& spDocument() {
    // Uses the same record builders as the fake server, adding to each record the id that the
    // server is given as a separate argument. The user is written out in both places, so a change
    // to one needs the same change in the other.
    static const Json doc = [] {
        Json d = Json::object();
        d["users"] =
            Json::array({Json{{"username", "Bench"}, {"desc", "A large system"}, {"_id", "usr1"}}});
        Json members = Json::array();
        for (int i = 0; i < kMembers; ++i) {
            Json m = spMember(i);
            m["_id"] = memberId(i);
            members.push_back(std::move(m));
        }
        Json rows = Json::array();
        for (int k = 0; k < kFrontRows; ++k) {
            Json r = spFrontRow(k);
            r["_id"] = "f" + std::to_string(k);
            rows.push_back(std::move(r));
        }
        Json groups = Json::array();
        for (int g = 0; g < kGroups; ++g) {
            Json gr = spGroup(g);
            gr["_id"] = "g" + std::to_string(g);
            groups.push_back(std::move(gr));
        }
        d["members"] = std::move(members);
        d["frontHistory"] = std::move(rows);
        d["groups"] = std::move(groups);
        d["customFields"] = Json::array();
        d["customFronts"] = Json::array();
        return d;
    }();
    return doc;
}

// The byte count that all three benchmarks report per iteration. With the same count on both
// sides, a ratio of two rates is the inverse ratio of their times. Serializing the document is
// slow, so the size is kept, and it is asked for only after the timed loops.
int64_t documentBytes() {
    static const int64_t bytes = static_cast<int64_t>(spDocument().dump().size());
    return bytes;
}

// One device with no system yet, its Simply Plural client pointed at the fake.
struct PullDevice {
    // The container is given pointers and handles to the other fields, so those are set up first;
    // the secrets are installed last because they need the finished container. Reading the base
    // URL also fills the fake server if nothing has done so yet.
    PullDevice() {
        prefs.open();
        keystore = std::make_shared<systems::testing::FakeKeystore>();
        imageRegistry = std::make_shared<images::ImageAssetStoreRegistry>(dir.path());
        // Holds the address of the clock field, so a device has to stay where it was built. The
        // unique_ptr and the declared destructor already rule out copying and moving it.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(dir.path() + "/identities.json"))),
            images::imageStoreRegistryProvider.overrideWithValue(imageRegistry),
            services::spApiBaseUrlProvider.overrideWithValue(server().baseUrl())});
        secrets = online::installIntegrationSecrets(*container, keyring);
    }
    // The container goes first, while the clock, files and preferences it was given still exist.
    // Flushing afterwards also covers anything its teardown writes to the preferences.
    ~PullDevice() {
        container.reset();
        prefs.flush();
    }

    QTemporaryDir dir;
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage keyring;
    systems::testing::RecordingFiles files;
    std::shared_ptr<systems::testing::FakeKeystore> keystore;
    std::shared_ptr<images::ImageAssetStoreRegistry> imageRegistry;
    std::unique_ptr<state::Container> container;
    std::shared_ptr<online::IntegrationSecrets> secrets;
};

// Each iteration pulls into a new device, since a second pull into the same one would meet the
// members already imported. Building and tearing down the device happen with the timer paused.
void BM_SpPullFromFake(benchmark::State& state) {
    (void)server();
    for (auto _ : state) {
        state.PauseTiming();
        auto device = std::make_unique<PullDevice>();
        state.ResumeTiming();
        (void)tambrel::testing::runTask(services::runSpSync(*device->container, "sp-token"),
                                        std::chrono::minutes(5));
        // The task's own result is dropped, so success is read from the sync job. This may refer
        // into the container, so it must not be used after the device is reset.
        const auto& job = device->container->read(systems::syncNotifierProvider);
        // Without this check a pull that stopped early would count as a very fast one. An empty
        // list of saves fails too, as saving is part of what is measured. The reporter leaves out
        // failed runs, so the goal then prints "not run".
        if (job.kind != systems::SyncJobKind::SyncCompleted || device->files.saves.empty()) {
            state.SkipWithError(("the pull did not complete: " + job.message).c_str());
            break;
        }
        state.PauseTiming();
        device.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * documentBytes());
}

// The anchor for both goals. One device serves all iterations because only its identity and clock
// are used.
void BM_SpShapedImporterAlone(benchmark::State& state) {
    PullDevice device;
    for (auto _ : state) {
        state.PauseTiming();
        // The import consumes its document, so each iteration gets a copy, made while the timer is
        // paused. The store is new as well, so every import starts from an empty graph.
        Json doc = spDocument();
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        state.ResumeTiming();
        importing::SpShapedImporter importer(
            store, *device.container->read(systems::deviceIdentityProvider), device.clock);
        importing::SpImportOptions options;
        options.importGroups = true;
        options.source = graph::AtomProvenance::SpApi;
        (void)tambrel::testing::runTask(importer.importSpShapedDocument(std::move(doc), options),
                                        std::chrono::minutes(5));
        benchmark::DoNotOptimize(store->nodeCount());
    }
    state.SetBytesProcessed(state.iterations() * documentBytes());
}

// The same members, memberships and front times as the Simply Plural data, in Florality's shape:
// m301 names its directory g1 itself, and each front row is wrapped in a "session" object.
services::FloralityImportInput floralityInput() {
    services::FloralityImportInput in;
    in.systems = Json{{"sideSystems", Json::array({Json{{"_id", "sys"}, {"name", "Bench"}}})}};
    for (int i = 0; i < kMembers; ++i) {
        in.members.push_back(Json{{"_id", memberId(i)},
                                  {"name", "Member " + std::to_string(i)},
                                  {"pronouns", "they/them"},
                                  {"about", "A member of the bench system"},
                                  {"directoryId", "g" + std::to_string(i % kGroups)},
                                  {"updatedAt", kStart}});
    }
    for (int g = 0; g < kGroups; ++g) {
        in.groups.push_back(
            Json{{"_id", "g" + std::to_string(g)}, {"name", "Group " + std::to_string(g)}});
    }
    for (int k = 0; k < kFrontRows; ++k) {
        in.frontHistory.push_back(Json{{"session",
                                        {{"_id", "s" + std::to_string(k)},
                                         {"memberId", memberId(k % kMembers)},
                                         {"startedAt", kStart + int64_t(k) * 600'000},
                                         {"endedAt", kStart + int64_t(k) * 600'000 + 300'000}}}});
    }
    return in;
}

void BM_FloralityImportAll(benchmark::State& state) {
    PullDevice device;
    const services::FloralityImportInput input = floralityInput();
    for (auto _ : state) {
        state.PauseTiming();
        // importAll takes its input by move, so the shared input is copied outside the timed part
        // and stays whole for the next iteration.
        services::FloralityImportInput copy = input;
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        state.ResumeTiming();
        services::FloralityImporter importer(
            store, *device.container->read(systems::deviceIdentityProvider), device.clock,
            "https://flor.test");
        (void)tambrel::testing::runTask(importer.importAll(std::move(copy)),
                                        std::chrono::minutes(5));
        benchmark::DoNotOptimize(store->nodeCount());
    }
    // Measured against the same volume as the Simply Plural document.
    state.SetBytesProcessed(state.iterations() * documentBytes());
}

// A fixed iteration count becomes part of the run name, as in "BM_SpPullFromFake/iterations:3".
// The goals in main look runs up by that exact text, so a new count here has to be repeated there
// or the goal prints "not run".
BENCHMARK(BM_SpPullFromFake)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SpShapedImporterAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloralityImportAll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The application is created before any benchmark runs and outlives them all. A goal of 0.5 means
// at most twice the anchor's time: with the importer at 1.0 s, a pull of 1.8 s gives 0.556 and is
// met, while 2.5 s gives 0.4 and is missed. A missed goal is only printed; the exit code stays 0.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return tambrel::bench::run_with_goals(
        argc, argv,
        {// The pull (fetch, import, merge, apply, save) may take twice the importer alone.
         {"Simply Plural pull vs the importer alone", "BM_SpPullFromFake/iterations:3",
          "BM_SpShapedImporterAlone/iterations:3", 1.0, 0.5},
         // The Florality mapping of the same volume may take twice the shared importer.
         {"Florality importAll vs the SP importer", "BM_FloralityImportAll/iterations:3",
          "BM_SpShapedImporterAlone/iterations:3", 1.0, 0.5}});
}
