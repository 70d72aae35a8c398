#include "lan_server/lan_server.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log_sink.h"
#include "lan_server/http_connection.h"
#include "lan_server/lan_test_client.h"
#include "testing/memory_file_system.h"
#include "willow_store/file_store.h"
#include "wtp_server/session_test_util.h"
#include "wtp_server/wtp_test_util.h"

namespace tambrel::lan_server {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::WsClient;
using wtp_server::testing::path_of;
namespace wt = wtp_server::testing;

// Waits for a condition that another thread makes true; fails the test after ten seconds.
template <typename Predicate>
bool eventually(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class LanServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_fs.create_directories("/data").ok());
        auto opened = willow_store::persist_store_log(m_fs, "/data/store.ndjson");
        ASSERT_TRUE(opened.ok());
        m_store = *opened;
        for (int i = 0; i < 3; ++i) m_threads.emplace_back([this] { m_io.run(); });
        system = std::make_unique<wt::TestSystem>(wt::owned_system(21));
        writer = testing::writer_for(*system);
    }

    void TearDown() override {
        m_server.reset();
        m_work.reset();
        m_io.stop();
        for (auto& t : m_threads) t.join();
        m_blocking.join();
    }

    void start_server(LanServerOptions options = {}) {
        options.store = m_store;
        auto bound = LanServer::bind(m_io, m_blocking, "127.0.0.1", 0, std::move(options));
        ASSERT_TRUE(bound.ok()) << bound.error().text;
        m_server = std::move(bound).value();
        m_server->start();
    }

    uint16_t port() const { return m_server->port(); }

    std::unique_ptr<WsClient> proved_ws() {
        auto ws = std::make_unique<WsClient>();
        EXPECT_TRUE(ws->connect(port()).ok());
        EXPECT_TRUE(ws->prove(system->subspaceKey).ok());
        return ws;
    }

    tambrel::testing::MemoryFileSystem m_fs;
    std::shared_ptr<willow_store::FileStore> m_store;
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work{
        m_io.get_executor()};
    std::vector<std::thread> m_threads;
    boost::asio::thread_pool m_blocking{4};
    std::unique_ptr<LanServer> m_server;
    std::unique_ptr<wt::TestSystem> system;
    testing::WtpWriter writer;
};

// The test clients give up on a server that accepts and then says nothing, within their
// timeout, instead of hanging the test that waits on it.
TEST(LanTestClientTest, ASilentServerFailsACallWithinTheTimeout) {
    namespace net = boost::asio;
    using tcp = net::ip::tcp;
    net::io_context io;
    // Listening but never accepting: the system completes the connections, nothing answers.
    tcp::acceptor silent(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const uint16_t silentPort = silent.local_endpoint().port();
    constexpr auto kLimit = 100ms;
    struct Case {
        const char* name;
        std::function<base::Status(uint16_t port)> call;
    };
    const Case cases[] = {
        {"a WebSocket upgrade", [&](uint16_t p) { return WsClient().connect(p, kLimit); }},
        {"an HTTP request",
         [&](uint16_t p) -> base::Status {
             auto answer = HttpClient(p, kLimit).post({});
             if (!answer.ok()) return answer.error();
             return base::ok_status();
         }},
        {"a pipelined HTTP answer",
         [&](uint16_t p) -> base::Status {
             HttpClient client(p, kLimit);
             TAMBREL_RETURN_IF_ERROR(
                 client.send_request(boost::beast::http::verb::post, "/wtp", {}));
             auto answer = client.receive_answer();
             if (!answer.ok()) return answer.error();
             return base::ok_status();
         }},
    };
    for (const Case& c : cases) {
        const base::Status called = c.call(silentPort);
        ASSERT_FALSE(called.ok()) << c.name;
        EXPECT_NE(called.error().text.find("timed out"), std::string::npos)
            << c.name << ": " << called.error().text;
    }
}

TEST_F(LanServerTest, Routes) {
    start_server();
    HttpClient client(port());
    struct Case {
        boost::beast::http::verb verb;
        const char* target;
        unsigned status;
        const char* body;
    };
    using boost::beast::http::verb;
    const Case cases[] = {
        {verb::get, "/health", 200, "ok"}, {verb::get, "/", 404, ""},
        {verb::get, "/nothing", 404, ""},  {verb::delete_, "/wtp", 405, ""},
        {verb::put, "/health", 405, ""},   {verb::get, "/health?x=1", 200, "ok"},
    };
    for (const auto& c : cases) {
        auto answer = client.request(c.verb, c.target, {});
        ASSERT_TRUE(answer.ok()) << c.target << ": " << answer.error().text;
        EXPECT_EQ(answer->status, c.status) << c.target;
        EXPECT_EQ(base::to_string(answer->body), c.body) << c.target;
    }
    auto health = client.request(verb::get, "/health", {});
    EXPECT_EQ(health->contentType, "text/plain; charset=utf-8");
}

TEST_F(LanServerTest, UpgradeRefusals) {
    start_server();
    using boost::beast::http::field;
    using boost::beast::http::verb;
    using Fields = std::vector<std::pair<field, std::string>>;
    const Fields good = {{field::connection, "Upgrade"},
                         {field::upgrade, "WebSocket"},
                         {field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ=="},
                         {field::sec_websocket_version, "13"}};
    struct Case {
        const char* name;
        Fields fields;
        unsigned status;
        const char* body;
    };
    const Case cases[] = {
        {"no upgrade headers", {}, 400, "Connection header did not include 'upgrade'"},
        {"no Upgrade",
         {good[0], good[2], good[3]},
         400,
         "`Upgrade` header did not include 'websocket'"},
        {"no key", {good[0], good[1], good[3]}, 400, "`Sec-WebSocket-Key` header missing"},
        {"version 8",
         {good[0], good[1], good[2], {field::sec_websocket_version, "8"}},
         400,
         "`Sec-WebSocket-Version` header did not include '13'"},
    };
    for (const auto& c : cases) {
        HttpClient client(port());
        auto answer = client.request(verb::get, "/wtp", {}, c.fields);
        ASSERT_TRUE(answer.ok()) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        EXPECT_EQ(base::to_string(answer->body), c.body) << c.name;
        EXPECT_EQ(answer->contentType, "text/plain; charset=utf-8") << c.name;
    }
}

TEST_F(LanServerTest, BodyLimitOfTheWtpRoute) {
    start_server();
    HttpClient client(port());
    auto over = client.post(base::Bytes(http_transport::kBodyLimit + 1, 0x57));
    ASSERT_TRUE(over.ok()) << over.error().text;
    EXPECT_EQ(over->status, 413u);
    EXPECT_EQ(base::to_string(over->body).rfind("Failed to buffer the request body", 0), 0u);
    // At the limit the body reaches the transport, which refuses its missing magic.
    HttpClient second(port());
    auto at = second.post(base::Bytes(http_transport::kBodyLimit, 0x00));
    ASSERT_TRUE(at.ok());
    EXPECT_EQ(at->status, 400u);
}

// Request bytes written as they stand, in pieces with a pause between them, and the answers
// read back in order. The body of a request may come with its header, after it, in several
// pieces, or together with the next request.
TEST_F(LanServerTest, RequestBodiesAreReadHoweverTheyArrive) {
    namespace net = boost::asio;
    namespace http = boost::beast::http;
    using tcp = net::ip::tcp;
    start_server();
    HttpClient opener(port());
    ASSERT_TRUE(opener.open(system->subspaceKey).ok());
    const base::Bytes put = opener.frame(writer.put(1, path_of({"pieces"}), 10, {}));
    const std::string body(put.begin(), put.end());
    const std::string head =
        "POST /wtp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    const std::string chunkedHead =
        "POST /wtp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto chunk = [](const std::string& bytes) {
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return size + bytes + "\r\n";
    };
    const std::string overLimit(http_transport::kBodyLimit + 1, 'x');

    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<unsigned> statuses;  // in the order of the requests
    };
    const Case cases[] = {
        {"whole", {head + body}, {200}},
        {"body after the header", {head, body}, {200}},
        {"body in three pieces",
         {head + body.substr(0, 5), body.substr(5, 20), body.substr(25)},
         {200}},
        {"two requests in one write", {head + body + head + body}, {200, 200}},
        {"second request cut inside its body",
         {head + body + head + body.substr(0, 7), body.substr(7)},
         {200, 200}},
        {"chunked, whole", {chunkedHead + chunk(body) + "0\r\n\r\n"}, {200}},
        {"chunked, chunks apart",
         {chunkedHead + chunk(body.substr(0, 9)), chunk(body.substr(9)) + "0\r\n\r\n"},
         {200}},
        {"chunked, cut inside a chunk's size",
         {chunkedHead + chunk(body).substr(0, 1), chunk(body).substr(1) + "0\r\n\r\n"},
         {200}},
        {"chunked over the limit", {chunkedHead + chunk(overLimit) + "0\r\n\r\n"}, {413}},
    };
    for (const Case& c : cases) {
        net::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
        // Every write and read is bounded, so that a server that stops answering fails the case
        // instead of hanging the test.
        for (const std::string& piece : c.pieces) {
            const boost::beast::error_code ec = testing::run_within(
                io, socket, testing::kClientTimeout,
                [&](auto done) { net::async_write(socket, net::buffer(piece), std::move(done)); });
            ASSERT_FALSE(ec) << c.name << ": " << ec.message();
            std::this_thread::sleep_for(20ms);
        }
        boost::beast::flat_buffer buffer;
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            http::response_parser<http::string_body> parser;
            const boost::beast::error_code ec = testing::run_within(
                io, socket, testing::kClientTimeout,
                [&](auto done) { http::async_read(socket, buffer, parser, std::move(done)); });
            ASSERT_FALSE(ec) << c.name << " #" << i << ": " << ec.message();
            ASSERT_EQ(parser.get().result_int(), c.statuses[i]) << c.name << " #" << i;
            if (c.statuses[i] != 200) continue;
            const std::string& answer = parser.get().body();
            auto decoded = wt::decode_response_put(base::Bytes(answer.begin(), answer.end()));
            ASSERT_TRUE(decoded.ok()) << c.name << " #" << i;
            EXPECT_EQ(decoded->status, wtp_server::WtpResponsePutStatus::Yay) << c.name;
        }
    }
}

TEST_F(LanServerTest, WebSocketSetupComesFirst) {
    start_server();
    WsClient ws;
    ASSERT_TRUE(ws.connect(port()).ok());
    auto setup = ws.receive();
    ASSERT_TRUE(setup.ok());
    ASSERT_EQ(setup->size(), 30u);
    EXPECT_EQ((*setup)[0], 0);
    EXPECT_EQ(base::to_hex(base::ByteView(*setup).last(3)), "444401");
}

TEST_F(LanServerTest, PutGetAndDripdropOverBothTransports) {
    start_server();
    auto ws = proved_ws();
    HttpClient http(port());
    {
        auto opened = http.open(system->subspaceKey);
        ASSERT_TRUE(opened.ok()) << opened.error().text;
    }

    const std::vector<std::pair<std::string, base::Bytes>> items = {
        {"small", base::to_bytes("hello")},
        {"empty", {}},
        {"chunked", base::Bytes(3000, 0x61)},
        {"large", base::Bytes(70000, 0x62)},
    };
    uint64_t id = 1;
    for (const auto& [name, payload] : items) {
        const auto wsPath = path_of({"ws", name});
        const auto httpPath = path_of({"http", name});
        auto viaWs = ws->call(writer.put(id++, wsPath, 10, payload));
        ASSERT_TRUE(viaWs.ok()) << name;
        EXPECT_EQ(wt::decode_response_put(*viaWs)->status, wtp_server::WtpResponsePutStatus::Yay)
            << name;
        auto viaHttp = http.call(writer.put(id++, httpPath, 10, payload));
        ASSERT_TRUE(viaHttp.ok()) << name << ": " << viaHttp.error().text;
        EXPECT_EQ(wt::decode_response_put(*viaHttp)->status, wtp_server::WtpResponsePutStatus::Yay)
            << name;
        // Each side reads what the other wrote.
        auto got = ws->call(writer.get(id++, httpPath));
        ASSERT_TRUE(got.ok());
        auto decoded = wt::decode_response_get(*got);
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded->status, wtp_server::WtpResponseGetStatus::Yay) << name;
        EXPECT_EQ(decoded->payload.value_or(base::Bytes{}), payload) << name;
        auto gotHttp = http.call(writer.get(id++, wsPath));
        ASSERT_TRUE(gotHttp.ok());
        EXPECT_EQ(wt::decode_response_get(*gotHttp)->payload.value_or(base::Bytes{}), payload)
            << name;
    }

    for (int transport = 0; transport < 2; ++transport) {
        const uint64_t listingId = 1000 + transport;
        auto listed = transport == 0 ? ws->dripdrop(writer.listing(listingId, 2), listingId)
                                     : http.dripdrop(writer.listing(listingId, 2), listingId);
        ASSERT_TRUE(listed.ok()) << transport << ": " << listed.error().text;
        ASSERT_EQ(listed->entries.size(), items.size() * 2) << transport;
        for (const auto& entry : listed->entries) {
            const std::string name(entry.path[1]);
            // Each entry hands on the capability it was put under.
            EXPECT_EQ(entry.token, writer.writeCapability) << name;
            for (const auto& [itemName, payload] : items) {
                if (itemName != name) continue;
                if (!payload.empty() && payload.size() <= 65536) {
                    EXPECT_EQ(entry.payload, payload) << name;
                } else {
                    EXPECT_FALSE(entry.payload.has_value()) << name;
                }
            }
        }
    }
}

// The timeline takes each put served over HTTP once, with every stretch between its hand-offs,
// and nothing else: not the opening, a listing, a get, a refused body, nor a put over WebSocket.
TEST_F(LanServerTest, PutTimelineTakesEachHttpPutOnce) {
    LanServerOptions options;
    options.putTimeline = std::make_shared<PutTimeline>();
    start_server(options);
    const PutTimeline& timeline = *options.putTimeline;
    HttpClient http(port());
    ASSERT_TRUE(http.open(system->subspaceKey).ok());
    auto ws = proved_ws();
    ASSERT_TRUE(ws->call(writer.put(1, path_of({"ws"}), 10, base::to_bytes("w"))).ok());
    constexpr uint64_t kPuts = 3;
    for (uint64_t i = 0; i < kPuts; ++i) {
        auto put = http.call(writer.put(10 + i, path_of({"timed", std::to_string(i)}), 10,
                                        base::to_bytes("payload")));
        ASSERT_TRUE(put.ok()) << put.error().text;
        EXPECT_EQ(wt::decode_response_put(*put)->status, wtp_server::WtpResponsePutStatus::Yay);
    }
    ASSERT_TRUE(http.call(writer.get(20, path_of({"timed", "0"}))).ok());
    ASSERT_TRUE(http.call(writer.listing(21, std::nullopt)).ok());
    auto unknown = http.post(base::Bytes(40, 0x01));
    ASSERT_TRUE(unknown.ok());
    EXPECT_NE(unknown->status, 200u);
    // A put's stretches are added once its response is out, which may be after the client has
    // read it.
    EXPECT_TRUE(eventually([&] { return timeline.puts.load() >= kPuts; }));
    EXPECT_EQ(timeline.puts.load(), kPuts);
    for (const auto* stretch : {&timeline.toChecksNs, &timeline.toAnswerNs, &timeline.toStrandNs,
                                &timeline.toWrittenNs}) {
        EXPECT_GT(stretch->load(), 0u);
    }
}

// A listing is answered on the connection's own thread: it does not wait for the blocking pool,
// here held by other work, over either transport. A put still goes through the pool.
TEST_F(LanServerTest, ListingsDoNotWaitForTheBlockingPool) {
    start_server();
    auto ws = proved_ws();
    HttpClient http(port());
    ASSERT_TRUE(http.open(system->subspaceKey).ok());
    ASSERT_TRUE(ws->call(writer.put(1, path_of({"kept"}), 10, base::to_bytes("one"))).ok());

    // Let go of the pool however the test ends, so that the fixture can join it.
    struct Release {
        std::promise<void> promise;
        bool done = false;
        void now() {
            if (!done) promise.set_value();
            done = true;
        }
        ~Release() { now(); }
    } release;
    std::shared_future<void> released = release.promise.get_future().share();
    std::atomic<int> held{0};
    for (int i = 0; i < 4; ++i) {
        boost::asio::post(m_blocking, [released, &held] {
            ++held;
            released.wait();
        });
    }
    ASSERT_TRUE(eventually([&] { return held.load() == 4; }));
    std::atomic<bool> answered{false};
    std::thread listings([&] {
        for (uint64_t id = 2; id < 4; ++id) {
            auto viaWs = ws->call(writer.listing(id, std::nullopt));
            auto viaHttp = http.call(writer.listing(id, 1));
            for (const auto* answer : {&viaWs, &viaHttp}) {
                ASSERT_TRUE(answer->ok()) << answer->error().text;
                auto decoded = wt::decode_response_get_many(**answer);
                ASSERT_TRUE(decoded.ok());
                EXPECT_EQ(decoded->status, wtp_server::WtpResponseGetManyStatus::YayEntries);
                EXPECT_EQ(decoded->entries.size(), 1u);
            }
        }
        answered = true;
    });
    // Answered while the pool is held; once it is let go, a listing stuck behind it would end.
    EXPECT_TRUE(eventually([&] { return answered.load(); })) << "the listings waited for the pool";
    release.now();
    listings.join();
    auto put = http.call(writer.put(4, path_of({"after"}), 10, base::to_bytes("two")));
    ASSERT_TRUE(put.ok()) << put.error().text;
    EXPECT_EQ(wt::decode_response_put(*put)->status, wtp_server::WtpResponsePutStatus::Yay);
}

TEST_F(LanServerTest, FailingDripdropCutsTheHttpBody) {
    start_server();
    HttpClient http(port());
    {
        auto opened = http.open(system->subspaceKey);
        ASSERT_TRUE(opened.ok()) << opened.error().text;
    }
    ASSERT_TRUE(http.call(writer.put(1, path_of({"a"}), 1, base::to_bytes("fine"))).ok());
    // An entry stored directly whose frame would be larger than a frame may be: the stream
    // fails there, after the first entry's frame went out.
    std::vector<std::string> huge(40, std::string(4000, 'h'));
    willow_store::StoredEntry entry;
    entry.namespace_id = system->ns();
    entry.subspace_id = system->ss();
    entry.path = willow_store::StorePath(huge);
    entry.timestamp = 1;
    ASSERT_TRUE(m_store->put_entry(entry).ok());
    auto listed = http.dripdrop(writer.listing(3, 2), 3);
    EXPECT_FALSE(listed.ok());
    // The session and the server go on.
    HttpClient again(port());
    EXPECT_TRUE(again.open(system->subspaceKey).ok());
}

TEST_F(LanServerTest, SeventeenthWebSocketIsRefusedUntilOneEnds) {
    // The refusal is logged too (server threads write the lines).
    static std::mutex linesMutex;
    static std::vector<std::string> lines;
    {
        std::lock_guard lock(linesMutex);
        lines.clear();
    }
    base::set_log_callback(
        [](int, const char* line, void*) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        },
        nullptr);
    struct Reset {
        ~Reset() { base::set_log_callback(nullptr, nullptr); }
    } reset;
    start_server();
    std::vector<std::unique_ptr<WsClient>> open;
    for (int i = 0; i < 16; ++i) {
        open.push_back(std::make_unique<WsClient>());
        ASSERT_TRUE(open.back()->connect(port()).ok()) << i;
    }
    HttpClient refused(port());
    using boost::beast::http::field;
    auto answer = refused.request(boost::beast::http::verb::get, "/wtp", {},
                                  {{field::connection, "Upgrade"},
                                   {field::upgrade, "websocket"},
                                   {field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ=="},
                                   {field::sec_websocket_version, "13"}});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->status, 503u);
    EXPECT_EQ(base::to_string(answer->body), "at capacity");
    {
        std::lock_guard lock(linesMutex);
        EXPECT_EQ(
            std::count(lines.begin(), lines.end(), "[lan] refused: 503: no WebSocket session free"),
            1);
    }
    // The same connection still serves plain HTTP, and the HTTP transport is not limited.
    auto health = refused.request(boost::beast::http::verb::get, "/health", {});
    ASSERT_TRUE(health.ok());
    EXPECT_EQ(health->status, 200u);
    HttpClient http(port());
    EXPECT_TRUE(http.open(system->subspaceKey).ok());

    open.front()->stream().next_layer().close();
    ASSERT_TRUE(eventually([&] { return m_server->free_websocket_permits() == 1; }));
    WsClient again;
    ASSERT_TRUE(again.connect(port()).ok());
    EXPECT_TRUE(again.receive().ok());
}

TEST_F(LanServerTest, SessionEndingMessages) {
    start_server();
    struct Case {
        const char* name;
        bool prove;
        void (*act)(WsClient&);
    };
    const Case cases[] = {
        {"a ping as the first message", false,
         [](WsClient& ws) {
             (void)ws.receive();
             ws.stream().ping({});
         }},
        {"a challenge response with a bad signature", false,
         [](WsClient& ws) {
             (void)ws.receive();
             (void)ws.send(wt::encode_challenge_response(willow::Id32{}, willow::Signature64{}));
         }},
        {"a second challenge response", true,
         [](WsClient& ws) {
             (void)ws.send(wt::encode_challenge_response(willow::Id32{}, willow::Signature64{}));
         }},
        {"an empty binary message", true, [](WsClient& ws) { (void)ws.send({}); }},
        {"an unknown tag", true,
         [](WsClient& ws) {
             (void)ws.send(base::Bytes{0x55, 1});
         }},
        {"an acknowledgement outside a dripdrop", true,
         [](WsClient& ws) {
             (void)ws.send(base::Bytes{23, 1});
         }},
    };
    for (const auto& c : cases) {
        WsClient ws;
        ASSERT_TRUE(ws.connect(port()).ok()) << c.name;
        if (c.prove) {
            ASSERT_TRUE(ws.prove(system->subspaceKey).ok()) << c.name;
        }
        c.act(ws);
        EXPECT_TRUE(ws.closed_by_server()) << c.name;
    }
}

TEST_F(LanServerTest, MessageAboveSixtyFourMebibytesEndsTheSession) {
    start_server();
    auto ws = proved_ws();
    (void)ws->send(base::Bytes(64 * 1024 * 1024 + 1, 0x10));
    EXPECT_TRUE(ws->closed_by_server());
}

TEST_F(LanServerTest, TextPingAndCloseWhileServing) {
    start_server();
    auto ws = proved_ws();
    ASSERT_TRUE(ws->send_text("ignored").ok());
    bool ponged = false;
    ws->stream().control_callback(
        [&](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
            if (kind == boost::beast::websocket::frame_type::pong && payload == "p1") ponged = true;
        });
    ws->stream().ping("p1");
    // The session still answers, and the pong came before the answer.
    auto listed = ws->call(writer.listing(1, std::nullopt));
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ((*listed)[0], wtp_server::kTagResponseGetMany);
    EXPECT_TRUE(ponged);
    // A close from the client: the server drops the connection and sends no close of its own.
    boost::beast::error_code ec;
    ws->stream().close(boost::beast::websocket::close_code::normal, ec);
    EXPECT_TRUE(ec);
}

TEST_F(LanServerTest, UnansweredSetupTimesOutAndFreesThePermit) {
    LanServerOptions options;
    options.webSocketReceiveTimeout = 150ms;
    start_server(std::move(options));
    WsClient ws;
    ASSERT_TRUE(ws.connect(port()).ok());
    ASSERT_TRUE(ws.receive().ok());
    EXPECT_TRUE(ws.closed_by_server());
    EXPECT_TRUE(eventually([&] { return m_server->free_websocket_permits() == 16; }));
}

// The receive limit holds from the last answer on, whatever the write limit before it: with a
// longer one the timer is re-armed for the shorter wait, with an equal one the wait armed for the
// write ends first and waits on for the receive's deadline.
TEST_F(LanServerTest, QuietSessionTimesOutAfterItsLastAnswer) {
    for (const auto writeTimeout : {60000ms, 150ms}) {
        m_server.reset();
        LanServerOptions options;
        options.webSocketReceiveTimeout = 150ms;
        options.writeTimeout = writeTimeout;
        start_server(std::move(options));
        auto ws = proved_ws();
        for (uint64_t id = 1; id < 4; ++id) {
            ASSERT_TRUE(ws->call(writer.listing(id, std::nullopt)).ok()) << writeTimeout.count();
        }
        EXPECT_TRUE(ws->closed_by_server()) << writeTimeout.count();
        EXPECT_TRUE(eventually([&] { return m_server->free_websocket_permits() == 16; }));
    }
}

class DripdropOverWebSocketTest : public LanServerTest {
protected:
    void SetUp() override {
        LanServerTest::SetUp();
        start_server();
        HttpClient http(port());
        {
            auto opened = http.open(system->subspaceKey);
            ASSERT_TRUE(opened.ok()) << opened.error().text;
        }
        for (int i = 0; i < 70; ++i) {
            auto put = http.call(writer.put(static_cast<uint64_t>(i + 1),
                                            path_of({"d", std::to_string(1000 + i)}), 5,
                                            base::to_bytes("p" + std::to_string(i))));
            ASSERT_TRUE(put.ok());
        }
        ws = proved_ws();
        ASSERT_TRUE(ws->send(writer.listing(77, 2)).ok());
        for (int i = 0; i < 64; ++i) ASSERT_TRUE(ws->receive().ok()) << i;
    }

    base::Bytes ack(uint64_t id) const {
        base::Bytes out{23};
        wtp_server::write_var_u64(out, id);
        return out;
    }

    std::unique_ptr<WsClient> ws;
};

TEST_F(DripdropOverWebSocketTest, WaitsForTheAcknowledgementAndServesMeanwhile) {
    auto got = ws->call(writer.get(5, path_of({"d", "1003"})));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ((*got)[0], wtp_server::kTagResponseGet);
    // A dripdrop request during the wait is answered as an ordinary listing.
    auto listed = ws->call(writer.listing(78, 2));
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ((*listed)[0], wtp_server::kTagResponseGetMany);
    ASSERT_TRUE(ws->send(ack(77)).ok());
    for (int i = 0; i < 6; ++i) {
        auto frame = ws->receive();
        ASSERT_TRUE(frame.ok());
        EXPECT_EQ((*frame)[0], 22);
    }
    auto finish = ws->receive();
    ASSERT_TRUE(finish.ok());
    EXPECT_EQ(base::to_hex(*finish), "164d01");
}

TEST_F(DripdropOverWebSocketTest, AcknowledgementOfAnotherIdEndsTheSession) {
    ASSERT_TRUE(ws->send(ack(76)).ok());
    EXPECT_TRUE(ws->closed_by_server());
}

TEST_F(DripdropOverWebSocketTest, AcknowledgementWithATrailingByteEndsTheSession) {
    base::Bytes extra = ack(77);
    extra.push_back(0);
    ASSERT_TRUE(ws->send(extra).ok());
    EXPECT_TRUE(ws->closed_by_server());
}

TEST_F(DripdropOverWebSocketTest, TextDuringTheWaitEndsTheSession) {
    ASSERT_TRUE(ws->send_text("x").ok());
    EXPECT_TRUE(ws->closed_by_server());
}

TEST_F(DripdropOverWebSocketTest, PongDuringTheWaitEndsTheSession) {
    ws->stream().pong({});
    EXPECT_TRUE(ws->closed_by_server());
}

// A put waiting for its durable write holds no thread of the blocking pool: with more puts
// waiting than the pool has threads, over both carriers, a request served on the pool is still
// answered; each put is answered once its write is done.
TEST_F(LanServerTest, PutsWaitingForTheirWriteHoldNoPoolThread) {
    auto scripted = std::make_shared<wt::ScriptedStore>(m_store);
    scripted->holdAsyncPuts = true;
    LanServerOptions options;
    options.store = scripted;
    auto bound = LanServer::bind(m_io, m_blocking, "127.0.0.1", 0, std::move(options));
    ASSERT_TRUE(bound.ok()) << bound.error().text;
    m_server = std::move(bound).value();
    m_server->start();

    constexpr int kPuts = 8;  // twice the pool's threads
    std::vector<std::unique_ptr<WsClient>> ws;
    std::vector<std::unique_ptr<HttpClient>> http;
    std::vector<std::thread> httpPuts;
    std::atomic<int> httpYays{0};
    for (int i = 0; i < kPuts / 2; ++i) {
        ws.push_back(proved_ws());
        ASSERT_TRUE(
            ws.back()
                ->send(writer.put(1, path_of({"ws", std::to_string(i)}), 10, base::to_bytes("w")))
                .ok());
        http.push_back(std::make_unique<HttpClient>(port()));
        ASSERT_TRUE(http.back()->open(system->subspaceKey).ok());
        httpPuts.emplace_back([&, i, client = http.back().get()] {
            auto answer = client->call(
                writer.put(1, path_of({"http", std::to_string(i)}), 10, base::to_bytes("h")));
            if (answer.ok() && wt::decode_response_put(*answer).ok() &&
                wt::decode_response_put(*answer)->status == wtp_server::WtpResponsePutStatus::Yay) {
                ++httpYays;
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return scripted->held_puts() == kPuts; }));
    // A RequestGet is served on the pool.
    auto reader = proved_ws();
    auto got = reader->call(writer.get(7, path_of({"ws", "0"})));
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(wt::decode_response_get(*got)->status, wtp_server::WtpResponseGetStatus::NotFound);
    EXPECT_EQ(httpYays.load(), 0);

    scripted->release_held_puts();
    for (auto& t : httpPuts) t.join();
    EXPECT_EQ(httpYays.load(), kPuts / 2);
    for (auto& client : ws) {
        auto answer = client->receive();
        ASSERT_TRUE(answer.ok()) << answer.error().text;
        EXPECT_EQ(wt::decode_response_put(*answer)->status, wtp_server::WtpResponsePutStatus::Yay);
    }
    EXPECT_EQ(m_store->index().size(), static_cast<size_t>(kPuts));
}

// Requests written back to back on one connection while the store holds every put: the puts
// read ahead go to the store side by side (up to the connection's depth), the others wait for
// the answers before them; the store makes the puts durable newest first, and the answers still
// come in the order of the requests, each with its own status.
TEST_F(LanServerTest, PipelinedRequestsAreAnsweredInTheirOrder) {
    auto scripted = std::make_shared<wt::ScriptedStore>(m_store);
    LanServerOptions options;
    options.store = scripted;
    auto bound = LanServer::bind(m_io, m_blocking, "127.0.0.1", 0, std::move(options));
    ASSERT_TRUE(bound.ok()) << bound.error().text;
    m_server = std::move(bound).value();
    m_server->start();

    enum class Kind { Put, PutOfAnUnknownSession, UnknownRoute };
    struct Case {
        const char* name;
        std::vector<Kind> requests;
        size_t heldBeforeAnyAnswer;  // the puts read ahead before the first is durable
    };
    using enum Kind;
    const std::vector<Kind> beyondTheDepth(detail::kPipelineDepth + 3, Put);
    const Case cases[] = {
        {"puts side by side", {Put, Put, Put, Put}, 4},
        {"a refusal of the transport answers only its own request",
         {Put, Put, PutOfAnUnknownSession, Put},
         3},
        {"a request served alone waits for the puts before it and holds back those after it",
         {Put, Put, UnknownRoute, Put},
         2},
        {"no more is read than the connection's depth", beyondTheDepth, detail::kPipelineDepth},
    };
    uint64_t nextId = 1;
    size_t stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted->holdAsyncPuts = true;
        HttpClient client(port());
        ASSERT_TRUE(client.open(system->subspaceKey).ok());
        std::vector<uint64_t> ids;
        for (const Kind kind : c.requests) {
            const uint64_t id = nextId++;
            ids.push_back(id);
            if (kind == UnknownRoute) {
                ASSERT_TRUE(
                    client.send_request(boost::beast::http::verb::post, "/elsewhere", {}).ok());
                continue;
            }
            base::Bytes body = client.frame(writer.put(
                id, path_of({"pipelined", std::to_string(id)}), 10, base::to_bytes("p")));
            if (kind == PutOfAnUnknownSession) body[4] ^= 0xff;
            ASSERT_TRUE(client.send_request(boost::beast::http::verb::post, "/wtp", body).ok());
        }
        ASSERT_TRUE(eventually([&] { return scripted->held_puts() == c.heldBeforeAnyAnswer; }));
        // A connection at its depth reads nothing more meanwhile.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(scripted->held_puts(), c.heldBeforeAnyAnswer);
        // From here on every put goes to the store at once.
        scripted->holdAsyncPuts = false;
        scripted->release_held_puts_newest_first();
        for (size_t i = 0; i < c.requests.size(); ++i) {
            auto answer = client.receive_answer();
            ASSERT_TRUE(answer.ok()) << "#" << i << ": " << answer.error().text;
            switch (c.requests[i]) {
                case Put: {
                    ASSERT_EQ(answer->status, 200u) << "#" << i;
                    auto put = wt::decode_response_put(answer->body);
                    ASSERT_TRUE(put.ok()) << "#" << i;
                    EXPECT_EQ(put->requestId, ids[i]);
                    EXPECT_EQ(put->status, wtp_server::WtpResponsePutStatus::Yay);
                    ++stored;
                    break;
                }
                case PutOfAnUnknownSession:
                    EXPECT_EQ(answer->status, 410u) << "#" << i;
                    break;
                case UnknownRoute:
                    EXPECT_EQ(answer->status, 404u) << "#" << i;
                    break;
            }
            EXPECT_TRUE(answer->keepAlive) << "#" << i;
        }
        // The connection goes on as before.
        auto after = client.call(writer.get(nextId++, path_of({"pipelined", "none"})));
        ASSERT_TRUE(after.ok()) << after.error().text;
        EXPECT_EQ(wt::decode_response_get(*after)->status,
                  wtp_server::WtpResponseGetStatus::NotFound);
    }
    EXPECT_EQ(m_store->index().size(), stored);
}

// Puts pipelined on one connection take effect in the order of their requests, as they would
// one at a time: the chunks of one payload are staged in order, and a put that revokes the
// session's own capability refuses the put after it. Puts that do not depend on each other
// still wait for the store side by side.
TEST_F(LanServerTest, PipelinedPutsTakeEffectInTheirOrder) {
    auto scripted = std::make_shared<wt::ScriptedStore>(m_store);
    LanServerOptions options;
    options.store = scripted;
    auto bound = LanServer::bind(m_io, m_blocking, "127.0.0.1", 0, std::move(options));
    ASSERT_TRUE(bound.ok()) << bound.error().text;
    m_server = std::move(bound).value();
    m_server->start();

    using Status = wtp_server::WtpResponsePutStatus;
    const base::Bytes payload = base::to_bytes("a payload that comes in two chunks");
    const willow::WillowPath revoked = wtp_server::revocation_path(system->ss());
    struct Expected {
        willow::WillowPath path;
        std::optional<uint64_t> timestamp;  // none: nothing stored there
        base::Bytes payload;
    };
    struct Case {
        const char* name;
        std::vector<std::function<base::Bytes(uint64_t id)>> requests;
        size_t heldBeforeAnyAnswer;  // the puts that reach the store before the first answer
        std::vector<Status> statuses;
        Expected stored;
    };
    const willow::WillowPath chunked = path_of({"ordered", "chunked"});
    const willow::WillowPath twice = path_of({"ordered", "twice"});
    const willow::WillowPath afterRevocation = path_of({"ordered", "after revocation"});
    const Case cases[] = {
        {"two chunks of one payload",
         {[&](uint64_t id) { return writer.put_chunk(id, chunked, 10, payload, 0, 9); },
          [&](uint64_t id) {
              return writer.put_chunk(id, chunked, 10, payload, 9, payload.size() - 9);
          }},
         1,
         {Status::Yay, Status::Yay},
         {chunked, 10, payload}},
        {"a newer and an older entry at one path",
         {[&](uint64_t id) { return writer.put(id, twice, 20, base::to_bytes("newer")); },
          [&](uint64_t id) { return writer.put(id, twice, 10, base::to_bytes("older")); }},
         2,
         {Status::Yay, Status::Yay},
         {twice, 20, base::to_bytes("newer")}},
        // Last: the session's capability is revoked from here on.
        {"a revocation and a put it refuses",
         {[&](uint64_t id) { return writer.put(id, revoked, 10, base::to_bytes("revoked")); },
          [&](uint64_t id) { return writer.put(id, afterRevocation, 10, base::to_bytes("x")); }},
         1,
         {Status::Yay, Status::Unauthorized},
         {afterRevocation, std::nullopt, {}}},
    };
    uint64_t nextId = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted->holdAsyncPuts = true;
        HttpClient client(port());
        ASSERT_TRUE(client.open(system->subspaceKey).ok());
        for (const auto& request : c.requests)
            ASSERT_TRUE(client.send_call(request(nextId++)).ok());
        ASSERT_TRUE(eventually([&] { return scripted->held_puts() == c.heldBeforeAnyAnswer; }));
        scripted->holdAsyncPuts = false;
        scripted->release_held_puts();
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            auto answer = client.receive_call();
            ASSERT_TRUE(answer.ok()) << "#" << i << ": " << answer.error().text;
            auto put = wt::decode_response_put(*answer);
            ASSERT_TRUE(put.ok()) << "#" << i;
            EXPECT_EQ(put->status, c.statuses[i]) << "#" << i;
        }
        auto found =
            m_store->fetch_entry(system->ns(), system->ss(),
                                 willow_store::StorePath(c.stored.path.components().toVector()));
        ASSERT_TRUE(found.ok());
        ASSERT_EQ(found->has_value(), c.stored.timestamp.has_value());
        if (!c.stored.timestamp) continue;
        EXPECT_EQ((*found)->timestamp, *c.stored.timestamp);
        ASSERT_TRUE((*found)->payload);
        EXPECT_EQ(*(*found)->payload, c.stored.payload);
    }
}

// A client that ends its side after its requests still gets every answer owed, each once its
// put is durable; a client that drops the connection gets none, and its puts still become
// durable. No answer goes out before the store has the entry.
TEST_F(LanServerTest, AnswersOwedWhenTheClientEndsItsSide) {
    auto scripted = std::make_shared<wt::ScriptedStore>(m_store);
    scripted->holdAsyncPuts = true;
    LanServerOptions options;
    options.store = scripted;
    auto bound = LanServer::bind(m_io, m_blocking, "127.0.0.1", 0, std::move(options));
    ASSERT_TRUE(bound.ok()) << bound.error().text;
    m_server = std::move(bound).value();
    m_server->start();

    struct Case {
        const char* name;
        bool answered;  // the client ends only its sending side; else it closes the connection
    };
    const Case cases[] = {{"sending side ended", true}, {"connection dropped", false}};
    constexpr size_t kPuts = 3;
    uint64_t nextId = 1;
    size_t stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(port());
        ASSERT_TRUE(client.open(system->subspaceKey).ok());
        std::vector<uint64_t> ids;
        for (size_t i = 0; i < kPuts; ++i) {
            ids.push_back(nextId++);
            ASSERT_TRUE(client
                            .send_call(writer.put(ids.back(),
                                                  path_of({"ended", std::to_string(ids.back())}),
                                                  10, base::to_bytes("e")))
                            .ok());
        }
        ASSERT_TRUE(eventually([&] { return scripted->held_puts() == kPuts; }));
        if (c.answered) {
            boost::system::error_code ignored;
            client.socket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
            // No put is durable yet: no answer is written.
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(client.socket().available(), 0u);
        } else {
            client.disconnect();
        }
        scripted->release_held_puts_newest_first();
        stored += kPuts;
        ASSERT_TRUE(eventually([&] { return m_store->index().size() == stored; }));
        if (!c.answered) continue;
        for (size_t i = 0; i < kPuts; ++i) {
            auto answer = client.receive_call();
            ASSERT_TRUE(answer.ok()) << "#" << i << ": " << answer.error().text;
            EXPECT_EQ(wt::decode_response_put(*answer)->requestId, ids[i]);
        }
        // Then the server ends the connection.
        EXPECT_FALSE(client.receive_answer().ok());
    }
}

// The read timeout does not run while answers are owed: puts that wait for the store longer
// than it are still answered on their connection, which then has the read timeout to go on.
TEST_F(LanServerTest, ReadAheadDoesNotTimeOutWhileAnswersAreOwed) {
    auto scripted = std::make_shared<wt::ScriptedStore>(m_store);
    LanServerOptions options;
    options.store = scripted;
    options.httpReadTimeout = 200ms;
    auto bound = LanServer::bind(m_io, m_blocking, "127.0.0.1", 0, std::move(options));
    ASSERT_TRUE(bound.ok()) << bound.error().text;
    m_server = std::move(bound).value();
    m_server->start();

    HttpClient client(port());
    ASSERT_TRUE(client.open(system->subspaceKey).ok());
    scripted->holdAsyncPuts = true;
    for (uint64_t id = 1; id <= 2; ++id) {
        ASSERT_TRUE(
            client.send_call(writer.put(id, path_of({"slow", std::to_string(id)}), 10, {})).ok());
    }
    ASSERT_TRUE(eventually([&] { return scripted->held_puts() == 2; }));
    // Several read timeouts pass with both answers owed.
    std::this_thread::sleep_for(700ms);
    scripted->release_held_puts();
    for (uint64_t id = 1; id <= 2; ++id) {
        auto answer = client.receive_call();
        ASSERT_TRUE(answer.ok()) << answer.error().text;
        EXPECT_EQ(wt::decode_response_put(*answer)->requestId, id);
    }
    // Then the quiet connection ends (within ten seconds; the read would not time out itself).
    pollfd readable{client.socket().native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the quiet connection stayed open";
    EXPECT_FALSE(client.receive_answer().ok());
}

TEST_F(LanServerTest, StopEndsWebSocketSessionsAndHttpConnections) {
    start_server();
    auto ws = proved_ws();
    HttpClient http(port());
    {
        auto opened = http.open(system->subspaceKey);
        ASSERT_TRUE(opened.ok()) << opened.error().text;
    }
    m_server->stop();
    EXPECT_TRUE(ws->closed_by_server());
    EXPECT_TRUE(m_server->wait_stopped(5s));
    EXPECT_FALSE(m_server->is_serving());
    EXPECT_FALSE(http.post({}).ok());
}

}  // namespace
}  // namespace tambrel::lan_server
