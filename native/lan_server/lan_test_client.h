#pragma once

// Test clients of the LAN server (not part of the library's interface): a WTP client over
// WebSocket and one over HTTP, both blocking, both on 127.0.0.1, with a time limit on every read
// and write so that a server that stops answering fails a test instead of hanging it. They
// speak the client's side of the transports as written in their formats, independent of the
// server's code.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/coding.h"
#include "base/result.h"
#include "crypto/ed25519.h"
#include "lan_server/drop_v4_test_decoder.h"
#include "lan_server/http_transport_format.h"
#include "william3/william3.h"
#include "wtp_server/session_test_util.h"
#include "wtp_server/wtp_format.h"
#include "wtp_server/wtp_messages.h"
#include "wtp_server/wtp_test_util.h"

namespace tambrel::lan_server::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// The default limit of one read or write of the clients below.
inline constexpr std::chrono::milliseconds kClientTimeout{20000};

// Runs one asynchronous operation that `start` begins on `socket` (handing it the completion
// handler) to its end on `io`, which runs nothing else. When it has not ended within `limit`, it
// is cancelled and the answer is timed_out.
template <class Start>
beast::error_code run_within(net::io_context& io, tcp::socket& socket,
                             std::chrono::milliseconds limit, Start&& start) {
    std::optional<beast::error_code> result;
    std::forward<Start>(start)([&result](beast::error_code ec, std::size_t = 0) { result = ec; });
    io.restart();
    io.run_for(limit);
    if (result) return *result;
    beast::error_code ignored;
    socket.cancel(ignored);
    io.restart();
    io.run();
    return net::error::timed_out;
}

inline base::ByteView view_of(const beast::flat_buffer& buffer) {
    return {static_cast<const uint8_t*>(buffer.data().data()), buffer.size()};
}

// What a client writes: entries signed with the namespace key, as the sync client signs them.
struct WtpWriter {
    const crypto::Ed25519KeyPair* namespaceKey = nullptr;
    willow::Id32 subspace{};
    base::Bytes writeCapability;
    base::Bytes readCapability;

    [[nodiscard]] willow::Id32 ns() const { return namespaceKey->public_key(); }

    [[nodiscard]] base::Bytes put(uint64_t requestId, const willow::WillowPath& path,
                                  uint64_t timestamp, const base::Bytes& payload) const {
        return put_chunk(requestId, path, timestamp, payload, 0, payload.size());
    }

    // A put carrying bytes [offset, offset + n) of `payload`.
    [[nodiscard]] base::Bytes put_chunk(uint64_t requestId, const willow::WillowPath& path,
                                        uint64_t timestamp, const base::Bytes& payload,
                                        size_t offset, size_t n) const {
        wtp_server::RequestPut r;
        r.requestId = requestId;
        r.namespaceId = ns();
        r.subspaceId = subspace;
        r.path = path;
        r.timestamp = timestamp;
        r.payloadLength = payload.size();
        r.payloadDigest = william3::william3_digest(payload);
        r.signature = namespaceKey->sign(wtp_server::encode_signed_entry(
            r.namespaceId, r.subspaceId, r.path, r.timestamp, r.payloadLength, r.payloadDigest));
        r.capability = writeCapability;
        r.payloadType = wtp_server::PutPayloadType::Chunk;
        r.chunkOffset = offset;
        r.chunk.assign(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                       payload.begin() + static_cast<std::ptrdiff_t>(offset + n));
        return wtp_server::testing::encode_request_put(r);
    }

    [[nodiscard]] base::Bytes get(uint64_t requestId, const willow::WillowPath& path) const {
        wtp_server::RequestGet r;
        r.requestId = requestId;
        r.namespaceId = ns();
        r.subspaceId = subspace;
        r.path = path;
        r.capability = readCapability;
        return wtp_server::testing::encode_request_get(r);
    }

    // A listing of the whole namespace; options 2 makes it a dripdrop.
    [[nodiscard]] base::Bytes listing(uint64_t requestId, std::optional<uint8_t> options) const {
        wtp_server::RequestGetMany r;
        r.requestId = requestId;
        r.query.namespaceId = ns();
        r.query.capability = readCapability;
        r.options = options;
        return wtp_server::testing::encode_request_get_many(r);
    }
};

// The writer of `system` (which must outlive it): its namespace key, its own subspace and its
// root capabilities.
inline WtpWriter writer_for(const wtp_server::testing::TestSystem& system) {
    WtpWriter writer;
    writer.namespaceKey = &system.namespaceKey;
    writer.subspace = system.ss();
    writer.writeCapability = system.write_cap();
    writer.readCapability = system.read_cap();
    return writer;
}

// WTP over WebSocket.
class WsClient {
public:
    WsClient() : m_ws(m_io) {}

    // The upgrade; the handshake's error text on failure. `timeout` bounds the handshake and
    // every later read and write.
    base::Status connect(uint16_t port, std::chrono::milliseconds timeout = kClientTimeout) {
        m_timeout = timeout;
        beast::error_code ec;
        m_ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
        if (ec) return base::Error::io_error(ec.message());
        m_ws.next_layer().set_option(tcp::no_delay(true), ec);
        ec = within([&](auto done) { m_ws.async_handshake("127.0.0.1", "/wtp", std::move(done)); });
        if (ec) return base::Error::io_error(ec.message());
        m_ws.binary(true);
        return base::ok_status();
    }

    // The next message; an error when the connection ended (or a text message arrived), or
    // when none came within the timeout.
    base::Result<base::Bytes> receive() {
        beast::flat_buffer buffer;
        const beast::error_code ec = read(buffer);
        if (ec) return base::Error::io_error(ec.message());
        const auto view = view_of(buffer);
        return base::Bytes(view.begin(), view.end());
    }

    base::Status send(base::ByteView message) {
        m_ws.binary(true);
        const beast::error_code ec = write(net::buffer(message.data(), message.size()));
        if (ec) return base::Error::io_error(ec.message());
        return base::ok_status();
    }
    base::Status send_text(std::string_view text) {
        m_ws.text(true);
        const beast::error_code ec = write(net::buffer(text.data(), text.size()));
        m_ws.binary(true);
        if (ec) return base::Error::io_error(ec.message());
        return base::ok_status();
    }

    // Reads the setup message and answers its challenge with `key`.
    base::Status prove(const crypto::Ed25519KeyPair& key) {
        auto setup = receive();
        if (!setup.ok()) return setup.error();
        if (setup->size() != 30 || (*setup)[0] != wtp_server::kTagServerSetup) {
            return base::Error::corruption("unexpected setup message");
        }
        wtp_server::Challenge challenge{};
        std::copy(setup->begin() + 1, setup->begin() + 17, challenge.begin());
        return send(
            wtp_server::testing::encode_challenge_response(key.public_key(), key.sign(challenge)));
    }

    // One request, one response.
    base::Result<base::Bytes> call(base::ByteView message) {
        TAMBREL_RETURN_IF_ERROR(send(message));
        return receive();
    }

    // A whole dripdrop answer, acknowledging the frames that ask for it.
    base::Result<DecodedDripdrop> dripdrop(base::ByteView request, uint64_t requestId) {
        TAMBREL_RETURN_IF_ERROR(send(request));
        DecodedDripdrop out;
        DropV4TestDecoder decoder;
        while (!out.finished) {
            auto frame = receive();
            if (!frame.ok()) return frame.error();
            const size_t acksBefore = out.ackPositions.size();
            TAMBREL_RETURN_IF_ERROR(add_dripdrop_frame(out, decoder, *frame, requestId));
            if (out.ackPositions.size() > acksBefore) {
                base::Bytes ack{wtp_server::kTagDripdropAck};
                wtp_server::write_var_u64(ack, requestId);
                TAMBREL_RETURN_IF_ERROR(send(ack));
            }
        }
        return out;
    }

    websocket::stream<tcp::socket>& stream() { return m_ws; }

    // True when the server dropped the connection: the next read fails (other than by the
    // timeout).
    bool closed_by_server() {
        beast::flat_buffer buffer;
        const beast::error_code ec = read(buffer);
        return ec && ec != net::error::would_block && ec != net::error::try_again &&
               ec != net::error::timed_out;
    }

private:
    template <class Start>
    beast::error_code within(Start&& start) {
        return run_within(m_io, m_ws.next_layer(), m_timeout, std::forward<Start>(start));
    }
    beast::error_code read(beast::flat_buffer& buffer) {
        return within([&](auto done) { m_ws.async_read(buffer, std::move(done)); });
    }
    beast::error_code write(net::const_buffer message) {
        return within([&](auto done) { m_ws.async_write(message, std::move(done)); });
    }

    net::io_context m_io;
    websocket::stream<tcp::socket> m_ws;
    std::chrono::milliseconds m_timeout = kClientTimeout;
};

struct HttpAnswer {
    unsigned status = 0;
    std::string contentType;
    base::Bytes body;
    bool keepAlive = true;
};

// A dripdrop answer body of the HTTP transport (frames, each after its length as 4 bytes
// big-endian), decoded as a client decodes it; it must end with the finishing frame.
inline base::Result<DecodedDripdrop> decode_http_dripdrop_body(base::ByteView body,
                                                               uint64_t requestId) {
    DecodedDripdrop out;
    DropV4TestDecoder decoder;
    while (!body.empty()) {
        if (body.size() < 4) return base::Error::corruption("truncated dripdrop frame");
        const uint32_t n = base::decode_fixed32_be(body.data());
        if (body.size() - 4 < n) return base::Error::corruption("truncated dripdrop frame");
        TAMBREL_RETURN_IF_ERROR(add_dripdrop_frame(out, decoder, body.subspan(4, n), requestId));
        body = body.subspan(4 + n);
    }
    if (!out.finished) return base::Error::corruption("dripdrop interrupted before finish");
    return out;
}

// WTP over HTTP on one keep-alive connection (reconnecting when the server closed it).
class HttpClient {
public:
    // `timeout` bounds every read and write.
    explicit HttpClient(uint16_t port, std::chrono::milliseconds timeout = kClientTimeout)
        : m_port(port), m_timeout(timeout), m_stream(m_io) {}

    base::Result<HttpAnswer> request(
        http::verb verb, std::string_view target, base::ByteView body,
        const std::vector<std::pair<http::field, std::string>>& fields = {}) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_connected) TAMBREL_RETURN_IF_ERROR(connect());
            http::request<http::string_body> req{
                verb, beast::string_view(target.data(), target.size()), 11};
            req.set(http::field::host, "127.0.0.1");
            for (const auto& [name, value] : fields) req.set(name, value);
            req.body().assign(body.begin(), body.end());
            req.prepare_payload();
            beast::error_code ec = write(req);
            if (ec) {
                m_connected = false;
                if (ec == net::error::timed_out) return base::Error::io_error(ec.message());
                continue;  // the server may have closed an idle connection
            }
            beast::flat_buffer buffer;
            http::response_parser<http::string_body> parser;
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            ec = within(
                [&](auto done) { http::async_read(m_stream, buffer, parser, std::move(done)); });
            if (ec) {
                m_connected = false;
                if (attempt == 0 && (ec == http::error::end_of_stream || ec == net::error::eof ||
                                     ec == net::error::connection_reset)) {
                    continue;
                }
                return base::Error::io_error(ec.message());
            }
            auto& res = parser.get();
            HttpAnswer answer;
            answer.status = res.result_int();
            if (auto it = res.find(http::field::content_type); it != res.end()) {
                answer.contentType = std::string(it->value());
            }
            answer.body.assign(res.body().begin(), res.body().end());
            answer.keepAlive = res.keep_alive();
            if (!answer.keepAlive) disconnect();
            return answer;
        }
        return base::Error::io_error("the server closed the connection");
    }

    base::Result<HttpAnswer> post(base::ByteView body) {
        return request(http::verb::post, "/wtp", body);
    }

    // Opens a session and proves `key`; fails unless the server answers 200 and 204.
    base::Status open(const crypto::Ed25519KeyPair& key) {
        auto opening = post({});
        if (!opening.ok()) return opening.error();
        if (opening->status != 200 || opening->body.size() != 50) {
            return base::Error::corruption("opening answered " + std::to_string(opening->status));
        }
        m_session.assign(opening->body.begin() + 4, opening->body.begin() + 20);
        wtp_server::Challenge challenge{};
        std::copy(opening->body.begin() + 21, opening->body.begin() + 37, challenge.begin());
        auto proved = post(frame(
            wtp_server::testing::encode_challenge_response(key.public_key(), key.sign(challenge))));
        if (!proved.ok()) return proved.error();
        if (proved->status != 204) {
            return base::Error::corruption("challenge answered " + std::to_string(proved->status));
        }
        return base::ok_status();
    }

    [[nodiscard]] base::Bytes frame(base::ByteView message) const {
        base::Bytes out(http_transport::kMagic.begin(), http_transport::kMagic.end());
        out.insert(out.end(), m_session.begin(), m_session.end());
        out.insert(out.end(), message.begin(), message.end());
        return out;
    }

    // One request of the open session; its answer body, or an error naming the status.
    base::Result<base::Bytes> call(base::ByteView message) {
        auto answer = post(frame(message));
        if (!answer.ok()) return answer.error();
        if (answer->status != 200) {
            return base::Error::corruption("HTTP " + std::to_string(answer->status));
        }
        return answer->body;
    }

    // Pipelining: sends one request without waiting for the answers of those sent before it.
    // Requires: no request() runs until every answer is received.
    base::Status send_request(http::verb verb, std::string_view target, base::ByteView body) {
        if (!m_connected) TAMBREL_RETURN_IF_ERROR(connect());
        http::request<http::string_body> req{verb, beast::string_view(target.data(), target.size()),
                                             11};
        req.set(http::field::host, "127.0.0.1");
        req.body().assign(body.begin(), body.end());
        req.prepare_payload();
        const beast::error_code ec = write(req);
        if (ec) return base::Error::io_error(ec.message());
        return base::ok_status();
    }

    // send_request of one message of the open session.
    base::Status send_call(base::ByteView message) {
        return send_request(http::verb::post, "/wtp", frame(message));
    }

    // The answer to the oldest request sent by send_request and not yet received.
    base::Result<HttpAnswer> receive_answer() {
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        const beast::error_code ec = within(
            [&](auto done) { http::async_read(m_stream, m_pipelined, parser, std::move(done)); });
        if (ec) return base::Error::io_error(ec.message());
        auto& res = parser.get();
        HttpAnswer answer;
        answer.status = res.result_int();
        if (auto it = res.find(http::field::content_type); it != res.end()) {
            answer.contentType = std::string(it->value());
        }
        answer.body.assign(res.body().begin(), res.body().end());
        answer.keepAlive = res.keep_alive();
        return answer;
    }

    // receive_answer for a call: its body, or an error naming the status.
    base::Result<base::Bytes> receive_call() {
        auto answer = receive_answer();
        if (!answer.ok()) return answer.error();
        if (answer->status != 200) {
            return base::Error::corruption("HTTP " + std::to_string(answer->status));
        }
        return answer->body;
    }

    // The number of entry frames of a dripdrop answer that ends with its finishing frame,
    // without decoding them (for listings too long to check entry by entry).
    base::Result<uint64_t> dripdrop_count(base::ByteView request, uint64_t requestId) {
        auto answer = post(frame(request));
        if (!answer.ok()) return answer.error();
        if (answer->status != 200) {
            return base::Error::corruption("dripdrop returned HTTP " +
                                           std::to_string(answer->status));
        }
        uint64_t entries = 0;
        bool finished = false;
        base::ByteView rest(answer->body);
        while (rest.size() >= 4) {
            const uint32_t n = base::decode_fixed32_be(rest.data());
            if (rest.size() - 4 < n || n < 3)
                return base::Error::corruption("truncated dripdrop frame");
            const auto header = rest.subspan(4, n);
            wtp_server::WtpReader reader(header, 1);
            auto id = reader.read_var_u64();
            auto flags = reader.read_byte();
            if (header[0] != 22 || !id.ok() || *id != requestId || !flags.ok() || finished) {
                return base::Error::corruption("unexpected dripdrop frame");
            }
            if (*flags == 1)
                finished = true;
            else
                ++entries;
            rest = rest.subspan(4 + n);
        }
        if (!finished || !rest.empty())
            return base::Error::corruption("dripdrop interrupted before finish");
        return entries;
    }

    base::Result<DecodedDripdrop> dripdrop(base::ByteView request, uint64_t requestId) {
        auto answer = post(frame(request));
        if (!answer.ok()) return answer.error();
        if (answer->status != 200 || answer->contentType != http_transport::kContentTypeDripdrop) {
            return base::Error::corruption("dripdrop returned HTTP " +
                                           std::to_string(answer->status));
        }
        return decode_http_dripdrop_body(answer->body, requestId);
    }

    void disconnect() {
        beast::error_code ignored;
        m_stream.shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close(ignored);
        m_connected = false;
    }

    tcp::socket& socket() { return m_stream; }
    const base::Bytes& session_id() const { return m_session; }

private:
    base::Status connect() {
        beast::error_code ec;
        m_stream = tcp::socket(m_io);
        m_pipelined.clear();
        m_stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), m_port), ec);
        if (ec) return base::Error::io_error(ec.message());
        m_stream.set_option(tcp::no_delay(true), ec);
        m_connected = true;
        return base::ok_status();
    }

    template <class Start>
    beast::error_code within(Start&& start) {
        return run_within(m_io, m_stream, m_timeout, std::forward<Start>(start));
    }
    beast::error_code write(http::request<http::string_body>& req) {
        return within([&](auto done) { http::async_write(m_stream, req, std::move(done)); });
    }

    uint16_t m_port;
    std::chrono::milliseconds m_timeout;
    net::io_context m_io;
    tcp::socket m_stream;
    bool m_connected = false;
    base::Bytes m_session;
    // What was read past the last pipelined answer.
    beast::flat_buffer m_pipelined;
};

}  // namespace tambrel::lan_server::testing
