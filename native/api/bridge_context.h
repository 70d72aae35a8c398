#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "api/bridge_dispatcher.h"
#include "api/bridge_runtime.h"
#include "api/reply_channel.h"
#include "api/thread_pool.h"
#include "crypto_core/crypto_worker.h"
#include "crypto_core/receiver_table.h"
#include "lurren_embed/embedded_server.h"
#include "william3/william3_pool.h"

namespace tambrel::api {

struct BridgeContextOptions {
    // Threads of the pool (0: one per logical processor, for its work is the processors') and
    // of the runtime (0: two, for it only starts, stops and browses: a stop that waits for
    // connections to end leaves the other thread to a browse).
    size_t poolThreads = 0;
    size_t runtimeThreads = 0;
    // Makes the verifiers of every receiver table of the context.
    crypto_core::PayloadStreamVerifierFactory verifiers = crypto_core::make_bab_payload_verifier;
    // The LAN host's options, taken when the first LAN call creates it.
    lurren_embed::EmbeddedServerOptions lan;
};

// Everything the two dispatchers run on, with this one owner: the thread pool and the
// asynchronous runtime, the crypto worker and the callers' own receiver tables, the WILLIAM3
// pool of batch digests, and the LAN host (made by the first LAN call, so that no server thread
// starts before one is needed) with its one running server. Two contexts share none of it: a
// receiver, a server or a result of one is never seen by the other.
//
// Destroying the context stops the pool (queued jobs finish) and the runtime (tasks not yet run
// are dropped), then the LAN host (its server stops), the callers' tables, the crypto worker and
// the WILLIAM3 pool. `poster` and whatever it refers to must outlive the context. Thread-safe.
class BridgeContext {
public:
    // Throws when the threads cannot be started.
    explicit BridgeContext(ReplyPoster poster, BridgeContextOptions options = {});
    ~BridgeContext();
    BridgeContext(const BridgeContext&) = delete;
    BridgeContext& operator=(const BridgeContext&) = delete;

    [[nodiscard]] BridgeDispatcher& dispatcher() { return m_dispatcher; }

private:
    lurren_embed::EmbeddedServerHost& lan_host();

    const BridgeContextOptions m_options;
    william3::LazyWilliam3Pool m_batchPool{william3::kBatchDigestWorkers};
    crypto_core::CryptoWorker m_cryptoWorker;
    crypto_core::ThreadReceiverTables m_callerReceivers;
    std::mutex m_lanMutex;
    std::unique_ptr<lurren_embed::EmbeddedServerHost> m_lanHost;  // guarded by m_lanMutex
    // After everything their jobs use, so that they stop first.
    ThreadPool m_pool;
    BridgeRuntime m_runtime;
    BridgeDispatcher m_dispatcher;
};

// What the C exports stand on: the reply channel, and the context, which the first dispatcher
// call creates (registering a callback starts no thread). Concurrent first calls create one
// context; a failed creation is tried again by the next call.
//
// The exports take no handle, so the library keeps exactly one of these for the process, and
// with it one context and one running-server slot (exports.cpp); it is never destroyed, since
// jobs may still run while the process exits. Tests make their own. Thread-safe.
class ExportedBridge {
public:
    explicit ExportedBridge(BridgeContextOptions options = {}) : m_options(std::move(options)) {}
    ExportedBridge(const ExportedBridge&) = delete;
    ExportedBridge& operator=(const ExportedBridge&) = delete;

    [[nodiscard]] ReplyChannel& replies() { return m_replies; }
    // The context's dispatcher, creating the context first when there is none yet. Throws when
    // its threads cannot be started.
    [[nodiscard]] BridgeDispatcher& dispatcher();

private:
    const BridgeContextOptions m_options;
    ReplyChannel m_replies;
    std::mutex m_mutex;
    std::atomic<BridgeContext*> m_ready{nullptr};
    std::unique_ptr<BridgeContext> m_context;  // guarded by m_mutex; destroyed before m_replies
};

}  // namespace tambrel::api
