#pragma once

// Internal to the LAN server: the few things the connections do to their stream below the HTTP
// and WebSocket layers, for a TCP stream and for the in-memory streams the tests use.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>

namespace tambrel::lan_server::detail::stream_access {

// Arms the stream's own deadline for the next operations. Streams without one (the tests'
// in-memory streams) keep no time.
template <class Stream>
void set_expiry(Stream& stream, std::chrono::milliseconds limit) {
    if constexpr (requires { stream.expires_after(limit); }) stream.expires_after(limit);
}

template <class Stream>
void clear_expiry(Stream& stream) {
    if constexpr (requires { stream.expires_never(); }) stream.expires_never();
}

// Ends the sending side and keeps reading possible. A stream without half-closing is closed.
template <class Stream>
void shut_send(Stream& stream) {
    if constexpr (requires { stream.socket(); }) {
        boost::beast::error_code ignored;
        stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    } else {
        stream.close();
    }
}

// Drops the connection: no further reads or writes, pending ones complete with an error.
template <class Stream>
void drop(Stream& stream) {
    if constexpr (requires { stream.socket(); }) {
        boost::beast::error_code ignored;
        stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    } else {
        stream.close();
    }
}

}  // namespace tambrel::lan_server::detail::stream_access
