#pragma once

// The definitions of BasicWebSocketSession, for the translation units that instantiate it.

#include <boost/asio/post.hpp>
#include <string>
#include <utility>

#include "lan_server/stream_access.h"
#include "lan_server/websocket_session.h"
#include "wtp_server/session_step.h"
#include "wtp_server/wtp_format.h"

namespace tambrel::lan_server::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace websocket_limits {

// The WebSocket library's limits as peers see them.
inline constexpr size_t kMaxMessageBytes = 67108864;
inline constexpr size_t kWriteBufferBytes = 131072;
inline constexpr std::chrono::seconds kHandshakeTimeout{30};

}  // namespace websocket_limits

template <class Stream>
BasicWebSocketSession<Stream>::BasicWebSocketSession(Stream stream,
                                                     std::shared_ptr<ServerCore> core,
                                                     SessionLimiter::Permit permit)
    : Connection(std::move(core)),
      m_ws(std::move(stream)),
      m_timer(m_ws.get_executor()),
      m_permit(std::move(permit)) {}

template <class Stream>
std::shared_ptr<BasicWebSocketSession<Stream>> BasicWebSocketSession<Stream>::self() {
    return std::static_pointer_cast<BasicWebSocketSession>(shared_from_this());
}

template <class Stream>
void BasicWebSocketSession<Stream>::start(http::request<http::string_body> request) {
    track();
    // A stop that came before this session registered did not see it.
    if (core()->stopping()) return end();
    // The WebSocket layer keeps its own time: the stream's timer is switched off, the
    // handshake gets its limit, and every wait for a message gets the session's own timer.
    stream_access::clear_expiry(beast::get_lowest_layer(m_ws));
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket_limits::kHandshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    m_ws.set_option(timeouts);
    m_ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.erase(http::field::server); }));
    m_ws.read_message_max(websocket_limits::kMaxMessageBytes);
    m_ws.write_buffer_bytes(websocket_limits::kWriteBufferBytes);
    m_ws.auto_fragment(false);
    m_ws.binary(true);
    m_ws.control_callback(
        [this](websocket::frame_type kind, beast::string_view) { on_control(kind); });
    m_ws.async_accept(request,
                      beast::bind_front_handler(&BasicWebSocketSession::on_accept, self()));
}

template <class Stream>
void BasicWebSocketSession<Stream>::close() {
    net::post(m_ws.get_executor(), [s = self()] { s->end(); });
}

template <class Stream>
void BasicWebSocketSession<Stream>::on_accept(beast::error_code ec) {
    if (ec || m_state == State::Ended) return end();
    auto created =
        wtp_server::create_server_session(core()->options().store, core()->options().session);
    if (!created.ok()) return end();
    m_session = std::move(created).value();
    m_state = State::Challenge;
    do_write(m_session->setup_message());
}

template <class Stream>
void BasicWebSocketSession<Stream>::do_write(base::Bytes message) {
    m_out = std::move(message);
    arm_timer(core()->options().writeTimeout);
    m_ws.async_write(net::buffer(m_out),
                     beast::bind_front_handler(&BasicWebSocketSession::on_write, self()));
}

template <class Stream>
void BasicWebSocketSession<Stream>::on_write(beast::error_code ec, std::size_t) {
    disarm_timer();
    if (ec || m_state == State::Ended) return end();
    m_out.clear();
    switch (m_state) {
        case State::Streaming:
            if (m_ackWanted) {
                m_state = State::AwaitingAck;
                return do_receive();
            }
            return do_next_frame();
        case State::Challenge:
        case State::Serving:
        case State::AwaitingAck:
            return do_receive();
        case State::Handshake:
        case State::Ended:
            return end();
    }
}

template <class Stream>
void BasicWebSocketSession<Stream>::do_receive() {
    m_buffer.consume(m_buffer.size());
    arm_timer(core()->options().webSocketReceiveTimeout);
    m_ws.async_read(m_buffer,
                    beast::bind_front_handler(&BasicWebSocketSession::on_receive, self()));
}

template <class Stream>
void BasicWebSocketSession<Stream>::arm_timer(std::chrono::milliseconds limit) {
    m_deadline = net::steady_timer::clock_type::now() + limit;
    // The outstanding wait ends first and then waits on for the new deadline.
    if (m_timerWaiting && m_timer.expiry() <= m_deadline) return;
    m_timer.expires_at(m_deadline);  // an outstanding wait ends as aborted, and is replaced
    m_timer.async_wait(beast::bind_front_handler(&BasicWebSocketSession::on_timer, self()));
    m_timerWaiting = true;
}

template <class Stream>
void BasicWebSocketSession<Stream>::disarm_timer() {
    m_deadline = net::steady_timer::time_point::max();
}

template <class Stream>
void BasicWebSocketSession<Stream>::on_timer(beast::error_code ec) {
    // An aborted wait was replaced by a newer one, or the session ended.
    if (ec == net::error::operation_aborted) return;
    m_timerWaiting = false;
    if (m_state == State::Ended || m_deadline == net::steady_timer::time_point::max()) return;
    if (m_deadline > net::steady_timer::clock_type::now()) {
        m_timer.expires_at(m_deadline);
        m_timer.async_wait(beast::bind_front_handler(&BasicWebSocketSession::on_timer, self()));
        m_timerWaiting = true;
        return;
    }
    end();
}

template <class Stream>
void BasicWebSocketSession<Stream>::on_control(websocket::frame_type kind) {
    if (m_state == State::Ended) return;
    // A close from the client ends the session at once, before the library could answer it:
    // the server sends no close message of its own. While the challenge is awaited every
    // control frame ends it; while an acknowledgement is awaited a pong does. Pings elsewhere
    // are answered by the library with the same payload.
    const bool ends = kind == websocket::frame_type::close || m_state == State::Challenge ||
                      (m_state == State::AwaitingAck && kind == websocket::frame_type::pong);
    if (ends) end();
}

template <class Stream>
void BasicWebSocketSession<Stream>::on_receive(beast::error_code ec, std::size_t) {
    disarm_timer();
    if (ec || m_state == State::Ended) return end();
    if (!m_ws.got_binary()) {
        // Text is ignored while serving (the next wait gets a fresh limit) and ends every
        // other wait.
        if (m_state == State::Serving) return do_receive();
        return end();
    }
    switch (m_state) {
        case State::Challenge:
            return do_verify();
        case State::Serving:
            return do_serve(true);
        case State::AwaitingAck: {
            const base::ByteView message(static_cast<const uint8_t*>(m_buffer.data().data()),
                                         m_buffer.size());
            if (!message.empty() && message[0] == wtp_server::kTagDripdropAck) {
                if (!is_dripdrop_ack(message, m_frameRequestId)) return end();
                m_state = State::Streaming;
                return do_next_frame();
            }
            // Answered as an ordinary request (a dripdrop request too), between two frames.
            return do_serve(false);
        }
        case State::Handshake:
        case State::Streaming:
        case State::Ended:
            return end();
    }
}

template <class Stream>
void BasicWebSocketSession<Stream>::do_verify() {
    const base::ByteView message(static_cast<const uint8_t*>(m_buffer.data().data()),
                                 m_buffer.size());
    run_blocking(
        *core(), m_ws.get_executor(),
        [session = m_session, message, s = self()] {
            return wtp_server::verify_challenge_response(*session, message);
        },
        [s = self()](base::Status verified) { s->on_verified(std::move(verified)); },
        [](std::string fault) { return base::Status(base::Error::internal(std::move(fault))); });
}

template <class Stream>
void BasicWebSocketSession<Stream>::on_verified(base::Status verified) {
    if (m_state == State::Ended) return;
    if (!verified.ok()) {
        core()->refusals().note(TransportRefusal::ChallengeFailed);
        return end();
    }
    m_state = State::Serving;
    do_receive();
}

template <class Stream>
void BasicWebSocketSession<Stream>::do_serve(bool dripdropCheck) {
    const base::ByteView message(static_cast<const uint8_t*>(m_buffer.data().data()),
                                 m_buffer.size());
    auto then = [s = self()](Served served) { s->on_served(std::move(served)); };
    auto onFault = [](std::string fault) -> Served {
        return base::Error::internal(std::move(fault));
    };
    if (!message.empty() && message[0] == wtp_server::kTagRequestPut) {
        // A put is answered by the store's writer once it is durable; the pool's thread does not
        // wait for the disk. The session is held by the answer.
        return run_blocking_answered<Served>(
            *core(), m_ws.get_executor(),
            [session = m_session, message](const auto& answer) {
                wtp_server::wtp_session_step_async(
                    session, message, [answer](base::Result<base::Bytes> response) {
                        if (!response.ok()) return answer(Served(std::move(response).error()));
                        answer(Served(std::move(response).value()));
                    });
            },
            std::move(then), std::move(onFault));
    }
    // A listing answered from memory is served on this strand; the rest waits on the pool.
    run_here_or_blocking(
        answers_from_memory(message), *core(), m_ws.get_executor(),
        [session = m_session, message, dripdropCheck, s = self()]() -> Served {
            if (dripdropCheck) {
                DripdropRequestResult request = wtp_dripdrop_request(*session, message);
                if (auto* error = std::get_if<base::Error>(&request)) return std::move(*error);
                if (auto* stream = std::get_if<std::unique_ptr<DripdropStream>>(&request)) {
                    return std::shared_ptr<DripdropStream>(std::move(*stream));
                }
            }
            auto response = wtp_server::wtp_session_step(*session, message);
            if (!response.ok()) return std::move(response).error();
            return std::move(response).value();
        },
        std::move(then), std::move(onFault));
}

template <class Stream>
void BasicWebSocketSession<Stream>::on_served(Served served) {
    if (m_state == State::Ended) return;
    if (std::holds_alternative<base::Error>(served)) {
        core()->refusals().note(TransportRefusal::SessionDropped);
        return end();
    }
    if (auto* stream = std::get_if<std::shared_ptr<DripdropStream>>(&served)) {
        m_stream = std::move(*stream);
        m_state = State::Streaming;
        return do_next_frame();
    }
    do_write(std::move(std::get<base::Bytes>(served)));
}

template <class Stream>
void BasicWebSocketSession<Stream>::do_next_frame() {
    run_blocking(
        *core(), m_ws.get_executor(),
        [stream = m_stream, s = self()] { return wtp_dripdrop_stream(*stream); },
        [s = self()](DripdropFrameResult frame) { s->on_frame(std::move(frame)); },
        [](std::string fault) -> DripdropFrameResult {
            return base::Error::internal(std::move(fault));
        });
}

template <class Stream>
void BasicWebSocketSession<Stream>::on_frame(DripdropFrameResult frame) {
    if (m_state == State::Ended) return;
    if (std::holds_alternative<base::Error>(frame)) {
        core()->refusals().note(TransportRefusal::DripdropCut);
        return end();
    }
    if (std::holds_alternative<DripdropEnd>(frame)) {
        m_stream.reset();
        m_state = State::Serving;
        return do_receive();
    }
    base::Bytes bytes = std::move(std::get<base::Bytes>(frame));
    const auto header = read_dripdrop_frame_header(bytes);
    if (!header) return end();
    m_frameRequestId = header->requestId;
    m_ackWanted = header->ack_requested();
    do_write(std::move(bytes));
}

template <class Stream>
void BasicWebSocketSession<Stream>::end() {
    if (m_state == State::Ended) return;
    m_state = State::Ended;
    m_deadline = net::steady_timer::time_point::max();
    m_timer.expires_at(net::steady_timer::time_point::max());
    // Dropped, not closed: no close message, no reason.
    stream_access::drop(beast::get_lowest_layer(m_ws));
    m_stream.reset();
    m_session.reset();
    m_permit.release();
}

}  // namespace tambrel::lan_server::detail
