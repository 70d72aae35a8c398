#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "crypto_core/crypto_operation.h"
#include "crypto_core/receiver_table.h"

namespace tambrel::crypto_core {

inline constexpr std::string_view kCryptoWorkerStopped = "crypto worker stopped";
inline constexpr size_t kCryptoWorkerQueueCapacity = 16;

// The thread that runs every receiver command (codes 11 to 14) of asynchronous crypto calls, so
// that they all use one receiver table whichever pool thread took the call. Other codes never
// reach it. One per bridge context, which owns it: the receivers of one context are never
// visible to another.
//
// The thread ("tambrel-crypto", 2 MiB stack, detached) starts with the first receiver command
// and keeps its receiver table (verifiers made by `verifiers`) for as long as it runs. Requests
// wait in one first-in-first-out queue; a sender that calls blocks while the queue holds
// `capacity` messages or more and until its own result is back, one that posts goes on at once.
// A fault (an exception) inside an operation ends the thread: its receiver table is gone, so
// that request and every later receiver command get "crypto worker stopped" (the worker is not
// started again).
//
// `batchPool` is borrowed for the operations that run on the calling thread (code 17 hashes on
// it) and must outlive the worker. Thread-safe. Destroying the worker closes its queue and waits
// until every posted command is answered; the thread finishes what is queued and ends on its
// own, holding the shared queue state (and its receiver table) until then.
class CryptoWorker {
public:
    explicit CryptoWorker(william3::LazyWilliam3Pool& batchPool,
                          PayloadStreamVerifierFactory verifiers = make_bab_payload_verifier,
                          size_t capacity = kCryptoWorkerQueueCapacity);
    ~CryptoWorker();
    CryptoWorker(const CryptoWorker&) = delete;
    CryptoWorker& operator=(const CryptoWorker&) = delete;

    // The routing of the job of asynchronous crypto calls (crypto_worker_call): codes 11 to 14
    // run on the worker thread, others on the calling thread. Throws std::runtime_error
    // "starting crypto worker: …" when the thread cannot be created; the next receiver command
    // tries again.
    [[nodiscard]] CryptoResult call(CryptoRequest request);

    // Runs on the worker thread with the result of a posted command; must not throw.
    using Done = std::function<void(CryptoResult)>;
    // Queues receiver command `request` without waiting for it: `done` gets its result on the
    // worker thread, or "crypto worker stopped" (on the thread that finds the worker gone).
    // Commands posted from one thread run in the order they were posted. A post never waits and
    // is never turned away, not even by a full queue: a command that had to go round another
    // way could be overtaken by the next one of the same sender (a feed by the one after it).
    // Posts still count towards the capacity that blocks call(). Requires:
    // is_receiver_op(request.op). Throws as call() when the thread cannot be created; `done` is
    // not called then.
    void post(CryptoRequest request, Done done);

    // Runs on the worker thread with the answer of a posted framed take; the bytes lie in the
    // worker's receiver table and are valid only during the call. Must not throw.
    using FramedDone = std::function<void(base::Result<std::span<uint8_t>>)>;
    // Queues a take (code 13) of receiver `id` as post() queues a command, in the same order;
    // `done` gets the payload behind its frame room as ReceiverTable::take_framed gives it, so
    // that its caller sends it on from where it was verified, or "crypto worker stopped". Throws
    // as post(); `done` is not called then.
    void post_framed_take(uint64_t id, FramedDone done);

    [[nodiscard]] bool started() const;
    // Messages waiting in the queue (not the one being run).
    [[nodiscard]] size_t queued_for_testing() const;

    struct State;

private:
    // Creates the thread once; a failed creation is retried by the next receiver command.
    void start_crypto_worker();

    william3::LazyWilliam3Pool& m_batchPool;
    std::shared_ptr<State> m_state;
    mutable std::mutex m_startMutex;
    bool m_started = false;
};

}  // namespace tambrel::crypto_core
