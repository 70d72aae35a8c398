#include "lan_server/event_loops.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

namespace tambrel::lan_server {

namespace net = boost::asio;

// What keeps one loop running while it has nothing to do.
struct EventLoops::Loop {
    explicit Loop(net::io_context& io) : work(io.get_executor()) {}
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
};

EventLoops::EventLoops(size_t count) {
    m_loops.reserve(count);
    m_running.reserve(count);
    m_threads.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // One thread runs it: the scheduler keeps every ready handler on that thread.
        m_loops.push_back(std::make_unique<net::io_context>(1));
        m_running.push_back(std::make_unique<Loop>(*m_loops.back()));
    }
    try {
        for (size_t i = 0; i < count; ++i) {
            m_threads.emplace_back([io = m_loops[i].get()] {
                // A handler that throws must not end the loop for every connection on it.
                for (;;) {
                    try {
                        io->run();
                        return;
                    } catch (...) {
                    }
                }
            });
        }
    } catch (...) {
        stop();
        throw;
    }
}

EventLoops::~EventLoops() { stop(); }

net::io_context& EventLoops::next() {
    return *m_loops[m_next.fetch_add(1, std::memory_order_relaxed) % m_loops.size()];
}

void EventLoops::stop() {
    for (size_t i = 0; i < m_loops.size(); ++i) {
        m_running[i]->work.reset();
        m_loops[i]->stop();
    }
    for (auto& t : m_threads) {
        if (t.joinable()) t.join();
    }
}

}  // namespace tambrel::lan_server
