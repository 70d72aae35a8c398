#include "api/bridge_context.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "api/reply_channel.h"
#include "lurren_embed/embedded_server.h"

namespace tambrel::api {

namespace {

struct BridgeContext {
    ThreadPool pool{logicalProcessorCount()};
    BridgeRuntime runtime{logicalProcessorCount()};
    BridgeDispatcher dispatcher{
        pool, runtime, [](int64_t port, base::Bytes result) { postReply(port, result); },
        []() -> lurren_embed::EmbeddedServerHost& { return lurren_embed::process_server_host(); }};
};

}  // namespace

BridgeDispatcher& bridgeDispatcher() {
    // Both are deliberately leaked (see the header). A failed construction leaves the context
    // null, so the next call tries again.
    static std::atomic<BridgeContext*> context{nullptr};
    static std::mutex* const mutex = new std::mutex();
    if (BridgeContext* ready = context.load(std::memory_order_acquire)) return ready->dispatcher;
    std::lock_guard lock(*mutex);
    if (context.load(std::memory_order_relaxed) == nullptr) {
        context.store(std::make_unique<BridgeContext>().release(), std::memory_order_release);
    }
    return context.load(std::memory_order_relaxed)->dispatcher;
}

}  // namespace tambrel::api
