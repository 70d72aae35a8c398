#include "lan_server/server_core.h"

#include <utility>
#include <vector>

namespace tambrel::lan_server::detail {

namespace {

// Makes `a` and `b` one shared object: the one either names, else a new one.
template <typename T, typename... Args>
void share_one(std::shared_ptr<T>& a, std::shared_ptr<T>& b, Args&&... args) {
    if (!a) a = b ? b : std::make_shared<T>(std::forward<Args>(args)...);
    if (!b) b = a;
}

// HTTP and WebSocket sessions count what they keep for their peers in one held memory, so that
// its budget bounds the server as a whole, and hash short payloads on one pool of the server's
// (one worker per hardware thread, started by the first such put).
LanServerOptions with_shared_session_state(LanServerOptions options) {
    share_one(options.http.sessionOptions.heldMemory, options.session.heldMemory);
    share_one(options.http.sessionOptions.payloadTrees, options.session.payloadTrees,
              options.session.heldMemory);
    share_one(options.http.sessionOptions.payloadDigests, options.session.payloadDigests,
              size_t{0});
    return options;
}

}  // namespace

Connection::Connection(std::shared_ptr<ServerCore> core) : m_core(std::move(core)) {}

Connection::~Connection() { m_core->remove(this); }

void Connection::track() { m_core->add(this, weak_from_this()); }

ServerCore::ServerCore(boost::asio::io_context& io, boost::asio::thread_pool& blocking,
                       LanServerOptions options)
    : ServerCore(std::vector<boost::asio::io_context*>{&io}, blocking, std::move(options)) {}

ServerCore::ServerCore(std::vector<boost::asio::io_context*> loops,
                       boost::asio::thread_pool& blocking, LanServerOptions options)
    : m_loops(std::move(loops)),
      m_blocking(blocking),
      m_options(with_shared_session_state(std::move(options))),
      m_limiter(m_options.webSocketSessions),
      m_httpSessions(m_options.store, m_options.http) {}

bool ServerCore::stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void ServerCore::add(Connection* connection, std::weak_ptr<Connection> handle) {
    std::lock_guard lock(m_mutex);
    m_connections.emplace(connection, std::move(handle));
}

void ServerCore::remove(Connection* connection) {
    std::lock_guard lock(m_mutex);
    // Only connections that started are registered; erasing an absent key is harmless.
    m_connections.erase(connection);
    if (m_connections.empty()) m_idle.notify_all();
}

void ServerCore::stop_all() {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        live.reserve(m_connections.size());
        for (const auto& [raw, weak] : m_connections) {
            if (auto strong = weak.lock()) live.push_back(std::move(strong));
        }
    }
    // Outside the lock: a connection dropped here may unregister itself.
    for (const auto& connection : live) connection->close();
}

bool ServerCore::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [&] { return m_connections.empty(); });
}

}  // namespace tambrel::lan_server::detail
