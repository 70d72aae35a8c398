#pragma once

// Internal to the LAN server. Includes Beast.

#include <array>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "lan_server/dripdrop.h"
#include "lan_server/http_wtp_sessions.h"
#include "lan_server/put_timeline.h"
#include "lan_server/server_core.h"

namespace tambrel::lan_server::detail {

// The most answers one connection owes at once while its puts wait for the store.
inline constexpr size_t kPipelineDepth = 16;

// One HTTP connection of the server: reads requests (a timeout on every read, the body limit of
// its route), routes them and writes their answers strictly in the order of the requests.
// Routes:
//   "/wtp"    GET with a WebSocket upgrade (handed to a WebSocketSession), POST to the HTTP
//             transport, anything else 405; body limit 262144 bytes
//   "/health" GET: 200 "ok"; anything else 405
//   other     404
// A request body over the limit gets 413 and ends the connection. A dripdrop answer is written
// chunk by chunk as the stream produces frames; a stream failure cuts the body (the connection
// is dropped).
//
// Pipelining: while a put of the HTTP transport waits for its durable write, the next request
// is read, and when it is a put too it goes to the store beside the first, up to
// kPipelineDepth answers owed at once (so a connection holds at most that many request bodies);
// beyond that nothing more is read until an answer is out. The puts are handed to the transport
// one at a time, in the order of the requests: the next once the one before has had its turn
// (its chunk staged, its checks made, its entry on its way to the store; see
// HttpWtpSessions::handle_async), so that their effects on the session come in that order while
// their waits for the disk overlap.
// Every other request waits until the answers before it are written, and nothing after it is
// read until its own answer is out, so that it sees the connection as a lone request does (a
// ChallengeResponse before the puts it admits, an upgrade or a dripdrop with the stream to
// itself). An answer is only written once it exists: a put is acknowledged only after the store
// made it durable. A connection that fails or is closed drops the answers still owed; their
// requests fail at the client, which sees no answer for them. The read timeout runs only while
// nothing is owed: a request read ahead of a put that waits for a slow disk does not end the
// connection; once the last answer is out, the connection has the read timeout to go on.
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
    // The answer owed to one request, in request order: empty until it is ready to write.
    struct OwedAnswer {
        std::optional<Response> response;
        PutStamps stamps;
        bool closeAfter = false;
        unsigned version = 11;
        bool keepAlive = true;
    };
    // What a request that needs the connection to itself waits for the answers before it to do.
    enum class Waiting { Nothing, Serve, Continue };

    std::shared_ptr<BasicHttpConnection> self();

    void maybe_read();
    void do_read();
    // The read timeout of a read started while answers were owed, from now on.
    void arm_idle_deadline();
    void on_idle_deadline(uint64_t read);
    void on_read_header(boost::beast::error_code ec, std::size_t bytes);
    void do_continue();
    void on_continue_written(boost::beast::error_code ec, std::size_t bytes);
    void do_read_body();
    void on_read_body(boost::beast::error_code ec, std::size_t bytes);
    void end_reads(boost::beast::error_code ec);
    void handle_request();
    void serve_alone();
    void do_upgrade();
    void do_transport(bool pipelined);
    // Hands one request of the transport to the blocking pool; it holds the turn until its
    // effects are made.
    void run_transport(uint64_t request, std::shared_ptr<std::string> body, PutStamps stamps);
    // The request that held the turn gave it up: the next one waiting for it is handed over.
    void on_turn(uint64_t request);
    // An answer of the transport with the stamps of its put (empty when not timed).
    struct TimedResponse {
        HttpTransportResponse response;
        PutStamps stamps;
    };
    [[nodiscard]] uint64_t owe(const Request& request);
    [[nodiscard]] bool answers_owed() const { return !m_owed.empty() || m_writing; }
    void on_transport(uint64_t request, HttpTransportResponse response, PutStamps stamps);
    void answer(Response response, bool closeAfter);
    void write_next();
    void on_write(boost::beast::error_code ec, std::size_t bytes);
    void do_dripdrop(std::shared_ptr<DripdropStream> stream, unsigned version, bool keepAlive);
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
    // The answers not yet written, oldest first; the first is owed to request m_firstOwed
    // (requests are numbered from 0 as they are read).
    std::deque<OwedAnswer> m_owed;
    uint64_t m_firstOwed = 0;
    uint64_t m_nextRequest = 0;
    // The answer being written, and the stamps of its put when the server keeps a timeline.
    std::shared_ptr<Response> m_response;
    PutStamps m_putStamps;
    bool m_closeAfterWrite = false;
    std::unique_ptr<DripdropAnswer> m_dripdrop;
    // The request of the transport that holds the turn, if any, and those read after it that
    // wait for it, oldest first (each counted among the answers owed).
    struct WaitingRequest {
        uint64_t request = 0;
        std::shared_ptr<std::string> body;
        PutStamps stamps;
    };
    std::optional<uint64_t> m_turn;
    std::deque<WaitingRequest> m_waitingTurn;
    std::array<char, 4096> m_scratch{};
    bool m_reading = false;
    // Counts the reads started; the idle deadline belongs to one of them.
    uint64_t m_reads = 0;
    // The read under way was started without a deadline of its own.
    bool m_readUntimed = false;
    boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                      boost::asio::wait_traits<std::chrono::steady_clock>,
                                      typename Stream::executor_type>
        m_idleDeadline;
    bool m_writing = false;
    // No further request is read: the last one asked to close, a refusal ends the connection,
    // or the client ended its side.
    bool m_readsEnded = false;
    // A request that needs the connection to itself is waiting or being served.
    bool m_alone = false;
    Waiting m_waiting = Waiting::Nothing;
    bool m_closed = false;
};

using HttpConnection = BasicHttpConnection<boost::beast::tcp_stream>;
extern template class BasicHttpConnection<boost::beast::tcp_stream>;

}  // namespace tambrel::lan_server::detail
