#pragma once

// The definitions of BasicHttpConnection, for the translation units that instantiate it.

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "lan_server/http_connection.h"
#include "lan_server/http_transport_format.h"
#include "lan_server/stream_access.h"
#include "lan_server/upgrade_check.h"
#include "lan_server/websocket_session_impl.h"
#include "wtp_server/wtp_format.h"

namespace tambrel::lan_server::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Bodies of routes that set no limit of their own (they read none) stay below this.
inline constexpr uint64_t kDefaultBodyLimit = 1048576;
inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
inline constexpr std::chrono::seconds kDrainTime{2};
// The size of the pieces a dripdrop answer body is written in.
inline constexpr size_t kChunkTarget = 65536;

enum class Route { Wtp, Health, Other };

inline std::string_view target_path(beast::string_view target) {
    std::string_view path(target.data(), target.size());
    if (const auto query = path.find('?'); query != std::string_view::npos) {
        path = path.substr(0, query);
    }
    return path;
}

inline Route route_of(beast::string_view target) {
    const std::string_view path = target_path(target);
    if (path == "/wtp") return Route::Wtp;
    if (path == "/health") return Route::Health;
    return Route::Other;
}

inline std::optional<std::string_view> first_field(const http::fields& fields, http::field name) {
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

inline beast::string_view bsv(std::string_view text) { return {text.data(), text.size()}; }

template <class Stream>
struct BasicHttpConnection<Stream>::DripdropAnswer {
    DripdropAnswer() : serializer(header) {}

    http::response<http::empty_body> header;
    http::response_serializer<http::empty_body> serializer;
    std::shared_ptr<DripdropStream> stream;
    base::Bytes chunk;
    typename ChunkBatch::After after = ChunkBatch::After::More;
    bool chunked = true;
    bool keepAlive = true;
};

template <class Stream>
BasicHttpConnection<Stream>::BasicHttpConnection(Stream stream, std::shared_ptr<ServerCore> core)
    : Connection(std::move(core)),
      m_stream(std::move(stream)),
      m_idleDeadline(m_stream.get_executor()) {}

template <class Stream>
BasicHttpConnection<Stream>::~BasicHttpConnection() = default;

template <class Stream>
std::shared_ptr<BasicHttpConnection<Stream>> BasicHttpConnection<Stream>::self() {
    return std::static_pointer_cast<BasicHttpConnection>(shared_from_this());
}

template <class Stream>
void BasicHttpConnection<Stream>::start() {
    track();
    net::dispatch(m_stream.get_executor(),
                  beast::bind_front_handler(&BasicHttpConnection::do_read, self()));
}

template <class Stream>
void BasicHttpConnection<Stream>::close() {
    net::post(m_stream.get_executor(), [s = self()] { s->shutdown(); });
}

template <class Stream>
void BasicHttpConnection<Stream>::maybe_read() {
    if (m_closed || m_reading || m_alone || m_readsEnded) return;
    if (m_owed.size() + (m_writing ? 1 : 0) >= kPipelineDepth) return;
    do_read();
}

template <class Stream>
void BasicHttpConnection<Stream>::do_read() {
    if (m_closed) return;
    if (core()->stopping()) return shutdown();
    m_reading = true;
    ++m_reads;
    m_parser.emplace();
    // The limit depends on the route, known only once the header is in; it is applied then.
    // (An empty optional would refuse every Content-Length: the parser compares against it.)
    m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    // While a write is under way the stream's write deadline stays as it is: this one is the
    // read's. A read ahead of answers owed gets its deadline once they are out.
    m_readUntimed = answers_owed();
    if (m_readUntimed) {
        stream_access::clear_expiry(m_stream);
    } else {
        stream_access::set_expiry(m_stream, core()->options().httpReadTimeout);
    }
    http::async_read_header(
        m_stream, m_buffer, *m_parser,
        beast::bind_front_handler(&BasicHttpConnection::on_read_header, self()));
}

template <class Stream>
void BasicHttpConnection<Stream>::arm_idle_deadline() {
    if (!m_reading || !m_readUntimed) return;
    m_readUntimed = false;
    m_idleDeadline.expires_after(core()->options().httpReadTimeout);
    m_idleDeadline.async_wait([s = self(), read = m_reads](beast::error_code ec) {
        if (!ec) s->on_idle_deadline(read);
    });
}

// As the stream's own deadline does: the connection ends when the read has not completed.
template <class Stream>
void BasicHttpConnection<Stream>::on_idle_deadline(uint64_t read) {
    if (m_closed || !m_reading || read != m_reads) return;
    shutdown();
}

template <class Stream>
void BasicHttpConnection<Stream>::on_read_header(beast::error_code ec, std::size_t) {
    m_reading = false;
    // The idle deadline, if one was armed, holds the connection until it is cancelled.
    m_idleDeadline.cancel();
    if (m_closed) return;
    if (ec) return end_reads(ec);
    const auto& header = m_parser->get();
    const uint64_t limit =
        route_of(header.target()) == Route::Wtp ? http_transport::kBodyLimit : kDefaultBodyLimit;
    if (const auto length = m_parser->content_length(); length && *length > limit) {
        core()->refusals().note(TransportRefusal::BodyTooLarge);
        return refuse(413, "Failed to buffer the request body: length limit exceeded", true);
    }
    m_parser->body_limit(limit);
    if (m_parser->is_done()) return handle_request();
    const auto expect = first_field(header, http::field::expect);
    if (expect && beast::iequals(bsv(*expect), "100-continue")) {
        // The interim answer is a write of its own: it waits until the answers before it are
        // out, and the request is then served alone.
        m_alone = true;
        if (answers_owed()) {
            m_waiting = Waiting::Continue;
            return;
        }
        return do_continue();
    }
    do_read_body();
}

template <class Stream>
void BasicHttpConnection<Stream>::do_continue() {
    stream_access::set_expiry(m_stream, core()->options().writeTimeout);
    net::async_write(m_stream, net::buffer(kContinue.data(), kContinue.size()),
                     beast::bind_front_handler(&BasicHttpConnection::on_continue_written, self()));
}

template <class Stream>
void BasicHttpConnection<Stream>::on_continue_written(beast::error_code ec, std::size_t) {
    if (m_closed) return;
    if (ec) return shutdown();
    do_read_body();
}

template <class Stream>
void BasicHttpConnection<Stream>::do_read_body() {
    // The part of the body that came in with the header is parsed at once: a request that
    // arrived whole is served now instead of on another turn of the I/O threads.
    while (m_buffer.size() > 0 && !m_parser->is_done()) {
        beast::error_code ec;
        const std::size_t used = m_parser->put(m_buffer.data(), ec);
        m_buffer.consume(used);
        if (ec == http::error::need_more) break;
        if (ec) return on_read_body(ec, 0);
        if (used == 0) break;
    }
    if (m_parser->is_done()) return on_read_body({}, 0);
    m_reading = true;
    m_readUntimed = false;
    stream_access::set_expiry(m_stream, core()->options().httpReadTimeout);
    http::async_read(m_stream, m_buffer, *m_parser,
                     beast::bind_front_handler(&BasicHttpConnection::on_read_body, self()));
}

template <class Stream>
void BasicHttpConnection<Stream>::on_read_body(beast::error_code ec, std::size_t) {
    m_reading = false;
    if (m_closed) return;
    if (ec == http::error::body_limit) {
        core()->refusals().note(TransportRefusal::BodyTooLarge);
        return refuse(413, "Failed to buffer the request body: length limit exceeded", true);
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof ||
        ec == net::error::connection_reset) {
        return end_reads(ec);
    }
    if (ec) return refuse(400, "Failed to buffer the request body: " + ec.message(), true);
    handle_request();
}

// A client that ends its side after its last request still gets the answers it is owed; any
// other failure (a reset, a timeout, which closes the stream) drops the connection and them.
template <class Stream>
void BasicHttpConnection<Stream>::end_reads(beast::error_code ec) {
    const bool ended = ec == http::error::end_of_stream || ec == net::error::eof;
    if (ended && answers_owed()) {
        m_readsEnded = true;
        return;
    }
    shutdown();
}

template <class Stream>
void BasicHttpConnection<Stream>::handle_request() {
    if (core()->stopping()) return shutdown();
    const auto& request = m_parser->get();
    const std::string& body = request.body();
    const bool put =
        route_of(request.target()) == Route::Wtp && request.method() == http::verb::post &&
        body.size() > http_transport::kHeaderSize &&
        static_cast<uint8_t>(body[http_transport::kHeaderSize]) == wtp_server::kTagRequestPut;
    if (put && !m_alone) return do_transport(true);
    m_alone = true;
    if (answers_owed()) {
        m_waiting = Waiting::Serve;
        return;
    }
    serve_alone();
}

template <class Stream>
void BasicHttpConnection<Stream>::serve_alone() {
    const auto& request = m_parser->get();
    switch (route_of(request.target())) {
        case Route::Wtp:
            if (request.method() == http::verb::get) return do_upgrade();
            if (request.method() == http::verb::post) return do_transport(false);
            return refuse(405, {}, false);
        case Route::Health: {
            if (request.method() != http::verb::get) return refuse(405, {}, false);
            return refuse(200, "ok", false);
        }
        case Route::Other:
            return refuse(404, {}, false);
    }
}

template <class Stream>
void BasicHttpConnection<Stream>::do_upgrade() {
    const auto& request = m_parser->get();
    UpgradeRequestFacts facts;
    facts.method = std::string_view(request.method_string().data(), request.method_string().size());
    facts.httpVersion = request.version();
    facts.connection = first_field(request, http::field::connection);
    facts.upgrade = first_field(request, http::field::upgrade);
    facts.hasKey = request.find(http::field::sec_websocket_key) != request.end();
    facts.version = first_field(request, http::field::sec_websocket_version);
    if (auto refusal = check_websocket_upgrade(facts)) {
        return refuse(refusal->status, refusal->body, false);
    }
    auto permit = core()->limiter().try_acquire();
    // The connection stays an ordinary HTTP connection; no session is made.
    if (!permit) {
        core()->refusals().note(TransportRefusal::AtCapacity);
        return refuse(503, "at capacity", false);
    }
    // Served alone: no read or write of this connection is under way.
    m_closed = true;
    stream_access::clear_expiry(m_stream);
    auto session = std::make_shared<BasicWebSocketSession<Stream>>(std::move(m_stream), core(),
                                                                   std::move(*permit));
    session->start(m_parser->release());
}

template <class Stream>
uint64_t BasicHttpConnection<Stream>::owe(const Request& request) {
    OwedAnswer owed;
    owed.version = request.version();
    owed.keepAlive = request.keep_alive();
    m_owed.push_back(std::move(owed));
    return m_nextRequest++;
}

template <class Stream>
void BasicHttpConnection<Stream>::do_transport(bool pipelined) {
    const auto& request = m_parser->get();
    const bool keepAlive = request.keep_alive();
    const uint64_t number = owe(request);
    auto body = std::make_shared<std::string>(std::move(m_parser->get().body()));
    HttpWtpSessions* sessions = &core()->http_sessions();
    // A listing answered from memory is served on this strand; the rest waits on the pool.
    const base::ByteView frame = base::as_bytes(*body);
    const bool here = !pipelined && frame.size() > http_transport::kHeaderSize &&
                      answers_from_memory(frame.subspan(http_transport::kHeaderSize));
    auto onFault = [core = core()](std::string fault) {
        core->refusals().note(TransportRefusal::InternalFault, fault);
        HttpTransportResponse answer;
        answer.status = 500;
        return answer;
    };
    if (here) {
        return run_here([sessions, body] { return sessions->handle(base::as_bytes(*body)); },
                        [s = self(), number](HttpTransportResponse response) {
                            s->on_transport(number, std::move(response), {});
                        },
                        std::move(onFault));
    }
    // Stamped only for puts, and only when the server keeps a timeline.
    PutStamps stamps;
    const bool stamped = core()->options().putTimeline &&
                         frame.size() > http_transport::kHeaderSize &&
                         frame[http_transport::kHeaderSize] == wtp_server::kTagRequestPut;
    if (stamped) stamps.read = PutTimeline::now_ns();
    if (m_turn) {
        m_waitingTurn.push_back(WaitingRequest{number, std::move(body), stamps});
    } else {
        run_transport(number, std::move(body), stamps);
    }
    if (!pipelined) return;
    // The next request is read while this one waits for the store.
    if (!keepAlive) m_readsEnded = true;
    maybe_read();
}

template <class Stream>
void BasicHttpConnection<Stream>::run_transport(uint64_t request, std::shared_ptr<std::string> body,
                                                PutStamps stamps) {
    m_turn = request;
    HttpWtpSessions* sessions = &core()->http_sessions();
    auto onFault = [core = core()](std::string fault) {
        core->refusals().note(TransportRefusal::InternalFault, fault);
        HttpTransportResponse answer;
        answer.status = 500;
        return TimedResponse{std::move(answer), {}};
    };
    // A put is answered by the store's writer once it is durable; the pool's thread does not
    // wait for the disk. The answer holds the connection, and with it the session table.
    run_blocking_answered<TimedResponse>(
        *core(), m_stream.get_executor(),
        [sessions, body, stamps, executor = m_stream.get_executor(), s = self(),
         request](const auto& answer) mutable {
            if (stamps.read != 0) stamps.checks = PutTimeline::now_ns();
            sessions->handle_async(
                base::as_bytes(*body), body,
                [answer, stamps](HttpTransportResponse response) mutable {
                    if (stamps.read != 0) stamps.answered = PutTimeline::now_ns();
                    answer(TimedResponse{std::move(response), stamps});
                },
                [executor, s, request] {
                    net::post(executor, [s, request] { s->on_turn(request); });
                });
        },
        [s = self(), request](TimedResponse timed) {
            s->on_transport(request, std::move(timed.response), timed.stamps);
        },
        std::move(onFault));
}

// Requests waiting for the turn are handed over even once the connection is closed: they were
// read, and what they put is stored as it would have been; only their answers are dropped.
template <class Stream>
void BasicHttpConnection<Stream>::on_turn(uint64_t request) {
    if (m_turn != request) return;
    m_turn.reset();
    if (m_waitingTurn.empty()) return;
    WaitingRequest next = std::move(m_waitingTurn.front());
    m_waitingTurn.pop_front();
    run_transport(next.request, std::move(next.body), next.stamps);
}

template <class Stream>
void BasicHttpConnection<Stream>::on_transport(uint64_t request, HttpTransportResponse answer,
                                               PutStamps stamps) {
    // An answer gives up the turn too (a request whose handling failed never gave it up).
    on_turn(request);
    if (m_closed) return;
    if (stamps.answered != 0) stamps.onStrand = PutTimeline::now_ns();
    OwedAnswer& owed = m_owed[static_cast<size_t>(request - m_firstOwed)];
    if (answer.stream) {
        // Only a request served alone gets a streamed answer: it is the one answer owed.
        const unsigned version = owed.version;
        const bool keepAlive = owed.keepAlive;
        m_owed.pop_front();
        ++m_firstOwed;
        return do_dripdrop(std::move(answer.stream), version, keepAlive);
    }
    Response response{static_cast<http::status>(answer.status), owed.version};
    if (!answer.contentType.empty()) {
        response.set(http::field::content_type, bsv(answer.contentType));
    }
    response.body().assign(answer.body.begin(), answer.body.end());
    response.keep_alive(owed.keepAlive);
    response.prepare_payload();
    owed.response = std::move(response);
    owed.stamps = stamps;
    write_next();
}

template <class Stream>
void BasicHttpConnection<Stream>::refuse(unsigned status, std::string_view text, bool closeAfter) {
    const auto& request = m_parser->get();
    Response response{static_cast<http::status>(status), request.version()};
    if (!text.empty()) {
        response.set(http::field::content_type, bsv(kPlainText));
        response.body().assign(text.begin(), text.end());
    }
    response.keep_alive(!closeAfter && request.keep_alive());
    response.prepare_payload();
    if (closeAfter) m_readsEnded = true;
    answer(std::move(response), closeAfter);
}

// An answer ready at once, after those owed before it.
template <class Stream>
void BasicHttpConnection<Stream>::answer(Response response, bool closeAfter) {
    OwedAnswer owed;
    owed.response = std::move(response);
    owed.closeAfter = closeAfter;
    m_owed.push_back(std::move(owed));
    ++m_nextRequest;
    write_next();
}

// Writes the oldest answer owed once it is ready; later ones that are ready wait for it.
template <class Stream>
void BasicHttpConnection<Stream>::write_next() {
    if (m_writing || m_closed || m_owed.empty() || !m_owed.front().response) return;
    OwedAnswer next = std::move(m_owed.front());
    m_owed.pop_front();
    ++m_firstOwed;
    m_response = std::make_shared<Response>(std::move(*next.response));
    m_putStamps = next.stamps;
    m_closeAfterWrite = next.closeAfter;
    m_writing = true;
    stream_access::set_expiry(m_stream, core()->options().writeTimeout);
    http::async_write(m_stream, *m_response,
                      beast::bind_front_handler(&BasicHttpConnection::on_write, self()));
}

template <class Stream>
void BasicHttpConnection<Stream>::on_write(beast::error_code ec, std::size_t) {
    m_writing = false;
    if (m_closed) return;
    if (ec) return shutdown();
    if (m_putStamps.onStrand != 0) {
        PutTimeline& timeline = *core()->options().putTimeline;
        const PutStamps& t = m_putStamps;
        PutTimeline::add(timeline.toChecksNs, t.read, t.checks);
        PutTimeline::add(timeline.toAnswerNs, t.checks, t.answered);
        PutTimeline::add(timeline.toStrandNs, t.answered, t.onStrand);
        PutTimeline::add(timeline.toWrittenNs, t.onStrand, PutTimeline::now_ns());
        timeline.puts.fetch_add(1, std::memory_order_relaxed);
        m_putStamps = {};
    }
    if (m_closeAfterWrite) return do_drain();
    if (!m_response->keep_alive()) return shutdown();
    m_response.reset();
    if (!m_owed.empty()) {
        write_next();
        return maybe_read();
    }
    // Every answer owed is out.
    switch (std::exchange(m_waiting, Waiting::Nothing)) {
        case Waiting::Serve:
            return serve_alone();
        case Waiting::Continue:
            return do_continue();
        case Waiting::Nothing:
            break;
    }
    m_alone = false;
    if (m_readsEnded) return shutdown();
    arm_idle_deadline();
    maybe_read();
}

// After a refusal whose request was not read to its end: closing at once with unread bytes
// would reset the connection and could destroy the answer before the client reads it. The
// sending side is shut, and what the client still sends is read and dropped for a short while.
template <class Stream>
void BasicHttpConnection<Stream>::do_drain() {
    stream_access::shut_send(m_stream);
    stream_access::set_expiry(m_stream, kDrainTime);
    m_stream.async_read_some(net::buffer(m_scratch),
                             beast::bind_front_handler(&BasicHttpConnection::on_drain, self()));
}

template <class Stream>
void BasicHttpConnection<Stream>::on_drain(beast::error_code ec, std::size_t) {
    if (m_closed) return;
    if (ec) return shutdown();
    // The deadline set by do_drain still holds.
    m_stream.async_read_some(net::buffer(m_scratch),
                             beast::bind_front_handler(&BasicHttpConnection::on_drain, self()));
}

template <class Stream>
void BasicHttpConnection<Stream>::do_dripdrop(std::shared_ptr<DripdropStream> stream,
                                              unsigned version, bool keepAlive) {
    m_dripdrop = std::make_unique<DripdropAnswer>();
    m_dripdrop->stream = std::move(stream);
    auto& header = m_dripdrop->header;
    header.result(http::status::ok);
    header.version(version);
    header.set(http::field::content_type, bsv(http_transport::kContentTypeDripdrop));
    // The length is not known in advance: chunked on HTTP/1.1, the end of the connection on
    // HTTP/1.0.
    m_dripdrop->chunked = version >= 11;
    m_dripdrop->keepAlive = m_dripdrop->chunked && keepAlive;
    header.keep_alive(m_dripdrop->keepAlive);
    if (m_dripdrop->chunked) header.chunked(true);
    stream_access::set_expiry(m_stream, core()->options().writeTimeout);
    http::async_write_header(
        m_stream, m_dripdrop->serializer,
        beast::bind_front_handler(&BasicHttpConnection::on_dripdrop_header, self()));
}

template <class Stream>
void BasicHttpConnection<Stream>::on_dripdrop_header(beast::error_code ec, std::size_t) {
    if (m_closed) return;
    if (ec) return shutdown();
    do_next_chunk();
}

template <class Stream>
void BasicHttpConnection<Stream>::do_next_chunk() {
    run_blocking(
        *core(), m_stream.get_executor(),
        [stream = m_dripdrop->stream, s = self()] {
            // Frames are gathered into pieces of about kChunkTarget bytes: one write, one hop
            // between threads, for many small entries.
            ChunkBatch batch;
            while (batch.bytes.size() < kChunkTarget) {
                DripdropFrameResult next = frame_http_response_body(*stream);
                if (std::holds_alternative<base::Error>(next)) {
                    s->core()->refusals().note(TransportRefusal::DripdropCut);
                    batch.after = ChunkBatch::After::Failed;
                    break;
                }
                if (std::holds_alternative<DripdropEnd>(next)) {
                    batch.after = ChunkBatch::After::End;
                    break;
                }
                const auto& chunk = std::get<base::Bytes>(next);
                batch.bytes.insert(batch.bytes.end(), chunk.begin(), chunk.end());
            }
            return batch;
        },
        [s = self()](ChunkBatch batch) { s->on_chunk(std::move(batch)); },
        [core = core()](std::string fault) {
            core->refusals().note(TransportRefusal::InternalFault, fault);
            ChunkBatch failed;
            failed.after = ChunkBatch::After::Failed;
            return failed;
        });
}

template <class Stream>
void BasicHttpConnection<Stream>::on_chunk(ChunkBatch batch) {
    if (m_closed) return;
    stream_access::set_expiry(m_stream, core()->options().writeTimeout);
    if (batch.bytes.empty()) {
        // A failed stream aborts the body: the client sees it cut short.
        if (batch.after != ChunkBatch::After::End || !m_dripdrop->chunked) return shutdown();
        return net::async_write(
            m_stream, http::make_chunk_last(),
            beast::bind_front_handler(&BasicHttpConnection::on_last_chunk_written, self()));
    }
    m_dripdrop->chunk = std::move(batch.bytes);
    // What follows these frames: more frames, the end, or the abort (written first, so that
    // the frames produced before a failure still reach the client).
    m_dripdrop->after = batch.after;
    const auto buffer = net::buffer(m_dripdrop->chunk);
    if (m_dripdrop->chunked) {
        return net::async_write(
            m_stream, http::make_chunk(buffer),
            beast::bind_front_handler(&BasicHttpConnection::on_chunk_written, self()));
    }
    net::async_write(m_stream, buffer,
                     beast::bind_front_handler(&BasicHttpConnection::on_chunk_written, self()));
}

template <class Stream>
void BasicHttpConnection<Stream>::on_chunk_written(beast::error_code ec, std::size_t) {
    if (m_closed) return;
    if (ec) return shutdown();
    if (m_dripdrop->after == ChunkBatch::After::More) return do_next_chunk();
    on_chunk(ChunkBatch{{}, m_dripdrop->after});
}

template <class Stream>
void BasicHttpConnection<Stream>::on_last_chunk_written(beast::error_code ec, std::size_t) {
    if (m_closed) return;
    if (ec || !m_dripdrop->keepAlive) return shutdown();
    m_dripdrop.reset();
    m_alone = false;
    maybe_read();
}

template <class Stream>
void BasicHttpConnection<Stream>::shutdown() {
    if (m_closed) return;
    m_closed = true;
    m_idleDeadline.cancel();
    stream_access::drop(m_stream);
}

}  // namespace tambrel::lan_server::detail
