#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <chrono>
#include <string>

#include "lan_server/http_connection_impl.h"
#include "wtp_fixtures.h"

// One connection of the LAN server, fed the input as the bytes a client sends before it stops
// sending: the server's own connection code (the request parser with its limits, routing, the
// 100-continue and 413 paths, the HTTP transport over a fresh store, dripdrop bodies, the
// WebSocket upgrade and the WebSocket session) runs over Beast's in-memory stream on one io
// thread, with the blocking work on a pool of one. Session ids and the challenge are fixed, so
// seeds can carry a whole WTP session. A leading byte below 0x20 is not sent: it sets how many
// bytes each read of the server gets (the byte plus one), so requests arrive cut at every
// point.
// Properties: the connection always ends, and on its own (the client's end of the stream is
// drained once it is done); what the server wrote is a sequence of whole HTTP responses, each
// with a status the server defines (never 500: the transport did not throw), up to a 101 after
// which the bytes are WebSocket frames.

using namespace tambrel;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using TestStream = beast::test::stream;
using TestConnection = lan_server::detail::BasicHttpConnection<TestStream>;

namespace {

// A connection that has not ended by then never will: the input hangs the server.
constexpr auto kHangGuard = std::chrono::seconds(20);

struct Loop {
    net::io_context io;
    net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
    net::thread_pool blocking{1};
};

Loop& loop() {
    // Never destroyed: the pool's thread lives as long as the process.
    static Loop* l = new Loop();
    return *l;
}

void checkResponses(const std::string& written) {
    static constexpr unsigned kStatuses[] = {100, 101, 200, 204, 400, 401, 404,
                                             405, 409, 410, 413, 426, 503};
    size_t pos = 0;
    while (pos < written.size()) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        parser.eager(true);
        beast::error_code ec;
        while (!parser.is_done() && pos < written.size()) {
            const size_t used =
                parser.put(net::buffer(written.data() + pos, written.size() - pos), ec);
            pos += used;
            if (ec == http::error::need_more) {
                ec = {};
                if (used == 0) break;
                continue;
            }
            if (ec) break;
        }
        if (!ec && !parser.is_done()) parser.put_eof(ec);
        if (ec || !parser.is_done()) {
            std::fprintf(stderr, "the server wrote a broken response at byte %zu: %s\n", pos,
                         ec.message().c_str());
            std::abort();
        }
        const unsigned status = parser.get().result_int();
        FUZZ_CHECK(std::find(std::begin(kStatuses), std::end(kStatuses), status) !=
                   std::end(kStatuses));
        if (status == 101) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(crypto::initialize().ok());
    (void)fuzz::fixture();
    (void)loop();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Loop& l = loop();
    size_t readSize = std::numeric_limits<size_t>::max();
    if (size > 0 && data[0] < 0x20) {
        readSize = size_t{data[0]} + 1;
        ++data;
        --size;
    }

    tambrel::testing::MemoryFileSystem fs;
    lan_server::LanServerOptions options;
    options.store = fuzz::emptyStore(fs);
    options.http.randomFill = fuzz::CountingIds();
    options.http.monotonicNow = [] { return std::chrono::nanoseconds(0); };
    options.http.sessionOptions = fuzz::sessionOptions();
    options.session = fuzz::sessionOptions();
    auto core = std::make_shared<lan_server::detail::ServerCore>(l.io, l.blocking, options);

    TestStream server(l.io, beast::string_view(reinterpret_cast<const char*>(data), size));
    TestStream client(l.io);
    server.connect(client);
    server.read_size(readSize);
    server.close_remote();
    std::make_shared<TestConnection>(std::move(server), core)->start();

    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!core->wait_idle(std::chrono::milliseconds(0))) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the connection never ended\n");
            std::abort();
        }
        l.io.run_one_for(std::chrono::milliseconds(50));
    }
    l.io.poll();

    const auto written = client.str();
    checkResponses(std::string(written.data(), written.size()));
    return 0;
}
