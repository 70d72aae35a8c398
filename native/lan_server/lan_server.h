#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "lan_server/http_wtp_sessions.h"
#include "lan_server/put_timeline.h"
#include "willow_store/entry_store.h"
#include "wtp_server/wtp_server_session.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace tambrel::lan_server {

class EventLoops;

inline constexpr size_t kWebSocketSessions = 16;
inline constexpr std::chrono::milliseconds kWebSocketReceiveTimeout{300000};

struct LanServerOptions {
    // The entry store every session uses; required.
    std::shared_ptr<willow_store::EntryStore> store;
    // Concurrent WebSocket sessions; a further upgrade gets 503 "at capacity".
    size_t webSocketSessions = kWebSocketSessions;
    // The HTTP session table.
    HttpWtpSessionsOptions http;
    // Handed to every WebSocket session.
    wtp_server::SessionOptions session;
    // (The held memory of `http.sessionOptions` and of `session`: when only one is given the
    // other shares it, and when neither is, the server makes one of kHeldMemoryBudget for both.)
    // The limit on every single wait for a WebSocket message.
    std::chrono::milliseconds webSocketReceiveTimeout = kWebSocketReceiveTimeout;
    // The limit on reading one HTTP request (and on an idle keep-alive connection).
    std::chrono::milliseconds httpReadTimeout{30000};
    // The limit on sending one message or response piece to a peer that does not read.
    std::chrono::milliseconds writeTimeout{300000};
    // When set, every put served over HTTP adds its stretches between hand-offs here.
    std::shared_ptr<PutTimeline> putTimeline;
};

// The LAN sync server: one TCP listener serving WTP over WebSocket (GET "/wtp" with an
// upgrade) and over HTTP (POST "/wtp"), and "/health". Every connection runs on a strand of
// `io`, or of one of `loops` (given to the connections in turn; the listener is on the first);
// what needs nothing that blocks (a listing answered from memory, the connection's own reads,
// writes and timers) is served there, on the connection's one thread when its loop has one.
// Everything that blocks (the other WTP steps, which wait for the store and hash payloads,
// dripdrop frames) runs on `blocking`, one piece at a time per connection.
//
// Stopping closes the listener and every open connection: WebSocket sessions end (their
// connection is dropped), HTTP connections take no further request and running dripdrop
// answers are cut. Work already running on `blocking` finishes; what it stored is durable.
//
// `io` (or `loops`) and `blocking` must outlive the server and be run by threads of their own.
// Thread-safe.
class LanServer {
public:
    // Binds a listener on `address` ("0.0.0.0", "127.0.0.1") and `port` (0: the system chooses)
    // without accepting yet. Fails with the system's error text.
    [[nodiscard]] static base::Result<std::unique_ptr<LanServer>> bind(
        boost::asio::io_context& io, boost::asio::thread_pool& blocking, const std::string& address,
        uint16_t port, LanServerOptions options);
    // The same with the connections spread over `loops`, each served on the one thread of its
    // loop.
    [[nodiscard]] static base::Result<std::unique_ptr<LanServer>> bind(
        EventLoops& loops, boost::asio::thread_pool& blocking, const std::string& address,
        uint16_t port, LanServerOptions options);

    // Stops (when still serving) and waits for the connections to end.
    ~LanServer();
    LanServer(const LanServer&) = delete;
    LanServer& operator=(const LanServer&) = delete;

    // The bound port, read back from the socket.
    [[nodiscard]] uint16_t port() const;

    // Starts accepting connections.
    void start();
    // Stops accepting and closes every connection; returns at once.
    void stop();
    // Waits until the listener and every connection have ended; false on timeout.
    [[nodiscard]] bool wait_stopped(std::chrono::milliseconds timeout);
    // True while the listener accepts: false after stop() and after an accept failure that
    // ended it.
    [[nodiscard]] bool is_serving() const;
    // Free WebSocket permits, for tests.
    [[nodiscard]] size_t free_websocket_permits() const;

private:
    struct Impl;
    explicit LanServer(std::unique_ptr<Impl> impl);
    [[nodiscard]] static base::Result<std::unique_ptr<LanServer>> bind_on(
        std::vector<boost::asio::io_context*> loops, boost::asio::thread_pool& blocking,
        const std::string& address, uint16_t port, LanServerOptions options);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tambrel::lan_server
