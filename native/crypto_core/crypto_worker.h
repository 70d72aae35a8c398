#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "crypto_core/crypto_operation.h"

namespace tambrel::crypto_core {

inline constexpr std::string_view kCryptoWorkerStopped = "crypto worker stopped";
inline constexpr size_t kCryptoWorkerQueueCapacity = 16;

// The thread that runs every receiver command (codes 11 to 14) of asynchronous crypto calls, so
// that they all use one receiver table whichever pool thread took the call. Other codes never
// reach it.
//
// The thread ("tambrel-crypto", 2 MiB stack, detached) starts with the first receiver command.
// Requests wait in a bounded first-in-first-out queue of `capacity` messages; a sender blocks
// while it is full and until its own result is back. A fault (an exception) inside an operation
// ends the thread: its receiver table is gone, so that request and every later receiver command
// get "crypto worker stopped" (the worker is not started again).
//
// Thread-safe. Destroying the worker closes its queue; the thread finishes what is queued and
// ends on its own, holding the shared queue state until then.
class CryptoWorker {
public:
    explicit CryptoWorker(size_t capacity = kCryptoWorkerQueueCapacity);
    ~CryptoWorker();
    CryptoWorker(const CryptoWorker&) = delete;
    CryptoWorker& operator=(const CryptoWorker&) = delete;

    // Runs the request: codes 11 to 14 on the worker thread, others on the calling thread.
    // Throws std::runtime_error "starting crypto worker: …" when the thread cannot be created;
    // the next receiver command tries again.
    [[nodiscard]] CryptoResult call(CryptoRequest request);

    [[nodiscard]] bool started() const;
    // Messages waiting in the queue (not the one being run).
    [[nodiscard]] size_t queuedForTesting() const;

    struct State;

private:
    // Creates the thread once; a failed creation is retried by the next receiver command.
    void start_crypto_worker();

    std::shared_ptr<State> m_state;
    mutable std::mutex m_startMutex;
    bool m_started = false;
};

// The process-wide worker's call: what the job of asynchronous crypto calls runs.
[[nodiscard]] CryptoResult crypto_worker_call(CryptoRequest request);

}  // namespace tambrel::crypto_core
