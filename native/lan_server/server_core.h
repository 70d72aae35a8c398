#pragma once

// Internal to the LAN server: what every connection of one server shares. Includes Asio.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lan_server/http_wtp_sessions.h"
#include "lan_server/lan_server.h"
#include "lan_server/session_limiter.h"
#include "willow_store/entry_store.h"

namespace tambrel::lan_server::detail {

class ServerCore;

// One open connection (or the listener). It registers itself with the core when it starts and
// leaves when it is destroyed, so that a stop can reach every connection that is still alive.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(std::shared_ptr<ServerCore> core);
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Ends the connection; callable from any thread (the work is posted onto its strand).
    virtual void close() = 0;

protected:
    // Registers with the core; call once, when the connection starts.
    void track();
    const std::shared_ptr<ServerCore>& core() const { return m_core; }

private:
    std::shared_ptr<ServerCore> m_core;
};

// Shared by the listener and every connection of one server; lives as long as the last of
// them. Thread-safe.
class ServerCore {
public:
    ServerCore(boost::asio::io_context& io, boost::asio::thread_pool& blocking,
               LanServerOptions options);
    // Connections spread over `loops` in turn. Requires: at least one loop.
    ServerCore(std::vector<boost::asio::io_context*> loops, boost::asio::thread_pool& blocking,
               LanServerOptions options);

    // The loop of the listener.
    boost::asio::io_context& io() { return *m_loops.front(); }
    // The loop of the next connection (the loops in turn).
    boost::asio::io_context& next_loop() {
        return *m_loops[m_nextLoop.fetch_add(1, std::memory_order_relaxed) % m_loops.size()];
    }
    boost::asio::thread_pool& blocking() { return m_blocking; }
    const LanServerOptions& options() const { return m_options; }
    SessionLimiter& limiter() { return m_limiter; }
    HttpWtpSessions& http_sessions() { return m_httpSessions; }
    // Where the connections note what they refuse (shared with the HTTP session table).
    TransportRefusals& refusals() { return m_httpSessions.refusals(); }

    [[nodiscard]] bool stopping() const;
    // Marks the server stopping and closes every registered connection: a snapshot of weak
    // pointers is taken under the lock and each live one is told to close.
    void stop_all();
    [[nodiscard]] bool wait_idle(std::chrono::milliseconds timeout);

private:
    friend class Connection;
    void add(Connection* connection, std::weak_ptr<Connection> handle);
    void remove(Connection* connection);

    const std::vector<boost::asio::io_context*> m_loops;
    std::atomic<size_t> m_nextLoop{0};
    boost::asio::thread_pool& m_blocking;
    LanServerOptions m_options;
    SessionLimiter m_limiter;
    HttpWtpSessions m_httpSessions;

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_stopping = false;                                                   // guarded by m_mutex
    std::unordered_map<Connection*, std::weak_ptr<Connection>> m_connections;  // guarded
};

// Runs `work` on the blocking pool and hands its result to `then` on `executor` (a connection's
// strand). An exception thrown by the work becomes `onFault(text)`'s value, so nothing escapes
// into the pool's threads.
template <typename Executor, typename Work, typename Then, typename OnFault>
void run_blocking(ServerCore& core, Executor executor, Work work, Then then, OnFault onFault) {
    boost::asio::post(core.blocking(), [executor, work = std::move(work), then = std::move(then),
                                        onFault = std::move(onFault)]() mutable {
        auto result = [&] {
            try {
                return work();
            } catch (const std::exception& e) {
                return onFault(std::string(e.what()));
            } catch (...) {
                return onFault(std::string("unknown fault"));
            }
        }();
        boost::asio::post(executor, [then = std::move(then), result = std::move(result)]() mutable {
            then(std::move(result));
        });
    });
}

// Runs `work` at once on the calling thread (a connection's strand) and hands its result to
// `then` there, exceptions mapped as run_blocking maps them. For work that never waits: it
// keeps the strand's thread meanwhile, and saves the two thread hand-offs of run_blocking.
template <typename Work, typename Then, typename OnFault>
void run_here(Work work, Then then, OnFault onFault) {
    auto result = [&] {
        try {
            return work();
        } catch (const std::exception& e) {
            return onFault(std::string(e.what()));
        } catch (...) {
            return onFault(std::string("unknown fault"));
        }
    }();
    then(std::move(result));
}

// run_blocking for work that answers later, perhaps on another thread: `work` is called on the
// blocking pool with an `answer` callable (copyable) and hands it its result once, when it has
// one; `then` gets it on `executor`. An exception thrown by the work (which then has not
// answered and will not) becomes `onFault(text)`'s value. The pool's thread is free as soon as
// the work returns.
template <typename Result, typename Executor, typename Work, typename Then, typename OnFault>
void run_blocking_answered(ServerCore& core, Executor executor, Work work, Then then,
                           OnFault onFault) {
    boost::asio::post(core.blocking(), [executor, work = std::move(work), then = std::move(then),
                                        onFault = std::move(onFault)]() mutable {
        auto answer = [executor, then](Result result) {
            boost::asio::post(executor, [then, result = std::move(result)]() mutable {
                then(std::move(result));
            });
        };
        try {
            work(answer);
        } catch (const std::exception& e) {
            answer(onFault(std::string(e.what())));
        } catch (...) {
            answer(onFault(std::string("unknown fault")));
        }
    });
}

// run_here when `here`, run_blocking otherwise.
template <typename Executor, typename Work, typename Then, typename OnFault>
void run_here_or_blocking(bool here, ServerCore& core, Executor executor, Work work, Then then,
                          OnFault onFault) {
    if (here) return run_here(std::move(work), std::move(then), std::move(onFault));
    run_blocking(core, std::move(executor), std::move(work), std::move(then), std::move(onFault));
}

}  // namespace tambrel::lan_server::detail
