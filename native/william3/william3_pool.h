#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "william3/william3.h"

// Worker pools of unkeyed WILLIAM3 digests. A submitter copies its bytes into a job, queues it
// and later waits on the job's result slot; a worker takes the job at the front of the queue,
// packs further short jobs (one chunk or less) behind it into one multi-lane call, and hashes a
// long job whole with william3_hash. Workers sleep on a counter (futex-backed atomic wait), use
// no time-outs and no cycles while the queue is empty.
//
// Pools that start with their first job are held in a LazyWilliam3Pool by whoever uses them:
// the bridge context keeps the one of batch_digest (kBatchDigestWorkers workers), the LAN server
// the one of its sessions' short payloads (one worker per hardware thread).

namespace tambrel::william3 {

// One job's result, shared by its submitter and the worker (reference-counted). A digest still
// held when the last reference goes is overwritten with zeros.
struct DigestSlot {
    DigestSlot() = default;
    DigestSlot(const DigestSlot&) = delete;
    DigestSlot& operator=(const DigestSlot&) = delete;
    ~DigestSlot();

    std::mutex mutex;
    std::optional<William3Digest> digest;  // guarded by mutex
    std::atomic<uint32_t> wake{0};         // bumped after every store; waiters sleep on it
};

// A read-only copy of the submitted bytes and the slot its digest goes to.
struct William3Job {
    std::shared_ptr<const base::Bytes> bytes;
    std::shared_ptr<DigestSlot> slot;
};

// The state a pool's workers share with its submitters (reference-counted).
struct William3PoolShared {
    std::mutex mutex;
    std::deque<William3Job> queue;        // guarded by mutex; first in, first out
    bool stop = false;                    // guarded by mutex; workers end once the queue is empty
    std::atomic<uint32_t> job_signal{0};  // bumped per submitted job; idle workers sleep on it
};

// A running pool. Destroying it lets the workers finish what is queued and joins them.
// Thread-safe for submitters; not copyable.
class William3Pool {
public:
    struct Worker {
        pthread_t thread;
        std::string name;  // "bab-w3-pool-" and the worker's index
    };

    William3Pool(std::shared_ptr<William3PoolShared> shared, std::vector<Worker> workers);
    ~William3Pool();
    William3Pool(const William3Pool&) = delete;
    William3Pool& operator=(const William3Pool&) = delete;

    [[nodiscard]] const std::vector<Worker>& workers() const { return m_workers; }

private:
    friend std::shared_ptr<DigestSlot> william3_pool_submit(William3Pool& pool,
                                                            base::ByteView bytes);

    std::shared_ptr<William3PoolShared> m_shared;
    std::vector<Worker> m_workers;
};

// Starts worker_count workers (0: one per hardware thread the OS reports, 1 when it reports
// none), each on a 2 MiB stack and named "bab-w3-pool-<i>". Workers run at the process-wide
// level read when they start. Fails with "spawning a pool worker failed" when a thread cannot be
// started; the workers already started are then stopped.
[[nodiscard]] base::Result<std::unique_ptr<William3Pool>> spawn_william3_pool(size_t worker_count);

// Copies `bytes` into a new job, queues it and wakes one idle worker; returns the job's slot.
[[nodiscard]] std::shared_ptr<DigestSlot> william3_pool_submit(William3Pool& pool,
                                                               base::ByteView bytes);

// Blocks until the slot holds its digest, takes it out and releases the caller's reference.
[[nodiscard]] William3Digest william3_pool_join(std::shared_ptr<DigestSlot> slot);

// The workers of the pool that batch_digest hashes on.
inline constexpr size_t kBatchDigestWorkers = 2;

// A pool started by its first use and kept as long as this object, whose destructor stops and
// joins its workers (after the jobs queued). A failed start leaves the pool absent and the next
// use tries again. Thread-safe; not copyable. Requires: no job is submitted to the pool once
// this object is being destroyed.
class LazyWilliam3Pool {
public:
    // `workerCount` as spawn_william3_pool takes it (0: one per hardware thread).
    explicit LazyWilliam3Pool(size_t workerCount) : m_workerCount(workerCount) {}
    LazyWilliam3Pool(const LazyWilliam3Pool&) = delete;
    LazyWilliam3Pool& operator=(const LazyWilliam3Pool&) = delete;

    // The running pool, started now when it is not yet; valid while this object lives.
    [[nodiscard]] base::Result<William3Pool*> get();
    [[nodiscard]] bool started() const;

private:
    const size_t m_workerCount;
    mutable std::mutex m_mutex;
    std::unique_ptr<William3Pool> m_pool;  // guarded by m_mutex
};

// The unkeyed digests of `inputs`, digest i for input i, hashed as separate jobs on `pool`
// (started when it is not yet). All jobs are queued before the first wait. An empty list gives
// an empty list (the pool is still started). Fails only when the pool cannot be started.
[[nodiscard]] base::Result<std::vector<William3Digest>> batch_digest(
    LazyWilliam3Pool& pool, std::span<const base::ByteView> inputs);
[[nodiscard]] base::Result<std::vector<William3Digest>> batch_digest(
    LazyWilliam3Pool& pool, const std::vector<base::Bytes>& inputs);

}  // namespace tambrel::william3
