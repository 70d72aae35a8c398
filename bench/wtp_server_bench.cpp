// One WTP round trip on our LAN server beside a bare Boost.Beast echo server, both on the
// loopback interface, both served by 2 I/O threads (ours: two one-thread event loops, as the
// embedded server runs; the echo: one io_context run by two threads; ours also has its blocking
// pool of 4), measured with the same bare blocking Beast clients in the same run. The same round
// trip on the server as the app starts it, through the native library's bridge with the threads the
// library sizes itself, must cost no more than on the server bound here (within 5 %, the noise of a
// run). The request is a listing of the whole namespace (about 200 bytes); the echo answers the
// same bytes back. Over HTTP every request is one kept-alive POST; over WebSocket one binary
// message. The goal: our round trip at most twice the echo's (its rate at least half the echo's).
// Then the cost of opening a session over HTTP with none and with 4,096 held: the same within
// 1.2 times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/bridge_buffers.h"
#include "api/bridge_context.h"
#include "base/file_system.h"
#include "base/log_sink.h"
#include "lan_server/event_loops.h"
#include "lan_server/http_wtp_sessions.h"
#include "lan_server/lan_server.h"
#include "lan_server/lan_test_client.h"
#include "ratio_report.h"
#include "tambrel_native/bridge_ids.h"
#include "willow_store/file_store.h"
#include "wtp_server/session_test_util.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
namespace lan = tambrel::lan_server;
namespace wt = tambrel::wtp_server::testing;
using tambrel::base::Bytes;

constexpr size_t kIoThreads = 2;
constexpr size_t kBlockingThreads = 4;

// The echo: every POST answered with its own body, every WebSocket message sent back.
class EchoConnection : public std::enable_shared_from_this<EchoConnection> {
public:
    explicit EchoConnection(tcp::socket socket) : m_stream(std::move(socket)) {}

    void start() { read_request(); }

private:
    void read_request() {
        m_request = {};
        http::async_read(m_stream, m_buffer, m_request,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) return;
                             self->on_request();
                         });
    }

    void on_request() {
        if (websocket::is_upgrade(m_request)) {
            auto ws = std::make_shared<WsEcho>(m_stream.release_socket());
            ws->start(std::move(m_request));
            return;
        }
        m_response = {};
        m_response.result(http::status::ok);
        m_response.version(m_request.version());
        m_response.set(http::field::content_type, "application/octet-stream");
        m_response.body() = std::move(m_request.body());
        m_response.keep_alive(m_request.keep_alive());
        m_response.prepare_payload();
        http::async_write(m_stream, m_response,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec || !self->m_response.keep_alive()) return;
                              self->read_request();
                          });
    }

    class WsEcho : public std::enable_shared_from_this<WsEcho> {
    public:
        explicit WsEcho(tcp::socket socket) : m_ws(std::move(socket)) {}
        void start(http::request<http::string_body> upgrade) {
            m_ws.binary(true);
            m_ws.async_accept(upgrade, [self = shared_from_this()](beast::error_code ec) {
                if (!ec) self->read();
            });
        }

    private:
        void read() {
            m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
                if (ec) return;
                self->m_ws.async_write(self->m_buffer.data(),
                                       [self](beast::error_code wec, size_t) {
                                           if (wec) return;
                                           self->m_buffer.consume(self->m_buffer.size());
                                           self->read();
                                       });
            });
        }
        websocket::stream<beast::tcp_stream> m_ws;
        beast::flat_buffer m_buffer;
    };

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
    http::response<http::string_body> m_response;
};

class EchoServer {
public:
    explicit EchoServer(net::io_context& io) : m_io(io), m_acceptor(net::make_strand(io)) {
        const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
        m_acceptor.open(endpoint.protocol());
        m_acceptor.set_option(net::socket_base::reuse_address(true));
        m_acceptor.bind(endpoint);
        m_acceptor.listen();
        accept();
    }
    [[nodiscard]] uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    void stop() {
        net::post(m_acceptor.get_executor(), [this] { m_acceptor.close(); });
    }

private:
    void accept() {
        m_acceptor.async_accept(net::make_strand(m_io),
                                [this](beast::error_code ec, tcp::socket socket) {
                                    if (ec) return;
                                    socket.set_option(tcp::no_delay(true));
                                    std::make_shared<EchoConnection>(std::move(socket))->start();
                                    accept();
                                });
    }
    net::io_context& m_io;
    tcp::acceptor m_acceptor;
};

// Both servers, their threads and a store in a folder of its own, for the whole program.
struct Servers {
    net::io_context io;
    net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
    net::thread_pool blocking;
    std::vector<std::thread> threads;
    lan::EventLoops loops{kIoThreads};
    std::string folder;
    std::shared_ptr<tambrel::willow_store::FileStore> store;
    std::unique_ptr<lan::LanServer> ours;
    std::unique_ptr<EchoServer> echo;
    wt::TestSystem system = wt::owned_system(11);
    lan::testing::WtpWriter writer = lan::testing::writer_for(system);

    std::shared_ptr<lan::PutTimeline> timeline = std::make_shared<lan::PutTimeline>();

    explicit Servers(size_t blockingThreads = kBlockingThreads) : blocking(blockingThreads) {
        char pattern[] = "/tmp/tambrel-wtp-server-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        auto opened = tambrel::willow_store::persist_store_log(tambrel::base::default_file_system(),
                                                               folder + "/store.ndjson");
        if (!opened.ok()) std::abort();
        store = *opened;
        lan::LanServerOptions options;
        options.store = store;
        options.putTimeline = timeline;
        auto bound = lan::LanServer::bind(loops, blocking, "127.0.0.1", 0, options);
        if (!bound.ok()) std::abort();
        ours = std::move(bound).value();
        ours->start();
        echo = std::make_unique<EchoServer>(io);
        for (size_t i = 0; i < kIoThreads; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~Servers() {
        ours->stop();
        (void)ours->wait_stopped(std::chrono::seconds(10));
        echo->stop();
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
        blocking.join();
        loops.stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

std::unique_ptr<Servers> g_servers;
Servers& servers() {
    if (!g_servers) g_servers = std::make_unique<Servers>();
    return *g_servers;
}

// The threads of this process.
size_t thread_count() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

// The server as the app starts it: one bridge of the native library (its own pool, runtime and
// LAN host, every thread count the library's default), started with the LAN start call, only
// listening on the loopback interface. `threads` is how many threads the bridge and its server
// added to the process.
struct LibraryServer {
    static tambrel::api::BridgeContextOptions options() {
        tambrel::api::BridgeContextOptions o;
        o.lan.bindAddress = "127.0.0.1";
        o.lan.defaultPort = 0;
        o.lan.listAddresses = [] {
            return tambrel::base::Result<std::vector<tambrel::lurren_embed::Ipv4>>(
                std::vector<tambrel::lurren_embed::Ipv4>{});
        };
        return o;
    }

    tambrel::api::ExportedBridge bridge{options()};
    std::string folder;
    uint16_t port = 0;
    size_t threads = 0;
    std::promise<Bytes> reply;

    static int32_t receive(int64_t, const uint8_t* data, int32_t length, void* context) {
        static_cast<LibraryServer*>(context)->reply.set_value(Bytes(data, data + length));
        return 1;
    }

    // The LAN start call's arguments: store folder, port 0, device name, no advertising.
    static Bytes start_arguments(const std::string& folder) {
        Bytes out;
        const auto text = [&out](std::string_view v) {
            const auto n = static_cast<uint32_t>(v.size());
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
            out.insert(out.end(), v.begin(), v.end());
        };
        text(folder);
        out.push_back(0);
        out.push_back(0);
        text("bench");
        out.push_back(0);
        return out;
    }

    LibraryServer() {
        char pattern[] = "/tmp/tambrel-wtp-library-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        const size_t before = thread_count();
        bridge.replies().set_reply_callback(&LibraryServer::receive, this);
        const Bytes arguments = start_arguments(folder);
        const auto length = static_cast<int32_t>(arguments.size());
        uint8_t* buffer = tambrel::api::allocate_buffer(length);
        std::copy(arguments.begin(), arguments.end(), buffer);
        auto answered = reply.get_future();
        bridge.dispatcher().dispatch_primary(
            static_cast<int32_t>(tambrel::native_api::FunctionId::LanServerStart), 1,
            tambrel::api::ArgumentBuffer(buffer, length), length);
        const Bytes result = answered.get();
        // Success, then the info: its port first.
        if (result.size() < 3 || result[0] != 0) std::abort();
        port = static_cast<uint16_t>(result[1] | (result[2] << 8));
        threads = thread_count() - before;
    }
    ~LibraryServer() {
        bridge.replies().set_reply_callback(nullptr, nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

std::unique_ptr<LibraryServer> g_library;
LibraryServer& library() {
    if (!g_library) g_library = std::make_unique<LibraryServer>();
    return *g_library;
}

void count_round_trips(benchmark::State& state, size_t bytesEach) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["request_bytes"] = static_cast<double>(bytesEach);
}

void BM_EchoHttp(benchmark::State& state) {
    lan::testing::HttpClient client(servers().echo->port());
    const Bytes body = servers().writer.listing(1, std::nullopt);
    for (auto _ : state) {
        auto answer = client.post(body);
        if (!answer.ok() || answer->status != 200) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    count_round_trips(state, body.size());
}
BENCHMARK(BM_EchoHttp)->UseRealTime();

// Listing round trips over plain HTTP against our server on `port`.
void listingRoundTrips(benchmark::State& state, uint16_t port) {
    lan::testing::HttpClient client(port);
    if (!client.open(servers().system.subspaceKey).ok()) {
        state.SkipWithError("opening refused");
        return;
    }
    uint64_t id = 1;
    const size_t size =
        lan::http_transport::kHeaderSize + servers().writer.listing(1, std::nullopt).size();
    for (auto _ : state) {
        // A fresh id each time: a repeated one would be answered from the replay cache.
        if (!client.call(servers().writer.listing(id++, std::nullopt)).ok()) {
            state.SkipWithError("listing refused");
            break;
        }
    }
    count_round_trips(state, size);
}

void BM_OursHttp(benchmark::State& state) { listingRoundTrips(state, servers().ours->port()); }
BENCHMARK(BM_OursHttp)->UseRealTime();

// BM_OursHttp on the server started through the library.
void BM_LibraryHttp(benchmark::State& state) {
    listingRoundTrips(state, library().port);
    state.counters["library_threads"] = static_cast<double>(library().threads);
}
BENCHMARK(BM_LibraryHttp)->UseRealTime();

void BM_EchoWebSocket(benchmark::State& state) {
    lan::testing::WsClient client;
    if (!client.connect(servers().echo->port()).ok()) {
        state.SkipWithError("upgrade refused");
        return;
    }
    const Bytes message = servers().writer.listing(1, std::nullopt);
    for (auto _ : state) {
        if (!client.call(message).ok()) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    count_round_trips(state, message.size());
}
BENCHMARK(BM_EchoWebSocket)->UseRealTime();

void BM_OursWebSocket(benchmark::State& state) {
    lan::testing::WsClient client;
    if (!client.connect(servers().ours->port()).ok() ||
        !client.prove(servers().system.subspaceKey).ok()) {
        state.SkipWithError("upgrade refused");
        return;
    }
    uint64_t id = 1;
    const size_t size = servers().writer.listing(1, std::nullopt).size();
    for (auto _ : state) {
        if (!client.call(servers().writer.listing(id++, std::nullopt)).ok()) {
            state.SkipWithError("listing refused");
            break;
        }
    }
    count_round_trips(state, size);
}
BENCHMARK(BM_OursWebSocket)->UseRealTime();

// Opening a WTP session over HTTP (one kept-alive POST with an empty body) on a server of its
// own that holds `held` sessions already (opened over the same connection, not timed). At 4,096
// held, the table's limit, every opening also evicts the least recently seen session.
void BM_OpenOverHttp(benchmark::State& state) {
    const auto held = static_cast<size_t>(state.range(0));
    Servers own;
    lan::testing::HttpClient client(own.ours->port());
    for (size_t i = 0; i < held; ++i) {
        auto answer = client.post({});
        if (!answer.ok() || answer->status != 200) {
            state.SkipWithError("filling opening refused");
            return;
        }
    }
    for (auto _ : state) {
        auto answer = client.post({});
        if (!answer.ok() || answer->status != 200) {
            state.SkipWithError("opening refused");
            break;
        }
    }
    count_round_trips(state, 0);
}
BENCHMARK(BM_OpenOverHttp)->Arg(0)->Arg(4096)->Iterations(4000)->UseRealTime();

// Puts of small entries from 6 bare clients at once (a session and a connection each, as the
// app's push has six), each with `depth` puts in flight on its connection (1: one at a time;
// more: pipelined), on a server of its own with its store on disk, beside the rate of a log
// line's append and sync in the same folder: the probe's floor is 6 entries per durable write.
// Prints the puts per durable write and where a put's round trip went, hand-off by hand-off. The
// server's blocking pool is the embedded server's default (a put waits there for its write).
// A store line is larger than the probe's 700 bytes (the entry's capability, signature and
// payload as text), so after the push the same folder also takes writes of six lines of the
// store's own mean length: what one durable write of six of these puts costs on this disk. The
// goal is judged against that floor (6 puts per such write) for the pipelined push, as the app
// pushes; the probe's floor is printed too.
constexpr int kPipelinedDepth = 4;
double g_pushPerS = 0;
double g_pushOneAtATimePerS = 0;
double g_syncPerS = 0;
double g_putsPerWrite = 0;
double g_putInProcessUs = 0;
double g_putOverHttpUs = 0;
double g_storeLineBytes = 0;
double g_sixLineSyncPerS = 0;
double g_batchSyncPerS = 0;
double g_overlappedSyncPerS = 0;
// The push's puts, stretch by stretch (microseconds per put, summed over its runs).
struct PushTimeline {
    double roundTripUs = 0;  // each client's call, send to answer read
    double toChecksUs = 0;
    double toAnswerUs = 0;
    double toStrandUs = 0;
    double toWrittenUs = 0;
    double storeToWriteUs = 0;
    double storeWriteUs = 0;
    double storeToAnswerUs = 0;
    uint64_t puts = 0;
} g_pushTimeline;
size_t g_linesPerProbe = 0;
constexpr int kPushClients = 6;

// The size of the file at `path`, 0 when it cannot be read.
uint64_t size_of(const std::string& path) {
    auto size = tambrel::base::default_file_system().file_size(path);
    return size.ok() ? *size : 0;
}

// Appends `lines` lines of `lineBytes` bytes in one write and syncs, `writes` times, to a fresh
// file at `path`; the writes per second, or 0 when the file fails.
double batch_sync_rate(const std::string& path, size_t lines, size_t lineBytes, int writes) {
    auto file =
        tambrel::base::default_file_system().open_writable(path, tambrel::base::OpenMode::Append);
    if (!file.ok()) return 0;
    const Bytes batch(lines * lineBytes, 'x');
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < writes; ++i) {
        if (!(*file)->append(batch).ok() || !(*file)->flush().ok() || !(*file)->sync().ok()) {
            return 0;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    (void)(*file)->close();
    return writes / took.count();
}

// batch_sync_rate with two writes in flight: two threads, each with its own handle on one file,
// append in turn and sync side by side. The writes per second, or 0 when a file fails.
double overlapped_sync_rate(const std::string& path, size_t lines, size_t lineBytes, int writes) {
    auto& fs = tambrel::base::default_file_system();
    std::mutex appendOrder;
    std::atomic<bool> failed{false};
    const Bytes batch(lines * lineBytes, 'x');
    std::vector<std::unique_ptr<tambrel::base::WritableFile>> files;
    for (int i = 0; i < 2; ++i) {
        auto file = fs.open_writable(path, tambrel::base::OpenMode::Append);
        if (!file.ok()) return 0;
        files.push_back(std::move(*file));
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto& file : files) {
        threads.emplace_back([&, f = file.get()] {
            for (int i = 0; i < writes / 2 && !failed; ++i) {
                {
                    std::lock_guard lock(appendOrder);
                    if (!f->append(batch).ok() || !f->flush().ok()) failed = true;
                }
                if (!f->sync().ok()) failed = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    for (auto& file : files) (void)file->close();
    return failed ? 0 : (writes / 2) * 2 / took.count();
}

void BM_LogLineSync(benchmark::State& state) {
    Servers& s = servers();
    const std::string path = s.folder + "/sync-probe";
    auto file =
        tambrel::base::default_file_system().open_writable(path, tambrel::base::OpenMode::Append);
    if (!file.ok()) {
        state.SkipWithError("cannot open the probe");
        return;
    }
    const Bytes line(700, 'x');
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!(*file)->append(line).ok() || !(*file)->flush().ok() || !(*file)->sync().ok()) {
            state.SkipWithError("sync failed");
            break;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    g_syncPerS = static_cast<double>(state.iterations()) / took.count();
    (void)(*file)->close();
    count_round_trips(state, line.size());
}
BENCHMARK(BM_LogLineSync)->Iterations(2000)->UseRealTime();

void BM_PushOurs(benchmark::State& state) {
    // The embedded server's default pool: one thread per logical processor, at least 4.
    Servers own(std::max<size_t>(kBlockingThreads, std::thread::hardware_concurrency()));
    std::vector<std::unique_ptr<lan::testing::HttpClient>> clients;
    for (int c = 0; c < kPushClients; ++c) {
        clients.push_back(std::make_unique<lan::testing::HttpClient>(own.ours->port()));
        if (!clients.back()->open(own.system.subspaceKey).ok()) {
            state.SkipWithError("opening refused");
            return;
        }
    }
    uint64_t burst = 0;
    double seconds = 0;
    int64_t puts = 0;
    const std::string logPath = own.folder + "/store.ndjson";
    const uint64_t bytesBefore = size_of(logPath);
    const uint64_t writesBefore = own.store->durable_writes();
    const uint64_t linesBefore = own.store->lines_written();
    const tambrel::willow_store::PutWaits waitsBefore = own.store->put_waits();
    const uint64_t timelineBefore = own.timeline->puts.load();
    std::atomic<uint64_t> roundTripNs{0};
    const auto depth = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Bytes> requests;
        for (uint64_t i = 0; i < 600; ++i) {
            Bytes payload(100);
            for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(i + k);
            requests.push_back(
                own.writer.put(burst * 600 + i + 1,
                               wt::path_of({"push", std::to_string(burst), std::to_string(i)}),
                               1'700'000'000'000'000 + i, payload));
        }
        ++burst;
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        std::atomic<size_t> next{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < kPushClients; ++c) {
            threads.emplace_back([&, c] {
                lan::testing::HttpClient& client = *clients[static_cast<size_t>(c)];
                uint64_t spent = 0;
                std::deque<uint64_t> sentAt;
                while (true) {
                    while (sentAt.size() < depth) {
                        const size_t i = next++;
                        if (i >= requests.size()) break;
                        sentAt.push_back(lan::PutTimeline::now_ns());
                        if (!client.send_call(requests[i]).ok()) {
                            ++refused;
                            return;
                        }
                    }
                    if (sentAt.empty()) break;
                    if (!client.receive_call().ok()) {
                        ++refused;
                        return;
                    }
                    spent += lan::PutTimeline::now_ns() - sentAt.front();
                    sentAt.pop_front();
                }
                roundTripNs += spent;
            });
        }
        for (auto& t : threads) t.join();
        seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        puts += static_cast<int64_t>(requests.size());
        if (refused != 0) {
            state.SkipWithError("puts refused");
            break;
        }
    }
    if (depth == 1) {
        g_pushOneAtATimePerS = seconds > 0 ? static_cast<double>(puts) / seconds : 0;
        state.counters["puts_per_s"] = g_pushOneAtATimePerS;
        return;
    }
    g_pushPerS = seconds > 0 ? static_cast<double>(puts) / seconds : 0;
    {
        // Every put of the server's timeline is one of the push's: the server is its own.
        const lan::PutTimeline& t = *own.timeline;
        const tambrel::willow_store::PutWaits waits = own.store->put_waits();
        const auto n = static_cast<double>(std::max<int64_t>(puts, 1));
        const auto served = static_cast<double>(std::max<uint64_t>(t.puts - timelineBefore, 1));
        const auto stored =
            static_cast<double>(std::max<uint64_t>(waits.puts - waitsBefore.puts, 1));
        g_pushTimeline.puts = static_cast<uint64_t>(puts);
        g_pushTimeline.roundTripUs = static_cast<double>(roundTripNs.load()) / 1e3 / n;
        g_pushTimeline.toChecksUs = static_cast<double>(t.toChecksNs.load()) / 1e3 / served;
        g_pushTimeline.toAnswerUs = static_cast<double>(t.toAnswerNs.load()) / 1e3 / served;
        g_pushTimeline.toStrandUs = static_cast<double>(t.toStrandNs.load()) / 1e3 / served;
        g_pushTimeline.toWrittenUs = static_cast<double>(t.toWrittenNs.load()) / 1e3 / served;
        g_pushTimeline.storeToWriteUs =
            static_cast<double>(waits.toWriteNs - waitsBefore.toWriteNs) / 1e3 / stored;
        g_pushTimeline.storeWriteUs =
            static_cast<double>(waits.writeNs - waitsBefore.writeNs) / 1e3 / stored;
        g_pushTimeline.storeToAnswerUs =
            static_cast<double>(waits.toAnswerNs - waitsBefore.toAnswerNs) / 1e3 / stored;
    }
    const uint64_t writes = own.store->durable_writes() - writesBefore;
    const uint64_t lines = own.store->lines_written() - linesBefore;
    g_putsPerWrite = writes > 0 ? static_cast<double>(lines) / writes : 0;
    g_storeLineBytes = lines > 0 ? static_cast<double>(size_of(logPath) - bytesBefore) / lines : 0;
    if (g_storeLineBytes > 0 && seconds > 0) {
        g_sixLineSyncPerS = batch_sync_rate(own.folder + "/six-line-probe", kPushClients,
                                            static_cast<size_t>(g_storeLineBytes), 500);
        // Writes as large as the push's, one at a time as the store makes them, and two in
        // flight (what a store that syncs one write while it appends the next could use).
        const double perWrite = static_cast<double>(lines) / std::max<uint64_t>(writes, 1);
        g_linesPerProbe = std::max<size_t>(1, static_cast<size_t>(perWrite + 0.5));
        g_batchSyncPerS = batch_sync_rate(own.folder + "/batch-probe", g_linesPerProbe,
                                          static_cast<size_t>(g_storeLineBytes), 500);
        g_overlappedSyncPerS = overlapped_sync_rate(own.folder + "/overlap-probe", g_linesPerProbe,
                                                    static_cast<size_t>(g_storeLineBytes), 500);
    }
    state.counters["puts_per_s"] = g_pushPerS;
    state.counters["puts_per_write"] = g_putsPerWrite;
}
BENCHMARK(BM_PushOurs)
    ->Arg(1)
    ->Arg(kPipelinedDepth)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One put at a time, straight into the server's HTTP session table (no connection, no pool
// hop) on a store on disk: what a put costs the server beside the sync it waits for.
void BM_PutInProcess(benchmark::State& state) {
    // A server of its own: these puts would grow the listings the round trips above answer.
    Servers s;
    lan::HttpWtpSessions table(s.store);
    const auto opened = table.handle({});
    if (opened.status != 200) {
        state.SkipWithError("opening refused");
        return;
    }
    const Bytes id(opened.body.begin() + 4, opened.body.begin() + 20);
    tambrel::wtp_server::Challenge challenge{};
    std::copy(opened.body.begin() + 21, opened.body.begin() + 37, challenge.begin());
    const auto frame = [&](const Bytes& message) {
        Bytes out(lan::http_transport::kMagic.begin(), lan::http_transport::kMagic.end());
        out.insert(out.end(), id.begin(), id.end());
        out.insert(out.end(), message.begin(), message.end());
        return out;
    };
    const auto proved = table.handle(frame(wt::encode_challenge_response(
        s.system.subspaceKey.public_key(), s.system.subspaceKey.sign(challenge))));
    if (proved.status != 204) {
        state.SkipWithError("challenge refused");
        return;
    }
    uint64_t n = 0;
    double timed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bytes payload(100, static_cast<uint8_t>(n));
        const Bytes body = frame(s.writer.put(n + 1, wt::path_of({"one", std::to_string(n)}),
                                              1'700'000'000'000'000 + n, payload));
        ++n;
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        if (table.handle(body).status != 200) {
            state.SkipWithError("put refused");
            break;
        }
        timed +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                .count();
    }
    g_putInProcessUs = n > 0 ? timed / static_cast<double>(n) : 0;
    count_round_trips(state, 0);
}
BENCHMARK(BM_PutInProcess)->Iterations(2000)->UseRealTime();

// The same puts one at a time from one bare client over HTTP: beside the put in process, what
// the connection, the hand-offs between the server's threads and the client's round trip add.
void BM_PutOverHttp(benchmark::State& state) {
    Servers s;
    lan::testing::HttpClient client(s.ours->port());
    if (!client.open(s.system.subspaceKey).ok()) {
        state.SkipWithError("opening refused");
        return;
    }
    uint64_t n = 0;
    double timed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bytes payload(100, static_cast<uint8_t>(n));
        const Bytes put = s.writer.put(n + 1, wt::path_of({"over-http", std::to_string(n)}),
                                       1'700'000'000'000'000 + n, payload);
        ++n;
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        if (!client.call(put).ok()) {
            state.SkipWithError("put refused");
            break;
        }
        timed +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                .count();
    }
    g_putOverHttpUs = n > 0 ? timed / static_cast<double>(n) : 0;
    count_round_trips(state, 0);
}
BENCHMARK(BM_PutOverHttp)->Iterations(2000)->UseRealTime();

void print_push_floor() {
    if (g_putInProcessUs > 0 && g_syncPerS > 0) {
        std::printf("\nput in process (same run): %.1f us beside %.1f us of a log line's sync\n",
                    g_putInProcessUs, 1e6 / g_syncPerS);
    }
    if (g_putOverHttpUs > 0 && g_putInProcessUs > 0) {
        std::printf(
            "put over HTTP, one at a time (same run): %.1f us, %.1f us beside the put "
            "in process\n",
            g_putOverHttpUs, g_putOverHttpUs - g_putInProcessUs);
    }
    if (g_pushPerS <= 0 || g_syncPerS <= 0) return;
    const double floor = kPushClients * g_syncPerS;
    std::printf(
        "\npush (same run): %.0f puts/s from %d clients with %d in flight each (%.0f/s one at a "
        "time); %.2f puts per durable write; probe floor %.0f/s (%d x %.0f syncs/s of one "
        "700-byte line): ratio %.3f\n",
        g_pushPerS, kPushClients, kPipelinedDepth, g_pushOneAtATimePerS, g_putsPerWrite, floor,
        kPushClients, g_syncPerS, g_pushPerS / floor);
    if (g_sixLineSyncPerS > 0) {
        const double storeFloor = kPushClients * g_sixLineSyncPerS;
        std::printf(
            "push against the floor of store lines (%d x %.0f writes/s of %d lines of %.0f "
            "bytes): %.0f/s, ratio %.3f, goal 0.50: %s\n",
            kPushClients, g_sixLineSyncPerS, kPushClients, g_storeLineBytes, storeFloor,
            g_pushPerS / storeFloor, g_pushPerS / storeFloor >= 0.5 ? "met" : "MISSED");
    }
    if (g_pushTimeline.puts > 0) {
        const PushTimeline& t = g_pushTimeline;
        const double store = t.storeToWriteUs + t.storeWriteUs + t.storeToAnswerUs;
        const double server = t.toChecksUs + t.toAnswerUs + t.toStrandUs + t.toWrittenUs;
        std::printf(
            "push per put (us): round trip %.0f = client and sockets %.0f + to checks %.0f + "
            "checks and session %.0f + store %.0f (to its write %.0f, write %.0f, to answer %.0f) "
            "+ to strand "
            "%.0f + response write %.0f\n",
            t.roundTripUs, t.roundTripUs - server, t.toChecksUs, t.toAnswerUs - store, store,
            t.storeToWriteUs, t.storeWriteUs, t.storeToAnswerUs, t.toStrandUs, t.toWrittenUs);
    }
    if (g_sixLineSyncPerS > 0) {
        std::printf(
            "writes of %zu store lines (the push's mean): %.0f/s one at a time, %.0f/s with two "
            "in flight (each syncing its own handle)\n",
            g_linesPerProbe, g_batchSyncPerS, g_overlappedSyncPerS);
    }
}

std::vector<tambrel::bench::RatioGoal> goals() {
    return {
        {"WTP round trip over HTTP / Beast echo", "BM_OursHttp/real_time", "BM_EchoHttp/real_time",
         1.0, 0.5},
        // The same server on the same kind of loops: only the library's own threads differ, so
        // the two are equal within the noise of one run.
        {"WTP round trip through the library / bound here", "BM_LibraryHttp/real_time",
         "BM_OursHttp/real_time", 1.0, 0.95},
        {"WTP round trip through the library / Beast echo", "BM_LibraryHttp/real_time",
         "BM_EchoHttp/real_time", 1.0, 0.5},
        {"WTP round trip over WebSocket / Beast echo", "BM_OursWebSocket/real_time",
         "BM_EchoWebSocket/real_time", 1.0, 0.5},
        {"opening over HTTP, 4,096 held / none", "BM_OpenOverHttp/4096/iterations:4000/real_time",
         "BM_OpenOverHttp/0/iterations:4000/real_time", 1.0, 1.0 / 1.2}};
}

}  // namespace

int main(int argc, char** argv) {
    // The server's log on stderr: a refusal during a run is seen beside its figures.
    tambrel::base::set_log_callback(
        [](int, const char* line, void*) { std::fprintf(stderr, "%s\n", line); }, nullptr);
    const int status = tambrel::bench::run_with_goals(argc, argv, goals());
    print_push_floor();
    g_library.reset();
    g_servers.reset();
    return status;
}
