#include "lan_server/event_loops.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tambrel::lan_server {
namespace {

namespace net = boost::asio;

// The thread that runs a handler posted to `io`, once it has run.
std::thread::id thread_of(net::io_context& io) {
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    net::post(io, [&ran] { ran.set_value(std::this_thread::get_id()); });
    return id.get();
}

// Each loop is one thread, the same for everything posted to it, and no loop shares its thread;
// next() hands the loops out in turn.
TEST(EventLoopsTest, EachLoopRunsOnOneThreadOfItsOwn) {
    EventLoops loops(3);
    ASSERT_EQ(loops.size(), 3u);
    std::set<std::thread::id> all;
    for (size_t i = 0; i < loops.size(); ++i) {
        const std::thread::id first = thread_of(loops.at(i));
        EXPECT_NE(first, std::this_thread::get_id());
        for (int k = 0; k < 20; ++k) EXPECT_EQ(thread_of(loops.at(i)), first) << "loop " << i;
        all.insert(first);
    }
    EXPECT_EQ(all.size(), loops.size());
    std::vector<net::io_context*> handed;
    for (size_t i = 0; i < 2 * loops.size(); ++i) handed.push_back(&loops.next());
    for (size_t i = 0; i < loops.size(); ++i) {
        EXPECT_NE(handed[i], handed[(i + 1) % loops.size()]);
        EXPECT_EQ(handed[i], handed[i + loops.size()]);
    }
}

// A handler that throws is dropped; the loop serves what comes after it.
TEST(EventLoopsTest, AThrowingHandlerDoesNotEndItsLoop) {
    EventLoops loops(1);
    net::post(loops.at(0), [] { throw std::runtime_error("a faulty handler"); });
    std::promise<void> after;
    auto ran = after.get_future();
    net::post(loops.at(0), [&after] { after.set_value(); });
    EXPECT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Stopping joins every thread and drops what was not run yet; a second stop does nothing.
TEST(EventLoopsTest, StopJoinsAndDropsWhatWasNotRun) {
    EventLoops loops(2);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    net::post(loops.at(0), [&entered, released] {
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();
    auto dropped = std::make_shared<int>(0);
    net::post(loops.at(0), [dropped] { ++*dropped; });
    std::thread stopper([&] { loops.stop(); });
    // The handler that runs is let go once the loop is told to stop.
    while (!loops.at(0).stopped()) std::this_thread::yield();
    release.set_value();
    stopper.join();
    loops.stop();
    EXPECT_EQ(*dropped, 0);
}

}  // namespace
}  // namespace tambrel::lan_server
