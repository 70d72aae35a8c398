#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "api/bridge_buffers.h"
#include "api/bridge_runtime.h"
#include "api/thread_pool.h"
#include "base/bytes.h"

namespace tambrel::api {

// Receives the result buffer of one asynchronous call, on the thread that finished the work.
using ReplyPoster = std::function<void(int64_t port, base::Bytes result)>;

// Until the LAN server is built into the library, its functions answer with these errors.
inline constexpr std::string_view kLanServerUnavailable =
    "the LAN server is not available in this build";
inline constexpr std::string_view kLanBrowseUnavailable =
    "LAN peer browsing is not available in this build";

// The two dispatchers behind the exports: read the arguments of one call by function id, free
// the buffer, then run the function (the synchronous one) or queue it (the asynchronous one:
// ids 1, 3, 4 and 9 on the pool, 5, 6 and 8 on the runtime) and post its result.
//
// Every call gives exactly one result buffer: Success with the function's value, Error with a
// handler's message, or Panic for a fault (bad arguments, a job that cannot be queued, an
// exception in a handler). Nothing throws out of either dispatcher.
//
// `pool`, `runtime` and whatever `poster` refers to must outlive every job queued here.
// Thread-safe.
class BridgeDispatcher {
public:
    BridgeDispatcher(ThreadPool& pool, BridgeRuntime& runtime, ReplyPoster poster)
        : m_pool(pool), m_runtime(runtime), m_poster(std::move(poster)) {}

    void dispatch_primary(int32_t functionId, int64_t port, ArgumentBuffer arguments,
                          int32_t dataLength) noexcept;
    [[nodiscard]] base::Bytes dispatch_sync(int32_t functionId, ArgumentBuffer arguments,
                                            int32_t dataLength) noexcept;

private:
    ThreadPool& m_pool;
    BridgeRuntime& m_runtime;
    ReplyPoster m_poster;
};

}  // namespace tambrel::api
