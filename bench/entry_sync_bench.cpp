// A fresh device pulling a whole system of 2,000 cards from our LAN server on the loopback
// interface: subspace discovery, the streamed listing with payloads, opening every card and
// merging it into an empty store. Goal: under 5 s a pull. Memory is reported as the growth of
// the process's peak resident size over all pulls, measured after the server was filled: a pull
// holds the fetched items once and lets each store go with its iteration, so the growth stays
// near one store's size whatever the number of pulls.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "sync/entry_sync_test_support.h"
#include "sync/remote_wtp_sync.h"
#include "testing/fake_clock.h"
#include "lan_bench_support.h"
#include "testing/run_task.h"

namespace {

namespace sync = tambrel::sync;
using tambrel::testing::runTask;
using tambrel::bench::onLoop;

constexpr int kMembers = 1800;
constexpr int kEdges = 200;

int64_t peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Fixture {
    tambrel::bridge::NativeClient native;
    QTemporaryDir folder;
    uint16_t port = 0;
    tambrel::testing::FakeClock clock{1'800'000'000'000};
    sync::testpeer::Device seed = sync::testpeer::makeDevice(51, 70);
    int64_t cards = 0;

    Fixture() {
        port = tambrel::bench::startBenchLanServer(native, folder);
        sync::testpeer::addMembers(*seed.store, kMembers);
        for (int i = 0; i < kEdges; ++i) {
            seed.store->upsertEdge(tambrel::graph::GraphEdge(
                "edge_hm_" + std::to_string(i), "m" + std::to_string(i),
                "m" + std::to_string(i + 1), tambrel::graph::EdgeType::HasMember));
        }
        cards = static_cast<int64_t>(seed.store->nodeCount() + seed.store->edgeCount());
        auto remote = syncFor(seed);
        (void)onLoop(remote->pushCards(seed.store, seed.address()));
        runTask(remote->session().close());
    }
    ~Fixture() { runTask(native.nativeStopLanServer()); }

    std::shared_ptr<sync::RemoteWtpSync> syncFor(const sync::testpeer::Device& device) {
        sync::RemoteWtpSyncContext c;
        c.session = sync::testpeer::openDeviceSession(device, port);
        c.keystore = device.keystore;
        c.clock = &clock;
        c.listing = sync::listingContextOf(native, tambrel::systemClock());
        c.verification = sync::payloadVerificationOf(native);
        return std::make_shared<sync::RemoteWtpSync>(std::move(c));
    }
};

std::unique_ptr<Fixture> g_fixture;

void BM_FreshDevicePullsSystem(benchmark::State& state) {
    if (!g_fixture) g_fixture = std::make_unique<Fixture>();
    Fixture& f = *g_fixture;
    const int64_t rssBefore = peakRssKiB();
    int64_t fetched = 0;
    int64_t requests = 0;
    uint8_t device = 80;
    for (auto _ : state) {
        state.PauseTiming();
        sync::testpeer::Device fresh = sync::testpeer::makeDevice(51, device++);
        auto remote = f.syncFor(fresh);
        state.ResumeTiming();
        const sync::LegacyImportSummary summary =
            onLoop(remote->legacyImport(fresh.store, fresh.address()));
        state.PauseTiming();
        if (summary.fetched != f.cards || summary.failed != 0) {
            state.SkipWithError("the pull did not bring every card");
        }
        fetched = summary.fetched;
        requests = summary.requests;
        runTask(remote->session().close());
        state.ResumeTiming();
    }
    state.counters["cards"] = static_cast<double>(fetched);
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakRssKiB() - rssBefore) / 1024.0;
}
BENCHMARK(BM_FreshDevicePullsSystem)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset();  // stops the server while the event loop can still answer
    return 0;
}
