/*
 * Opens a listening TCP socket, accepts connections in a loop and gives each one to an
 * HttpConnection. Both bind() overloads end in bind_on(), which opens the socket synchronously so
 * that errors come back as a result; start() then sets the accept loop going. Stopping goes
 * through the ServerCore that the listener shares with the connections, and wait_stopped() lets go
 * of the listener before it waits. The accept loop and its retry timer run on one strand.
 */
#include "lan_server/lan_server.h"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>

#include "lan_server/event_loops.h"
#include "lan_server/http_connection.h"
#include "lan_server/server_core.h"

namespace tambrel::lan_server {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace detail {
namespace {

// Accept failures that pass (the process or the system is out of descriptors or memory for
// a moment) are retried after this pause; any other failure ends the listener.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

bool is_passing_accept_error(const beast::error_code& ec) {
    // connection_aborted concerns one peer that left before it was accepted, so it does not end
    // the listener either.
    return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
           ec == net::error::no_memory || ec == net::error::connection_aborted;
}

}  // namespace

// Accepts connections until it is closed; each one becomes an HttpConnection on a strand of its
// own, on the server's loops in turn.
class Listener final : public Connection {
public:
    Listener(tcp::acceptor acceptor, std::shared_ptr<ServerCore> core)
        : Connection(std::move(core)),
          m_acceptor(std::move(acceptor)),
          m_retry(m_acceptor.get_executor()) {}

    void start() {
        track();
        // Set before the dispatch: if the first accept fails at once, end() clears the flag, and
        // setting it afterwards would show an ended listener as serving.
        m_serving = true;
        net::dispatch(m_acceptor.get_executor(), [s = self()] { s->do_accept(); });
    }

    void close() override {
        net::post(m_acceptor.get_executor(), [s = self()] { s->end(); });
    }

    [[nodiscard]] bool serving() const { return m_serving; }

private:
    std::shared_ptr<Listener> self() {
        return std::static_pointer_cast<Listener>(shared_from_this());
    }

    void do_accept() {
        // Cancelling the timer does not recall a wait that has already completed, so its handler
        // can still come here after end() has closed the acceptor.
        if (!m_acceptor.is_open()) return end();
        // The strand made here is for the new socket; on_accept itself runs on the acceptor's
        // strand.
        m_acceptor.async_accept(net::make_strand(core()->next_loop()),
                                beast::bind_front_handler(&Listener::on_accept, self()));
    }

    void on_accept(beast::error_code ec, tcp::socket socket) {
        if (!m_acceptor.is_open() || core()->stopping()) return end();
        if (ec) {
            if (!is_passing_accept_error(ec)) return end();
            // Without the pause, an accept that fails at once for lack of descriptors would be
            // retried in a busy loop until one is freed.
            m_retry.expires_after(kAcceptRetryPause);
            return m_retry.async_wait([s = self()](beast::error_code waited) {
                if (waited) return s->end();
                s->do_accept();
            });
        }
        // Requests and answers are small and one at a time: no waiting for more to send.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpConnection>(beast::tcp_stream(std::move(socket)), core())->start();
        do_accept();
    }

    // Runs on the strand and may run twice: closing the acceptor aborts a pending accept, whose
    // handler comes back here and finds nothing left to close.
    void end() {
        m_serving = false;
        beast::error_code ignored;
        m_retry.cancel();
        m_acceptor.close(ignored);
    }

    // Declared before m_retry, which the constructor builds from this member's executor.
    tcp::acceptor m_acceptor;
    net::steady_timer m_retry;
    std::atomic<bool> m_serving{false};
};

}  // namespace detail

struct LanServer::Impl {
    std::shared_ptr<detail::ServerCore> core;
    std::shared_ptr<detail::Listener> listener;
    uint16_t port = 0;
};

LanServer::LanServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

LanServer::~LanServer() {
    stop();
    (void)wait_stopped(std::chrono::seconds(5));
}

base::Result<std::unique_ptr<LanServer>> LanServer::bind(net::io_context& io,
                                                         net::thread_pool& blocking,
                                                         const std::string& address, uint16_t port,
                                                         LanServerOptions options) {
    return bind_on({&io}, blocking, address, port, std::move(options));
}

base::Result<std::unique_ptr<LanServer>> LanServer::bind(EventLoops& loops,
                                                         net::thread_pool& blocking,
                                                         const std::string& address, uint16_t port,
                                                         LanServerOptions options) {
    std::vector<net::io_context*> all;
    all.reserve(loops.size());
    for (size_t i = 0; i < loops.size(); ++i) all.push_back(&loops.at(i));
    return bind_on(std::move(all), blocking, address, port, std::move(options));
}

base::Result<std::unique_ptr<LanServer>> LanServer::bind_on(std::vector<net::io_context*> loops,
                                                            net::thread_pool& blocking,
                                                            const std::string& address,
                                                            uint16_t port,
                                                            LanServerOptions options) {
    if (!options.store) return base::Error::invalid_argument("the LAN server needs an entry store");
    net::io_context& io = *loops.front();
    beast::error_code ec;
    // Takes literal addresses only: "localhost" fails here, as no name is looked up.
    const auto ip = net::ip::make_address(address, ec);
    if (ec) return base::Error::invalid_argument(ec.message());
    const tcp::endpoint endpoint(ip, port);
    tcp::acceptor acceptor(net::make_strand(io));
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if those before it succeeded, so ec keeps the first failure. The option
    // has to precede bind(), which can then succeed while old connections on the port are in
    // TIME_WAIT.
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    // From here the system completes connections by itself; clients that come before start() wait
    // in its queue.
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return base::Error::io_error(ec.message());
    // A request for port 0 may end up on 49152, say, and only the socket knows it.
    const auto local = acceptor.local_endpoint(ec);
    if (ec) return base::Error::io_error(ec.message());

    auto impl = std::make_unique<Impl>();
    impl->port = local.port();
    impl->core =
        std::make_shared<detail::ServerCore>(std::move(loops), blocking, std::move(options));
    impl->listener = std::make_shared<detail::Listener>(std::move(acceptor), impl->core);
    return std::unique_ptr<LanServer>(new LanServer(std::move(impl)));
}

uint16_t LanServer::port() const { return m_impl->port; }

// Not to be called after wait_stopped(), which leaves the listener null.
void LanServer::start() { m_impl->listener->start(); }

void LanServer::stop() { m_impl->core->stop_all(); }

// Call stop() first: a pending accept keeps the listener alive, and the wait would run to its
// timeout.
bool LanServer::wait_stopped(std::chrono::milliseconds timeout) {
    // The listener counts as a connection until its last handler has let it go.
    m_impl->listener.reset();
    return m_impl->core->wait_idle(timeout);
}

bool LanServer::is_serving() const { return m_impl->listener && m_impl->listener->serving(); }

size_t LanServer::free_websocket_permits() const { return m_impl->core->limiter().available(); }

}  // namespace tambrel::lan_server
