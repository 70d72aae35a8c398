#include "api/bridge_context.h"

#include <utility>

namespace tambrel::api {

namespace {

size_t threads_or(size_t threads) { return threads == 0 ? logical_processor_count() : threads; }

constexpr size_t kDefaultRuntimeThreads = 2;

}  // namespace

BridgeContext::BridgeContext(ReplyPoster poster, BridgeContextOptions options)
    : m_options(std::move(options)),
      m_cryptoWorker(m_batchPool, m_options.verifiers),
      m_callerReceivers(m_options.verifiers),
      m_pool(threads_or(m_options.poolThreads)),
      m_runtime(m_options.runtimeThreads != 0 ? m_options.runtimeThreads : kDefaultRuntimeThreads),
      m_dispatcher(
          m_pool, m_runtime, std::move(poster),
          BridgeHandlers{m_cryptoWorker, m_callerReceivers, m_batchPool,
                         [this]() -> lurren_embed::EmbeddedServerHost& { return lan_host(); }}) {}

BridgeContext::~BridgeContext() = default;

lurren_embed::EmbeddedServerHost& BridgeContext::lan_host() {
    std::lock_guard lock(m_lanMutex);
    if (!m_lanHost) m_lanHost = std::make_unique<lurren_embed::EmbeddedServerHost>(m_options.lan);
    return *m_lanHost;
}

BridgeDispatcher& ExportedBridge::dispatcher() {
    // After the first creation every call reads the pointer only.
    if (BridgeContext* ready = m_ready.load(std::memory_order_acquire)) return ready->dispatcher();
    std::lock_guard lock(m_mutex);
    if (!m_context) {
        m_context = std::make_unique<BridgeContext>(
            [this](int64_t port, base::ByteView result) { m_replies.post_reply(port, result); },
            m_options);
        m_ready.store(m_context.get(), std::memory_order_release);
    }
    return m_context->dispatcher();
}

}  // namespace tambrel::api
