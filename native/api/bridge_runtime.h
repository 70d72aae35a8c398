#pragma once

#include <cstddef>
#include <memory>

#include "api/thread_pool.h"

namespace tambrel::api {

// The bridge's asynchronous runtime: an event loop run by a fixed number of threads, for the
// functions that wait on network events (the LAN server and the peer browse) without holding a
// thread. Tasks are spawned and not joined.
//
// The destructor stops the loop and joins its threads (tasks not yet run are dropped).
// Thread-safe.
class BridgeRuntime {
public:
    // Requires: threads >= 1.
    explicit BridgeRuntime(size_t threads);
    ~BridgeRuntime();
    BridgeRuntime(const BridgeRuntime&) = delete;
    BridgeRuntime& operator=(const BridgeRuntime&) = delete;

    void spawn(Job task);

    [[nodiscard]] size_t thread_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tambrel::api
