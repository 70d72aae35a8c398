#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "api/bridge_buffers.h"
#include "api/bridge_runtime.h"
#include "api/thread_pool.h"
#include "base/bytes.h"

namespace tambrel::lurren_embed {
class EmbeddedServerHost;
}  // namespace tambrel::lurren_embed

namespace tambrel::crypto_core {
class CryptoWorker;
class ThreadReceiverTables;
}  // namespace tambrel::crypto_core

namespace tambrel::william3 {
class LazyWilliam3Pool;
}  // namespace tambrel::william3

namespace tambrel::api {

// Receives the result buffer of one asynchronous call, on the thread that finished the work; the
// bytes are valid only during the call (a taken payload lies where its receiver keeps it).
using ReplyPoster = std::function<void(int64_t port, base::ByteView result)>;

// The host of the embedded LAN server that ids 5 to 8 use; asked for on the first LAN call,
// so that no server thread starts before one is needed.
using LanHostProvider = std::function<lurren_embed::EmbeddedServerHost&()>;

// What the functions run on, owned by the bridge context and borrowed by its dispatcher: the
// crypto worker of id 1's receiver commands, the callers' own receiver tables of id 2, the
// WILLIAM3 pool of id 9 and crypto code 17, and the LAN host of ids 5 to 8.
struct BridgeHandlers {
    crypto_core::CryptoWorker& cryptoWorker;
    crypto_core::ThreadReceiverTables& callerReceivers;
    william3::LazyWilliam3Pool& batchPool;
    LanHostProvider lanHost;
};

// The two dispatchers behind the exports: read the arguments of one call by function id, free
// the buffer, then run the function (the synchronous one) or queue it (the asynchronous one:
// ids 1, 3, 4 and 9 on the pool, 5, 6 and 8 on the runtime) and post its result.
//
// Every call gives exactly one result buffer: Success with the function's value, Error with a
// handler's message, or Panic for a fault (bad arguments, a job that cannot be queued, an
// exception in a handler). Nothing throws out of either dispatcher.
//
// Ids 5, 6 and 8 run on the runtime: the browse starts there and reports when its time is up
// (no thread waits for it), start and stop run there to their end. Id 7 copies the status on
// the caller's thread.
//
// `pool`, `runtime`, the handlers and whatever `poster` refers to must outlive every job queued
// here. Thread-safe.
class BridgeDispatcher {
public:
    BridgeDispatcher(ThreadPool& pool, BridgeRuntime& runtime, ReplyPoster poster,
                     BridgeHandlers handlers)
        : m_pool(pool),
          m_runtime(runtime),
          m_poster(std::move(poster)),
          m_handlers(std::move(handlers)) {}

    void dispatch_primary(int32_t functionId, int64_t port, ArgumentBuffer arguments,
                          int32_t dataLength) noexcept;
    [[nodiscard]] base::Bytes dispatch_sync(int32_t functionId, ArgumentBuffer arguments,
                                            int32_t dataLength) noexcept;

private:
    ThreadPool& m_pool;
    BridgeRuntime& m_runtime;
    ReplyPoster m_poster;
    BridgeHandlers m_handlers;
};

}  // namespace tambrel::api
