#include "api/bridge_runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <vector>

namespace tambrel::api {

namespace net = boost::asio;

struct BridgeRuntime::Impl {
    net::io_context context;
    net::executor_work_guard<net::io_context::executor_type> work{context.get_executor()};
    std::vector<std::thread> threads;
};

BridgeRuntime::BridgeRuntime(size_t threads) : m_impl(std::make_unique<Impl>()) {
    m_impl->threads.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
        m_impl->threads.emplace_back([impl = m_impl.get()] {
            // A task that throws must not end the loop for everyone else.
            for (;;) {
                try {
                    impl->context.run();
                    return;
                } catch (...) {
                }
            }
        });
    }
}

BridgeRuntime::~BridgeRuntime() {
    m_impl->work.reset();
    m_impl->context.stop();
    for (auto& t : m_impl->threads) t.join();
}

void BridgeRuntime::spawn(Job task) {
    auto shared = std::make_shared<Job>(std::move(task));
    net::post(m_impl->context, [shared] { (*shared)(); });
}

size_t BridgeRuntime::thread_count() const { return m_impl->threads.size(); }

}  // namespace tambrel::api
