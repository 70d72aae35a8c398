#pragma once

// Internal to the LAN server. Includes Beast.

#include <array>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "lan_server/dripdrop.h"
#include "lan_server/http_wtp_sessions.h"
#include "lan_server/put_timeline.h"
#include "lan_server/server_core.h"

namespace tambrel::lan_server::detail {

// One HTTP connection of the server: reads one request at a time (a timeout on every read, the
// body limit of its route), routes it, writes its answer and reads the next one. Routes:
//   "/wtp"    GET with a WebSocket upgrade (handed to a WebSocketSession), POST to the HTTP
//             transport, anything else 405; body limit 262144 bytes
//   "/health" GET: 200 "ok"; anything else 405
//   other     404
// A request body over the limit gets 413 and ends the connection. A dripdrop answer is written
// chunk by chunk as the stream produces frames; a stream failure cuts the body (the connection
// is dropped). At most one response is buffered: the next request is read only after the answer
// is out.
//
// Everything runs on the connection's strand; the transport's work runs on the blocking pool.
//
// `Stream` is the connection: boost::beast::tcp_stream in the server; the tests run it over
// Beast's in-memory test stream. An upgrade hands it to a BasicWebSocketSession<Stream>.
template <class Stream>
class BasicHttpConnection final : public Connection {
public:
    BasicHttpConnection(Stream stream, std::shared_ptr<ServerCore> core);
    ~BasicHttpConnection() override;

    void start();
    void close() override;

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;
    struct DripdropAnswer;

    std::shared_ptr<BasicHttpConnection> self();

    void do_read();
    void on_read_header(boost::beast::error_code ec, std::size_t bytes);
    void on_continue_written(boost::beast::error_code ec, std::size_t bytes);
    void do_read_body();
    void on_read_body(boost::beast::error_code ec, std::size_t bytes);
    void handle_request();
    void do_upgrade();
    void do_transport();
    // An answer of the transport with the stamps of its put (empty when not timed).
    struct TimedResponse {
        HttpTransportResponse response;
        PutStamps stamps;
    };
    void on_transport(HttpTransportResponse response, PutStamps stamps);
    void do_write(Response response);
    void on_write(boost::beast::error_code ec, std::size_t bytes);
    void do_dripdrop(std::shared_ptr<DripdropStream> stream);
    void on_dripdrop_header(boost::beast::error_code ec, std::size_t bytes);
    void do_next_chunk();
    // Frames produced by one piece of blocking work, and how the stream stands after them.
    struct ChunkBatch {
        enum class After { More, End, Failed };
        base::Bytes bytes;
        After after = After::More;
    };
    void on_chunk(ChunkBatch batch);
    void on_chunk_written(boost::beast::error_code ec, std::size_t bytes);
    void on_last_chunk_written(boost::beast::error_code ec, std::size_t bytes);
    void refuse(unsigned status, std::string_view text, bool closeAfter);
    void do_drain();
    void on_drain(boost::beast::error_code ec, std::size_t bytes);
    void shutdown();

    Stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    std::shared_ptr<Response> m_response;
    std::unique_ptr<DripdropAnswer> m_dripdrop;
    std::array<char, 4096> m_scratch{};
    // The stamps of the put whose answer is being written, when the server keeps a timeline.
    PutStamps m_putStamps;
    bool m_closeAfterWrite = false;
    bool m_closed = false;
};

using HttpConnection = BasicHttpConnection<boost::beast::tcp_stream>;
extern template class BasicHttpConnection<boost::beast::tcp_stream>;

}  // namespace tambrel::lan_server::detail
