#pragma once

// Internal to the LAN server. Includes Beast.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "lan_server/dripdrop.h"
#include "lan_server/server_core.h"
#include "lan_server/session_limiter.h"
#include "wtp_server/wtp_server_session.h"

namespace tambrel::lan_server::detail {

// One WTP session over one upgraded connection. The server speaks first (ServerSetupMessage),
// expects a ChallengeResponse, then handles one request at a time, answering each with one
// message or with a dripdrop stream that pauses for a DripdropAck after every frame that asks
// for one. The session, the stream and the WebSocket permit live exactly as long as the
// connection. Every failure ends it by dropping the connection, without a close message and
// without a reason.
//
// Everything runs on the connection's strand; the WTP work runs on the blocking pool, one piece
// at a time, so the session is never used by two operations at once. At most one outgoing
// message is buffered.
//
// `Stream` is the connection below the WebSocket layer: boost::beast::tcp_stream in the server;
// the tests run it over Beast's in-memory test stream.
template <class Stream>
class BasicWebSocketSession final : public Connection {
public:
    BasicWebSocketSession(Stream stream, std::shared_ptr<ServerCore> core,
                          SessionLimiter::Permit permit);

    // Answers the upgrade (101) and runs the session.
    void start(boost::beast::http::request<boost::beast::http::string_body> request);
    void close() override;

private:
    enum class State { Handshake, Challenge, Serving, Streaming, AwaitingAck, Ended };
    // The answer to a message in the request loop: an error (ends the session), a response to
    // send, or a dripdrop stream to run.
    using Served = std::variant<base::Error, base::Bytes, std::shared_ptr<DripdropStream>>;

    std::shared_ptr<BasicWebSocketSession> self();

    void on_accept(boost::beast::error_code ec);
    void do_write(base::Bytes message);
    void on_write(boost::beast::error_code ec, std::size_t bytes);
    void do_receive();
    void on_receive(boost::beast::error_code ec, std::size_t bytes);
    // The limit on the wait that starts now. One timer wait stays outstanding across messages:
    // arming and disarming move m_deadline only, and the wait, when it fires before the
    // deadline, waits again for it; only a deadline earlier than the wait re-arms the timer.
    void arm_timer(std::chrono::milliseconds limit);
    void disarm_timer();
    void on_timer(boost::beast::error_code ec);
    void on_control(boost::beast::websocket::frame_type kind);
    void do_verify();
    void on_verified(base::Status verified);
    void do_serve(bool dripdropCheck);
    void on_served(Served served);
    void do_next_frame();
    void on_frame(DripdropFrameResult frame);
    void end();

    boost::beast::websocket::stream<Stream> m_ws;
    boost::asio::steady_timer m_timer;
    boost::asio::steady_timer::time_point m_deadline = boost::asio::steady_timer::time_point::max();
    bool m_timerWaiting = false;
    boost::beast::flat_buffer m_buffer;
    SessionLimiter::Permit m_permit;
    std::shared_ptr<wtp_server::WtpServerSession> m_session;
    std::shared_ptr<DripdropStream> m_stream;
    base::Bytes m_out;
    State m_state = State::Handshake;
    uint64_t m_frameRequestId = 0;
    bool m_ackWanted = false;
};

using WebSocketSession = BasicWebSocketSession<boost::beast::tcp_stream>;
extern template class BasicWebSocketSession<boost::beast::tcp_stream>;

}  // namespace tambrel::lan_server::detail
