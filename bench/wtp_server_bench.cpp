// One WTP round trip on our LAN server beside a bare Boost.Beast echo server, both on the
// loopback interface, both served by 2 I/O threads (the embedded server's default; ours also has
// its blocking pool of 4), measured with the same bare blocking Beast clients in the same run.
// The request is a listing of the whole namespace (about 200 bytes); the echo answers the same
// bytes back. Over HTTP every request is one kept-alive POST; over WebSocket one binary message.
// The goal: our round trip at most twice the echo's (its rate at least half the echo's).
// Then the cost of opening a session over HTTP with none and with 4,096 held: the same within
// 1.2 times.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/file_system.h"
#include "lan_server/lan_server.h"
#include "lan_server/lan_test_client.h"
#include "ratio_report.h"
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
    net::thread_pool blocking{kBlockingThreads};
    std::vector<std::thread> threads;
    std::string folder;
    std::unique_ptr<lan::LanServer> ours;
    std::unique_ptr<EchoServer> echo;
    wt::TestSystem system = wt::owned_system(11);
    lan::testing::WtpWriter writer = lan::testing::writer_for(system);

    Servers() {
        char pattern[] = "/tmp/tambrel-wtp-server-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        auto store = tambrel::willow_store::persist_store_log(tambrel::base::default_file_system(),
                                                              folder + "/store.ndjson");
        if (!store.ok()) std::abort();
        lan::LanServerOptions options;
        options.store = *store;
        auto bound = lan::LanServer::bind(io, blocking, "127.0.0.1", 0, options);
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
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

std::unique_ptr<Servers> g_servers;
Servers& servers() {
    if (!g_servers) g_servers = std::make_unique<Servers>();
    return *g_servers;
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

void BM_OursHttp(benchmark::State& state) {
    lan::testing::HttpClient client(servers().ours->port());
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
BENCHMARK(BM_OursHttp)->UseRealTime();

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

std::vector<tambrel::bench::RatioGoal> goals() {
    return {
        {"WTP round trip over HTTP / Beast echo", "BM_OursHttp/real_time", "BM_EchoHttp/real_time",
         1.0, 0.5},
        {"WTP round trip over WebSocket / Beast echo", "BM_OursWebSocket/real_time",
         "BM_EchoWebSocket/real_time", 1.0, 0.5},
        {"opening over HTTP, 4,096 held / none", "BM_OpenOverHttp/4096/iterations:4000/real_time",
         "BM_OpenOverHttp/0/iterations:4000/real_time", 1.0, 1.0 / 1.2}};
}

}  // namespace

int main(int argc, char** argv) {
    const int status = tambrel::bench::run_with_goals(argc, argv, goals());
    g_servers.reset();
    return status;
}
