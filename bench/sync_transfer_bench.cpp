// Verified payload fetches and range reconciliation against our LAN server on the loopback
// interface, through the application's sync client (WebSocket carrier, the native library's
// receivers). The single-thread WILLIAM3 rate measured in the same run is the yardstick of the
// fetch: the goal is at least half of it end to end. Reconciliation runs over two areas of
// 100,000 entries that differ in 1% of them and reports the requests it used.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "drop/verified_stream.h"
#include "sync/native_stream_verifier.h"
#include "sync/payload_transfer.h"
#include "sync/range_reconciliation.h"
#include "sync/sync_test_peer.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "lan_bench_support.h"
#include "ratio_report.h"
#include "testing/run_task.h"
#include "william3/william3.h"
#include "willow/willow_test_util.h"

namespace {

using tambrel::base::Bytes;
using tambrel::testing::runTask;
using tambrel::bench::onLoop;
namespace sync = tambrel::sync;
namespace wtp = tambrel::sync::wtp;
namespace willow = tambrel::willow;

// The timestamp of every entry written here, a fixed value so that a repeated run makes the same
// entries; the reconciliation adds the slot number to it.
constexpr int64_t kTime = 1'700'000'000'000'000;

// Test bytes that need no random source: byte 0 is 7, byte 1 is 138, byte 2 is (262 + 7) % 251 =
// 18. The pattern repeats every 251 bytes, a prime, so neighbouring blocks of a power-of-two size
// do not hold the same bytes.
Bytes patterned(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
    return out;
}

// One server and one identity shared by the benchmarks that need them. Members go in reverse
// order, after the destructor's body: the server is stopped first, then its folder is removed, and
// the native client goes last.
struct LanFixture {
    tambrel::bridge::NativeClient native;
    QTemporaryDir store;
    uint16_t port = 0;
    sync::testpeer::TestSystem system = wtp::testpeer::makeTestSystem(31);

    LanFixture() {
        port = tambrel::bench::startBenchLanServer(native, store);
    }
    ~LanFixture() { runTask(native.nativeStopLanServer()); }

    // A new connection with its handshake done, ready for requests. The signer keeps a pointer to
    // this fixture and signs with its one subspace key whatever address it is asked for, so a
    // session must not outlive the fixture.
    std::shared_ptr<wtp::WtpSession> open() {
        auto transport = runTask(
            wtp::openWtpWebSocketTransport("ws://127.0.0.1:" + std::to_string(port) + "/wtp"));
        wtp::SubspaceSigner signer = [this](willow::WillowAddress, Bytes message)
            -> QCoro::Task<tambrel::crypto::Ed25519Signature> {
            co_return system.subspaceKey.sign(message);
        };
        auto session = wtp::WtpSession::create(transport, signer, tambrel::systemClock());
        (void)runTask(session->handshake(system.address()));
        return session;
    }
};

// Made on first use and reset by main() before it returns: left to static destruction, it would go
// after the QCoreApplication, which is a local of main().
std::unique_ptr<LanFixture> g_lan;
double g_reconcileSeconds = 0;  // the median reconciliation run, 0 when not run
// Seconds of each run, in the order they ran.
std::vector<double> g_reconcileRuns;
int64_t g_reconcileRequests = 0;
double g_reconcileAwaitedMs = 0;  // the requests' round trips summed, in the last run

LanFixture& lan() {
    if (!g_lan) g_lan = std::make_unique<LanFixture>();
    return *g_lan;
}

// The yardstick: its argument, 16 << 20 = 16777216, is part of the name main() looks up, so
// another size here needs the same change there.
void BM_William3SingleThread(benchmark::State& state) {
    const Bytes payload = patterned(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tambrel::william3::william3_digest(payload));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_William3SingleThread)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// One verified fetch per iteration of a payload put once before.
void BM_VerifiedFetch(benchmark::State& state) {
    // Everything up to the loop is untimed, the start of the server on first use included. The
    // library may call this function several times while it looks for an iteration count, and each
    // call puts the same entry again.
    auto session = lan().open();
    const auto& system = lan().system;
    const auto size = static_cast<size_t>(state.range(0));
    const bool native = state.range(1) != 0;
    const auto chunksPerRequest = static_cast<uint64_t>(state.range(2));
    const Bytes payload = patterned(size);
    // The size is part of the path, so payloads of different sizes, which share one timestamp, do
    // not replace each other on the server.
    const auto path = willow::testing::path_of({"i", "bench" + std::to_string(size)});
    const auto entry = sync::testpeer::signedEntry(system, system.ss(), path, kTime, payload);
    if (runTask(sync::putPayloadChunked(session, {entry, system.writeCap(), 0, payload})).status !=
        wtp::WtpResponsePutStatus::Yay) {
        state.SkipWithError("put refused");
        return;
    }
    const auto request =
        wtp::WtpGetRequest::create(system.ns(), system.ss(), path, system.readCap());
    // A default PayloadVerification selects the in-app receiver, the other one the receiver of the
    // native library.
    const sync::PayloadVerification verification =
        native ? sync::payloadVerificationOf(lan().native) : sync::PayloadVerification{};
    const sync::PayloadFetchOptions options{sync::payloadSizeLimit(sync::PayloadKind::ImageBlob),
                                            chunksPerRequest};
    // Read after the put, so that only the requests of the fetches are counted.
    const int64_t before = session->counters().requests;
    for (auto _ : state) {
        try {
            const Bytes got =
                onLoop(sync::fetchPayloadVerified(session, request, verification, options));
            if (got.size() != size) {
                state.SkipWithError("short payload");
                break;
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(size));
    // The max keeps the divisor above zero should no iteration have been counted.
    state.counters["requests_per_fetch"] =
        static_cast<double>(session->counters().requests - before) /
        static_cast<double>(std::max<int64_t>(1, static_cast<int64_t>(state.iterations())));
    runTask(session->close());
}
// The argument names and UseRealTime shape the names main() looks up, such as
// bytes:16777216/native:1/chunks:256/real_time. Real time is needed because the default, this
// thread's CPU time, would leave out the waiting for the server.
BENCHMARK(BM_VerifiedFetch)
    ->ArgNames({"bytes", "native", "chunks"})
    ->Args({128 << 10, 1, 256})
    ->Args({1 << 20, 1, 256})
    ->Args({16 << 20, 1, 256})
    ->Args({16 << 20, 0, 256})
    ->Args({16 << 20, 1, 1024})
    ->Args({16 << 20, 0, 1024})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The client's side of a fetch alone: one receiver fed the whole verifiable stream of a payload
// at once, then read and released (no server, no transport).
void BM_ReceiverOnly(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    const bool native = state.range(1) != 0;
    const Bytes payload = patterned(size);
    const auto digest = tambrel::william3::william3_digest(payload);
    const uint64_t chunks = tambrel::bridge::payloadChunkCount(size);
    // Encoded once, outside the loop: from chunk 0 through the last, so an iteration pays for
    // checking the stream and not for making it.
    const Bytes stream =
        tambrel::drop::encodeBabSlice(payload, 0, chunks, tambrel::drop::babResumeOptions(chunks, 0));
    for (auto _ : state) {
        if (native) {
            // A verifier serves one payload, so opening and closing it are part of each
            // iteration's time.
            auto verifier = onLoop(sync::NativeStreamVerifier::open(
                sync::nativeCryptoRunner(lan().native), Bytes(digest.begin(), digest.end()), size));
            // The captures live in the lambda object and not in the coroutine's frame. The object
            // is a temporary that lasts until onLoop returns, so the task must be finished within
            // this expression and not kept for later.
            onLoop([&]() -> QCoro::Task<int> {
                co_await verifier.feed(stream, 0);
                const Bytes got = co_await verifier.finish();
                co_await verifier.close();
                co_return static_cast<int>(got.size());
            }());
        } else {
            tambrel::drop::BabPayloadReceiver receiver(digest, size);
            receiver.append(stream, 0);
            benchmark::DoNotOptimize(receiver.readAll());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_ReceiverOnly)
    ->ArgNames({"bytes", "native"})
    ->Args({16 << 20, 1})
    ->Args({16 << 20, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Two areas of about 100,000 entries that differ in 1% of them, spread over the whole key
// range: every 200th entry has another payload on each side, every 401st is only on the server
// and every 401st (shifted) only here.
void BM_Reconcile100kOnePercent(benchmark::State& state) {
    auto session = lan().open();
    const auto& system = lan().system;
    // 100250 = 401 * 250, which gives 250 slots only on the server and 250 only here, so each side
    // holds 100,000. The i % 200 == 50 test hits 501 slots, 4 of them already taken by the 401
    // tests, leaving 497 changed ones. Each side thus has 250 + 497 = 747 entries the other lacks,
    // the number main() prints as fixed text.
    constexpr int kSlots = 100250;
    std::vector<willow::WillowEntry> local;
    local.reserve(kSlots);
    std::vector<QCoro::Task<wtp::WtpPutResponse>> puts;
    int failedPuts = 0;
    int64_t remoteCount = 0;
    // Waits for the puts under way and counts the refused ones. A QCoro task starts when it is
    // called, so the puts of a batch overlap, and the limit of 512 bounds how many are open at
    // once.
    auto flush = [&] {
        for (auto& t : puts) {
            if (runTask(std::move(t)).status != wtp::WtpResponsePutStatus::Yay) ++failedPuts;
        }
        puts.clear();
    };
    auto put = [&](const willow::AuthorisedEntry& e, const Bytes& payload) {
        ++remoteCount;
        puts.push_back(session->putOne({e, system.writeCap(), 0, payload}));
        if (puts.size() == 512) flush();
    };
    // The entry of slot i. The version byte alone changes the payload, and with it the digest,
    // while path and timestamp stay equal on both sides. Three bytes hold i because the slots go
    // past 65,535; adding 1,000,000 gives every name seven digits, so the paths sort in slot
    // order.
    auto make = [&](int i, uint8_t version) {
        const Bytes payload = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                               static_cast<uint8_t>(i >> 16), version};
        const auto path = willow::testing::path_of({"n", "e" + std::to_string(1000000 + i)});
        return std::make_pair(
            sync::testpeer::signedEntry(system, system.ss(), path, kTime + i, payload), payload);
    };
    for (int i = 0; i < kSlots; ++i) {
        // The 401 tests must come before the 200 test: slot 17250 passes both (17250 % 401 = 7,
        // 17250 % 200 = 50) and counts as only on the server.
        if (i % 401 == 7) {
            auto [e, p] = make(i, 1);
            put(e, p);
        } else if (i % 401 == 207) {
            local.push_back(make(i, 1).first.entry());
        } else if (i % 200 == 50) {
            auto [theirs, p] = make(i, 2);
            put(theirs, p);
            local.push_back(make(i, 1).first.entry());
        } else {
            auto [e, p] = make(i, 1);
            put(e, p);
            local.push_back(e.entry());
        }
    }
    // Sends off the last, partial batch: 100,000 puts are 195 batches of 512 and 160 more. The
    // failure count is complete only after this.
    flush();
    if (failedPuts != 0) {
        state.SkipWithError("puts refused");
        return;
    }
    state.counters["local_entries"] = static_cast<double>(local.size());
    state.counters["server_entries"] = static_cast<double>(remoteCount);
    willow::Range3d area;
    // Only paths under "n" are compared, which keeps out the payloads the fetch benchmark stored
    // under "i" in the same subspace.
    area.path = willow::PathRangePrefix{willow::testing::path_of({"n"})};
    sync::ReconcileResult result;
    std::vector<double> runs;
    int64_t awaitedMicros = 0;
    // Each run is also timed by hand, since the library reports a mean and the goal uses the
    // median. The result and the awaited time are overwritten, so those of the last run remain.
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const auto countersBefore = session->counters();
        result = onLoop(sync::reconcileArea(local, system.ns(), area, system.readCap(), session,
                                             {&tambrel::systemClock(),
                                              lan().native.payloadDigests(), {}}));
        runs.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        awaitedMicros = static_cast<int64_t>(session->counters().requestMicroseconds -
                                             countersBefore.requestMicroseconds);
    }
    // Copied before the sort, which would lose the order of the runs.
    g_reconcileRuns = runs;
    std::sort(runs.begin(), runs.end());
    // The middle of three runs; the fixed iteration count also keeps the list from being empty.
    g_reconcileSeconds = runs[runs.size() / 2];
    g_reconcileRequests = result.requests;
    g_reconcileAwaitedMs = static_cast<double>(awaitedMicros) / 1e3;
    state.counters["requests"] = static_cast<double>(result.requests);
    state.counters["remote_only"] = static_cast<double>(result.remoteOnly.size());
    state.counters["local_only"] = static_cast<double>(result.localOnly.size());
    state.counters["truncated"] = result.truncated ? 1 : 0;
    runTask(session->close());
}
// With a fixed count the library does not call the function again to find one, which would repeat
// the 100,000 puts.
BENCHMARK(BM_Reconcile100kOnePercent)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any benchmark runs, as the tasks need its event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    tambrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A fetch is bounded by the digest of the same bytes: the goal is half its rate.
    const std::string digest = "BM_William3SingleThread/16777216";
    // Each name must match a registered benchmark's full name, arguments and suffix included. The
    // closing 0.5 is the goal, half the digest's rate.
    reporter.print_goals({
        {"fetch 16 MiB, native receiver, 256 chunks",
         "BM_VerifiedFetch/bytes:16777216/native:1/chunks:256/real_time", digest, 1.0, 0.5},
        {"fetch 16 MiB, in-app receiver, 256 chunks",
         "BM_VerifiedFetch/bytes:16777216/native:0/chunks:256/real_time", digest, 1.0, 0.5},
        {"fetch 16 MiB, native receiver, 1024 chunks",
         "BM_VerifiedFetch/bytes:16777216/native:1/chunks:1024/real_time", digest, 1.0, 0.5},
        {"fetch 16 MiB, in-app receiver, 1024 chunks",
         "BM_VerifiedFetch/bytes:16777216/native:0/chunks:1024/real_time", digest, 1.0, 0.5},
        {"native receiver alone (no server)", "BM_ReceiverOnly/bytes:16777216/native:1/real_time",
         digest, 1.0, 0.5},
    });
    // Stays 0 when a filter left the reconciliation out or its puts were refused; nothing is
    // printed then.
    if (g_reconcileSeconds > 0) {
        std::string runs;
        for (const double r : g_reconcileRuns) {
            // Four characters of the six-decimal text: 1.234567 becomes 1.23, and 12.345678
            // becomes 12.3.
            runs += (runs.empty() ? "" : ", ") + std::to_string(r).substr(0, 4);
        }
        const double perRequest =
            g_reconcileRequests > 0 ? g_reconcileAwaitedMs / static_cast<double>(g_reconcileRequests)
                                    : 0;
        // The ratio is goal over time, so higher is better: 1.60 s gives 1.25 and is met, 2.50 s
        // gives 0.80 and is missed. The seconds are the median's, while the requests and their
        // waiting come from the last run.
        std::printf(
            "reconcile 100,000 entries, 747 + 747 differences: %.2f s (median of %s), goal 2.00 s, "
            "ratio %.2f: %s\n  bounded by %lld requests taken one split at a time, %.2f ms "
            "awaited each (%.0f ms in all, the rest the client's own work)\n",
            g_reconcileSeconds, runs.c_str(), 2.0 / g_reconcileSeconds,
            g_reconcileSeconds <= 2.0 ? "met" : "MISSED",
            static_cast<long long>(g_reconcileRequests), perRequest, g_reconcileAwaitedMs);
    }
    benchmark::Shutdown();
    g_lan.reset();  // stops the server while the event loop can still answer
    return 0;
}
