#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace tambrel::lan_server {

// A fixed number of event loops, each an io_context run by exactly one thread of its own (and
// told so, so that it never hands a ready handler to another thread). A connection given one loop
// has all its handlers run on that loop's thread: a request is read, served in place when it
// needs nothing that blocks, and answered without a hop between threads. Work posted from
// elsewhere (an answer from the blocking pool or the store's writer) wakes that one thread.
//
// A handler that throws is dropped and its loop goes on. stop() (and the destructor) ends every
// loop, dropping the handlers not yet run, and joins the threads. size(), at() and next() are
// thread-safe; stop() is the owner's, called from one thread.
class EventLoops {
public:
    // Requires: count >= 1. Throws std::system_error when a thread cannot be started.
    explicit EventLoops(size_t count);
    ~EventLoops();
    EventLoops(const EventLoops&) = delete;
    EventLoops& operator=(const EventLoops&) = delete;

    [[nodiscard]] size_t size() const { return m_loops.size(); }
    // Requires: index < size().
    [[nodiscard]] boost::asio::io_context& at(size_t index) { return *m_loops[index]; }
    // The loops in turn, to spread connections over them.
    [[nodiscard]] boost::asio::io_context& next();

    // Stops every loop and joins its thread; further calls do nothing. Call it from none of the
    // loops' own threads.
    void stop();

private:
    struct Loop;
    std::vector<std::unique_ptr<boost::asio::io_context>> m_loops;
    std::vector<std::unique_ptr<Loop>> m_running;
    std::vector<std::thread> m_threads;
    std::atomic<size_t> m_next{0};
};

}  // namespace tambrel::lan_server
