// WTP round trips against our LAN server on the loopback interface: the application's client
// over HTTP and over WebSocket (session, transport, codec and the event loop included), beside a
// bare Beast HTTP client that sends the same request bytes on the same server in the same run.
// Each iteration is one listing request and its answer; the ratio of the client's time to the
// bare round trip is the client's overhead.
//
// Push throughput: bursts of PUTs through the library over one HTTP session (the transport
// keeps 96 POSTs in flight: eight pipelined on each of twelve connections), beside the floor the
// protocol and the disk allow, measured in the same run: the lower of 6 bare round trips in
// flight (6 × the bare Beast rate) and 6 entries per durable write of the same disk (6 × the
// rate of a log-line append and sync in the server's folder). A store line is longer than that probe's, so after the push the same folder also
// takes writes of six lines of the store's own mean length: the goal (at least half) is judged
// against the floor with those writes; main prints both floors and both ratios.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "base/file_system.h"
#include "sync/sync_test_peer.h"
#include "sync/wtp/wtp_messages.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "sync/wtp/wtp_socket_http_client.h"
#include "sync/wtp/wtp_test_peer.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "lan_bench_support.h"
#include "testing/run_task.h"
#include "willow/willow_codec.h"
#include "willow/willow_test_util.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tambrel::testing::runTask;
namespace wtp = tambrel::sync::wtp;
using tambrel::base::Bytes;

struct LanFixture {
    tambrel::bridge::NativeClient native;
    QTemporaryDir store;
    uint16_t port = 0;
    tambrel::sync::wtp::testpeer::TestSystem system =
        tambrel::sync::wtp::testpeer::makeTestSystem(11);

    LanFixture() {
        port = tambrel::bench::startBenchLanServer(native, store);
    }
    ~LanFixture() { runTask(native.nativeStopLanServer()); }

    [[nodiscard]] std::string endpoint() const {
        return "ws://127.0.0.1:" + std::to_string(port) + "/wtp";
    }
    [[nodiscard]] wtp::WtpGetManyRequest listing() const {
        return wtp::WtpGetManyRequest::create(system.ns(), system.readCap());
    }
    [[nodiscard]] wtp::SubspaceSigner signer() const {
        return [this](tambrel::willow::WillowAddress,
                      Bytes message) -> QCoro::Task<tambrel::crypto::Ed25519Signature> {
            co_return system.subspaceKey.sign(message);
        };
    }
};

std::unique_ptr<LanFixture> g_lan;

// Rates measured by the runs below, for the floor printed at the end (0 when not run).
double g_bareRoundTripsPerS = 0;
double g_syncsPerS = 0;
double g_putsPerS = 0;
double g_barePutsPerS = 0;
// The mean length of the server's store lines after the pushes, and the rate of writes of six
// such lines (one append and sync each) beside the store: the floor of six puts per durable
// write with lines of the size the store really writes.
double g_storeLineBytes = 0;
double g_sixLineWritesPerS = 0;

LanFixture& lan() {
    if (!g_lan) g_lan = std::make_unique<LanFixture>();
    return *g_lan;
}

// One request on the event loop, waited for by a nested loop that sleeps in the dispatcher
// (runTask polls, which would be measured too).
bool roundTrip(const std::shared_ptr<wtp::WtpSession>& session,
               const wtp::WtpGetManyRequest& request) {
    QEventLoop loop;
    bool ok = false;
    auto run = [](std::shared_ptr<wtp::WtpSession> s, wtp::WtpGetManyRequest r, bool* result,
                  QEventLoop* done) -> QCoro::Task<void> {
        try {
            const auto reply = co_await s->getMany(std::move(r));
            *result = reply.status == wtp::WtpResponseGetManyStatus::YayEntries;
        } catch (...) {
            *result = false;
        }
        done->quit();
    };
    auto task = run(session, request, &ok, &loop);
    if (!task.isReady()) loop.exec();
    return ok;
}

void runRoundTrips(benchmark::State& state, const std::shared_ptr<wtp::WtpSession>& session) {
    const auto request = lan().listing();
    for (auto _ : state) {
        if (!roundTrip(session, request)) {
            state.SkipWithError("listing refused");
            break;
        }
    }
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WtpClientHttp(benchmark::State& state) {
    wtp::WtpSessionContext context;
    context.clock = &tambrel::systemClock();
    context.ensureNativeReady = [] { return lan().native.ensureNativeReady(); };
    auto session = runTask(
        wtp::openWtpSession(lan().system.address(), lan().signer(), lan().endpoint(), context));
    runRoundTrips(state, session);
    runTask(session->close());
}
BENCHMARK(BM_WtpClientHttp)->UseRealTime();

void BM_WtpClientWebSocket(benchmark::State& state) {
    auto transport = runTask(wtp::openWtpWebSocketTransport(lan().endpoint()));
    auto session = wtp::WtpSession::create(transport, lan().signer(), tambrel::systemClock());
    (void)runTask(session->handshake(lan().system.address()));
    runRoundTrips(state, session);
    runTask(session->close());
}
BENCHMARK(BM_WtpClientWebSocket)->UseRealTime();

// The same exchange with nothing of ours on the client side: one kept-alive Beast connection,
// a synchronous POST per request.
class BareHttp {
public:
    explicit BareHttp(uint16_t port) : m_stream(m_io) {
        m_stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    }
    http::response<http::string_body> post(const Bytes& body) {
        http::request<http::string_body> request{http::verb::post, "/wtp", 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::content_type, "application/octet-stream");
        request.body().assign(body.begin(), body.end());
        request.prepare_payload();
        http::write(m_stream, request);
        http::response<http::string_body> response;
        http::read(m_stream, m_buffer, response);
        return response;
    }

private:
    net::io_context m_io;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
};

// Opens an HTTP session on `client` and proves the key; gives the frame header ("WTH1" and the
// session id), or none when the server refused.
std::optional<Bytes> openBareSession(BareHttp& client) {
    const auto opened = client.post(wtp::httpOpeningFrame());
    const Bytes answer(opened.body().begin(), opened.body().end());
    const Bytes header(answer.begin(), answer.begin() + 20);
    const Bytes setup(answer.begin() + 20, answer.end());
    const auto challenge = wtp::decodeServerSetup(setup).challenge();
    Bytes proof = header;
    const auto clientSetup =
        wtp::encodeClientSetup(lan().system.ss(), lan().system.subspaceKey.sign(challenge));
    proof.insert(proof.end(), clientSetup.begin(), clientSetup.end());
    if (client.post(proof).result_int() != 204) return std::nullopt;
    return header;
}

void BM_BareBeastHttp(benchmark::State& state) {
    BareHttp client(lan().port);
    const auto opened = openBareSession(client);
    if (!opened) {
        state.SkipWithError("handshake refused");
        return;
    }
    const Bytes& header = *opened;
    Bytes body = wtp::encodeRequestGetMany(lan().listing());
    body.erase(body.begin());
    uint64_t id = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Bytes frame = header;
        const Bytes message = wtp::encodeWtpFrame(18, id++, body);
        frame.insert(frame.end(), message.begin(), message.end());
        if (client.post(frame).result_int() != 200) {
            state.SkipWithError("listing refused");
            break;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    g_bareRoundTripsPerS = static_cast<double>(state.iterations()) / took.count();
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareBeastHttp)->UseRealTime();

// One log line's worth of bytes appended and synced per iteration, in a file beside the server's
// store: what one durable write of that disk costs.
void BM_LogLineSyncSameDisk(benchmark::State& state) {
    auto& fs = tambrel::base::default_file_system();
    const std::string path = lan().store.path().toStdString() + "/sync_probe.ndjson";
    auto file = fs.open_writable(path, tambrel::base::OpenMode::Truncate);
    if (!file.ok()) {
        state.SkipWithError("cannot open the probe file");
        return;
    }
    const std::string line(1200, 'x');
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!(*file)->append(tambrel::base::as_bytes(line + "\n")).ok() || !(*file)->sync().ok()) {
            state.SkipWithError("sync failed");
            break;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    g_syncsPerS = static_cast<double>(state.iterations()) / took.count();
    (void)(*file)->close();
    (void)fs.remove_file(path);
    state.counters["syncs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogLineSyncSameDisk)->Iterations(2000)->UseRealTime();

// The store's mean line length (its log's bytes over its lines), then 500 writes of six lines
// of that length appended and synced one write at a time beside it; leaves both at 0 when the
// log cannot be read or the probe fails.
void measureStoreLines() {
    auto& fs = tambrel::base::default_file_system();
    const std::string folder = lan().store.path().toStdString();
    auto log = fs.read_file(folder + "/store.ndjson");
    if (!log.ok()) return;
    const auto lines = std::count(log->begin(), log->end(), static_cast<uint8_t>('\n'));
    if (lines == 0) return;
    const auto lineBytes = static_cast<size_t>(log->size() / static_cast<size_t>(lines));
    const std::string path = folder + "/six_line_probe.ndjson";
    auto file = fs.open_writable(path, tambrel::base::OpenMode::Truncate);
    if (!file.ok()) return;
    std::string six;
    for (int i = 0; i < 6; ++i) six += std::string(lineBytes - 1, 'x') + "\n";
    constexpr int kWrites = 500;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kWrites; ++i) {
        if (!(*file)->append(tambrel::base::as_bytes(six)).ok() || !(*file)->sync().ok()) {
            (void)(*file)->close();
            (void)fs.remove_file(path);
            return;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    (void)(*file)->close();
    (void)fs.remove_file(path);
    g_storeLineBytes = static_cast<double>(lineBytes);
    g_sixLineWritesPerS = kWrites / took.count();
}

// A burst of 600 put requests of fresh entries (100-byte payloads), signed now.
std::vector<wtp::WtpPutRequest> pushBurst() {
    constexpr int kBurst = 600;
    static int burst = 0;
    const auto& system = lan().system;
    static const Bytes writeCap = system.writeCap();
    std::vector<wtp::WtpPutRequest> requests;
    requests.reserve(kBurst);
    for (int i = 0; i < kBurst; ++i) {
        Bytes payload(100);
        for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(i + k);
        const auto path = tambrel::willow::testing::path_of(
            {"push", std::to_string(burst), std::to_string(i)});
        requests.push_back({tambrel::sync::testpeer::signedEntry(
                                system, system.ss(), path, 1'700'000'000'000'000 + i, payload),
                            writeCap, 0, payload});
    }
    ++burst;
    return requests;
}

// The server alone: the same bursts sent by 6 threads, each on a Beast connection of its own in
// one HTTP session, a synchronous POST per put (6 in flight, no client library).
void BM_PushBareBeast(benchmark::State& state) {
    constexpr int kConnections = 6;
    std::vector<std::unique_ptr<BareHttp>> clients;
    for (int c = 0; c < kConnections; ++c) clients.push_back(std::make_unique<BareHttp>(lan().port));
    const auto opened = openBareSession(*clients[0]);
    if (!opened) {
        state.SkipWithError("handshake refused");
        return;
    }
    const Bytes header = *opened;
    uint64_t nextId = 1;
    double seconds = 0;
    int64_t puts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Bytes> frames;
        for (const auto& request : pushBurst()) {
            const Bytes message = wtp::encodeRequestPut(request);
            const Bytes framed = wtp::encodeWtpFrame(
                message[0], nextId++, tambrel::base::ByteView(message).subspan(1));
            Bytes frame = header;
            frame.insert(frame.end(), framed.begin(), framed.end());
            frames.push_back(std::move(frame));
        }
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        std::atomic<size_t> next{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < kConnections; ++c) {
            threads.emplace_back([&, c] {
                for (size_t i = next++; i < frames.size(); i = next++) {
                    if (clients[static_cast<size_t>(c)]->post(frames[i]).result_int() != 200) {
                        ++refused;
                    }
                }
            });
        }
        for (auto& t : threads) t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        puts += static_cast<int64_t>(frames.size());
        if (refused != 0) {
            state.SkipWithError("puts refused");
            break;
        }
    }
    g_barePutsPerS = seconds > 0 ? static_cast<double>(puts) / seconds : 0;
    state.SetItemsProcessed(puts);
    state.counters["puts_per_s"] = g_barePutsPerS;
}
BENCHMARK(BM_PushBareBeast)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each iteration puts a burst of 600 entries (signed beforehand, 100-byte payloads, fresh
// paths) through the library over one HTTP session and waits for every answer.
void BM_PushHttp(benchmark::State& state) {
    wtp::WtpSessionContext context;
    context.clock = &tambrel::systemClock();
    context.ensureNativeReady = [] { return lan().native.ensureNativeReady(); };
    auto session = runTask(
        wtp::openWtpSession(lan().system.address(), lan().signer(), lan().endpoint(), context));
    double seconds = 0;
    int64_t puts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<wtp::WtpPutRequest> requests = pushBurst();
        const auto count = static_cast<int64_t>(requests.size());
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        auto all = [](std::shared_ptr<wtp::WtpSession> s,
                      std::vector<wtp::WtpPutRequest> batch) -> QCoro::Task<int> {
            std::vector<QCoro::Task<wtp::WtpPutResponse>> running;
            running.reserve(batch.size());
            for (auto& r : batch) running.push_back(s->putOne(std::move(r)));
            int refused = 0;
            for (auto& t : running) {
                if ((co_await std::move(t)).status != wtp::WtpResponsePutStatus::Yay) ++refused;
            }
            co_return refused;
        };
        const int refused = tambrel::bench::onLoop(all(session, std::move(requests)));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        puts += count;
        if (refused != 0) {
            state.SkipWithError("puts refused");
            break;
        }
    }
    g_putsPerS = seconds > 0 ? static_cast<double>(puts) / seconds : 0;
    state.SetItemsProcessed(puts);
    state.counters["puts_per_s"] = g_putsPerS;
    runTask(session->close());
    measureStoreLines();
}
BENCHMARK(BM_PushHttp)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void print_push_floor() {
    if (g_putsPerS == 0 || g_bareRoundTripsPerS == 0 || g_syncsPerS == 0) {
        std::printf("\npush throughput: not run (BM_PushHttp, BM_BareBeastHttp and "
                    "BM_LogLineSyncSameDisk are all needed)\n");
        return;
    }
    const double byRoundTrips = 6 * g_bareRoundTripsPerS;
    const double byDisk = 6 * g_syncsPerS;
    const double floor = std::min(byRoundTrips, byDisk);
    const double ratio = g_putsPerS / floor;
    std::printf("\npush throughput (same run)\n");
    std::printf("  6 POSTs in flight over the bare round trip  %10.0f /s  (6 x %.0f)\n",
                byRoundTrips, g_bareRoundTripsPerS);
    std::printf("  6 entries per durable write of this disk    %10.0f /s  (6 x %.0f syncs/s)\n",
                byDisk, g_syncsPerS);
    std::printf("  floor (the lower, bound by %s)%*s%10.0f /s\n",
                byDisk < byRoundTrips ? "the disk" : "round trips",
                byDisk < byRoundTrips ? 9 : 6, "", floor);
    std::printf("  our PUTs, one HTTP session, %2d in flight    %10.0f /s\n",
                wtp::kWtpSocketHttpConnections * wtp::kWtpHttpPipelineDepth, g_putsPerS);
    if (g_barePutsPerS > 0) {
        std::printf("  the same PUTs from a bare Beast client      %10.0f /s  (the server alone, "
                    "ratio %.3f)\n",
                    g_barePutsPerS, g_barePutsPerS / floor);
    }
    if (g_sixLineWritesPerS <= 0) {
        std::printf("  ratio %.3f, goal 0.50: %s\n", ratio, ratio >= 0.5 ? "met" : "MISSED");
        std::fflush(stdout);
        return;
    }
    // The probe line above stands for a whole write of 6 entries; the store's lines are longer,
    // and a write of six of them is what 6 puts in flight can share at best.
    const double byStoreLines = 6 * g_sixLineWritesPerS;
    const double storeFloor = std::min(byRoundTrips, byStoreLines);
    const double storeRatio = g_putsPerS / storeFloor;
    std::printf("  ratio to that floor %.3f\n", ratio);
    std::printf(
        "  6 entries per write of 6 store lines        %10.0f /s  (6 x %.0f writes/s of 6 "
        "lines of %.0f bytes)\n",
        byStoreLines, g_sixLineWritesPerS, g_storeLineBytes);
    std::printf("  ratio to the floor of store lines %.3f, goal 0.50: %s\n", storeRatio,
                storeRatio >= 0.5 ? "met" : "MISSED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_push_floor();
    benchmark::Shutdown();
    g_lan.reset();  // stops the server while the event loop can still answer
    return 0;
}
