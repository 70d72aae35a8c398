// WTP round trips against our LAN server on the loopback interface: the application's client
// over HTTP and over WebSocket (session, transport, codec and the event loop included), beside a
// bare Beast HTTP client that sends the same request bytes on the same server in the same run.
// Each iteration is one listing request and its answer; the ratio of the client's time to the
// bare round trip is the client's overhead.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "sync/wtp/wtp_messages.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_session_lifetime.h"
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

void BM_BareBeastHttp(benchmark::State& state) {
    BareHttp client(lan().port);
    const auto opened = client.post(wtp::httpOpeningFrame());
    const Bytes answer(opened.body().begin(), opened.body().end());
    const Bytes header(answer.begin(), answer.begin() + 20);
    const Bytes setup(answer.begin() + 20, answer.end());
    const auto challenge = wtp::decodeServerSetup(setup).challenge();
    Bytes proof = header;
    const auto clientSetup =
        wtp::encodeClientSetup(lan().system.ss(), lan().system.subspaceKey.sign(challenge));
    proof.insert(proof.end(), clientSetup.begin(), clientSetup.end());
    if (client.post(proof).result_int() != 204) {
        state.SkipWithError("handshake refused");
        return;
    }
    Bytes body = wtp::encodeRequestGetMany(lan().listing());
    body.erase(body.begin());
    uint64_t id = 0;
    for (auto _ : state) {
        Bytes frame = header;
        const Bytes message = wtp::encodeWtpFrame(18, id++, body);
        frame.insert(frame.end(), message.begin(), message.end());
        if (client.post(frame).result_int() != 200) {
            state.SkipWithError("listing refused");
            break;
        }
    }
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareBeastHttp)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_lan.reset();  // stops the server while the event loop can still answer
    return 0;
}
