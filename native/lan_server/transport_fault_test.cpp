// The connection code of both transports over Beast's in-memory test stream, whose operations
// fail from the nth one on: for every n, from 0 until a whole exchange succeeds, the server must
// answer completely or end the connection, and once the client has gone every handler must
// have finished and the connection must be gone (no session, permit or stream left behind).

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lan_server/http_connection_impl.h"
#include "lan_server/lan_test_client.h"
#include "testing/memory_file_system.h"
#include "willow_store/file_store.h"
#include "wtp_server/session_test_util.h"
#include "wtp_server/wtp_test_util.h"

namespace tambrel::lan_server {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace wt = wtp_server::testing;
using TestStream = beast::test::stream;
using TestConnection = detail::BasicHttpConnection<TestStream>;
using wt::path_of;

// Entries in the store before each exchange: enough for a dripdrop over WebSocket to ask for
// its acknowledgement once.
constexpr size_t kStoredEntries = 64;
// Far more operations than any exchange here takes; reaching it means the exchange never
// completes.
constexpr int kMaxFailurePoints = 2000;
// Guards against a server that neither answers nor ends: the test fails instead of hanging.
constexpr auto kHangGuard = 60s;

// The client's side of one exchange, run on the other end of the server's stream. True when
// the server answered everything as it should; false when the connection failed on the way.
using Exchange = std::function<bool(TestStream&)>;

// A blocking HTTP/1.1 client on one keep-alive connection.
class HttpPeer {
public:
    explicit HttpPeer(TestStream& stream) : m_stream(stream) {}

    std::optional<testing::HttpAnswer> send(http::request<http::string_body> request) {
        request.set(http::field::host, "127.0.0.1");
        request.prepare_payload();
        beast::error_code ec;
        http::write(m_stream, request, ec);
        if (ec) return std::nullopt;
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read(m_stream, m_buffer, parser, ec);
        if (ec) return std::nullopt;
        const auto& response = parser.get();
        testing::HttpAnswer answer;
        answer.status = response.result_int();
        if (auto it = response.find(http::field::content_type); it != response.end()) {
            answer.contentType = std::string(it->value());
        }
        answer.body.assign(response.body().begin(), response.body().end());
        answer.keepAlive = response.keep_alive();
        return answer;
    }

    std::optional<testing::HttpAnswer> post(base::ByteView body) {
        http::request<http::string_body> request{http::verb::post, "/wtp", 11};
        request.body().assign(body.begin(), body.end());
        return send(std::move(request));
    }

    // True when the server ends the connection rather than waiting for another request.
    bool ended_by_server() {
        beast::error_code ec;
        char byte = 0;
        m_stream.read_some(net::buffer(&byte, 1), ec);
        return static_cast<bool>(ec);
    }

private:
    TestStream& m_stream;
    beast::flat_buffer m_buffer;
};

base::Bytes http_frame(const base::Bytes& session, base::ByteView message) {
    base::Bytes out(http_transport::kMagic.begin(), http_transport::kMagic.end());
    out.insert(out.end(), session.begin(), session.end());
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

class TransportFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_fs.create_directories("/data").ok());
        auto opened = willow_store::persist_store_log(m_fs, "/data/store.ndjson");
        ASSERT_TRUE(opened.ok());
        m_store = *opened;
        system = std::make_unique<wt::TestSystem>(wt::owned_system(31));
        writer = testing::writer_for(*system);
        for (size_t i = 0; i < kStoredEntries; ++i) {
            store_signed(path_of({"stored", std::to_string(i)}), 100 + i,
                         base::to_bytes("payload " + std::to_string(i)));
        }

        LanServerOptions options;
        options.store = m_store;
        m_core = std::make_shared<detail::ServerCore>(m_io, m_blocking, std::move(options));
        m_ioThread = std::thread([this] { m_io.run(); });
    }

    void TearDown() override {
        m_work.reset();
        m_io.stop();
        if (m_ioThread.joinable()) m_ioThread.join();
        m_blocking.join();
    }

    // An entry signed as the client signs it, stored directly.
    void store_signed(const wtp_server::WillowPath& path, uint64_t timestamp,
                      const base::Bytes& payload) {
        auto put = wtp_server::decode_request_put(writer.put(1, path, timestamp, payload));
        ASSERT_TRUE(put.ok());
        willow_store::StoredEntry entry;
        entry.namespace_id = put->namespaceId;
        entry.subspace_id = put->subspaceId;
        entry.path = willow_store::StorePath(path.components().toVector());
        entry.timestamp = timestamp;
        entry.payload_length = payload.size();
        entry.payload_digest = put->payloadDigest;
        entry.payload = std::make_shared<const base::Bytes>(payload);
        entry.auth_token = put->signature;
        ASSERT_TRUE(m_store->put_entry(std::move(entry)).ok());
    }

    // Runs `exchange` once against a fresh connection whose stream fails from its nth
    // operation on. True when the exchange completed.
    bool run_once(const Exchange& exchange, int n) {
        beast::test::fail_count failures(static_cast<std::size_t>(n));
        TestStream server(m_io, failures);
        TestStream client(m_io);
        server.connect(client);
        std::make_shared<TestConnection>(std::move(server), m_core)->start();

        auto result = std::async(std::launch::async, [&] { return exchange(client); });
        if (result.wait_for(kHangGuard) != std::future_status::ready) {
            ADD_FAILURE() << "the server neither answered nor ended the connection, failing at "
                          << n;
            client.close();
        }
        const bool completed = result.get();
        client.close();
        // The connection holds the stream that refers to `failures`: it must be gone.
        EXPECT_TRUE(m_core->wait_idle(kHangGuard)) << "the connection outlived its client, "
                                                      "failing at "
                                                   << n;
        return completed;
    }

    // A failure at every operation in turn, until the exchange completes.
    void at_every_failure_point(const char* name, const Exchange& exchange) {
        for (int n = 0;; ++n) {
            ASSERT_LT(n, kMaxFailurePoints) << name << ": never completed";
            if (run_once(exchange, n)) return;
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << name << ": failing at " << n;
                return;
            }
        }
    }

    // The WTP session of the HTTP transport: open, prove, put, get, dripdrop.
    bool http_session(TestStream& stream) {
        HttpPeer peer(stream);
        auto opening = peer.post({});
        if (!opening || opening->status != 200 || opening->body.size() != 50) return false;
        const base::Bytes session(opening->body.begin() + 4, opening->body.begin() + 20);
        wtp_server::Challenge challenge{};
        std::copy(opening->body.begin() + 21, opening->body.begin() + 37, challenge.begin());
        const auto& key = system->subspaceKey;
        auto proved = peer.post(http_frame(
            session, wt::encode_challenge_response(key.public_key(), key.sign(challenge))));
        if (!proved || proved->status != 204) return false;

        const auto path = path_of({"http"});
        auto put = peer.post(http_frame(session, writer.put(2, path, 1, base::to_bytes("put"))));
        if (!put || put->status != 200) return false;
        if (wt::decode_response_put(put->body)->status != wtp_server::WtpResponsePutStatus::Yay) {
            return false;
        }
        auto got = peer.post(http_frame(session, writer.get(3, path)));
        if (!got || got->status != 200) return false;
        if (wt::decode_response_get(got->body)->payload != base::to_bytes("put")) return false;

        auto listed = peer.post(http_frame(session, writer.listing(4, 2)));
        if (!listed || listed->status != 200 ||
            listed->contentType != http_transport::kContentTypeDripdrop) {
            return false;
        }
        auto decoded = testing::decode_http_dripdrop_body(listed->body, 4);
        return decoded.ok() && decoded->finished && decoded->entries.size() == kStoredEntries + 1;
    }

    // Puts written back to back on one connection with a refusal among them, then every answer
    // read in the order of the requests.
    bool pipelined_puts(TestStream& stream) {
        HttpPeer peer(stream);
        auto opening = peer.post({});
        if (!opening || opening->status != 200 || opening->body.size() != 50) return false;
        const base::Bytes session(opening->body.begin() + 4, opening->body.begin() + 20);
        wtp_server::Challenge challenge{};
        std::copy(opening->body.begin() + 21, opening->body.begin() + 37, challenge.begin());
        const auto& key = system->subspaceKey;
        auto proved = peer.post(http_frame(
            session, wt::encode_challenge_response(key.public_key(), key.sign(challenge))));
        if (!proved || proved->status != 204) return false;

        // Request ids 10..13 are puts; the third request goes to no route.
        const std::vector<unsigned> statuses = {200, 200, 404, 200, 200};
        uint64_t id = 10;
        for (const unsigned status : statuses) {
            http::request<http::string_body> request{http::verb::post, "/wtp", 11};
            if (status == 404) {
                request.target("/elsewhere");
            } else {
                const base::Bytes put =
                    http_frame(session, writer.put(id, path_of({"pipelined", std::to_string(id)}),
                                                   1, base::to_bytes("p")));
                ++id;
                request.body().assign(put.begin(), put.end());
            }
            request.set(http::field::host, "127.0.0.1");
            request.prepare_payload();
            beast::error_code ec;
            http::write(stream, request, ec);
            if (ec) return false;
        }
        beast::flat_buffer buffer;
        uint64_t expected = 10;
        for (const unsigned status : statuses) {
            http::response_parser<http::string_body> parser;
            beast::error_code ec;
            http::read(stream, buffer, parser, ec);
            if (ec || parser.get().result_int() != status) return false;
            if (status != 200) continue;
            const std::string& body = parser.get().body();
            auto put = wt::decode_response_put(base::Bytes(body.begin(), body.end()));
            if (!put.ok() || put->requestId != expected++ ||
                put->status != wtp_server::WtpResponsePutStatus::Yay) {
                return false;
            }
        }
        return true;
    }

    // A WTP session over WebSocket: upgrade, prove, put, then a dripdrop that waits for its
    // acknowledgement once.
    bool web_socket_session(TestStream& stream) {
        websocket::stream<TestStream&> ws(stream);
        beast::error_code ec;
        ws.handshake("127.0.0.1", "/wtp", ec);
        if (ec) return false;
        ws.binary(true);
        beast::flat_buffer buffer;
        auto receive = [&]() -> std::optional<base::Bytes> {
            buffer.consume(buffer.size());
            ws.read(buffer, ec);
            if (ec) return std::nullopt;
            const auto view = testing::view_of(buffer);
            return base::Bytes(view.begin(), view.end());
        };
        auto send = [&](const base::Bytes& message) {
            ws.write(net::buffer(message), ec);
            return !ec;
        };

        auto setup = receive();
        if (!setup || setup->size() != 30) return false;
        wtp_server::Challenge challenge{};
        std::copy(setup->begin() + 1, setup->begin() + 17, challenge.begin());
        const auto& key = system->subspaceKey;
        if (!send(wt::encode_challenge_response(key.public_key(), key.sign(challenge))))
            return false;

        if (!send(writer.put(2, path_of({"ws"}), 1, base::to_bytes("put")))) return false;
        auto put = receive();
        if (!put ||
            wt::decode_response_put(*put)->status != wtp_server::WtpResponsePutStatus::Yay) {
            return false;
        }

        if (!send(writer.listing(5, 2))) return false;
        testing::DecodedDripdrop listed;
        testing::DropV4TestDecoder decoder;
        while (!listed.finished) {
            auto frame = receive();
            if (!frame) return false;
            const size_t acks = listed.ackPositions.size();
            if (!testing::add_dripdrop_frame(listed, decoder, *frame, 5).ok()) return false;
            if (listed.ackPositions.size() > acks) {
                base::Bytes ack{wtp_server::kTagDripdropAck};
                wtp_server::write_var_u64(ack, 5);
                if (!send(ack)) return false;
            }
        }
        return listed.entries.size() == kStoredEntries + 1 && listed.ackPositions.size() == 1;
    }

    // Declared first: the store writes to it until it is destroyed.
    tambrel::testing::MemoryFileSystem m_fs;
    std::shared_ptr<willow_store::FileStore> m_store;
    net::io_context m_io;
    net::executor_work_guard<net::io_context::executor_type> m_work{m_io.get_executor()};
    net::thread_pool m_blocking{2};
    std::thread m_ioThread;
    std::shared_ptr<detail::ServerCore> m_core;
    std::unique_ptr<wt::TestSystem> system;
    testing::WtpWriter writer;
};

TEST_F(TransportFaultTest, HttpExchanges) {
    const auto simple = [](http::verb verb, std::string target, unsigned status,
                           std::string body) -> Exchange {
        return [=](TestStream& stream) {
            HttpPeer peer(stream);
            auto answer = peer.send({verb, target, 11});
            return answer && answer->status == status && base::to_string(answer->body) == body;
        };
    };
    struct Case {
        const char* name;
        Exchange exchange;
    };
    const Case cases[] = {
        {"health", simple(http::verb::get, "/health", 200, "ok")},
        {"unknown route", simple(http::verb::get, "/elsewhere", 404, "")},
        {"upgrade without its headers",
         simple(http::verb::get, "/wtp", 400, "Connection header did not include 'upgrade'")},
        {"body over the limit",
         [](TestStream& stream) {
             HttpPeer peer(stream);
             auto answer = peer.post(base::Bytes(http_transport::kBodyLimit + 1, 0x41));
             return answer && answer->status == 413 && !answer->keepAlive && peer.ended_by_server();
         }},
        {"WTP session", [this](TestStream& stream) { return http_session(stream); }},
        {"pipelined puts", [this](TestStream& stream) { return pipelined_puts(stream); }},
    };
    for (const Case& c : cases) at_every_failure_point(c.name, c.exchange);
}

TEST_F(TransportFaultTest, WebSocketSession) {
    at_every_failure_point("WebSocket session",
                           [this](TestStream& stream) { return web_socket_session(stream); });
    // Every session gave its permit back.
    EXPECT_EQ(m_core->limiter().available(), kWebSocketSessions);
}

}  // namespace
}  // namespace tambrel::lan_server
