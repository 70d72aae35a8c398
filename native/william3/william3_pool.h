#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "william3/william3.h"

// Worker pools of unkeyed WILLIAM3 digests.
//
// A submitter queues a job that borrows its bytes and later joins it. Jobs go to one of several
// queues (one per worker; a submitting thread always uses the same one), so submitters on
// different threads rarely meet on a lock. A worker takes the job at the front of its own queue
// (then of the others), packs further short jobs (one chunk or less) behind it into one
// multi-lane call, and hashes a long job whole.
//
// Joining helps rather than waits: a job that no worker has taken yet is taken out of its queue
// by the join and hashed on the joining thread (with further short jobs of that queue beside it,
// in one multi-lane call). Only a job a worker is hashing at that moment is waited for, first by
// spinning briefly, then asleep. So a short job that is submitted and joined at once costs about
// what hashing it in place costs, and waking a worker is left to the cases that pay for it: a
// long job wakes one at once, a short job only when its queue holds a backlog of them. Woken
// workers wake further ones while work remains. Workers use no time-outs and no cycles while the
// queues are empty.
//
// Pools that start with their first job are held in a LazyWilliam3Pool by whoever uses them:
// the bridge context keeps the one of batch_digest (kBatchDigestWorkers workers), the LAN server
// the one of its sessions' short payloads (one worker per hardware thread).

namespace tambrel::william3 {

class William3Pool;
class LazyWilliam3Pool;

namespace detail {
struct PoolState;
struct PoolJobRecord;
}  // namespace detail

// One submitted job: a move-only handle that the submitter owns.
//
// The job borrows the bytes given to william3_pool_submit; they must stay alive and unchanged
// until the job is joined or this handle is destroyed. Destroying a handle that was not joined
// takes a job that is still queued back out of its queue, and waits for one that a worker is
// hashing, so once the handle is gone no thread reads the bytes any more (also when the handle
// dies in stack unwinding). A default-constructed or moved-from handle holds no job.
class William3PoolJob {
public:
    William3PoolJob() noexcept;
    William3PoolJob(William3PoolJob&& other) noexcept;
    William3PoolJob& operator=(William3PoolJob&& other) noexcept;
    ~William3PoolJob();
    William3PoolJob(const William3PoolJob&) = delete;
    William3PoolJob& operator=(const William3PoolJob&) = delete;

    [[nodiscard]] bool valid() const { return m_record != nullptr; }

private:
    friend William3Digest william3_pool_join(William3PoolJob job);
    friend struct detail::PoolState;

    explicit William3PoolJob(std::unique_ptr<detail::PoolJobRecord> record) noexcept;
    void release() noexcept;

    std::unique_ptr<detail::PoolJobRecord> m_record;
};

// A running pool. Destroying it lets the workers finish every job still queued and joins them;
// jobs may be joined after that (their digests are kept in the handles). A join must not run on
// another thread while the pool is being destroyed. Thread-safe for submitters; not copyable.
class William3Pool {
public:
    struct Worker {
        pthread_t thread;
        std::string name;  // "bab-w3-pool-" and the worker's index
    };

    William3Pool(std::unique_ptr<detail::PoolState> state, std::vector<Worker> workers);
    ~William3Pool();
    William3Pool(const William3Pool&) = delete;
    William3Pool& operator=(const William3Pool&) = delete;

    [[nodiscard]] const std::vector<Worker>& workers() const { return m_workers; }

private:
    friend William3PoolJob william3_pool_submit(William3Pool& pool, base::ByteView bytes);
    friend base::Result<std::vector<William3Digest>> batch_digest(
        LazyWilliam3Pool& pool, std::span<const base::ByteView> inputs);

    std::unique_ptr<detail::PoolState> m_state;
    std::vector<Worker> m_workers;
};

// Starts worker_count workers (0: one per hardware thread the OS reports, 1 when it reports
// none), each on a 2 MiB stack and named "bab-w3-pool-<i>". Workers, and joins that hash a job
// themselves, run at the process-wide level read when the pool starts. Fails with "spawning a
// pool worker failed" when a thread cannot be started; the workers already started are then
// stopped.
[[nodiscard]] base::Result<std::unique_ptr<William3Pool>> spawn_william3_pool(size_t worker_count);

// Queues a job over `bytes`, borrowed (not copied) until the job is joined or its handle is
// destroyed. Requires: the pool is not being destroyed.
[[nodiscard]] William3PoolJob william3_pool_submit(William3Pool& pool, base::ByteView bytes);

// The job's digest: hashed here when no worker has taken the job yet, else waited for.
// Requires: job.valid().
[[nodiscard]] William3Digest william3_pool_join(William3PoolJob job);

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

// A batch no larger than this is hashed on the calling thread alone: spreading it over workers
// would cost more in hand-offs than it saves.
inline constexpr size_t kBatchInlineBytes = 256 * 1024;

// The unkeyed digests of `inputs`, digest i for input i. Short strings are hashed side by side
// in multi-lane calls, never one job each. A batch of more than kBatchInlineBytes is cut into
// runs of consecutive inputs of about equal bytes, one per worker and one for the caller, which
// hashes its own run and joins the others; a smaller one is hashed on the calling thread. The
// pool is started when it is not yet, also for an empty list (which gives an empty list). Fails
// only when the pool cannot be started. The inputs are borrowed for the call.
[[nodiscard]] base::Result<std::vector<William3Digest>> batch_digest(
    LazyWilliam3Pool& pool, std::span<const base::ByteView> inputs);
[[nodiscard]] base::Result<std::vector<William3Digest>> batch_digest(
    LazyWilliam3Pool& pool, const std::vector<base::Bytes>& inputs);

// The digests of `inputs` into out[0 .. inputs.size() - 1], on this thread at `level`: runs of
// short strings through the multi-lane kernels, longer ones whole. The reference the batch and
// the pool must agree with is william3_hash of each input alone.
void digest_each(SimdLevel level, std::span<const base::ByteView> inputs, William3Digest* out);

}  // namespace tambrel::william3
